// A report over a short period reads only the sessions that reach into it: the same
// figures as reading every session since the restart key, on a history where the
// restart key narrows too (runs that ended before the period, sessions closed at a
// restart), with sessions that cross the period's begin, end at it or start at it,
// open ones, borrowed ones, refusals and a placeholder user. A read split over several
// readers, each a range of the session keys, gives the figures of one reader.

#include <algorithm>
#include <random>

#include "db/db_error.h"
#include "engine/report_list.h"
#include "engine/report_rate.h"
#include "engine/report_state.h"
#include "engine/report_total.h"
#include "engine/report_trend.h"
#include "integration/reports/report_db_fixture.h"

namespace kova::test {
namespace {

using namespace kova::engine;

// Builds one history of licence sessions and runs each report over it in two ways of reading,
// which must give the same result. The common path is `compute`: it opens a run, sets how the
// source reads, counts rows through the monitor's stop callback and hands the source to the
// report. Several tests compare these row counts too, so a narrowed read that reads everything, or
// a split read that reads a session twice, fails even with the right figures. The last tests go
// below the reports, to the key ranges, the readers' errors and the comparison of texts.
class PeriodReads : public ReportDb {
  protected:
    void SetUp() override {
        ReportDb::SetUp();
        addProduct("CAD", 3);
        addProduct("CAM", 2);
        // A run that ended weeks before the periods: its sessions were closed at the
        // next start (keys below it), and the restart key leaves them out.
        addRun(at(2026, 11, 1, 8), 1, 10, at(2026, 11, 20, 18));
        // The second run starts at key 5000, above the keys 20 to 99 that the old sessions are
        // given below.
        addRun(kRestart, 2, 5000, at(2026, 12, 14, 12));
        for (int i = 0; i < 40; ++i) {
            // The starts lie 617 minutes apart, the last on 18 November at 02:03, so they all fall
            // within the first run.
            const TDateTime out = at(2026, 11, 1, 9).addMinutes(i * 617);
            // Every fifth old session, 8 of the 40, has its end at the restart and the restart's
            // key 5000 as its closing key. The others end after 95 minutes with the key that
            // follows their own.
            const bool corrected = i % 5 == 0;
            addSession({out, corrected ? kRestart : out.addMinutes(95), i % 2 ? "CAD" : "CAM",
                        "u" + std::to_string(i % 4), "PC" + std::to_string(i % 6), 0, 20 + 2 * i,
                        corrected ? 5000 : 21 + 2 * i, 0});
        }
        // Moves the key counter past the restart key, so that the sessions added from here on
        // belong to the second run.
        nextKey_ = 5001;
        // The run since the restart: random sessions, and the edge cases of a period
        // that begins on 13 December at 00:00.
        std::mt19937 rng(22);
        const TDateTime from = kRestart.addMinutes(5);
        for (int i = 0; i < 400; ++i) {
            // Starts spread over 23 days from 21 November 09:05, so the latest possible, 14
            // December 09:05, is still before kNow.
            const TDateTime out = from.addMinutes(std::uniform_int_distribution<int>(0, 23 * 1440)(rng));
            // One value in twenty each for a refusal (0), a borrowed licence (1) and a session
            // left open (2); the rest are ordinary sessions.
            const int kind = std::uniform_int_distribution<int>(0, 19)(rng);
            // A borrowed licence may last up to four days, the others up to ten hours. Some can
            // therefore reach over a period's begin, and an end may lie after kNow.
            const int minutes = std::uniform_int_distribution<int>(1, kind == 1 ? 4 * 1440 : 600)(rng);
            // Every 17th row takes the placeholder user; the others alternate between names that
            // differ in the case of their first letter as well.
            SessionRow row{out, out.addMinutes(minutes), i % 3 ? "CAD" : "CAM",
                           i % 17 == 0 ? "LICENSE(S)" : (i % 2 ? "sato" : "Kato"),
                           "PC" + std::to_string(i % 9)};
            row.licences = i % 7 == 0 ? 2 : 1;
            // A refusal is marked by rental -1 and takes no time: it ends at the moment it starts.
            if (kind == 0) {
                row.rental = -1;
                row.in = out;
            } else if (kind == 1) {
                row.rental = 1;
            }
            if (kind == 2 && out < kNow) {
                row.in = TDateTime();  // still open
            }
            if (kNow < out) {
                continue;
            }
            addSession(row);
        }
        const TDateTime begin = at(2026, 12, 13);
        addSession({at(2026, 12, 12, 22), at(2026, 12, 13, 1), "CAD", "ito", "PC20"});  // crosses the begin
        addSession({at(2026, 12, 12, 20), begin, "CAD", "ito", "PC20"});                // ends at it
        addSession({begin, at(2026, 12, 13, 2), "CAM", "ito", "PC21"});                 // starts at it
        addSession({at(2026, 11, 22, 10), TDateTime(), "CAD", "abe", "PC22"});          // open since long
        addSession({at(2026, 11, 25, 10), TDateTime(), "CAM", "abe", "PC22", 1});       // borrowed, open
        addSession({begin, begin, "CAD", "ito", "PC20", -1});                           // refused at it
        // Refused one second before the begin: just outside a period that starts at midnight, but
        // inside the one that starts at 23:30 on the 12th.
        addSession({at(2026, 12, 12, 23, 59, 59), at(2026, 12, 12, 23, 59, 59), "CAM", "ito", "PC21", -1});
    }

