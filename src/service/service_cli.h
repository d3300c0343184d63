#pragma once

#include <string>
#include <vector>

namespace kova::service {

// kova_service with its arguments (without the program name). Returns the exit code.
int runService(const std::vector<std::string>& args);

}  // namespace kova::service
