/*
 * Runs the simulator as a child process and cross-checks the log and the state file it writes.
 * expectConsistent() is the entry point: it loads the state, analyses the log, replays the log
 * with the issued counts from the state, and passes all three to expectStateMatchesLog(). There
 * the holders are regrouped by feature, user and host, so that they can be compared directly with
 * what the replay left open.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "flexlm-sim/server_state.h"
#include "log_analysis.h"
#include "support/child_process.h"

namespace kova::simtest {

// The build has to define FLEXLM_SIM_PATH, or no source including this header compiles.
inline const std::string kSimBinary = FLEXLM_SIM_PATH;

// Runs flexlm-sim with the arguments to its end.
inline test::RunResult runSim(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kSimBinary};
    argv.insert(argv.end(), args.begin(), args.end());
    return test::runProcess(argv);
}

// Feeds replay() with the issued count of each feature. If a name occurred twice, the later count
// would win.
inline std::map<std::string, int> issuedOf(const flexsim::ServerState& state) {
    std::map<std::string, int> issued;
    for (const flexsim::Feature& f : state.features) {
        issued[f.name] = f.issued;
    }
    return issued;
}

// Searches from the end and gives null when nothing matches. The pointer leads into log.entries,
// so the log has to outlive it. Only lambdas without captures convert to the function pointer.
inline const Entry* lastEntry(const Log& log, bool (*match)(const Entry&)) {
    for (auto it = log.entries.rbegin(); it != log.entries.rend(); ++it) {
        if (match(*it)) {
            return &*it;
        }
    }
    return nullptr;
}

// The state must describe the server that the log shows at its end: its last
// start, its pids, its last line, and exactly the checkouts not yet checked in.
inline void expectStateMatchesLog(const flexsim::ServerState& state, const Log& log, const Replay& replay) {
    // One key can hold several checkouts at once, hence vectors. They are compared in order, so
    // the state has to list such holders in the order the replay keeps them.
    std::map<HolderKey, std::vector<int>> licences;
    std::map<HolderKey, std::vector<bool>> borrowed;
    std::map<HolderKey, std::vector<TDateTime>> since;
    for (const flexsim::Feature& f : state.features) {
        for (const flexsim::Holder& h : f.holders) {
            const HolderKey key{f.name, h.user, h.host};
            licences[key].push_back(h.licences);
            borrowed[key].push_back(h.borrowed);
            since[key].push_back(h.start);
        }
    }
    EXPECT_EQ(licences, replay.open);
    EXPECT_EQ(borrowed, replay.openBorrowed);
    EXPECT_EQ(since, replay.openSince);
    EXPECT_TRUE(state.up);

    const Entry* start = lastEntry(log, [](const Entry& e) { return e.startLine; });
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(state.started, start->at);
    EXPECT_NE(start->text.find(" started on " + state.host + " ("), std::string::npos) << start->text;

    const Entry* last = lastEntry(log, [](const Entry& e) { return e.timed; });
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(state.lastLine, last->at);

    const Entry* vendorStart = lastEntry(log, [](const Entry& e) {
        return e.proc == "lmgrd" && e.rest.starts_with("Started ") && e.rest.ends_with(")");
    });
    ASSERT_NE(vendorStart, nullptr);
    // The leading blank makes the whole number count: pid 12 does not match a line ending in "pid
    // 4712)".
    EXPECT_TRUE(vendorStart->rest.ends_with(" " + std::to_string(state.vendorPid) + ")"))
        << vendorStart->text;
    // On Linux the log has no lmgrd pid line, so lmgrdPid is left unchecked there.
    if (state.order == flexsim::Order::windows) {
        const Entry* pid =
            lastEntry(log, [](const Entry& e) { return e.proc == "lmgrd" && e.rest.starts_with("pid "); });
        ASSERT_NE(pid, nullptr);
        EXPECT_EQ(pid->rest, "pid " + std::to_string(state.lmgrdPid));
    }
}

// Everything a reader of the log and the state file relies on.
inline void expectConsistent(const std::filesystem::path& logFile, const std::filesystem::path& stateFile) {
    const std::optional<flexsim::ServerState> state = flexsim::loadState(stateFile);
    // Stops here when the file is missing, because the optional is dereferenced below.
    ASSERT_TRUE(state.has_value());
    const Log log = analyseFile(logFile);
    // Comparing with an empty vector makes a failure print the offending entries.
    EXPECT_EQ(log.dateMismatches, std::vector<std::string>{});
    EXPECT_EQ(log.backwardSteps, std::vector<std::string>{});
    const Replay r = replay(log, issuedOf(*state));
    EXPECT_EQ(r.problems, std::vector<std::string>{});
    expectStateMatchesLog(*state, log, r);
}

}  // namespace kova::simtest
