#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kova::flexsim {

// Exit codes: 0 done (or help shown), 1 bad arguments, 2 a file could not be
// read or written.
int runCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kova::flexsim
