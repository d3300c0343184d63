#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace kova::collector {
class TkovaService;
}

namespace kova::service {

// The service's side of systemd's notify protocol (Type=notify), through libsystemd's
// sd_notify. Outside systemd (no NOTIFY_SOCKET) every call does nothing.
class SystemdNotifier {
  public:
    SystemdNotifier();

    void ready(const std::string& status);
    void status(const std::string& text);
    void stopping();
    // Pets the watchdog when the unit has one (WatchdogSec=), at most four times per
    // watchdog interval. Called from the worker loop only: a pass that hangs (a
    // database that stops answering) stops the pets and systemd restarts the service.
    void watchdog();

  private:
    uint64_t watchdogUsec_ = 0;
    std::chrono::steady_clock::time_point lastPet_{};
};

// Hooks the worker of the service to the notifier: READY when connected, STATUS
// after every pass, the watchdog at every turn of the loop.
void attachSystemd(collector::TkovaService& svc, SystemdNotifier& notifier);

}  // namespace kova::service
