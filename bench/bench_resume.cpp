// The pass after a killed first collection, with the real kova_service --once on an
// embedded database: a first pass over a large log is killed (SIGKILL) at about 90 %
// of the time a clean pass takes, and the next pass, which must back out the dead
// transaction's rows or resume after its last checkpoint, is timed against the clean
// pass. Target: resume <= 2 x clean.
//
// The same configurations are also stopped (SIGTERM to the running service) halfway
// through the first pass: target <= 5 s until the service has ended.
//
// Each configuration is a page cache size of the embedded engine (DefaultDbCachePages
// in a firebird.conf of its own; 0 = the shipped file as it is) and the pass's
// CheckpointLines (0 = one transaction).
//
//   kova_bench_resume [LINES] [CACHE:CHECKPOINT ...]
//   e.g. kova_bench_resume 300000 0:0 0:20000 2048:0 2048:20000
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/ini_file.h"
#include "support/child_process.h"
#include "support/fb_test_env.h"
#include "support/log_gen.h"
#include "support/temp_dir.h"

namespace {

constexpr double kStopSeconds = 5.0;

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// A Firebird root like the shipped one, with the page cache set.
void makeRoot(const fs::path& root, int cachePages) {
    fs::create_directories(root);
    for (const auto& e : fs::directory_iterator(KOVA_FIREBIRD_ROOT_BUILD)) {
        const auto name = e.path().filename();
        if (name == "firebird.conf") {
            continue;
        }
        fs::create_symlink(fs::canonical(e.path()), root / name);
    }
    std::ifstream in(fs::path(KOVA_FIREBIRD_ROOT_BUILD) / "firebird.conf");
    std::ofstream out(root / "firebird.conf");
    out << in.rdbuf();
    if (cachePages > 0) {
        out << "\nDefaultDbCachePages = " << cachePages << "\n";
    }
}

struct Setup {
    kova::test::TempDir dir;
    std::string db, log;
    std::vector<std::string> env;
    Setup(const std::string& logText, const fs::path& root, int checkpoint) {
        db = dir.file("KOVADB.FDB");
        log = dir.file("lmgrd.log");
        std::ofstream(log, std::ios::binary) << logText;
        kova::test::createSchemaDatabase(kova::test::embeddedParams(db), true);
        kova::IniFile ini(dir.path() / "Tovimark" / "KOVA" / "kova_service.ini");
        ini.writeString("Log", "LogFile", log);
        ini.writeInteger("Log", "CheckpointLines", checkpoint);
        ini.writeString("DBModule", "LocalServer", "");
        ini.writeString("DBModule", "LocalDBFile", db);
        ini.writeString("DBModule", "RemoteServer", "");
        ini.writeString("DBModule", "RemoteDBFile", db);
        env = {"ALLUSERSPROFILE=" + dir.path().string(), "FIREBIRD=" + root.string()};
    }
    double once() const {
        const auto t0 = Clock::now();
        kova::test::ChildProcess p({KOVA_SERVICE_BIN, "--once"}, env);
        const int code = p.wait(1800 * 1000);
        if (code != 0) {
            std::fprintf(stderr, "--once failed (%d): %s\n", code, p.err().c_str());
            std::exit(2);
        }
        return seconds(t0, Clock::now());
    }
};

}  // namespace

int main(int argc, char** argv) {
    const int64_t lines = argc > 1 ? std::atoll(argv[1]) : 1000000;
    std::vector<std::pair<int, int>> configs;
    for (int i = 2; i < argc; ++i) {
        int cache = 0, checkpoint = 0;
        if (std::sscanf(argv[i], "%d:%d", &cache, &checkpoint) == 2) {
            configs.emplace_back(cache, checkpoint);
        }
    }
    if (configs.empty()) {
        configs = {{0, 0}, {0, 20000}, {2048, 20000}};
    }
    const std::string logText = kova::test::generateLog(lines);
    kova::test::TempDir roots;
    std::printf("log lines %lld\n", static_cast<long long>(lines));
    std::printf("%-8s %-10s %9s %9s %9s %7s %6s %7s\n", "cache", "checkpoint", "clean s", "killed at",
                "resume s", "ratio", "", "stop s");
    bool met = true;
    for (const auto& [cache, checkpoint] : configs) {
        const fs::path root = roots.path() / ("root-" + std::to_string(cache));
        if (!fs::exists(root)) {
            makeRoot(root, cache);
        }
        Setup first(logText, root, checkpoint);
        const double clean = first.once();
        // The same process over the collected log: start, reading, end without rows. The
        // kill falls at 90 % of the part in between, where the rows are written.
        const double overhead = first.once();
        Setup killed(logText, root, checkpoint);
        const double killAt = overhead / 2 + 0.9 * std::max(0.0, clean - overhead);
        {
            kova::test::ChildProcess p({KOVA_SERVICE_BIN, "--once"}, killed.env);
            std::this_thread::sleep_for(std::chrono::duration<double>(killAt));
            ::kill(p.pid(), SIGKILL);
            p.wait();
        }
        const double resume = killed.once();
        const double ratio = resume / clean;
        met = met && ratio <= 2.0;
        // A stop request (SIGTERM to the running service) in the middle of the first
        // pass: the seconds until the service has ended, its work committed.
        double stop = 0;
        {
            Setup stopped(logText, root, checkpoint);
            kova::test::ChildProcess p({KOVA_SERVICE_BIN}, stopped.env);
            std::this_thread::sleep_for(std::chrono::duration<double>(killAt / 2));
            const auto t0 = Clock::now();
            ::kill(p.pid(), SIGTERM);
            p.wait(600 * 1000);
            stop = seconds(t0, Clock::now());
        }
        met = met && stop <= kStopSeconds;
        std::printf("%-8s %-10d %9.2f %9.2f %9.2f %7.2f %-6s %7.2f %s\n",
                    cache > 0 ? std::to_string(cache).c_str() : "shipped", checkpoint, clean, killAt, resume,
                    ratio, ratio <= 2.0 ? "met" : "MISSED", stop, stop <= kStopSeconds ? "met" : "MISSED");
        std::fflush(stdout);
    }
    return met ? 0 : 1;
}
