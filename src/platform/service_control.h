#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kova::platform {

// States of an installed service, numbered as the classic service control manager
// numbers them; the options dialog keeps the last one read as a plain number.
enum ServiceState : uint32_t {
    kServiceUnknown = 0,  // the state could not be read
    kServiceStopped = 1,
    kServiceStartPending = 2,
    kServiceStopPending = 3,
    kServiceRunning = 4,
    kServiceContinuePending = 5,
    kServicePausePending = 6,
    kServicePaused = 7,
};

// Querying, starting and stopping one installed service. Every call that fails
// returns its failure value and leaves the system's own message for it in
// lastError(), unchanged until the next failure.
class ServiceControl {
  public:
    virtual ~ServiceControl();

    // The current state; kServiceUnknown when it cannot be read.
    virtual uint32_t queryState() = 0;
    // Whether starting the service is forbidden ("disabled"); nullopt when that
    // cannot be read.
    virtual std::optional<bool> isDisabled() = 0;
    // Forbids or allows starting the service. False on failure.
    virtual bool setDisabled(bool disabled) = 0;
    // Asks for the service to start. False when the request was refused.
    virtual bool start() = 0;
    // Asks for the service to stop; does not wait for it to have stopped. False when
    // the request was refused.
    virtual bool stop() = 0;

    [[nodiscard]] virtual std::string lastError() const = 0;
};

// The control of the service registered under serviceName on this system.
std::unique_ptr<ServiceControl> createServiceControl(const std::string& serviceName);

}  // namespace kova::platform
