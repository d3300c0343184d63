// Report and sync speed at the scale of whole sites, through the real programs:
//   S: 25 users, 10 features, 30 days; M: 200 users, 40 features, 180 days;
//   L: 1,000 users, 80 features, 365 days; XL: 1,000 users, 150 features, 3 years.
// Each site's debug log is written by flexlm-sim with a fixed seed and collected by
// kova_service --once into a server database, once, and kept in the site folder (beside
// the build); the collection time is kept with it. Each run then makes a fresh cache,
// times kova_report's first sync and an idle sync, and every report over the log's last
// day, last 30 days and last 365 days, against an SQL baseline through the same engine
// (sessions per product per day over the period). The first sync is set against the
// engine's own rate for the rows it writes: the same usage records and sessions inserted
// into a new cache by a plain prepared insert each. Each line gives the time (the best of
// the runs), its ratio to the period's baseline, the growth from the size before (when
// that size's last figures are kept) and the peak memory of the process.
//
//   kova_bench_site [S|M|L|XL ...] [--runs N] [--keep-cache] [--rebuild] [--dir DIR] [--bin DIR]
//
// Without sizes, S alone. --keep-cache reuses the cache of the last run instead of a
// first sync (quick reruns at L); --rebuild writes and collects the sites again; --bin
// takes flexlm-sim, kova_admin, kova_service and kova_report from another folder (the
// programs of an earlier build kept for a comparison).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "core/datetime.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "support/fb_test_env.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace kova;
using Clock = std::chrono::steady_clock;

struct Site {
    std::string name;
    int users;
    int features;
    int days;
};

// XL is asked by name only: writing and collecting it takes a quarter of an hour.
const Site kSites[] = {{"S", 25, 10, 30}, {"M", 200, 40, 180}, {"L", 1000, 80, 365}, {"XL", 1000, 150, 1095}};
const char* kStart = "2025-01-06";

struct Run {
    double seconds = 0;
    long maxRssKb = 0;  // peak resident memory of the process
};

std::vector<std::string> environment(const fs::path& site) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string v = *e;
        if (v.rfind("ALLUSERSPROFILE=", 0) != 0 && v.rfind("APPDATA=", 0) != 0) {
            env.push_back(v);
        }
    }
    env.push_back("ALLUSERSPROFILE=" + site.string());
    env.push_back("APPDATA=" + site.string());
    return env;
}

// Runs work that opens a database in a child process of its own and returns its
// figures (a value copied through a pipe). The benchmark itself never loads the engine:
// a program it starts counts the starter's memory at its start in its peak, so the
// starter stays small.
template <typename Work>
auto inChild(Work work) -> decltype(work()) {
    using Figures = decltype(work());
    static_assert(std::is_trivially_copyable_v<Figures>);
    int fds[2];
    if (pipe(fds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    const pid_t pid = fork();
    if (pid < 0) {
        throw std::runtime_error("fork failed");
    }
    if (pid == 0) {
        close(fds[0]);
        Figures value{};
        int code = 0;
        try {
            value = work();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "kova_bench_site: %s\n", e.what());
            code = 1;
        }
        if (write(fds[1], &value, sizeof value) != static_cast<ssize_t>(sizeof value)) {
            code = 1;
        }
        close(fds[1]);
        std::fflush(nullptr);
        _exit(code);
    }
    close(fds[1]);
    Figures value{};
    const ssize_t got = read(fds[0], &value, sizeof value);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got != static_cast<ssize_t>(sizeof value) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("a database step of the benchmark failed");
    }
    return value;
}

// Runs a program with the site's settings folders, standard output to `out` (or
// nowhere); throws when it fails.
Run run(const fs::path& site, const std::vector<std::string>& argv, const std::string& out = "/dev/null") {
    std::vector<std::string> env = environment(site);
    std::vector<char*> a;
    for (const auto& s : argv) {
        a.push_back(const_cast<char*>(s.c_str()));
    }
    a.push_back(nullptr);
    std::vector<char*> e;
    for (auto& s : env) {
        e.push_back(s.data());
    }
    e.push_back(nullptr);
    const std::string errFile = (site / "stderr.txt").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const auto t0 = Clock::now();
    const int rc = posix_spawn(&pid, a[0], &actions, nullptr, a.data(), e.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error("cannot start " + argv[0]);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0) {
        throw std::runtime_error("wait4 failed for " + argv[0]);
    }
    Run r;
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    r.maxRssKb = usage.ru_maxrss;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::ifstream err(errFile);
        std::stringstream text;
        text << err.rdbuf();
        std::string cmd;
        for (const auto& s : argv) {
            cmd += s + " ";
        }
        throw std::runtime_error(cmd + "failed: " + text.str());
    }
    return r;
}

