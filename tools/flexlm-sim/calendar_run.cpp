/*
 * Simulates days of licence use as a queue of timed events that drive the server. The run first
 * queues the server start, the restarts, the users' arrivals and the noise; handling an event then
 * queues what follows from it, such as a request, its release and the next request. Events are not
 * removed when they become outdated: a user's token and the server's generation tell on handling
 * whether one still applies. Random draws happen in handling order, so an added or moved draw
 * changes the rest of the run.
 */
#include "flexlm-sim/calendar_run.h"

#include <queue>

namespace kova::flexsim {

namespace {

constexpr int64_t kMinute = 60;
constexpr int64_t kHour = 60 * kMinute;

enum class Kind {
    serverStart,
    serverStop,
    lmgrdStamp,
    vendorStamp,
    arrive,
    request,
    release,
    borrowReturn,
    noise
};

struct Event {
    TDateTime at;
    // Set by push; decides between events at the same time, first queued first.
    uint64_t seq = 0;
    Kind kind = Kind::noise;
    size_t user = 0;
    uint64_t token = 0;  // a user's event is void once the user's token moved on
    int generation = 0;  // a timestamp chain belongs to one licence manager start
    TDateTime restartAt;
    bool inactive = false;
};

// The priority queue keeps its greatest element on top, so the comparison is reversed to bring the
// earliest event up.
struct Later {
    bool operator()(const Event& a, const Event& b) const {
        return a.at != b.at ? a.at > b.at : a.seq > b.seq;
    }
};

struct UserRun {
    uint64_t token = 0;
    // End of the user's current working day; no request is served from then on.
    TDateTime leave;
    int refusals = 0;  // requests in a row that found no free licence
};

// Holds references to the server, model, generator and options, which must outlive the run. runs_
// has one entry per user, at the same index as in the model.
class Calendar {
  public:
    Calendar(Server& server, const UsageModel& model, Rng& rng, const CalendarOptions& options)
        : server_(server), model_(model), rng_(rng), options_(options), runs_(model.users().size()) {}

    void run() {
        const TDateTime end = options_.start.addDays(options_.days);
        const TDateTime firstStart = at(options_.start, 6 * kHour + 30 * kMinute, 7 * kHour + 30 * kMinute);
        push(event(firstStart, Kind::serverStart));
        // Stays an hour clear of the first start and of the end, so a restart of at most ten
        // minutes is complete before the run is over.
        scheduleRestarts(firstStart.addSeconds(kHour), end.addSeconds(-kHour));
        for (int d = 0; d < options_.days; ++d) {
            const TDateTime day = options_.start.addDays(d);
            const bool weekend = day.isoWeekday() >= 6;
            for (size_t u = 0; u < runs_.size(); ++u) {
                if (rng_.chance(weekend ? 0.1 : 0.9)) {
                    Event e = event(at(day, 8 * kHour, 10 * kHour), Kind::arrive);
                    e.user = u;
                    push(e);
                }
            }
            for (int64_t n = rng_.between(2, 5); n > 0; --n) {
                push(event(at(day, 8 * kHour, 19 * kHour), Kind::noise));
            }
        }
        // Events at or after the end are dropped, so sessions may still be open when the run
        // stops.
        while (!queue_.empty() && queue_.top().at < end) {
            // A copy, since pop destroys the top element and handling pushes new ones.
            const Event e = queue_.top();
            queue_.pop();
            handle(e);
        }
    }

  private:
    TDateTime at(TDateTime base, int64_t fromSecond, int64_t toSecond) {
        return base.addSeconds(rng_.between(fromSecond, toSecond));
    }

    static Event event(TDateTime when, Kind kind) {
        Event e;
        e.at = when;
        e.kind = kind;
        return e;
    }

    void pushStamp(TDateTime when, Kind kind, int generation) {
        Event e = event(when, kind);
        e.generation = generation;
        push(e);
    }

    void push(Event e) {
        e.seq = nextSeq_++;
        queue_.push(e);
    }

    // Stamps the event with the user's current token, so a caller that wants to void older events
    // must raise the token first.
    void pushForUser(Kind kind, TDateTime when, size_t user, bool inactive = false) {
        Event e = event(when, kind);
        e.user = user;
        e.token = runs_[user].token;
        e.inactive = inactive;
        push(e);
    }

