// What the status poll costs:
//   - the CPU time of one poll's work on the output (parse, health, figures) over the
//     largest real status output of the corpus named by KOVA_REAL_DATA (left out when
//     it is not set), and over a synthetic output of about 15,000 lines;
//   - a collection pass with the poller running beside it (every second, against the
//     lmutil stand-in printing a server with 2,000 uses) against the same pass without
//     it, in the same run, passes alternating; target: within 5 %.
//
//   kova_bench_status_poll [LINES] [--repeat N]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "collector/server_health.h"
#include "collector/server_status.h"
#include "collector/status_poller.h"
#include "core/clock.h"
#include "core/event_sink.h"
#include "db/tdbmodule.h"
#include "flexlm-sim/server_state.h"
#include "service/worker/kova_service.h"
#include "support/fb_test_env.h"
#include "support/log_gen.h"
#include "support/temp_dir.h"

namespace {

// Only the difference between two calls means something. The clock counts the CPU time of the
// whole process with all its threads, so time spent waiting or used by other programs is left out.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Reads the bytes as they are. A file that cannot be opened gives an empty string, which has no
// lines and so is never picked as the largest output.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A triad serving `features` features, each with reservations, users and a queue,
// until the output has about `lines` lines.
std::string syntheticOutput(int lines) {
    // This header holds 16 newlines, the blank lines included, which is the value n starts from
    // below.
    std::string out =
        "lmutil - Copyright (c) 1989-2019 Flexera. All Rights Reserved.\n"
        "Flexible License Manager status on Thu 1/2/2025 10:00\n\n"
        "License server status: 27000@lic-a,27000@lic-b,27000@lic-c\n"
        "    License file(s) on lic-a: /opt/flexlm/license.dat:\n\n"
        "lic-a: license server UP v11.16.2\nlic-b: license server UP (MASTER) v11.16.2\n"
        "lic-c: license server UP v11.16.2\n\nVendor daemon status (on lic-b):\n\n  SOLVER: UP v11.16.2\n\n"
        "Feature usage info:\n\n";
    // n is the running line estimate. A full feature adds 8 + 50 + 2 = 60, so 15000 lines take 249
    // full features (n = 14956) and a last one cut to 36 users, ending at 15002. With 16 lines or
    // fewer no feature is written.
    int n = 16;
    for (int f = 0; n < lines; ++f) {
        const std::string name = "feature" + std::to_string(f);
        out += "Users of " + name + ":  (Total of 400 licenses issued;  Total of 60 licenses in use)\n\n";
        // The day runs from 1 to 28, so the date exists whatever the month.
        out +=
            "  \"" + name + "\" v61.9, vendor: SOLVER, expiry: " + std::to_string(1 + f % 28) + "-mar-2026\n";
        out += "  floating license\n\n";
        out +=
            "\t4 RESERVATIONs for GROUP DESIGN (lic-b/27000)\n\t1 RESERVATION for HOST WS11 (lic-b/27000)\n";
        n += 8;
        for (int u = 0; u < 50 && n < lines; ++u, ++n) {
            // The start times stay well formed: hours run from 8 to 16 and minutes from 10 to 59,
            // so no minute needs a leading zero.
            out += "    user" + std::to_string(u) + " node" + std::to_string(u) + " /dev/pts/" +
                   std::to_string(u % 9) + " (v61.9) (lic-b/27000 " + std::to_string(1000 + u) +
                   "), start Thu 1/2 " + std::to_string(8 + u % 9) + ":" + std::to_string(10 + u % 50) +
                   (u % 7 == 0 ? ", 4 licenses" : "") + "\n";
        }
        // Written even when the user loop stopped early, so the last feature also ends with its
        // queue.
        out += "    user99 node99 /dev/tty (v61.9) (lic-b/27000 99) queued for 1 license\n\n";
        n += 2;
    }
    return out;
}

// CPU milliseconds of one poll's work on `text`: parse, health update, figures.
double pollCpuMs(const std::string& text, int repeat) {
    // The health object and its in-memory history live through all the rounds. The first round
    // meets an empty state and the later ones see the same text at the same time, so the result is
    // an average dominated by unchanged polls. repeat is the divisor and has to be at least 1.
    kova::collector::MemoryHealthHistory history;
    kova::collector::ServerHealth health("27000@lic-b", history);
    const kova::collector::PollSettings settings;
    const kova::TDateTime now = kova::TDateTime::fromParts(2025, 1, 2, 10, 0);
    // Adding up the sizes and testing the sum afterwards keeps the text in use, so the work on it
    // cannot be dropped as dead code.
    size_t sink = 0;
    const double start = cpuSeconds();
    for (int i = 0; i < repeat; ++i) {
        health.Observe({true, false, text, ""}, now, settings);
        sink += health.MetricsText().size();
    }
    const double took = cpuSeconds() - start;
    if (sink == 0) {
        std::printf("(no figures)\n");
    }
    return took * 1000.0 / repeat;
}

// Counts newline characters, so a last line without one is not counted.
size_t lineCount(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// One collection pass over a fresh database, with or without the poller beside it.
double passSeconds(const kova::test::TempDir& dir, int run, const std::string& log, bool polling,
                   int64_t& polls) {
    // The run number gives each pass a database file of its own, so every pass collects the whole
    // log and none finds the rows of an earlier one.
    const std::string db = dir.file("pass" + std::to_string(run) + ".fdb");
    kova::test::createSchemaDatabase(kova::test::embeddedParams(db), true);
    kova::db::TDBModule dm;
    dm.setLocalServer("");
    dm.setRemoteServer("");
    dm.setLocalDBFile(db);
    dm.setRemoteDBFile(db);
    kova::MemoryEventSink events;
    kova::SystemClock clock;
    kova::collector::TkovaService svc(dm, events, clock);
    svc.LogFileName = log;
    if (!svc.DbConnect()) {
        std::fprintf(stderr, "cannot connect %s\n", db.c_str());
        std::exit(2);
    }
    // The polls store the server's health and features, as in the service.
    kova::collector::StatusPoller poller(events, clock);
    if (polling) {
        kova::collector::PollJob job;
        job.settings.interval = 1;
        job.lmutil = LMUTIL_BIN;
        job.commandLine = std::string("\"") + LMUTIL_BIN + "\" lmstat -a -c 27000@LICSRV01";
        job.server = "27000@LICSRV01";
        job.database = dm.dbLocal.params();
        // The poller gets the connection parameters of the database the pass writes to, so what
        // its writes cost the pass is part of the measurement.
        job.serverKey = 1;
        // Notices are dropped here, and the handler is set before the poller starts.
        poller.SendNotices = [](const kova::collector::PollJob&,
                                const std::vector<kova::collector::HealthNotice>&) {};
        poller.Configure(job);
        poller.Start();
    }
    // Wall time is taken here, not CPU time, because the pass can also lose time waiting for the
    // poller or the lmutil process. Creating the database and connecting are already done and stay
    // outside the figure.
    const auto began = std::chrono::steady_clock::now();
    if (!svc.LogRead()) {
        std::fprintf(stderr, "the pass failed\n");
        std::exit(2);
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    // Stopped only after the time is taken, so ending the poller does not count towards the pass.
    poller.Stop();
    polls += poller.Polls();
    svc.DbDisConnect();
    return took;
}

// Takes its own copy to sort, so the caller's order stays. The list must not be empty; with an
// even count the upper of the two middle values is returned.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int lines = 15000;
    int repeat = 20;
    int64_t logLines = 300000;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--repeat" && i + 1 < argc) {
            repeat = std::atoi(argv[++i]);
        } else if (a == "--log-lines" && i + 1 < argc) {
            // Sets the length of the log the passes collect, apart from LINES, which sizes only
            // the synthetic status output.
            logLines = std::atoll(argv[++i]);
        } else {
            lines = std::atoi(a.c_str());
        }
    }

