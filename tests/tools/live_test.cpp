/*
 * Runs the simulator's live command as a child process on a temporary log and state file, then
 * judges what it left on disk. The cases cover a new log, the continuation of a written one, a log
 * that breaks off in mid-line, and a stop by signal. The log is read back as raw lines, turned
 * into entries by analyse and compared with the saved server state, so the two outputs check each
 * other. Each test has its own temporary directory; within a test, the child must have ended
 * before its state is compared.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "sim_helpers.h"
#include "support/temp_dir.h"

namespace kova::simtest {
namespace {

// Counts line ends, not lines: "a\nb" gives 1, because the unfinished "b" has no newline.
size_t countLines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

size_t startsIn(const Log& log) {
    return static_cast<size_t>(
        std::count_if(log.entries.begin(), log.entries.end(), [](const Entry& e) { return e.startLine; }));
}

struct NewLogCase {
    std::string order;
    std::string eol;
    std::string end;
    std::string platform;  // as the start line names it
};

void PrintTo(const NewLogCase& c, std::ostream* os) {
    *os << c.order;
}

class LiveNewLogTest : public testing::TestWithParam<NewLogCase> {};

TEST_P(LiveNewLogTest, StartsWithAHeaderAndKeepsTheStateCurrent) {
    const test::TempDir dir;
    const NewLogCase& c = GetParam();
    const test::RunResult run =
        runSim({"live", "--log", dir.file("debug.log"), "--state", dir.file("state.txt"), "--duration", "1",
                "--speed", "50", "--order", c.order, "--eol", c.eol});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<RawLine> lines = readRawLines(dir.file("debug.log"));
    ASSERT_GT(lines.size(), 30u);
    EXPECT_NE(lines[0].text.find("(lmgrd) -----"), std::string::npos) << lines[0].text;
    // Raw lines keep their ends, so a single line in the other style stops the test here and shows
    // its text.
    for (const RawLine& l : lines) {
        ASSERT_EQ(l.end, c.end) << l.text;
    }
    const Log log = analyse(lines);
    EXPECT_EQ(startsIn(log), 1u);
    const Entry* start = lastEntry(log, [](const Entry& e) { return e.startLine; });
    ASSERT_NE(start, nullptr);
    EXPECT_NE(start->text.find(c.platform), std::string::npos) << start->text;
    expectConsistent(dir.file("debug.log"), dir.file("state.txt"));
}

INSTANTIATE_TEST_SUITE_P(Orders, LiveNewLogTest,
                         testing::Values(NewLogCase{"windows", "crlf", "\r\n", "(IBM PC)"},
                                         NewLogCase{"linux", "lf", "\n", "(linux)"}),
                         [](const testing::TestParamInfo<NewLogCase>& info) { return info.param.order; });

TEST(LiveTest, ContinuesTheServerOfAWrittenLog) {
    const test::TempDir dir;
    const std::string log = dir.file("debug.log");
    const std::string state = dir.file("state.txt");
    // Borrowed licences stay out overnight, so the live run starts with holders.
    ASSERT_EQ(
        runSim({"write-log", "--out", log, "--state", state, "--days", "2", "--borrow-rate", "0.5"}).exitCode,
        0);
    // Both are read before the live run, because that run is given the same two paths.
    const std::string before = readFile(log);
    const std::optional<flexsim::ServerState> written = flexsim::loadState(state);
    ASSERT_TRUE(written.has_value());

    ASSERT_EQ(runSim({"live", "--log", log, "--state", state, "--duration", "1", "--speed", "50",
                      "--borrow-rate", "0.5"})
                  .exitCode,
              0);
    const std::string after = readFile(log);
    ASSERT_TRUE(after.starts_with(before));
    ASSERT_GT(after.size(), before.size());

    // The first new line gives the date again; the server keeps its start.
    const std::vector<RawLine> lines = splitRawLines(after);
    // With N complete lines before the run, index N is the first line the live run wrote.
    const RawLine& first = lines[countLines(before)];
    EXPECT_NE(first.text.find(" (lmgrd) TIMESTAMP " + TDateTime::now().format("m/d/yyyy")), std::string::npos)
        << first.text;
    const Log whole = analyse(lines);
    // An equal number of start lines shows that the live run carried on the old server instead of
    // starting another.
    EXPECT_EQ(startsIn(whole), startsIn(analyse(splitRawLines(before))));
    const std::optional<flexsim::ServerState> continued = flexsim::loadState(state);
    ASSERT_TRUE(continued.has_value());
    EXPECT_EQ(continued->started, written->started);
    EXPECT_EQ(continued->lmgrdPid, written->lmgrdPid);

    // The jump to today is the one date a reader learns only from that line.
    ASSERT_LE(whole.dateMismatches.size(), 1u);
    if (!whole.dateMismatches.empty()) {
        EXPECT_TRUE(
            whole.dateMismatches[0].starts_with("line " + std::to_string(countLines(before) + 1) + " "))
            << whole.dateMismatches[0];
    }
    // The replay needs the whole log, since a checkin in the live part may give back a licence
    // taken out in the old part.
    const Replay r = replay(whole, issuedOf(*continued));
    EXPECT_EQ(r.problems, std::vector<std::string>{});
    expectStateMatchesLog(*continued, whole, r);
}

TEST(LiveTest, CompletesAHalfLineAndStartsAServerWhenThereIsNoState) {
    const test::TempDir dir;
    const std::string log = dir.file("debug.log");
    // No newline follows this text, so the run has to end the line before its header; otherwise
    // the header would be glued to the half line.
    const std::string half = "10:00:00 (zepralm) OUT: \"ZEP";
    {
        std::ofstream out(log, std::ios::binary);
        out << "10:00:00 (zepralm) TIMESTAMP 4/1/2024\r\n" << half;
    }
    ASSERT_EQ(runSim({"live", "--log", log, "--state", dir.file("state.txt"), "--duration", "1"}).exitCode,
              0);
    const std::vector<RawLine> lines = readRawLines(log);
    ASSERT_GT(lines.size(), 3u);
    EXPECT_EQ(lines[1].text, half);
    EXPECT_EQ(lines[1].end, "\r\n");
    EXPECT_NE(lines[2].text.find("(lmgrd) -----"), std::string::npos) << lines[2].text;
    EXPECT_EQ(startsIn(analyse(lines)), 1u);
}

class LiveSignalTest : public testing::TestWithParam<int> {};

TEST_P(LiveSignalTest, StopsCleanlyWithTheLastLineComplete) {
    const test::TempDir dir;
    const std::string log = dir.file("debug.log");
    // No --duration is passed here, so the test relies on the signal to end the run.
    test::ChildProcess sim(
        {kSimBinary, "live", "--log", log, "--state", dir.file("state.txt"), "--speed", "100"});
    // Wait for usage lines after the header; the deadline only guards a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // readFile gives an empty text while the log does not exist yet, so polling can begin before
    // the child has created it.
    while (countLines(readFile(log)) < 80 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Checked again because the loop also ends at the deadline.
    ASSERT_GE(countLines(readFile(log)), 80u);
    ASSERT_EQ(::kill(sim.pid(), GetParam()), 0);
    EXPECT_EQ(sim.wait(), 0) << sim.err();
    EXPECT_EQ(sim.err(), "");
    const std::vector<RawLine> lines = readRawLines(log);
    for (const RawLine& l : lines) {
        ASSERT_EQ(l.end, "\r\n") << l.text;
    }
    expectConsistent(log, dir.file("state.txt"));
}

INSTANTIATE_TEST_SUITE_P(Signals, LiveSignalTest, testing::Values(SIGTERM, SIGINT),
                         [](const testing::TestParamInfo<int>& info) {
                             // Names the cases after the signal, so a failure shows which one was
                             // sent.
                             return info.param == SIGTERM ? std::string("SIGTERM") : std::string("SIGINT");
                         });

}  // namespace
}  // namespace kova::simtest
