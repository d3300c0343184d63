#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Firebird {
class IAttachment;
}

namespace kova::db {

class Transaction;
class Statement;

// What an attachment needs besides the database name. The name is a file path (opened
// by the embedded engine), "host:path" or "host/port:path" (opened through a server).
struct ConnectParams {
    std::string database;
    std::string userName;
    std::string password;
    std::string roleName;
    std::string charSet = "UTF8";
    // Pages of this attachment's page cache (the embedded engine gives every attachment
    // its own); 0 takes the configured default.
    unsigned pageBuffers = 0;
};

// Options of a new database.
struct CreateOptions {
    std::string defaultCharSet = "UTF8";
    unsigned pageSize = 8192;
};

// One connection to a database (SQL dialect 3). An Attachment is long-lived: it can be
// attached, detached and attached again, and the transactions and statements made on
// it follow it (statements prepare again after a new attach). Not copyable or movable,
// so that they can keep a plain pointer to it.
class Attachment {
  public:
    Attachment();
    ~Attachment();
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

    // Opens the database. Throws DbError with the engine's message; the attachment
    // then stays detached. Throws kova::Error when it is attached already.
    void attach(const ConnectParams& params);

    // Creates the database and leaves it attached. Fails when the file exists.
    void create(const ConnectParams& params, const CreateOptions& options = {});

    // Closes the cursors and releases the prepared statements made on it, rolls back
    // every transaction still active on it, then closes the connection.
    // Safe to call when detached. A connection lost underneath is released quietly.
    void detach();

    // Drops the attached database (deletes its file) and leaves it detached.
    void dropDatabase();

    bool connected() const { return handle_ != nullptr; }

    // Counts the (re)attaches, so that prepared statements know when to prepare again.
    uint64_t generation() const { return generation_; }
    const ConnectParams& params() const { return params_; }

    // Asks the engine to cancel the statement running on this attachment (or the next
    // one to run), which then fails with the engine's "operation was cancelled". The one
    // call that may come from another thread than the attachment's user; the caller
    // keeps the attachment from being attached or detached meanwhile. Errors are ignored.
    void cancelOperation();
    // Closes the client side of a connection known to be lost, so that what follows
    // (the rollback of its transactions, the detach) fails at once instead of waiting on
    // a server that no longer answers. Errors are ignored.
    void abortConnection();

    // Runs one statement without parameters or result (DDL and the like).
    void executeImmediate(Transaction& transaction, std::string_view sql);

    Firebird::IAttachment* handle() const { return handle_; }

  private:
    friend class Transaction;
    friend class Statement;
    void registerTransaction(Transaction* t);
    void unregisterTransaction(Transaction* t);
    void registerStatement(Statement* s);
    void unregisterStatement(Statement* s);
    void releaseStatements();
    void endTransactions();
    void releaseHandle();

    Firebird::IAttachment* handle_ = nullptr;
    uint64_t generation_ = 0;
    ConnectParams params_;
    std::vector<Transaction*> transactions_;
    std::vector<Statement*> statements_;
};

}  // namespace kova::db
