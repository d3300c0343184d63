/*
 * Checks that a named lock in a folder admits one process at a time and is free again after a
 * normal end, an explicit release or a kill. The test process takes the lock first, then a forked
 * child tries the same name and reports the outcome through its exit code, 1 for acquired and 0
 * for refused.
 */
#include "platform/single_instance.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace kova::platform {
namespace {

class SingleInstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kova-lock-XXXXXX";
        // mkdtemp fills in the X characters in place, so tmpl holds the real path afterwards.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        folder = tmpl;
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Runs body in a child process and returns its exit code.
    template <typename Body>
    int inChild(Body body) {
        // The child leaves through _exit, so it runs neither the destructors of the parent's
        // objects it inherited nor the rest of the test run.
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::_exit(body());
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A child ended by a signal gives 128 plus its number, 137 for SIGKILL, which keeps it
        // apart from the small codes the bodies return.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::filesystem::path folder;
};

TEST_F(SingleInstanceTest, SecondInstanceIsRefusedWhileFirstRuns) {
    TSingleInstance first("kova_tool", folder);
    ASSERT_TRUE(first.acquired());
    EXPECT_EQ(first.lockFile(), folder / "kova_tool");
    // Another process: the lock is per file, not per process object.
    EXPECT_EQ(inChild([&] { return TSingleInstance("kova_tool", folder).acquired() ? 1 : 0; }), 0);
    // Another name is another program.
    EXPECT_EQ(inChild([&] { return TSingleInstance("kova_other", folder).acquired() ? 1 : 0; }), 1);
}

TEST_F(SingleInstanceTest, StartsAgainAfterFirstEnded) {
    {
        TSingleInstance first("kova_tool", folder);
        ASSERT_TRUE(first.acquired());
    }
    EXPECT_EQ(inChild([&] { return TSingleInstance("kova_tool", folder).acquired() ? 1 : 0; }), 1);
    TSingleInstance again("kova_tool", folder);
    EXPECT_TRUE(again.acquired());
    // Releases while the object still exists, unlike the scope above, where the destructor does
    // it.
    again.release();
    EXPECT_EQ(inChild([&] { return TSingleInstance("kova_tool", folder).acquired() ? 1 : 0; }), 1);
}

TEST_F(SingleInstanceTest, LockOfDeadOwnerIsRecovered) {
    // The owner is killed without any chance to clean up; its file stays behind.
    const int rc = inChild([&] {
        static TSingleInstance owner("kova_tool", folder);
        if (!owner.acquired()) {
            // Code 3 would mean the lock was not obtained and 4 that the kill had no effect.
            return 3;
        }
        ::kill(::getpid(), SIGKILL);
        return 4;
    });
    EXPECT_EQ(rc, 128 + SIGKILL);
    // The file left behind does not count as a held lock; the next start succeeds in spite of it.
    EXPECT_TRUE(std::filesystem::exists(folder / "kova_tool"));
    TSingleInstance next("kova_tool", folder);
    EXPECT_TRUE(next.acquired());
}

TEST_F(SingleInstanceTest, UnusableFolderDoesNotBlockTheStart) {
    TSingleInstance guard("kova_tool", folder / "missing" / "deeper");
    // Where no lock file can be created, the guard reports success, so the program starts
    // unguarded.
    EXPECT_TRUE(guard.acquired());
}

TEST(SingleInstanceFolder, RuntimeFolderFollowsXdgAndFallsBack) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied because setenv may invalidate the pointer from getenv; below, saved is just tested
    // for null.
    const std::string keep = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    EXPECT_EQ(TSingleInstance::runtimeFolder(), "/run/user/4242");
    ::setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
    // A relative path is not accepted; the fallback carries the user id and exists as a folder
    // once the call returns.
    const auto fallback = TSingleInstance::runtimeFolder();
    EXPECT_EQ(fallback.filename(), "kova-runtime-" + std::to_string(::getuid()));
    EXPECT_TRUE(std::filesystem::is_directory(fallback));
    if (saved) {
        ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
    } else {
        ::unsetenv("XDG_RUNTIME_DIR");
    }
}

}  // namespace
}  // namespace kova::platform
