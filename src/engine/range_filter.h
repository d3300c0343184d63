#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/datetime.h"
#include "engine/use_status.h"

namespace kova::db {
class Statement;
}

namespace kova::engine {

// An SQL condition with the values it binds. The text names its parameters as
// :NAME; it has no leading "where" or "and" and is empty when nothing filters.
struct SqlCondition {
    std::string text;
    std::vector<std::pair<std::string, std::string>> params;  // name, value

    [[nodiscard]] bool empty() const { return text.empty(); }
    // Binds every parameter of the condition on a statement prepared with it.
    void bind(db::Statement& statement) const;
};

// What the report filter panel selects: a band of the day, weekdays, and user
// and PC patterns on a name or a descriptive attribute. The panel widget edits
// one of these; the reports only ever see the value.
struct TRangeFilter {
    static constexpr int64_t defaultBeginTime = 7 * TDateTime::msPerHour;
    static constexpr int64_t defaultEndTime = 21 * TDateTime::msPerHour;

    bool timeBand = false;                 // the time band is selected rather than the whole day
    int64_t beginTime = defaultBeginTime;  // band start, milliseconds since midnight
    int64_t endTime = defaultEndTime;      // band end, milliseconds since midnight

    bool weekFilter = false;  // the weekday boxes apply
    WeekdaySet sWeek = 0;     // checked weekday boxes, kept even while weekFilter is off

    bool userFilter = false;
    int userField = 0;  // 0: user name (USERID); n = 1..5: attribute UINFOn
    std::string userPattern;

    bool pcFilter = false;
    int pcField = 0;  // 0: PC name (PCID); n = 1..5: attribute PINFOn
    std::string pcPattern;

    // The licence servers whose sessions count (LICSERVER keys, ascending, each once);
    // empty: every server.
    std::vector<int32_t> servers;

    // The user and PC condition over USERID, PCID, UINFO1..5 and PINFO1..5 (as
    // SUMMARY_VIEW provides them). Patterns use * and ? as wildcards, match in any
    // letter case and are bound as parameters, so quotes in them match literally.
    // With isRental and the user name field, the placeholder user "LICENSE(S)"
    // passes the user condition whatever the pattern.
    [[nodiscard]] SqlCondition WhereUserPC(bool isRental) const;
    // "SERVERKEY IN (...)" over the chosen servers (a column of LOG_SUMMARY and
    // SUMMARY_VIEW); empty when every server counts. The keys are whole numbers, never
    // text from outside.
    [[nodiscard]] std::string WhereServers() const;

    // Whether a one-minute sample taken at t passes the weekday and time band tests.
    [[nodiscard]] bool passesMinute(TDateTime t) const;

    bool operator==(const TRangeFilter&) const = default;
};

// Number of one-minute samples of the period from `from` to `to` before any filter:
// the first at `from` itself, then one a minute while at least 30 whole seconds
// remain before `to`; 0 when `to` is not after `from`.
[[nodiscard]] int64_t MinuteSampleCount(TDateTime from, TDateTime to);

// Number of one-minute samples from `from` (first sample at `from` itself) while
// at least 30 seconds remain before `to`, that pass the filter's weekday and time
// band tests. A band whose end lies before its start passes no sample. Computed from
// whole days, weekdays and the band, so its cost does not grow with the period.
[[nodiscard]] int64_t CountMinutesInRange(const TRangeFilter& frame, TDateTime from, TDateTime to);

// Minutes in range over a chain of sessions linked by Next, each times the licences
// of its session (licence-minutes), not counting a session that the next one in the
// chain contains.
[[nodiscard]] int64_t SumMinutesInRange(const SUseStatus* chain, const TRangeFilter& frame);

}  // namespace kova::engine
