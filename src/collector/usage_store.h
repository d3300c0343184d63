#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "collector/log_info.h"
#include "core/datetime.h"

namespace kova {
class EventSink;
}
namespace kova::db {
class TDBModule;
class Statement;
}  // namespace kova::db

namespace kova::collector {

// One LOG_LOG row: a start of the licence manager and how far its log was handled.
struct StartRow {
    TDateTime pidTime;
    int32_t pid = 0;
    int32_t lines = 0;
    int32_t logkey = 0;
    TDateTime lastDate;
};

// The usage store behind a collection pass: LM_LOG rows, the LOG_LOG rows of the
// licence manager's starts, new PRODUCT rows, and the borrowed-licence marks. Every
// LM_LOG and LOG_LOG change of a pass is one transaction of the local connection,
// committed by EndPass and undone by AbortPass.
class TUsageStore {
  public:
    TUsageStore(db::TDBModule& dm, TBackLogInfo& backLogInfo, EventSink& events);
    ~TUsageStore();
    TUsageStore(const TUsageStore&) = delete;
    TUsageStore& operator=(const TUsageStore&) = delete;

    // Reads the LOG_LOG rows (the newest becomes current) and the product names, and
    // starts the local update transaction.
    void BeginPass();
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

    // Stores the record; returns its key, 0 when the database refused it (reported).
    int32_t WriteUsageRecord(const TLogInfo& info, int32_t lineNo);
    void EnsureProduct(const std::string& display);

    void EndPass();
    void AbortPass();

  private:
    void updateRow(const StartRow& row);

    db::TDBModule& dm_;
    TBackLogInfo& back_;
    EventSink& events_;
    std::vector<StartRow> rows_;  // by PIDTIME
    int current_ = -1;
    std::set<std::string> products_;  // upper-case names
    // Widths of the name columns (LM_LOG.PRODUCTCODE, LM_LOG.PRODUCT, PRODUCT.PRODUCT)
    // as each pass finds them: 20 before schema step 1.10, 30 after it.
    size_t codeWidth_ = 20;
    size_t productWidth_ = 20;
    size_t productKeyWidth_ = 20;
    std::unique_ptr<db::Statement> nextKey_;
    std::unique_ptr<db::Statement> insert_;
    std::unique_ptr<db::Statement> activate_;
    std::unique_ptr<db::Statement> updateRow_;
};

}  // namespace kova::collector
