#pragma once

#include <cstdint>
#include <string>

#include "core/datetime.h"

namespace kova::db {
class Statement;
}

namespace kova::engine {

// A set of ISO weekdays in one byte: bit n for weekday n (1 = Monday ... 7 = Sunday).
using WeekdaySet = uint8_t;

constexpr WeekdaySet weekdayBit(int isoWeekday) {
    return static_cast<WeekdaySet>(1u << isoWeekday);
}
constexpr bool hasWeekday(WeekdaySet set, int isoWeekday) {
    return (set & weekdayBit(isoWeekday)) != 0;
}

// One usage session: a checkout paired with the record that closed it, as the
// summary builder keeps it in LOG_SUMMARY and the reports read it back.
struct SUseStatus {
    int32_t IdKey = 0;  // LOG_SUMMARY.IDKEY; 0 while not stored
    std::string UserID;
    std::string PCID;
    std::string Product;
    std::string ProductCode;
    std::string Display;
    std::string Status;   // "OPEN", "CLOSE", "CORRECTED" or "DENIED"
    std::string Content;  // "I" to insert, "U" to update, empty when stored unchanged
    bool IsRental = false;
    bool IsDenied = false;
    TDateTime STime;  // checkout
    TDateTime ETime;  // checkin; zero while open
    WeekdaySet DayOfWeek = 0;
    int32_t Count = 0;
    // LOG_SUMMARY.LICENCES: while the session is open, the licences it holds now (those
    // its checkouts took less those its checkins returned); once closed, those it held
    // until it closed. The reports count these (1 each when they count sessions).
    int32_t Licences = 1;
    int32_t RowCount = 0;
    int32_t OutKey = 0;
    int32_t InKey = 0;
    // LOG_SUMMARY.SERVERKEY: the licence server whose records made the session.
    int32_t ServerKey = 1;
    SUseStatus* Next = nullptr;  // chain link owned by the view that builds the chain
    bool Enabled = true;

    // Fills the record from the current row of a statement over LOG_SUMMARY or
    // SUMMARY_VIEW.
    void ReadData(const db::Statement& row);
    [[nodiscard]] std::string GetUserPC() const { return UserID + "@" + PCID; }
    void SetDayOfWeek();
    // beginTime / endTime are times of day in milliseconds since midnight.
    [[nodiscard]] bool TimeRangeCheck(int64_t beginTime, int64_t endTime) const;
};

using PUseStatus = SUseStatus*;

}  // namespace kova::engine
