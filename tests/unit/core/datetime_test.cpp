/*
 * Checks TDateTime as a count of milliseconds from 1899-12-30, against calendar parts and against
 * the day number held in a double. Fixed anchor dates come first, and a walk through the calendar
 * then relies on them. The double form has its own rule for negative values, so it gets separate
 * tables and a large round-trip test. Arithmetic, comparison and the current local time follow.
 */
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "core/datetime.h"
#include "core/error.h"

namespace kova {
namespace {

constexpr int64_t kDay = TDateTime::msPerDay;

TEST(TDateTimeTest, ZeroIsTheNoneValue) {
    EXPECT_EQ(TDateTime().milliseconds(), 0);
    EXPECT_TRUE(TDateTime().isNone());
    EXPECT_EQ(TDateTime(), TDateTime::fromParts(1899, 12, 30));
    // One millisecond is enough to be a real value, but midnight on 1899-12-30 itself cannot be
    // told from none.
    EXPECT_FALSE(TDateTime::fromMilliseconds(1).isNone());
}

struct PartsCase {
    DateTimeParts parts;
    int64_t ms;
};

// Each row is checked in both directions. The third row lies before zero: 6:00 on 29 December is
// one day back plus six hours forward, -86400000 + 21600000 = -64800000. The last two rows are the
// first and the last millisecond of the supported range.
TEST(TDateTimeTest, PartsAndMillisecondsCorrespond) {
    const std::vector<PartsCase> cases = {
        {{1899, 12, 30, 0, 0, 0, 0}, 0},
        {{1899, 12, 31, 0, 0, 0, 0}, kDay},
        {{1899, 12, 29, 6, 0, 0, 0}, -kDay + 6 * TDateTime::msPerHour},
        {{1900, 1, 1, 0, 0, 0, 0}, 2 * kDay},
        {{1900, 3, 1, 0, 0, 0, 0}, 61 * kDay},  // 1900 is not a leap year
        {{1970, 1, 1, 0, 0, 0, 0}, 25569 * kDay},
        {{2000, 1, 1, 0, 0, 0, 0}, 36526 * kDay},
        {{2024, 2, 29, 12, 34, 56, 789}, 45351 * kDay + ((12 * 60 + 34) * 60 + 56) * 1000 + 789},
        {{1, 1, 1, 0, 0, 0, 0}, -693593 * kDay},
        {{9999, 12, 31, 23, 59, 59, 999}, 2958466 * kDay - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        const auto& p = c.parts;
        EXPECT_EQ(
            TDateTime::fromParts(p.year, p.month, p.day, p.hour, p.minute, p.second, p.msec).milliseconds(),
            c.ms);
        EXPECT_EQ(TDateTime::fromMilliseconds(c.ms).parts(), p);
    }
}

// Walks every day of the years 1..9999 and checks that each follows the previous
// one in the calendar, which together with the anchors above pins the whole
// calendar down.
TEST(TDateTimeTest, ConsecutiveDaysFollowTheCalendar) {
    TDateTime day = TDateTime::fromParts(1, 1, 1);
    DateTimeParts previous = day.parts();
    const TDateTime last = TDateTime::fromParts(9999, 12, 31);
    while (day < last) {
        day = day.addDays(1);
        const DateTimeParts p = day.parts();
        // The expected date is built by counting on from the previous one, without using the
        // millisecond conversion under test. Only the month lengths come from daysInMonth.
        DateTimeParts expected = previous;
        if (++expected.day > TDateTime::daysInMonth(expected.year, expected.month)) {
            expected.day = 1;
            if (++expected.month > 12) {
                expected.month = 1;
                ++expected.year;
            }
        }
        // Stops at the first wrong day. Going on could report millions, as the walk has over 3.6
        // million steps.
        ASSERT_EQ(p, expected) << day.milliseconds();
        // The way back is checked as well, so parts and value match one to one for each day.
        ASSERT_EQ(TDateTime::fromParts(p.year, p.month, p.day), day);
        previous = p;
    }
}

// Each row breaks one limit, and both entrances must refuse it: tryFromParts by an empty result,
// fromParts by throwing. Nothing is carried over, so 60 seconds is an error and not the next
// minute.
TEST(TDateTimeTest, InvalidPartsAreRejected) {
    struct Case {
        int y, mo, d, h, mi, s, ms;
    };
    const std::vector<Case> cases = {
        {2023, 2, 29, 0, 0, 0, 0},   {2024, 2, 30, 0, 0, 0, 0}, {1900, 2, 29, 0, 0, 0, 0},
        {2023, 4, 31, 0, 0, 0, 0},   {2023, 13, 1, 0, 0, 0, 0}, {2023, 0, 1, 0, 0, 0, 0},
        {2023, 1, 0, 0, 0, 0, 0},    {0, 1, 1, 0, 0, 0, 0},     {10000, 1, 1, 0, 0, 0, 0},
        {2023, 1, 1, 24, 0, 0, 0},   {2023, 1, 1, 0, 60, 0, 0}, {2023, 1, 1, 0, 0, 60, 0},
        {2023, 1, 1, 0, 0, 0, 1000}, {2023, 1, 1, -1, 0, 0, 0}, {2023, 1, 1, 0, 0, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi
                                        << ":" << c.s << "." << c.ms);
        EXPECT_FALSE(TDateTime::tryFromParts(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms).has_value());
        EXPECT_THROW(TDateTime::fromParts(c.y, c.mo, c.d, c.h, c.mi, c.s, c.ms), Error);
    }
    // 2000 is divisible by 400 and has a 29 February, unlike 1900 in the table above.
    EXPECT_TRUE(TDateTime::tryFromParts(2000, 2, 29).has_value());
    EXPECT_TRUE(TDateTime::tryFromParts(2024, 12, 31, 23, 59, 59, 999).has_value());
}

// Below zero the fraction still counts forwards: -1.25 is day -1 plus a quarter of a day, 6:00 on
// 29 December. So -0.5 means the same noon as 0.5. In the row just short of -2, the date is day -1
// and the time rounds up to a full 24 hours, which carries forward to 30 December, not back to the
// 28th.
TEST(TDateTimeTest, FromDaysFollowsTheDaysAsDoubleConvention) {
    struct Case {
        double days;
        DateTimeParts parts;
    };
    const std::vector<Case> cases = {
        {0.0, {1899, 12, 30, 0, 0, 0, 0}},
        {1.5, {1899, 12, 31, 12, 0, 0, 0}},
        {36526.75, {2000, 1, 1, 18, 0, 0, 0}},
        // Negative: the integer part is the date, the fraction's absolute value the time.
        {-1.25, {1899, 12, 29, 6, 0, 0, 0}},
        {-2.75, {1899, 12, 28, 18, 0, 0, 0}},
        {-0.5, {1899, 12, 30, 12, 0, 0, 0}},
        // Rounding to the nearest millisecond, carrying into the next day.
        {0.4 / kDay, {1899, 12, 30, 0, 0, 0, 0}},
        {0.6 / kDay, {1899, 12, 30, 0, 0, 0, 1}},
        {1.0 - 0.2 / kDay, {1899, 12, 31, 0, 0, 0, 0}},
        {-1.0 - (1.0 - 0.2 / kDay), {1899, 12, 30, 0, 0, 0, 0}},
        {-693593.0, {1, 1, 1, 0, 0, 0, 0}},
        {-693593.75, {1, 1, 1, 18, 0, 0, 0}},
        {2958465.5, {9999, 12, 31, 12, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.days);
        EXPECT_EQ(TDateTime::fromDays(c.days).parts(), c.parts);
    }
    // The reverse direction must use the same rule, giving -1.25 and not the plain quotient -0.75.
    EXPECT_DOUBLE_EQ(TDateTime::fromParts(1899, 12, 29, 6).days(), -1.25);
    EXPECT_DOUBLE_EQ(TDateTime::fromParts(2000, 1, 1, 18).days(), 36526.75);
    EXPECT_DOUBLE_EQ(TDateTime().days(), 0.0);
}

TEST(TDateTimeTest, FromDaysRejectsValuesOutsideTheCalendar) {
    // -693594 is the day before 0001-01-01 and 2958466 the day after 9999-12-31. NaN needs a row
    // of its own, since less-than and greater-than comparisons with it are false.
    for (const double d :
         {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity(), -693594.0, -693594.5, 2958466.0, 1e300}) {
        SCOPED_TRACE(d);
        EXPECT_THROW(TDateTime::fromDays(d), Error);
    }
}

// Near the year 9999, neighbouring doubles are 2^-31 of a day apart, about 0.04 ms, so rounding to
// the nearest millisecond can recover the value. A failed ASSERT leaves just this helper; the
// calling loop goes on.
void expectDaysRoundTrip(int64_t ms) {
    const TDateTime value = TDateTime::fromMilliseconds(ms);
    ASSERT_EQ(TDateTime::fromDays(value.days()), value) << ms;
}

TEST(TDateTimeTest, DaysRoundTripEveryMillisecond) {
    const int64_t first = TDateTime::fromParts(1, 1, 1).milliseconds();
    const int64_t last = TDateTime::fromParts(9999, 12, 31, 23, 59, 59, 999).milliseconds();
    // Every millisecond around the places where the convention changes or precision
    // is lowest.
    for (const int64_t centre : {int64_t{0}, -kDay, kDay, -2 * kDay, first, last, 2958465 * kDay}) {
        // Three seconds on each side, in steps of one millisecond.
        for (int64_t ms = centre - 3000; ms <= centre + 3000; ++ms) {
            // Around first and last, half of the window lies outside the calendar, where fromDays
            // would throw.
            if (ms >= first && ms <= last) {
                expectDaysRoundTrip(ms);
            }
        }
    }
    // A stride through the whole range that lands on ever different times of day.
    for (int64_t ms = first; ms <= last; ms += 99'999'989) {
        // The stride is one day plus 13599989 ms, so the time of day shifts with each step. It
        // gives about 3.2 million samples.
        expectDaysRoundTrip(ms);
    }
    // The fixed seed repeats the same values on each run with the same library, so a failure can
    // be reproduced.
    std::mt19937_64 random(20240229);
    std::uniform_int_distribution<int64_t> anywhere(first, last);
    for (int i = 0; i < 200'000; ++i) {
        expectDaysRoundTrip(anywhere(random));
    }
}

TEST(TDateTimeTest, DateAndTimeOfDaySplitAlsoBeforeDayZero) {
    const TDateTime after = TDateTime::fromParts(2024, 3, 5, 14, 7, 9, 45);
    EXPECT_EQ(after.date(), TDateTime::fromParts(2024, 3, 5));
    EXPECT_EQ(after.timeOfDayMs(), ((14 * 60 + 7) * 60 + 9) * 1000 + 45);
    const TDateTime before = TDateTime::fromParts(1899, 12, 29, 6);
    EXPECT_EQ(before.date(), TDateTime::fromParts(1899, 12, 29));
    EXPECT_EQ(before.timeOfDayMs(), 6 * TDateTime::msPerHour);
    // One millisecond before zero belongs to 29 December at 23:59:59.999. The division has to
    // round down: rounding toward zero would give 30 December and a time of -1.
    EXPECT_EQ(TDateTime::fromMilliseconds(-1).date(), TDateTime::fromParts(1899, 12, 29));
    EXPECT_EQ(TDateTime::fromMilliseconds(-1).timeOfDayMs(), kDay - 1);
}

// Weekdays run from 1 for Monday to 7 for Sunday. 1 March 2024 is day 61, as 31 + 29 + 1. Two rows
// carry a time of day, which must not change the result, also before day zero.
TEST(TDateTimeTest, IsoWeekdayAndDayOfYear) {
    struct Case {
        TDateTime value;
        int weekday;
        int dayOfYear;
    };
    const std::vector<Case> cases = {
        {TDateTime::fromParts(1899, 12, 30), 6, 364}, {TDateTime::fromParts(1899, 12, 29, 23, 59), 5, 363},
        {TDateTime::fromParts(1, 1, 1), 1, 1},        {TDateTime::fromParts(2023, 12, 31), 7, 365},
        {TDateTime::fromParts(2024, 1, 1, 12), 1, 1}, {TDateTime::fromParts(2024, 3, 1), 5, 61},
        {TDateTime::fromParts(2024, 12, 31), 2, 366}, {TDateTime::fromParts(9999, 12, 31), 5, 365},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.milliseconds());
        EXPECT_EQ(c.value.isoWeekday(), c.weekday);
        EXPECT_EQ(c.value.dayOfYear(), c.dayOfYear);
    }
}

TEST(TDateTimeTest, ArithmeticIsExact) {
    // The last millisecond before a leap day, so the smallest step crosses midnight into 29
    // February.
    const TDateTime start = TDateTime::fromParts(2024, 2, 28, 23, 59, 59, 999);
    EXPECT_EQ(start.addMilliseconds(1), TDateTime::fromParts(2024, 2, 29));
    EXPECT_EQ(start.addDays(2), TDateTime::fromParts(2024, 3, 1, 23, 59, 59, 999));
    EXPECT_EQ(start.addMinutes(-24 * 60), TDateTime::fromParts(2024, 2, 27, 23, 59, 59, 999));
    // 3600 seconds lead to 00:59:59.999 and one more to 01:00:00.999.
    EXPECT_EQ(start.addSeconds(3601), TDateTime::fromParts(2024, 2, 29, 1, 0, 0, 999));
    EXPECT_EQ(start.addHours(-48), TDateTime::fromParts(2024, 2, 26, 23, 59, 59, 999));
    EXPECT_EQ(TDateTime().addDays(-1), TDateTime::fromParts(1899, 12, 29));

    // A year of minute steps lands exactly where it should.
    TDateTime t = TDateTime::fromParts(2023, 1, 1);
    // 525600 steps. A minute is not an exact fraction of a day in binary, so adding it to a double
    // could drift, while whole milliseconds cannot.
    for (int i = 0; i < 365 * 24 * 60; ++i) {
        t = t.addMinutes(1);
    }
    EXPECT_EQ(t, TDateTime::fromParts(2024, 1, 1));
}

// -1500 ms gives -1 second, where rounding down would give -2, and -999 ms gives 0. The
// millisecond difference keeps its sign and flips when the arguments are swapped.
TEST(TDateTimeTest, BetweenIsSignedAndSecondsTruncateTowardZero) {
    const TDateTime a = TDateTime::fromParts(2024, 1, 1, 10);
    struct Case {
        int64_t deltaMs;
        int64_t seconds;
    };
    for (const Case c : std::vector<Case>{
             {0, 0}, {999, 0}, {1000, 1}, {1500, 1}, {-999, 0}, {-1500, -1}, {86'400'000, 86'400}}) {
        SCOPED_TRACE(c.deltaMs);
        const TDateTime b = a.addMilliseconds(c.deltaMs);
        EXPECT_EQ(TDateTime::millisecondsBetween(a, b), c.deltaMs);
        EXPECT_EQ(TDateTime::millisecondsBetween(b, a), -c.deltaMs);
        EXPECT_EQ(TDateTime::secondsBetween(a, b), c.seconds);
    }
}

TEST(TDateTimeTest, ComparisonFollowsTime) {
    // Two hours apart, on either side of zero. As a day number the earlier one is about -1.96, so
    // it looks nearly two days away; the order must come from the milliseconds.
    const TDateTime earlier = TDateTime::fromParts(1899, 12, 29, 23);
    const TDateTime later = TDateTime::fromParts(1899, 12, 30, 1);
    EXPECT_LT(earlier, later);
    EXPECT_LT(earlier, TDateTime());
    EXPECT_GT(later, TDateTime());
    EXPECT_NE(earlier, later);
    EXPECT_EQ(later, TDateTime::fromMilliseconds(TDateTime::msPerHour));
}

TDateTime localWholeSecond(time_t t) {
    tm local{};
    localtime_r(&t, &local);
    // tm counts years from 1900 and months from 0. A leap second, 60, is lowered to 59 because
    // fromParts would reject it.
    return TDateTime::fromParts(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec);
}

// time() reads the kernel's coarse clock, which may still show the previous
// second when the precise clock has passed it; read the clock now() reads.
time_t preciseSeconds() {
    return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
}

TEST(TDateTimeTest, NowIsTheLocalWallClock) {
    const time_t before = preciseSeconds();
    const TDateTime now = TDateTime::now();
    const time_t after = preciseSeconds();
    EXPECT_GE(now, localWholeSecond(before));
    // Whole seconds hide the fraction: when now is 10.7 s, after may read 10, so the upper bound
    // is the start of the following second, excluded.
    EXPECT_LT(now, localWholeSecond(after).addSeconds(1));
}

}  // namespace
}  // namespace kova
