// The reports read from a real cache database: their queries, the restart key, the
// user and PC conditions, and the figures they compute from what they read.

#include <map>
#include <random>

#include "engine/licence_helpers.h"
#include "engine/report_list.h"
#include "engine/report_rate.h"
#include "engine/report_state.h"
#include "engine/report_total.h"
#include "engine/report_trend.h"
#include "integration/reports/report_db_fixture.h"
#include "unit/engine/sampling_reference.h"

namespace kova::test {
namespace {

using namespace kova::engine;

class ReportEngines : public ReportDb {};

}  // namespace

namespace engine {
// The printers stand in the namespace of the types they print, because GoogleTest finds PrintTo by
// argument-dependent lookup. This is why the unnamed namespace is closed before them and opened
// again after.
void PrintTo(const TRateValue& v, std::ostream* os) {
    *os << "{\"" << v.label << "\", " << v.value << "}";
}
void PrintTo(const TTotalUser& u, std::ostream* os) {
    *os << "{" << u.user << ", " << u.title << ", " << ::testing::PrintToString(u.minutes) << "}";
}
}  // namespace engine

namespace {

TEST_F(ReportEngines, FindRestartLogKeyStartsAtTheRunThatReachesThePeriod) {
    {
        // This run ends with the block, before any row is inserted; the cases below read through a
        // run opened after the inserts.
        auto r = run();
        EXPECT_EQ(FindRestartLogKey(db_, r->tr, at(2026, 12, 12)), 0) << "no runs: every session";
    }
    // Three runs; LOGKEY is each run's start key, LASTDATE its last day (with a time).
    addRun(at(2026, 12, 1, 8), 1, 10, at(2026, 12, 5, 17, 0));
    // The three runs follow each other without overlap: key 10 for 1 to 5 December, key 500 for 6
    // to 10 December, key 900 for 11 to 14 December.
    addRun(at(2026, 12, 6, 9), 2, 500, at(2026, 12, 10));
    addRun(at(2026, 12, 11, 9), 3, 900, at(2026, 12, 14));
    struct Case {
        TDateTime time;
        int32_t key;
        const char* what;
    } cases[] = {
        {at(2026, 12, 12, 10), 900, "the run before ended two days earlier"},
        {at(2026, 12, 10, 8), 500, "a run whose last day is the period's first day has not ended before"},
        {at(2026, 12, 6, 12), 500, "the run that started on the day"},
        {at(2026, 12, 5, 10), 0, "the only run ended later on the same day"},
        {at(2026, 12, 20), 900, "the newest run ended before: its own key"},
        {at(2026, 11, 1), 0, "before every run"},
    };
    auto r = run();
    for (const auto& c : cases) {
        // For 12 December 10:00 the run of key 500 ended on the 10th, so reading can start at 900.
        // For 10 December 08:00 that same run still counts as reaching the period, although its
        // LASTDATE has no time of day, and the key stays 500.
        EXPECT_EQ(FindRestartLogKey(db_, r->tr, c.time), c.key) << c.what;
    }
}

// Each server's runs give their own start key, and the lowest serves all: a server whose
// run still reaches the period is not cut off by another server's newer starts.
TEST_F(ReportEngines, FindRestartLogKeyWalksEachServersRunsOnItsOwn) {
    // Server 1 has keys 10 and 500, server 2 has keys 20, 700 and 900. The process numbers repeat
    // between the servers, so a run is told apart by its server as well.
    addRun(at(2026, 12, 1, 8), 1, 10, at(2026, 12, 5, 17, 0), 1);
    addRun(at(2026, 12, 6, 9), 2, 500, at(2026, 12, 14), 1);
    addRun(at(2026, 12, 2, 8), 1, 20, at(2026, 12, 3), 2);
    addRun(at(2026, 12, 8, 9), 2, 700, at(2026, 12, 9), 2);
    addRun(at(2026, 12, 10, 9), 3, 900, at(2026, 12, 14), 2);
    struct Case {
        TDateTime time;
        int32_t key;
        const char* what;
    } cases[] = {
        {at(2026, 12, 12), 500, "server 1's run from 500 still reaches it; server 2's from 900"},
        {at(2026, 12, 7), 20,
         "server 2's only run before it ended before: its own key, below server 1's 500"},
        {at(2026, 12, 4), 0, "server 1 has no run that ended before: every session"},
        {at(2026, 12, 20), 500, "the newest run of each ended before: the lower of their keys"},
    };
    auto r = run();
    for (const auto& c : cases) {
        // For 7 December, server 1 is inside its run from 500, while server 2 has a gap between
        // the run that ended on the 3rd and the one that starts on the 8th. Server 2 therefore
        // gives 20, and the lower of 500 and 20 is the answer. For 4 December, server 1 gives 0
        // because its first run lasts until the 5th, and 0 wins over 20.
        EXPECT_EQ(FindRestartLogKey(db_, r->tr, c.time), c.key) << c.what;
    }
}

TEST_F(ReportEngines, LicensedProductsComeInTableOrderWithTheirLicences) {
    addProduct("CAD-A", 3, "floor 2");
    // A product with 0 licences is not a licensed product, so it must be missing from the result
    // and CAD-C moves up to index 1.
    addProduct("CAD-B", 0);
    addProduct("CAD-C", 1);
    auto r = run();
    const auto products = GetLicensedProducts(db_, r->tr);
    // An ASSERT and not an EXPECT, because the lines below index into the vector.
    ASSERT_EQ(products.size(), 2u);
    EXPECT_EQ(products[0].name, "CAD-A");
    EXPECT_EQ(products[0].licence, 3);
    EXPECT_EQ(products[0].memo, "floor 2");
    EXPECT_EQ(products[1].name, "CAD-C");
}

TEST_F(ReportEngines, UserAndPcPatternsAreBoundAndMatchLiterally) {
    const TDateTime t = at(2026, 12, 14, 9);
    // The names differ in letter case, contain quotes or text that looks like SQL, or lie outside
    // ASCII. Each PC is named after its user, so a PC pattern can pick out one row as well.
    for (const char* user : {"sato", "Sato2", "o'brien", "LICENSE(S)", "tanaka", "x' or '1'='1", "山田"}) {
        addSession({t, t.addHours(1), "CAD", user, std::string("PC-") + user});
    }
    // The one user with an attribute row, so a filter on field 3 can match nobody else.
    addUserInfo("tanaka", "Dept'X");
    struct Case {
        const char* what;
        bool user;
        int userField;
        const char* userPattern;
        bool pc;
        const char* pcPattern;
        bool rental;
        const char* expected;
    } cases[] = {
        {"star and any letter case", true, 0, "SAT*", false, "", false, "Sato2,sato"},
        {"question mark is one character", true, 0, "sat?", false, "", false, "sato"},
        {"a quote matches itself", true, 0, "o'b*", false, "", false, "o'brien"},
        {"injection text is only a pattern", true, 0, "x' or '1'='1", false, "", false, "x' or '1'='1"},
        {"placeholder passes when borrowing counts", true, 0, "zzz", false, "", true, "LICENSE(S)"},
        {"attribute field 3", true, 3, "dept'x", false, "", true, "tanaka"},
        {"both filters joined", true, 0, "*a*", true, "pc-t*", false, "tanaka"},
        {"PC filter alone", false, 0, "", true, "PC-O*", false, "o'brien"},
        {"Japanese text", true, 0, "山*", false, "", false, "山田"},
    };
    // In the case with both filters, "*a*" alone would take sato, Sato2 and tanaka; the PC pattern
    // "pc-t*" then leaves PC-tanaka. In the placeholder case, "zzz" matches no name, and
    // LICENSE(S) comes through because borrowing counts.
    for (const auto& c : cases) {
        TRangeFilter f;
        f.userFilter = c.user;
        f.userField = c.userField;
        f.userPattern = c.userPattern;
        f.pcFilter = c.pc;
        f.pcPattern = c.pcPattern;
        // The condition comes in two parts that belong together: SQL text with placeholders, and
        // the values that bind() puts into them.
        const SqlCondition where = f.WhereUserPC(c.rental);
        auto r = run();
        db::Statement q(db_, r->tr,
                        "select USERID from SUMMARY_VIEW where " + where.text + " order by USERID");
        where.bind(q);
        std::string got;
        for (q.execute(); !q.eof(); q.next()) {
            // The names are joined in the order the database returns them, which puts "Sato2"
            // before "sato"; the expected strings rely on that order.
            got += (got.empty() ? "" : ",") + q.field("USERID").asString();
        }
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

TEST_F(ReportEngines, StateViewCountsOpenSessionsAndListsThem) {
    const TDateTime now = at(2026, 12, 14, 15, 30);
    // Of the CAD rows, three are ordinary and open (PC1, PC2, PC9) and one is borrowed and open
    // (PC3). The closed session and the refusal on PC4 must not count towards either number.
    addSession({at(2026, 12, 14, 9), TDateTime(), "CAD", "sato", "PC1"});
    addSession({at(2026, 12, 14, 8), TDateTime(), "CAD", "LICENSE(S)", "PC2"});
    addSession({at(2026, 12, 14, 10), TDateTime(), "CAD", "LICENSE(S)", "PC9"});
    addSession({at(2026, 12, 14, 11), TDateTime(), "CAD", "kato", "PC3", 1});
    addSession({at(2026, 12, 14, 7), at(2026, 12, 14, 8), "CAD", "ito", "PC4"});
    addSession({at(2026, 12, 14, 12), at(2026, 12, 14, 12), "CAD", "ito", "PC4", -1});
    addSession({at(2026, 12, 14, 12), TDateTime(), "CAM", "ito", "PC4"});

    TStateSettings s;
    s.products = {{"CAD", 5, "memo"}, {"CAM", 1, ""}};
    s.now = now;
    // The state view looks an alias up by the PC name alone, so the row reads "sato@Desk 1".
    s.aliases = {{"PC1", "Desk 1"}};
    // The lookup knows the user of PC2 only. The placeholder there becomes yamada, while the one
    // on PC9 gets an empty name and is listed as "@PC9".
    auto r = run([](const std::string& pc) { return pc == "PC2" ? std::string("yamada") : std::string(); });
    TStateResult result = StateView(s, r->source);
    ASSERT_EQ(result.products.size(), 2u);
    EXPECT_EQ(result.products[0].inUse, 3);
    EXPECT_EQ(result.products[0].borrowed, 1);
    EXPECT_EQ(result.products[0].licence, 5);
    EXPECT_EQ(result.products[0].memo, "memo");
    // The last point of the stair stands at now and adds both kinds: 3 in use and 1 borrowed make
    // 4.
    EXPECT_EQ(result.products[0].points.back(), (TStatePoint{now, 4}));
    EXPECT_EQ(result.products[1].inUse, 1);
    // The day from its 00:00 on, so that the axis labels whole hours of the day.
    EXPECT_EQ(result.axisMinimum, at(2026, 12, 14));
    EXPECT_EQ(result.axisMaximum, at(2026, 12, 15));

    std::vector<std::string> rows;
    for (const auto& row : result.rows) {
        // Each row is flattened to one string, so a mismatch shows the whole table at once.
        // Elapsed time runs from the start to now: 08:00 to 15:30 is 450 minutes.
        rows.push_back(row.userPc + "|" + row.product + "|" + row.state + "|" + DateTimeText(row.start) +
                       "|" + std::to_string(row.elapsedMinutes));
    }
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "yamada@PC2|CAD|使用中|2026/12/14 08:00:00|450",
                        "sato@Desk 1|CAD|使用中|2026/12/14 09:00:00|390",
                        "@PC9|CAD|使用中|2026/12/14 10:00:00|330",
                        "kato@PC3|CAD|借用中|2026/12/14 11:00:00|270",
                        "ito@PC4|CAM|使用中|2026/12/14 12:00:00|210",
                    }));

