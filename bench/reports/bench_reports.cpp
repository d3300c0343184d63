// Report speed over one year of usage sessions:
//   - each report read from an embedded cache database holding N sessions of one
//     product (default 20,000): the trend at 60-second steps, the utilisation, the
//     cumulative time, the usage list and the daily distribution; target <= 0.5 s each;
//   - the computations alone on sessions in memory, for N/2, N and 2N sessions and for
//     half a year, a year and two years, to show that the cost grows linearly.
//
//   kova_bench_reports [SESSIONS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "db/statement.h"
#include "db/transaction.h"
#include "engine/report_list.h"
#include "engine/report_rate.h"
#include "engine/report_total.h"
#include "engine/report_trend.h"
#include "support/fb_test_env.h"
#include "support/temp_dir.h"

namespace {

using namespace kova;
using namespace kova::engine;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

double timed(const std::function<void()>& work) {
    const auto t0 = Clock::now();
    work();
    return seconds(t0, Clock::now());
}

// Both the generated sessions and the report ranges start at this date, so shifting it moves them
// together.
const TDateTime kBegin = TDateTime::fromParts(2026, 1, 1);

// Sessions spread over `days` from kBegin: 5 minutes to 8 hours, a few borrowed,
// refused or still open, on 80 PCs of 50 users.
std::vector<SUseStatus> makeSessions(int count, int days, unsigned seed) {
    // The seed alone fixes the sequence, so repeated runs with the same standard library measure
    // the same sessions.
    std::mt19937 rng(seed);
    // Both bounds of this distribution are inclusive; the -1 keeps the latest start within the
    // last day. A session that starts late may still end after the range.
    std::uniform_int_distribution<int64_t> start(0, days * TDateTime::msPerDay - 1);
    std::uniform_int_distribution<int64_t> length(5 * TDateTime::msPerMinute, 8 * TDateTime::msPerHour);
    std::uniform_int_distribution<int> kind(0, 99);
    std::vector<SUseStatus> out;
    out.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        SUseStatus s;
        s.Product = "CAD";
        s.ProductCode = "CAD_F";
        s.UserID = "user" + std::to_string(i % 50);
        s.PCID = "PC" + std::to_string(i % 80);
        // Dividing and multiplying by 1000 cuts the offset to whole seconds: 12,345 ms becomes
        // 12,000 ms.
        s.STime = kBegin.addMilliseconds(start(rng) / 1000 * 1000);
        // Keys advance by two so that each session has its own pair: i = 3 gives OutKey 16 and,
        // for a finished session, InKey 17. A refused one uses its OutKey for both.
        s.OutKey = 10 + 2 * i;
        const int k = kind(rng);
        // The draw k runs from 0 to 99: 0-4 is refused (about 5%), 5 is still open (1%), 6-15 is
        // borrowed (10%) and the rest is ordinary use.
        if (k < 5) {  // refused
            s.IsDenied = true;
            s.ETime = s.STime;
            s.InKey = s.OutKey;
        } else if (k < 6) {  // still open
            // ETime and InKey keep their defaults here; computeOnly recognises an open session by
            // an ETime that isNone().
            s.Count = 1;
        } else {
            s.IsRental = k < 16;
            s.ETime = s.STime.addMilliseconds(length(rng) / 1000 * 1000);
            s.InKey = s.OutKey + 1;
        }
        s.SetDayOfWeek();
        out.push_back(std::move(s));
    }
    return out;
}

