// The computations behind the report views, without a database: texts, the trend's
// sampling, the distribution over buckets and the state view's line.

#include <gtest/gtest.h>

#include <random>

#include "engine/report_list.h"
#include "engine/report_state.h"
#include "engine/report_trend.h"
#include "engine/view_helpers.h"
#include "unit/engine/sampling_reference.h"

namespace kova::engine {
namespace {

using test::at;
using test::timeOfDay;

// Builds a session from its times and two codes. An inKey of 0 makes it open with a Count of 1,
// and any other value makes it closed with a Count of 0. A rental of 1 marks a borrowed licence,
// -1 a refusal, and 0 neither. SetDayOfWeek runs once the times are filled in.
SUseStatus session(TDateTime s, TDateTime e, int32_t inKey = 1, int rental = 0) {
    SUseStatus r;
    r.STime = s;
    r.ETime = e;
    r.OutKey = 1;
    r.InKey = inKey;
    r.IsRental = rental == 1;
    r.IsDenied = rental == -1;
    r.Count = inKey == 0 ? 1 : 0;
    r.SetDayOfWeek();
    return r;
}

// --- Texts -----------------------------------------------------------------------------

TEST(FormatMinuteSpan, RoundsUpFromOneHundredthOfAMinute) {
    // A remainder below one hundredth of a minute (0.6 s) is dropped and anything from there on
    // counts as a full minute. So 59 min 0.5 s stays 59, while 59 min 1 s becomes 60 and moves to
    // the hour form. Minutes are padded to ten places and hours to five. The sign of the span does
    // not matter: -61 s reads as 2 minutes.
    const TDateTime t0 = at(2026, 12, 14, 9);
    struct Case {
        int64_t ms;
        const char* text;
    } cases[] = {
        {0, "         0分"},
        {30 * 1000, "         1分"},
        {60 * 1000, "         1分"},
        {61 * 1000, "         2分"},
        {(59 * 60) * 1000 + 500, "        59分"},
        {(59 * 60 + 1) * 1000, "    1時間 00分"},
        {(60 * 60 + 1) * 1000, "    1時間 01分"},
        {25 * 3600 * 1000LL, "   25時間 00分"},
        {(9 * 3600 + 9 * 60) * 1000LL, "    9時間 09分"},
        // Past the width the number is written whole.
        {123456LL * 3600 * 1000 + 59 * 60 * 1000, "123456時間 59分"},
        {-61 * 1000, "         2分"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatMinuteSpan(t0, t0.addMilliseconds(c.ms)), c.text) << c.ms;
    }
    // An unset time on either side gives dashes, not a span reckoned from the empty value.
    EXPECT_EQ(FormatMinuteSpan(TDateTime(), t0), "--");
    EXPECT_EQ(FormatMinuteSpan(t0, TDateTime()), "--");
}

TEST(SessionStateText, NamesEveryState) {
    struct Case {
        int32_t inKey;
        bool rental;
        bool denied;
        const char* text;
    } cases[] = {
        {0, false, false, "使用中"}, {0, true, false, "借用中"}, {5, false, false, "使用済"},
        {5, true, false, "借用済"},  {5, false, true, "拒否"},   {0, false, true, "拒否"},
    };
    for (const auto& c : cases) {
        SUseStatus s;
        s.InKey = c.inKey;
        s.IsRental = c.rental;
        s.IsDenied = c.denied;
        EXPECT_EQ(SessionStateText(s), c.text);
    }
}

TEST(ViewTexts, DateTimeTextAndAliases) {
    EXPECT_EQ(DateTimeText(at(2026, 1, 2, 3, 4, 5)), "2026/01/02 03:04:05");
    EXPECT_EQ(DateTimeText(TDateTime()), "");
    // The same text as the general formatter's, whatever the instant.
    for (const TDateTime t : {at(2026, 12, 31, 23, 59, 59).addMilliseconds(999), at(1, 1, 1),
                              at(999, 9, 9, 9, 9, 9), at(1899, 12, 29, 6), at(2024, 2, 29, 12)}) {
        // The instants include a fraction of a second, which must be cut and not rounded up into
        // the next year, and years of one and three digits, which need padding to four.
        EXPECT_EQ(DateTimeText(t), t.format("yyyy/mm/dd hh:nn:ss"));
    }

    const TAliasList aliases = {{"PC01", "Room A"}, {"Room", "Hall"}, {"", "x"}};
    // Aliases apply in list order, each to the result of the one before. PC01 first becomes "Room
    // A", and the second entry then turns that into "Hall A", so reordering the list changes the
    // text.
    EXPECT_EQ(ApplyAliases("sato@PC01", aliases), "sato@Hall A");
    EXPECT_EQ(ApplyAliases("pc01 PC01PC01", aliases), "pc01 Hall AHall A")
        << "case-sensitive, every occurrence";
    // Unlike ApplyAliases, this compares the whole name and ignores case: "cad" matches CAD, but
    // CAD2 is not changed in part.
    EXPECT_EQ(ProductAlias("cad", {{"CAD", "Designer"}}), "Designer");
    EXPECT_EQ(ProductAlias("CAD", {{"CAD", ""}}), "CAD");
    EXPECT_EQ(ProductAlias("CAD2", {{"CAD", "Designer"}}), "CAD2");
}

TEST(ViewHelpers, PlaceholderUserAndRangeTest) {
    SUseStatus s;
    s.UserID = "LICENSE(S)";
    s.PCID = "PC7";
    // The lookup receives the PC name and its answer replaces the placeholder user.
    SubstitutePlaceholderUser(s, [](const std::string& pc) { return pc == "PC7" ? "tanaka" : ""; });
    EXPECT_EQ(s.GetUserPC(), "tanaka@PC7");
    s.UserID = "LICENSE(S)";
    // An empty function is a legal argument. The placeholder is still removed, leaving no user
    // name in front of the @.
    SubstitutePlaceholderUser(s, {});
    EXPECT_EQ(s.GetUserPC(), "@PC7");
    s.UserID = "license(s)";
    SubstitutePlaceholderUser(s, [](const std::string&) { return "x"; });
    EXPECT_EQ(s.UserID, "license(s)") << "only the exact placeholder";

    // Monday 08:00 to 08:30.
    const SUseStatus early = session(at(2026, 12, 14, 8), at(2026, 12, 14, 8, 30));
    // A default filter restricts nothing. The steps below switch on one condition at a time, so
    // each result comes from that condition alone.
    TRangeFilter f;
    EXPECT_TRUE(PassesRangeFilter(early, f));
    f.timeBand = true;
    f.beginTime = timeOfDay(9, 0);
    f.endTime = timeOfDay(17, 0);
    EXPECT_FALSE(PassesRangeFilter(early, f));
    f.timeBand = false;
    f.weekFilter = true;
    // Bit 2 is Tuesday and the session is on a Monday, so it is rejected until bit 1 is added
    // below.
    f.sWeek = weekdayBit(2);
    EXPECT_FALSE(PassesRangeFilter(early, f));
    f.sWeek |= weekdayBit(1);
    EXPECT_TRUE(PassesRangeFilter(early, f));
}

TEST(ViewHelpers, ProgressTextEveryNthRow) {
    std::vector<std::string> shown;
    TReportMonitor monitor;
    // The callback fills the vector by reference, so the vector has to outlive the monitor's use
    // of it.
    monitor.showProgress = [&](const std::string& text) { shown.push_back(text); };
    TProgressCounter counter(monitor, 3);
    for (int i = 0; i < 7; ++i) {
        counter.count();
    }
    // Text appears at multiples of 3 only; the seventh row is counted in the total but not
    // announced.
    EXPECT_EQ(shown, (std::vector<std::string>{"集計中・・3", "集計中・・6"}));
    EXPECT_EQ(counter.total(), 7);
    // With no formClosing callback set, the monitor reports no stop request.
    EXPECT_FALSE(monitor.stopRequested());
    monitor.formClosing = [] { return true; };
    EXPECT_TRUE(monitor.stopRequested());
}

// --- Trend -------------------------------------------------------------------------------

TTrendSettings trend(TDateTime begin, TDateTime end, TTrendUnit unit, TTrendMethod method, int item = 0) {
    TTrendSettings s;
    s.begin = begin;
    s.end = end;
    // Setting now well past the end keeps it from shortening the period; tests that want that set
    // it themselves.
    s.now = end.addDays(30);
    s.unit = unit;
    s.method = method;
    s.item = item;
    return s;
}

// Averages keep two decimals: an hour averaging 3.9 is not drawn or saved as 3.
TEST(TrendPoints, AveragesKeepTwoDecimals) {
    // Results are rounded, not cut: 2 / 3 gives 0.67, and 1 / 8, which is 0.125, gives 0.13. A
    // count of zero gives 0 instead of a division by zero.
    const struct {
        int64_t sum;
        int64_t n;
        double average;
    } cases[] = {{234, 60, 3.9}, {37, 20, 1.85}, {2, 3, 0.67}, {1, 3, 0.33},
                 {1, 8, 0.13},   {0, 60, 0},     {5, 0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(TrendAverage(c.sum, c.n), c.average) << c.sum << " / " << c.n;
    }
}

TEST(TrendPoints, DefinedCases) {
    const auto max = TTrendMethod::Maximum;
    const auto avg = TTrendMethod::Average;
    const auto hour = TTrendUnit::Hour;
    // With one sample a minute, this session is seen by 30 of the 60 samples from 10:00 and 15 of
    // the 60 from 11:00. Hence averages of 0.5 and 0.25, while the maximum is 1 in both hours.
    const std::vector<SUseStatus> one = {session(at(2026, 12, 14, 10, 30), at(2026, 12, 14, 11, 15))};
    struct Case {
        const char* what;
        TTrendSettings settings;
        std::vector<SUseStatus> sessions;
        std::vector<TTrendPoint> expected;
    };
    TTrendSettings span24h = trend(at(2026, 12, 14, 10), at(2026, 12, 17, 10), hour, max);
    // Samples a day apart all fall at 10:00. A new bucket begins when the hour number changes
    // between samples, so these days share one bucket. The session used with it has an end time
    // before the period but an InKey of 0, and so counts as open.
    span24h.stepSeconds = 24 * 3600;
    TTrendSettings banded = trend(at(2026, 12, 14, 8), at(2026, 12, 14, 18), TTrendUnit::Day, avg);
    // The band includes its start and excludes its end. A session from 17:00 to 17:01 could only
    // be seen by the 17:00 sample, which is outside, so the day shows 0. The point still carries
    // the period's first sample, 08:00, though that lies outside the band too.
    banded.frame.timeBand = true;
    banded.frame.beginTime = timeOfDay(9, 0);
    banded.frame.endTime = timeOfDay(17, 0);
    // Refusals start and end at the same instant, so no sample could fall inside one. They are
    // counted as events, and the average method also reports the bucket's count of 3 without
    // dividing it by the number of samples.
    std::vector<SUseStatus> refusals(3, session(at(2026, 12, 14, 10, 5), at(2026, 12, 14, 10, 5), 9, -1));
    const Case cases[] = {
        {"maximum",
         trend(at(2026, 12, 14, 10), at(2026, 12, 14, 12), hour, max),
         one,
         {{at(2026, 12, 14, 10), 1}, {at(2026, 12, 14, 11), 1}}},
        {"average with decimals",
         trend(at(2026, 12, 14, 10), at(2026, 12, 14, 12), hour, avg),
         one,
         {{at(2026, 12, 14, 10), 0.5}, {at(2026, 12, 14, 11), 0.25}}},
        {"refusals within one step, maximum",
         trend(at(2026, 12, 14, 10), at(2026, 12, 14, 11), hour, max, 3),
         refusals,
         {{at(2026, 12, 14, 10), 3}}},
        {"refusals of the bucket, average",
         trend(at(2026, 12, 14, 10), at(2026, 12, 14, 11), hour, avg, 3),
         refusals,
         {{at(2026, 12, 14, 10), 3}}},
        {"bucket starts at the first sample after the boundary",
         trend(at(2026, 12, 14, 8, 0, 30), at(2026, 12, 14, 9, 30), hour, max),
         one,
         {{at(2026, 12, 14, 8, 0, 30), 0}, {at(2026, 12, 14, 9, 0, 30), 0}}},
        {"one bucket when every sample has the same hour",
         span24h,
         {session(at(2026, 12, 13), at(2026, 12, 14), 0)},
         {{at(2026, 12, 14, 10), 1}}},
        {"band takes 09:00, not 17:00",
         banded,
         {session(at(2026, 12, 14, 17), at(2026, 12, 14, 17, 1))},
         {{at(2026, 12, 14, 8), 0}}},
        {"open session before the period counts in every sample",
         trend(at(2026, 12, 14, 10), at(2026, 12, 14, 12), hour, avg),
         {session(at(2026, 12, 1), TDateTime(), 0)},
         {{at(2026, 12, 14, 10), 1}, {at(2026, 12, 14, 11), 1}}},
    };
    for (const auto& c : cases) {
        // The period ends at its own end or at now, whichever comes first.
        const TDateTime limit = std::min(c.settings.end, c.settings.now);
        EXPECT_EQ(TrendPoints(c.sessions, c.settings, limit), c.expected) << c.what;
        // The sampling reference has to meet the same hand-written values, which is what lets the
        // random test further down rely on it.
        EXPECT_EQ(test::TrendPointsBySampling(c.sessions, c.settings, limit), c.expected)
            << c.what << " (oracle)";
    }
}

TEST(TrendPoints, EndsAtTheLimitAndExcludesTheCheckinInstant) {
    TTrendSettings s =
        trend(at(2026, 12, 14, 10), at(2026, 12, 14, 14), TTrendUnit::Hour, TTrendMethod::Maximum);
    // Checked in exactly at a sample: that sample does not count it; checked out at a
    // sample: it counts.
    const std::vector<SUseStatus> touching = {session(at(2026, 12, 14, 10, 1), at(2026, 12, 14, 11))};
    // The limit of 12:00 overrides the settings' end of 14:00, so there are two buckets and not
    // four.
    EXPECT_EQ(TrendPoints(touching, s, at(2026, 12, 14, 12)),
              (std::vector<TTrendPoint>{{at(2026, 12, 14, 10), 1}, {at(2026, 12, 14, 11), 0}}));
    // With hourly steps the samples are at 10:00 and 11:00. The session starts a minute after the
    // first and ends exactly at the second, so neither counts it.
    s.stepSeconds = 3600;
    EXPECT_EQ(TrendPoints(touching, s, at(2026, 12, 14, 12)),
              (std::vector<TTrendPoint>{{at(2026, 12, 14, 10), 0}, {at(2026, 12, 14, 11), 0}}));
}

TEST(TrendPoints, EqualsSamplingOnRandomCases) {
    // A fixed seed repeats the same rounds on each run, so the round number in a failure message
    // is enough to find the case again.
    std::mt19937_64 rng(7);
    std::uniform_int_distribution<int> coin(0, 1);
    // The starting points lie near the end of a year, the end of a leap-year February and the end
    // of a month, where bucket changes are easiest to get wrong.
    const TDateTime anchors[] = {at(2026, 12, 30, 20), at(2024, 2, 28, 12), at(2026, 1, 31, 22, 59, 30)};
    for (int round = 0; round < 300; ++round) {
        const TDateTime begin =
            anchors[round % 3].addSeconds(std::uniform_int_distribution<int64_t>(-7200, 7200)(rng));
        // Short steps over short periods, long ones over days.
        const int64_t step = coin(rng) ? std::uniform_int_distribution<int64_t>(2, 120)(rng)
                                       : std::uniform_int_distribution<int64_t>(121, 7200)(rng);
        // At most 3000 steps and five days, which bounds the work of the reference, as it visits
        // the samples one by one.
        const int64_t length =
            std::uniform_int_distribution<int64_t>(1, std::min<int64_t>(step * 3000, 5 * 86400))(rng);
        // The remainders by 3 and 4 have no common factor, so twelve successive rounds cover every
        // pairing of unit and item.
        TTrendSettings s = trend(begin, begin.addSeconds(length), static_cast<TTrendUnit>(round % 3),
                                 coin(rng) ? TTrendMethod::Average : TTrendMethod::Maximum, round % 4);
        s.stepSeconds = step;
        // Now falls anywhere up to twice the length, so in some rounds it cuts the period short
        // and in others the end does.
        s.now = begin.addSeconds(std::uniform_int_distribution<int64_t>(0, 2 * length)(rng));
        s.frame.timeBand = coin(rng);
        // Whole minutes of the day in milliseconds, up to and including 24:00. The two limits are
        // drawn independently, so the band's begin may lie after its end.
        s.frame.beginTime = std::uniform_int_distribution<int64_t>(0, 24 * 60)(rng) * 60000;
        s.frame.endTime = std::uniform_int_distribution<int64_t>(0, 24 * 60)(rng) * 60000;
        s.frame.weekFilter = coin(rng);
        // The mask clears bit 0, and the result can be zero, which is a week filter with no day
        // chosen.
        s.frame.sWeek = static_cast<WeekdaySet>(std::uniform_int_distribution<int>(0, 255)(rng) & 0xFE);
        std::vector<SUseStatus> sessions;
        const int count = std::uniform_int_distribution<int>(0, 40)(rng);
        for (int i = 0; i < count; ++i) {
            const TDateTime start =
                begin.addSeconds(std::uniform_int_distribution<int64_t>(-86400, length)(rng));
            const int kind = std::uniform_int_distribution<int>(0, 4)(rng);
            if (kind == 0) {
                sessions.push_back(session(start, TDateTime(), 0));  // open
            } else if (kind == 1) {
                sessions.push_back(session(start, start, 7, -1));  // refusal
            } else if (kind == 2) {
                // Ended before it started (a restart time before the checkout).
                sessions.push_back(session(start, start.addSeconds(-600)));
            } else {
                sessions.push_back(
                    session(start, start.addSeconds(std::uniform_int_distribution<int64_t>(0, 20000)(rng))));
            }
        }
        const TDateTime limit = std::min(s.end, s.now);
        ASSERT_EQ(TrendPoints(sessions, s, limit), test::TrendPointsBySampling(sessions, s, limit))
            << "round " << round;
    }
}

// --- Distribution -------------------------------------------------------------------------

TListSettings listPeriod(TDateTime begin, TDateTime end, TListUnit unit) {
    TListSettings s;
    s.begin = begin;
    s.end = end;
    // Here now equals the end, so it does not cut the listed period.
    s.now = end;
    s.unit = unit;
    return s;
}

TEST(Distribution, ColumnsAndHeadings) {
    // The span is 14.5 hours, and the begun last hour gets a column of its own, making 15.
    const auto grid = DistributionColumns(at(2026, 12, 14, 7), at(2026, 12, 14, 21, 30), TListUnit::Hour);
    EXPECT_EQ(grid.columns, 15);
    ASSERT_EQ(grid.headers.size(), 15u);
    EXPECT_EQ(grid.headers.front(), "7:00");
    EXPECT_EQ(grid.headers.back(), "21:00");
    // The end day is not a column, and headings carry only the day of the month, so the list
    // passes from 31 to 1.
    const auto days = DistributionColumns(at(2026, 12, 30), at(2027, 1, 2), TListUnit::Day);
    EXPECT_EQ(days.headers, (std::vector<std::string>{"30日", "31日", "1日"}));
    EXPECT_EQ(DistributionColumns(at(2026, 12, 14, 7), at(2026, 12, 14, 7, 10), TListUnit::Hour).columns, 1);
    // Six years hold over 52,000 hours; the number of columns stops at 1000.
    EXPECT_EQ(DistributionColumns(at(2020, 1, 1), at(2026, 1, 1), TListUnit::Hour).columns, 1000);
}

TEST(Distribution, FillsBucketsAndCapsThem) {
    TListSettings s = listPeriod(at(2026, 12, 14, 7), at(2026, 12, 14, 21, 30), TListUnit::Hour);
    TDistributionRow row;
    // Column 0 is 07:00. From 08:30 to 10:15 gives 30 minutes in column 1, 60 in column 2 and 15
    // in column 3, together 105. The row is kept for the calls below, which add to it.
    AddDistributionMinutes(session(at(2026, 12, 14, 8, 30), at(2026, 12, 14, 10, 15)), s, row, 15);
    ASSERT_EQ(row.cells.size(), 15u);
    EXPECT_EQ(row.cells[1], 30);
    EXPECT_EQ(row.cells[2], 60);
    EXPECT_EQ(row.cells[3], 15);
    EXPECT_EQ(row.total, 105);
    // An overlapping session of the same group adds only what fits into the hour.
    AddDistributionMinutes(session(at(2026, 12, 14, 9, 0), at(2026, 12, 14, 9, 40)), s, row, 15);
    EXPECT_EQ(row.cells[2], 60);
    EXPECT_EQ(row.total, 105);
    // The last half hour is no whole bucket: it stays empty.
    AddDistributionMinutes(session(at(2026, 12, 14, 21, 0), at(2026, 12, 14, 21, 30)), s, row, 15);
    EXPECT_FALSE(row.cells[14].has_value());

    // A whole day bucket counts 1440 whatever the band.
    TListSettings days = listPeriod(at(2026, 12, 14), at(2026, 12, 17), TListUnit::Day);
    days.frame.timeBand = true;
    days.frame.beginTime = timeOfDay(9, 0);
    days.frame.endTime = timeOfDay(10, 0);
    TDistributionRow dayRow;
    // The first day is wholly covered. On the second the session ends at 12:00, so its minutes are
    // checked against the band: 09:00 to 10:00 with both ends counted gives 61. The trend, by
    // contrast, leaves the end of the band out.
    AddDistributionMinutes(session(at(2026, 12, 13, 12), at(2026, 12, 15, 12)), days, dayRow, 3);
    EXPECT_EQ(dayRow.cells[0], 1440);
    EXPECT_EQ(dayRow.cells[1], 61);
    EXPECT_FALSE(dayRow.cells[2].has_value());
}

TEST(Distribution, EqualsBucketByBucketOnRandomCases) {
    std::mt19937_64 rng(99);
    std::uniform_int_distribution<int> coin(0, 1);
    for (int round = 0; round < 400; ++round) {
        const TDateTime begin =
            at(2026, 12, 28).addSeconds(std::uniform_int_distribution<int64_t>(0, 86400 * 3)(rng));
        const TListUnit unit = coin(rng) ? TListUnit::Day : TListUnit::Hour;
        const int64_t length =
            std::uniform_int_distribution<int64_t>(0, unit == TListUnit::Day ? 86400 * 12 : 86400)(rng);
        TListSettings s = listPeriod(begin, begin.addSeconds(length), unit);
        s.frame.timeBand = coin(rng);
        // These band limits are whole seconds, not whole minutes, so they can fall inside a
        // minute.
        s.frame.beginTime = std::uniform_int_distribution<int64_t>(0, 86399)(rng) * 1000;
        s.frame.endTime = std::uniform_int_distribution<int64_t>(0, 86399)(rng) * 1000;
        s.frame.weekFilter = coin(rng);
        s.frame.sWeek = static_cast<WeekdaySet>(std::uniform_int_distribution<int>(0, 255)(rng) & 0xFE);
        const int64_t columns = DistributionColumns(s.begin, s.end, unit).columns;
        TDistributionRow fast;
        TDistributionRow slow;
        // Six sessions go into the same pair of rows, so the cap on a filled bucket is compared as
        // well. Checking after each one shows which session made the rows differ.
        for (int i = 0; i < 6; ++i) {
            const TDateTime st =
                begin.addSeconds(std::uniform_int_distribution<int64_t>(-86400 * 2, length + 3600)(rng));
            // The end may lie up to an hour before the start, so reversed sessions are covered
            // too.
            const TDateTime en = st.addSeconds(std::uniform_int_distribution<int64_t>(-3600, 86400 * 3)(rng));
            const SUseStatus r = session(st, en);
            AddDistributionMinutes(r, s, fast, columns);
            test::AddDistributionMinutesBySampling(r, s, slow, columns);
            ASSERT_EQ(fast, slow) << "round " << round << " session " << i;
        }
    }
}

// --- State line ---------------------------------------------------------------------------------

TEST(StateProduct, CountsOpenSessionsAndBuildsTheLine) {
    const TDateTime now = at(2026, 12, 14, 15);
    std::vector<SUseStatus> sessions = {
        session(at(2026, 12, 14, 9), at(2026, 12, 14, 10)), session(at(2026, 12, 14, 10), TDateTime(), 0),
        session(at(2026, 12, 14, 11), TDateTime(), 0),      session(at(2026, 12, 14, 12), TDateTime(), 0),
        session(at(2026, 12, 14, 13), TDateTime(), 0, 1),
    };
    TStateProduct p;
    // The call also writes the Display text into the sessions, which is why the vector is not
    // const.
    ComputeStateProduct(sessions, now, p);
    EXPECT_EQ(p.inUse, 3);
    EXPECT_EQ(p.borrowed, 1);
    EXPECT_EQ(sessions[1].Display, "使用中");
    EXPECT_EQ(sessions[4].Display, "借用中");
    // The line counts used and borrowed licences together, so it ends at 4 while inUse is 3. The
    // last point repeats the level at now, which carries the line up to the present.
    const std::vector<TStatePoint> expected = {{at(2026, 12, 14, 9), 1},  {at(2026, 12, 14, 10), 1},
                                               {at(2026, 12, 14, 11), 2}, {at(2026, 12, 14, 12), 3},
                                               {at(2026, 12, 14, 13), 4}, {now, 4}};
    EXPECT_EQ(p.points, expected) << "a checkin at another's checkout gives one point, level unchanged";

    std::vector<SUseStatus> none;
    // The same p is passed again on purpose of the check: points from the first call must not
    // remain, and without sessions there is a single point at now with level 0.
    ComputeStateProduct(none, now, p);
    EXPECT_EQ(p.points, (std::vector<TStatePoint>{{now, 0}}));
}

}  // namespace
}  // namespace kova::engine
