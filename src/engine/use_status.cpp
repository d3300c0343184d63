/*
 * Fills a session record from a row read by column name and derives what the range filters test: a
 * set of weekdays, and the times of day against a band. ReadData must set both times before it
 * calls SetDayOfWeek, because the set is computed from them and stored; code that changes a time
 * later has to call it again.
 */
#include "engine/use_status.h"

#include "db/statement.h"

namespace kova::engine {

void SUseStatus::ReadData(const db::Statement& row) {
    IdKey = row.field("IDKEY").asInt();
    STime = row.field("OUTTIME").asDateTime();
    ETime = row.field("INTIME").isNull() ? TDateTime() : row.field("INTIME").asDateTime();
    Product = row.field("PRODUCT").asString();
    ProductCode = row.field("PRODUCTCODE").asString();
    UserID = row.field("USERID").asString();
    PCID = row.field("PCID").asString();
    Count = row.field("COUNTER").asInt();
    Licences = row.field("LICENCES").asInt();
    RowCount = 0;
    // One column carries both flags: 1 marks a rental, -1 a denial, and other values leave both
    // false.
    const int rental = row.field("RENTAL").asInt();
    IsRental = rental == 1;
    IsDenied = rental == -1;
    OutKey = row.field("OUTKEY").asInt();
    InKey = row.field("INKEY").asInt();
    // A row without this column counts as server 1.
    ServerKey = row.hasField("SERVERKEY") ? row.field("SERVERKEY").asInt() : 1;
    Enabled = true;
    SetDayOfWeek();
    Next = nullptr;
}

void SUseStatus::SetDayOfWeek() {
    DayOfWeek = 0;
    if (STime.isNone())
        return;
    DayOfWeek |= weekdayBit(STime.isoWeekday());
    if (ETime.isNone())
        return;
    // Step a day at a time while the step is not after the checkin; seven steps
    // cover every weekday.
    TDateTime t = STime.addMilliseconds(TDateTime::msPerDay);
    for (int added = 1; added < 7 && !(ETime < t); ++added) {
        DayOfWeek |= weekdayBit(t.isoWeekday());
        t = t.addMilliseconds(TDateTime::msPerDay);
    }
}

bool SUseStatus::TimeRangeCheck(int64_t beginTime, int64_t endTime) const {
    const int64_t s = STime.timeOfDayMs();
    const int64_t e = ETime.timeOfDayMs();
    return (s >= beginTime || e >= beginTime) && (s <= endTime || e <= endTime);
}

}  // namespace kova::engine