// The features of a site: the simulator's catalogue first (so that some are borrowed),
// then further ones; licence counts grow with the users.
std::string featureList(const Site& site, std::vector<std::string>& names) {
    static const std::pair<const char*, int> catalogue[] = {
        {"ZEPRA", 40},
        {"ZEPRA_JPN", 4},
        {"ZEPRA_ENG", 2},
        {"ZEPRA_LITE_JPN", 3},
        {"ZEPRA_LITE_ENG", 1},
        {"ZEPRA_VIEWER_JPN", 5},
        {"ZEPRA_VIEWER_ENG", 2},
        {"ZEPRA_PRO_JPN", 3},
        {"ZEPRA_PRO_ENG", 2},
        {"ZEPRA_DRAFT_JPN", 2},
        {"ZEPRA_DRAFT_ENG", 1},
        {"ZEPRA_SHEET_JPN", 2},
        {"ZEPRA_SHEET_ENG", 1},
        {"ZEPRA_CAM_JPN", 2},
        {"ZEPRA_CAM_ENG", 1},
        {"ZEPRA_MOLD_JPN", 1},
        {"ZEPRA_MOLD_ENG", 1},
        {"ZEPRA_RENDER_JPN", 1},
        {"ZEPRA_RENDER_ENG", 1},
        {"ZEPRA_ANALYSIS_JPN", 1},
        {"ZEPRA_ANALYSIS_ENG", 1},
        {"ZP21_BASE_JPN", 3},
        {"ZP21_LITE_JPN", 2},
        {"ZP21_VIEWER_JPN", 3},
        {"ZP21_PRO_JPN", 2},
        {"ZP21_DRAFT_JPN", 2},
        {"ZP21_SHEET_JPN", 1},
        {"ZP21_CAM_JPN", 1},
        {"ZP21_MOLD_JPN", 1},
        {"ZP21_RENDER_JPN", 1},
        {"ZP21_ANALYSIS_JPN", 1},
        {"OTHER_CAD_JPN", 2},
        {"MATLAB", 10},
    };
    std::string list;
    for (int i = 0; i < site.features; ++i) {
        std::string name;
        int count = 0;
        if (i < static_cast<int>(std::size(catalogue))) {
            name = catalogue[i].first;
            count = catalogue[i].second;
        } else {
            char buf[32];
            std::snprintf(buf, sizeof buf, "CAE_TOOL_%02d", i);
            name = buf;
            count = 2;
        }
        count = std::max(1, count * site.users / 12);
        names.push_back(name);
        list += (list.empty() ? "" : ",") + name + ":" + std::to_string(count);
    }
    return list;
}

void writeFile(const fs::path& file, const std::string& text) {
    std::ofstream out(file);
    out << text;
}

std::map<std::string, double> readValues(const fs::path& file) {
    std::map<std::string, double> values;
    std::ifstream in(file);
    std::string key;
    double v = 0;
    while (in >> key >> v) {
        values[key] = v;
    }
    return values;
}

struct Programs {
    std::string sim, admin, service, report;
};