    // Without borrowing, kato's session drops out of the count, the stair and the list alike: 4
    // becomes 3 and five rows become four.
    s.includeRental = false;
    result = StateView(s, r->source);
    EXPECT_EQ(result.products[0].inUse, 3);
    EXPECT_EQ(result.products[0].borrowed, 0);
    EXPECT_EQ(result.products[0].points.back().level, 3);
    EXPECT_EQ(result.rows.size(), 4u);
}

// Multi-licence sessions, figures by hand. SOLVER owns 20 licences; on 14 Dec:
//   a@PC1  10:00-10:30  8 licences       b@PC2  10:15-(open)  4 licences
//   c@PC3  10:20-(open) 2 licences, borrowed
// now 11:00. Counted as sessions, every session is one.
TEST_F(ReportEngines, ReportsCountLicences) {
    const auto t = [&](int h, int m) { return at(2026, 12, 14, h, m); };
    // The numbers after the PC are rental, outKey, inKey, counter and licences. Zero keys leave
    // the numbering to addSession.
    addSession({t(10, 0), t(10, 30), "SOLVER", "a", "PC1", 0, 0, 0, 0, 8});
    addSession({t(10, 15), TDateTime(), "SOLVER", "b", "PC2", 0, 0, 0, 1, 4});
    addSession({t(10, 20), TDateTime(), "SOLVER", "c", "PC3", 1, 0, 0, 1, 2});
    const TDateTime now = t(11, 0);

    for (const bool licences : {true, false}) {
        SCOPED_TRACE(licences ? "licences" : "sessions");
        auto r = run();
        // The switch sits on the source and is set before the first report, so all five reports
        // below read the same sessions in the same unit.
        r->source.countLicences = licences;
        // Picks the expected figure for the current pass: the first argument when licences are
        // counted, the second when sessions are.
        const auto n = [&](int lic, int sessions) { return licences ? lic : sessions; };

        // State: in use 4 (b), borrowed 2 (c); the stair 8, 12, 14, 6.
        TStateSettings state;
        state.products = {{"SOLVER", 20, ""}};
        state.now = now;
        const TStateResult st = StateView(state, r->source);
        ASSERT_EQ(st.products.size(), 1u);
        // The session of a was checked in at 10:30, before now, so it shows in the stair below but
        // not in the number in use.
        EXPECT_EQ(st.products[0].inUse, n(4, 1));
        EXPECT_EQ(st.products[0].borrowed, n(2, 1));
        // The levels are 8, then 8 + 4 = 12, then 12 + 2 = 14, then 14 - 8 = 6 when a checks in.
        // The closing point repeats the level 6 at now, so the line reaches the present.
        EXPECT_EQ(st.products[0].points, (std::vector<TStatePoint>{{t(10, 0), n(8, 1)},
                                                                   {t(10, 15), n(12, 2)},
                                                                   {t(10, 20), n(14, 3)},
                                                                   {t(10, 30), n(6, 2)},
                                                                   {now, n(6, 2)}}));

        // Trend, hourly maximum of 5-minute samples from 10:00 (ordinary and borrowed):
        // 10:20-10:25 holds 8 + 4 + 2 = 14.
        TTrendSettings trend;
        trend.products = {"SOLVER"};
        trend.begin = t(10, 0);
        trend.end = t(11, 0);
        trend.now = now;
        trend.unit = TTrendUnit::Hour;
        trend.method = TTrendMethod::Maximum;
        trend.item = 0;
        trend.stepSeconds = 300;
        const TTrendResult tr = TransView(trend, r->source);
        ASSERT_EQ(tr.series.size(), 1u);
        // One hour with an hourly unit gives one point, however many samples it is made from.
        ASSERT_EQ(tr.series[0].points.size(), 1u);
        EXPECT_EQ(tr.series[0].points[0].value, n(14, 3));
        // The average of the twelve samples 10:00 … 10:55, to two decimals: licences
        // 8,8,8,12,14,14, then 6 x 6 (100 / 12); sessions 1,1,1,2,3,3, then 2 x 6 (23 / 12).
        trend.method = TTrendMethod::Average;
        // The comparison is exact, so it holds only because the average is rounded to two
        // decimals: 8.333… has to come out as the same double as 8.33.
        EXPECT_EQ(TransView(trend, r->source).series[0].points[0].value, licences ? 8.33 : 1.92);

        // Cumulative time 10:00-11:00 in licence-minutes: a 30 x 8, b 45 x 4, c 40 x 2.
        TTotalSettings total;
        total.products = {{"SOLVER", 20, ""}};
        total.begin = t(10, 0);
        total.end = t(11, 0);
        total.now = now;
        // Item 0 takes ordinary and borrowed sessions together, which is why c has a line here but
        // none in the utilisation below.
        total.item = 0;
        const TTotalResult tot = TotalView(total, r->source);
        EXPECT_EQ(tot.users, (std::vector<TTotalUser>{{"a@PC1", "a@PC1", {n(240, 30)}},
                                                      {"b@PC2", "b@PC2", {n(180, 45)}},
                                                      {"c@PC3", "c@PC3", {n(80, 40)}}}));

        // Utilisation against 20 licences x 60 minutes = 1200, ordinary use only:
        // used 240 + 180, unused 780 (sessions: 75 of 1200, unused 1125).
        TRateSettings rate;
        rate.products = {{"SOLVER", 20, ""}};
        rate.begin = t(10, 0);
        rate.end = t(11, 0);
        rate.now = now;
        rate.kind = TRateKind::Overall;
        rate.includeBlank = true;
        rate.includeRental = false;
        const TRateResult rt = RateView(rate, r->source);
        // Two users and the unused share. The borrowed session of c gives no series, because
        // includeRental is off.
        ASSERT_EQ(rt.series.size(), 3u);
        EXPECT_EQ(rt.series[0].values[0].value, n(240, 30));
        EXPECT_EQ(rt.series[1].values[0].value, n(180, 45));
        EXPECT_EQ(rt.series[2].values[0].value, n(780, 1125));

        // The usage list (ordinary sessions): the licences of each.
        TListSettings list;
        list.begin = t(7, 0);
        list.end = t(21, 0);
        list.now = now;
        list.products = {"SOLVER"};
        const TListResult lr = ListView(list, TListTab::UseList, r->source);
        // Collected by user and PC, so the check does not depend on the order of the list. A
        // second row for the same pair would overwrite the first; here each pair has one session.
        std::map<std::string, int32_t> held;
        for (const auto& row : lr.useList) {
            held[row.userPc] = row.licences;
        }
        EXPECT_EQ(held, (std::map<std::string, int32_t>{{"a@PC1", n(8, 1)}, {"b@PC2", n(4, 1)}}));
    }
}

TEST_F(ReportEngines, StateViewStopsAtAStopRequest) {
    addSession({at(2026, 12, 14, 9), TDateTime(), "CAD", "sato", "PC1"});
    TStateSettings s;
    s.products = {{"CAD", 5, ""}, {"CAM", 1, ""}};
    s.now = at(2026, 12, 14, 10);
    auto r = run();
    // The request stands from the first look on, so the view returns before it has added any
    // product.
    r->source.monitor.formClosing = [] { return true; };
    const TStateResult result = StateView(s, r->source);
    EXPECT_TRUE(result.stopped);
    EXPECT_TRUE(result.products.empty());

    // A request that comes while the rows are read: what was read is shown.
    addSession({at(2026, 12, 14, 9, 30), TDateTime(), "CAD", "kato", "PC2"});
    int looks = 0;
    // The first two looks answer no and the third asks to stop. With the way StateView looks now,
    // that falls after the first of the two CAD rows has been read. If StateView looked more or
    // less often, the limit 2 and the counts below would have to follow.
    r->source.monitor.formClosing = [&] { return ++looks > 2; };
    const TStateResult partial = StateView(s, r->source);
    EXPECT_TRUE(partial.stopped);
    // CAD is kept with the one session read so far, and CAM, which comes after it, is missing.
    ASSERT_EQ(partial.products.size(), 1u);
    EXPECT_EQ(partial.products[0].inUse, 1);
    EXPECT_EQ(partial.rows.size(), 1u);
}

// Random sessions of one product in the cache: the report equals the sampling of
// the same sessions, for every item and a filter on users.
TEST_F(ReportEngines, TrendFromTheCacheEqualsSampling) {
    // A fixed seed makes the run repeatable with the same standard library. The distributions may
    // give other numbers under another library, so the test compares with a computed reference and
    // not with stored figures.
    std::mt19937 rng(5);
    const TDateTime begin = at(2026, 12, 30, 6);
    std::vector<SessionRow> rows;
    for (int i = 0; i < 150; ++i) {
        // Starts range from ten hours before the period to four days after its begin. The period
        // lasts three days, so some sessions begin before it and some after its end.
        const TDateTime out = begin.addMinutes(std::uniform_int_distribution<int>(-600, 4 * 1440)(rng));
        // One value in six is a refusal (0), one a borrowed session (1) and one an open session
        // (2); the other three give ordinary closed sessions.
        const int kind = std::uniform_int_distribution<int>(0, 5)(rng);
        SessionRow row{out, TDateTime(), "CAD", i % 3 ? "sato" : "kato", "PC" + std::to_string(i % 7)};
        if (kind == 0) {
            row.rental = -1;
            // A refusal is checked in at the moment it was checked out, so it has no length.
            row.in = out;
        } else if (kind == 1) {
            row.rental = 1;
            row.in = out.addMinutes(std::uniform_int_distribution<int>(1, 2000)(rng));
        } else if (kind != 2) {
            row.in = out.addMinutes(std::uniform_int_distribution<int>(1, 600)(rng));
        }
        // addSession works on a copy, so the row kept in rows still has zero keys. The reference
        // below therefore tells open from closed by the check-in time.
        addSession(row);
        rows.push_back(row);
    }
    for (int item = 0; item < 4; ++item) {
        TTrendSettings s;
        // CAM has no sessions in the cache. Its series must still be present, empty or starting at
        // 0.
        s.products = {"CAD", "CAM"};
        s.begin = begin;
        s.end = begin.addDays(3);
        // Now lies 19 hours before the end of the period, so the report has to deal with open
        // sessions and with a part of the period still to come.
        s.now = begin.addDays(2).addHours(5);
        // The four items also run through the units and both methods: items 0 and 3 share the
        // first unit, and odd items use the average while even ones use the maximum.
        s.unit = static_cast<TTrendUnit>(item % 3);
        s.method = item % 2 ? TTrendMethod::Average : TTrendMethod::Maximum;
        s.item = item;
        s.stepSeconds = 300;
        s.frame.userFilter = true;
        s.frame.userPattern = "sat*";
        auto r = run();
        const TTrendResult result = TransView(s, r->source);
        ASSERT_EQ(result.series.size(), 2u);
        EXPECT_TRUE(result.series[1].points.empty() || result.series[1].points.front().value == 0);

        // The rental code that each item stands for. Slot 0 is a filler that is not compared,
        // because item 0 accepts two codes.
        const int rental[] = {99, 0, 1, -1};
        std::vector<SUseStatus> expected;
        for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
            const SessionRow& row = rows[static_cast<size_t>(i)];
            // Item 0 takes ordinary and borrowed sessions (0 and 1) and leaves out refusals (-1);
            // the other items take exactly one code.
            const bool itemMatches = item == 0 ? row.rental >= 0 : row.rental == rental[item];
            // Repeats by hand what the query must do: the pattern "sat*" leaves sato, since the
            // other user is kato, and sessions starting at or after the end cannot matter.
            if (itemMatches && row.user == "sato" && row.out < s.end) {
                SUseStatus u;
                u.STime = row.out;
                u.ETime = row.in;
                // The reference needs the key only to tell an open session (0) from a closed one,
                // so 1 stands for any real key.
                u.InKey = row.in.isNone() ? 0 : 1;
                expected.push_back(u);
            }
        }
        EXPECT_EQ(result.series[0].points, TrendPointsBySampling(expected, s, s.now)) << "item " << item;
        EXPECT_FALSE(result.series[0].points.empty());

        // A series whose product lost its licences is emptied.
        s.licensed = std::vector<std::string>{"cam"};
        EXPECT_TRUE(TransView(s, r->source).series[0].points.empty());
        EXPECT_FALSE(TransView(s, r->source).series[1].points.empty());
    }
}

