#pragma once

#include <cstdint>
#include <filesystem>

#include "flexlm-sim/server.h"

namespace kova::flexsim {

struct LiveOptions {
    std::filesystem::path log;
    std::filesystem::path state;
    uint64_t seed = 1;
    double speed = 2;      // events per second
    int64_t duration = 0;  // seconds; 0 = until SIGTERM or SIGINT
    HourFormat hourFormat = HourFormat::blank;
    Eol eol = Eol::crlf;
    ServerSetup setup;  // for a server that has no state file yet
    int users = 12;
    double borrowRate = 0.05;
    double denyRate = 0.5;
};

// Appends to the log as wall-clock time passes, `speed` events a second, and keeps
// the state file current after every event. A new or empty log gets a start
// header; a log with a state file continues that server (a TIMESTAMP line first,
// so that a reader knows the date again); a log without one gets a new start.
// Returns normally at the end of the duration or on SIGTERM/SIGINT. Throws
// kova::Error when the log or the state cannot be written.
void runLive(const LiveOptions& options);

}  // namespace kova::flexsim
