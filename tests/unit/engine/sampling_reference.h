#pragma once

// The report figures as the views define them: literal sampling, one sample at a
// time. Slow on purpose; the engines compute the same numbers arithmetically and
// the tests compare the two.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/datetime.h"
#include "engine/range_filter.h"
#include "engine/report_list.h"
#include "engine/report_trend.h"

namespace kova::test {

inline TDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0) {
    return TDateTime::fromParts(y, mo, d, h, mi, s, ms);
}

// A time of day in milliseconds, as the range filter keeps its band.
inline int64_t timeOfDay(int h, int m, int s = 0) {
    return ((h * 60 + m) * 60 + s) * TDateTime::msPerSecond;
}

// One-minute samples from `from` while t < to, stopping as soon as fewer than 30
// whole seconds are left; a sample counts when it passes the weekday and band tests.
inline int64_t CountMinutesBySampling(const engine::TRangeFilter& frame, TDateTime from, TDateTime to) {
    int64_t count = 0;
    TDateTime t = from;
    while (t < to) {
        bool passes = true;
        if (frame.weekFilter && !engine::hasWeekday(frame.sWeek, t.isoWeekday())) {
            passes = false;
        }
        if (frame.timeBand) {
            const int64_t tod = t.timeOfDayMs();
            if (tod < frame.beginTime || tod > frame.endTime) {
                passes = false;
            }
        }
        if (passes) {
            ++count;
        }
        t = t.addSeconds(60);
        if (TDateTime::secondsBetween(t, to) < 30) {
            break;
        }
    }
    return count;
}

// The trend samples as the view takes them: every step, every session looked at.
inline std::vector<engine::TTrendPoint> TrendPointsBySampling(const std::vector<engine::SUseStatus>& sessions,
                                                              const engine::TTrendSettings& settings,
                                                              TDateTime limit) {
    const bool refusals = engine::TrendItem(settings.item).refusalRule;
    const int64_t step = settings.stepSeconds * TDateTime::msPerSecond;
    const auto& frame = settings.frame;
    auto value = [&](int64_t sum, int64_t maximum, int64_t n) -> double {
        if (settings.method == engine::TTrendMethod::Maximum) {
            return static_cast<double>(maximum);
        }
        if (refusals) {
            return static_cast<double>(sum);
        }
        return n == 0 ? 0 : std::round(static_cast<double>(sum) * 100.0 / static_cast<double>(n)) / 100.0;
    };
    std::vector<engine::TTrendPoint> points;
    TDateTime t = settings.begin;
    TDateTime bucketStart = t;
    TDateTime next = t.addMilliseconds(step);
    int64_t sum = 0, maximum = 0, n = 0;
    int key = engine::TrendBucketKey(settings.unit, t);
    while (t < limit) {
        bool taken = true;
        if (frame.timeBand && !(t.timeOfDayMs() >= frame.beginTime && t.timeOfDayMs() < frame.endTime)) {
            taken = false;
        }
        if (frame.weekFilter && !engine::hasWeekday(frame.sWeek, t.isoWeekday())) {
            taken = false;
        }
        if (taken) {
            ++n;
            int64_t count = 0;
            for (const auto& s : sessions) {
                if (refusals ? (t <= s.STime && s.STime < next)
                             : (s.STime <= t && (s.InKey == 0 || t < s.ETime))) {
                    ++count;
                }
            }
            maximum = std::max(maximum, count);
            sum += count;
        }
        t = t.addMilliseconds(step);
        next = std::min(t.addMilliseconds(step), limit);
        if (engine::TrendBucketKey(settings.unit, t) != key) {
            key = engine::TrendBucketKey(settings.unit, t);
            points.push_back({bucketStart, value(sum, maximum, n)});
            bucketStart = t;
            sum = maximum = n = 0;
        }
    }
    if (n > 0) {
        points.push_back({bucketStart, value(sum, maximum, n)});
    }
    return points;
}

// The distribution of one session over every bucket of the grid, one bucket after
// the other, with the minute counts sampled.
inline void AddDistributionMinutesBySampling(const engine::SUseStatus& record,
                                             const engine::TListSettings& settings,
                                             engine::TDistributionRow& row, int64_t columns) {
    const bool day = settings.unit == engine::TListUnit::Day;
    const int64_t width = day ? TDateTime::msPerDay : TDateTime::msPerHour;
    const int64_t full = day ? 1440 : 60;
    if (static_cast<int64_t>(row.cells.size()) < columns) {
        row.cells.resize(static_cast<size_t>(columns));
    }
    TDateTime a = settings.begin;
    TDateTime c = std::min(a.addMilliseconds(width), settings.end);
    const TDateTime S = record.STime;
    const TDateTime E = record.ETime;
    for (int64_t i = 0; !(settings.end < c) && i < columns; ++i) {
        if ((a <= S && S <= c) || (a <= E && E <= c) || (S <= a && E >= c)) {
            int64_t o = 0;
            if (S <= a && E >= c) {
                o = full;
            } else if (a <= S && E <= c) {
                o = CountMinutesBySampling(settings.frame, S, E);
            } else if (S <= a) {
                o = CountMinutesBySampling(settings.frame, a, E);
            } else {
                o = CountMinutesBySampling(settings.frame, S, c);
            }
            if (o > 0) {
                auto& cell = row.cells[static_cast<size_t>(i)];
                if (!cell) {
                    cell = o;
                } else {
                    if (*cell + o > full) {
                        o = full - *cell;
                    }
                    *cell += o;
                }
                row.total = row.total.value_or(0) + o;
            }
        }
        a = a.addMilliseconds(width);
        c = c.addMilliseconds(width);
    }
}

}  // namespace kova::test