    static TDateTime at(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
        return TDateTime::fromParts(y, mo, d, h, mi, s);
    }

    // One report run over a new read transaction, narrowed or reading everything;
    // `rows` counts the rows it read.
    template <typename F>
    auto compute(bool narrow, int64_t& rows, F&& report, int readers = 0) {
        // The answer depends on the PC alone, so two runs that are compared get the same one.
        auto r = run([](const std::string& pc) { return "last-of-" + pc; });
        r->source.narrowReads = narrow;
        r->source.readers = readers;
        rows = 0;
        // The callback is asked before each row, which makes it a row counter; false lets the read
        // go on. The counter is a plain integer, so this relies on the callback not being called
        // from several threads at once, even with several readers.
        r->source.monitor.formClosing = [&rows] {
            ++rows;
            return false;
        };
        // The result is returned by value, before the run and its transaction end with this scope.
        return report(r->source);
    }

    struct Period {
        const char* what;
        TDateTime begin;
        TDateTime end;
    };
    // The begin on 13 December meets the edge cases of SetUp. 23:30 on the 12th lies inside the
    // session from 22:00 to 01:00, and the period up to the 16th runs past kNow.
    const std::vector<Period> periods_ = {
        {"a day", at(2026, 12, 13), at(2026, 12, 14)},
        {"three days to the future", at(2026, 12, 13), at(2026, 12, 16)},
        {"from inside sessions", at(2026, 12, 12, 23, 30), at(2026, 12, 13, 12)},
        {"an hour", at(2026, 12, 13, 9), at(2026, 12, 13, 10)},
    };
    const TDateTime kRestart = at(2026, 11, 21, 9);
    // Passed to the reports as the present time, so the figures do not depend on the clock of the
    // machine.
    const TDateTime kNow = at(2026, 12, 14, 12);
};

// The hours and day bits are filled in whether or not the filter is on. Only timeBand and
// weekFilter follow `on`, so a report has to look at these switches before it uses the values.
TRangeFilter workingHours(bool on) {
    TRangeFilter f;
    f.timeBand = on;
    f.beginTime = 8 * TDateTime::msPerHour;
    f.endTime = 18 * TDateTime::msPerHour;
    f.weekFilter = on;
    for (int d = 1; d <= 5; ++d) {
        f.sWeek |= weekdayBit(d);
    }
    return f;
}

TEST_F(PeriodReads, StateOfNowEqualsReadingEverySession) {
    TStateSettings s;
    s.products = {{"CAD", 3, "m"}, {"CAM", 2, ""}};
    s.now = kNow;
    for (bool rental : {true, false}) {
        s.includeRental = rental;
        int64_t narrowRows = 0;
        int64_t allRows = 0;
        const TStateResult narrow = compute(true, narrowRows, [&](auto& src) { return StateView(s, src); });
        const TStateResult all = compute(false, allRows, [&](auto& src) { return StateView(s, src); });
        // Equal figures alone would also come from a read that was not narrowed at all, so the row
        // counts are compared as well.
        EXPECT_LT(narrowRows, allRows / 2) << "the week's sessions only";
        ASSERT_EQ(narrow.products.size(), all.products.size());
        for (size_t i = 0; i < all.products.size(); ++i) {
            EXPECT_EQ(narrow.products[i].inUse, all.products[i].inUse);
            EXPECT_EQ(narrow.products[i].borrowed, all.products[i].borrowed);
            EXPECT_EQ(narrow.products[i].licence, all.products[i].licence);
            // The line over the week the report covers: every point from its start on
            // (the levels count the sessions open at each time).
            const TDateTime week = kNow.addHours(-168);
            // Before 7 December 12:00, 168 hours back from kNow, the narrowed read may lack
            // sessions that the full read has. Earlier points may therefore differ, and both lines
            // are cut before they are compared; a point exactly at the week's start is kept.
            std::vector<TStatePoint> a;
            std::vector<TStatePoint> b;
            for (const auto& p : narrow.products[i].points) {
                if (!(p.time < week)) {
                    a.push_back(p);
                }
            }
            for (const auto& p : all.products[i].points) {
                if (!(p.time < week)) {
                    b.push_back(p);
                }
            }
            EXPECT_EQ(a, b) << s.products[i].name;
            // Two empty lines would be equal too, so the comparison counts only if there was
            // something to compare.
            EXPECT_FALSE(b.empty());
        }
        ASSERT_EQ(narrow.rows.size(), all.rows.size());
        // Guards against a match of lists with next to nothing in them; the loop below then
        // compares the rows place by place, their order included.
        EXPECT_GT(all.rows.size(), 3u);
        for (size_t i = 0; i < all.rows.size(); ++i) {
            EXPECT_EQ(narrow.rows[i].userPc, all.rows[i].userPc);
            EXPECT_EQ(narrow.rows[i].product, all.rows[i].product);
            EXPECT_EQ(narrow.rows[i].state, all.rows[i].state);
            EXPECT_EQ(narrow.rows[i].start, all.rows[i].start);
            EXPECT_EQ(narrow.rows[i].outKey, all.rows[i].outKey);
        }
    }
}

TEST_F(PeriodReads, TrendEqualsReadingEverySession) {
    for (const auto& period : periods_) {
        for (int item = 0; item < 4; ++item) {
            for (const bool filtered : {false, true}) {
                TTrendSettings s;
                s.products = {"CAD", "CAM"};
                s.begin = period.begin;
                s.end = period.end;
                s.now = kNow;
                s.item = item;
                s.unit = TTrendUnit::Hour;
                // Items 0 and 2 are tested with the maximum, 1 and 3 with the average; the other
                // pairings are not covered here.
                s.method = item % 2 ? TTrendMethod::Average : TTrendMethod::Maximum;
                s.frame = workingHours(filtered);
                int64_t narrowRows = 0;
                int64_t allRows = 0;
                const TTrendResult narrow =
                    compute(true, narrowRows, [&](auto& src) { return TransView(s, src); });
                const TTrendResult all =
                    compute(false, allRows, [&](auto& src) { return TransView(s, src); });
                // An assertion, not an expectation: the loop below indexes both results by the
                // same i.
                ASSERT_EQ(narrow.series.size(), all.series.size());
                for (size_t i = 0; i < all.series.size(); ++i) {
                    EXPECT_EQ(narrow.series[i].points, all.series[i].points)
                        << period.what << ", item " << item << ", filter " << filtered << ", "
                        << s.products[i];
                }
                // Holds for every period because the full read also takes in sessions that ended
                // long before it.
                EXPECT_LT(narrowRows, allRows) << period.what;
            }
        }
    }
}

TEST_F(PeriodReads, ListAndDistributionEqualReadingEverySession) {
    for (const auto& period : periods_) {
        for (const bool filtered : {false, true}) {
            TListSettings s;
            s.begin = period.begin;
            s.end = period.end;
            s.now = kNow;
            s.products = {"CAD", "CAM"};
            // Uses, borrowings and refusals are all asked for, so each kind of session from SetUp
            // can reach the list.
            s.itemUse = s.itemRental = s.itemDeny = true;
            s.frame = workingHours(filtered);
            for (const TListUnit unit : {TListUnit::Hour, TListUnit::Day}) {
                s.unit = unit;
                for (const TListTab tab : {TListTab::UseList, TListTab::Distribution}) {
                    int64_t narrowRows = 0;
                    int64_t allRows = 0;
                    const TListResult narrow =
                        compute(true, narrowRows, [&](auto& src) { return ListView(s, tab, src); });
                    const TListResult all =
                        compute(false, allRows, [&](auto& src) { return ListView(s, tab, src); });
                    EXPECT_EQ(narrow.useList, all.useList) << period.what << ", filter " << filtered;
                    EXPECT_EQ(narrow.distribution.rows, all.distribution.rows) << period.what;
                    EXPECT_EQ(narrow.distribution.headers, all.distribution.headers);
                    EXPECT_LT(narrowRows, allRows) << period.what;
                    // Only the tab that lists uses must have rows; without this check two empty
                    // lists would pass as equal.
                    if (tab == TListTab::UseList) {
                        EXPECT_FALSE(all.useList.empty()) << period.what;
                    }
                }
            }
        }
    }
    // Written row by row, the list is the same.
    TListSettings s;
    s.begin = periods_[0].begin;
    s.end = periods_[0].end;
    s.now = kNow;
    s.products = {"CAD", "CAM"};
    s.itemUse = s.itemRental = s.itemDeny = true;
    int64_t rows = 0;
    std::vector<TUseListRow> taken;
    // With a callback for the rows, ListView hands each one over instead of collecting it. The row
    // is moved into `taken`, which keeps the order of arrival.
    const TListResult streamed = compute(true, rows, [&](auto& src) {
        return ListView(s, TListTab::UseList, src,
                        [&](TUseListRow&& row) { taken.push_back(std::move(row)); });
    });
    // Rows handed to the callback are not kept in the result as well.
    EXPECT_TRUE(streamed.useList.empty());
    // Compares two things at once: rows handed over against rows collected, and a narrowed read
    // against a full one.
    EXPECT_EQ(taken,
              compute(false, rows, [&](auto& src) { return ListView(s, TListTab::UseList, src); }).useList);
}

TEST_F(PeriodReads, RateAndTotalEqualReadingEverySession) {
    for (const auto& period : periods_) {
        for (const bool filtered : {false, true}) {
            TTotalSettings t;
            t.products = {{"CAD", 3, ""}, {"CAM", 2, ""}};
            t.begin = period.begin;
            t.end = period.end;
            t.now = kNow;
            t.frame = workingHours(filtered);
            // Only `compute` needs this counter; the row counts are not compared in this test.
            int64_t rows = 0;
            const TTotalResult narrow = compute(true, rows, [&](auto& src) { return TotalView(t, src); });
            const TTotalResult all = compute(false, rows, [&](auto& src) { return TotalView(t, src); });
            EXPECT_EQ(narrow.users, all.users) << period.what;

            for (const TRateKind kind : {TRateKind::Overall, TRateKind::Pie, TRateKind::PerProduct}) {
                TRateSettings r;
                r.products = t.products;
                r.begin = period.begin;
                r.end = period.end;
                r.now = kNow;
                r.kind = kind;
                r.includeBlank = true;
                r.frame = t.frame;
                const TRateResult a = compute(true, rows, [&](auto& src) { return RateView(r, src); });
                const TRateResult b = compute(false, rows, [&](auto& src) { return RateView(r, src); });
                EXPECT_EQ(a.users, b.users) << period.what;
                // With more products than a read lists, the same users.
                TRateSettings more = r;
                // The history has no sessions of X1 to X3, so going from two products to five must
                // leave the users as they are.
                for (const char* name : {"X1", "X2", "X3"}) {
                    more.products.push_back({name, 1, ""});
                }
                EXPECT_EQ(compute(true, rows, [&](auto& src) { return RateView(more, src); }).users, a.users)
                    << period.what;
                // Slices and series are compared for every kind, so the test need not know which
                // of them a kind fills.
                EXPECT_EQ(a.slices, b.slices) << period.what;
                ASSERT_EQ(a.series.size(), b.series.size());
                for (size_t i = 0; i < a.series.size(); ++i) {
                    EXPECT_EQ(a.series[i].values, b.series[i].values)
                        << period.what << " " << a.series[i].title;
                }
            }
        }
    }
}

// Every report, read by one reader and split over 2, 3 and 8 (more than the keys of
// some ranges hold), narrowed or over the whole history: the same figures, and the same
// sessions read.
TEST_F(PeriodReads, SplitReadsGiveTheFiguresOfOneReader) {
    // A copy, because the extra period is for this test alone. It begins on 1 October, before the
    // first run, and so takes in the old sessions that the other periods leave out.
    std::vector<Period> periods = periods_;
    periods.push_back({"the whole history", at(2026, 10, 1), at(2026, 12, 16)});
    for (const auto& period : periods) {
        for (const bool narrow : {true, false}) {
            for (const int readers : {2, 3, 8}) {
                SCOPED_TRACE(std::string(period.what) + ", narrow " + std::to_string(narrow) + ", readers " +
                             std::to_string(readers));
                int64_t oneRows = 0;
                int64_t splitRows = 0;
                TTrendSettings trend;
                trend.products = {"CAD", "CAM"};
                trend.begin = period.begin;
                trend.end = period.end;
                trend.now = kNow;
                trend.unit = TTrendUnit::Hour;
                for (int item = 0; item < 4; ++item) {
                    trend.item = item;
                    trend.method = item % 2 ? TTrendMethod::Average : TTrendMethod::Maximum;
                    // The last argument asks for one reader, the measure for the split read that
                    // follows. Both use the same narrowing, so the number of readers is all that
                    // differs.
                    const auto one = compute(
                        narrow, oneRows, [&](auto& src) { return TransView(trend, src); }, 1);
                    const auto split = compute(
                        narrow, splitRows, [&](auto& src) { return TransView(trend, src); }, readers);
                    ASSERT_EQ(one.series.size(), split.series.size());
                    for (size_t i = 0; i < one.series.size(); ++i) {
                        EXPECT_EQ(one.series[i].points, split.series[i].points) << "item " << item;
                    }
                    // The counts add up over all readers: a session missed or read twice at the
                    // border of two key ranges shows here even if the figures happen to agree.
                    EXPECT_EQ(oneRows, splitRows) << "item " << item;
                }

                TListSettings list;
                list.begin = period.begin;
                list.end = period.end;
                list.now = kNow;
                list.products = {"CAD", "CAM"};
                list.itemUse = list.itemRental = list.itemDeny = true;
                list.frame = workingHours(true);
                for (const TListTab tab : {TListTab::UseList, TListTab::Distribution}) {
                    const auto one = compute(
                        narrow, oneRows, [&](auto& src) { return ListView(list, tab, src); }, 1);
                    const auto split = compute(
                        narrow, splitRows, [&](auto& src) { return ListView(list, tab, src); }, readers);
                    EXPECT_EQ(one.useList, split.useList);
                    EXPECT_EQ(one.distribution.rows, split.distribution.rows);
                    EXPECT_EQ(oneRows, splitRows);
                }

                TTotalSettings total;
                total.products = {{"CAD", 3, ""}, {"CAM", 2, ""}};
                total.begin = period.begin;
                total.end = period.end;
                total.now = kNow;
                EXPECT_EQ(compute(
                              narrow, oneRows, [&](auto& src) { return TotalView(total, src); }, 1)
                              .users,
                          compute(
                              narrow, splitRows, [&](auto& src) { return TotalView(total, src); }, readers)
                              .users);

                for (const TRateKind kind : {TRateKind::Overall, TRateKind::PerProduct}) {
                    TRateSettings rate;
                    rate.products = total.products;
                    rate.begin = period.begin;
                    rate.end = period.end;
                    rate.now = kNow;
                    rate.kind = kind;
                    rate.includeBlank = true;
                    const auto one = compute(
                        narrow, oneRows, [&](auto& src) { return RateView(rate, src); }, 1);
                    const auto split = compute(
                        narrow, splitRows, [&](auto& src) { return RateView(rate, src); }, readers);
                    EXPECT_EQ(one.users, split.users);
                    ASSERT_EQ(one.series.size(), split.series.size());
                    for (size_t i = 0; i < one.series.size(); ++i) {
                        EXPECT_EQ(one.series[i].values, split.series[i].values) << one.series[i].title;
                    }
                }
            }
        }
    }
}

// Each range reads its own keys: together every session once.
TEST_F(PeriodReads, KeyRangesTogetherReadEverySessionOnce) {
    // The expected keys come from a plain query that does not go through the key ranges being
    // tested.
    const auto expected = queryRows(embeddedParams(file_), "select IDKEY from LOG_SUMMARY order by IDKEY");
    // SetUp adds 40 old sessions, the random ones and 7 edge cases. With this many keys even eight
    // ranges each have some, which the checks below rely on.
    ASSERT_GT(expected.size(), 400u);
    for (const int readers : {1, 2, 5, 8}) {
        auto r = run();
        r->source.readers = readers;
        // One list for each possible range, all made before the read starts: the outer vector
        // never grows during it, and each range appends to its own list only.
        std::vector<std::vector<std::string>> keys(kMostKeyRanges);
        // The condition 1=1 is always true; it gives the key condition of a range a where clause
        // to join.
        const size_t ranges = ReadInKeyRanges(r->source, "select IDKEY from LOG_SUMMARY where 1=1", {},
                                              [&](size_t range, db::Statement& q) {
                                                  for (; !q.eof(); q.next()) {
                                                      keys[range].push_back(q.field(0).asString());
                                                  }
                                              });
        // The return value is the number of ranges really used, and only that many lists are
        // looked at below.
        EXPECT_EQ(ranges, static_cast<size_t>(readers));
        std::vector<std::string> all;
        for (size_t i = 0; i < ranges; ++i) {
            // Without this, one range that read everything while the others stayed empty would
            // pass the check of the total.
            EXPECT_FALSE(keys[i].empty()) << "range " << i << " of " << readers;
            all.insert(all.end(), keys[i].begin(), keys[i].end());
        }
        // The keys are held as text but must be ordered as numbers, as the query above orders
        // them: as text, 100 would come before 20.
        std::sort(all.begin(), all.end(),
                  [](const std::string& a, const std::string& b) { return std::stoll(a) < std::stoll(b); });
        // Comparing whole lists finds a key that is missing as well as one read by two ranges.
        EXPECT_EQ(all, expected) << readers << " readers";
    }
}

// A stop request ends a split read on the reading thread: every reader ends (none is
// left waiting to hand over its rows) and the report says it stopped.
TEST_F(PeriodReads, AStopRequestEndsEveryReader) {
    TListSettings s;
    s.begin = at(2026, 10, 1);
    s.end = at(2026, 12, 16);
    s.now = kNow;
    s.products = {"CAD", "CAM"};
    s.itemUse = s.itemRental = s.itemDeny = true;
    // The number of rows let through before the stop: none, one, and enough for the read to be
    // well under way.
    for (const int after : {0, 1, 50}) {
        auto r = run();
        r->source.readers = 4;
        // Reads the whole history, so that many rows are still to come when the stop is asked for.
        r->source.narrowReads = false;
        int asked = 0;
        // With `after` at 1 the first question gives 1 > 1, which is false, and the second 2 > 1,
        // which is true, so the count ends at 2.
        r->source.monitor.formClosing = [&] { return ++asked > after; };
        const TListResult result = ListView(s, TListTab::UseList, r->source);
        EXPECT_TRUE(result.stopped) << after;
        // Also shows that nothing asks again once the answer was to stop; a further question would
        // raise the count.
        EXPECT_EQ(asked, after + 1) << "the request is looked at before each row";
    }
}

// A reader that fails passes its error on once every reader has ended; the caller's
// transaction goes on.
TEST_F(PeriodReads, AFailingReaderPassesItsErrorOn) {
    auto r = run();
    r->source.readers = 3;
    TProgressCounter progress(r->source.monitor, 1000);
    // The unknown column makes the engine refuse the statement, so the error arises in the readers
    // and has to reach this thread as a DbError.
    EXPECT_THROW(ReadSessions(r->source, "select IDKEY, NO_SUCH_COLUMN from LOG_SUMMARY where 1=1", {},
                              progress, [](SUseStatus&&) {}),
                 db::DbError);
    int64_t rows = 0;
    // Uses the same run and progress counter as the failed read, which shows that both are still
    // fit for use. True means the read came to its end without a stop.
    EXPECT_TRUE(ReadSessions(r->source,
                             "select " + std::string(kSessionColumns) + " from LOG_SUMMARY where 1=1", {},
                             progress, [&](SUseStatus&&) { ++rows; }));
    EXPECT_EQ(std::to_string(rows),
              queryRows(embeddedParams(file_), "select count(*) from LOG_SUMMARY").front());
}

// The users of a split read are sorted in memory as the engine's ORDER BY sorts them:
// bytes, trailing blanks ignored, a shorter text padded with blanks.
TEST_F(PeriodReads, TextsCompareAsTheEngineOrdersThem) {
    // Tab and \x01 have lower codes than the blank, so with padding "a@x\t" sorts before "a@x"
    // although it is longer. The other texts vary case, accents, width and script, where an order
    // by language would differ from one by bytes.
    const std::vector<std::string> texts = {"a@x",     "A@x",  "b@x",  "a @x", "a@x ",   "a@x  ", "a@x\t",
                                            "日本@pc", "ａ@x", "é@x",  "e@x",  "z@x",    "_@x",   "@x",
                                            "a\t@x",   "a@",   "",     " ",    "a@X",    "~@x",   "0@x",
                                            "ß@x",     "ｱ@x",  "ア@x", "あ@x", "a@x\x01"};
    std::string sql = "select V from (";
    // Builds one select for each text, joined by union all, which keeps equal texts that a plain
    // union would merge. The cast gives each parameter its type.
    for (size_t i = 0; i < texts.size(); ++i) {
        sql += (i ? " union all " : "") + std::string("select cast(:P") + std::to_string(i) +
               " as varchar(20)) V from RDB$DATABASE";
    }
    sql += ") order by V";
    auto r = run();
    db::Statement q(db_, r->tr, sql);
    for (size_t i = 0; i < texts.size(); ++i) {
        q.set("P" + std::to_string(i), texts[i]);
    }
    std::vector<std::string> ordered;
    for (q.execute(); !q.eof(); q.next()) {
        ordered.push_back(q.field(0).asString());
    }
    // No text may get lost on the way, or the order of the neighbours below would say less than it
    // seems to.
    ASSERT_EQ(ordered.size(), texts.size());
    for (size_t i = 1; i < ordered.size(); ++i) {
        // Not strictly less: "a@x" with no, one or two trailing blanks is the same text to the
        // engine, which may return the three in any order.
        EXPECT_LE(CompareAsSql(ordered[i - 1], ordered[i]), 0)
            << "[" << ordered[i - 1] << "] [" << ordered[i] << "]";
    }
    // The engine's equal texts are the ones that compare equal.
    db::Statement same(db_, r->tr,
                       "select 1 from RDB$DATABASE where cast(:A as varchar(20)) = cast(:B as varchar(20))");
    // Each of the 26 texts is set against every other and itself, in both orders, 676 pairs in
    // all. The sorted list above cannot show this, since it accepts neighbours that wrongly
    // compare equal.
    for (const auto& a : texts) {
        for (const auto& b : texts) {
            same.set("A", a);
            same.set("B", b);
            same.execute();
            // The query gives a row exactly when the engine finds the two equal, so not being at
            // the end stands for equality.
            EXPECT_EQ(!same.eof(), CompareAsSql(a, b) == 0) << "[" << a << "] [" << b << "]";
            // Closes the cursor so that the statement can run again with the next pair.
            same.close();
        }
    }
}

}  // namespace
}  // namespace kova::test