void fill(db::Attachment& att, const std::vector<SUseStatus>& sessions) {
    // One transaction and one statement serve all rows; each pass only sets new parameter values.
    // Nothing is committed until every insert has succeeded.
    db::Transaction tr(att);
    tr.start();
    db::Statement ins(
        att, tr,
        "insert into LOG_SUMMARY(OUTTIME, INTIME, PRODUCTCODE, PRODUCT, COUNTER, USERID, PCID, RENTAL,"
        " OUTKEY, INKEY) values (:O, :I, :C, :P, :N, :U, :PC, :R, :OK, :IK)");
    for (const auto& s : sessions) {
        ins.set("O", s.STime);
        ins.set("I", s.ETime);
        ins.set("C", s.ProductCode);
        ins.set("P", s.Product);
        ins.set("N", s.Count);
        ins.set("U", s.UserID);
        ins.set("PC", s.PCID);
        // RENTAL carries three states in one column: -1 refused, 1 borrowed, 0 ordinary. Refusal
        // is tested first, so it wins over IsRental.
        ins.set("R", s.IsDenied ? -1 : (s.IsRental ? 1 : 0));
        ins.set("OK", s.OutKey);
        ins.set("IK", s.InKey);
        ins.execute();
    }
    // The 20 licences here match the count that main passes in its product list; change the two
    // together.
    db::Statement product(att, tr, "insert into PRODUCT(PRODUCT, LICENCE) values ('CAD', 20)");
    product.execute();
    tr.commit();
}

// Times of day are milliseconds from midnight: 8 hours is 28,800,000 and 18 hours is 64,800,000.
// The weekdays 1 to 5 are combined as bits in one mask.
TRangeFilter workingHours() {
    TRangeFilter f;
    f.timeBand = true;
    f.beginTime = 8 * TDateTime::msPerHour;
    f.endTime = 18 * TDateTime::msPerHour;
    f.weekFilter = true;
    for (int d = 1; d <= 5; ++d) {
        f.sWeek |= weekdayBit(d);
    }
    return f;
}

// Only secs, the elapsed time, is compared with target; cpu is printed beside it to show how much
// of the wait was computation.
struct Figure {
    std::string name;
    double secs;
    double cpu;  // processor time of this process (the database engine runs inside it)
    double target;
};

double cpuSeconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// The computations alone: trend sampling, minute sums of every session and the
// distribution of every session over daily buckets.
double computeOnly(const std::vector<SUseStatus>& sessions, int days) {
    TTrendSettings trend;
    trend.begin = kBegin;
    trend.end = kBegin.addDays(days);
    trend.now = trend.end;
    trend.unit = TTrendUnit::Month;
    // At 60-second steps a year of 365 days spans 525,600 steps, so the trend's share of the work
    // depends on the days as well as on the sessions.
    trend.stepSeconds = 60;
    TListSettings list;
    list.begin = kBegin;
    list.end = kBegin.addDays(days);
    list.unit = TListUnit::Day;
    list.frame = workingHours();
    return timed([&] {
        // Every result flows into a volatile variable; otherwise the compiler could drop
        // computations whose results nobody reads. The settings are built before the timer starts
        // and are not counted.
        volatile int64_t sink = 0;
        sink = sink + static_cast<int64_t>(TrendPoints(sessions, trend, trend.end).size());
        for (const auto& s : sessions) {
            // An open session has no end of its own, so it is counted up to the end of the range.
            sink = sink + CountMinutesInRange(list.frame, s.STime, s.ETime.isNone() ? list.end : s.ETime);
        }
        TDistributionRow row;
        // The column count depends on the range and unit alone, so it is computed once and passed
        // in for every session.
        const int64_t columns = DistributionColumns(list.begin, list.end, list.unit).columns;
        for (const auto& s : sessions) {
            if (!s.ETime.isNone()) {
                AddDistributionMinutes(s, list, row, columns);
            }
        }
        sink = sink + row.total.value_or(0);
    });
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
    // Declared before att, so it is destroyed after it: the folder object outlives the attachment
    // to the database file inside it.
    test::TempDir dir;
    const std::string file = dir.file("cache.fdb");
    test::createSchemaDatabase(test::embeddedParams(file));
    db::Attachment att;
    att.attach(test::embeddedParams(file));
    const auto sessions = makeSessions(n, 365, 1);
    std::printf("filling the cache with %d sessions: %.2f s\n", n, timed([&] { fill(att, sessions); }));

    const TDateTime end = kBegin.addDays(365);
    // The reports' clock stands one day after the range, so the whole year is already past for
    // them.
    const TDateTime now = end.addDays(1);
    const std::vector<TLicensedProduct> products = {{"CAD", 20, ""}};
    std::vector<Figure> figures;
    // Gives each report its own read transaction and runs it twice, recording the second run only.
    // Processor time is read just outside the timed call, so it covers the same work.
    auto measure = [&](const std::string& name, const std::function<void(const TReportSource&)>& work) {
        db::Transaction tr(att, {db::Access::Read});
        tr.start();
        const TReportSource source{att, tr, {}, {}};
        work(source);  // a first run warms the page cache
        const double cpu0 = cpuSeconds();
        const double wall = timed([&] { work(source); });
        figures.push_back({name, wall, cpuSeconds() - cpu0, 0.5});
        tr.commit();
    };

    measure("trend, a year at 60 s steps", [&](const TReportSource& source) {
        TTrendSettings s;
        s.products = {"CAD"};
        s.begin = kBegin;
        s.end = end;
        s.now = now;
        s.unit = TTrendUnit::Month;
        s.stepSeconds = 60;
        (void)TransView(s, source);
    });
    measure("utilisation, a year, working hours", [&](const TReportSource& source) {
        TRateSettings s;
        s.products = products;
        s.begin = kBegin;
        s.end = end;
        s.now = now;
        s.includeBlank = true;
        s.frame = workingHours();
        (void)RateView(s, source);
    });
    measure("cumulative time, a year, working hours", [&](const TReportSource& source) {
        TTotalSettings s;
        s.products = products;
        s.begin = kBegin;
        s.end = end;
        s.now = now;
        s.frame = workingHours();
        (void)TotalView(s, source);
    });
    auto listSettings = [&](TListUnit unit, const TRangeFilter& frame) {
        TListSettings s;
        s.products = {"CAD"};
        s.itemRental = s.itemDeny = true;
        s.begin = kBegin;
        s.end = end;
        s.now = now;
        s.unit = unit;
        s.frame = frame;
        return s;
    };
    measure("usage list, a year", [&](const TReportSource& source) {
        (void)ListView(listSettings(TListUnit::Hour, {}), TListTab::UseList, source);
    });
    measure("distribution, a year by day, working hours", [&](const TReportSource& source) {
        (void)ListView(listSettings(TListUnit::Day, workingHours()), TListTab::Distribution, source);
    });
    // From here on nothing reads the database; the remaining measurements use sessions in memory.
    att.detach();

    bool ok = true;
    std::printf("\n%-45s %10s %10s %8s\n", "report (read from the cache)", "seconds", "cpu", "target");
    for (const auto& f : figures) {
        // Exactly 0.5 s still meets the target. One miss turns ok false for good, but the
        // remaining figures are still printed.
        const bool met = f.secs <= f.target;
        ok = ok && met;
        std::printf("%-45s %10.3f %10.3f %8.2f %s\n", f.name.c_str(), f.secs, f.cpu, f.target,
                    met ? "ok" : "MISSED");
    }

    std::printf("\ncomputation alone (trend at 60 s + minute sums + daily distribution), best of 5:\n");
    std::printf("%-30s %10s %14s\n", "case", "seconds", "vs. 20000/365");
    auto best = [](const std::vector<SUseStatus>& sessions, int days) {
        // Interruptions by other processes only add time, so the smallest of five runs is the
        // steadiest estimate. The start value just has to exceed any real run.
        double t = 1e9;
        for (int i = 0; i < 5; ++i) {
            t = std::min(t, computeOnly(sessions, days));
        }
        return t;
    };
    // The reference for every ratio below is the requested n over 365 days, so the row with that
    // same case should come out near 1.00x.
    const double base = best(makeSessions(n, 365, 2), 365);
    for (const int count : {n / 2, n, 2 * n, 4 * n}) {
        const double t = best(makeSessions(count, 365, 2), 365);
        std::printf("%6d sessions, 365 days      %10.4f %13.2fx\n", count, t, t / base);
    }
    // Here the session count stays fixed and the range grows: 1460 days means 2,102,400 trend
    // steps, four times those of 365 days.
    for (const int days : {182, 365, 730, 1460}) {
        const double t = best(makeSessions(n, days, 3), days);
        std::printf("%6d sessions, %4d days     %10.4f %13.2fx\n", n, days, t, t / base);
    }
    // The exit code reflects the report targets alone; the scaling ratios are for reading and
    // cannot fail the run.
    return ok ? 0 : 1;
}