TEST_F(ReportEngines, RateViewSharesCapacityAmongUsers) {
    // One product with two licences, a period of 60 filter minutes, one session of 30.
    addSession({at(2026, 12, 14, 10, 15), at(2026, 12, 14, 10, 45), "CAD", "sato", "PC1"});
    // A placeholder session on a PC whose user is known counts for that user; the
    // list keeps the placeholder entry with nothing in it.
    addSession({at(2026, 12, 14, 10, 50), at(2026, 12, 14, 10, 55), "CAD", "LICENSE(S)", "PC1"});
    // A borrowed session and a session outside the band.
    addSession({at(2026, 12, 14, 10, 0), at(2026, 12, 14, 10, 10), "CAD", "kato", "PC2", 1});
    addSession({at(2026, 12, 14, 6, 0), at(2026, 12, 14, 6, 30), "CAD", "ito", "PC3"});  // before the period
    // The product is not among those asked for in the first report, so ueda must not appear until
    // OTHER is added further down.
    addSession({at(2026, 12, 14, 10, 0), at(2026, 12, 14, 10, 10), "OTHER", "ueda", "PC4"});

    TRateSettings s;
    s.products = {{"CAD", 2, ""}};
    s.begin = at(2026, 12, 14, 10);
    s.end = at(2026, 12, 14, 11);
    s.now = at(2026, 12, 15);
    s.includeBlank = true;
    s.includeRental = false;
    // The band covers the whole hour of the period, so it takes nothing away and the period stays
    // at 60 minutes.
    s.frame.timeBand = true;
    s.frame.beginTime = 7 * TDateTime::msPerHour;
    s.frame.endTime = 21 * TDateTime::msPerHour;
    // Here the alias is keyed by user and PC together. It changes the title of the series, while
    // the entry in users keeps its own text.
    s.aliases = {{"sato@PC1", "Sato"}};
    // Maps PC1 to sato, so the five minutes of the placeholder session on that PC go to
    // "sato@PC1".
    auto r = run([](const std::string& pc) { return pc == "PC1" ? std::string("sato") : std::string(); });
    TRateResult result = RateView(s, r->source);
    EXPECT_EQ(result.chartTitle, "稼働率－全体");
    EXPECT_EQ(result.users, (std::vector<std::string>{"LICENSE(S)@PC1", "sato@PC1"}))
        << "only users with sessions overlapping the period";
    EXPECT_EQ(result.periodMinutes, 60);
    ASSERT_EQ(result.series.size(), 3u);
    EXPECT_EQ(result.series[0].values, (std::vector<TRateValue>{{"", 0}}));
    EXPECT_FALSE(result.series[0].inLegend) << "no minutes";
    EXPECT_EQ(result.series[1].title, "Sato");
    // 30 minutes of sato's own session and 5 of the placeholder's.
    EXPECT_EQ(result.series[1].values, (std::vector<TRateValue>{{"", 35}}));
    EXPECT_TRUE(result.series[1].inLegend);
    EXPECT_EQ(result.series[2].title, "未使用");
    // Two licences over 60 minutes make a capacity of 120, so 85 minutes are left unused.
    EXPECT_EQ(result.series[2].values, (std::vector<TRateValue>{{"", 120 - 35}}));

    s.includeRental = true;
    s.kind = TRateKind::PerProduct;
    s.products.push_back({"OTHER", 1, ""});
    result = RateView(s, r->source);
    EXPECT_EQ(result.chartTitle, "稼働率－製品別");
    ASSERT_EQ(result.users.size(), 4u);
    EXPECT_EQ(result.users[1], "kato@PC2");
    // With borrowing included, kato's ten minutes on CAD count. One value per product follows, in
    // the order of s.products, with 0 where the user has none.
    EXPECT_EQ(result.series[1].values, (std::vector<TRateValue>{{"CAD", 10}, {"OTHER", 0}}));
    EXPECT_TRUE(result.series[1].inLegend) << "minutes in any product list the user";
    // The unused share carries its product like every other segment.
    EXPECT_EQ(result.series[4].values, (std::vector<TRateValue>{{"CAD", 120 - 35 - 10}, {"OTHER", 60 - 10}}));
    EXPECT_TRUE(result.series[4].inLegend);

    s.kind = TRateKind::Pie;
    s.products = {{"CAD", 1, ""}};
    // This session covers the whole hour. With one licence the capacity is 60 minutes, but sato's
    // 35, kato's 10 and these 60 make 105, so a plain difference would be -45.
    addSession({at(2026, 12, 14, 9), at(2026, 12, 14, 12), "CAD", "sato", "PC5"});
    result = RateView(s, r->source);
    EXPECT_EQ(result.slices.back(), (TRateValue{"未使用", 0})) << "never negative";
}

