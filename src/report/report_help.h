#pragma once

#include <string>
#include <vector>

namespace kova::report {

// The help of kova_report: without a command (or an unknown one) the list of the
// commands, otherwise the command's options with their defaults and an example.
// Japanese, like the other programs' help; empty for an unknown command.
[[nodiscard]] std::string ReportUsage();
[[nodiscard]] std::string CommandHelp(const std::string& command);

// Whether the words ask for help ("--help" or "-h" anywhere).
[[nodiscard]] bool asksForHelp(const std::vector<std::string>& args);

}  // namespace kova::report
