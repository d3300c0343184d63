#pragma once

#include <cstdint>
#include <filesystem>

#include "flexlm-sim/calendar_run.h"

namespace kova::flexsim {

struct WriteLogOptions {
    std::filesystem::path out;
    std::filesystem::path state;  // empty = no state file
    uint64_t seed = 1;
    int users = 12;
    HourFormat hourFormat = HourFormat::blank;
    Eol eol = Eol::crlf;
    ServerSetup setup;
    CalendarOptions calendar;
};

// Writes the whole log (replacing the file) and, when asked, the state the server
// is in at its end. The same options give the same bytes. Throws kova::Error when
// a file cannot be written.
void runWriteLog(const WriteLogOptions& options);

}  // namespace kova::flexsim
