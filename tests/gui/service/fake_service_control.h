#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/service_control.h"

namespace kova::test {

// An installed service in memory that behaves as systemd does: a disabled (masked)
// service refuses to start. Calls are recorded by name; the operations named in
// failing fail with the message in failure.
class FakeServiceControl : public platform::ServiceControl {
  public:
    uint32_t state = platform::kServiceStopped;
    bool disabled = false;
    std::set<std::string> failing;
    std::string failure = "Access denied";
    std::vector<std::string> calls;

    uint32_t queryState() override {
        if (fails("query")) {
            return platform::kServiceUnknown;
        }
        return state;
    }
    std::optional<bool> isDisabled() override {
        if (fails("isDisabled")) {
            return std::nullopt;
        }
        return disabled;
    }
    bool setDisabled(bool d) override {
        if (fails(d ? "mask" : "unmask")) {
            return false;
        }
        disabled = d;
        return true;
    }
    bool start() override {
        if (fails("start")) {
            return false;
        }
        if (disabled) {
            lastError_ = "Unit kovaService.service is masked.";
            return false;
        }
        state = platform::kServiceRunning;
        return true;
    }
    bool stop() override {
        if (fails("stop")) {
            return false;
        }
        state = platform::kServiceStopPending;
        return true;
    }
    std::string lastError() const override { return lastError_; }

  private:
    bool fails(const std::string& call) {
        calls.push_back(call);
        if (failing.count(call) != 0) {
            lastError_ = failure;
            return true;
        }
        return false;
    }

    std::string lastError_;
};

}  // namespace kova::test