    // Restarts spread evenly, one in the middle half of each slot, so that two never
    // overlap and the downtime never reaches the next one.
    void scheduleRestarts(TDateTime from, TDateTime to) {
        // Also keeps the division below from a zero count.
        if (options_.restarts <= 0 || to <= from) {
            return;
        }
        const int64_t slot = TDateTime::secondsBetween(from, to) / options_.restarts;
        for (int i = 0; i < options_.restarts; ++i) {
            // With a slot of 4 hours the stop falls 1 to 3 hours into it, so neighbouring stops
            // are at least 2 hours apart.
            const TDateTime stop = from.addSeconds(i * slot + rng_.between(slot / 4, 3 * slot / 4));
            Event e = event(stop, Kind::serverStop);
            e.restartAt = stop.addSeconds(rng_.between(kMinute, 10 * kMinute));
            push(e);
        }
    }

    const User& user(size_t u) const { return model_.users()[u]; }

    void handle(const Event& e) {
        switch (e.kind) {
            case Kind::serverStart:
                server_.start(e.at);
                // Ends the timestamp chains of earlier starts, whose events carry the old number.
                ++generation_;
                // Each chain queues its own next stamp. After a start at 7:00 lmgrd stamps at
                // 13:00 and 19:00, the vendor daemon shortly after 13:05 and 19:10.
                pushStamp(server_.state().started.addSeconds(6 * kHour), Kind::lmgrdStamp, generation_);
                pushStamp(server_.state().started.addSeconds(6 * kHour + 5 * kMinute + rng_.between(0, 30)),
                          Kind::vendorStamp, generation_);
                break;
            case Kind::serverStop:
                stop(e);
                break;
            case Kind::lmgrdStamp:
            case Kind::vendorStamp:
                if (e.generation == generation_ && server_.up()) {
                    const bool lmgrd = e.kind == Kind::lmgrdStamp;
                    server_.timestamp(e.at, lmgrd);
                    // The vendor daemon's clock drifts against lmgrd's, as in real logs.
                    pushStamp(e.at.addSeconds(6 * kHour + (lmgrd ? 0 : 5 * kMinute + rng_.between(0, 3))),
                              e.kind, e.generation);
                }
                break;
            case Kind::arrive:
                arrive(e);
                break;
            case Kind::request:
                request(e);
                break;
            case Kind::release:
                // Void if a server stop already took the session away.
                if (e.token == runs_[e.user].token) {
                    server_.checkIn(e.at, user(e.user), e.inactive ? InNote::inactive : InNote::none);
                    if (e.at.addSeconds(5 * kMinute) < runs_[e.user].leave) {
                        pushForUser(Kind::request, e.at.addSeconds(rng_.between(5 * kMinute, 60 * kMinute)),
                                    e.user);
                    }
                }
                break;
            case Kind::borrowReturn:
                if (e.token != runs_[e.user].token) {
                    break;
                }
                // The return is tried again ten minutes later with the same token, so it stays
                // valid.
                if (!server_.up()) {
                    pushForUser(Kind::borrowReturn, e.at.addSeconds(10 * kMinute), e.user);
                    break;
                }
                server_.checkIn(e.at, user(e.user), InNote::none);
                if (e.at < runs_[e.user].leave) {
                    pushForUser(Kind::request, e.at.addSeconds(rng_.between(10 * kMinute, 60 * kMinute)),
                                e.user);
                }
                break;
            case Kind::noise:
                if (server_.up()) {
                    server_.noise(
                        e.at,
                        user(static_cast<size_t>(rng_.between(0, static_cast<int64_t>(runs_.size()) - 1))));
                }
                break;
        }
    }

    void stop(const Event& e) {
        // Whoever held a licence loses the session and asks again once the server
        // is back.
        for (size_t u = 0; u < runs_.size(); ++u) {
            // Asked before the server is told to stop. Raising the token voids the pending release
            // or return of the lost session. Users without a licence keep theirs, and a request of
            // theirs that meets the downtime postpones itself.
            if (!server_.holding(user(u)).empty()) {
                ++runs_[u].token;
                if (e.restartAt.addSeconds(2 * kMinute) < runs_[u].leave) {
                    pushForUser(Kind::request,
                                e.restartAt.addSeconds(rng_.between(2 * kMinute, 20 * kMinute)), u);
                }
            }
        }
        // Stops alternate between a clean shutdown and a failing vendor daemon, so
        // that two restarts already show both.
        server_.stop(e.at, stops_++ % 2 == 0);
        push(event(e.restartAt, Kind::serverStart));
    }

