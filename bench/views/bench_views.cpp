// Report views over one year of usage sessions: each view on its page, with the test
// host of the view tests, reading an embedded cache database of N sessions of one
// product (default 20,000). Every view runs once to warm up, then RUNS times (default
// 5) its computation and drawing (the chart or grid update and one grab() of the page
// to force the painting); the median of each is set against a target of 1 s.
//
//   QT_QPA_PLATFORM=offscreen kova_bench_views [SESSIONS] [RUNS]
#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "db/transaction.h"
#include "ui/chart_helpers.h"
#include "ui/list_view.h"
#include "ui/rate_view.h"
#include "ui/report_pages.h"
#include "ui/state_view.h"
#include "ui/total_view.h"
#include "ui/trend_view.h"
#include "view_fixture.h"

namespace {

using namespace kova;
using Clock = std::chrono::steady_clock;

const TDateTime kBegin = TDateTime::fromParts(2026, 1, 1);
const TDateTime kEnd = kBegin.addDays(365);
// Late afternoon of the year's last day: the state view shows a busy day.
const TDateTime kNow = kEnd.addDays(-1).addMinutes(16 * 60 + 20);

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// The view tests' window: a cache and a server database, both embedded, and the
// host the views report to.
class Year : public test::ViewTest {
  public:
    void TestBody() override {}
    void setUp() { SetUp(); }
    void tearDown() { TearDown(); }
    test::TestHost& windowHost() { return *host; }

    // Sessions over the year from kBegin: 5 minutes to 8 hours, a few borrowed, refused
    // or still open, on 80 PCs of 50 users; one transaction for all of them.
    void fill(int count, unsigned seed) {
        addProduct("CAD", 20);
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int64_t> start(0, 365 * TDateTime::msPerDay - 1);
        std::uniform_int_distribution<int64_t> length(5 * TDateTime::msPerMinute, 8 * TDateTime::msPerHour);
        std::uniform_int_distribution<int> kind(0, 99);
        db::Transaction tr(module->dbLocal);
        tr.start();
        db::Statement ins(
            module->dbLocal, tr,
            "insert into LOG_SUMMARY(OUTTIME, INTIME, PRODUCTCODE, PRODUCT, COUNTER, USERID, PCID, RENTAL,"
            " OUTKEY, INKEY) values (:O, :I, 'CAD_F', 'CAD', :N, :U, :PC, :R, :OK, :IK)");
        for (int i = 0; i < count; ++i) {
            const TDateTime out = kBegin.addMilliseconds(start(rng) / 1000 * 1000);
            const int outKey = 10 + 2 * i;
            const int k = kind(rng);
            const bool denied = k < 5;
            const bool open = k == 5;
            ins.set("O", out);
            ins.set("I",
                    denied ? out : (open ? TDateTime() : out.addMilliseconds(length(rng) / 1000 * 1000)));
            ins.set("N", open ? 1 : 0);
            ins.set("U", "user" + std::to_string(i % 50));
            ins.set("PC", "PC" + std::to_string(i % 80));
            ins.set("R", denied ? -1 : (k < 16 ? 1 : 0));
            ins.set("OK", outKey);
            ins.set("IK", denied ? outKey : (open ? 0 : outKey + 1));
            ins.execute();
        }
        tr.commit();
    }
};

struct Figure {
    std::string name;
    double warm;
    double median;
    double best;
    double worst;
};

// One warm-up run, then `runs` timed runs of the view's work and a grab() of its page.
Figure measure(const std::string& name, QWidget& page, int runs, const std::function<void()>& work) {
    page.resize(1100, 650);
    page.show();
    QApplication::processEvents();
    auto once = [&] {
        const auto t0 = Clock::now();
        work();
        QApplication::processEvents();
        (void)page.grab();
        return seconds(t0, Clock::now());
    };
    Figure f{name, once(), 0, 0, 0};
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        times.push_back(once());
    }
    std::sort(times.begin(), times.end());
    const size_t mid = times.size() / 2;
    f.median = times.size() % 2 == 1 ? times[mid] : (times[mid - 1] + times[mid]) / 2;
    f.best = times.front();
    f.worst = times.back();
    page.hide();
    std::fprintf(stderr, "%s: %.3f s\n", name.c_str(), f.median);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
    const int runs = std::max(1, argc > 2 ? std::atoi(argv[2]) : 5);
    const double target = 1.0;

    Year year;
    year.setUp();
    const auto f0 = Clock::now();
    year.fill(n, 1);
    std::printf("filling the cache with %d sessions: %.2f s\n", n, seconds(f0, Clock::now()));
    test::TestHost& host = year.windowHost();
    auto now = [] { return kNow; };
    auto period = [](QDateTimeEdit* begin, QDateTimeEdit* end) {
        begin->setDateTime(ui::toQDateTime(kBegin));
        end->setDateTime(ui::toQDateTime(kEnd));
    };

    std::vector<Figure> figures;
    {
        ui::TStatePage page;
        ui::TStateView view(page, host);
        view.clock = now;
        figures.push_back(measure("state (chart), rebuilt", page, runs, [&] { view.StateView(true); }));
        page.pcState->setCurrentWidget(page.gridState);
        figures.push_back(measure("state (list), rebuilt", page, runs, [&] { view.StateView(true); }));
    }
    {
        ui::TTransPage page;
        ui::TTransView view(page, host);
        view.clock = now;
        period(page.dtTransBegin, page.dtTransEnd);
        figures.push_back(measure("trend, a year at 60 s steps", page, runs, [&] { view.TransView(true); }));
    }
    {
        ui::TRatePage page;
        ui::TRateView view(page, host);
        view.clock = now;
        period(page.dtRateBegin, page.dtRateEnd);
        page.cboxRateBlank->setChecked(true);
        figures.push_back(measure("utilisation, a year", page, runs, [&] { view.RateView(); }));
    }
    {
        ui::TTotalPage page;
        ui::TTotalView view(page, host);
        view.clock = now;
        period(page.dtTotalBegin, page.dtTotalEnd);
        figures.push_back(measure("cumulative time, a year", page, runs, [&] { view.TotalView(); }));
    }
    {
        ui::TListPage page;
        ui::TListView view(page, host);
        view.clock = now;
        period(page.dtListBegin, page.dtListEnd);
        page.checkListRental->setChecked(true);
        page.checkListDeny->setChecked(true);
        page.pcList->setCurrentIndex(0);
        figures.push_back(measure("usage list, a year", page, runs, [&] { view.ListView(); }));
        std::printf("usage list rows: %d\n", page.gridUseList->rowCount());
        page.pcList->setCurrentIndex(1);
        page.radioListDay->setChecked(true);
        figures.push_back(measure("distribution, a year by day", page, runs, [&] { view.ListView(); }));
        std::printf("distribution rows x columns: %d x %d\n", page.gridSumList->rowCount(),
                    page.gridSumList->columnCount());
    }
    year.tearDown();

    bool ok = true;
    std::printf("\n%-32s %8s %8s %8s %8s %8s\n", "view (compute + draw + grab)", "warm-up", "median", "best",
                "worst", "target");
    for (const Figure& f : figures) {
        const bool met = f.median <= target;
        ok = ok && met;
        std::printf("%-32s %8.3f %8.3f %8.3f %8.3f %8.2f %s\n", f.name.c_str(), f.warm, f.median, f.best,
                    f.worst, target, met ? "ok" : "MISSED");
    }
    std::printf("(median of %d runs, %d sessions)\n", runs, n);
    return ok ? 0 : 1;
}
