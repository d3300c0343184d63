/*
 * Turns the simulated server's state into a line-based text file and back, and answers small
 * questions about that state, such as how many licences are in use. Each line is a key followed by
 * TAB-separated fields, and the first line carries a marker and the format version. Saving formats
 * the whole state before anything is written; loading reads the whole file and parses it strictly,
 * stopping with an error at the first line it cannot accept. The writer and the parser must change
 * together: a new key or field needs both sides, and features have to precede the records that
 * refer to them.
 */
#include "flexlm-sim/server_state.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "core/atomic_file.h"
#include "core/error.h"
#include "core/text.h"

namespace kova::flexsim {

namespace {

constexpr std::string_view kMagic = "flexlm-sim-state";
constexpr int kFormatVersion = 1;

// Fields are separated by TABs: user names may contain blanks but never TABs.
bool isField(std::string_view value) {
    // A line break inside a value would split its record in two on reading.
    return value.find_first_of("\t\r\n") == std::string_view::npos;
}

// Appends one record. The views may point at std::to_string temporaries, as these live until the
// end of the full call expression; they must not be kept beyond it.
void put(std::string& out, std::initializer_list<std::string_view> fields) {
    bool first = true;
    for (std::string_view f : fields) {
        if (!isField(f)) {
            throw Error("state value contains a TAB or line break: " + std::string(f));
        }
        if (!first) {
            out += '\t';
        }
        out += f;
        first = false;
    }
    out += '\n';
}

[[noreturn]] void fail(size_t lineNo, const std::string& what) {
    throw Error("state file line " + std::to_string(lineNo) + ": " + what);
}

template <class Int>
Int number(std::string_view text, size_t lineNo, std::string_view what) {
    Int value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole field has to be the number: "12x", " 12", "+12", an empty field and a value too
    // large for Int all fail. A minus sign is accepted for signed types.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        fail(lineNo, "bad " + std::string(what) + " \"" + std::string(text) + "\"");
    }
    return value;
}

TDateTime timeField(std::string_view text, size_t lineNo, std::string_view what) {
    // "-" passes here and yields the "no time" value, as a server that has not started yet has no
    // times to save.
    const std::optional<TDateTime> t = parseStateTime(text);
    if (!t) {
        fail(lineNo, "bad " + std::string(what) + " \"" + std::string(text) + "\"");
    }
    return *t;
}

bool flagField(std::string_view text, size_t lineNo, std::string_view what) {
    if (text == "0" || text == "1") {
        return text == "1";
    }
    fail(lineNo, "bad " + std::string(what) + " \"" + std::string(text) + "\"");
}

}  // namespace

bool isYearZero(std::string_view expiry) {
    return expiry == "1-jan-0" || expiry == "01-jan-0000";
}

int Feature::inUse() const {
    // Reservations count in full: holders with 1 and 2 licences plus a reservation of 3 give 6.
    // Queued requests are left out.
    int n = 0;
    for (const Holder& h : holders) {
        n += h.licences;
    }
    for (const Reservation& r : reservations) {
        n += r.licences;
    }
    return n;
}

Feature* ServerState::find(std::string_view name) {
    // Exact, case-sensitive match; the first one wins. The pointer leads into the features vector,
    // so adding a feature can invalidate it, which is why parseState looks the feature up anew for
    // each record.
    for (Feature& f : features) {
        if (f.name == name) {
            return &f;
        }
    }
    return nullptr;
}

const Feature* ServerState::find(std::string_view name) const {
    // The cast only lets both overloads share one search; the search changes nothing, and the
    // result becomes const again.
    return const_cast<ServerState*>(this)->find(name);
}

std::string formatStateTime(TDateTime t) {
    // Written to whole seconds, so a time with a fraction does not compare equal after saving and
    // loading.
    return t.isNone() ? std::string("-") : t.format("yyyy-mm-dd hh:nn:ss");
}

std::optional<TDateTime> parseStateTime(std::string_view text) {
    if (text == "-") {
        return TDateTime();
    }
    const size_t blank = text.find(' ');
    // The date must fill ten characters, so "2018-1-31 09:05:01" is refused for its nine, whatever
    // parseDate would make of it.
    if (blank == std::string_view::npos || text.substr(0, blank).size() != 10) {
        return std::nullopt;
    }
    const std::optional<TDateTime> date = TDateTime::parseDate(text.substr(0, blank));
    const std::optional<TDateTime> time = TDateTime::parseTime(text.substr(blank + 1));
    if (!date || !time) {
        return std::nullopt;
    }
    return date->addMilliseconds(time->milliseconds());
}

