#pragma once

#include <cstdint>
#include <string>

namespace kova::test {

// A debug log of a Windows-order licence manager start followed by `usageLines` usage
// lines (checkouts and checkins of a few users over consecutive days, TIMESTAMP lines
// between), with LF line ends. Deterministic.
std::string generateLog(int64_t usageLines, int startYear = 2024);

}  // namespace kova::test