TEST_F(ReportEngines, RateViewCountsOpenSessionsUpToTheEarlierOfNowAndTheEnd) {
    addSession({at(2026, 12, 14, 10), TDateTime(), "CAD", "sato", "PC1"});
    TRateSettings s;
    s.products = {{"CAD", 1, ""}};
    s.begin = at(2026, 12, 14, 10);
    s.end = at(2026, 12, 14, 12);
    // Now lies inside the period, so the open session counts from 10:00 to 10:30. With now after
    // the end, below, it counts up to 12:00 and gives 120.
    s.now = at(2026, 12, 14, 10, 30);
    auto r = run();
    EXPECT_EQ(RateView(s, r->source).series[0].values[0].value, 30);
    s.now = at(2026, 12, 14, 20);
    EXPECT_EQ(RateView(s, r->source).series[0].values[0].value, 120);
}

TEST_F(ReportEngines, TotalViewCutsSessionsToThePeriod) {
    addSession({at(2026, 12, 14, 9), at(2026, 12, 14, 11), "CAD", "sato", "PC1"});
    addSession({at(2026, 12, 14, 11, 30), at(2026, 12, 14, 13), "CAM", "sato", "PC1"});
    addSession({at(2026, 12, 14, 8), at(2026, 12, 14, 10), "CAD", "kato", "PC2"});  // ends at the begin
    addSession({at(2026, 12, 14, 7), TDateTime(), "CAD", "ito", "PC3"});            // still open
    addSession({at(2026, 12, 14, 10), at(2026, 12, 14, 11), "CAD", "ueda", "PC4", 1});
    // The same user and PC as the first session in another letter case, and wholly within it. It
    // must neither open a second entry nor add its 20 minutes to the 60.
    addSession({at(2026, 12, 14, 10), at(2026, 12, 14, 10, 20), "CAD", "SATO", "PC1"});

    TTotalSettings s;
    s.products = {{"CAD", 1, ""}, {"CAM", 1, ""}};
    s.begin = at(2026, 12, 14, 10);
    s.end = at(2026, 12, 14, 12);
    // Now is a limit for open sessions only: ito gets 10:00 to 11:15, which is 75 minutes. The
    // closed CAM session of sato begins after now and still counts 11:30 to 12:00, cut at the end
    // of the period.
    s.now = at(2026, 12, 14, 11, 15);
    // Ordinary sessions only, so the borrowed one of ueda waits for item 2. The session of kato
    // ends exactly at the begin and gives no entry at all.
    s.item = 1;
    auto r = run();
    TTotalResult result = TotalView(s, r->source);
    EXPECT_EQ(result.chartTitle, "使用時間累計");
    EXPECT_EQ(result.users, (std::vector<TTotalUser>{
                                {"ito@PC3", "ito@PC3", {75, 0}},
                                {"sato@PC1", "sato@PC1", {60, 30}},
                            }))
        << "the upper-case user shares the list entry and lies inside the older session";

    // Borrowed sessions only: one user, 10:00 to 11:00.
    s.item = 2;
    result = TotalView(s, r->source);
    EXPECT_EQ(result.users, (std::vector<TTotalUser>{{"ueda@PC4", "ueda@PC4", {60, 0}}}));

    s.item = 0;
    s.now = at(2026, 12, 14, 9);  // the period lies after now: the open session gives 0
    s.frame.timeBand = true;
    s.frame.beginTime = 10 * TDateTime::msPerHour;
    s.frame.endTime = 10 * TDateTime::msPerHour + 30 * TDateTime::msPerMinute;
    result = TotalView(s, r->source);
    ASSERT_EQ(result.users.size(), 2u);
    EXPECT_EQ(result.users[0].user, "sato@PC1");
    // 31 and not 30, because the minute 10:30, at which the band ends, is counted too. The CAM
    // session starts at 11:30, outside the band, and gives 0.
    EXPECT_EQ(result.users[0].minutes, (std::vector<int64_t>{31, 0}));
    EXPECT_EQ(result.users[1].user, "ueda@PC4");
}

