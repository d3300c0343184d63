/*
 * Checks how the shared and per-user data folders are derived from environment variables, and that
 * the helper which sets those variables puts the old values back. Each case sets the variables for
 * one scope, asks for the folder, and compares the whole path where it can be known in advance.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/paths.h"
#include "test_support.h"

namespace kova {
namespace {

using std::filesystem::path;
using test::ScopedEnv;

TEST(PathsTest, AllUsersFolder) {
    {
        const ScopedEnv env("ALLUSERSPROFILE", "/srv/shared");
        EXPECT_EQ(allUsersDataDir(), path("/srv/shared/Tovimark/KOVA"));
    }
    {
        // An empty variable counts as unset; otherwise the result would be a path without its base
        // folder.
        const ScopedEnv env("ALLUSERSPROFILE", "");
        EXPECT_EQ(allUsersDataDir(), path("/var/lib/Tovimark/KOVA"));
    }
    {
        const ScopedEnv env("ALLUSERSPROFILE", nullptr);
        EXPECT_EQ(allUsersDataDir(), path("/var/lib/Tovimark/KOVA"));
    }
}

TEST(PathsTest, UserFolderPrefersAppDataThenXdgThenHome) {
    struct Case {
        const char* appData;
        const char* xdg;
        const char* home;
        path expected;
    };
    // The first usable variable wins. Empty values are passed over, and so is a relative XDG path,
    // which would depend on the current directory. Only the HOME fallback adds ".config".
    const Case cases[] = {
        {"/data/app", "/data/xdg", "/home/u", "/data/app/Tovimark/KOVA"},
        {nullptr, "/data/xdg", "/home/u", "/data/xdg/Tovimark/KOVA"},
        {"", "/data/xdg", "/home/u", "/data/xdg/Tovimark/KOVA"},
        {nullptr, nullptr, "/home/u", "/home/u/.config/Tovimark/KOVA"},
        {nullptr, "", "/home/u", "/home/u/.config/Tovimark/KOVA"},
        {nullptr, "relative/xdg", "/home/u", "/home/u/.config/Tovimark/KOVA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        // All three are set in every pass, so values from the machine or an earlier case cannot
        // leak in.
        const ScopedEnv appData("APPDATA", c.appData);
        const ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg);
        const ScopedEnv home("HOME", c.home);
        EXPECT_EQ(userDataDir(), c.expected);
    }
}

TEST(PathsTest, UserFolderWithoutHomeUsesTheAccount) {
    const ScopedEnv appData("APPDATA", nullptr);
    const ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    const ScopedEnv home("HOME", nullptr);
    // The account's home folder differs between machines, so only the shape is checked: absolute,
    // with ".config" two levels above the last folder.
    const path dir = userDataDir();
    EXPECT_TRUE(dir.is_absolute());
    EXPECT_EQ(dir.filename(), "KOVA");
    EXPECT_EQ(dir.parent_path().parent_path().filename(), ".config");
}

TEST(PathsTest, EnvironmentIsRestored) {
    const ScopedEnv outer("APPDATA", "/outer");
    {
        // Hides the outer value for this block; its destructor must bring back "/outer" and not
        // leave the variable unset.
        const ScopedEnv inner("APPDATA", nullptr);
        EXPECT_EQ(getenv("APPDATA"), nullptr);
    }
    EXPECT_STREQ(getenv("APPDATA"), "/outer");
}

}  // namespace
}  // namespace kova
