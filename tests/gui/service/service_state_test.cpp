// How systemd's unit properties read as service states.
#include <gtest/gtest.h>

#include "platform/service_control_systemd.h"

namespace kova {
namespace {

using platform::SystemdServiceControl;

// Checks, without starting a process, how the text of unit property lines becomes a service state.
// A case's text goes through parseProperties, and the resulting map goes on to
// stateFromProperties, so the table exercises both steps together. The second test looks at the
// parser alone, with lines that end oddly or hold no property.
TEST(ServiceState, UnitPropertiesMapToServiceStates) {
    struct Case {
        const char* properties;
        uint32_t state;
        const char* error;  // for kServiceUnknown
    };
    // A masked unit reads as stopped or running by its ActiveState, while a load problem gives the
    // unknown state unless the unit is active. FreezerState then refines an active unit: frozen is
    // paused, and freezing and thawing are the pending states on either side.
    const Case cases[] = {
        {"LoadState=loaded\nActiveState=inactive", platform::kServiceStopped, ""},
        {"LoadState=loaded\nActiveState=failed", platform::kServiceStopped, ""},
        {"LoadState=masked\nActiveState=inactive", platform::kServiceStopped, ""},
        {"LoadState=loaded\nActiveState=activating", platform::kServiceStartPending, ""},
        {"LoadState=loaded\nActiveState=deactivating", platform::kServiceStopPending, ""},
        {"LoadState=loaded\nActiveState=active\nFreezerState=running", platform::kServiceRunning, ""},
        {"LoadState=loaded\nActiveState=reloading", platform::kServiceRunning, ""},
        {"LoadState=masked\nActiveState=active", platform::kServiceRunning, ""},
        {"LoadState=loaded\nActiveState=active\nFreezerState=thawing", platform::kServiceContinuePending, ""},
        {"LoadState=loaded\nActiveState=active\nFreezerState=freezing", platform::kServicePausePending, ""},
        {"LoadState=loaded\nActiveState=active\nFreezerState=frozen", platform::kServicePaused, ""},
        // A unit file removed under a running service still has the service.
        {"LoadState=not-found\nActiveState=active", platform::kServiceRunning, ""},
        {"LoadState=not-found\nLoadError=org.freedesktop.systemd1.NoSuchUnit \"Unit kovaService.service not "
         "found.\"\nActiveState=inactive",
         platform::kServiceUnknown, "Unit kovaService.service not found."},
        {"LoadState=bad-setting\nActiveState=inactive", platform::kServiceUnknown, "LoadState=bad-setting"},
        {"LoadState=error\nLoadError=plain text\nActiveState=failed", platform::kServiceUnknown,
         "plain text"},
        {"LoadState=loaded\nActiveState=maintenance", platform::kServiceUnknown, "ActiveState=maintenance"},
        {"", platform::kServiceUnknown, "ActiveState="},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.properties);
        // The marker text shows whether error was written. It has to survive for a known state and
        // be replaced when the state is unknown.
        std::string error = "unchanged";
        const auto properties = SystemdServiceControl::parseProperties(c.properties);
        EXPECT_EQ(SystemdServiceControl::stateFromProperties(properties, error), c.state);
        EXPECT_EQ(error, c.state == platform::kServiceUnknown ? std::string(c.error) : "unchanged");
    }
}

TEST(ServiceState, PropertyLinesSplitAtTheFirstEqualsSign) {
    // The input mixes a CRLF ending, a blank line, a line without an equals sign and a last line
    // without a newline. "B=x=y" splits once, into B and "x=y"; "noise" gives no entry.
    const auto p = SystemdServiceControl::parseProperties("A=1\r\nB=x=y\n\nnoise\nC=\nD=last");
    EXPECT_EQ(p, (std::map<std::string, std::string>{{"A", "1"}, {"B", "x=y"}, {"C", ""}, {"D", "last"}}));
}

}  // namespace
}  // namespace kova
