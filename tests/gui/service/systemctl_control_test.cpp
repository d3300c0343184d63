// The systemd service control against a systemctl stand-in that keeps a unit's
// state in files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "gui/service/fake_systemctl.h"
#include "platform/service_control_systemd.h"
#include "support/scoped_env.h"

namespace kova {
namespace {

using platform::SystemdServiceControl;

class SystemctlControlTest : public ::testing::Test {
  protected:
    test::FakeSystemctl systemctl;
    SystemdServiceControl control{"kovaService.service", systemctl.program()};
};

TEST_F(SystemctlControlTest, StateFollowsTheUnit) {
    struct Case {
        const char* file;
        const char* content;
        uint32_t state;
    };
    const Case cases[] = {
        {"active", "inactive", platform::kServiceStopped},
        {"active", "activating", platform::kServiceStartPending},
        {"active", "active", platform::kServiceRunning},
        {"freezer", "frozen", platform::kServicePaused},
        {"freezer", "running", platform::kServiceRunning},
        {"active", "deactivating", platform::kServiceStopPending},
        {"active", "failed", platform::kServiceStopped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + "=" + c.content);
        systemctl.set(c.file, c.content);
        EXPECT_EQ(control.queryState(), c.state);
    }
    EXPECT_EQ(systemctl.calls().back(),
              "show|--property=LoadState,LoadError,ActiveState,FreezerState|kovaService.service|");
}

// systemctl has no use for the settings' passphrase and does not get it.
TEST(SystemctlControlEnvironment, SystemctlDoesNotSeeThePassphrase) {
    // The marker is the counter-check: without it, an empty or missing env file would also pass
    // the passphrase test. The variables have to be in place while queryState() runs, because the
    // child's environment comes from this process.
    test::ScopedEnv env({{"KOVA_PASSPHRASE", "control-secret"}, {"KOVA_CHILD_MARKER", "inherited"}});
    test::TempDir dir;
    const std::string program = dir.file("systemctl");
    // The script writes its environment next to itself, then prints a state line for the query.
    // The unnamed stream is destroyed at the end of this statement, so the file is complete and
    // closed before it is run.
    std::ofstream(program) << "#!/bin/sh\nenv > \"$(dirname \"$0\")/env\"\necho ActiveState=active\n";
    // A file created by ofstream has no execute permission.
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    SystemdServiceControl control{"kovaService.service", program};
    control.queryState();
    std::ifstream in(dir.file("env"));
    // The parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(seen.find("KOVA_CHILD_MARKER=inherited\n"), std::string::npos) << seen;
    // Searching for the name alone makes the test fail whatever value is passed on.
    EXPECT_EQ(seen.find("KOVA_PASSPHRASE"), std::string::npos) << seen;
}

TEST_F(SystemctlControlTest, MissingUnitGivesSystemdsMessage) {
    systemctl.set("load", "not-found");
    EXPECT_EQ(control.queryState(), platform::kServiceUnknown);
    EXPECT_EQ(control.lastError(), "Unit kovaService.service not found.");
}

TEST_F(SystemctlControlTest, FailingSystemctlLeavesItsOwnMessage) {
    systemctl.set("fail-show",
                  "System has not been booted with systemd as init system (PID 1). Can't operate.\n"
                  "Failed to connect to bus: Host is down");
    EXPECT_EQ(control.queryState(), platform::kServiceUnknown);
    EXPECT_EQ(control.lastError(),
              "System has not been booted with systemd as init system (PID 1). Can't operate.\n"
              "Failed to connect to bus: Host is down");
    // Neither true nor false: with show failing, the control cannot tell whether the unit is
    // disabled.
    EXPECT_EQ(control.isDisabled(), std::nullopt);

    systemctl.set("fail-stop", "Access denied");
    EXPECT_FALSE(control.stop());
    EXPECT_EQ(control.lastError(), "Access denied");
    // A success does not clear the error text, so lastError() says something about a call only if
    // that call failed.
    EXPECT_TRUE(control.start());
    EXPECT_EQ(control.lastError(), "Access denied") << "kept until the next failure";
}

TEST_F(SystemctlControlTest, SilentFailureNamesTheCommand) {
    systemctl.set("fail-start", "");
    EXPECT_FALSE(control.start());
    EXPECT_EQ(control.lastError(), systemctl.program() + " start kovaService.service: exit code 1");
}

// Walks one unit from masked through unmasked and running to masked again; each step starts from
// the state the previous one left.
TEST_F(SystemctlControlTest, MaskedUnitIsDisabledAndRefusesToStart) {
    systemctl.set("filestate", "masked");
    EXPECT_EQ(control.queryState(), platform::kServiceStopped);
    EXPECT_EQ(control.isDisabled(), true);
    EXPECT_FALSE(control.start());
    EXPECT_EQ(control.lastError(),
              "Failed to start kovaService.service: Unit kovaService.service is masked.");

    ASSERT_TRUE(control.setDisabled(false));
    EXPECT_EQ(control.isDisabled(), false);
    EXPECT_TRUE(control.start());
    EXPECT_EQ(control.queryState(), platform::kServiceRunning);
    ASSERT_TRUE(control.setDisabled(true));
    EXPECT_EQ(systemctl.get("filestate"), "masked");
    EXPECT_EQ(control.queryState(), platform::kServiceRunning) << "masking leaves a running service running";

    // Emptied so that front() below is the stop call and not an earlier query.
    systemctl.clearCalls();
    EXPECT_TRUE(control.stop());
    // With --no-block, stop() returns before the unit has ended, so the next query still finds it
    // stopping.
    EXPECT_EQ(control.queryState(), platform::kServiceStopPending);
    EXPECT_EQ(systemctl.calls().front(), "stop|--no-block|kovaService.service|") << "stop does not wait";
}

TEST_F(SystemctlControlTest, RuntimeMaskIsRestoredAsARuntimeMask) {
    systemctl.set("filestate", "masked-runtime");
    EXPECT_EQ(control.isDisabled(), true);
    systemctl.clearCalls();
    ASSERT_TRUE(control.setDisabled(false));
    ASSERT_TRUE(control.start());
    ASSERT_TRUE(control.setDisabled(true));
    // The exact list holds no show call, so setDisabled() does not query the state again. The
    // second call finds no mask in place, yet must still use --runtime; a plain mask would outlast
    // a reboot.
    EXPECT_EQ(systemctl.calls(),
              (std::vector<std::string>{"unmask|--runtime|kovaService.service|", "start|kovaService.service|",
                                        "mask|--runtime|kovaService.service|"}));
    EXPECT_EQ(systemctl.get("filestate"), "masked-runtime");
}

// Run through a shell, this name would be split at the space and the semicolon, and touch would
// run as a second command. The log must show it as one argument.
TEST(SystemctlControl, UnitNamesAreArgumentsNotShellText) {
    test::FakeSystemctl systemctl;
    SystemdServiceControl control("odd name; touch pwned.service", systemctl.program());
    EXPECT_TRUE(control.start());
    EXPECT_EQ(systemctl.calls(), std::vector<std::string>{"start|odd name; touch pwned.service|"});
    EXPECT_FALSE(std::filesystem::exists(systemctl.folder() / "pwned.service"));
}

TEST(SystemctlControl, MissingProgramAndHangingProgramFail) {
    SystemdServiceControl missing("kovaService.service", "/nonexistent/systemctl");
    EXPECT_EQ(missing.queryState(), platform::kServiceUnknown);
    // rfind with position 0 can match only at the start, so this checks for a prefix.
    EXPECT_EQ(missing.lastError().rfind("/nonexistent/systemctl: ", 0), 0u) << missing.lastError();

    test::FakeSystemctl systemctl;
    systemctl.set("sleep", "10");
    SystemdServiceControl slow("kovaService.service", systemctl.program(), std::chrono::milliseconds(300));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(slow.start());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(slow.lastError().rfind(systemctl.program() + ": ", 0), 0u) << slow.lastError();
    // The options dialog words both failures from these parts of the message.
    EXPECT_NE(missing.lastError().find("No such file"), std::string::npos) << missing.lastError();
    EXPECT_NE(slow.lastError().find("timed out"), std::string::npos) << slow.lastError();
}

TEST(SystemctlControl, FactoryUsesTheConfiguredProgram) {
    test::FakeSystemctl systemctl;
    systemctl.set("active", "active");
    // The variable is set only while the factory runs and is restored when the lambda returns. The
    // query below therefore works only if the control took the program path at creation.
    const auto control = [&] {
        test::ScopedEnv env({{"KOVA_SYSTEMCTL", systemctl.program()}});
        return platform::createServiceControl("kovaService");
    }();
    EXPECT_EQ(control->queryState(), platform::kServiceRunning);
    // Exactly one call: creating the control runs nothing, and one query needs one show.
    EXPECT_EQ(systemctl.calls().size(), 1u);
    // The factory was given the name without a suffix, so it must have added ".service".
    EXPECT_NE(systemctl.calls()[0].find("|kovaService.service|"), std::string::npos);
}

}  // namespace
}  // namespace kova
