#include "engine/report_trend.h"

#include <algorithm>

#include "core/text.h"
#include "db/statement.h"
#include "engine/licence_helpers.h"

namespace kova::engine {

namespace {

const TTrendItem kItems[] = {
    {"使用（借用）数推移", "使用（借用）数", " AND (RENTAL in (0,1))", true, false},
    {"使用数推移", "使用数", " AND (RENTAL = 0)", false, false},
    {"借用数推移", "借用数", " AND (RENTAL = 1)", true, false},
    {"拒否数推移", "拒否数", " AND (RENTAL = -1)", false, true},
};

// Bucket keys and weekdays of successive sample times; the calendar is consulted only
// when a sample falls on another day than the one before.
class SampleCalendar {
  public:
    explicit SampleCalendar(TTrendUnit unit) : unit_(unit) {}

    void moveTo(TDateTime t) {
        const int64_t ms = t.milliseconds();
        int64_t day = ms / TDateTime::msPerDay;
        if (ms % TDateTime::msPerDay < 0) {
            --day;
        }
        timeOfDay_ = ms - day * TDateTime::msPerDay;
        if (day != day_ || !known_) {
            known_ = true;
            day_ = day;
            const DateTimeParts p = t.parts();
            month_ = p.month;
            dayOfMonth_ = p.day;
            weekday_ = t.isoWeekday();
        }
    }
    [[nodiscard]] int key() const {
        switch (unit_) {
            case TTrendUnit::Month:
                return month_;
            case TTrendUnit::Day:
                return dayOfMonth_;
            default:
                return static_cast<int>(timeOfDay_ / TDateTime::msPerHour);
        }
    }
    [[nodiscard]] int weekday() const { return weekday_; }
    [[nodiscard]] int64_t timeOfDay() const { return timeOfDay_; }

