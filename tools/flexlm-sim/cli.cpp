/*
 * Turns the command line into a checked set of options and starts one of two runs with it. The
 * command word selects a handler, which splits the remaining arguments into names and texts, reads
 * the options both commands share, then its own, and copies them all into the options of the run.
 * The run starts only after every value has passed its check, so a bad argument leaves the files
 * untouched. Errors travel as exceptions to the entry point, where their type decides the exit
 * code.
 */
#include "flexlm-sim/cli.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

#include "core/error.h"
#include "flexlm-sim/live_run.h"
#include "flexlm-sim/write_log.h"

namespace kova::flexsim {

namespace {

const char* const kMainHelp = R"(Usage: flexlm-sim COMMAND [OPTIONS]

A stand-in for a FlexLM licence manager: writes the debug log a licence server
writes and keeps the live state of the simulated server in a state file.

Commands:
  write-log   write a whole debug log for a number of simulated days
  live        append to a debug log as time passes

Run "flexlm-sim COMMAND --help" for the options of a command.
)";

// Printed after the help text of either command. The defaults are typed in by hand, so a change in
// commonOptions or ServerSetup has to be repeated here.
const char* const kServerOptions =
    R"(  --order windows|linux  start header order and platform (default windows)
  --eol crlf|lf          line ends (default crlf)
  --hour-format blank|zero|mixed
                         one-digit hours as " 9:05:01", "09:05:01", or
                         switching from day to day (default blank)
  --host NAME            licence server host (default LICSRV01)
  --port N               lmgrd port; the vendor daemon takes N+1 (default 27000)
  --vendor NAME          vendor daemon name (default zepralm)
  --features LIST        NAME[:COUNT],... served features and licence counts
                         (default: the ZEPRA catalogue, ZEPRA, OTHER_CAD_JPN,
                         MATLAB)
  --users U              simulated users, each on a PC of their own (default 12)
  --borrow-rate R        0..1, how often a user borrows licences (default 0.05)
  --deny-rate R          0..1, how often a request for a used-up feature reaches
                         the server and is logged as DENIED (default 0.5)
  --seed N               random seed (default 1)
)";

const char* const kWriteLogHelp = R"(Usage: flexlm-sim write-log --out FILE [OPTIONS]

Writes a whole debug log from a seed: start header, then per day the sessions of
the users in working hours, refusals, borrowed licences, TIMESTAMP lines and the
odd line without usage. The same options always give the same file.

  --out FILE             the log to write (replaced)
  --state FILE           also write the server's state at the end of the log
  --days D               simulated days, 1..3660 (default 7)
  --start YYYY-MM-DD     first day (default 2024-04-01)
  --restarts K           licence manager restarts spread over the days
                         (default 0; at most 12 per day)
)";

const char* const kLiveHelp = R"(Usage: flexlm-sim live --log FILE --state FILE [OPTIONS]

Appends to the log as wall-clock time passes and keeps the state file current.
A new or empty log starts with a header; an existing log with a state file
continues that server, whose host, port, vendor, platform and features then come
from the state file. Stops after the duration or on SIGTERM/SIGINT, with the last
line complete.

  --log FILE             the log to append to (created when missing)
  --state FILE           the server's state, read at start, rewritten after
                         every event
  --speed X              events per second, up to 1000 (default 2)
  --duration SECONDS     0 = until SIGTERM or SIGINT (default 0)
)";

// A type of its own lets runCommandLine tell a wrong argument, exit code 1, from a failure during
// the run, exit code 2.
class UsageError : public Error {
  public:
    using Error::Error;
};

