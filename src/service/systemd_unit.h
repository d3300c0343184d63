#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kova::service {

// Where the unit file goes: KOVA_SYSTEMD_UNIT_DIR when set, else /etc/systemd/system.
std::filesystem::path unitDirectory();
// The systemctl program: KOVA_SYSTEMCTL when set, else systemctl from PATH.
std::string systemctlProgram();

// The unit that runs the service in the foreground under systemd.
std::string unitText(const std::string& description, const std::filesystem::path& executable,
                     const std::string& allUsersProfile);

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
