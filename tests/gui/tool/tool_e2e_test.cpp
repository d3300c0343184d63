// The real kova_tool binary: one instance per user, and an end however its window goes.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/single_instance.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "tool/tool_start.h"
#include "tool_fixture.h"

namespace kova::test {
namespace {

TEST(ToolBinary, SecondInstanceIsRefusedAndTheFirstKeepsRunning) {
    TempDir dir;
    const std::vector<std::string> env{"XDG_RUNTIME_DIR=" + dir.file("run"), "APPDATA=" + dir.file("appdata"),
                                       "XDG_CONFIG_HOME=" + dir.file("config"), "QT_QPA_PLATFORM=offscreen"};
    std::filesystem::create_directories(dir.file("run"));
    std::filesystem::permissions(dir.file("run"), std::filesystem::perms::owner_all);
    {
        // Another instance holds the lock: the binary says so and ends.
        platform::TSingleInstance other("kova_tool", dir.file("run"));
        ASSERT_TRUE(other.acquired());
        const RunResult refused = runProcess({KOVA_TOOL_BIN}, {}, env);
        EXPECT_EQ(refused.exitCode, 1);
        EXPECT_NE(refused.err.find(tool::kAlreadyRunning), std::string::npos) << refused.err;
    }
    // The lock is free again: the tool starts and keeps running until it is stopped.
    ChildProcess first({KOVA_TOOL_BIN}, env);
    bool locked = false;
    for (int i = 0; i < 100 && !locked; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        locked = !platform::TSingleInstance("kova_tool", dir.file("run")).acquired();
    }
    ASSERT_TRUE(locked);
    const RunResult second = runProcess({KOVA_TOOL_BIN}, {}, env);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.err.find(tool::kAlreadyRunning), std::string::npos);
    ::kill(first.pid(), SIGTERM);
    EXPECT_EQ(first.wait(30000), 0);
    // Stopped, it kept its window state and gave the lock back.
    EXPECT_TRUE(std::filesystem::exists(dir.file("config") + "/Tovimark/kova_tool.conf"));
    EXPECT_TRUE(platform::TSingleInstance("kova_tool", dir.file("run")).acquired());
}

// The visible top-level window of a process with the largest area (the main window,
// not a message box), or an empty text while there is none.
std::string largestWindowOf(pid_t pid, const std::vector<std::string>& env) {
    const RunResult found =
        runProcess({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, {}, env);
    std::istringstream ids(found.out);
    std::string best;
    long bestArea = 0;
    for (std::string id; ids >> id;) {
        const RunResult geometry = runProcess({"/usr/bin/xdotool", "getwindowgeometry", id}, {}, env);
        const auto at = geometry.out.find("Geometry: ");
        if (at == std::string::npos) {
            continue;
        }
        long w = 0, h = 0;
        char x = 0;
        std::istringstream(geometry.out.substr(at + 10)) >> w >> x >> h;
        if (w * h > bestArea) {
            bestArea = w * h;
            best = id;
        }
    }
    return best;
}

// Another program destroys the tool's window on a real X server (no close request, as
// `xdotool windowclose` does): the process ends as after a close, keeps its window state
// and gives the single-instance lock back.
TEST(ToolBinary, EndsWhenItsWindowIsDestroyedFromOutside) {
    if (!std::filesystem::exists("/usr/bin/Xvfb") || !std::filesystem::exists("/usr/bin/xdotool")) {
        GTEST_SKIP() << "needs Xvfb and xdotool (scripts/install-deps.sh installs them)";
    }
    ToolEnv tool;
    ChildProcess xserver(
        {"/usr/bin/Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"});
    const std::string display = ":" + xserver.readLine(20000);
    const std::string run = tool.dir.file("run");
    std::filesystem::create_directories(run);
    std::filesystem::permissions(run, std::filesystem::perms::owner_all);
    const std::vector<std::string> xenv{"DISPLAY=" + display};
    ChildProcess app({"/usr/bin/env", "QT_QPA_PLATFORM=xcb", "DISPLAY=" + display, "XDG_RUNTIME_DIR=" + run,
                      "XDG_CONFIG_HOME=" + tool.dir.file("config"), KOVA_TOOL_BIN});
    std::string window;
    for (int i = 0; i < 200 && window.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        window = largestWindowOf(app.pid(), xenv);
    }
    ASSERT_FALSE(window.empty()) << "the tool showed no window";
    EXPECT_FALSE(platform::TSingleInstance("kova_tool", run).acquired());

    const RunResult closed = runProcess({"/usr/bin/xdotool", "windowclose", window}, {}, xenv);
    ASSERT_EQ(closed.exitCode, 0) << closed.err;
    EXPECT_EQ(app.wait(20000), 0) << app.err();
    EXPECT_TRUE(std::filesystem::exists(tool.dir.file("config") + "/Tovimark/kova_tool.conf"));
    EXPECT_TRUE(platform::TSingleInstance("kova_tool", run).acquired());
    ::kill(xserver.pid(), SIGTERM);
    xserver.wait(10000);
}

}  // namespace
}  // namespace kova::test