// "--name value" or "--name=value"; every option at most once.
class Options {
  public:
    // Parsing starts at `from`, which skips the program name and the command. Only the spelling
    // and number of options are checked here; the typed getters check a value when a command reads
    // it.
    Options(const std::vector<std::string>& args, size_t from, const std::set<std::string>& known) {
        for (size_t i = from; i < args.size(); ++i) {
            const std::string& a = args[i];
            if (a == "--help" || a == "-h") {
                // Parsing goes on after a help request, so a wrong option elsewhere on the line is
                // still reported.
                help_ = true;
                continue;
            }
            if (!a.starts_with("--")) {
                throw UsageError("unexpected argument \"" + a + "\"");
            }
            std::string name = a.substr(2);
            std::string value;
            if (const size_t eq = name.find('='); eq != std::string::npos) {
                // The first '=' splits, so a value may contain more of them. The value has to be
                // copied out before resize cuts it off the name.
                value = name.substr(eq + 1);
                name.resize(eq);
            } else if (known.contains(name)) {
                if (i + 1 >= args.size()) {
                    throw UsageError("--" + name + " needs a value");
                }
                // The next argument is taken as it is, even with a leading dash: "--seed -5"
                // reaches the number check as "-5". Advancing i keeps it from being read as an
                // option.
                value = args[++i];
            }
            // An unknown name without '=' gets here with no value taken, so the message names the
            // option and not a missing value.
            if (!known.contains(name)) {
                throw UsageError("unknown option --" + name);
            }
            if (values_.contains(name)) {
                throw UsageError("--" + name + " given twice");
            }
            values_[name] = value;
        }
    }

    bool help() const { return help_; }
    bool has(const std::string& name) const { return values_.contains(name); }
    // Throws std::out_of_range when the option was not given, so ask has() first.
    const std::string& text(const std::string& name) const { return values_.at(name); }

    // "--out=" stores an empty text, which counts as missing here.
    std::string required(const std::string& name) const {
        if (!has(name) || text(name).empty()) {
            throw UsageError("--" + name + " is required");
        }
        return text(name);
    }

    // Both limits are allowed values. The fallback is returned without a range check, so callers
    // must pass one that fits.
    template <class Int>
    Int integer(const std::string& name, Int fallback, Int lo, Int hi) const {
        if (!has(name)) {
            return fallback;
        }
        const std::string& v = text(name);
        Int value{};
        const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
        // The whole text must be a number: "80x" stops early and fails on end, while "70000"
        // parses but lies above a limit of 65534. A value too large for Int is reported through
        // ec.
        if (v.empty() || ec != std::errc() || end != v.data() + v.size() || value < lo || value > hi) {
            throw UsageError("--" + name + " must be a whole number from " + std::to_string(lo) + " to " +
                             std::to_string(hi) + " (got \"" + v + "\")");
        }
        return value;
    }

    // With loOpen the lower limit itself is refused, for values that must be above it.
    double real(const std::string& name, double fallback, double lo, double hi, bool loOpen = false) const {
        if (!has(name)) {
            return fallback;
        }
        const std::string& v = text(name);
        double value = 0;
        const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), value);
        // The comparisons are negated on purpose: from_chars accepts "nan", for which every
        // comparison is false, so `value > hi` would let it through.
        if (v.empty() || ec != std::errc() || end != v.data() + v.size() || !(value <= hi) ||
            (loOpen ? !(value > lo) : !(value >= lo))) {
            throw UsageError("--" + name + " must be a number " + (loOpen ? "above " : "from ") + format(lo) +
                             (loOpen ? " up to " : " to ") + format(hi) + " (got \"" + v + "\")");
        }
        return value;
    }

    // The match is exact and case-sensitive, so a caller has to handle only the allowed words and
    // its own fallback.
    std::string choice(const std::string& name, const std::string& fallback,
                       const std::vector<std::string>& allowed) const {
        if (!has(name)) {
            return fallback;
        }
        const std::string& v = text(name);
        if (std::find(allowed.begin(), allowed.end(), v) == allowed.end()) {
            std::string list;
            for (const std::string& a : allowed) {
                list += (list.empty() ? "" : "|") + a;
            }
            throw UsageError("--" + name + " must be " + list + " (got \"" + v + "\")");
        }
        return v;
    }

  private:
    static std::string format(double v) {
        // to_string writes six decimals, so 0.05 arrives as "0.050000" and leaves as "0.05". For
        // 1000 the zeros go only as far as the point, which is then dropped as well.
        std::string s = std::to_string(v);
        s.erase(s.find_last_not_of('0') + 1);
        if (s.ends_with('.')) {
            s.pop_back();
        }
        return s;
    }

    bool help_ = false;
    // An entry exists only for an option that was given, possibly with an empty text; has() relies
    // on this.
    std::map<std::string, std::string> values_;
};

