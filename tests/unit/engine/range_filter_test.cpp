/*
 * Checks how minutes of use are counted inside a period under weekday and time-of-day filters.
 * Fixed cases give the expected numbers, and thousands of random ones compare CountMinutesInRange
 * with a reference that samples the period. Further tests cover the sum over a linked chain of
 * sessions, the SQL conditions for user and PC, and the test of a single moment. Times of day are
 * milliseconds since midnight, and both ends of a band belong to it.
 */
#include "engine/range_filter.h"

#include <gtest/gtest.h>

#include <random>

#include "unit/engine/sampling_reference.h"

namespace kova::engine {
namespace {

using test::at;
using test::timeOfDay;

// The bounds are stored as given; a begin later than the end is allowed and matches nothing.
TRangeFilter band(int64_t begin, int64_t end) {
    TRangeFilter f;
    f.timeBand = true;
    f.beginTime = begin;
    f.endTime = end;
    return f;
}

// Days run from 1 for Monday to 7 for Sunday. An empty list still switches the filter on, and then
// no day passes.
TRangeFilter weekdays(std::initializer_list<int> days) {
    TRangeFilter f;
    f.weekFilter = true;
    for (int d : days) {
        f.sWeek |= weekdayBit(d);
    }
    return f;
}

struct CountCase {
    const char* what;
    TRangeFilter frame;
    TDateTime from;
    TDateTime to;
    int64_t expected;
};

TEST(CountMinutesInRange, DefinedCases) {
    // 2026-12-14 is a Monday.
    const CountCase cases[] = {
        {"hour on a checked weekday, whole day", weekdays({1}), at(2026, 12, 14, 9), at(2026, 12, 14, 10),
         60},
        {"hour on an unchecked weekday", weekdays({2, 3}), at(2026, 12, 14, 9), at(2026, 12, 14, 10), 0},
        {"band of quarter hour at half minutes", band(timeOfDay(9, 29, 30), timeOfDay(9, 44, 30)),
         at(2026, 12, 14, 9), at(2026, 12, 14, 10), 15},
        {"shorter than 30 s, inside the filter", TRangeFilter{}, at(2026, 12, 14, 9),
         at(2026, 12, 14, 9, 0, 20), 1},
        {"exactly one minute", TRangeFilter{}, at(2026, 12, 14, 9), at(2026, 12, 14, 9, 1), 1},
        {"one minute and 30 s", TRangeFilter{}, at(2026, 12, 14, 9), at(2026, 12, 14, 9, 1, 30), 2},
        {"one minute and 29.999 s", TRangeFilter{}, at(2026, 12, 14, 9), at(2026, 12, 14, 9, 1, 29, 999), 1},
        {"empty period", TRangeFilter{}, at(2026, 12, 14, 9), at(2026, 12, 14, 9), 0},
        {"end before begin", TRangeFilter{}, at(2026, 12, 14, 9), at(2026, 12, 14, 8), 0},
        {"band ending before it starts", band(timeOfDay(17, 0), timeOfDay(9, 0)), at(2026, 12, 14),
         at(2026, 12, 21), 0},
        {"band ends included", band(timeOfDay(9, 0), timeOfDay(10, 0)), at(2026, 12, 14, 8, 30),
         at(2026, 12, 14, 10, 30), 61},
        {"weekday box on, none checked", weekdays({}), at(2026, 12, 14), at(2026, 12, 15), 0},
        {"whole week, weekend only", weekdays({6, 7}), at(2026, 12, 14), at(2026, 12, 21), 2 * 1440},
        {"across the year end, band", band(timeOfDay(23, 0), timeOfDay(23, 59, 59)), at(2026, 12, 31, 22, 0),
         at(2027, 1, 1, 1, 0), 60},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CountMinutesInRange(c.frame, c.from, c.to), c.expected) << c.what;
        // The reference has to meet the same fixed numbers, since the random test below relies on
        // it.
        EXPECT_EQ(test::CountMinutesBySampling(c.frame, c.from, c.to), c.expected) << c.what << " (oracle)";
    }
}

// Random filters over random periods: starts on odd milliseconds, around month
// and year ends and leap days, lengths from seconds to weeks.
TEST(CountMinutesInRange, EqualsSamplingOnRandomCases) {
    // The fixed seed repeats the same cases from run to run. The standard leaves the algorithm of
    // the distributions open, so another library may produce different ones.
    std::mt19937_64 rng(20261214);
    const TDateTime anchors[] = {at(2024, 2, 28, 22), at(2026, 12, 31, 20), at(2027, 1, 31, 23, 59, 45),
                                 at(2026, 6, 30, 23, 30), at(2025, 3, 15, 0, 0, 0, 1)};
    std::uniform_int_distribution<int64_t> offset(-3 * TDateTime::msPerDay, 3 * TDateTime::msPerDay);
    std::uniform_int_distribution<int> lengthKind(0, 3);
    std::uniform_int_distribution<int64_t> tod(0, TDateTime::msPerDay - 1);
    std::uniform_int_distribution<int> coin(0, 1);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int i = 0; i < 4000; ++i) {
        TRangeFilter f;
        f.timeBand = coin(rng) != 0;
        // Whole minutes, half minutes and odd milliseconds, and now and then an inverted band.
        const int grain = coin(rng) ? 30000 : 1;
        // Integer division rounds down to a multiple of the grain: 45678 becomes 30000 with a
        // grain of 30000, and a grain of 1 leaves it as it is.
        f.beginTime = tod(rng) / grain * grain;
        f.endTime = tod(rng) / grain * grain;
        // The swap happens for about half of the inverted bands, so the others stay in the test
        // and have to give zero.
        if (coin(rng) && f.beginTime > f.endTime) {
            std::swap(f.beginTime, f.endTime);
        }
        f.weekFilter = coin(rng) != 0;
        // The mask clears the lowest bit and leaves seven random ones. The set can turn out empty
        // while the filter is on.
        f.sWeek = static_cast<WeekdaySet>(byte(rng) & 0xFE);
        const TDateTime from = anchors[i % std::size(anchors)].addMilliseconds(offset(rng));
        int64_t length = 0;
        // The first kind goes from slightly negative to three minutes and strains the rounding at
        // 30 s and the reversed period. The next two cover parts of a day and spans across
        // weekends. The last uses whole days, so that start and end share the same time of day,
        // and includes zero.
        switch (lengthKind(rng)) {
            case 0:
                length = std::uniform_int_distribution<int64_t>(-5000, 180000)(rng);
                break;
            case 1:
                length = std::uniform_int_distribution<int64_t>(0, TDateTime::msPerDay)(rng);
                break;
            case 2:
                length = std::uniform_int_distribution<int64_t>(0, 9 * TDateTime::msPerDay)(rng);
                break;
            default:
                length = std::uniform_int_distribution<int64_t>(0, 40)(rng) * TDateTime::msPerDay;
                break;
        }
        const TDateTime to = from.addMilliseconds(length);
        // The first mismatch ends the test, and the message holds all the inputs needed to rebuild
        // the case by hand.
        ASSERT_EQ(CountMinutesInRange(f, from, to), test::CountMinutesBySampling(f, from, to))
            << "case " << i << " from " << from.format("yyyy/mm/dd hh:nn:ss.zzz") << " to "
            << to.format("yyyy/mm/dd hh:nn:ss.zzz") << " band " << f.timeBand << " " << f.beginTime << "-"
            << f.endTime << " week " << f.weekFilter << " " << int(f.sWeek);
    }
}

