/*
 * Passes the worker's progress to systemd as sd_notify messages; attachSystemd must fill the hooks
 * before ServiceExecute runs, or READY is never sent.
 */
#include "service/systemd_notify.h"

#include <systemd/sd-daemon.h>

#include "service/worker/kova_service.h"

namespace kova::service {

SystemdNotifier::SystemdNotifier() {
    uint64_t usec = 0;
    // Zero or a negative error leaves watchdogUsec_ at 0, which watchdog() takes as off.
    if (sd_watchdog_enabled(0, &usec) > 0) {
        watchdogUsec_ = usec;
    }
}

void SystemdNotifier::ready(const std::string& status) {
    sd_notify(0, ("READY=1\nSTATUS=" + status).c_str());
}

void SystemdNotifier::status(const std::string& text) {
    sd_notify(0, ("STATUS=" + text).c_str());
}

void SystemdNotifier::stopping() {
    sd_notify(0, "STOPPING=1");
}

void SystemdNotifier::watchdog() {
    if (watchdogUsec_ == 0) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // With WatchdogSec=15min a pet goes out at most every 225 s, however often the loop turns.
    if (now - lastPet_ >= std::chrono::microseconds(watchdogUsec_ / 4)) {
        sd_notify(0, "WATCHDOG=1");
        lastPet_ = now;
    }
}

void attachSystemd(collector::TkovaService& svc, SystemdNotifier& notifier) {
    // Captured by reference, so the notifier must outlive the hooks; LogInterval is read at the
    // call, and 90 gives "1 min".
    svc.WorkerReady = [&svc, &notifier] {
        notifier.ready("connected, first pass in " + std::to_string(svc.LogInterval / 60) + " min");
    };
    svc.WorkerTick = [&notifier] { notifier.watchdog(); };
    svc.PassesDone = [&notifier](const std::string& summary) { notifier.status(summary); };
}

}  // namespace kova::service
