/*
 * Controls one systemd unit by running systemctl once for each request. The queries go through
 * show(), which turns the printed properties into a map, while starting, stopping and masking look
 * at the exit code alone. run() stores the message of a failed command in lastError_, and
 * queryState() adds the case where the command worked but gave no usable state. isDisabled() also
 * remembers the kind of mask it found, which setDisabled() relies on, so the query has to come
 * before the change.
 */
#include "platform/service_control_systemd.h"

#include <cstdlib>

#include "core/process.h"
#include "core/text.h"

namespace kova::platform {

namespace {

std::string trimmed(const std::string& text) {
    return trim(text);
}

// A property that was not printed reads as empty, so callers need no test of their own: without
// FreezerState an active unit counts as running.
std::string value(const std::map<std::string, std::string>& properties, const std::string& key) {
    const auto it = properties.find(key);
    return it == properties.end() ? std::string() : it->second;
}

// LoadError reads `org.freedesktop.systemd1.NoSuchUnit "Unit x.service not found."`:
// the quoted part is the message meant for people.
std::string loadErrorMessage(const std::string& loadError) {
    const auto first = loadError.find('"');
    const auto last = loadError.rfind('"');
    // A single quote mark gives the same position twice and fails last > first, so the whole text
    // is returned. With a "b" the positions are 2 and 4, and one character from position 3 is
    // taken.
    if (first != std::string::npos && last > first) {
        return loadError.substr(first + 1, last - first - 1);
    }
    return loadError;
}

}  // namespace

SystemdServiceControl::SystemdServiceControl(std::string unit, std::string systemctl,
                                             std::chrono::milliseconds timeout)
    : unit_(std::move(unit)), systemctl_(std::move(systemctl)), timeout_(timeout) {}

std::map<std::string, std::string> SystemdServiceControl::parseProperties(const std::string& text) {
    std::map<std::string, std::string> properties;
    size_t pos = 0;
    // A last line without a line break ends at text.size(); pos then moves one past the size,
    // which ends the loop.
    while (pos < text.size()) {
        auto end = text.find('\n', pos);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = text.substr(pos, end - pos);
        // The first equals sign splits the line, so a value may contain more of them: A=b=c gives
        // the key A and the value b=c. Lines without one are skipped, and a repeated key keeps its
        // last value.
        const auto eq = line.find('=');
        if (eq != std::string::npos) {
            std::string v = line.substr(eq + 1);
            if (!v.empty() && v.back() == '\r') {
                v.pop_back();
            }
            properties[line.substr(0, eq)] = v;
        }
        pos = end + 1;
    }
    return properties;
}

uint32_t SystemdServiceControl::stateFromProperties(const std::map<std::string, std::string>& properties,
                                                    std::string& error) {
    const std::string load = value(properties, "LoadState");
    const std::string active = value(properties, "ActiveState");
    // A unit can still be active after its file has gone. LoadState=not-found with
    // ActiveState=active therefore gives kServiceRunning, and with ActiveState=inactive it gives
    // kServiceUnknown and the load error.
    const bool running = !active.empty() && active != "inactive" && active != "failed";
    if (!running && (load == "not-found" || load == "error" || load == "bad-setting")) {
        const std::string message = loadErrorMessage(value(properties, "LoadError"));
        error = message.empty() ? "LoadState=" + load : message;
        return kServiceUnknown;
    }
    // A masked unit that is not running ends here as stopped, because "masked" is not among the
    // load failures above; isDisabled() reports the mask.
    if (active == "inactive" || active == "failed") {
        return kServiceStopped;
    }
    if (active == "activating") {
        return kServiceStartPending;
    }
    if (active == "deactivating") {
        return kServiceStopPending;
    }
    if (active == "active" || active == "reloading" || active == "refreshing") {
        // A frozen unit is systemd's paused service.
        const std::string freezer = value(properties, "FreezerState");
        if (freezer == "frozen") {
            return kServicePaused;
        }
        if (freezer == "freezing") {
            return kServicePausePending;
        }
        if (freezer == "thawing") {
            return kServiceContinuePending;
        }
        return kServiceRunning;
    }
    error = "ActiveState=" + active;
    return kServiceUnknown;
}

SystemdServiceControl::Result SystemdServiceControl::run(const std::vector<std::string>& args) {
    ProcessRequest request;
    request.argv.push_back(systemctl_);
    request.argv.insert(request.argv.end(), args.begin(), args.end());
    // No terminal to ask a password on: systemctl must not wait for input (the piped,
    // empty standard input ends at once).
    request.timeout = timeout_;
    const ProcessResult p = runProcess(request);
    // The exit code is looked at only after these two tests, since it says nothing about a command
    // that did not start or did not finish. The empty Result returned has ok false.
    if (!p.started) {
        lastError_ = systemctl_ + ": " + p.startError;
        return {};
    }
    if (p.timedOut) {
        lastError_ = systemctl_ + ": timed out after " + std::to_string(timeout_.count()) + " ms";
        return {};
    }
    Result r;
    r.out = p.out;
    // Success leaves lastError_ as it was, so it still holds the message of the last failure.
    if (p.exitCode == 0) {
        r.ok = true;
        return r;
    }
    std::string message = trimmed(p.err);
    if (message.empty()) {
        message = trimmed(r.out);
    }
    if (message.empty()) {
        std::string command = systemctl_;
        for (const auto& a : args) {
            command += " " + a;
        }
        // Reached when the command printed nothing, for example "systemctl stop x.service: exit
        // code 5". A process ended by a signal shows -1 instead.
        message = command + ": exit code " + std::to_string(p.signal == 0 ? p.exitCode : -1);
    }
    lastError_ = message;
    return r;
}

std::optional<std::map<std::string, std::string>> SystemdServiceControl::show(const std::string& properties) {
    // systemctl show also succeeds for a unit that does not exist, so that case arrives as a
    // LoadState and not as a failed run.
    const Result r = run({"show", "--property=" + properties, unit_});
    if (!r.ok) {
        return std::nullopt;
    }
    return parseProperties(r.out);
}

uint32_t SystemdServiceControl::queryState() {
    const auto properties = show("LoadState,LoadError,ActiveState,FreezerState");
    if (!properties) {
        return kServiceUnknown;
    }
    std::string error;
    const uint32_t state = stateFromProperties(*properties, error);
    // Only an unknown state has filled error; copying it in other cases would wipe the last
    // message. When show() fails, run() has already stored the reason.
    if (state == kServiceUnknown) {
        lastError_ = error;
    }
    return state;
}

std::optional<bool> SystemdServiceControl::isDisabled() {
    const auto properties = show("LoadState,UnitFileState");
    if (!properties) {
        return std::nullopt;
    }
    const std::string fileState = value(*properties, "UnitFileState");
    // Changes only after a successful read, so a failed query keeps the kind of mask found before.
    runtimeMask_ = fileState == "masked-runtime";
    return fileState == "masked" || runtimeMask_ || value(*properties, "LoadState") == "masked";
}

bool SystemdServiceControl::setDisabled(bool disabled) {
    std::vector<std::string> args{disabled ? "mask" : "unmask"};
    // With --runtime systemctl works on the mask under /run, which does not outlast a reboot.
    // Unmasking and masking again with no isDisabled() call between them use the same kind.
    if (runtimeMask_) {
        args.emplace_back("--runtime");
    }
    args.push_back(unit_);
    return run(args).ok;
}

bool SystemdServiceControl::start() {
    return run({"start", unit_}).ok;
}

bool SystemdServiceControl::stop() {
    // With --no-block a true result means that the stop job was accepted, not that the unit has
    // stopped.
    return run({"stop", "--no-block", unit_}).ok;
}

std::unique_ptr<ServiceControl> createServiceControl(const std::string& serviceName) {
    const char* systemctl = std::getenv("KOVA_SYSTEMCTL");
    return std::make_unique<SystemdServiceControl>(
        serviceName + ".service", systemctl != nullptr && *systemctl != '\0' ? systemctl : "systemctl");
}

}  // namespace kova::platform