TEST(CountMinutesInRange, SampleCountFollowsTheThirtySecondRule) {
    // The start lies off the full minute and second, so the rule has to depend on the length
    // alone. The steps of 250 ms reach both 30 s and the exact minutes, and the negative ones
    // cover a reversed period.
    const TDateTime from = at(2026, 12, 14, 9, 0, 17, 250);
    for (int64_t ms = -2000; ms <= 5 * TDateTime::msPerMinute; ms += 250) {
        // A default filter lets everything pass, so the reference returns the bare number of
        // samples.
        ASSERT_EQ(MinuteSampleCount(from, from.addMilliseconds(ms)),
                  test::CountMinutesBySampling(TRangeFilter{}, from, from.addMilliseconds(ms)))
            << ms;
    }
}

// Next is left for the caller to set. A chain links to sessions by address, so the linked objects
// have to outlive the sum.
SUseStatus session(TDateTime s, TDateTime e) {
    SUseStatus r;
    r.STime = s;
    r.ETime = e;
    return r;
}

TEST(SumMinutesInRange, SkipsASessionThatTheNextOneContains) {
    const TRangeFilter whole;
    // Chains are newest first: the containing (older) session follows.
    SUseStatus inner = session(at(2026, 12, 14, 10), at(2026, 12, 14, 10, 30));
    SUseStatus outer = session(at(2026, 12, 14, 9), at(2026, 12, 14, 11));
    inner.Next = &outer;
    // 10:00 to 10:30 lies inside 9:00 to 11:00, so the sum is 120 and not 150.
    EXPECT_EQ(SumMinutesInRange(&inner, whole), 120);

    SUseStatus a = session(at(2026, 12, 14, 10), at(2026, 12, 14, 12));
    SUseStatus b = session(at(2026, 12, 14, 9), at(2026, 12, 14, 11));
    a.Next = &b;
    // The sessions share the hour from 10:00 to 11:00, yet both count with 120 minutes; merging
    // them would give 180.
    EXPECT_EQ(SumMinutesInRange(&a, whole), 240) << "partly overlapping sessions count both";

    EXPECT_EQ(SumMinutesInRange(nullptr, whole), 0);
    const TRangeFilter nine = band(timeOfDay(9, 0), timeOfDay(10, 0));
    SUseStatus one = session(at(2026, 12, 14, 8, 30), at(2026, 12, 14, 10, 30));
    // The band applies to sessions in a chain just as it does to a single period, with both ends
    // included.
    EXPECT_EQ(SumMinutesInRange(&one, nine), 61);
}

