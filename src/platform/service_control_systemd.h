#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "platform/service_control.h"

namespace kova::platform {

// A systemd unit controlled through systemctl, run with an argument vector (never a
// shell). "Disabled" is systemd's mask: a masked unit cannot be started, and a mask
// found to be a runtime one is restored as a runtime one. A failing systemctl leaves
// its own message (standard error, else standard output) in lastError().
class SystemdServiceControl : public ServiceControl {
  public:
    // unit: the unit's full name ("kovaService.service"); systemctl: the program run.
    SystemdServiceControl(std::string unit, std::string systemctl,
                          std::chrono::milliseconds timeout = std::chrono::seconds(60));

    uint32_t queryState() override;
    std::optional<bool> isDisabled() override;
    bool setDisabled(bool disabled) override;
    // Waits for the start job: a unit that runs its program directly is up when
    // systemctl returns, and a refusal comes with systemd's reason.
    bool start() override;
    // Queues the stop job without waiting; the state reads "stop pending" meanwhile.
    bool stop() override;
    std::string lastError() const override { return lastError_; }

    // The state that the unit properties of `systemctl show` stand for: a unit that is
    // not loaded and not running is kServiceUnknown with systemd's load error in
    // error; so is an activity state that has no counterpart.
    static uint32_t stateFromProperties(const std::map<std::string, std::string>& properties,
                                        std::string& error);
    // "Key=Value" lines into a map.
    static std::map<std::string, std::string> parseProperties(const std::string& text);

  private:
    struct Result {
        bool ok = false;
        std::string out;
    };
    Result run(const std::vector<std::string>& args);
    std::optional<std::map<std::string, std::string>> show(const std::string& properties);

    std::string unit_;
    std::string systemctl_;
    std::chrono::milliseconds timeout_;
    bool runtimeMask_ = false;
    std::string lastError_;
};

}  // namespace kova::platform