// Writes and collects a site's log; keeps the figures of that step in site.txt.
void buildSite(const Site& site, const fs::path& dir, const Programs& p) {
    fs::remove_all(dir);
    fs::create_directories(dir / "Tovimark" / "KOVA");
    const fs::path log = dir / "lmgrd.log";
    const fs::path server = dir / "SERVER.FDB";
    std::vector<std::string> names;
    const std::string features = featureList(site, names);
    std::printf("%s: writing %d days of %d users on %d features\n", site.name.c_str(), site.days, site.users,
                site.features);
    std::fflush(stdout);
    run(dir, {p.sim, "write-log", "--out", log.string(), "--seed", "22", "--start", kStart, "--days",
              std::to_string(site.days), "--users", std::to_string(site.users), "--features", features,
              "--eol", "lf"});
    run(dir, {p.admin, "create-db", server.string()});
    run(dir, {p.admin, "upgrade", server.string()});
    inChild([&] {
        db::Attachment att;
        att.attach(test::embeddedParams(server.string()));
        for (const auto& name : names) {
            test::execStatement(att,
                                "update or insert into PRODUCTLIST(CODE,DISPLAY) values(:C, "
                                "coalesce((select DISPLAY from PRODUCTLIST where CODE = :C), :C))",
                                [&](db::Statement& s) { s.set("C", name); });
        }
        att.detach();
        return 0.0;
    });
    writeFile(dir / "Tovimark" / "KOVA" / "kova_service.ini",
              "[Log]\nLogFile=" + log.string() + "\nInterval=1\n[DBModule]\nLocalServer=\nLocalDBFile=" +
                  server.string() + "\nRemoteServer=\nRemoteDBFile=" + server.string() + "\n");
    std::printf("%s: collecting\n", site.name.c_str());
    std::fflush(stdout);
    const Run collect = run(dir, {p.service, "--once"});
    int64_t lines = 0;
    {
        std::ifstream in(log);
        std::string line;
        while (std::getline(in, line)) {
            ++lines;
        }
    }
    inChild([&] {
        db::Attachment att;
        att.attach(test::embeddedParams(server.string()));
        test::execStatement(att, "update PRODUCT set LICENCE = :N where LICENCE = 0",
                            [&](db::Statement& s) { s.set("N", std::max(2, site.users / 10)); });
        att.detach();
        return 0.0;
    });
    writeFile(dir / "site.txt", "lines " + std::to_string(lines) + "\ncollection " +
                                    std::to_string(collect.seconds) + "\ncollection_mb " +
                                    std::to_string(collect.maxRssKb / 1024) + "\n");
}

struct Figure {
    std::string name;
    std::string period;  // "day", "month", "year" or empty
    Run run;
};

std::string text(TDateTime t) {
    const DateTimeParts p = t.parts();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d", p.year, p.month, p.day, p.hour, p.minute);
    return buf;
}

// Sessions per product per day over the period, fetched to the end: what a plain SQL
// aggregate over the same cache costs.
double baseline(const fs::path& cache, TDateTime begin, TDateTime end, int runs) {
    db::Attachment att;
    att.attach(test::embeddedParams(cache.string()));
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        db::Transaction tr(att);
        tr.start();
        const auto t0 = Clock::now();
        db::Statement q(att, tr,
                        "select PRODUCT, cast(OUTTIME as date), count(*) from LOG_SUMMARY"
                        " where OUTTIME >= :B and OUTTIME < :E group by 1, 2");
        q.set("B", begin);
        q.set("E", end);
        int64_t rows = 0;
        for (q.execute(); !q.eof(); q.next()) {
            ++rows;
        }
        q.close();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
        tr.commit();
    }
    att.detach();
    return best;
}

// Copies every row of a table from one database into the same table of another with
// one prepared insert per row, in one transaction: the engine's own rate for those rows.
int64_t copyRows(db::Attachment& from, db::Attachment& to, const std::string& table) {
    db::Transaction read(from);
    read.start();
    db::Transaction write(to);
    write.start();
    // The stored columns of the target (no computed ones), as both databases have them.
    std::string columns;
    std::string values;
    {
        db::Statement names(to, write,
                            "select trim(rf.RDB$FIELD_NAME) from RDB$RELATION_FIELDS rf join RDB$FIELDS f on "
                            "f.RDB$FIELD_NAME = rf.RDB$FIELD_SOURCE where rf.RDB$RELATION_NAME = :T and "
                            "f.RDB$COMPUTED_BLR is null order by rf.RDB$FIELD_POSITION");
        names.set("T", table);
        for (names.execute(); !names.eof(); names.next()) {
            const std::string name = names.field(0).asString();
            columns += (columns.empty() ? "" : ",") + name;
            values += (values.empty() ? ":" : ",:") + name;
        }
        names.close();
    }
    db::Statement q(from, read, "select " + columns + " from " + table);
    q.execute();
    db::Statement insert(to, write, "insert into " + table + "(" + columns + ") values(" + values + ")");
    std::vector<size_t> at;
    for (int i = 0; i < q.fieldCount(); ++i) {
        at.push_back(insert.paramPosition(q.fieldName(i)));
    }
    int64_t rows = 0;
    for (; !q.eof(); q.next()) {
        for (int i = 0; i < q.fieldCount(); ++i) {
            insert.setAt(at[static_cast<size_t>(i)], q.field(i).value());
        }
        insert.execute();
        ++rows;
    }
    q.close();
    write.commit();
    read.commit();
    return rows;
}

