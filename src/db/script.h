#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kova::db {

class Attachment;
class Transaction;

// One statement of an SQL script, without its terminator, and the line it starts on.
struct ScriptStatement {
    std::string sql;
    int line = 0;
};

// Splits a script into statements. Statements end with the current terminator, ";" at
// first; "SET TERM ^ ;" makes "^" the terminator and "SET TERM ; ^" (or "SET TERM ;^")
// switches back. "--" starts a comment to the end of the line. Terminators inside
// string literals, quoted identifiers and /* */ comments do not count. Text after the
// last terminator is a statement of its own.
std::vector<ScriptStatement> splitScript(std::string_view script);

// Runs scripts statement by statement in one transaction. DDL is not committed on its
// own unless commitAfterDdl is set; COMMIT and ROLLBACK statements end the work of the
// transaction and keep its context. At the first failing statement the runner rolls
// back the transaction's work, keeps the statement's position for the caller, and
// rethrows the engine's error; no later statement runs.
//
// A runner is bound to a transaction of the caller's, or to none: then each run without
// a transaction given starts one of its own and commits it when the whole script ran
// (a failing run leaves nothing of it), so nothing stays open between two runs.
class ScriptRunner {
  public:
    ScriptRunner(Attachment& attachment, Transaction& transaction);
    explicit ScriptRunner(Attachment& attachment);

    void setCommitAfterDdl(bool on) { commitAfterDdl_ = on; }
    bool commitAfterDdl() const { return commitAfterDdl_; }

    // In the runner's transaction, started when it is not active, or in a transaction of
    // the run's own. Throws the failing statement's error.
    void run(std::string_view script);
    void run(const std::vector<ScriptStatement>& statements);
    // The same in `transaction` (on the runner's attachment, started by the caller's unit
    // of work, which ends it) instead of the runner's own.
    void run(std::string_view script, Transaction& transaction);

    // After a failure: the statement that failed (1-based) and its line; 0 when none.
    int failedStatement() const { return failedStatement_; }
    int failedLine() const { return failedLine_; }

  private:
    void execute(const std::vector<ScriptStatement>& statements, Transaction& transaction);

    Attachment* attachment_;
    Transaction* transaction_;
    bool commitAfterDdl_ = false;
    int failedStatement_ = 0;
    int failedLine_ = 0;
};

}  // namespace kova::db
