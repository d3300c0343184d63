#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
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
// Why no committed server row is passed over. REPLTIME and LOGKEY are given when a row
// is written, not when its transaction commits, so a row may become visible long after
// rows with later stamps and keys. Each pass first reads a point of the server's
// history: the value of SEQ_LOGKEY, then (a moment later) CURRENT_TIMESTAMP, then, in a
// transaction started only after both, the server's oldest active transaction and its
// own number (the point's bound). Every transaction that stamped a row before that time
// stamp or took a key up to that value started before the bound. Once the oldest
// active transaction is at or above a point's bound, all of them have ended, so every
// row stamped before the point's stamp is committed (and visible to a snapshot started
// afterwards) or gone for good. A pass copies the rows stamped before the newest such
// stamp, from the newest stamp already cached on (re-reading the last millisecond,
// skipping rows cached unchanged), in stamp order; a pass interrupted at a row keeps
// the rows in hand, and the next pass goes on from them. Hence the newest cached stamp
// never passes a row that may still arrive, and a cache row written by the tool itself
// (a manual release) carries the zero date-time so as not to move it. Points not yet
// final wait for later passes; a writer that stays open only delays the copy.
// The summary goes up to the point's key once the usage records below its stamp are all
// copied (summaryKeyLimit), so it never passes a key that may still arrive either.
//
// Every transaction and statement is made in the constructor, on the constructing
// thread; the pass itself creates nothing on a connection, so it may run on another
// thread while the owner of the connections keeps working on them.
class TSyncPass {
  public:
    // On the cache (local) and server (remote) attachments, which must outlive the pass.
    TSyncPass(db::Attachment& local, db::Attachment& remote);
    // On the database module's dbLocal and dbRemote.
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
    // RowCopied: a server row was written into the cache (before the stop check).
    std::function<void()> RowCopied;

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
    // Copies the server rows stamped from the newest cached REPLTIME up to the newest
    // final point (see above) into the cache, keeping the server's REPLTIME; nothing
    // before the first final point. Both transactions must be active. Returns the number
    // of rows written. A stop request ends the copy at a row boundary.
    int64_t ReplicateTable(const std::string& table, const std::string& columns);
    // Sets the cache's sequence to the server's value, in the active transactions.
    void AlignSequence(const std::string& name);

    // The summary step: turns the usage records above SYS_PARAM.LASTSUMKEY into
    // sessions, segment by segment between licence-manager starts. A database error
    // goes into errMessage; other errors propagate.
    void OptimizeSummary();
    // Summarises one segment in one transaction; true when it wrote a session row. With
    // restartFollows, end is a start of server end.ServerKey, which closes that server's
    // open sessions. runStarts: where each server's current run began (a server not in
    // it counts from start).
    bool MakeLogSummary(const TTimeKeyPair& start, const TTimeKeyPair& end, bool restartFollows,
                        const std::vector<std::string>& products,
                        const std::map<int32_t, TTimeKeyPair>& runStarts = {});
    // The distinct non-empty product names of the cached usage records, in transLocal
    // (which must be active).
    void GetProductList(std::vector<std::string>* list);
    // The products a summary after the key `summarised` can change: those of the newer
    // usage records and those of the open sessions that the usage records name, in
    // transLocal (which must be active).
    void GetSummaryProducts(int32_t summarised, std::vector<std::string>& list);

    // Rolls back whichever of the two transactions is active (errors of a connection
    // that went away are swallowed).
    void Rollback();

    db::Attachment& dbLocal;
    db::Attachment& dbRemote;
    db::Transaction transLocal;
    // Server reads: a read-only snapshot per table. The probe of the server's
    // transactions runs in short read-only transactions of its own.
    db::Transaction transRemote;
    db::Transaction probeRemote;
    db::Statement sqlLocal;
    db::Statement sqlRemote;
    // Replicated tables in processing order: table name and column list (ending with
    // REPLTIME); and the row identity of each (empty for the single-row title tables).
    std::vector<std::pair<std::string, std::string>> ReplFields;
    std::vector<std::pair<std::string, std::string>> KeyFields;

    std::string infoMessage;
    std::string errMessage;
    std::vector<TTableSyncResult> tableResults;