std::string formatState(const ServerState& s) {
    std::string out;
    put(out, {kMagic, std::to_string(kFormatVersion)});
    put(out, {"host", s.host});
    put(out, {"port", std::to_string(s.port)});
    put(out, {"vendor", s.vendor});
    put(out, {"vendor_port", std::to_string(s.vendorPort)});
    put(out, {"platform", s.order == Order::windows ? "windows" : "linux"});
    put(out, {"lm_version", s.lmVersion});
    put(out, {"license_file", s.licenseFile});
    put(out, {"lmgrd_pid", std::to_string(s.lmgrdPid)});
    put(out, {"vendor_pid", std::to_string(s.vendorPid)});
    put(out, {"server", s.up ? "up" : "down"});
    put(out, {"started", formatStateTime(s.started)});
    put(out, {"last_line", formatStateTime(s.lastLine)});
    put(out, {"next_handle", std::to_string(s.nextHandle)});
    // Written only when down, because a missing record leaves vendorUp at its default of true. The
    // expiry "permanent" is left out below for the same reason.
    if (!s.vendorUp) {
        put(out, {"vendor_daemon", "down"});
    }
    for (const ServerState::Peer& p : s.peers) {
        put(out, {"peer", p.host, p.up ? "up" : "down"});
    }
    for (const Feature& f : s.features) {
        if (f.expiry == "permanent") {
            put(out, {"feature", f.name, std::to_string(f.issued), f.version});
        } else {
            put(out, {"feature", f.name, std::to_string(f.issued), f.version, f.expiry});
        }
    }
    // A second pass, so that every feature line precedes the records naming it; parseState rejects
    // a holder, reservation or queued request of a feature it has not met. Within a feature, the
    // order of each list survives the round trip.
    for (const Feature& f : s.features) {
        for (const Holder& h : f.holders) {
            put(out, {"holder", f.name, h.user, h.host, h.display, h.version, std::to_string(h.handle),
                      formatStateTime(h.start), h.borrowed ? "1" : "0", std::to_string(h.licences)});
        }
        for (const Reservation& r : f.reservations) {
            put(out, {"reservation", f.name, std::to_string(r.licences), r.kind, r.name});
        }
        for (const Queued& q : f.queued) {
            put(out, {"queued", f.name, q.user, q.host, q.display, q.version, std::to_string(q.handle),
                      std::to_string(q.licences)});
        }
    }
    return out;
}