TEST(WhereUserPC, BuildsBoundConditions) {
    // The same filter object is changed step by step, so a check depends on the settings made
    // before it.
    TRangeFilter f;
    EXPECT_TRUE(f.WhereUserPC(true).empty());
    EXPECT_TRUE(f.WhereUserPC(true).params.empty());

    f.userFilter = true;
    // In the pattern '*' becomes '%' and '?' becomes '_'. The quote needs no escaping, because the
    // pattern travels as a bound value and not as part of the SQL text.
    f.userPattern = "ab*c?'d";
    SqlCondition user = f.WhereUserPC(false);
    EXPECT_EQ(user.text, "(UPPER(USERID) LIKE UPPER(:USERPATTERN))");
    ASSERT_EQ(user.params.size(), 1u);
    EXPECT_EQ(user.params[0].first, "USERPATTERN");
    EXPECT_EQ(user.params[0].second, "ab%c_'d");
    EXPECT_EQ(user.text.find('\''), std::string::npos) << "no input in the text";

    // With true as argument the condition also admits the rows whose user is the literal
    // LICENSE(S), whatever the pattern says.
    EXPECT_EQ(f.WhereUserPC(true).text,
              "((UPPER(USERID) LIKE UPPER(:USERPATTERN)) OR (USERID = 'LICENSE(S)'))");
    // Field 3 selects the column UINFO3. The extra user name is dropped then, since it makes sense
    // just for USERID.
    f.userField = 3;
    EXPECT_EQ(f.WhereUserPC(true).text, "(UPPER(UINFO3) LIKE UPPER(:USERPATTERN))")
        << "only the user name is widened";

    f.pcFilter = true;
    f.pcField = 5;
    f.pcPattern = "*";
    const SqlCondition both = f.WhereUserPC(true);
    EXPECT_EQ(both.text,
              "(UPPER(UINFO3) LIKE UPPER(:USERPATTERN)) and (UPPER(PINFO5) LIKE UPPER(:PCPATTERN))");
    // The values follow the order of the conditions, user first and PC second.
    ASSERT_EQ(both.params.size(), 2u);
    EXPECT_EQ(both.params[1], (std::pair<std::string, std::string>("PCPATTERN", "%")));

    // With the user part off, neither its text nor the joining "and" remains, and field 0 selects
    // PCID.
    f.userFilter = false;
    f.pcField = 0;
    EXPECT_EQ(f.WhereUserPC(true).text, "(UPPER(PCID) LIKE UPPER(:PCPATTERN))");
}

TEST(RangeFilter, PassesMinuteTestsWeekdayAndBand) {
    TRangeFilter f = band(timeOfDay(9, 0), timeOfDay(17, 0));
    f.weekFilter = true;
    f.sWeek = weekdayBit(1);
    EXPECT_TRUE(f.passesMinute(at(2026, 12, 14, 9)));
    EXPECT_TRUE(f.passesMinute(at(2026, 12, 14, 17)));
    // One second past the end is outside, although 17:00:00 itself passes.
    EXPECT_FALSE(f.passesMinute(at(2026, 12, 14, 17, 0, 1)));
    // 10:00 is inside the band, so it is the weekday that rejects this Tuesday.
    EXPECT_FALSE(f.passesMinute(at(2026, 12, 15, 10)));
}

}  // namespace
}  // namespace kova::engine
