#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace kova::admin {

// Runs kova_admin with its arguments (without the program name). Writes results to
// out and a one-line message to err on failure. Returns the exit code: 0 or 1.
int runAdmin(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
             bool inputIsTerminal);

}  // namespace kova::admin
