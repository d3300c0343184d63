/*
 * Renders a saved server state as the text of the licence status utility and runs that utility's
 * command line. Arguments are checked first, then the clock is chosen, then the state file is
 * loaded, and only then is one of the two reports built, so a failure fills err and leaves out as
 * it was. Both reports take the time as a parameter, which lets FLEXLM_SIM_NOW fix their output.
 * The full report varies with the address asked for, the server and vendor daemon being up, and
 * the version; the table depends on none of these.
 */
#include "flexlm-sim/lmstat.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "core/text.h"

namespace kova::flexsim {

namespace {

constexpr const char* kCopyright = "lmutil - Copyright (c) 1989-2019 Flexera. All Rights Reserved.";

std::string plural(int n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Utilities from v11.19 on print two empty lines below "Users of" and end each user
// line with the client's process id.
bool currentLayout(const std::string& version) {
    // Missing parts count as 0 and only the first two matter: "11.16.2" gives 11 and 16, so the
    // older layout, while "12" passes on its major number alone. They are compared as numbers
    // because as text "9" would sort after "19".
    const auto parts = split(version, '.');
    const int major = parts.size() > 0 ? std::atoi(parts[0].c_str()) : 0;
    const int minor = parts.size() > 1 ? std::atoi(parts[1].c_str()) : 0;
    return major > 11 || (major == 11 && minor >= 19);
}

std::string cannotConnect(const ServerState& s) {
    return s.order == Order::windows ? "(-15,10:10061 \"WinSock: Connection refused\")"
                                     : "(-15,10:111 \"Connection refused\")";
}

// A host of a triad that does not answer, as the master's utility reports it.
std::string hostDown(const ServerState& s) {
    return s.order == Order::windows
               ? "Cannot connect to license server system. (-15,10:10061 \"WinSock: Connection refused\")"
               : "Cannot connect to license server system. (-15,570:115 \"Operation now in progress\")";
}

// "31-jan-2018" for 2018-01-31; year-0 dates and "permanent" as the vendors print them.
std::string expiryText(const std::string& expiry) {
    if (expiry == "permanent") {
        return "permanent(no expiration date)";
    }
    if (isYearZero(expiry)) {
        return expiry;
    }
    static constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                              "jul", "aug", "sep", "oct", "nov", "dec"};
    const auto date = TDateTime::parseDate(expiry);
    if (!date) {
        return expiry;
    }
    // Months count from 1, hence the - 1 into the table. The day gets no leading zero, so
    // 2018-02-05 becomes "5-feb-2018".
    const auto p = date->parts();
    return std::to_string(p.day) + "-" + kMonths[p.month - 1] + "-" + std::to_string(p.year);
}

}  // namespace

std::string formatLmstat(const ServerState& s, std::string_view portAtHost, TDateTime now) {
    std::string out;
    auto line = [&out](const std::string& text) {
        out += text;
        out += '\n';
    };
    line(kCopyright);
    line("Flexible License Manager status on " + now.format("ddd m/d/yyyy h:nn"));
    line("");
    if (s.order == Order::windows) {
        line("[Detecting lmgrd processes...]");
    }
    // The port is compared as text and the host without regard to case: for port 27000 on
    // LICSRV01, "27000@licsrv01" matches and "027000@licsrv01" does not. The peers' names are not
    // tried.
    const size_t at = portAtHost.find('@');
    const bool named = at != std::string_view::npos && portAtHost.substr(0, at) == std::to_string(s.port) &&
                       iequalsAscii(portAtHost.substr(at + 1), s.host);
    // A stopped server and a wrong address give the same text, with no feature lines. runLmutil
    // still returns 0 for it, as a status was printed.
    if (!s.up || !named) {
        line("Error getting status: Cannot connect to license server system. " + cannotConnect(s));
        return out;
    }
    const bool current = currentLayout(s.lmVersion);
    std::string servers = std::to_string(s.port) + "@" + s.host;
    // Peers are listed with the master's port and version, since the state keeps none for them.
    for (const ServerState::Peer& p : s.peers) {
        servers += "," + std::to_string(s.port) + "@" + p.host;
    }
    line("License server status: " + servers);
    line("    License file(s) on " + s.host + ": " + s.licenseFile + ":");
    line("");
    line(s.host + ": license server UP (MASTER) v" + s.lmVersion);
    for (const ServerState::Peer& p : s.peers) {
        line(p.host + ": " + (p.up ? "license server UP v" + s.lmVersion : hostDown(s)));
    }
    line("");
    line("Vendor daemon status (on " + s.host + "):");
    line("");
    line("  " + s.vendor + ": " +
         (s.vendorUp ? "UP v" + s.lmVersion : "The desired vendor daemon is down. (-97,121)"));
    line("Feature usage info:");
    line("");
    for (const Feature& f : s.features) {
        // With the vendor daemon down, each feature shrinks to one error line with its issued
        // count; holders, reservations and queue remain in the state but are not printed.
        if (!s.vendorUp) {
            line("Users of " + f.name + ":  (Error: " + plural(f.issued, "license") + ", " + hostDown(s) +
                 ")");
            line("");
            continue;
        }
        line("Users of " + f.name + ":  (Total of " + plural(f.issued, "license") + " issued;  Total of " +
             plural(f.inUse(), "license") + " in use)");
        line("");
        // A feature with nothing to list ends after its summary. A queue alone is enough to get
        // the detail block, although inUse() does not count queued requests.
        if (f.holders.empty() && f.reservations.empty() && f.queued.empty()) {
            continue;
        }
        if (current) {
            line("");
        }
        line("  \"" + f.name + "\" v" + f.version + ", vendor: " + s.vendor +
             ", expiry: " + expiryText(f.expiry));
        line("  floating license");
        line("");
        for (const Reservation& r : f.reservations) {
            line("\t" + std::to_string(r.licences) + (r.licences == 1 ? " RESERVATION" : " RESERVATIONs") +
                 " for " + r.kind + " " + r.name + " (" + s.host + "/" + std::to_string(s.port) + ")");
        }
        for (const Holder& h : f.holders) {
            // The licence manager marks a borrowed licence in front of its user.
            std::string text = std::string("    ") + (h.borrowed ? "ACTIVATED " : "") + h.user + " " +
                               h.host + " " + h.display + " (v" + h.version + ") (" + s.host + "/" +
                               std::to_string(s.port) + " " + std::to_string(h.handle) + "), start " +
                               h.start.format("ddd m/d h:nn");
            if (h.licences > 1) {
                text += ", " + std::to_string(h.licences) + " licenses";
            }
            if (current) {
                // The state holds no client pid, so one is derived from the handle and stays the
                // same from run to run. Handle 10000 gives 70000 % 60000 = 10000, plus 1000 makes
                // 11000; non-negative handles land in 1000 to 60999.
                text += ", PID: " + std::to_string(1000 + h.handle * 7 % 60000);
            }
            line(text);
        }
        for (const Queued& q : f.queued) {
            line("    " + q.user + " " + q.host + " " + q.display + " (v" + q.version + ") (" + s.host + "/" +
                 std::to_string(s.port) + " " + std::to_string(q.handle) + ") queued for " +
                 plural(q.licences, "license"));
        }
        line("");
    }
    return out;
}

std::string formatLmstatInfo(const ServerState& s, TDateTime now) {
    std::string out;
    auto line = [&out](const std::string& text) {
        out += text;
        out += '\n';
    };
    auto padded = [](std::string text, size_t width) {
        // At least one blank follows the text even when it overfills its column: a 40-character
        // name in the 32-wide column takes 41, so later columns shift right instead of running
        // into it.
        text.resize(std::max(text.size() + 1, width), ' ');
        return text;
    };
    line(kCopyright);
    line("Flexible License Manager status on " + now.format("ddd m/d/yyyy h:nn"));
    line("");
    line("NOTE: lmstat -i does not give information from the server,");
    line("      but only reads the license file.  For this reason, ");
    line("      lmstat -a is recommended instead.");
    line("");
    line("Feature                         Version     #licenses    Vendor        Expires");
    line("_______                         _________   _________    ______        ________");
    for (const Feature& f : s.features) {
        // The table shows the bare word; expiryText would add "(no expiration date)".
        const std::string expiry = f.expiry == "permanent" ? "permanent" : expiryText(f.expiry);
        line(padded(f.name, 32) + padded(f.version, 12) + padded(std::to_string(f.issued), 13) +
             padded(s.vendor, 14) + expiry);
    }
    return out;
}

int runLmutil(const std::vector<std::string>& args, const std::string& selfDir, std::string& out,
              std::string& err) {
    std::string portAtHost;
    bool ok = !args.empty() && args[0] == "lmstat";
    bool info = false;
    // Stops at the first argument it does not know. -c takes the next argument whatever it is, and
    // as the last argument it falls through to the usage error; given twice, the later one wins.
    for (size_t i = 1; ok && i < args.size(); ++i) {
        if (args[i] == "-a") {
            continue;
        }
        if (args[i] == "-i") {
            info = true;
            continue;
        }
        if (args[i] == "-c" && i + 1 < args.size()) {
            portAtHost = args[++i];
            continue;
        }
        ok = false;
    }
    if (!ok || portAtHost.empty()) {
        err = "lmutil: usage: lmutil lmstat -a|-i -c PORT@HOST\n";
        return 1;
    }
    // An empty variable counts as unset, here and for FLEXLM_SIM_NOW below.
    const char* stateEnv = std::getenv("FLEXLM_SIM_STATE");
    const std::filesystem::path statePath = stateEnv != nullptr && *stateEnv != '\0'
                                                ? std::filesystem::path(stateEnv)
                                                : std::filesystem::path(selfDir) / "flexlm-sim.state";
    TDateTime now = TDateTime::now();
    if (const char* fixed = std::getenv("FLEXLM_SIM_NOW"); fixed != nullptr && *fixed != '\0') {
        const auto t = parseStateTime(fixed);
        // parseStateTime accepts "-" as "no time", which cannot serve as a clock, so it is refused
        // along with malformed text.
        if (!t || t->isNone()) {
            err = std::string("lmutil: bad FLEXLM_SIM_NOW \"") + fixed + "\"\n";
            return 1;
        }
        now = *t;
    }
    try {
        // A missing file comes back as an empty optional, while a malformed one throws and ends in
        // the catch below; both return 2, with different messages.
        const auto state = loadState(statePath);
        if (!state) {
            err = "lmutil: no state file " + statePath.string() + "\n";
            return 2;
        }
        // -i reads the licence file, whether the server answers or not.
        out = info ? formatLmstatInfo(*state, now) : formatLmstat(*state, portAtHost, now);
        return 0;
    } catch (const std::exception& e) {
        err = std::string("lmutil: ") + e.what() + "\n";
        return 2;
    }
}

}  // namespace kova::flexsim
