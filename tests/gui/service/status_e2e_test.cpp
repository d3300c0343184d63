// kova_service started by an administrator for its options dialog, and installed
// where no one could answer a dialog.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <thread>

#include "gui/service/fake_systemctl.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kova {
namespace {

// Sets (or, with nullopt, removes) environment variables of this process, so that a
// child sees exactly these values; restores them at the end of the scope.
class ScopedEnv {
  public:
    explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            apply(name, value);
        }
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            apply(name, value);
        }
    }

  private:
    static void apply(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            setenv(name.c_str(), value->c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(StatusSwitch, ShowsTheDialogWhichQueriesTheServiceEveryFiveSeconds) {
    for (const char* sw : {"/STATUS", "-status"}) {
        SCOPED_TRACE(sw);
        test::FakeSystemctl systemctl;
        test::TempDir home;
        ScopedEnv env({{"QT_QPA_PLATFORM", "offscreen"},
                       {"KOVA_SYSTEMCTL", systemctl.program()},
                       {"ALLUSERSPROFILE", home.path().string()}});
        test::ChildProcess p({KOVA_SERVICE_BIN, sw});
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (systemctl.calls().empty() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::kill(p.pid(), SIGTERM);
        p.wait(10000);
        ASSERT_FALSE(systemctl.calls().empty()) << p.err();
        EXPECT_EQ(systemctl.calls()[0].rfind("show|", 0), 0u) << systemctl.calls()[0];
        EXPECT_NE(systemctl.calls()[0].find("|kovaService.service|"), std::string::npos);
    }
}

TEST(StatusSwitch, WithoutADisplayEndsWithAMessage) {
    test::TempDir home;
    ScopedEnv env({{"QT_QPA_PLATFORM", std::nullopt},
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
        ScopedEnv env({{"QT_QPA_PLATFORM", platform},
                       {"DISPLAY", ":99"},
                       {"KOVA_SYSTEMCTL", systemctl.program()},
                       {"KOVA_SYSTEMD_UNIT_DIR", home.path().string()},
                       {"ALLUSERSPROFILE", home.path().string()}});
        test::ChildProcess p({KOVA_SERVICE_BIN, "--install"});
        EXPECT_EQ(p.wait(30000), 1);
        EXPECT_NE(p.err().find("インストール出来ませんでした"), std::string::npos) << p.err();
        EXPECT_FALSE(std::filesystem::exists(home.path() / "kovaService.service"));
    }
}

}  // namespace
}  // namespace kova