    // How long a point may wait for the transactions before it. A transaction that holds
    // rows uncommitted lasts seconds here (a collection pass, a correction, a release);
    // one that stays open longer is an idle one kept open by commit-retaining (the
    // service's notice check, the options pages), whose writes are committed. Past
    // this time a point is taken as final, so such a transaction cannot hold the copy
    // back for good.
    std::chrono::milliseconds WriterPatience{std::chrono::minutes(10)};

    // Usage-record keys summarised in one transaction at most: a longer stretch (the
    // first pass over a large cache) goes in steps, each as a later pass would take it,
    // so that the sessions in hand stay few and a stop keeps the steps done.
    int32_t SummaryStepKeys = 200000;

    // The greatest usage-record key below which every key is final on the server and
    // copied into the cache; the summary goes no further. 0 until known.
    int64_t summaryKeyLimit() const { return summaryKeyLimit_; }

  private:
    // A point of the server's history: the sequence value and the time stamp read
    // before a transaction numbered `bound` started. Once the server's oldest active
    // transaction is `bound` or later, every row stamped before `stamp` and every key
    // up to `key` is committed or gone for good.
    struct SafePoint {
        int64_t bound = 0;
        TDateTime stamp;
        int64_t key = 0;
        std::chrono::steady_clock::time_point taken;
    };
    // Reads a new point and finds the newest final one (safeStamp_).
    void ProbeServer();
    void usageRecordsCopiedUpTo(TDateTime stamp);
    int64_t copyTable(const std::string& table, const std::string& columns, bool* complete);
    struct TableStatements;
    bool cachedAlready(TableStatements& t, TDateTime stamp);
    struct SummaryStatements;
    struct WorkingList;
    bool terminated() const { return Terminated && Terminated(); }
    void showInfo(std::string text);
    void writeRow(TableStatements& t, const std::vector<std::string>& columns, bool singleRow);
    void initSummaryStatements();
    void applyEvent(WorkingList& list, const std::string& product, const TTimeKeyPair& start, int32_t last);
    // One summary transaction over a segment, as MakeLogSummary, or, with stepKeys, over
    // at most that many keys after the summarised one (the step then ends at a key and
    // closes nothing). finished: nothing of the segment is left for a later step.
    struct StepOutcome {
        bool wrote = false;
        bool committed = false;
        bool finished = false;
    };
    StepOutcome summariseStep(const TTimeKeyPair& start, const TTimeKeyPair& segmentEnd, bool restartFollows,
                              const std::vector<std::string>& products,
                              const std::map<int32_t, TTimeKeyPair>& runStarts, int64_t stepKeys);
    // Summarises a segment as MakeLogSummary does, in steps of SummaryStepKeys keys;
    // true when a step wrote a session row.
    bool summariseInSteps(const TTimeKeyPair& start, const TTimeKeyPair& end, bool restartFollows,
                          const std::vector<std::string>& products,
                          const std::map<int32_t, TTimeKeyPair>& runStarts);
    // Queues the session's insert, update or delete; true when it has one.
    bool writeSession(const SUseStatus& s);
    // The key up to which LOG_LASTUSER holds the usage records (-1 when it holds none),
    // and the newest user of each PC among the given records, written into it with
    // the new key. In transLocal.
    int32_t lastUserKey();
    void writeLastUsers(const std::unordered_map<std::string, std::pair<std::string, int32_t>>& users,
                        int32_t key);
    void catchUpLastUsers(int32_t from, int32_t to);

    std::vector<std::unique_ptr<TableStatements>> tables_;
    std::unique_ptr<db::Statement> probeStamp_;
    std::unique_ptr<db::Statement> probeKey_;
    std::unique_ptr<db::Statement> probeActive_;
    std::vector<SafePoint> pending_;  // not final yet, oldest first
    std::vector<SafePoint> finals_;   // final, not yet used by the summary limit
    TDateTime safeStamp_;
    bool haveSafeStamp_ = false;
    int64_t summaryKeyLimit_ = 0;
    bool lastUserTable_ = false;  // the cache has LOG_LASTUSER
    std::unique_ptr<SummaryStatements> sum_;
};

}  // namespace kova::engine