// Must match the names commonOptions reads: one missing here is refused as unknown, and one that
// is only listed here is accepted without effect.
const std::set<std::string> kServerOptionNames = {"order",       "eol",       "hour-format", "host",
                                                  "port",        "vendor",    "features",    "users",
                                                  "borrow-rate", "deny-rate", "seed"};

std::set<std::string> withServerOptions(std::initializer_list<std::string> names) {
    std::set<std::string> all = kServerOptionNames;
    all.insert(names);
    return all;
}

// Length is counted in bytes, and letters are ASCII only; `extra` holds the other characters
// allowed.
bool isNameOf(const std::string& s, size_t maxLength, std::string_view extra) {
    if (s.empty() || s.size() > maxLength) {
        return false;
    }
    return std::all_of(s.begin(), s.end(), [&](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               extra.find(c) != std::string_view::npos;
    });
}

struct Common {
    ServerSetup setup;
    HourFormat hourFormat = HourFormat::blank;
    Eol eol = Eol::crlf;
    int users = 12;
    double borrowRate = 0.05;
    double denyRate = 0.5;
    uint64_t seed = 1;
};

Common commonOptions(const Options& o) {
    Common c;
    // choice() has already refused other words, so whatever is not "windows" is "linux".
    c.setup.order =
        o.choice("order", "windows", {"windows", "linux"}) == "windows" ? Order::windows : Order::linux;
    c.eol = o.choice("eol", "crlf", {"crlf", "lf"}) == "crlf" ? Eol::crlf : Eol::lf;
    const std::string hours = o.choice("hour-format", "blank", {"blank", "zero", "mixed"});
    c.hourFormat = hours == "blank"  ? HourFormat::blank
                   : hours == "zero" ? HourFormat::zero
                                     : HourFormat::mixed;
    // Without the option, the host that ServerSetup starts with stays; vendor and features work
    // the same way. An empty "--host=" does count as given and fails the name check.
    if (o.has("host")) {
        c.setup.host = o.text("host");
        if (!isNameOf(c.setup.host, 64, "-._")) {
            throw UsageError("--host must be a host name (got \"" + c.setup.host + "\")");
        }
    }
    // The vendor daemon takes the next port, so 65534 is the highest value that leaves it a valid
    // one, 65535.
    c.setup.port = o.integer<int>("port", 27000, 1, 65534);
    if (o.has("vendor")) {
        c.setup.vendor = o.text("vendor");
        if (!isNameOf(c.setup.vendor, 10, "_")) {
            throw UsageError("--vendor must be 1 to 10 letters, digits or '_' (got \"" + c.setup.vendor +
                             "\")");
        }
    }
    if (o.has("features")) {
        try {
            c.setup.features = parseFeatureList(o.text("features"));
        } catch (const UsageError&) {
            throw;
        } catch (const Error& e) {
            // parseFeatureList throws a plain Error, which would end with exit code 2. A wrong
            // list is a wrong argument, so it is thrown again as UsageError with the same message.
            throw UsageError(e.what());
        }
    }
    c.users = o.integer<int>("users", 12, 1, 1000);
    c.borrowRate = o.real("borrow-rate", 0.05, 0, 1);
    c.denyRate = o.real("deny-rate", 0.5, 0, 1);
    // Parsed as an unsigned number, so the full 64-bit range is open and a minus sign is refused.
    c.seed = o.integer<uint64_t>("seed", 1, 0, UINT64_MAX);
    return c;
}

