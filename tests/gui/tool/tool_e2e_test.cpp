// The real kova_tool binary: one instance per user.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/single_instance.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "tool/tool_start.h"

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

}  // namespace
}  // namespace kova::test
