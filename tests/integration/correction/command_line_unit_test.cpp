// The command runner with real child processes.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "collector/command_line_unit.h"
#include "support/scoped_env.h"

namespace kova::collector {
namespace {

using Clock = std::chrono::steady_clock;

std::string sh(const std::string& script) {
    return "/bin/sh -c \"" + script + "\"";
}

TEST(CommandLineUnit, CapturesOutputOfBothChannels) {
    struct Case {
        const char* name;
        std::string command;
        std::string expected;
    };
    const Case cases[] = {
        {"nothing written", sh("exit 0"), ""},
        {"standard output", "/bin/echo status", "status\n"},
        {"standard error too", sh("echo out; echo err >&2"), "out\nerr\n"},
        // Quotes group words into one argument; nothing is read by a shell.
        {"quoted arguments", "/usr/bin/printf \"[%s]\" \"a b\" c \"\" $HOME;", "[a b][c][][$HOME;]"},
        {"doubled quotes", "/usr/bin/printf \"[%s]\" \"say \"\"hi\"\"\"", "[say \"hi\"]"},
        {"program found on PATH", "printf x", "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TCommandLineUnit runner;
        EXPECT_EQ(runner.GrabStdOutText(c.command), c.expected);
        EXPECT_FALSE(runner.TimedOut());
        EXPECT_EQ(runner.ExitCode(), 0);
    }
}

// The settings' passphrase stays in this process: the child gets the rest of the
// environment.
TEST(CommandLineUnit, ChildDoesNotSeeThePassphrase) {
    test::ScopedEnv env({{"KOVA_PASSPHRASE", "runner-secret"}, {"KOVA_CHILD_MARKER", "inherited"}});
    TCommandLineUnit runner;
    const std::string seen = runner.GrabStdOutText("/usr/bin/env");
    EXPECT_NE(seen.find("KOVA_CHILD_MARKER=inherited\n"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("KOVA_PASSPHRASE"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("runner-secret"), std::string::npos) << seen;
}

TEST(CommandLineUnit, LargeOutputIsReadWhole) {
    TCommandLineUnit runner;
    // More than the pipe holds, on both channels at once: neither side may stall.
    const std::string text =
        runner.GrabStdOutText(sh("head -c 300000 /dev/zero | tr '\\0' a; "
                                 "head -c 100000 /dev/zero | tr '\\0' b >&2; echo end"));
    EXPECT_EQ(text.size(), 400004u);
    EXPECT_EQ(std::count(text.begin(), text.end(), 'a'), 300000);
    EXPECT_EQ(std::count(text.begin(), text.end(), 'b'), 100000);
    EXPECT_NE(text.find("end\n"), std::string::npos);
}

TEST(CommandLineUnit, FeedsStandardInput) {
    TCommandLineUnit runner;
    EXPECT_EQ(runner.GrabStdOutText("/bin/cat", {"one", "two"}), "one\ntwo\n");
    // Inputs of a block and more than a pipe holds, to a child that answers as it reads.
    for (size_t size : {size_t{8191}, size_t{200000}}) {
        const std::string line(size, 'x');
        EXPECT_EQ(runner.GrabStdOutText("/bin/cat", {line}), line + "\n");
    }
    // A child that reads nothing still ends; its input is dropped without harm.
    EXPECT_EQ(runner.GrabStdOutText("/bin/echo done", {std::string(500000, 'y')}), "done\n");
    // Without input the child sees the end of its input at once.
    EXPECT_EQ(runner.GrabStdOutText("/bin/cat"), "");
}

TEST(CommandLineUnit, MissingProgramGivesNothingAtOnce) {
    TCommandLineUnit runner;
    const auto start = Clock::now();
    EXPECT_EQ(runner.GrabStdOutText("/nonexistent/lmutil lmstat -a"), "");
    EXPECT_FALSE(runner.GrabStdOutStream("\"/no such/dir/lmutil\"").has_value());
    EXPECT_FALSE(runner.GrabStdOutStream("").has_value());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(runner.GrabStdOutStream("/bin/echo x").value_or("?"), "x\n");
}

TEST(CommandLineUnit, ExitCodeIsKept) {
    TCommandLineUnit runner;
    EXPECT_EQ(runner.GrabStdOutText(sh("echo partial; exit 3")), "partial\n");
    EXPECT_EQ(runner.ExitCode(), 3);
}

TEST(CommandLineUnit, HungChildIsEndedWithWhatItStarted) {
    TCommandLineUnit runner;
    runner.Timeout = std::chrono::milliseconds(400);
    const auto start = Clock::now();
    // The grandchild keeps the output pipe open; the whole group must go.
    const std::string text = runner.GrabStdOutText(sh("echo begun; sleep 30 & sleep 30"));
    const auto took = Clock::now() - start;
    EXPECT_TRUE(runner.TimedOut());
    EXPECT_EQ(text, "begun\n");
    EXPECT_EQ(runner.ExitCode(), 128 + 9);
    EXPECT_GE(took, std::chrono::milliseconds(400));
    EXPECT_LT(took, std::chrono::seconds(5));
    // The next run starts afresh.
    EXPECT_EQ(runner.GrabStdOutText("/bin/echo ok"), "ok\n");
    EXPECT_FALSE(runner.TimedOut());
}

TEST(CommandLineUnit, EndOfChildIsSeenWhileItsChildHoldsThePipes) {
    TCommandLineUnit runner;
    runner.Timeout = std::chrono::seconds(20);
    const auto start = Clock::now();
    EXPECT_EQ(runner.GrabStdOutText(sh("echo parent; sleep 3 &")), "parent\n");
    EXPECT_FALSE(runner.TimedOut());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
}

TEST(CommandLineUnit, LoopProcessMessagesCallsTheHost) {
    TCommandLineUnit runner;
    int calls = 0;
    runner.LoopProcessMessages = true;
    runner.ProcessMessages = [&] { ++calls; };
    EXPECT_EQ(runner.GrabStdOutText(sh("sleep 0.2; echo late")), "late\n");
    EXPECT_GE(calls, 2);
}

}  // namespace
}  // namespace kova::collector