// Utilisation is a share of the licence time of the period: a session reaching over
// the period's edges counts only its minutes inside, and each user's figure is the
// one the cumulative-time report gives for the same sessions, period and filter.
TEST_F(ReportEngines, RateCountsOnlyMinutesInsideThePeriodAsTheTotalViewDoes) {
    // A fortnight: one session from the first day to the third, one across the
    // period's end, one still open since the day before, one inside, one outside.
    addSession({at(2026, 12, 1, 9), at(2026, 12, 3, 9), "CAD", "sato", "PC1"});
    addSession({at(2026, 12, 2, 22), at(2026, 12, 3, 2), "CAD", "kato", "PC2"});
    // Open since the day before. It runs up to the earlier of now and the end, so with now at
    // 12:00 on the 2nd it gives 720 minutes for that day and otherwise 1440.
    addSession({at(2026, 12, 1, 12), TDateTime(), "CAM", "kato", "PC2"});
    addSession({at(2026, 12, 2, 10), at(2026, 12, 2, 11), "CAM", "ito", "PC3"});
    // Lies within the hour of the session above it, so ito stays at 60 minutes and does not reach
    // 70.
    addSession({at(2026, 12, 2, 10, 30), at(2026, 12, 2, 10, 40), "CAM", "ito", "PC3"});  // inside the last
    addSession({at(2026, 12, 10, 9), at(2026, 12, 10, 17), "CAD", "ueda", "PC4"});
    // A licence-manager run that reaches into the period from before it.
    addRun(at(2026, 11, 30, 8), 1, 100, at(2026, 12, 14));

    const std::vector<TLicensedProduct> products = {{"CAD", 2, ""}, {"CAM", 1, ""}};
    struct Case {
        const char* name;
        TDateTime begin;
        TDateTime end;
        TDateTime now;
        bool band;
    } cases[] = {
        {"one day", at(2026, 12, 2), at(2026, 12, 3), at(2026, 12, 14), false},
        {"one day, a band", at(2026, 12, 2), at(2026, 12, 3), at(2026, 12, 14), true},
        {"now inside the day", at(2026, 12, 2), at(2026, 12, 3), at(2026, 12, 2, 12), false},
        {"a week", at(2026, 12, 1), at(2026, 12, 8), at(2026, 12, 14), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One filter is handed to both reports, since their figures can agree only under the same
        // band. The times are set in each case but matter only when timeBand is on.
        TRangeFilter frame;
        frame.timeBand = c.band;
        frame.beginTime = 9 * TDateTime::msPerHour;
        frame.endTime = 17 * TDateTime::msPerHour;

        TTotalSettings total;
        total.products = products;
        total.begin = c.begin;
        total.end = c.end;
        total.now = c.now;
        total.frame = frame;
        auto r = run();
        const TTotalResult minutes = TotalView(total, r->source);
        std::map<std::string, int64_t> expected;
        for (const auto& u : minutes.users) {
            for (int64_t m : u.minutes) {
                // The total report splits a user's minutes by product, and the rate report gives
                // one figure, so the products are added up. For the single day, kato has 120 on
                // CAD and 1440 on CAM, together 1560.
                expected[u.user] += m;
            }
        }

        TRateSettings rate;
        rate.products = products;
        rate.begin = c.begin;
        rate.end = c.end;
        rate.now = c.now;
        rate.frame = frame;
        rate.includeBlank = true;
        const TRateResult shares = RateView(rate, r->source);
        std::map<std::string, int64_t> used;
        int64_t usedAll = 0;
        for (size_t i = 0; i < shares.users.size(); ++i) {
            const int64_t v = shares.series[i].values.at(0).value;
            // The products own 2 + 1 = 3 licences, so a user's minutes cannot pass three times the
            // length of the period.
            EXPECT_LE(v, 3 * shares.periodMinutes) << shares.users[i];
            // The rate report may list a user with 0 minutes, so such entries are left out before
            // the two maps are compared.
            if (v > 0) {
                used[shares.users[i]] = v;
            }
            usedAll += v;
        }
        EXPECT_EQ(used, expected);
        // For the whole day of 2 December the capacity is 3 x 1440 = 4320. The users take 1440 +
        // 1560 + 60 = 3060, and 1260 remain.
        EXPECT_EQ(shares.series.back().values.at(0).value, 3 * shares.periodMinutes - usedAll)
            << "the unused time is what the users left of the capacity";
        EXPECT_GT(shares.series.back().values.at(0).value, 0);
    }

    // The day itself, figure by figure: sato holds CAD all day, kato CAD from 22:00 and
    // CAM all day, ito one hour of CAM; ueda is not in the period.
    TRateSettings day;
    day.products = products;
    day.begin = at(2026, 12, 2);
    day.end = at(2026, 12, 3);
    day.now = at(2026, 12, 14);
    day.kind = TRateKind::PerProduct;
    day.includeBlank = true;
    auto r = run();
    const TRateResult perProduct = RateView(day, r->source);
    ASSERT_EQ(perProduct.users, (std::vector<std::string>{"ito@PC3", "kato@PC2", "sato@PC1"}));
    EXPECT_EQ(perProduct.series[0].values, (std::vector<TRateValue>{{"CAD", 0}, {"CAM", 60}}));
    EXPECT_EQ(perProduct.series[1].values, (std::vector<TRateValue>{{"CAD", 120}, {"CAM", 1440}}));
    EXPECT_EQ(perProduct.series[2].values, (std::vector<TRateValue>{{"CAD", 1440}, {"CAM", 0}}));
    // The unused share is worked out for each product and does not fall below 0. CAD leaves 2880 -
    // 1560 = 1320 minutes. CAM has one licence, 1440 minutes, but kato and ito together use 1500,
    // so it shows 0 and not -60.
    EXPECT_EQ(perProduct.series[3].values,
              (std::vector<TRateValue>{{"CAD", 2 * 1440 - 1440 - 120}, {"CAM", 0}}));
}

// The legend of the utilisation chart lists every user with minutes in any product
// (not those of the product drawn last), and "未使用" whenever it is drawn.
TEST_F(ReportEngines, RateLegendListsEveryUserWithMinutesAndTheUnusedTime) {
    addSession({at(2026, 12, 14, 10), at(2026, 12, 14, 10, 30), "CAD", "sato", "PC1"});
    addSession({at(2026, 12, 14, 10), at(2026, 12, 14, 10, 20), "CAM", "kato", "PC2"});
    // The session lies in the period but before the band opens at 9:00, so ito stays in the user
    // list with no minutes and must not be in the legend.
    addSession({at(2026, 12, 14, 7), at(2026, 12, 14, 7, 30), "CAM", "ito", "PC3"});  // outside the band
    TRateSettings s;
    // CAE comes last and nobody uses it. If the legend followed the last product alone, no user
    // would be listed.
    s.products = {{"CAD", 1, ""}, {"CAM", 1, ""}, {"CAE", 1, ""}};
    s.begin = at(2026, 12, 14, 7);
    s.end = at(2026, 12, 14, 12);
    s.now = at(2026, 12, 15);
    s.frame.timeBand = true;
    s.frame.beginTime = 9 * TDateTime::msPerHour;
    s.frame.endTime = 21 * TDateTime::msPerHour;
    auto r = run();
    for (const bool blank : {false, true}) {
        SCOPED_TRACE(blank ? "with 未使用" : "without 未使用");
        s.includeBlank = blank;
        for (const TRateKind kind : {TRateKind::Overall, TRateKind::PerProduct}) {
            s.kind = kind;
            const TRateResult result = RateView(s, r->source);
            ASSERT_EQ(result.users, (std::vector<std::string>{"ito@PC3", "kato@PC2", "sato@PC1"}));
            std::vector<bool> listed;
            for (const auto& series : result.series) {
                listed.push_back(series.inLegend);
            }
            // In the order of the users: ito has no minutes, kato has some on CAM and sato on CAD.
            // The entry for the unused time is added only when it is drawn.
            std::vector<bool> expected = {false, true, true};
            if (blank) {
                expected.push_back(true);
            }
            EXPECT_EQ(listed, expected) << "kind " << static_cast<int>(kind);
        }
        // The pie carries its legend flags by slice in a list of its own, so it is checked apart
        // from the two kinds with series.
        s.kind = TRateKind::Pie;
        const TRateResult pie = RateView(s, r->source);
        std::vector<bool> expected = {false, true, true};
        if (blank) {
            expected.push_back(true);
        }
        EXPECT_EQ(pie.sliceInLegend, expected);
        EXPECT_TRUE(pie.pieInLegend);
    }
}

// One user spelt in two letter cases on two products is one user of the report.
TEST_F(ReportEngines, TotalViewFoldsAUserSpeltInTwoCasesAcrossProducts) {
    addSession({at(2026, 12, 14, 10), at(2026, 12, 14, 10, 30), "CAD", "Sato", "PC1"});
    // Both the user and the PC differ in letter case from the first session, so the whole label
    // "SATO@pc1" has to be matched without regard to case.
    addSession({at(2026, 12, 14, 11), at(2026, 12, 14, 11, 20), "CAM", "SATO", "pc1"});
    addSession({at(2026, 12, 14, 10), at(2026, 12, 14, 10, 10), "CAM", "kato", "PC2"});
    TTotalSettings s;
    s.products = {{"CAD", 1, ""}, {"CAM", 1, ""}};
    s.begin = at(2026, 12, 14, 9);
    s.end = at(2026, 12, 14, 12);
    s.now = at(2026, 12, 15);
    auto r = run();
    const TTotalResult result = TotalView(s, r->source);
    // The entry keeps the spelling of the CAD session and holds minutes from both products. The
    // order ignores case as well: a plain byte comparison would put "Sato" before "kato".
    EXPECT_EQ(result.users, (std::vector<TTotalUser>{
                                {"kato@PC2", "kato@PC2", {0, 10}},
                                {"Sato@PC1", "Sato@PC1", {30, 20}},
                            }));
}

// A release dated before its checkout closes a session whose end lies before its
// start; its time used reads as a positive span and must sort as one.
TEST_F(ReportEngines, UseListSortKeyIsTheUnsignedSpanLikeItsText) {
    // Checked in half an hour before it was checked out, a span of -1800 seconds that must be
    // reported as 1800.
    addSession({at(2026, 12, 14, 10), at(2026, 12, 14, 9, 30), "CAD", "sato", "PC1"});
    addSession({at(2026, 12, 14, 10), at(2026, 12, 14, 10, 10), "CAD", "kato", "PC2"});
    TListSettings s;
    s.begin = at(2026, 12, 14, 7);
    s.end = at(2026, 12, 14, 21);
    s.now = at(2026, 12, 15);
    s.products = {"CAD"};
    auto r = run();
    const TListResult result = ListView(s, TListTab::UseList, r->source);
    std::map<std::string, std::pair<std::string, int64_t>> used;
    for (const auto& row : result.useList) {
        used[row.userPc] = {row.used, row.usedSeconds};
    }
    // Text and sort key describe the same 30 minutes. The number in the text is padded on the
    // left, so the expected string has to keep its spaces.
    EXPECT_EQ(used["sato@PC1"], (std::pair<std::string, int64_t>{"        30分", 1800}));
    EXPECT_EQ(used["kato@PC2"], (std::pair<std::string, int64_t>{"        10分", 600}));
}

TEST_F(ReportEngines, ListViewListsSessionsAndDistributesThem) {
    addSession({at(2026, 12, 14, 8, 30), at(2026, 12, 14, 10, 15), "CAD", "sato", "PC1"});
    // Lies wholly inside sato's session on the same PC. The use list shows both, while the
    // distribution puts them in one row and must not count the shared 40 minutes twice.
    addSession({at(2026, 12, 14, 9, 0), at(2026, 12, 14, 9, 40), "CAD", "kato", "PC1"});
    addSession({at(2026, 12, 14, 12, 0), TDateTime(), "CAD", "ito", "PC2"});
    addSession({at(2026, 12, 14, 11, 0), at(2026, 12, 14, 11, 0), "CAD", "ito", "PC2", -1});
    addSession({at(2026, 12, 14, 5, 0), at(2026, 12, 14, 6, 0), "CAD", "ueda", "PC3"});  // before the period
    addSession({at(2026, 12, 14, 9, 0), at(2026, 12, 14, 9, 30), "CAM", "ueda", "PC3"});

    TListSettings s;
    s.begin = at(2026, 12, 14, 7);
    s.end = at(2026, 12, 14, 21, 30);
    // The half minute matters: the open session gives 3600 + 30 = 3630 seconds in the list, and it
    // reaches into the 13:00 hour of the distribution.
    s.now = at(2026, 12, 14, 13, 0, 30);
    s.products = {"CAD"};
    s.itemUse = true;
    s.itemDeny = true;
    auto r = run();
    TListResult result = ListView(s, TListTab::UseList, r->source);
    ASSERT_TRUE(result.read);
    std::vector<std::string> rows;
    for (const auto& row : result.useList) {
        rows.push_back(row.userPc + "|" + row.state + "|" + row.start + "|" + row.end + "|" +
                       std::to_string(row.usedSeconds));
    }
    // The early CAD session of ueda ended before the period and the CAM one is not asked for, so
    // four rows remain. The open session has an empty end.
    EXPECT_EQ(rows, (std::vector<std::string>{
                        "kato@PC1|使用済|2026/12/14 09:00:00|2026/12/14 09:40:00|2400",
                        "sato@PC1|使用済|2026/12/14 08:30:00|2026/12/14 10:15:00|6300",
                        "ito@PC2|拒否|2026/12/14 11:00:00|2026/12/14 11:00:00|0",
                        "ito@PC2|使用中|2026/12/14 12:00:00||3630",
                    }));
    EXPECT_EQ(result.useList[2].used, "         0分");

    result = ListView(s, TListTab::Distribution, r->source);
    const auto& grid = result.distribution;
    // 07:00 to 21:30 is fourteen whole hours and a half hour, and that last part gets a column of
    // its own.
    EXPECT_EQ(grid.columns, 15);
    ASSERT_EQ(grid.rows.size(), 2u);
    EXPECT_EQ(grid.rows[0].userPc, "kato@PC1") << "labelled by the newest session of the group";
    // 08:30 to 10:15 is 105 minutes, and kato's session inside it adds nothing.
    EXPECT_EQ(grid.rows[0].total, 105);
    // Column 0 starts at 07:00, so column 2 is the hour from 09:00. It is full and stays at 60,
    // although two sessions cover part of it.
    EXPECT_EQ(grid.rows[0].cells[2], 60);
    EXPECT_EQ(grid.rows[1].userPc, "ito@PC2");
    EXPECT_EQ(grid.rows[1].cells[5], 60);
    EXPECT_EQ(grid.rows[1].cells[6], 1) << "open up to 13:00:30";
    // 60 minutes from the 12:00 hour and 1 from the next; the refusal at 11:00 adds nothing.
    EXPECT_EQ(grid.rows[1].total, 61);

    // With no product chosen nothing is read, and read tells this apart from a list that was read
    // and came out empty.
    s.products.clear();
    result = ListView(s, TListTab::UseList, r->source);
    EXPECT_FALSE(result.read);
    EXPECT_TRUE(result.useList.empty());
}

// The total of a distribution row is counted once from the row's sessions: by hour and
// by day it is the same, and it is what the total report gives for that user and
// product, whatever the bucket edges the sessions cross.
TEST_F(ReportEngines, DistributionTotalIsTheSameByHourAndByDay) {
    struct Span {
        TDateTime out;
        TDateTime in;  // none: still open
    };
    struct Case {
        const char* name;
        std::vector<Span> sessions;  // of one user on one PC
        bool band;                   // the range filter's band 9:00 to 17:00
        int64_t total;
        bool asTotalReport;  // the total report dedupes only a session inside another
    };
    // Totals follow clock minutes. 09:10:20 to 11:45:40 gives 155, the distance from 09:10 to
    // 11:45, and the open session from 20:50:20 to 21:10 gives 20 although 19 minutes and 40
    // seconds have passed. Partly overlapping sessions count as their union: 10:00 to 12:00 and
    // 11:00 to 13:00 make 180.
    const std::vector<Case> cases = {
        {"half-minute edges inside one day",
         {{at(2026, 12, 14, 9, 10, 20), at(2026, 12, 14, 11, 45, 40)}},
         false,
         155,
         true},
        {"across the day buckets' edge at 7:00",
         {{at(2026, 12, 15, 6, 30, 20), at(2026, 12, 15, 7, 20, 40)}},
         false,
         50,
         true},
        {"one inside the other",
         {{at(2026, 12, 15, 10), at(2026, 12, 15, 12)},
          {at(2026, 12, 15, 10, 30, 40), at(2026, 12, 15, 11, 15, 10)}},
         false,
         120,
         true},
        {"partly overlapping",
         {{at(2026, 12, 15, 10), at(2026, 12, 15, 12)}, {at(2026, 12, 15, 11), at(2026, 12, 15, 13)}},
         false,
         180,
         false},
        {"whole hours outside the band",
         {{at(2026, 12, 15, 8, 40, 30), at(2026, 12, 15, 17, 20, 10)}},
         true,
         480,
         true},
        {"open into the last part bucket", {{at(2026, 12, 16, 20, 50, 20), TDateTime()}}, false, 20, true},
        {"begun before the period",
         {{at(2026, 12, 14, 6, 20, 40), at(2026, 12, 14, 7, 40, 10)}},
         false,
         40,
         true},
    };
    // All cases share one database, so each gets its own product, user and PC from its index and
    // cannot disturb the others.
    for (size_t i = 0; i < cases.size(); ++i) {
        for (const Span& span : cases[i].sessions) {
            const std::string n = std::to_string(i);
            addSession({span.out, span.in, "P" + n, "u" + n, "PC" + n});
        }
    }
    auto r = run();
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string n = std::to_string(i);
        TListSettings s;
        s.begin = at(2026, 12, 14, 7);
        s.end = at(2026, 12, 16, 21, 30);
        // Twenty minutes before the end of the period, inside the last part bucket. The open
        // session is cut here and not at 21:30.
        s.now = at(2026, 12, 16, 21, 10);
        s.products = {"P" + n};
        s.frame.timeBand = c.band;
        // With the band on, the session from 08:40:30 to 17:20:10 is cut to 9:00 to 17:00 and
        // gives 480 minutes. In the other cases the two times have no effect.
        s.frame.beginTime = timeOfDay(9, 0);
        s.frame.endTime = timeOfDay(17, 0);
        std::map<TListUnit, std::optional<int64_t>> totals;
        for (const TListUnit unit : {TListUnit::Hour, TListUnit::Day}) {
            s.unit = unit;
            const TListResult result = ListView(s, TListTab::Distribution, r->source);
            ASSERT_EQ(result.distribution.rows.size(), 1u) << c.name;
            // The same settings are used for both units apart from the unit itself, so a
            // difference between the totals can come only from the bucket edges.
            totals[unit] = result.distribution.rows[0].total;
        }
        EXPECT_EQ(totals[TListUnit::Hour], c.total) << c.name << " by hour";
        EXPECT_EQ(totals[TListUnit::Day], c.total) << c.name << " by day";

        TTotalSettings t;
        t.products = {{"P" + n, 1, ""}};
        t.begin = s.begin;
        t.end = s.end;
        t.now = s.now;
        t.frame = s.frame;
        // Ordinary sessions, which is what all the cases insert.
        t.item = 1;
        const TTotalResult total = TotalView(t, r->source);
        ASSERT_EQ(total.users.size(), 1u) << c.name;
        EXPECT_EQ(total.users[0].user, "u" + n + "@PC" + n);
        // Skipped for the partly overlapping pair, where the two reports count differently; that
        // case still checks the user's label above.
        if (c.asTotalReport) {
            EXPECT_EQ(total.users[0].minutes, std::vector<int64_t>{c.total}) << c.name;
        }
    }
}

