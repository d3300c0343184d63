#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "collector/log_info.h"
#include "collector/log_read.h"
#include "core/datetime.h"
#include "core/error.h"
#include "db/transaction.h"
#include "db/value.h"

namespace kova {
class EventSink;
}
namespace kova::db {
class Attachment;
class TDBModule;
class Statement;
class LmLogWriter;
class TransactionGuard;
}  // namespace kova::db

namespace kova::collector {

// Whether the table has the column (a database of an older schema may lack it).
bool HasColumn(db::Attachment& att, db::Transaction& tr, const char* table, const char* column);

// Licences of the product in use now: the usage records after `since` (the newest
// licence-manager start) in key order, counted by CountLicencesInUse, as the metrics
// count them too. `counted`: LM_LOG has LICENCES (HasColumn, asked once by the caller);
// without it, before schema step 1.12, every record counts one licence. With a server,
// only that server's records (LM_LOG.SERVERKEY, schema 1.13).
int64_t LicencesInUse(db::Attachment& att, db::Transaction& tr, const std::string& product, TDateTime since,
                      bool counted, std::optional<int32_t> server = std::nullopt);

// One LOG_LOG row: a start of the licence manager and how far its log was handled.
struct StartRow {
    TDateTime pidTime;
    int32_t pid = 0;
    int32_t lines = 0;
    int32_t logkey = 0;
    TDateTime lastDate;
};

// Another pass (another process or host) holds the log: this one wrote nothing.
class PassBusyError : public kova::Error {
  public:
    PassBusyError();
};

// The identity of the collected log as the last pass (or checkpoint) left it, with the
// line position it was taken at.
struct StoredFingerprint {
    TLogFingerprint file;
    int32_t lines = 0;
};

// The usage store behind a collection pass: LM_LOG rows, the LOG_LOG rows of the
// licence manager's starts, new PRODUCT rows, and the borrowed-licence marks. A pass
// owns one write transaction on the server database (the module's local connection,
// which the service points at it): BeginPass starts it, each Checkpoint commits it and
// starts the next, EndPass commits it and AbortPass rolls it back. Every change of the
// pass is in it, a new product with the rows that name it, so whatever ends the pass
// (an error, a refused commit, a killed process) the database holds all of a commit's
// rows, starts, resume point and products or none of them. The store never touches
// the module's shared transactions.
//
// Usage records wait in the store and go to the database many at a time (one round
// trip for their keys, then blocks of rows), so a pass over TCP is not one round trip
// per line. Their keys are taken from SEQ_LOGKEY when they are sent, one after the
// other in the order of the records and without gaps. Waiting records are sent before
// every commit and whenever a key is asked for (LastKey).
class TUsageStore {
  public:
    TUsageStore(db::TDBModule& dm, TBackLogInfo& backLogInfo, EventSink& events);
    ~TUsageStore();
    // The licence server (LICSERVER key) whose log the passes collect: its LOG_SOURCE row
    // is the lock and the resume point, its LOG_LOG rows the starts, and every record
    // written carries it. Set before BeginPass; 1 (the first server) by default.
    void SetServer(int32_t serverKey) { serverKey_ = serverKey; }
    int32_t Server() const { return serverKey_; }
    TUsageStore(const TUsageStore&) = delete;
    TUsageStore& operator=(const TUsageStore&) = delete;

    // Starts the pass's transaction (rolling back a pass left open), takes the collection
    // lock in it (throws PassBusyError at once when another pass holds it) and reads the
    // log's stored fingerprint, the LOG_LOG rows (the newest becomes current) and the
    // product names.
    void BeginPass();
    // Whether the last BeginPass found another pass at work.
    bool Busy() const { return busy_; }
    // Commits the work so far (rows and resume point together) and goes on in a new
    // transaction that holds the lock again. `committed` runs right after the commit,
    // before the lock is taken again (which may fail): what it counts is in the database.
    void Checkpoint(const std::function<void()>& committed = {});
    // The log's identity as stored with the resume point; none before the first pass
    // (or in a database without the LOG_SOURCE table).
    const std::optional<StoredFingerprint>& Fingerprint() const { return fingerprint_; }
    void SaveFingerprint(const TLogFingerprint& file, int32_t lines);
    // Warnings that are given once until the condition goes away, across passes.
    bool& crOnlyReported() { return crOnlyReported_; }
    // LINES of the current row; 0 without rows.
    int32_t CurrentLines() const;
    const StartRow* Current() const;
    bool HasRows() const { return !rows_.empty(); }