    // A variable that is set but empty counts as not set. The folder it names must contain an
    // lmstat directory, as the iterator throws otherwise.
    if (const char* real = std::getenv("KOVA_REAL_DATA"); real != nullptr && *real != '\0') {
        std::filesystem::path largest;
        std::string text;
        for (const auto& e : std::filesystem::directory_iterator(std::filesystem::path(real) / "lmstat")) {
            std::string candidate = e.is_regular_file() ? readFile(e.path()) : std::string();
            // On equal counts the file met first stays, and a file without any newline never wins,
            // so largest can remain empty and nothing is printed.
            if (lineCount(candidate) > lineCount(text)) {
                text = std::move(candidate);
                largest = e.path();
            }
        }
        if (!largest.empty()) {
            // With the default of 20 this makes 400 rounds; the figure is per round, so it
            // compares directly with the synthetic one.
            std::printf("real output %s: %zu lines, %.3f ms CPU per poll\n", largest.filename().c_str(),
                        lineCount(text), pollCpuMs(text, repeat * 20));
        }
    } else {
        std::printf("KOVA_REAL_DATA is not set: the real status outputs were not measured\n");
    }
    const std::string synthetic = syntheticOutput(lines);
    std::printf("synthetic output: %zu lines, %.3f ms CPU per poll\n", lineCount(synthetic),
                pollCpuMs(synthetic, repeat));

