#pragma once

#include <cstdint>

#include "flexlm-sim/server.h"
#include "flexlm-sim/usage_model.h"

namespace kova::flexsim {

struct CalendarOptions {
    int days = 7;
    TDateTime start;  // first day, 00:00
    int restarts = 0;
    double borrowRate = 0.05;
    double denyRate = 0.5;
};

// The most restarts that fit into a run of `days` days.
int maxRestarts(int days);

// Simulates whole days of a site: the server starts early on the first day, users
// come in on working days and use licences in sessions until they leave, borrow
// licences for a few days, get refused when a feature is used up, and the licence
// manager restarts `restarts` times. Stops at midnight after the last day; what is
// still held then stays in the state.
void runCalendar(Server& server, const UsageModel& model, Rng& rng, const CalendarOptions& options);

}  // namespace kova::flexsim
