#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/statement.h"
#include "db/transaction.h"
#include "engine/restart_log_key_list.h"
#include "engine/use_status.h"

namespace kova::db {
class TDBModule;
}

namespace kova::engine {

// What one table's replication did in the last ReplicateAll.
struct TTableSyncResult {
    std::string table;
    int64_t rows = 0;   // server rows written into the cache
    int64_t msec = 0;   // time taken, including the commit
    std::string error;  // the database's message when the table failed
};

// The work of one synchronisation pass on the database module's connections: the cache
// clear, the replication of the server tables into the cache by REPLTIME, the alignment
// of SEQ_LOGKEY, and the summary of the new usage records into LOG_SUMMARY sessions.
// TSyncThread runs it about once a minute; `kova_report sync` runs it once.
//
// Every transaction and statement is made in the constructor, on the constructing
// thread; the pass itself creates nothing on a connection, so it may run on another
// thread while the owner of the connections keeps working on them.
class TSyncPass {
  public:
    explicit TSyncPass(db::TDBModule& module);
    ~TSyncPass();
    TSyncPass(const TSyncPass&) = delete;
    TSyncPass& operator=(const TSyncPass&) = delete;

    // Hooks, all optional. Terminated: whether the pass should stop at its next check
    // point. SyncInfoMessage: infoMessage changed. Yield: between two tables (the thread
    // sleeps there so as not to compete with the reports).
    std::function<bool()> Terminated;
    std::function<void()> SyncInfoMessage;
    std::function<void()> Yield;

    // Empties every replicated cache table and the sessions, in one transaction. A
    // failure goes into errMessage and is rolled back; it is not thrown.
    void ClearCache();
    // "delete from <table>" on the cache, in transLocal.
    void DeleteTable(const std::string& table);
    // Drops every session and restarts the summary from the first usage record, in
    // transLocal.
    void ClearSummary();
    // Copies every table of ReplFields (each in its own transaction pair; a database
    // error fails that table only and goes into errMessage), then aligns SEQ_LOGKEY.
    // Nothing without both connections. Fills tableResults.
    void ReplicateAll();
    // Copies the server rows newer than the newest cached REPLTIME into the cache,
    // keeping the server's REPLTIME. Both transactions must be active. Returns the number
    // of rows copied.
    int64_t ReplicateTable(const std::string& table, const std::string& columns);
    // Sets the cache's sequence to the server's value, in the active transactions.
    void AlignSequence(const std::string& name);

    // The summary step: turns the usage records above SYS_PARAM.LASTSUMKEY into
    // sessions, segment by segment between licence-manager starts. A database error
    // goes into errMessage; other errors propagate.
    void OptimizeSummary();
    // Summarises one segment in one transaction; true when it wrote a session row.
    bool MakeLogSummary(const TTimeKeyPair& start, const TTimeKeyPair& end, bool restartFollows,
                        const std::vector<std::string>& products);
    // The distinct non-empty product names of the cached usage records, in transLocal
    // (which must be active).
    void GetProductList(std::vector<std::string>* list);

    // Rolls back whichever of the two transactions is active on a connected database.
    void Rollback() {
        rollbackLocal();
        rollbackRemote();
    }

    db::TDBModule& module;
    db::Transaction transLocal;
    db::Transaction transRemote;
    db::Statement sqlLocal;
    db::Statement sqlRemote;
    // Replicated tables in processing order: table name and column list (ending with
    // REPLTIME); and the row identity of each (empty for the single-row title tables).
    std::vector<std::pair<std::string, std::string>> ReplFields;
    std::vector<std::pair<std::string, std::string>> KeyFields;

    std::string infoMessage;
    std::string errMessage;
    std::vector<TTableSyncResult> tableResults;

  private:
    struct TableStatements;
    struct SummaryStatements;
    struct WorkingList;
    bool terminated() const { return Terminated && Terminated(); }
    void showInfo(std::string text);
    void rollbackLocal();
    void rollbackRemote();
    void writeRow(TableStatements& t, const std::vector<std::string>& columns, bool singleRow);
    void initSummaryStatements();
    void applyEvent(WorkingList& list, const std::string& product, const TTimeKeyPair& start, int32_t last);
    // Queues the session's insert, update or delete; true when it has one.
    bool writeSession(const SUseStatus& s);

    std::vector<std::unique_ptr<TableStatements>> tables_;
    std::unique_ptr<SummaryStatements> sum_;
};

}  // namespace kova::engine
