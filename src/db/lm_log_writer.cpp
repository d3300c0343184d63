#include "db/lm_log_writer.h"

#include <string_view>

#include "db/row_batch.h"

namespace kova::db {

namespace {

constexpr size_t kLicencesColumn = 20;
constexpr size_t kServerKeyColumn = 21;
static_assert(std::string_view(kLmLogColumns[kLicencesColumn]) == "LICENCES");
static_assert(std::string_view(kLmLogColumns[kServerKeyColumn]) == "SERVERKEY");

// Leaves out of a row (column names or values, in table order, REPLTIME perhaps
// already gone) what the database lacks; the later column first.
template <typename T>
void dropMissing(std::vector<T>& row, const LmLogWriter::Missing& missing) {
    if (missing.serverKey && row.size() > kServerKeyColumn) {
        row.erase(row.begin() + kServerKeyColumn);
    }
    if (missing.licences && row.size() > kLicencesColumn) {
        row.erase(row.begin() + kLicencesColumn);
    }
}

// The columns the writer sends, in table order.
std::vector<const char*> sentColumns(LmLogWriter::ReplTime replTime, const LmLogWriter::Missing& missing) {
    std::vector<const char*> out(kLmLogColumns.begin(), kLmLogColumns.end());
    if (replTime == LmLogWriter::ReplTime::Default) {
        out.pop_back();
    }
    dropMissing(out, missing);
    return out;
}

std::string statementText(LmLogWriter::Mode mode, LmLogWriter::ReplTime replTime,
                          const LmLogWriter::Missing& missing) {
    std::string columns;
    std::string values;
    for (const char* c : sentColumns(replTime, missing)) {
        columns += (columns.empty() ? "" : ",") + std::string(c);
        values += (values.empty() ? ":" : ",:") + std::string(c);
    }
    std::string sql = "insert into LM_LOG (" + columns + ") values (" + values + ")";
    if (mode == LmLogWriter::Mode::Replace) {
        sql = "delete from LM_LOG where LOGKEY = :LOGKEY;\n  " + sql;
    }
    return sql;
}

std::vector<RowBatch::Param> params(LmLogWriter::ReplTime replTime, const LmLogWriter::Missing& missing) {
    std::vector<RowBatch::Param> out;
    for (const char* c : sentColumns(replTime, missing)) {
        out.push_back({c, std::string("type of column LM_LOG.") + c});
    }
    return out;
}

}  // namespace

std::vector<Value> LmLogRecord::values() const {
    const DateTimeParts p = logTime.parts();
    std::vector<Value> v;
    v.reserve(kLmLogColumns.size());
    v.emplace_back(logKey);
    v.emplace_back(logTime);
    v.emplace_back(int64_t{p.year});
    v.emplace_back(int64_t{p.month});
    v.emplace_back(int64_t{p.day});
    v.emplace_back(int64_t{logTime.isoWeekday()});
    v.emplace_back(int64_t{p.hour});
    v.emplace_back(int64_t{p.minute});
    v.emplace_back(int64_t{p.second});
    v.emplace_back(logTime);
    v.emplace_back(serverId);
    v.emplace_back(procId);
    v.emplace_back(status);
    v.emplace_back(int64_t{counter});
    v.emplace_back(productCode);
    v.emplace_back(product);
    v.emplace_back(userPc);
    v.emplace_back(userId);
    v.emplace_back(pcId);
    v.emplace_back(content);
    v.emplace_back(int64_t{licences});
    v.emplace_back(int64_t{serverKey});
    if (replTime) {
        v.emplace_back(*replTime);
    } else {
        v.emplace_back(std::monostate{});
    }
    return v;
}

LmLogWriter::LmLogWriter(Attachment& db, Transaction& transaction, Mode mode, ReplTime replTime,
                         Missing missing)
    : batch_(std::make_unique<RowBatch>(
          db, transaction, statementText(mode, replTime, missing), params(replTime, missing),
          mode == Mode::Replace ? RowBatch::Shape::AlwaysBlock : RowBatch::Shape::SingleStatement)),
      replTime_(replTime),
      missing_(missing) {}

LmLogWriter::~LmLogWriter() = default;

void LmLogWriter::add(const LmLogRecord& record) {
    add(record.values());
}

void LmLogWriter::add(std::vector<Value> values) {
    if (replTime_ == ReplTime::Default && values.size() == kLmLogColumns.size()) {
        values.pop_back();
    }
    dropMissing(values, missing_);
    batch_->add(std::move(values));
}

void LmLogWriter::flush() {
    batch_->flush();
}

void LmLogWriter::clear() {
    batch_->clear();
}

size_t LmLogWriter::pending() const {
    return batch_->pending();
}

}  // namespace kova::db