// The engine's insert rate for the rows a first sync writes: the usage records copied
// from the server database and the sessions of the synced cache, each inserted by a
// plain prepared insert into a new cache database. Returns the seconds it took.
double engineInsertBaseline(const fs::path& dir, const Programs& p, const fs::path& server,
                            const fs::path& cache, int64_t& rows) {
    const fs::path fresh = dir / "INSERT.FDB";
    fs::remove(fresh);
    run(dir, {p.admin, "create-db", fresh.string()});
    run(dir, {p.admin, "upgrade", fresh.string()});
    db::Attachment to;
    to.attach(test::embeddedParams(fresh.string()));
    db::Attachment fromServer;
    fromServer.attach(test::embeddedParams(server.string()));
    db::Attachment fromCache;
    fromCache.attach(test::embeddedParams(cache.string()));
    const auto t0 = Clock::now();
    rows = copyRows(fromServer, to, "LM_LOG") + copyRows(fromCache, to, "LOG_SUMMARY");
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    fromCache.detach();
    fromServer.detach();
    to.detach();
    fs::remove(fresh);
    return seconds;
}

// The pass the tool's sync runs every minute: on a copy of the site, the log grows by
// a minute's usage lines (the last ones written, a minute later), the service collects
// them, and the time is the sync that copies and summarises them.
Run minuteSync(const fs::path& dir, const Programs& p, int days) {
    const fs::path copy = dir / "minute";
    fs::remove_all(copy);
    fs::create_directories(copy / "Tovimark" / "KOVA");
    for (const char* file : {"SERVER.FDB", "CACHE.FDB", "lmgrd.log"}) {
        fs::copy_file(dir / file, copy / file);
    }
    const fs::path log = copy / "lmgrd.log";
    const fs::path server = copy / "SERVER.FDB";
    const fs::path cache = copy / "CACHE.FDB";
    writeFile(copy / "Tovimark" / "KOVA" / "kova_service.ini",
              "[Log]\nLogFile=" + log.string() + "\nInterval=1\n[DBModule]\nLocalServer=\nLocalDBFile=" +
                  server.string() + "\nRemoteServer=\nRemoteDBFile=" + server.string() + "\n");
    writeFile(copy / "Tovimark" / "KOVA" / "kova_tool.ini",
              "[DBModule]\nLocalServer=\nLocalDBFile=" + cache.string() +
                  "\nRemoteServer=\nRemoteDBFile=" + server.string() + "\n");
    run(copy, {p.service, "--once"});
    run(copy, {p.report, "sync"});
    // A minute of a site's usage: its lines per minute, from the last usage lines.
    std::vector<std::string> usage;
    std::string last;
    int64_t lines = 0;
    {
        std::ifstream in(log);
        std::string line;
        while (std::getline(in, line)) {
            ++lines;
            if (line.find(" OUT: ") != std::string::npos || line.find(" IN: ") != std::string::npos) {
                usage.push_back(line);
                if (usage.size() > 400) {
                    usage.erase(usage.begin(), usage.begin() + 200);
                }
            }
            if (line.size() > 8 && line[2] == ':' && line[5] == ':') {
                last = line.substr(0, 8);
            }
        }
    }
    const size_t perMinute =
        std::max<size_t>(1, static_cast<size_t>(static_cast<double>(lines) / (days * 1440.0) + 0.5));
    const int h = std::stoi(last.substr(0, 2));
    const int m = std::stoi(last.substr(3, 2));
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%02d:%02d:%s", m == 59 ? (h + 1) % 24 : h, (m + 1) % 60,
                  last.substr(6, 2).c_str());
    {
        std::ofstream out(log, std::ios::app);
        for (size_t i = usage.size() - std::min(perMinute, usage.size()); i < usage.size(); ++i) {
            out << stamp << usage[i].substr(8) << "\n";
        }
    }
    run(copy, {p.service, "--once"});
    const Run synced = run(copy, {p.report, "sync"});
    fs::remove_all(copy);
    return synced;
}