    void arrive(const Event& e) {
        UserRun& run = runs_[e.user];
        const TDateTime day = e.at.date();
        // Set even for a user still away with a borrowed licence: if it is returned later that
        // day, this time decides whether a normal request follows.
        run.leave = at(day, 17 * kHour, 20 * kHour + 30 * kMinute);
        if (!server_.holding(user(e.user)).empty()) {
            return;  // still away with a borrowed licence
        }
        // Voids what is left over from an earlier day.
        ++run.token;
        run.refusals = 0;
        if (server_.up() && options_.borrowRate > 0 && !model_.borrowSets().empty() &&
            rng_.chance(options_.borrowRate)) {
            const auto& set = model_.borrowSets()[static_cast<size_t>(
                rng_.between(0, static_cast<int64_t>(model_.borrowSets().size()) - 1))];
            const std::vector<std::string> features(set.begin(), set.end());
            // If a feature of the set is not free, the user falls through to a normal request.
            if (server_.unavailable(features, 1).empty()) {
                server_.checkOut(e.at, user(e.user), features, 1, true);
                const TDateTime back = at(day.addDays(rng_.between(1, 4)), 9 * kHour, 17 * kHour);
                pushForUser(Kind::borrowReturn, back, e.user);
                return;
            }
        }
        pushForUser(Kind::request, e.at, e.user);
    }

    void request(const Event& e) {
        UserRun& run = runs_[e.user];
        if (e.token != run.token || e.at >= run.leave) {
            return;
        }
        if (!server_.up()) {
            // Waiting for the server does not count as a refusal.
            pushForUser(Kind::request, e.at.addSeconds(rng_.between(3 * kMinute, 10 * kMinute)), e.user);
            return;
        }
        // Drawn anew on each attempt, so a retry may ask for other features than the one refused.
        const Session s = model_.nextSession(e.user, rng_);
        // Empty when the whole request can be served, otherwise the feature to name in the
        // refusal.
        const std::string missing = server_.unavailable(s.features, s.licences);
        if (missing.empty()) {
            run.refusals = 0;
            server_.checkOut(e.at, user(e.user), s.features, s.licences, false);
            // The length is drawn first, then cut to at most 30 minutes past leaving. A checkout
            // at 16:00 drawn for 200 minutes would end at 19:20; with leaving at 18:00 it ends
            // between 18:00 and 18:30. If less than a minute remains, the session gets one to ten
            // minutes instead.
            TDateTime end = e.at.addSeconds(rng_.between(15 * kMinute, 240 * kMinute));
            const TDateTime latest = run.leave.addSeconds(rng_.between(0, 30 * kMinute));
            if (end > latest) {
                end = latest;
            }
            if (end < e.at.addSeconds(kMinute)) {
                end = e.at.addSeconds(rng_.between(kMinute, 10 * kMinute));
            }
            pushForUser(Kind::release, end, e.user, rng_.chance(0.1));
            return;
        }
        // Multi-licence requests that cannot be served are given up quietly by the
        // client; single requests reach the server and are refused there.
        if (s.licences == 1 && options_.denyRate > 0 && rng_.chance(options_.denyRate)) {
            server_.deny(e.at, user(e.user), missing);
        }
        // A user tries a few times, then does something else for the rest of the day.
        if (++run.refusals < 4) {
            pushForUser(Kind::request, e.at.addSeconds(rng_.between(10 * kMinute, 40 * kMinute)), e.user);
        }
    }

    Server& server_;
    const UsageModel& model_;
    Rng& rng_;
    const CalendarOptions& options_;
    std::vector<UserRun> runs_;
    std::priority_queue<Event, std::vector<Event>, Later> queue_;
    uint64_t nextSeq_ = 0;
    int generation_ = 0;
    int stops_ = 0;
};

}  // namespace

int maxRestarts(int days) {
    // For one day the restart window is at least 14.5 hours, so 12 restarts get slots of about 72
    // minutes and stops at least 36 minutes apart, more than the ten minutes of downtime. The run
    // itself does not check this limit.
    return 12 * days;
}

void runCalendar(Server& server, const UsageModel& model, Rng& rng, const CalendarOptions& options) {
    Calendar(server, model, rng, options).run();
}

}  // namespace kova::flexsim