TDateTime startDate(const Options& o) {
    if (!o.has("start")) {
        // A fixed day and not today, so that the same options give the same log whenever it is
        // written.
        return TDateTime::fromParts(2024, 4, 1);
    }
    const std::string& v = o.text("start");
    const bool shaped =
        v.size() == 10 && v[4] == '-' && v[7] == '-' &&
        std::all_of(v.begin(), v.end(), [](char c) { return c == '-' || (c >= '0' && c <= '9'); });
    const std::optional<TDateTime> d =
        shaped ? TDateTime::tryFromParts(std::stoi(v.substr(0, 4)), std::stoi(v.substr(5, 2)),
                                         std::stoi(v.substr(8, 2)))
               : std::nullopt;
    // The optional is tested first, because parts() may only be asked of a date that exists. Years
    // before 1900 are refused even when the date is real.
    if (!d || d->parts().year < 1900) {
        throw UsageError("--start must be a date YYYY-MM-DD (got \"" + v + "\")");
    }
    return *d;
}

int writeLog(const std::vector<std::string>& args, std::ostream& out) {
    const Options o(args, 2, withServerOptions({"out", "state", "days", "start", "restarts"}));
    // Comes before any value is read, so help works without the required options.
    if (o.help()) {
        out << kWriteLogHelp << kServerOptions;
        return 0;
    }
    const Common c = commonOptions(o);
    WriteLogOptions w;
    w.out = o.required("out");
    if (o.has("state")) {
        // The state file is optional, but required() also refuses an empty name once the option is
        // there.
        w.state = o.required("state");
    }
    w.seed = c.seed;
    w.users = c.users;
    w.hourFormat = c.hourFormat;
    w.eol = c.eol;
    w.setup = c.setup;
    w.calendar.days = o.integer<int>("days", 7, 1, 3660);
    w.calendar.start = startDate(o);
    // The upper limit depends on the number of days, so days has to be read first.
    w.calendar.restarts = o.integer<int>("restarts", 0, 0, maxRestarts(w.calendar.days));
    w.calendar.borrowRate = c.borrowRate;
    w.calendar.denyRate = c.denyRate;
    runWriteLog(w);
    return 0;
}

int live(const std::vector<std::string>& args, std::ostream& out) {
    const Options o(args, 2, withServerOptions({"log", "state", "speed", "duration"}));
    if (o.help()) {
        out << kLiveHelp << kServerOptions;
        return 0;
    }
    const Common c = commonOptions(o);
    LiveOptions l;
    l.log = o.required("log");
    l.state = o.required("state");
    l.seed = c.seed;
    l.users = c.users;
    l.hourFormat = c.hourFormat;
    l.eol = c.eol;
    // Applies only when the state file does not exist yet; otherwise runLive goes on with the
    // loaded server. Line ends, hour format and users are taken from the options in both cases.
    l.setup = c.setup;
    l.borrowRate = c.borrowRate;
    l.denyRate = c.denyRate;
    // Zero is refused because runLive divides by the speed: the default of 2 gives a period of
    // half a second, the limit of 1000 one millisecond.
    l.speed = o.real("speed", 2, 0, 1000, true);
    l.duration = o.integer<int64_t>("duration", 0, 0, 100'000'000);
    // Returns when the duration is over or a stop signal came, so ending the run with SIGTERM
    // gives exit code 0 as well.
    runLive(l);
    return 0;
}

}  // namespace

int runCommandLine(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    try {
        // args[0] is the program name, so a command needs at least two entries.
        if (args.size() < 2) {
            throw UsageError("no command given (see flexlm-sim --help)");
        }
        const std::string& command = args[1];
        if (command == "--help" || command == "-h" || command == "help") {
            out << kMainHelp;
            return 0;
        }
        if (command == "write-log") {
            return writeLog(args, out);
        }
        if (command == "live") {
            return live(args, out);
        }
        throw UsageError("unknown command \"" + command + "\" (see flexlm-sim --help)");
    } catch (const UsageError& e) {
        // This handler must stay ahead of the one for std::exception, which would otherwise take
        // usage errors too and return 2.
        err << "flexlm-sim: " << e.what() << '\n';
        return 1;
    } catch (const std::exception& e) {
        err << "flexlm-sim: " << e.what() << '\n';
        return 2;
    }
}

}  // namespace kova::flexsim