int64_t countRows(const fs::path& db, const std::string& sql) {
    const auto rows = test::queryRows(test::embeddedParams(db.string()), sql);
    return rows.empty() ? 0 : std::stoll(rows.front());
}

void benchSite(const Site& site, const fs::path& root, const Programs& p, int runs, bool keepCache,
               bool rebuild) {
    const fs::path dir = root / site.name;
    if (rebuild || !fs::exists(dir / "site.txt")) {
        buildSite(site, dir, p);
    }
    const auto kept = readValues(dir / "site.txt");
    const fs::path server = dir / "SERVER.FDB";
    const fs::path cache = dir / "CACHE.FDB";
    writeFile(dir / "Tovimark" / "KOVA" / "kova_tool.ini",
              "[DBModule]\nLocalServer=\nLocalDBFile=" + cache.string() +
                  "\nRemoteServer=\nRemoteDBFile=" + server.string() + "\n");

    std::vector<Figure> figures;
    double insertSeconds = 0;
    int64_t insertRows = 0;
    if (!keepCache || !fs::exists(cache)) {
        fs::remove(cache);
        run(dir, {p.admin, "create-db", cache.string()});
        figures.push_back({"first sync", "", run(dir, {p.report, "sync"})});
        struct Inserted {
            double seconds;
            int64_t rows;
        };
        const Inserted inserted = inChild([&] {
            Inserted i{0, 0};
            i.seconds = engineInsertBaseline(dir, p, server, cache, i.rows);
            return i;
        });
        insertSeconds = inserted.seconds;
        insertRows = inserted.rows;
    }
    {
        Run best{1e9, 0};
        for (int i = 0; i < runs; ++i) {
            const Run r = run(dir, {p.report, "sync"});
            best.seconds = std::min(best.seconds, r.seconds);
            best.maxRssKb = std::max(best.maxRssKb, r.maxRssKb);
        }
        figures.push_back({"idle sync", "", best});
    }
    const int64_t sessions = inChild([&] { return countRows(cache, "select count(*) from LOG_SUMMARY"); });
    // The log's days run from the start; the period of the reports ends with its last day.
    const TDateTime end = TDateTime::parseDate(kStart)->addDays(site.days);
    const std::map<std::string, TDateTime> begins = {
        {"day", end.addDays(-1)}, {"month", end.addDays(-30)}, {"year", end.addDays(-365)}};
    std::map<std::string, double> base;
    for (const auto& [period, begin] : begins) {
        base[period] = inChild([&] { return baseline(cache, begin, end, runs); });
    }

    const std::string out = (dir / "report.out").string();
    auto timed = [&](const std::string& name, const std::string& period, std::vector<std::string> argv) {
        argv.insert(argv.begin(), p.report);
        argv.push_back("--out");
        argv.push_back(out);
        Run best{1e9, 0};
        for (int i = 0; i < runs; ++i) {
            const Run r = run(dir, argv);
            best.seconds = std::min(best.seconds, r.seconds);
            best.maxRssKb = std::max(best.maxRssKb, r.maxRssKb);
        }
        figures.push_back({name, period, best});
    };
    timed("state", "day", {"state", "--now", text(end.addHours(-12))});
    for (const auto& period : {"day", "month", "year"}) {
        const std::vector<std::string> range = {"--from", text(begins.at(period)), "--to", text(end), "--now",
                                                text(end)};
        auto with = [&](std::vector<std::string> args) {
            args.insert(args.end(), range.begin(), range.end());
            return args;
        };
        const std::string unit = std::string(period) == "day" ? "hour" : "day";
        const std::string trendUnit = std::string(period) == "year" ? "month" : unit;
        timed("trend", period, with({"trend", "--unit", trendUnit}));
        if (std::string(period) == "year") {
            timed("trend by hour", period, with({"trend", "--unit", "hour"}));
        }
        timed("rate", period, with({"rate"}));
        timed("total", period, with({"total"}));
        timed("list", period, with({"list", "--items", "use,rental,deny"}));
        timed("dist", period, with({"dist", "--unit", unit}));
    }

    figures.push_back({"sync, a minute's records", "", minuteSync(dir, p, site.days)});

    // Growth against the figures the size before left.
    std::map<std::string, double> before;
    for (size_t i = 1; i < std::size(kSites); ++i) {
        if (kSites[i].name == site.name) {
            before = readValues(root / kSites[i - 1].name / "figures.txt");
        }
    }
    std::printf("\n%s: %d users, %d features, %d days: %.0f log lines, %lld sessions; collection %.2f s\n",
                site.name.c_str(), site.users, site.features, site.days,
                kept.count("lines") ? kept.at("lines") : 0, static_cast<long long>(sessions),
                kept.count("collection") ? kept.at("collection") : 0);
    std::printf("SQL baseline (sessions per product per day): day %.3f s, month %.3f s, year %.3f s\n",
                base["day"], base["month"], base["year"]);
    if (insertSeconds > 0) {
        const double sync = figures.front().run.seconds;
        std::printf("engine insert of the same %lld rows: %.2f s; first sync against it: %.2f (rate ratio)\n",
                    static_cast<long long>(insertRows), insertSeconds, insertSeconds / std::max(sync, 1e-3));
    }
    std::printf("%-24s %10s %10s %10s %10s\n", "", "seconds", "x baseline", "growth", "peak MB");
    std::string keptFigures;
    for (const auto& f : figures) {
        const std::string key = f.period.empty() ? f.name : f.name + ", " + f.period;
        std::string id = key;
        std::replace(id.begin(), id.end(), ' ', '_');
        keptFigures += id + " " + std::to_string(f.run.seconds) + "\n";
        char ratio[32] = "";
        if (!f.period.empty()) {
            std::snprintf(ratio, sizeof ratio, "%.1f", f.run.seconds / std::max(base[f.period], 1e-3));
        }
        char growth[32] = "";
        if (const auto b = before.find(id); b != before.end() && b->second > 0) {
            std::snprintf(growth, sizeof growth, "%.1f", f.run.seconds / b->second);
        }
        std::printf("%-24s %10.3f %10s %10s %10ld\n", key.c_str(), f.run.seconds, ratio, growth,
                    f.run.maxRssKb / 1024);
    }
    writeFile(dir / "figures.txt", keptFigures);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> sizes;
    int runs = 1;
    bool keepCache = false;
    bool rebuild = false;
    fs::path root = KOVA_BENCH_SITE_DIR;
    fs::path bin;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--keep-cache") {
            keepCache = true;
        } else if (a == "--rebuild") {
            rebuild = true;
        } else if (a == "--dir" && i + 1 < argc) {
            root = argv[++i];
        } else if (a == "--bin" && i + 1 < argc) {
            bin = argv[++i];
        } else if (a == "S" || a == "M" || a == "L" || a == "XL") {
            sizes.push_back(a);
        } else {
            std::fprintf(stderr,
                         "usage: kova_bench_site [S|M|L|XL ...] [--runs N] [--keep-cache] [--rebuild] [--dir "
                         "DIR] [--bin DIR]\n");
            return 2;
        }
    }
    if (sizes.empty()) {
        sizes.push_back("S");
    }
    Programs programs{KOVA_SIM_BIN, KOVA_ADMIN_BIN, KOVA_SERVICE_BIN, KOVA_REPORT_BIN};
    if (!bin.empty()) {
        // Copies of the programs of another build, to compare with.
        programs = {(bin / "flexlm-sim").string(), (bin / "kova_admin").string(),
                    (bin / "kova_service").string(), (bin / "kova_report").string()};
    }
    try {
        fs::create_directories(root);
        for (const auto& name : sizes) {
            for (const auto& site : kSites) {
                if (site.name == name) {
                    benchSite(site, fs::absolute(root), programs, runs, keepCache, rebuild);
                }
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kova_bench_site: %s\n", e.what());
        return 1;
    }
    return 0;
}
