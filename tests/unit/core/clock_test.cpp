/*
 * Checks that a FixedClock moves only when told to, also when read through the Clock interface,
 * and that SystemClock agrees with TDateTime::now().
 */
#include <gtest/gtest.h>

#include "core/clock.h"

namespace kova {
namespace {

TEST(ClockTest, FixedClockStandsStillUntilMoved) {
    const TDateTime start = TDateTime::fromParts(2024, 1, 31, 23, 59);
    FixedClock clock(start);
    const Clock& asClock = clock;
    EXPECT_EQ(asClock.now(), start);
    EXPECT_EQ(asClock.now(), start);

    // One minute after 23:59 on 31 January is midnight on 1 February.
    clock.advanceSeconds(60);
    EXPECT_EQ(asClock.now(), TDateTime::fromParts(2024, 2, 1));
    clock.advanceMinutes(-1);
    clock.advanceMilliseconds(250);
    EXPECT_EQ(asClock.now(), start.addMilliseconds(250));

    clock.set(TDateTime());
    EXPECT_TRUE(asClock.now().isNone());
    EXPECT_TRUE(FixedClock().now().isNone());
}

TEST(ClockTest, SystemClockFollowsTheSystemTime) {
    const SystemClock clock;
    // Readings on both sides bracket the clock's value, so no tolerance is needed.
    const TDateTime before = TDateTime::now();
    const TDateTime now = clock.now();
    const TDateTime after = TDateTime::now();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
}

}  // namespace
}  // namespace kova
