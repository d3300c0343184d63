// The child-process runner with real children.
#include "core/process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/scoped_env.h"

namespace kova {
namespace {

using Clock = std::chrono::steady_clock;

// Runs script through /bin/sh and leaves the other request fields at their defaults; tests change
// those afterwards.
ProcessRequest shell(const std::string& script) {
    ProcessRequest r;
    r.argv = {"/bin/sh", "-c", script};
    return r;
}

// "R", "S", "Z", ... for a live or unreaped process; empty once it is gone.
std::string processState(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // The program's name stands in parentheses and may itself hold spaces or a ')', so the last
    // one marks its end.
    const auto close = text.rfind(')');
    // The state letter follows ") ": in "12 (sh) S" the parenthesis is at 6 and the letter at 8. A
    // missing or cut-off line gives an empty string, the same as a process that is gone.
    return close == std::string::npos || close + 2 >= text.size() ? std::string() : text.substr(close + 2, 1);
}

// Waits, up to a deadline, until the process is gone or only waits to be reaped.
bool endsSoon(long pid) {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        const std::string state = processState(pid);
        // A killed grandchild is not this process's to reap, so it may stay a zombie for a while;
        // that counts as ended.
        if (state.empty() || state == "Z" || state == "X") {
            return true;
        }
        std::this_thread::yield();
    }
    return false;
}

TEST(Process, ExitCodesAndStartFailures) {
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        bool started;
        int exitCode;
        int signal;
        std::string startError;
    };
    // A program that cannot be started gives started false, exit code -1 and the reason as text. A
    // child ended by a signal did start, and reports 128 plus the signal number as shells do:
    // SIGTERM is 15, so 143.
    const Case cases[] = {
        {"success", {"/bin/sh", "-c", "exit 0"}, true, 0, 0, ""},
        {"failing child", {"/bin/false"}, true, 1, 0, ""},
        {"exit code kept", {"/bin/sh", "-c", "exit 3"}, true, 3, 0, ""},
        {"highest exit code", {"/bin/sh", "-c", "exit 255"}, true, 255, 0, ""},
        {"ended by a signal", {"/bin/sh", "-c", "kill -TERM $$"}, true, 128 + SIGTERM, SIGTERM, ""},
        {"killed", {"/bin/sh", "-c", "kill -KILL $$"}, true, 128 + SIGKILL, SIGKILL, ""},
        {"found on PATH", {"true"}, true, 0, 0, ""},
        {"missing program", {"/nonexistent/program"}, false, -1, 0, "No such file or directory"},
        {"missing on PATH", {"kova-no-such-program"}, false, -1, 0, "No such file or directory"},
        {"a folder", {"/etc"}, false, -1, 0, "Permission denied"},
        {"no program", {}, false, -1, 0, "no program given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessRequest request;
        request.argv = c.argv;
        const ProcessResult r = runProcess(request);
        EXPECT_EQ(r.started, c.started);
        EXPECT_EQ(r.exitCode, c.exitCode);
        EXPECT_EQ(r.signal, c.signal);
        EXPECT_EQ(r.startError, c.startError);
        EXPECT_FALSE(r.timedOut);
        EXPECT_FALSE(r.cancelled);
    }
}

// Arguments reach the program as they are: no shell splits or expands them.
TEST(Process, ArgumentsAreNotShellText) {
    ProcessRequest request;
    // printf repeats its format for each argument, so the brackets show where one ends. The "[]"
    // in the result proves that the empty argument was passed on and not dropped.
    request.argv = {"/usr/bin/printf", "[%s]", "a b", "", "$HOME;", "`id`", "\"q\""};
    const ProcessResult r = runProcess(request);
    EXPECT_EQ(r.out, "[a b][][$HOME;][`id`][\"q\"]");
}

TEST(Process, StandardInputIsFed) {
    // About three megabytes, far more than a pipe holds, so the input cannot be handed over in one
    // go before the output is read.
    std::string input;
    for (int i = 0; input.size() < 3'000'000; ++i) {
        input += "line " + std::to_string(i) + "\n";
    }
    struct Case {
        const char* name;
        std::string script;
        std::string input;
        std::string expected;
    };
    // With "cat" the runner must read while it writes, or both sides would wait on full pipes.
    // With empty input the pipe still has to be closed, or "cat" would never see the end.
    const Case cases[] = {
        {"read back whole", "cat", input, input},
        {"empty input ends at once", "cat; echo done", "", "done\n"},
        {"input without a last line break", "wc -c", "abc", "3\n"},
        // The child exits without reading: the rest is dropped, this process lives on.
        {"child that does not read", "echo gone", input, "gone\n"},
        {"child that reads a part", "head -n 1", input, "line 0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessRequest request = shell(c.script);
        request.input = c.input;
        request.timeout = std::chrono::seconds(60);
        const ProcessResult r = runProcess(request);
        EXPECT_TRUE(r.started);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0);
        // The sizes are compared first and the contents as a plain truth value, so that a failure
        // does not print megabytes of text.
        EXPECT_EQ(r.out.size(), c.expected.size());
        EXPECT_TRUE(r.out == c.expected);
    }
}

// Far more than a pipe holds on both channels while input is still fed: nobody stalls.
TEST(Process, MegabytesOnBothChannels) {
    // The script fills both output channels and touches its input only after the wait. A runner
    // that finished feeding first, or drained one channel before the other, would block for good.
    const std::string script =
        "head -c 4000000 /dev/zero | tr '\\0' a & head -c 3000000 /dev/zero | tr '\\0' b >&2; wait; "
        "cat >/dev/null; echo end";
    for (const bool merged : {false, true}) {
        SCOPED_TRACE(merged ? "merged" : "separate");
        ProcessRequest request = shell(script);
        request.input = std::string(2'000'000, 'x');
        request.mergeErrorIntoOutput = merged;
        request.timeout = std::chrono::seconds(60);
        const ProcessResult r = runProcess(request);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.exitCode, 0);
        if (merged) {
            // 4,000,000 of a, 3,000,000 of b and the four characters of "end\n".
            EXPECT_EQ(r.out.size(), 7'000'004u);
            // How the two writers interleave is not fixed, so the letters are counted; "end"
            // contains neither.
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), 'a'), 4'000'000);
            EXPECT_EQ(std::count(r.out.begin(), r.out.end(), 'b'), 3'000'000);
            EXPECT_TRUE(r.err.empty());
        } else {
            EXPECT_EQ(r.out.size(), 4'000'004u);
            // With the channels apart, the first character that is not 'a' must come right after
            // the four million.
            EXPECT_EQ(r.out.find_first_not_of('a'), 4'000'000u);
            EXPECT_EQ(r.out.substr(4'000'000), "end\n");
            EXPECT_EQ(r.err, std::string(3'000'000, 'b'));
        }
    }
}

