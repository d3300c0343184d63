/*
 * Acts out a licence server: starting, stopping, checkouts and checkins change the server state
 * and write the matching log lines to the sink. Timed lines share one clock that never runs
 * backwards, and the time of the latest is kept in the state; untimed lines leave both alone.
 * checkOut does not test the licence limit, so a caller that wants it kept asks unavailable first
 * and writes a denial with deny. Random draws come from one generator, so adding, dropping or
 * moving a draw changes everything that follows for the same seed.
 */
#include "flexlm-sim/server.h"

#include <algorithm>

namespace kova::flexsim {

namespace {

constexpr std::string_view kLmgrd = "lmgrd";
constexpr std::string_view kBuild = "build 269460";

// Name and host together identify a user; the same name on two machines counts as two users.
bool sameUser(const Holder& h, const User& u) {
    return h.user == u.name && h.host == u.host;
}

std::string platformTag(Order order) {
    return order == Order::windows ? "x64_n6" : "x64_lsb";
}

}  // namespace

ServerState newServerState(const ServerSetup& setup) {
    ServerState s;
    s.host = setup.host;
    s.port = setup.port;
    s.vendor = setup.vendor;
    s.vendorPort = setup.port + 1;
    s.order = setup.order;
    s.lmVersion = "11.16.2";
    s.licenseFile =
        setup.order == Order::windows ? "C:\\ZEPRA\\License\\license.dat" : "/opt/zepra/license/license.dat";
    for (const FeatureSpec& f : setup.features) {
        s.features.push_back({f.name, f.issued, f.version, {}});
    }
    return s;
}

Server::Server(ServerState& state, LineSink& sink, Rng& rng, HourFormat format)
    : state_(state), sink_(sink), rng_(rng), format_(format) {}

TDateTime Server::stamp(TDateTime at) {
    // Lines show whole seconds; the state keeps the time the line shows.
    TDateTime t = at.addMilliseconds(-(at.timeOfDayMs() % TDateTime::msPerSecond));
    if (t < floor_) {
        t = floor_;
    }
    floor_ = t;
    return t;
}

void Server::timed(TDateTime at, std::string_view proc, std::string_view text) {
    const TDateTime t = stamp(at);
    sink_.write(timedLine(t, format_, proc, text));
    // Keeps the printed time rather than the requested one; checkOut relies on this for the start
    // of a session.
    state_.lastLine = t;
}

void Server::untimed(std::string_view text) {
    sink_.write(text);
}

void Server::start(TDateTime at) {
    state_.lmgrdPid = static_cast<int>(rng_.between(1000, 39999));
    // On Linux the daemon's pid follows lmgrd's, 1234 and then 1235, without a draw. Windows draws
    // a second number, so the two platforms part ways here even with the same seed.
    state_.vendorPid =
        state_.order == Order::linux ? state_.lmgrdPid + 1 : static_cast<int>(rng_.between(1000, 39999));
    state_.nextHandle = rng_.between(100, 900);
    // No session outlives a start. Holders left in the state are dropped without an IN line.
    for (Feature& f : state_.features) {
        f.holders.clear();
    }
    writeHeader(at);
    // Set only after the whole header is written; if the sink throws, the flag keeps its earlier
    // value.
    state_.up = true;
}

void Server::writeHeader(TDateTime at) {
    const bool windows = state_.order == Order::windows;
    const std::string version =
        "v" + state_.lmVersion + ".0 " + std::string(kBuild) + " " + platformTag(state_.order);
    const std::string& vendor = state_.vendor;
    const std::string vendorPort = std::to_string(state_.vendorPort);

    // Stamped first, so that the later times are counted from the second that is really printed.
    // The lines below must stay in the order t0, started, served, because each later time lifts
    // the floor for all lines after it.
    const TDateTime t0 = stamp(at);
    // Windows servers print the pid a few seconds before the start line; Linux
    // servers print no pid line at all and start at once.
    const TDateTime started = t0.addSeconds(windows ? rng_.between(3, 5) : 0);
    // A Windows start at 08:00:00 may give started 08:00:04 and served 08:00:06; on Linux started
    // is 08:00:00 as well.
    const TDateTime served = started.addSeconds(rng_.between(1, 3));

    for (const std::string& text : bannerTexts()) {
        timed(t0, kLmgrd, text);
    }
    timed(t0, kLmgrd,
          "Server's System Date and Time: " + t0.format("ddd mmm dd yyyy hh:nn:ss") +
              (windows ? " Tokyo Standard Time" : " JST"));
    if (windows) {
        timed(t0, kLmgrd, "pid " + std::to_string(state_.lmgrdPid));
        timed(started, kLmgrd, "Done rereading");
    }
    timed(started, kLmgrd,
          "FlexNet Licensing (" + version + ") started on " + state_.host +
              (windows ? " (IBM PC) (" : " (linux) (") + logDate(started) + ")");
    // The line above has just used this time, so the state gets exactly the second shown there.
    state_.started = stamp(started);
    timed(started, kLmgrd, "Copyright (c) 1988-2019 Flexera. All Rights Reserved.");
    timed(started, kLmgrd, "World Wide Web:  http://www.flexerasoftware.com");
    timed(started, kLmgrd, "License file(s): " + state_.licenseFile);
    timed(started, kLmgrd, "lmgrd tcp-port " + std::to_string(state_.port));
    timed(started, kLmgrd, "Starting vendor daemons ... ");
    if (windows) {
        timed(started, kLmgrd, "Starting vendor daemon at port " + vendorPort);
    }
    timed(started, kLmgrd, "Using vendor daemon port " + vendorPort + " specified in license file");
    if (windows) {
        timed(started, kLmgrd, "Started " + vendor + " (pid " + std::to_string(state_.vendorPid) + ")");
    } else {
        timed(started, kLmgrd,
              "Started " + vendor + " (internet tcp_port " + vendorPort + " pid " +
                  std::to_string(state_.vendorPid) + ")");
    }
    timed(started, vendor, "FlexNet Licensing version " + version);
    std::vector<std::string> names;
    for (const Feature& f : state_.features) {
        names.push_back(f.name);
    }
    for (const std::string& text : featureListTexts(state_.host, names)) {
        timed(served, vendor, text);
    }
    timed(served, vendor, "EXTERNAL FILTERS are OFF");
    timed(served, kLmgrd, vendor + " using TCP-port " + vendorPort);
}

// Both ways leave the server down with no holders, but only the graceful one writes an IN line for
// each checkout. After a crash the log itself never closes the open sessions.
void Server::stop(TDateTime at, bool graceful) {
    const std::string& vendor = state_.vendor;
    if (graceful) {
        untimed("");
        timed(at, kLmgrd, "lmgrd will now shut down all the vendor daemons");
        untimed("");
        timed(
            at, kLmgrd,
            "Shutting down " + vendor + " pid=" + std::to_string(state_.vendorPid) + " because of signal 15");
        timed(at, vendor, "daemon shutdown requested - shutting down");
        // holders() returns a list of its own, so checkIn can erase entries from the state while
        // this loop runs.
        for (const User& u : holders()) {
            checkIn(at, u, InNote::shutdown);
        }
        timed(at.addSeconds(rng_.between(1, 3)), kLmgrd, "EXITING DUE TO SIGNAL 15");
        untimed("");
    } else {
        timed(at, kLmgrd, vendor + " exited with status 58 ()");
        timed(at, kLmgrd, "Since this is an unknown status, license server ");
        timed(at, kLmgrd, "manager (lmgrd) will attempt to re-start the vendor daemon.");
        timed(at, kLmgrd, "EXITING DUE TO SIGNAL 1");
        for (Feature& f : state_.features) {
            f.holders.clear();
        }
    }
    state_.up = false;
}

// Returns the first feature in the caller's order that is unknown or has too few licences left, or
// an empty string when all of them fit. With 5 issued and 4 in use, a request for 2 fails because
// 6 is more than 5. Nothing is reserved.
std::string Server::unavailable(const std::vector<std::string>& features, int licences) const {
    for (const std::string& name : features) {
        const Feature* f = state_.find(name);
        if (f == nullptr || f->inUse() + licences > f->issued) {
            return name;
        }
    }
    return {};
}

void Server::checkOut(TDateTime at, const User& user, const std::vector<std::string>& features, int licences,
                      bool borrowed) {
    for (const std::string& name : features) {
        Feature* f = state_.find(name);
        // An unknown feature is skipped without a log line; the others are still checked out.
        if (f == nullptr) {
            continue;
        }
        timed(at, state_.vendor, outText(name, user.name, user.host, licences));
        // The line must be written first: lastLine is then the time it shows, which can be later
        // than `at`.
        f->holders.push_back({user.name, user.host, user.host, f->version, state_.nextHandle, state_.lastLine,
                              borrowed, licences});
        // A step of at least 1 keeps handles rising, so none repeats before the next start draws a
        // new base.
        state_.nextHandle += rng_.between(1, 40);
    }
}

// Collects one entry per feature for the user, then sorts the names into the order in which they
// were taken. The borrowed flag and the licence count come from the last matching feature, so they
// describe the whole holding only when its entries agree. A user with nothing gets an empty list.
Holding Server::holding(const User& user) const {
    Holding h;
    for (const Feature& f : state_.features) {
        for (const Holder& holder : f.holders) {
            if (sameUser(holder, user)) {
                h.features.push_back(f.name);
                h.borrowed = holder.borrowed;
                h.licences = holder.licences;
                break;
            }
        }
    }
    // A borrow checks out the base feature first, then _JPN, then _ENG; an
    // ordinary session takes the product's feature before the base feature.
    auto rank = [&](const std::string& name) {
        // A lower rank comes first. A borrow of P_ENG, the base feature and P_JPN sorts to base,
        // P_JPN, P_ENG; in an ordinary session the base feature goes last with 9 and all others
        // tie at 0.
        if (name == kBaseFeature) {
            return h.borrowed ? 0 : 9;
        }
        if (h.borrowed) {
            return name.ends_with("_JPN") ? 1 : name.ends_with("_ENG") ? 2 : 3;
        }
        return 0;
    };
    // The stable sort leaves names of equal rank in the order of the server's feature list.
    std::stable_sort(h.features.begin(), h.features.end(),
                     [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
    return h;
}

// Lists each user once, in the order of first appearance across the features, however many
// features that user holds.
std::vector<User> Server::holders() const {
    std::vector<User> users;
    for (const Feature& f : state_.features) {
        for (const Holder& h : f.holders) {
            User u{h.user, h.host};
            if (std::find(users.begin(), users.end(), u) == users.end()) {
                users.push_back(u);
            }
        }
    }
    return users;
}

void Server::checkIn(TDateTime at, const User& user, InNote note) {
    // The names are copies, so erasing holders below does not disturb the loop. A user who holds
    // nothing gets no lines.
    for (const std::string& name : holding(user).features) {
        Feature* f = state_.find(name);
        // The search cannot fail, because holding() has just found this user under this feature.
        auto it = std::find_if(f->holders.begin(), f->holders.end(),
                               [&](const Holder& h) { return sameUser(h, user); });
        // The licence count is read from the entry, so the line has to be written before the entry
        // is erased.
        timed(at, state_.vendor, inText(name, user.name, user.host, it->licences, note));
        f->holders.erase(it);
    }
}

// Writes the line only; no licence count or holder changes.
void Server::deny(TDateTime at, const User& user, std::string_view feature) {
    timed(at, state_.vendor, deniedText(feature, user.name, user.host));
}

void Server::timestamp(TDateTime at, bool lmgrd) {
    // Stamped before the text is built, so that the date in the message belongs to the time in
    // front of it. If the log has already passed midnight, a request for 23:59:59 gets the new day
    // in both places.
    const TDateTime t = stamp(at);
    timed(t, lmgrd ? kLmgrd : std::string_view(state_.vendor), timestampText(t));
}

void Server::noise(TDateTime at, const User& user) {
    const std::string& vendor = state_.vendor;
    // The weights add up to 5, so an UNSUPPORTED line comes up two times in five and each of the
    // others once in five.
    switch (rng_.weighted({1, 1, 2, 1})) {
        case 0:
            untimed("");
            break;
        case 1:
            timed(at, vendor, "Options file reread with warnings:");
            untimed("\tUnknown group in INCLUDE line of the options file,");
            untimed("\tthe line is ignored.");
            timed(at, vendor, "...Finished rereading");
            break;
        case 2: {
            // The served features are listed again as specs because unservedFeature takes that
            // type.
            std::vector<FeatureSpec> served;
            for (const Feature& f : state_.features) {
                served.push_back({f.name, f.issued, f.version});
            }
            timed(at, vendor,
                  unsupportedText(unservedFeature(served, static_cast<size_t>(rng_.between(0, 7))), user.name,
                                  user.host));
            break;
        }
        default: {
            // The vendor daemon's message about its usage file is cut in two and the
            // second half loses its time, as in the real files.
            const TDateTime t = stamp(at);
            // Uses the same stamped time as the line it goes into, so both times in that line
            // agree.
            const std::string prefix = timeOfDay(t, format_) + " (" + vendor + ") ";
            const std::string file = state_.order == Order::windows
                                         ? "C:\\ZEPRA\\Log\\usage_" + t.format("yyyy-mm-dd") + ".log"
                                         : "/var/log/zepra/usage_" + t.format("yyyy-mm-dd") + ".log";
            // The prefix ends this line and comes back in the middle of the next, which has no
            // time at its start. A reader that expects a time at the front of each line meets both
            // cases here.
            timed(t, vendor, " (@" + vendor + "-INFO@) Usage records are being written to: " + prefix);
            untimed(" (@" + vendor + "-INFO@)    " + prefix + file);
            timed(t, vendor, "TCP_NODELAY NOT enabled");
            break;
        }
    }
}

}  // namespace kova::flexsim
