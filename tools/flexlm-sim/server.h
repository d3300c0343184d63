#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "flexlm-sim/catalogue.h"
#include "flexlm-sim/log_format.h"
#include "flexlm-sim/random.h"
#include "flexlm-sim/server_state.h"

namespace kova::flexsim {

// What a new server is made of; the rest of its state comes from its starts.
struct ServerSetup {
    std::string host = "LICSRV01";
    int port = 27000;
    std::string vendor = "zepralm";
    Order order = Order::windows;
    std::vector<FeatureSpec> features = defaultFeatures();
};

// A server that has not started yet: no pids, no holders.
ServerState newServerState(const ServerSetup& setup);

// Where the server's log lines go: one complete line at a time, without its end.
class LineSink {
  public:
    virtual ~LineSink() = default;
    virtual void write(std::string_view line) = 0;
};

// What one user holds: the features of the one session a user has at a time, in
// the order in which they were checked out.
struct Holding {
    std::vector<std::string> features;
    bool borrowed = false;
    int licences = 1;

    bool empty() const { return features.empty(); }
};

// The simulated licence manager (lmgrd with one vendor daemon). Every action
// changes the state and writes the lines a real server writes for it. Line times
// never go back: an action asked for before the last line is written at the last
// line's time.
class Server {
  public:
    Server(ServerState& state, LineSink& sink, Rng& rng, HourFormat format);

    // A full start header whose first line is at `at`; all licences are free.
    void start(TDateTime at);
    // The licence manager stops: gracefully (every licence held is checked in with
    // "(SHUTDOWN)") or by a failing vendor daemon (the licences are simply lost).
    void stop(TDateTime at, bool graceful);
    bool up() const { return state_.up; }

    // The first of the features without `licences` free licences; empty when all
    // have them. A feature the server does not serve is never available.
    std::string unavailable(const std::vector<std::string>& features, int licences) const;
    void checkOut(TDateTime at, const User& user, const std::vector<std::string>& features, int licences,
                  bool borrowed);
    // Returns everything the user holds.
    void checkIn(TDateTime at, const User& user, InNote note);
    Holding holding(const User& user) const;
    // Every user who holds something, in the order of the state's features.
    std::vector<User> holders() const;

    void deny(TDateTime at, const User& user, std::string_view feature);
    void timestamp(TDateTime at, bool lmgrd);
    // A line or a few that carry no usage: an empty line, a message continued on
    // TAB-indented lines without a time, a message broken across two lines, or a
    // request for a feature the server does not serve. Lines without a time are
    // always followed by a timed line of the same second, so that a reader that
    // loses the time of day on them gets it back before the next midnight.
    void noise(TDateTime at, const User& user);

    TDateTime lastLine() const { return state_.lastLine; }
    const ServerState& state() const { return state_; }

  private:
    TDateTime stamp(TDateTime at);
    void timed(TDateTime at, std::string_view proc, std::string_view text);
    void untimed(std::string_view text);
    void writeHeader(TDateTime at);

    ServerState& state_;
    LineSink& sink_;
    Rng& rng_;
    HourFormat format_;
    TDateTime floor_;  // time of the last line this object wrote
};

}  // namespace kova::flexsim