// A child that outlives its time is ended with what it started, even though the
// grandchild would hold the pipes open; what it wrote until then is kept.
TEST(Process, TimeOutEndsChildAndGrandchild) {
    // The shell prints the process id of its background sleep, then waits. That id is the one way
    // for the test to find the grandchild later.
    ProcessRequest request = shell("sleep 60 & echo $!; wait");
    request.timeout = std::chrono::milliseconds(300);
    const auto t0 = Clock::now();
    const ProcessResult r = runProcess(request);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(300));
    // Well below the 60 seconds of the sleep: the runner neither waited for it nor for the pipes
    // it holds.
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(30));
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.cancelled);
    EXPECT_EQ(r.exitCode, 128 + SIGKILL);
    const long grandchild = std::atol(r.out.c_str());
    // atol gives 0 when nothing was captured; stopping here keeps endsSoon() from passing on a
    // process that never existed.
    ASSERT_GT(grandchild, 0) << r.out;
    EXPECT_TRUE(endsSoon(grandchild));
}

// The end of the child is seen while something it left behind keeps the pipes open.
TEST(Process, EndOfChildIsSeenWhileItsChildHoldsThePipes) {
    // The shell exits at once, but the sleep inherits its output pipes and keeps them open for 30
    // seconds. Waiting for the end of the pipes would run into the 20-second limit, so a result
    // within 10 seconds shows that the child's own end was noticed.
    ProcessRequest request = shell("sleep 30 & echo $!; exit 4");
    request.timeout = std::chrono::seconds(20);
    const auto t0 = Clock::now();
    const ProcessResult r = runProcess(request);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(10));
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 4);
    ::kill(static_cast<pid_t>(std::atol(r.out.c_str())), SIGKILL);
}

TEST(Process, CancelHookEndsTheGroup) {
    ProcessRequest request = shell("sleep 60 & echo $!; wait");
    request.timeout = std::chrono::seconds(60);
    int asked = 0;
    // Counts the calls of the wait hook, which the cancel condition below depends on.
    request.onWait = [&] { ++asked; };
    const auto t0 = Clock::now();
    // Cancels once the wait hook has run and 200 ms have passed, which gives the shell time to
    // print the id. Were onWait never called, this would stay false, and the 60-second limit would
    // set timedOut and fail the test.
    request.cancelled = [&] { return asked > 0 && Clock::now() - t0 > std::chrono::milliseconds(200); };
    const ProcessResult r = runProcess(request);
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(30));
    EXPECT_TRUE(r.cancelled);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 128 + SIGKILL);
    const long grandchild = std::atol(r.out.c_str());
    ASSERT_GT(grandchild, 0) << r.out;
    EXPECT_TRUE(endsSoon(grandchild));
}

