#include "engine/range_filter.h"

#include <algorithm>

#include "db/statement.h"

namespace kova::engine {

namespace {

constexpr int64_t kMinute = TDateTime::msPerMinute;
constexpr int64_t kDay = TDateTime::msPerDay;
constexpr int64_t kMinutesPerDay = kDay / kMinute;

int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

int64_t floorMod(int64_t a, int64_t b) {
    return a - floorDiv(a, b) * b;
}

// ISO weekday of a day number counted from 1899-12-30, a Saturday.
int weekdayOfDay(int64_t day) {
    return static_cast<int>(floorMod(day + 5, 7)) + 1;
}

// The pattern text as LIKE reads it: * and ? become % and _.
std::string likePattern(std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '*', '%');
    std::replace(out.begin(), out.end(), '?', '_');
    return out;
}

std::string fieldColumn(const char* attributePrefix, int field, const char* nameColumn) {
    if (field >= 1 && field <= 5) {
        return attributePrefix + std::to_string(field);
    }
    return nameColumn;
}

// The one-minute samples of a period all lie on the grid phase + i minutes (i an
// integer), phase being the offset of the period's start within its minute. The
// samples of grid row i fall on day floor(i / 1440) at phase + (i mod 1440)
// minutes, so a day of the grid and its weekday are known without dates.
class MinuteGrid {
  public:
    MinuteGrid(const TRangeFilter& frame, int64_t phase) : frame_(frame) {
        bandFirst_ = 0;
        bandLast_ = kMinutesPerDay - 1;  // inclusive
        if (frame.timeBand) {
            // Rows j of a day with beginTime <= phase + j minutes <= endTime.
            bandFirst_ = std::max<int64_t>(0, -floorDiv(-(frame.beginTime - phase), kMinute));
            bandLast_ = std::min<int64_t>(kMinutesPerDay - 1, floorDiv(frame.endTime - phase, kMinute));
        }
        weekTotal_ = 0;
        for (int d = 1; d <= 7; ++d) {
            weekTotal_ += dayPasses(d) ? bandPerDay() : 0;
        }
    }

    // Passing samples among the grid rows [0, i) counted from an arbitrary origin;
    // only differences of it are meaningful.
    [[nodiscard]] int64_t prefix(int64_t i) const {
        const int64_t day = floorDiv(i, kMinutesPerDay);
        const int64_t row = i - day * kMinutesPerDay;
        const int64_t weeks = floorDiv(day, 7);
        int64_t count = weeks * weekTotal_;
        for (int64_t d = weeks * 7; d < day; ++d) {
            count += dayPasses(weekdayOfDay(d)) ? bandPerDay() : 0;
        }
        if (dayPasses(weekdayOfDay(day))) {
            count += std::clamp<int64_t>(row - bandFirst_, 0, bandPerDay());
        }
        return count;
    }

  private:
    [[nodiscard]] int64_t bandPerDay() const { return std::max<int64_t>(0, bandLast_ - bandFirst_ + 1); }
    [[nodiscard]] bool dayPasses(int weekday) const {
        return !frame_.weekFilter || hasWeekday(frame_.sWeek, weekday);
    }

    const TRangeFilter& frame_;
    int64_t bandFirst_;
    int64_t bandLast_;
    int64_t weekTotal_;
};

}  // namespace

void SqlCondition::bind(db::Statement& statement) const {
    for (const auto& [name, value] : params) {
        statement.set(name, value);
    }
}

SqlCondition TRangeFilter::WhereUserPC(bool isRental) const {
    SqlCondition result;
    std::string separator;
    if (userFilter) {
        const std::string column = fieldColumn("UINFO", userField, "USERID");
        std::string condition = "(UPPER(" + column + ") LIKE UPPER(:USERPATTERN))";
        if (column == "USERID" && isRental) {
            condition = "(" + condition + " OR (USERID = 'LICENSE(S)'))";
        }
        result.text += condition;
        result.params.emplace_back("USERPATTERN", likePattern(userPattern));
        separator = " and ";
    }
    if (pcFilter) {
        const std::string column = fieldColumn("PINFO", pcField, "PCID");
        result.text += separator + "(UPPER(" + column + ") LIKE UPPER(:PCPATTERN))";
        result.params.emplace_back("PCPATTERN", likePattern(pcPattern));
    }
    return result;
}

std::string TRangeFilter::WhereServers() const {
    if (servers.empty()) {
        return {};
    }
    std::string text = "SERVERKEY IN (";
    for (size_t i = 0; i < servers.size(); ++i) {
        text += (i ? "," : "") + std::to_string(servers[i]);
    }
    return text + ")";
}

bool TRangeFilter::passesMinute(TDateTime t) const {
    if (weekFilter && !hasWeekday(sWeek, t.isoWeekday())) {
        return false;
    }
    if (timeBand) {
        const int64_t tod = t.timeOfDayMs();
        return tod >= beginTime && tod <= endTime;
    }
    return true;
}

int64_t MinuteSampleCount(TDateTime from, TDateTime to) {
    const int64_t span = TDateTime::millisecondsBetween(from, to);
    if (span <= 0) {
        return 0;
    }
    // The first sample is taken at from; each further one while at least 30 whole
    // seconds are left before to.
    const int64_t rest = span - 30 * TDateTime::msPerSecond;
    return 1 + (rest >= kMinute ? rest / kMinute : 0);
}

int64_t CountMinutesInRange(const TRangeFilter& frame, TDateTime from, TDateTime to) {
    const int64_t samples = MinuteSampleCount(from, to);
    if (samples == 0) {
        return 0;
    }
    if (!frame.timeBand && !frame.weekFilter) {
        return samples;
    }
    const int64_t phase = floorMod(from.milliseconds(), kMinute);
    const int64_t first = floorDiv(from.milliseconds(), kMinute);
    const MinuteGrid grid(frame, phase);
    return grid.prefix(first + samples) - grid.prefix(first);
}

int64_t SumMinutesInRange(const SUseStatus* chain, const TRangeFilter& frame) {
    int64_t sum = 0;
    int64_t previousMinutes = 0;
    TDateTime previousStart;
    TDateTime previousEnd;
    for (const SUseStatus* s = chain; s != nullptr; s = s->Next) {
        if (!(previousStart < s->STime) && !(s->ETime < previousEnd)) {
            sum -= previousMinutes;
        }
        const int64_t minutes = CountMinutesInRange(frame, s->STime, s->ETime) * std::max(s->Licences, 1);
        sum += minutes;
        previousStart = s->STime;
        previousEnd = s->ETime;
        previousMinutes = minutes;
    }
    return sum;
}

}  // namespace kova::engine
