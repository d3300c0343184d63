#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "db/value.h"

namespace kova::db {

class Attachment;
class Transaction;
class RowBatch;

// The columns of a usage record (LM_LOG), in table order; REPLTIME is the last.
inline constexpr std::array<const char*, 22> kLmLogColumns = {
    "LOGKEY",   "LOGTIME",   "L_YEAR",   "L_MONTH", "L_DAY",    "L_WEEK",  "L_HOUR",      "L_MINUTE",
    "L_SECOND", "TIMEOFDAY", "SERVERID", "PROCID",  "STATUS",   "COUNTER", "PRODUCTCODE", "PRODUCT",
    "USERPC",   "USERID",    "PCID",     "CONTENT", "LICENCES", "REPLTIME"};

// One usage record. The date and time columns are derived from logTime; replTime
// empty leaves REPLTIME to the database (its default: the time of the insert).
struct LmLogRecord {
    int64_t logKey = 0;
    TDateTime logTime;
    std::string serverId;
    std::string procId;
    std::string status;
    int counter = 0;
    std::string productCode;
    std::string product;
    std::string userPc;
    std::string userId;
    std::string pcId;
    std::string content;
    int licences = 1;  // taken (OUT) or returned (IN); COUNTER stays +1 / -1
    std::optional<TDateTime> replTime;

    // The values of the 22 columns in table order (REPLTIME NULL when not given).
    std::vector<Value> values() const;
};

// The one writer of usage records: rows are sent to the engine in EXECUTE BLOCKs with
// bound parameters (up to RowBatch::kMaxRows rows a call, one prepared statement per
// block size, kept for the writer's life), in the order they were added.
//
// Modes:
//   - Insert: a plain insert; REPLTIME given by every row, or by none (then the
//     database stamps it), as chosen at construction.
//   - Replace: the row of that LOGKEY, if any, is deleted and the new one inserted,
//     so the row keeps the given REPLTIME (an update would be stamped by the table's
//     update trigger). Replication uses it for rows that may be in the cache already.
//
// The writer works in the caller's transaction and never commits; rows still waiting
// are sent by flush() (and by add() when a block is full). A database error
// propagates: the caller rolls its transaction back and calls clear().
//
//   LmLogWriter w(db, trans, LmLogWriter::Mode::Insert, LmLogWriter::ReplTime::Given);
//   w.add(record);       // or w.add(values) with the 22 column values in table order
//   w.flush();
//   trans.commit();
class LmLogWriter {
  public:
    enum class Mode { Insert, Replace };
    enum class ReplTime { Given, Default };
    // Absent: a database before LM_LOG had LICENCES; the rows are sent without it (the
    // values still carry it, and it is left out).
    enum class Licences { Stored, Absent };

    LmLogWriter(Attachment& db, Transaction& transaction, Mode mode, ReplTime replTime,
                Licences licences = Licences::Stored);
    ~LmLogWriter();
    LmLogWriter(const LmLogWriter&) = delete;
    LmLogWriter& operator=(const LmLogWriter&) = delete;

    void add(const LmLogRecord& record);
    // The column values in table order (22 with REPLTIME given, else the first 21).
    void add(std::vector<Value> values);
    void flush();
    void clear();
    size_t pending() const;

  private:
    std::unique_ptr<RowBatch> batch_;
    ReplTime replTime_;
    Licences licences_;
};

}  // namespace kova::db