// A row whose only session lies in the part bucket at the period's end has no cell but
// its minutes, those that pass the band.
TEST_F(ReportEngines, DistributionTotalOfARowWithoutCells) {
    // The whole hours from 07:00 end at 21:00, so this session falls entirely in the half-hour
    // rest before 21:30.
    addSession({at(2026, 12, 14, 21, 5), at(2026, 12, 14, 21, 25), "CAD", "sato", "PC1"});
    TListSettings s;
    s.begin = at(2026, 12, 14, 7);
    s.end = at(2026, 12, 14, 21, 30);
    s.now = s.end;
    s.products = {"CAD"};
    s.unit = TListUnit::Hour;
    s.frame.timeBand = true;
    s.frame.beginTime = timeOfDay(9, 0);
    // Cuts the session after its first minutes: it runs until 21:25, but the band closes at 21:10.
    s.frame.endTime = timeOfDay(21, 10);
    auto r = run();
    const TListResult result = ListView(s, TListTab::Distribution, r->source);
    ASSERT_EQ(result.distribution.rows.size(), 1u);
    const TDistributionRow& sato = result.distribution.rows[0];
    EXPECT_EQ(sato.userPc, "sato@PC1");
    // The row must exist even though none of its cells holds a value, so its total cannot be taken
    // from the cells.
    EXPECT_TRUE(std::none_of(sato.cells.begin(), sato.cells.end(),
                             [](const std::optional<int64_t>& cell) { return cell.has_value(); }));
    // The minutes 21:05 to 21:10 are counted with both ends, which makes 6 and not 5.
    EXPECT_EQ(sato.total, 6) << "21:05 to 21:10 inside the band";
}

}  // namespace
}  // namespace kova::test
