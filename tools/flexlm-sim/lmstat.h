#pragma once

#include <string>
#include <string_view>

#include "core/datetime.h"
#include "flexlm-sim/server_state.h"

namespace kova::flexsim {

// What `lmutil lmstat -a -c PORT@HOST` prints for the simulated server at `now`: the
// full status when the server is up and PORT@HOST names it (host without regard to
// letter case), otherwise the "Cannot connect" form. Lines end with LF.
std::string formatLmstat(const ServerState& state, std::string_view portAtHost, TDateTime now);

// What `lmutil lmstat -i` prints: the licence file's features (version, licences,
// vendor, expiry) in the utility's table, whatever the server's state.
std::string formatLmstatInfo(const ServerState& state, TDateTime now);

// The lmutil stand-in's command line (arguments after the program name). Exit code
// 0 when a status was printed, 1 for bad arguments, 2 when the state file cannot be
// read. The state file is $FLEXLM_SIM_STATE, or "flexlm-sim.state" in `selfDir`; the
// time is $FLEXLM_SIM_NOW ("yyyy-mm-dd hh:mm:ss") or the system's local time.
int runLmutil(const std::vector<std::string>& args, const std::string& selfDir, std::string& out,
              std::string& err);

}  // namespace kova::flexsim
