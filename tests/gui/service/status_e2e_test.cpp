// kova_service started by an administrator for its options dialog, and installed
// where no one could answer a dialog.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

#include "gui/service/fake_systemctl.h"
#include "support/child_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kova {
namespace {

TEST(StatusSwitch, ShowsTheDialogWhichQueriesTheServiceEveryFiveSeconds) {
    for (const char* sw : {"/STATUS", "-status"}) {
        SCOPED_TRACE(sw);
        test::FakeSystemctl systemctl;
        test::TempDir home;
        test::ScopedEnv env({{"QT_QPA_PLATFORM", "offscreen"},
                             {"KOVA_SYSTEMCTL", systemctl.program()},
                             {"ALLUSERSPROFILE", home.path().string()}});
        test::ChildProcess p({KOVA_SERVICE_BIN, sw});
        // The loop ends at the first recorded call, so a quick start costs little; the 20 seconds
        // limit how long a child that makes no call is given.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (systemctl.calls().empty() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::kill(p.pid(), SIGTERM);
        p.wait(10000);
        // A fatal check, because the next lines index the first call.
        ASSERT_FALSE(systemctl.calls().empty()) << p.err();
        // rfind with position 0 can match at the very start alone, so this is a prefix test.
        EXPECT_EQ(systemctl.calls()[0].rfind("show|", 0), 0u) << systemctl.calls()[0];
        EXPECT_NE(systemctl.calls()[0].find("|kovaService.service|"), std::string::npos);
    }
}

TEST(StatusSwitch, WithoutADisplayEndsWithAMessage) {
    test::TempDir home;
    // nullopt removes the variables, so a desktop session running the tests does not lend its
    // display to the child.
    test::ScopedEnv env({{"QT_QPA_PLATFORM", std::nullopt},
                         {"DISPLAY", std::nullopt},
                         {"WAYLAND_DISPLAY", std::nullopt},
                         {"ALLUSERSPROFILE", home.path().string()}});
    const auto r = test::runProcess({KOVA_SERVICE_BIN, "/Status"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("オプションダイアログを表示できません"), std::string::npos) << r.err;
}

// Nobody sees a window on these platforms: the install hook checks the database
// itself, as it does without any display, and does not wait for an answer.
TEST(StatusSwitch, InstallWithoutAVisibleDisplayDoesNotWaitForADialog) {
    for (const char* platform : {"offscreen", "minimal", "offscreen:fontengine=freetype"}) {
        SCOPED_TRACE(platform);
        test::FakeSystemctl systemctl;
        test::TempDir home;
        // DISPLAY is set on purpose: the platform name by itself has to tell the program that
        // nobody can see a window. /bin/true stands in for the user creation and succeeds without
        // adding an account.
        test::ScopedEnv env({{"QT_QPA_PLATFORM", platform},
                             {"DISPLAY", ":99"},
                             {"KOVA_SYSTEMCTL", systemctl.program()},
                             {"KOVA_SYSTEMD_UNIT_DIR", home.path().string()},
                             {"KOVA_USERADD", "/bin/true"},
                             {"ALLUSERSPROFILE", home.path().string()}});
        test::ChildProcess p({KOVA_SERVICE_BIN, "--install"});
        // A dialog waiting for an answer would outlast this limit instead of giving exit code 1.
        EXPECT_EQ(p.wait(30000), 1);
        EXPECT_NE(p.err().find("インストール出来ませんでした"), std::string::npos) << p.err();
        // The unit directory is the temporary folder, so a unit file left by the failed install
        // would show up here.
        EXPECT_FALSE(std::filesystem::exists(home.path() / "kovaService.service"));
    }
}

}  // namespace
}  // namespace kova