ServerState parseState(std::string_view text) {
    ServerState s;
    std::vector<std::string> lines = split(text, '\n');
    // The text normally ends with a line break, which leaves an empty last piece. Without this,
    // that piece would count as a line and an empty file would not be reported as empty.
    if (!lines.empty() && lines.back().empty()) {
        lines.pop_back();
    }
    if (lines.empty()) {
        throw Error("state file is empty");
    }
    size_t lineNo = 0;
    for (std::string& line : lines) {
        ++lineNo;
        // Accepts files with CRLF line ends; otherwise the CR would stick to the last field.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::vector<std::string> f = split(line, '\t');
        // Checked ahead of the blank and '#' test below, so not even a comment may stand above the
        // marker.
        if (lineNo == 1) {
            if (f.size() != 2 || f[0] != kMagic) {
                fail(lineNo, "not a flexlm-sim state file");
            }
            if (number<int>(f[1], lineNo, "format version") != kFormatVersion) {
                fail(lineNo, "unsupported format version " + f[1]);
            }
            continue;
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::string& key = f[0];
        // n includes the key, while the message counts only what follows it: expect(5) on a
        // reservation line of four pieces says "needs 4 field(s), has 3". It must run before f is
        // indexed.
        auto expect = [&](size_t n) {
            if (f.size() != n) {
                fail(lineNo, key + " needs " + std::to_string(n - 1) + " field(s), has " +
                                 std::to_string(f.size() - 1));
            }
        };
        if (key == "feature") {
            if (f.size() != 5) {
                expect(4);
            }
            // find() returns the first match, so a second feature of the same name could never get
            // holders.
            if (s.find(f[1]) != nullptr) {
                fail(lineNo, "feature " + f[1] + " listed twice");
            }
            s.features.push_back({f[1], number<int>(f[2], lineNo, "licence count"), f[3], {}});
            if (f.size() == 5) {
                // The same three forms that expiryText can print; the field is stored as written,
                // not normalised.
                if (f[4] != "permanent" && !isYearZero(f[4]) && !TDateTime::parseDate(f[4])) {
                    fail(lineNo, "bad expiry \"" + f[4] + "\"");
                }
                s.features.back().expiry = f[4];
            }
        } else if (key == "reservation") {
            expect(5);
            Feature* feature = s.find(f[1]);
            if (feature == nullptr) {
                fail(lineNo, "reservation of unknown feature " + f[1]);
            }
            feature->reservations.push_back({number<int>(f[2], lineNo, "licence count"), f[3], f[4]});
        } else if (key == "queued") {
            expect(8);
            Feature* feature = s.find(f[1]);
            if (feature == nullptr) {
                fail(lineNo, "queued request of unknown feature " + f[1]);
            }
            feature->queued.push_back({f[2], f[3], f[4], f[5], number<int64_t>(f[6], lineNo, "handle"),
                                       number<int>(f[7], lineNo, "licence count")});
        } else if (key == "peer") {
            expect(3);
            if (f[2] != "up" && f[2] != "down") {
                fail(lineNo, "bad peer status \"" + f[2] + "\"");
            }
            s.peers.push_back({f[1], f[2] == "up"});
        } else if (key == "holder") {
            expect(10);
            Feature* feature = s.find(f[1]);
            if (feature == nullptr) {
                fail(lineNo, "holder of unknown feature " + f[1]);
            }
            feature->holders.push_back({f[2], f[3], f[4], f[5], number<int64_t>(f[6], lineNo, "handle"),
                                        timeField(f[7], lineNo, "start time"),
                                        flagField(f[8], lineNo, "borrowed flag"),
                                        number<int>(f[9], lineNo, "licence count")});
        } else {
            // The remaining keys take a single value, and a repeated key overwrites the earlier
            // one. An unknown key with a different number of fields is reported for its count, not
            // as unknown.
            expect(2);
            const std::string& v = f[1];
            if (key == "host") {
                s.host = v;
            } else if (key == "port") {
                s.port = number<int>(v, lineNo, "port");
            } else if (key == "vendor") {
                s.vendor = v;
            } else if (key == "vendor_port") {
                s.vendorPort = number<int>(v, lineNo, "vendor port");
            } else if (key == "platform") {
                // Checked first because the choice below would turn any other word into linux.
                if (v != "windows" && v != "linux") {
                    fail(lineNo, "bad platform \"" + v + "\"");
                }
                s.order = v == "windows" ? Order::windows : Order::linux;
            } else if (key == "lm_version") {
                s.lmVersion = v;
            } else if (key == "license_file") {
                s.licenseFile = v;
            } else if (key == "lmgrd_pid") {
                s.lmgrdPid = number<int>(v, lineNo, "pid");
            } else if (key == "vendor_pid") {
                s.vendorPid = number<int>(v, lineNo, "pid");
            } else if (key == "server") {
                if (v != "up" && v != "down") {
                    fail(lineNo, "bad server status \"" + v + "\"");
                }
                s.up = v == "up";
            } else if (key == "started") {
                s.started = timeField(v, lineNo, "start time");
            } else if (key == "last_line") {
                s.lastLine = timeField(v, lineNo, "time");
            } else if (key == "vendor_daemon") {
                if (v != "up" && v != "down") {
                    fail(lineNo, "bad vendor daemon status \"" + v + "\"");
                }
                s.vendorUp = v == "up";
            } else if (key == "next_handle") {
                s.nextHandle = number<int64_t>(v, lineNo, "handle");
            } else {
                fail(lineNo, "unknown key \"" + key + "\"");
            }
        }
    }
    // Only these two are required. Other absent keys keep the defaults of ServerState, such as
    // port 27000 and vendor port 27001.
    if (s.host.empty() || s.vendor.empty()) {
        throw Error("state file names no host or no vendor");
    }
    return s;
}

void saveState(const std::filesystem::path& path, const ServerState& state) {
    // formatState runs before the write begins, so a value with a TAB or line break throws while
    // the old file is still in place.
    writeFileAtomically(path, formatState(state));
}

std::optional<ServerState> loadState(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw Error("cannot read the state file " + path.string());
    }
    std::ostringstream text;
    // An empty file gives an empty string here, which parseState reports as an error rather than
    // as a new state.
    text << in.rdbuf();
    try {
        return parseState(text.str());
    } catch (const Error& e) {
        throw Error(path.string() + ": " + e.what());
    }
}

}  // namespace kova::flexsim
