// The tool's window at the size of a whole site: the real main window (the code of
// kova_tool but main()) on a copy of a site that kova_bench_site built (SERVER.FDB, a
// synced CACHE.FDB and the Tovimark settings folder), on the offscreen platform.
//
//   QT_QPA_PLATFORM=offscreen kova_bench_tool SITE_DIR [--runs N] [--work DIR] [--pages LIST]
//
// --pages takes some of state,trend,rate,total,list,dist,sync (comma-separated; all by
// default), for a profile of one of them.
// The site's databases are copied into the work folder (default: SITE_DIR/../tool-bench)
// and the settings rewritten to point at the copies, so the site itself is never
// written. Measured, each beside its goal:
//   - open: from the window's construction (connections, settings) until its first page,
//     the state page, is drawn;
//   - each page refreshed (state, trend, rate, total, list, dist) over the tool's default
//     period (the week up to the site's last day) and over the year, with the drawing
//     (one grab() of the window), the best of the runs;
//   - the state page's minute refresh (the window's timer): CPU time of the window's
//     thread and of the whole process, wall time;
//   - a synchronisation pass through the window's worker after a minute's new usage
//     records were added to the server database (a busy minute of the last day, again
//     one day later);
//   - the peak resident memory of the process, and the resident memory after each page.
// The window's clock is the site's last day at 12:00, as kova_bench_site's state.
#include <sys/resource.h>
#include <time.h>

#include <QApplication>
#include <QChartView>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "db/lm_log_writer.h"
#include "db/statement.h"
#include "db/tdbmodule.h"
#include "db/transaction.h"
#include "engine/sync_thread.h"
#include "tool/main_form.h"
#include "ui/chart_helpers.h"
#include "ui/report_pages.h"
#include "ui/view_base.h"