    // The pass with and without polls, alternating, each on a fresh database.
    kova::test::TempDir dir;
    const std::string log = dir.file("license.log");
    {
        std::ofstream f(log, std::ios::binary);
        f << kova::test::generateLog(logLines);
    }
    // The simulated server: 40 features with 50 holders each give the 2,000 uses, under the same
    // host name the poll job asks for.
    kova::flexsim::ServerState state;
    state.host = "LICSRV01";
    state.vendor = "zepralm";
    state.lmVersion = "11.16.2";
    state.licenseFile = "/opt/zepra/license.dat";
    state.up = true;
    for (int f = 0; f < 40; ++f) {
        kova::flexsim::Feature feature{"FEATURE_" + std::to_string(f), 100, "2020.0", {}};
        for (int u = 0; u < 50; ++u) {
            // f * 100 + u stays unique because u is below 100: feature 1, user 3 gets 103.
            feature.holders.push_back({"user" + std::to_string(u), "PC-" + std::to_string(u),
                                       "PC-" + std::to_string(u), "2020.0", f * 100 + u,
                                       kova::TDateTime::fromParts(2025, 1, 2, 9, u % 60)});
        }
        state.features.push_back(std::move(feature));
    }
    const std::string statePath = dir.file("server.state");
    kova::flexsim::saveState(statePath, state);
    ::setenv("FLEXLM_SIM_STATE", statePath.c_str(), 1);
    std::vector<double> off, on;
    int64_t polls = 0;
    // Even runs go without polls and odd runs with them, three of each, so a slow drift of the
    // machine falls on both sides.
    for (int run = 0; run < 6; ++run) {
        const bool polling = run % 2 == 1;
        (polling ? on : off).push_back(passSeconds(dir, run, log, polling, polls));
    }
    // For example, medians of 10.0 s without and 10.4 s with polls give 1.04, which is within the
    // target.
    const double ratio = median(on) / median(off);
    std::printf(
        "pass over %lld lines: %.3f s without polls, %.3f s with polls every second (%lld polls), "
        "ratio %.3f (target <= 1.05) %s\n",
        static_cast<long long>(logLines), median(off), median(on), static_cast<long long>(polls), ratio,
        ratio <= 1.05 ? "ok" : "OVER");
    // A missed target shows only as OVER in the printed line; the exit code stays 0. A pass that
    // cannot connect or fails ends the program with 2.
    return 0;
}
