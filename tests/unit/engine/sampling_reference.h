#pragma once

// The report figures as the views define them: literal sampling, one sample at a
// time. Slow on purpose; the engines compute the same numbers arithmetically and
// the tests compare the two.

#include <cstdint>

#include "core/datetime.h"
#include "engine/range_filter.h"

namespace kova::test {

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

}  // namespace kova::test
