/*
 * Samples how many licences were held, or how many requests were refused, at regular steps through
 * a period and condenses the samples into one point per hour, day or month. TransView reads the
 * sessions of all products at once and keeps of each only its start and end instants, as
 * TrendEdges. sampleEdges then walks the period once per product, with SampleCalendar telling it
 * when a new bucket begins. TrendPoints runs the same sampling over sessions the caller already
 * has.
 */
#include "engine/report_trend.h"

#include <algorithm>

#include "core/text.h"
#include "db/statement.h"
#include "engine/licence_helpers.h"

namespace kova::engine {

namespace {

// Indexed by the item number through TrendItem, so the order of the entries is fixed.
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
        // Division rounds towards zero, so times before day 0 need one day less: -1 ms gives day
        // -1 and a time of day of 86399999 ms, not a negative one.
        if (ms % TDateTime::msPerDay < 0) {
            --day;
        }
        timeOfDay_ = ms - day * TDateTime::msPerDay;
        // `known_` makes the first call fill the fields even when its day is 0, the initial value
        // of `day_`.
        if (day != day_ || !known_) {
            known_ = true;
            day_ = day;
            const DateTimeParts p = t.parts();
            month_ = p.month;
            dayOfMonth_ = p.day;
            weekday_ = t.isoWeekday();
        }
    }
    // Keys repeat, as hour 9 does on each day, so they serve to notice a change between successive
    // samples and don't identify a bucket by themselves.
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

// A number out of range takes the nearest entry: -1 gives the first, 7 the last.
const TTrendItem& TrendItem(int item) {
    return kItems[std::clamp(item, 0, 3)];
}

int TrendBucketKey(TTrendUnit unit, TDateTime t) {
    SampleCalendar c(unit);
    c.moveTo(t);
    return c.key();
}

namespace {

// What the sampling needs of a product's sessions: checkout instants, and for closed
// sessions the instant from which they no longer count (a session counts at t when
// STime <= t and (open or t < ETime)), each with the licences it takes or gives back;
// refusals count one each.
struct TrendEdges {
    std::vector<std::pair<int64_t, int64_t>> starts;
    std::vector<std::pair<int64_t, int64_t>> ends;