TEST(Process, ChildHasAProcessGroupOfItsOwn) {
    // Field 5 of /proc/PID/stat is the process group.
    const ProcessResult r = runProcess(shell("echo $$; cut -d' ' -f5 /proc/$$/stat"));
    std::istringstream lines(r.out);
    long pid = 0, group = 0;
    lines >> pid >> group;
    // Both numbers stay 0 when the output is empty, and would then be equal; this check rules that
    // out.
    EXPECT_GT(pid, 0);
    // A group whose id is the child's own pid is one it leads, so signalling the group reaches its
    // descendants but not the test.
    EXPECT_EQ(group, pid);
    EXPECT_NE(group, static_cast<long>(::getpgrp()));
}

// A signal this process blocks is the child's default again.
TEST(Process, BlockedSignalsAreTheChildsAgain) {
    sigset_t term, old;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    // A blocked signal stays blocked across fork and exec. Without a reset in the child, SIGTERM
    // would stay pending, the script would go on to "exit 0", and the code would be 0 instead of
    // 143.
    pthread_sigmask(SIG_BLOCK, &term, &old);
    const ProcessResult r = runProcess(shell("kill -TERM $$; exit 0"));
    // The mask is put back before the check, so the tests that follow run with the old one.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    EXPECT_EQ(r.exitCode, 128 + SIGTERM);
}

TEST(Process, EnvironmentNeverCarriesThePassphrase) {
    // Puts a passphrase and a harmless marker into this process's environment: one must be held
    // back, and the other shows that the rest is still inherited.
    test::ScopedEnv env({{"KOVA_PASSPHRASE", "runner-secret"}, {"KOVA_CHILD_MARKER", "inherited"}});
    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> environment;
        bool keepPassphrase;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // Without a list the child inherits this process's environment; a list replaces it whole, so
    // the marker is gone. The passphrase is taken out of a given list too, and passes just when
    // keepPassphrase is set.
    const Case cases[] = {
        {"inherited",
         std::nullopt,
         false,
         {"KOVA_CHILD_MARKER=inherited"},
         {"KOVA_PASSPHRASE", "runner-secret"}},
        {"given",
         std::vector<std::string>{"ONLY=this", "KOVA_PASSPHRASE=given-secret"},
         false,
         {"ONLY=this"},
         {"KOVA_CHILD_MARKER", "KOVA_PASSPHRASE", "given-secret"}},
        {"kept for our own programs",
         std::nullopt,
         true,
         {"KOVA_CHILD_MARKER=inherited", "KOVA_PASSPHRASE=runner-secret"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessRequest request;
        request.argv = {"/usr/bin/env"};
        request.environment = c.environment;
        request.keepPassphrase = c.keepPassphrase;
        const ProcessResult r = runProcess(request);
        ASSERT_TRUE(r.started) << r.startError;
        for (const auto& p : c.present) {
            // The added line break pins the end of the value, so a longer value with the same
            // beginning does not match.
            EXPECT_NE(r.out.find(p + "\n"), std::string::npos) << p << "\n" << r.out;
        }
        for (const auto& a : c.absent) {
            // The secret is searched for by name and by value, so it would be found under another
            // variable's name as well.
            EXPECT_EQ(r.out.find(a), std::string::npos) << a << "\n" << r.out;
        }
    }
}

TEST(Process, ChildActionRunsInAForkedCopy) {
    ProcessRequest request;
    // No argv is set: with a child action there is no program to execute, and the function's
    // return value becomes the exit code.
    request.childAction = [] {
        // The ids are taken inside the child. Writing straight to descriptors 1 and 2 goes past
        // stdio, whose buffers the forked copy shares with the parent's state at the fork.
        const std::string text = std::to_string(::getpid()) + " " + std::to_string(::getpgrp());
        ::write(1, text.data(), text.size());
        ::write(2, "e", 1);
        return 7;
    };
    const ProcessResult r = runProcess(request);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 7);
    EXPECT_EQ(r.err, "e");
    std::istringstream words(r.out);
    long pid = 0, group = 0;
    words >> pid >> group;
    // A different pid proves that the action did not run in the test process itself; the group
    // check shows that it gets its own group, as an executed program does.
    EXPECT_NE(pid, static_cast<long>(::getpid()));
    EXPECT_EQ(group, pid);
}

// Streams left to this process are not captured.
TEST(Process, InheritedStreamsAreNotCaptured) {
    ProcessRequest request = shell("echo out; echo err >&2");
    request.out = ProcessRequest::Stream::Inherit;
    request.err = ProcessRequest::Stream::Pipe;
    // Sends this process's standard output to a temporary file. The child inherits that
    // descriptor, so its "out" does not land in the test report.
    testing::internal::CaptureStdout();
    const ProcessResult r = runProcess(request);
    // Called to end the redirection; the text itself is not needed.
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(r.out.empty());
    // The two streams are chosen independently: the error channel is still captured while output
    // is inherited.
    EXPECT_EQ(r.err, "err\n");
}

}  // namespace
}  // namespace kova
