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
inline constexpr std::array<const char*, 23> kLmLogColumns = {
    "LOGKEY",   "LOGTIME",   "L_YEAR",   "L_MONTH", "L_DAY",    "L_WEEK",    "L_HOUR",      "L_MINUTE",
    "L_SECOND", "TIMEOFDAY", "SERVERID", "PROCID",  "STATUS",   "COUNTER",   "PRODUCTCODE", "PRODUCT",
    "USERPC",   "USERID",    "PCID",     "CONTENT", "LICENCES", "SERVERKEY", "REPLTIME"};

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
    int licences = 1;       // taken (OUT) or returned (IN); COUNTER stays +1 / -1
    int32_t serverKey = 1;  // the licence server (LICSERVER) the record belongs to
    std::optional<TDateTime> replTime;

    // The values of the 23 columns in table order (REPLTIME NULL when not given).
    std::vector<Value> values() const;
};

// Columns of a newer schema that a database lacks (LICENCES before step 1.12, SERVERKEY
// before 1.13): the writer sends its rows without them (the values still carry them,
// and they are left out).
struct MissingLmLogColumns {
    bool licences = false;
    bool serverKey = false;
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
//   w.add(record);       // or w.add(values) with the 23 column values in table order
//   w.flush();
//   trans.commit();
class LmLogWriter {
  public:
    enum class Mode { Insert, Replace };
    enum class ReplTime { Given, Default };
    using Missing = MissingLmLogColumns;

    LmLogWriter(Attachment& db, Transaction& transaction, Mode mode, ReplTime replTime, Missing missing = {});
    ~LmLogWriter();
    LmLogWriter(const LmLogWriter&) = delete;
    LmLogWriter& operator=(const LmLogWriter&) = delete;

    void add(const LmLogRecord& record);
    // The column values in table order (23 with REPLTIME given, else the first 22).
    void add(std::vector<Value> values);
    void flush();
    void clear();
    size_t pending() const;

  private:
    std::unique_ptr<RowBatch> batch_;
    ReplTime replTime_;
    Missing missing_;
};

}  // namespace kova::db