    void add(const SUseStatus& s, bool refusals) {
        // A session recorded with no licences still counts as one.
        const int64_t licences = refusals ? 1 : std::max(s.Licences, 1);
        starts.emplace_back(s.STime.milliseconds(), licences);
        if (!refusals && s.InKey != 0) {
            // An end is never put before its start. Sampling relies on this: whenever an end is
            // taken off, its start has been added, so the held count can't go below zero. A
            // session with ETime before STime starts and ends at one instant and counts in no
            // sample.
            ends.emplace_back(std::max(s.STime, s.ETime).milliseconds(), licences);
        }
    }
};

// Sorts the edges in place, then steps from the period's begin to `limit`. Held licences are a
// running count kept by two cursors that only move forward, so each edge is visited once however
// many samples there are. `progress` may be null.
std::vector<TTrendPoint> sampleEdges(TrendEdges& edges, const TTrendSettings& settings, TDateTime limit,
                                     TProgressCounter* progress) {
    const bool refusals = TrendItem(settings.item).refusalRule;
    // At least one second, since a step of zero would never reach `limit`.
    const int64_t step = std::max<int64_t>(settings.stepSeconds, 1) * TDateTime::msPerSecond;
    const TRangeFilter& frame = settings.frame;
    auto& starts = edges.starts;
    auto& ends = edges.ends;
    std::sort(starts.begin(), starts.end());
    std::sort(ends.begin(), ends.end());
    size_t started = 0;
    size_t ended = 0;
    int64_t held = 0;

    std::vector<TTrendPoint> points;
    // The value of a finished bucket: its highest sample, the sum for refusals, or else the mean
    // over the samples taken.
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
        // The band includes its begin and excludes its end: with 9:00 to 17:00, a sample at 9:00
        // is taken and one at 17:00 is not.
        if (frame.timeBand &&
            (calendar.timeOfDay() < frame.beginTime || calendar.timeOfDay() >= frame.endTime)) {
            taken = false;
        }
        if (frame.weekFilter && !hasWeekday(frame.sWeek, calendar.weekday())) {
            taken = false;
        }
        if (taken) {
            // Samples the filter drops don't enter `n`, so closed hours don't pull the average
            // down; taken samples with nothing in use do.
            ++n;
            const int64_t tm = t.milliseconds();
            int64_t count = 0;
            if (refusals) {
                const auto at = [](const std::pair<int64_t, int64_t>& e, int64_t v) { return e.first < v; };
                // Refusals are instants, so a sample counts those from its own time up to, but not
                // including, the next sample's. With a step of 60 seconds, one at 9:00:30 belongs
                // to the 9:00 sample and one at 9:01:00 to the 9:01 sample.
                const auto lo = std::lower_bound(starts.begin(), starts.end(), tm, at);
                const auto hi = std::lower_bound(lo, starts.end(), next.milliseconds(), at);
                count = hi - lo;
            } else {
                // Both cursors catch up with everything up to `tm`, including edges that fell in
                // samples the filter dropped. An end equal to `tm` is already off: 2 licences held
                // from 9:00 to 9:10 count at 9:09 and no longer at 9:10.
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
        // Cut to `limit`, so the last sample counts no refusal from beyond it.
        next = std::min(t.addMilliseconds(step), limit);
        calendar.moveTo(t);
        // A bucket is closed by the first sample with another key. If the filter dropped all its
        // samples it still gives a point, with the value 0. The next one is dated by its first
        // sample, so a period that begins at 8:20 has its first hourly point at 8:20 and the
        // second at 9:00 when the step is a minute.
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
    // The last bucket is still open if the period ends inside it. When `limit` falls on a bucket
    // border, the loop has already written the point and `n` is 0, so no empty bucket follows.
    if (n > 0) {
        points.push_back({bucketStart, value(sum, maximum, n)});
    }
    return points;
}

}  // namespace

std::vector<TTrendPoint> TrendPoints(const std::vector<SUseStatus>& sessions, const TTrendSettings& settings,
                                     TDateTime limit, TProgressCounter* progress) {
    const bool refusals = TrendItem(settings.item).refusalRule;
    TrendEdges edges;
    edges.starts.reserve(sessions.size());
    for (const auto& s : sessions) {
        edges.add(s, refusals);
    }
    return sampleEdges(edges, settings, limit, progress);
}

// Rounds half up for sums that are not negative: 37 over 20 gives 7420 / 40 = 185, so 1.85, and 1
// over 8 gives 208 / 16 = 13, so 0.13. Without samples the average is 0.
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
    // Refusals are summed even under the average method, so they are not reported as averaged.
    result.averaged = settings.method == TTrendMethod::Average && !item.refusalRule;
    result.item = settings.item;
    result.unit = settings.unit;
    result.method = settings.method;
    // The series whose product has licences now; the others stay empty.
    std::vector<std::string> sampled;
    // Leads from a position in `sampled` back to its series: with products A, B and C and no
    // licence for B, `sampled` is A, C and this is 0, 2.
    std::vector<size_t> seriesOf;
    for (size_t i = 0; i < settings.products.size(); ++i) {
        const std::string& product = settings.products[i];
        result.series.push_back({product, {}, {}});
        // Without a list of licensed names every product is sampled.
        const bool licensed =
            !settings.licensed ||
            std::any_of(settings.licensed->begin(), settings.licensed->end(),
                        [&](const std::string& name) { return iequalsAscii(name, product); });
        if (licensed) {
            sampled.push_back(product);
            seriesOf.push_back(i);
        }
    }
    const db::LicenceHistory history = db::LicenceHistory::read(source.cache, source.transaction);
    // `owned` may be shorter than `products`; a product beyond its end, or with a count of 0 or
    // less, gets no line of owned licences.
    for (size_t i = 0; i < settings.products.size() && i < settings.owned.size(); ++i) {
        if (settings.owned[i] <= 0) {
            continue;
        }
        for (const OwnedSpan& span :
             OwnedSpans(history, settings.products[i], settings.owned[i], settings.begin, settings.end)) {
            result.series[i].owned.push_back({span.from, static_cast<double>(span.licence)});
        }
    }
    // Returns only now, so that series without samples still have their names and owned lines.
    if (sampled.empty()) {
        return result;
    }
    // One read for every product; of the sessions since the restart key only those
    // that reach into the period (a session checked in before its begin counts in no
    // sample of it). Their order plays no part: the sampling sorts their instants.
    SqlCondition names;
    double share = 1.0;
    const bool narrow = NarrowToPeriod(source, settings.begin, settings.end, &share);
    std::string condition = " (" + ProductCondition("P", sampled, names) + ") AND (OUTKEY >= :OUTKEY) AND (" +
                            TimeColumn("OUTTIME", narrow) + " < :OUTTIME)";
    condition += item.sessionCondition;
    const SqlCondition userPc = settings.frame.WhereUserPC(item.borrowing);
    if (!userPc.empty()) {
        condition += " AND " + userPc.text;
    }
    if (const std::string servers = settings.frame.WhereServers(); !servers.empty()) {
        condition += " AND " + servers;
    }
    if (narrow) {
        condition += "\n" + std::string(kReachesPeriod);
    }
    const int32_t key = FindRestartLogKey(source.cache, source.transaction, settings.begin);
    // The view's user and PC attributes serve only the user and PC condition.
    const std::string sql = "SELECT " + std::string(kSessionColumns) + " FROM " +
                            (userPc.empty() ? "LOG_SUMMARY" : "SUMMARY_VIEW") + "\nWHERE " + condition;
    // Sets exactly the parameters the text above was built with; FROMTIME goes with
    // kReachesPeriod. It refers to `names` and `userPc`, which must stay alive until the read is
    // over.
    auto bind = [&](db::Statement& q) {
        names.bind(q);
        userPc.bind(q);
        q.set("OUTKEY", key);
        q.set("OUTTIME", settings.end);
        if (narrow) {
            q.set("FROMTIME", settings.begin);
        }
    };
    // No samples are taken past `now`, so a period still running ends its line there and doesn't
    // go on at the present level.
    const TDateTime limit = settings.end < settings.now ? settings.end : settings.now;

    const TProductIndex index(sampled);
    std::vector<TrendEdges> edges(sampled.size());
    size_t reached = 0;
    TProgressCounter progress(source.monitor, 1000);
    if (!ReadSessions(
            source, sql, bind, progress,
            [&](SUseStatus&& s) {
                // A session is added to each series its product name maps to. Just its instants
                // and licences are kept, so the session itself can go.
                for (const size_t at : index.find(s.Product)) {
                    reached = std::max(reached, at + 1);
                    edges[at].add(s, item.refusalRule);
                }
            },
            share)) {
        // As a reading product by product would have left it: the series after the
        // one being read when the request came stay empty.
        result.stopped = true;
    }
    const size_t shown = result.stopped ? reached : sampled.size();
    for (size_t p = 0; p < shown; ++p) {
        // Sampled once the whole read is over, because the edges must be complete before they are
        // sorted.
        result.series[seriesOf[p]].points = sampleEdges(edges[p], settings, limit, &progress);
        edges[p] = {};
    }
    return result;
}

}  // namespace kova::engine
