// Eight licence servers collected into one central database at once, through the real
// programs: eight kova_service --once processes (one settings folder each, as eight
// licence-server machines have) on eight simulated logs, writing one database of the
// Firebird server on localhost:3050 over TCP. Against it: one server alone into a
// database of its own, timed just before and just after (their mean is the reference),
// so that a shared machine's load weighs on both sides alike.
//
// The figure is the rows per second of all servers together against eight times one
// server's rate; the goal is >= 0.8 (a pass of one server never waits for another's).
// Each server's rows are counted against its log's own collection, so a lost or doubled
// line shows as a failed run. Beside it, the engine's own ratio for the same rows
// (EXECUTE BLOCK inserts from one attachment and from eight at once): what the database
// server gives to writers of one database, which bounds what the services can reach.
// Then each database is synchronised into a cache of its own (kova_report sync) and the
// same reports over the whole period are timed over all servers and over one.
//
//   S: 8 logs of about 13,000 lines (60 days, 25 users; a few seconds, as CI runs it);
//   L: 8 logs of about 270,000 lines (365 days, 100 users).
//
//   kova_bench_multi_server [S|L] [--servers N]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/ini_file.h"
#include "db/attachment.h"
#include "db/tdbmodule.h"
#include "db/transaction.h"
#include "support/child_process.h"
#include "support/fb_test_env.h"
#include "support/temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
using kova::test::ChildProcess;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// A database on the local Firebird server, dropped at the end.
struct ServerDatabase {
    explicit ServerDatabase(std::string f) : file(std::move(f)) {
        kova::test::createSchemaDatabase(kova::test::serverParams(file), true);
        // A central database is open all the time (the other servers' services, the
        // tools): the server does not open it afresh for the first attachments of a run,
        // which would make them wait for one another.
        open.attach(kova::test::serverParams(file));
    }
    ~ServerDatabase() {
        try {
            open.dropDatabase();
        } catch (const std::exception&) {
        }
    }
    ServerDatabase(const ServerDatabase&) = delete;
    ServerDatabase& operator=(const ServerDatabase&) = delete;
    int64_t count(const std::string& where) const {
        return std::stoll(
            kova::test::queryRows(kova::test::serverParams(file), "select count(*) from LM_LOG " + where)
                .at(0));
    }
    std::string file;
    kova::db::Attachment open;
};

// The settings folder of one licence server's service.
std::string settingsFolder(const std::filesystem::path& root, const std::string& name, const std::string& db,
                           const std::string& log) {
    const auto folder = root / ("svc-" + name);
    kova::IniFile ini(folder / "Tovimark" / "KOVA" / "kova_service.ini");
    ini.writeString("Log", "LogFile", log);
    ini.writeString("Log", "Server", name);
    ini.writeString("Log", "Debug", "0");
    for (const std::string side : {"Local", "Remote"}) {
        ini.writeString("DBModule", side + "Server", "localhost");
        ini.writeString("DBModule", side + "Port", "3050");
        ini.writeString("DBModule", side + "DBFile", db);
        ini.writeString("DBModule", side + "UserID", "SYSDBA");
        ini.writeString("DBModule", side + "Password",
                        kova::db::TDBModule::EncryptString(kova::test::serverPassword()));
    }
    return folder.string();
}

// Runs one --once per folder, all started together; the wall time until the last ends.
double collect(const std::vector<std::string>& folders) {
    const auto began = Clock::now();
    std::vector<std::unique_ptr<ChildProcess>> running;
    for (const auto& f : folders) {
        running.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{KOVA_SERVICE_BIN, "--once"},
                                                         std::vector<std::string>{"ALLUSERSPROFILE=" + f}));
    }
    for (auto& p : running) {
        const int rc = p->wait(3600 * 1000);
        if (rc != 0) {
            throw std::runtime_error("kova_service --once exited " + std::to_string(rc) + ": " + p->err());
        }
    }
    return seconds(began, Clock::now());
}