  private:
    TTrendUnit unit_;
    bool known_ = false;
    int64_t day_ = 0;
    int64_t timeOfDay_ = 0;
    int month_ = 0;
    int dayOfMonth_ = 0;
    int weekday_ = 0;
};

}  // namespace

const TTrendItem& TrendItem(int item) {
    return kItems[std::clamp(item, 0, 3)];
}

int TrendBucketKey(TTrendUnit unit, TDateTime t) {
    SampleCalendar c(unit);
    c.moveTo(t);
    return c.key();
}

std::vector<TTrendPoint> TrendPoints(const std::vector<SUseStatus>& sessions, const TTrendSettings& settings,
                                     TDateTime limit, TProgressCounter* progress) {
    const bool refusals = TrendItem(settings.item).refusalRule;
    const int64_t step = std::max<int64_t>(settings.stepSeconds, 1) * TDateTime::msPerSecond;
    const TRangeFilter& frame = settings.frame;

    // Checkout instants, and for closed sessions the instant from which they no longer
    // count: a session counts at t when STime <= t and (open or t < ETime).
    // Each with the licences it takes or gives back; refusals count one each.
    std::vector<std::pair<int64_t, int64_t>> starts;
    std::vector<std::pair<int64_t, int64_t>> ends;
    starts.reserve(sessions.size());
    for (const auto& s : sessions) {
        const int64_t licences = refusals ? 1 : std::max(s.Licences, 1);
        starts.emplace_back(s.STime.milliseconds(), licences);
        if (!refusals && s.InKey != 0) {
            ends.emplace_back(std::max(s.STime, s.ETime).milliseconds(), licences);
        }
    }
    std::sort(starts.begin(), starts.end());
    std::sort(ends.begin(), ends.end());
    size_t started = 0;
    size_t ended = 0;
    int64_t held = 0;

    std::vector<TTrendPoint> points;
    auto value = [&](int64_t sum, int64_t maximum, int64_t n) -> double {
        if (settings.method == TTrendMethod::Maximum) {
            return static_cast<double>(maximum);
        }
        if (refusals) {
            return static_cast<double>(sum);
        }
        return TrendAverage(sum, n);
    };

    SampleCalendar calendar(settings.unit);
    TDateTime t = settings.begin;
    TDateTime bucketStart = t;
    TDateTime next = t.addMilliseconds(step);
    int64_t sum = 0;
    int64_t maximum = 0;
    int64_t n = 0;
    calendar.moveTo(t);
    int bucketKey = calendar.key();
    while (t < limit) {
        bool taken = true;
        if (frame.timeBand &&
            (calendar.timeOfDay() < frame.beginTime || calendar.timeOfDay() >= frame.endTime)) {
            taken = false;
        }
        if (frame.weekFilter && !hasWeekday(frame.sWeek, calendar.weekday())) {
            taken = false;
        }
        if (taken) {
            ++n;
            const int64_t tm = t.milliseconds();
            int64_t count = 0;
            if (refusals) {
                const auto at = [](const std::pair<int64_t, int64_t>& e, int64_t v) { return e.first < v; };
                const auto lo = std::lower_bound(starts.begin(), starts.end(), tm, at);
                const auto hi = std::lower_bound(lo, starts.end(), next.milliseconds(), at);
                count = hi - lo;
            } else {
                while (started < starts.size() && starts[started].first <= tm) {
                    held += starts[started++].second;
                }
                while (ended < ends.size() && ends[ended].first <= tm) {
                    held -= ends[ended++].second;
                }
                count = held;
            }
            maximum = std::max(maximum, count);
            sum += count;
        }
        t = t.addMilliseconds(step);
        next = std::min(t.addMilliseconds(step), limit);
        calendar.moveTo(t);
        if (calendar.key() != bucketKey) {
            bucketKey = calendar.key();
            points.push_back({bucketStart, value(sum, maximum, n)});
            bucketStart = t;
            sum = 0;
            maximum = 0;
            n = 0;
        }
        if (progress != nullptr) {
            progress->count();
        }
    }
    if (n > 0) {
        points.push_back({bucketStart, value(sum, maximum, n)});
    }
    return points;
}

double TrendAverage(int64_t sum, int64_t n) {
    if (n <= 0) {
        return 0;
    }
    // In whole hundredths, so that 1.85 stays 1.85 and 37/20 is not 1.8499999.
    const int64_t hundredths = (sum * 200 + n) / (2 * n);
    return static_cast<double>(hundredths) / 100.0;
}

TTrendResult TransView(const TTrendSettings& settings, const TReportSource& source) {
    TTrendResult result;
    const TTrendItem& item = TrendItem(settings.item);
    result.averaged = settings.method == TTrendMethod::Average && !item.refusalRule;
    result.item = settings.item;
    result.unit = settings.unit;
    result.method = settings.method;
    std::string condition = " (PRODUCT=:PRODUCT) AND (OUTKEY >= :OUTKEY) AND (OUTTIME < :OUTTIME)";
    condition += item.sessionCondition;
    const SqlCondition userPc = settings.frame.WhereUserPC(item.borrowing);
    if (!userPc.empty()) {
        condition += " AND " + userPc.text;
    }
    const int32_t key = FindRestartLogKey(source.cache, source.transaction, settings.begin);
    db::Statement q(source.cache, source.transaction,
                    "SELECT " + std::string(kSessionColumns) + " FROM SUMMARY_VIEW\nWHERE " + condition +
                        "\nORDER BY IDKEY");
    userPc.bind(q);
    const TDateTime limit = settings.end < settings.now ? settings.end : settings.now;

    TProgressCounter progress(source.monitor, 1000);
    for (const auto& product : settings.products) {
        TTrendSeries series{product, {}};
        const bool licensed =
            !settings.licensed ||
            std::any_of(settings.licensed->begin(), settings.licensed->end(),
                        [&](const std::string& name) { return iequalsAscii(name, product); });
        if (licensed && !result.stopped) {
            q.set("PRODUCT", product);
            q.set("OUTKEY", key);
            q.set("OUTTIME", settings.end);
            std::vector<SUseStatus> sessions;
            if (!ReadSessions(
                    q, source.userOfPc, source.monitor, progress,
                    [&](SUseStatus&& s) { sessions.push_back(std::move(s)); }, source.countLicences)) {
                result.stopped = true;
            }
            series.points = TrendPoints(sessions, settings, limit, &progress);
        }
        result.series.push_back(std::move(series));
    }
    return result;
}

}  // namespace kova::engine
