#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kova::service {

// Where the unit file goes: KOVA_SYSTEMD_UNIT_DIR when set, else /etc/systemd/system.
std::filesystem::path unitDirectory();
// The systemctl program: KOVA_SYSTEMCTL when set, else systemctl from PATH.
std::string systemctlProgram();

// The system user the service runs as.
inline constexpr const char* kServiceUser = "kova";

struct UnitSettings {
    std::string description;
    std::filesystem::path executable;
    std::string allUsersProfile;                    // empty: the default settings folder
    std::filesystem::path settingsFolder;           // written by the service (clear, reports)
    std::vector<std::filesystem::path> writePaths;  // more folders it writes (an embedded database)
    std::filesystem::path passphraseFile;           // handed over as a credential; empty: none
    // Groups that give access: firebird (the embedded engine's lock files), adm (logs
    // under /var/log). Only groups that exist: systemd refuses to start otherwise.
    std::vector<std::string> groups;
};

// The unit that runs the service in the foreground under systemd, as the system user
// kServiceUser in a read-only system (ProtectSystem=strict) with its own /tmp.
std::string unitText(const UnitSettings& u);

// Runs a program with arguments (no shell). Returns its exit code, or -1 when it could
// not be started; its output goes to ours.
int runProgram(const std::vector<std::string>& argv);

// Runs a program with arguments (no shell) and returns what it wrote to its standard
// output; empty when it could not be started. Its standard error goes to ours.
std::string programOutput(const std::vector<std::string>& argv);

// Whether the whole system is going down ("systemctl is-system-running" reports
// "stopping"), as opposed to only this service being stopped.
bool systemIsStopping();

}  // namespace kova::service