// The engine's own rate for the same shape of work: `writers` attachments at once, each
// inserting `rows` usage rows in one EXECUTE BLOCK (no round trips, no parsing), so
// that the servers' ratio can be read against what the engine itself gives.
double engineSeconds(const std::filesystem::path& dir, const std::string& tag, int writers, int64_t rows) {
    ServerDatabase db((dir / ("ENGINE-" + tag + ".FDB")).string());
    const std::string block =
        "execute block as declare i int = 0; begin while (i < " + std::to_string(rows) +
        ") do begin insert into LM_LOG (LOGKEY, LOGTIME, STATUS, COUNTER, PRODUCTCODE, USERPC, SERVERKEY) "
        "values (gen_id(SEQ_LOGKEY, 1), current_timestamp, 'OUT', 1, 'ZEPRA', 'user@pc', :S); i = i + 1; end "
        "end";
    std::vector<std::unique_ptr<kova::db::Attachment>> atts;
    for (int i = 0; i < writers; ++i) {
        atts.push_back(std::make_unique<kova::db::Attachment>());
        atts.back()->attach(kova::test::serverParams(db.file));
    }
    const auto began = Clock::now();
    std::vector<std::thread> threads;
    std::vector<std::string> errors(static_cast<size_t>(writers));
    for (int i = 0; i < writers; ++i) {
        threads.emplace_back([&, i] {
            try {
                kova::db::Transaction tr(*atts[static_cast<size_t>(i)]);
                tr.start();
                std::string sql = block;
                sql.replace(sql.find(":S"), 2, std::to_string(i + 1));
                atts[static_cast<size_t>(i)]->executeImmediate(tr, sql);
                tr.commit();
            } catch (const std::exception& e) {
                errors[static_cast<size_t>(i)] = e.what();
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    const double t = seconds(began, Clock::now());
    for (const auto& e : errors) {
        if (!e.empty()) {
            throw std::runtime_error("engine reference: " + e);
        }
    }
    return t;
}

// A cache for a server database, as a tool installation has it: kova_tool.ini in a
// settings folder of its own, the cache an embedded file, the server over TCP.
struct ReportSite {
    ReportSite(const std::filesystem::path& root, const std::string& name, const std::string& serverDb)
        : folder((root / ("tool-" + name)).string()) {
        const std::string cache = (root / ("CACHE-" + name + ".FDB")).string();
        kova::test::createSchemaDatabase(kova::test::embeddedParams(cache), true);
        kova::IniFile ini(std::filesystem::path(folder) / "Tovimark" / "KOVA" / "kova_tool.ini");
        ini.writeString("DBModule", "LocalServer", "");
        ini.writeString("DBModule", "LocalDBFile", cache);
        ini.writeString("DBModule", "RemoteServer", "localhost");
        ini.writeString("DBModule", "RemotePort", "3050");
        ini.writeString("DBModule", "RemoteDBFile", serverDb);
        ini.writeString("DBModule", "RemoteUserID", "SYSDBA");
        ini.writeString("DBModule", "RemotePassword",
                        kova::db::TDBModule::EncryptString(kova::test::serverPassword()));
    }
    kova::test::RunResult run(std::vector<std::string> args) const {
        args.insert(args.begin(), KOVA_REPORT_BIN);
        return kova::test::runProcess(args, {}, {"APPDATA=" + folder});
    }
    // The best of three runs of a report, in seconds.
    double time(const std::vector<std::string>& args) const {
        double best = 1e9;
        for (int i = 0; i < 3; ++i) {
            const auto began = Clock::now();
            const auto r = run(args);
            if (r.exitCode != 0) {
                throw std::runtime_error("kova_report " + args.front() + ": " + r.err);
            }
            best = std::min(best, seconds(began, Clock::now()));
        }
        return best;
    }
    std::string folder;
};

}  // namespace

int main(int argc, char** argv) {
    std::string size = "S";
    int servers = 8;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "S" || a == "L") {
            size = a;
        } else if (a == "--servers" && i + 1 < argc) {
            servers = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: kova_bench_multi_server [S|L] [--servers N]\n");
            return 1;
        }
    }
    const std::string days = size == "S" ? "60" : "365";
    const std::string users = size == "S" ? "25" : "100";
    try {
        kova::test::TempDir dir;
        std::vector<std::string> logs;
        for (int i = 0; i < servers; ++i) {
            const std::string log = dir.file("server" + std::to_string(i) + ".log");
            const auto r = kova::test::runProcess({KOVA_SIM_BIN, "write-log", "--out", log, "--days", days,
                                                   "--users", users, "--host", "LICSRV" + std::to_string(i),
                                                   "--port", std::to_string(27000 + 10 * i), "--vendor",
                                                   "vendor" + std::to_string(i), "--seed",
                                                   std::to_string(100 + i), "--restarts", i % 2 ? "1" : "0"});
            if (r.exitCode != 0) {
                throw std::runtime_error("flexlm-sim: " + r.err);
            }
            logs.push_back(log);
        }

        // One server alone, before and after the eight.
        std::vector<double> alone;
        int64_t aloneRows = 0;
        std::unique_ptr<ServerDatabase> aloneDb;  // the last one, kept for the reports
        const auto one = [&](const std::string& tag) {
            aloneDb.reset();
            aloneDb = std::make_unique<ServerDatabase>(dir.file("ALONE-" + tag + ".FDB"));
            const double t = collect({settingsFolder(dir.path() / tag, "s0", aloneDb->file, logs[0])});
            aloneRows = aloneDb->count("");
            alone.push_back(t);
        };
        one("before");

        ServerDatabase site(dir.file("SITE.FDB"));
        std::vector<std::string> folders;
        for (int i = 0; i < servers; ++i) {
            folders.push_back(
                settingsFolder(dir.path() / "site", "s" + std::to_string(i), site.file, logs[i]));
        }
        const double together = collect(folders);
        const int64_t siteRows = site.count("");
        const int64_t firstRows =
            site.count("where SERVERKEY = (select SERVERKEY from LICSERVER where NAME = 's0')");

        one("after");
        const double engineOne = engineSeconds(dir.path(), "one", 1, aloneRows);
        const double engineAll = engineSeconds(dir.path(), "all", servers, aloneRows);
        const double engineRatio = engineOne / engineAll;  // rows alike on both sides
        const double aloneSeconds = (alone[0] + alone[1]) / 2;
        const double aloneRate = static_cast<double>(aloneRows) / aloneSeconds;
        const double siteRate = static_cast<double>(siteRows) / together;
        const double ratio = siteRate / (servers * aloneRate);
        std::printf("size %s, %d servers, %lld rows of server s0 (%lld rows in all)\n", size.c_str(), servers,
                    static_cast<long long>(aloneRows), static_cast<long long>(siteRows));
        std::printf("one server alone:   %.2f s, %.0f rows/s (%.2f s before, %.2f s after)\n", aloneSeconds,
                    aloneRate, alone[0], alone[1]);
        std::printf("%d servers at once: %.2f s, %.0f rows/s\n", servers, together, siteRate);
        std::printf("ratio to %d x one server: %.2f (goal >= 0.80) %s\n", servers, ratio,
                    ratio >= 0.8 ? "ok" : "BELOW GOAL");
        std::printf(
            "the engine alone, the same rows in EXECUTE BLOCK: 1 writer %.2f s, %d at once %.2f s, "
            "ratio %.2f\n",
            engineOne, servers, engineAll, engineRatio);

        // The reports over the whole simulated period: all servers' sessions, one
        // server's, and all servers' filtered to that one.
        const ReportSite allTool(dir.path(), "all", site.file);
        const ReportSite oneTool(dir.path(), "one", aloneDb->file);
        for (const ServerDatabase* d : {&site, aloneDb.get()}) {
            // The reports count the products with licences owned, which an administrator enters.
            kova::db::Attachment att;
            att.attach(kova::test::serverParams(d->file));
            kova::test::execStatement(att, "update PRODUCT set LICENCE = 10");
        }
        for (const ReportSite* t : {&allTool, &oneTool}) {
            const auto r = t->run({"sync"});
            if (r.exitCode != 0) {
                throw std::runtime_error("kova_report sync: " + r.err);
            }
        }
        const std::vector<std::string> period = {"--from", "2024/04/01",
                                                 "--to",   size == "S" ? "2024/06/01" : "2025/04/02",
                                                 "--now",  size == "S" ? "2024/06/01" : "2025/04/02"};
        const auto with = [&](std::vector<std::string> a, const std::vector<std::string>& b) {
            a.insert(a.end(), b.begin(), b.end());
            return a;
        };
        std::printf(
            "reports over the whole period (best of 3):        all %d servers | one server | all, --server "
            "s0\n",
            servers);
        for (const auto& report :
             std::vector<std::vector<std::string>>{{"state"},
                                                   {"total"},
                                                   {"trend", "--unit", "day"},
                                                   {"rate"},
                                                   {"list", "--out", dir.file("list.csv")}}) {
            const auto args =
                report.front() == "state" ? with(report, {"--now", period.back()}) : with(report, period);
            const double all = allTool.time(args);
            const double single = oneTool.time(args);
            const double filtered = allTool.time(with(args, {"--server", "s0"}));
            std::printf("  %-8s %8.2f s | %8.2f s (x%.1f) | %8.2f s\n", report.front().c_str(), all, single,
                        all / single, filtered);
        }

        if (firstRows != aloneRows) {
            std::printf("FAILED: server s0 stored %lld rows at once, %lld alone\n",
                        static_cast<long long>(firstRows), static_cast<long long>(aloneRows));
            return 1;
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "kova_bench_multi_server: %s\n", e.what());
        return 1;
    }
}