namespace {

namespace fs = std::filesystem;
using namespace kova;
using Steady = std::chrono::steady_clock;

double since(Steady::time_point t0) {
    return std::chrono::duration<double>(Steady::now() - t0).count();
}

double cpuSeconds(clockid_t id) {
    timespec ts{};
    clock_gettime(id, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

long peakRssMb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

long currentRssMb() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024) / 1024;
}

struct Figure {
    std::string name;
    double value;
    std::string unit;
    std::string goal;
    long rssMb;
};

std::vector<Figure> figures;

void show(const std::string& name, double value, const std::string& unit, const std::string& goal) {
    figures.push_back({name, value, unit, goal, currentRssMb()});
    std::printf("%-34s %9.3f %-4s  goal %-22s rss %5ld MB\n", name.c_str(), value, unit.c_str(), goal.c_str(),
                figures.back().rssMb);
    std::fflush(stdout);
}

std::string readText(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The site's databases and settings in the work folder. Every file the settings name
// (the databases, the service's log) is turned to the file of that name in the work
// folder, whatever folder the site was built in, so that nothing outside the work
// folder is ever opened.
void copySite(const fs::path& site, const fs::path& work) {
    fs::remove_all(work);
    fs::create_directories(work / "Tovimark" / "KOVA");
    for (const char* f : {"SERVER.FDB", "CACHE.FDB"}) {
        fs::copy_file(site / f, work / f);
    }
    for (const char* ini : {"kova_tool.ini", "kova_service.ini"}) {
        const fs::path in = site / "Tovimark" / "KOVA" / ini;
        if (!fs::exists(in)) {
            continue;
        }
        std::istringstream lines(readText(in));
        std::ofstream out(work / "Tovimark" / "KOVA" / ini);
        for (std::string line; std::getline(lines, line);) {
            const size_t eq = line.find('=');
            const std::string key = eq == std::string::npos ? std::string() : line.substr(0, eq);
            if (key == "LocalDBFile" || key == "RemoteDBFile" || key == "LogFile") {
                const std::string value = line.substr(eq + 1);
                line = key + "=" + (value.empty() ? value : (work / fs::path(value).filename()).string());
            }
            out << line << "\n";
        }
    }
}

db::ConnectParams embedded(const fs::path& file) {
    db::ConnectParams p;
    p.database = file.string();
    return p;
}

// The last checkout of the cache: the site's last day.
TDateTime lastCheckout(const fs::path& cache) {
    db::Attachment att;
    att.attach(embedded(cache));
    db::Transaction tr(att, {db::Access::Read, false, true, true});
    tr.start();
    db::Statement q(att, tr, "select max(OUTTIME) from LOG_SUMMARY");
    q.execute();
    const TDateTime t = q.eof() || q.field(0).isNull() ? TDateTime::now() : q.field(0).asDateTime();
    q.close();
    tr.commit();
    att.detach();
    return t;
}

// Adds to the server database a copy of the usage records of the minute from the first
// checkout or checkin at or after `minute`, one day later, under new keys; returns how
// many.
int addMinuteOfRecords(const fs::path& server, TDateTime minute) {
    db::Attachment att;
    att.attach(embedded(server));
    db::Transaction tr(att);
    tr.start();
    std::vector<db::LmLogRecord> records;
    int64_t key = 0;
    {
        db::Statement top(att, tr, "select max(LOGKEY) from LM_LOG");
        top.execute();
        key = top.field(0).isNull() ? 0 : top.field(0).asInt64();
        top.close();
        // The minute from the first checkout or checkin at or after `minute`.
        db::Statement first(att, tr,
                            "select min(LOGTIME) from LM_LOG where LOGTIME >= :A and STATUS in ('OUT','IN')");
        first.set("A", minute);
        first.execute();
        if (!first.field(0).isNull()) {
            minute = first.field(0).asDateTime();
        }
        first.close();
        db::Statement q(
            att, tr,
            "select LOGTIME, SERVERID, PROCID, STATUS, COUNTER, PRODUCTCODE, PRODUCT, USERPC, USERID,"
            " PCID, CONTENT, LICENCES, SERVERKEY from LM_LOG where LOGTIME >= :A and LOGTIME < :B"
            " order by LOGKEY");
        q.set("A", minute);
        q.set("B", minute.addMinutes(1));
        for (q.execute(); !q.eof(); q.next()) {
            db::LmLogRecord r;
            r.logKey = ++key;
            r.logTime = q.field("LOGTIME").asDateTime().addDays(1);
            r.serverId = q.field("SERVERID").asString();
            r.procId = q.field("PROCID").asString();
            r.status = q.field("STATUS").asString();
            r.counter = q.field("COUNTER").asInt();
            r.productCode = q.field("PRODUCTCODE").asString();
            r.product = q.field("PRODUCT").asString();
            r.userPc = q.field("USERPC").asString();
            r.userId = q.field("USERID").asString();
            r.pcId = q.field("PCID").asString();
            r.content = q.field("CONTENT").asString();
            r.licences = q.field("LICENCES").isNull() ? 1 : q.field("LICENCES").asInt();
            r.serverKey = q.field("SERVERKEY").isNull() ? 1 : q.field("SERVERKEY").asInt();
            records.push_back(std::move(r));
        }
        q.close();
    }
    db::LmLogWriter writer(att, tr, db::LmLogWriter::Mode::Insert, db::LmLogWriter::ReplTime::Default);
    for (const auto& r : records) {
        writer.add(r);
    }
    writer.flush();
    tr.commit();
    tr.start();
    db::Statement seq(
        att, tr, "select gen_id(SEQ_LOGKEY, cast(:N as bigint) - gen_id(SEQ_LOGKEY, 0)) from RDB$DATABASE");
    seq.set("N", key);
    seq.execute();
    seq.close();
    tr.commit();
    att.detach();
    return static_cast<int>(records.size());
}

bool waitFor(const std::function<bool()>& done, int seconds) {
    return QTest::qWaitFor(done, seconds * 1000);
}

// Best wall time of `runs` runs of `work` and a grab() of the window.
double best(QWidget& window, int runs, const std::function<void()>& work) {
    double b = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Steady::now();
        work();
        QApplication::processEvents();
        (void)window.grab();
        b = std::min(b, since(t0));
    }
    return b;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: kova_bench_tool SITE_DIR [--runs N] [--work DIR]\n");
        return 2;
    }
    const fs::path site = fs::absolute(argv[1]);
    fs::path work = site.parent_path() / "tool-bench";
    int runs = 3;
    std::string only;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--runs") {
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (a == "--work") {
            work = fs::absolute(argv[i + 1]);
        } else if (a == "--pages") {
            only = "," + std::string(argv[i + 1]) + ",";
        }
    }
    auto wanted = [&](const std::string& name) {
        return only.empty() || only.find("," + name + ",") != std::string::npos;
    };
    copySite(site, work);
    // The settings folder of the site, and a window state of no earlier session.
    ::setenv("ALLUSERSPROFILE", work.c_str(), 1);
    ::setenv("APPDATA", work.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (work / "runtime").c_str(), 1);
    fs::create_directories(work / "runtime");
    fs::permissions(work / "runtime", fs::perms::owner_all);

    const TDateTime last = lastCheckout(work / "CACHE.FDB");
    const TDateTime end = last.date().addDays(1);
    const TDateTime now = last.date().addHours(12);
    std::printf("site %s, last day %s, work %s\n", site.c_str(),
                ui::toQDateTime(last.date()).toString(QStringLiteral("yyyy-MM-dd")).toStdString().c_str(),
                work.c_str());

    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("kova_tool"));
    app.setOrganizationName(QStringLiteral("Tovimark"));

    // Open: the window, its connections and the first page drawn.
    const auto open0 = Steady::now();
    db::TDBModule module;
    tool::TMainForm form(module);
    for (const std::string& file : {module.LocalDBFile(), module.RemoteDBFile()}) {
        if (fs::path(file).parent_path() != work) {
            std::fprintf(stderr, "the settings name %s, outside the work folder\n", file.c_str());
            return 1;
        }
    }
    for (ui::TReportView* view : form.findChildren<ui::TReportView*>()) {
        view->clock = [now] { return now; };
    }
    form.show();
    QChartView* stateChart = form.statePage->chartState;
    if (!waitFor(
            [&] { return !form.FirstShow && !form.isWorking() && !stateChart->chart()->series().isEmpty(); },
            600)) {
        std::fprintf(stderr, "the first page was not drawn\n");
        return 1;
    }
    (void)form.grab();
    show("open, first page drawn", since(open0), "s", "<= 1 s");

    // Every refresh waits for the worker's first pass to end, so that the figures are
    // the window's own.
    engine::TSyncThread* worker = form.syncThread();
    if (worker != nullptr) {
        const auto p0 = Steady::now();
        worker->SyncRequest = true;
        waitFor([&] { return worker->passCount.load() > 0; }, 600);
        show("sync pass, idle", since(p0), "s", "");
    }

    if (wanted("state")) {
        show("state, refresh (rebuild)",
             best(form, runs, [&] { QTest::mouseClick(form.statePage->btnStateReset, Qt::LeftButton); }), "s",
             "<= 0.2 s + drawing");
        form.statePage->checkStateAuto->setChecked(true);
        double thread = 1e9;
        double computed = 1e9;  // before the painting
        double process = 1e9;
        double wall = 1e9;
        for (int i = 0; i < runs; ++i) {
            const double t0 = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
            const double p0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
            const auto w0 = Steady::now();
            form.timerIntervalTimer();
            computed = std::min(computed, cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - t0);
            QApplication::processEvents();
            (void)form.grab();
            thread = std::min(thread, cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - t0);
            process = std::min(process, cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - p0);
            wall = std::min(wall, since(w0));
        }
        show("state, minute refresh CPU (window)", thread, "s", "<= 0.2 s CPU");
        show("  of it before the painting", computed, "s", "");
        show("state, minute refresh CPU (process)", process, "s", "<= 0.2 s CPU");
        show("state, minute refresh wall", wall, "s", "");
    }

    struct Page {
        const char* name;
        unsigned index;
        QDateTimeEdit* begin;
        QDateTimeEdit* endEdit;
        std::function<void()> refresh;
        const char* weekGoal;
        const char* yearGoal;
    };
    const std::vector<Page> pages = {
        {"trend", 1, form.transPage->dtTransBegin, form.transPage->dtTransEnd,
         [&] { QTest::mouseClick(form.transPage->btnTransReset, Qt::LeftButton); }, "<= 1 s + drawing",
         "<= 3 s (by hour 5 s)"},
        {"rate", 2, form.ratePage->dtRateBegin, form.ratePage->dtRateEnd,
         [&] { QTest::mouseClick(form.ratePage->btnRateReset, Qt::LeftButton); }, "<= 1 s + drawing",
         "<= 3 s + drawing"},
        {"total", 3, form.totalPage->dtTotalBegin, form.totalPage->dtTotalEnd,
         [&] { QTest::mouseClick(form.totalPage->btnTotalReset, Qt::LeftButton); }, "<= 1 s + drawing",
         "<= 3 s + drawing"},
        {"list", 4, form.listPage->dtListBegin, form.listPage->dtListEnd,
         [&] {
             form.listPage->pcList->setCurrentIndex(0);
             QTest::mouseClick(form.listPage->btnUseReset, Qt::LeftButton);
         },
         "<= 1 s + drawing", "<= 3 s + drawing"},
        {"dist", 4, form.listPage->dtListBegin, form.listPage->dtListEnd,
         [&] {
             if (form.listPage->pcList->currentIndex() != 1) {
                 form.listPage->pcList->setCurrentIndex(1);  // computes once
             }
             QTest::mouseClick(form.listPage->btnSumReset, Qt::LeftButton);
         },
         "<= 1 s + drawing", "<= 3 s + drawing"},
    };
    for (const Page& p : pages) {
        if (!wanted(p.name)) {
            continue;
        }
        p.endEdit->setDateTime(ui::toQDateTime(end));
        p.begin->setDateTime(ui::toQDateTime(end.addDays(-7)));
        const auto s0 = Steady::now();
        form.SelectSumPanel(p.index, true);
        waitFor([&] { return !form.isWorking(); }, 600);
        QApplication::processEvents();
        (void)form.grab();
        show(std::string(p.name) + ", page shown (week)", since(s0), "s", "");
        show(std::string(p.name) + ", week", best(form, runs, p.refresh), "s", p.weekGoal);
        p.begin->setDateTime(ui::toQDateTime(end.addDays(-365)));
        show(std::string(p.name) + ", year", best(form, runs, p.refresh), "s", p.yearGoal);
    }
    {
        const auto b0 = Steady::now();
        form.SelectSumPanel(0, true);
        waitFor([&] { return !form.isWorking(); }, 600);
        QApplication::processEvents();
        (void)form.grab();
        show("back to the state page", since(b0), "s", "<= 0.2 s + drawing");
    }

    // A synchronisation pass after a busy minute of the last day, again a day later.
    if (worker != nullptr && wanted("sync")) {
        const int added = addMinuteOfRecords(work / "SERVER.FDB", last.date().addHours(10));
        const uint64_t before = worker->passCount.load();
        const auto t0 = Steady::now();
        worker->SyncRequest = true;
        waitFor([&] { return worker->passCount.load() > before; }, 600);
        const double pass = since(t0);
        QApplication::processEvents();
        std::printf("  (%d new records; the window's notice: %s)\n", added,
                    form.labelNotice->text().toStdString().c_str());
        show("sync pass, a minute's new records", pass, "s", "<= 0.2 s");

        // The same pass without the worker's pauses between tables (TableYield), on a
        // worker of its own once the window's has ended: the pass's work alone.
        const int again = addMinuteOfRecords(work / "SERVER.FDB", last.date().addHours(11));
        engine::SyncHandlers quick;
        quick.TableYield = std::chrono::milliseconds(0);
        {
            // The window's worker ends first, so that the two never copy at once.
            worker->Terminate();
            worker->WaitFor();
            engine::TSyncThread alone(module, quick, true);
            alone.Start();
            const auto a0 = Steady::now();
            alone.SyncRequest = true;
            waitFor([&] { return alone.passCount.load() > 0; }, 600);
            std::printf("  (%d new records)\n", again);
            show("sync pass, new records, no pauses", since(a0), "s", "<= 0.2 s");
        }
    }
    show("peak memory", static_cast<double>(peakRssMb()), "MB", "<= 500 MB");
    form.close();
    return 0;
}
