#pragma once

#include <stdexcept>
#include <string>

namespace kova {

// The one error type of the system. Every failure that a unit of work reports is an
// Error (or derived from it) whose message is the text shown to the user or written
// to the event output.
class Error : public std::runtime_error {
  public:
    explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// The message of `e` and of every exception nested in it (std::throw_with_nested),
// outermost first, joined by ": ".
std::string messageChain(const std::exception& e);

}  // namespace kova