    // The row of this start (PIDTIME exact, or one second later) becomes current.
    const StartRow* FindServerStart(int32_t pid, TDateTime pidTime);
    void AddServerStart(TDateTime pidTime, int32_t pid, int32_t lines, int32_t logkey, TDateTime lastDate);
    // Ends the current run: its LINES and LASTDATE. LOGKEY keeps the run's first record,
    // which is where the tool ends the run's sessions.
    void CloseServerStart(int32_t lines, TDateTime lastDate);
    void SaveResumePoint(int32_t lines, TDateTime lastDate);
    // The resume point of every row from pidTime on (by PIDTIME).
    void SaveResumePointFrom(TDateTime pidTime, int32_t lines, TDateTime lastDate);

    // Stores the record with the next batch. A record the database refuses is reported
    // with its line number (lineNo) and left out; the others are kept.
    void WriteUsageRecord(const TLogInfo& info, int32_t lineNo);
    // Sends the waiting records.
    void Flush();
    // Sends the waiting records and gives the key of the last record written; 0 when the
    // database refused it.
    int32_t LastKey();
    // Records refused by the database since BeginPass.
    int32_t Refused() const { return refused_; }
    // The key of every record sent from now on (0 for a refused one), in record order,
    // kept until BeginPass.
    void KeepKeys(bool keep) { keepKeys_ = keep; }
    const std::vector<int32_t>& KeptKeys() const { return keptKeys_; }
    // Adds the product (PRODUCT, letter case ignored) in the pass's transaction unless it
    // is known. When another server's pass is adding the same product right now, this
    // pass does not wait for it: it tries again at its next BeginPass, so a product whose
    // other writer gave up is added all the same.
    void EnsureProduct(const std::string& display);

    // Sends the waiting records and commits the pass. When the commit fails the pass is
    // still open: AbortPass rolls it back.
    void EndPass();
    // Rolls the pass back (nothing of it since the last commit stays); never throws.
    void AbortPass();
    // Closes the client side of both connections after one was lost: AbortPass then
    // fails at once instead of waiting on the server; the service connects again.
    void AbandonConnections();

  private:
    // A record waiting to be sent: its row (key not yet given) and line.
    struct WaitingRecord {
        std::vector<db::Value> values;
        int32_t lineNo = 0;
        std::string content;
        uint64_t serial = 0;
    };
    // A member of the activation group (TBackLogInfo): its record by serial number,
    // and its key once the record is sent.
    struct GroupMember {
        uint64_t serial = 0;
        int32_t key = 0;
    };

    void updateRow(const StartRow& row);
    // The pass's transaction; throws when no pass is open.
    db::Transaction& work();
    // Adds the product (cut to its column) in the pass; false when another pass is adding
    // it right now (the product is then left for the next BeginPass).
    bool addProduct(const std::string& name);
    void lock();
    void markActivated();
    // Sends the waiting records after a failed batch: each of those the batch did not
    // write alone, so that only the refused ones are left out.
    // Gives the indexes of the refused records.
    std::set<size_t> resendAlone(const std::vector<WaitingRecord>& records, int32_t firstKey);

    bool busy_ = false;
    bool crOnlyReported_ = false;
    std::optional<bool> hasSource_;  // the database has LOG_SOURCE (schema 1.11)
    bool hasLicences_ = false;       // LM_LOG has LICENCES (schema 1.12)
    bool hasServers_ = false;        // the rows carry SERVERKEY (schema 1.13)
    int32_t serverKey_ = 1;
    bool licencesReported_ = false;
    std::optional<StoredFingerprint> fingerprint_;

    db::TDBModule& dm_;
    TBackLogInfo& back_;
    EventSink& events_;
    // The pass's transaction object, on which the statements below are prepared once,
    // and the guard of the pass that runs in it (none between passes).
    db::Transaction pass_;
    std::unique_ptr<db::TransactionGuard> open_;
    std::vector<StartRow> rows_;  // by PIDTIME
    int current_ = -1;
    std::set<std::string> products_;  // upper-case names
    // Products whose insert met another pass adding them: added at the next BeginPass
    // unless they are there by then. The names as cut to the column.
    std::set<std::string> unconfirmed_;
    // Widths of the name columns (LM_LOG.PRODUCTCODE, LM_LOG.PRODUCT, PRODUCT.PRODUCT)
    // as each pass finds them: 20 before schema step 1.10, 30 after it.
    size_t codeWidth_ = 20;
    size_t productWidth_ = 20;
    size_t productKeyWidth_ = 20;
    std::unique_ptr<db::Statement> nextKey_;
    std::unique_ptr<db::LmLogWriter> writer_;
    std::vector<WaitingRecord> waiting_;
    std::vector<GroupMember> group_;  // parallel to back_ while this store fills it
    uint64_t serial_ = 0;             // of the last record written
    int32_t lastKey_ = 0;             // of the last record sent
    int32_t refused_ = 0;
    bool keepKeys_ = false;
    std::vector<int32_t> keptKeys_;
    std::unique_ptr<db::Statement> activate_;
    std::unique_ptr<db::Statement> updateRow_;
};

}  // namespace kova::collector
