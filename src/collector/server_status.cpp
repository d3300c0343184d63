/*
 * Turns the text printed by the lmstat status utility into structs. ParseServerStatus goes through
 * the lines once and keeps two pieces of state, the section and the open feature block, which
 * decide how a line is read; small readers take single lines apart and give nothing when one does
 * not fit. ParseFeatureInfo reads the separate table of lmstat -i. To fill missing expiries, parse
 * the status, ask NeedsFeatureInfo, then hand the parsed table to ApplyFeatureInfo.
 */
#include "collector/server_status.h"

#include <algorithm>
#include <charconv>

#include "collector/log_correct.h"
#include "core/text.h"

namespace kova::collector {

namespace {

std::string_view trimView(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The whole text must be one number: from_chars stops at the first other character, and a ptr
// short of the end is refused. "144" gives 144, while "", "12a", " 12" and a value too large for
// int64_t give none.
std::optional<int64_t> wholeNumber(std::string_view text) {
    int64_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

// The number before `word` in "Total of 144 licenses issued": the digits after the
// last "Total of " before it.
std::optional<int64_t> totalBefore(std::string_view text, std::string_view word) {
    const size_t at = text.find(word);
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    // Searching back from the word picks the right one of two totals: " in use" stands after both,
    // and the nearest "Total of " before it leads to 39, not to 144.
    const size_t total = text.rfind("Total of ", at);
    if (total == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view rest = text.substr(total + 9, at - total - 9);
    const size_t blank = rest.find(' ');
    return wholeNumber(rest.substr(0, blank));
}

// "Users of feature1:  (Total of 144 licenses issued;  Total of 39 licenses in use)".
FeatureStatus readUsersOf(std::string_view line) {
    FeatureStatus f;
    std::string_view rest = line.substr(9);  // after "Users of "
    const size_t colon = rest.find(':');
    f.feature = std::string(trimView(rest.substr(0, colon)));
    if (colon == std::string_view::npos) {
        return f;
    }
    std::string_view counts = trimView(rest.substr(colon + 1));
    if (counts.starts_with('(') && counts.ends_with(')')) {
        counts = counts.substr(1, counts.size() - 2);
    }
    // An error in place of the counts leaves issued none and inUse 0. The text kept here also
    // stops NeedsFeatureInfo from asking on behalf of this feature.
    if (counts.starts_with("Error")) {
        f.error = std::string(counts);
        return f;
    }
    f.issued = totalBefore(counts, " issued");
    if (const auto n = totalBefore(counts, " in use")) {
        f.inUse = *n;
    }
    return f;
}

// "10 RESERVATIONs for GROUP GROUP1 (lic-c/27002)".
std::optional<Reservation> readReservation(std::string_view line) {
    const size_t blank = line.find(' ');
    if (blank == std::string_view::npos) {
        return std::nullopt;
    }
    const auto n = wholeNumber(line.substr(0, blank));
    std::string_view rest = line.substr(blank + 1);
    if (!n || !(rest.starts_with("RESERVATION ") || rest.starts_with("RESERVATIONs "))) {
        return std::nullopt;
    }
    Reservation r;
    r.licences = *n;
    const size_t forAt = rest.find(" for ");
    if (forAt != std::string_view::npos) {
        rest = rest.substr(forAt + 5);
        // Cuts the server part off from the right, so an earlier bracket in the name survives.
        // "GROUP GROUP1 (lic-c/27002)" becomes "GROUP GROUP1", then kind GROUP and name GROUP1.
        if (const size_t paren = rest.rfind(" ("); paren != std::string_view::npos && rest.ends_with(')')) {
            rest = rest.substr(0, paren);
        }
        const size_t kindEnd = rest.find(' ');
        r.kind = std::string(rest.substr(0, kindEnd));
        if (kindEnd != std::string_view::npos) {
            r.name = std::string(trimView(rest.substr(kindEnd + 1)));
        }
    }
    return r;
}

// "… (host3/27002 15480) queued for 1 license": the licences asked for.
std::optional<int64_t> queuedLicences(std::string_view line) {
    const size_t at = line.find(" queued for ");
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = line.substr(at + 12);
    const size_t blank = rest.find(' ');
    // An unreadable number still counts as one licence, because none is reserved for lines that
    // are not queued and may be sessions.
    return wholeNumber(rest.substr(0, blank)).value_or(1);
}

// `"MATLAB" v52, vendor: MLM, expiry: 30-dec-2025`: the expiry piece.
void readDetail(std::string_view line, FeatureStatus& f) {
    const size_t at = line.find("expiry:");
    if (at == std::string_view::npos) {
        return;
    }
    std::string_view value = trimView(line.substr(at + 7));
    value = value.substr(0, value.find(','));
    bool permanent = false;
    if (const auto date = ParseExpiryDate(value, permanent)) {
        if (!f.expiry || *date < *f.expiry) {
            f.expiry = date;
        }
    }
    f.permanent = f.permanent || permanent;
}

// "Flexible License Manager status on Fri 10/20/2017 17:02".
std::optional<TDateTime> readStatusTime(std::string_view line) {
    // "Fri 10/20/2017 17:02" splits into weekday, date and time. The weekday is not read, and the
    // date has the month first: d[0] is 10, d[1] is 20.
    const std::vector<std::string> w = split(trimView(line.substr(line.find("status on ") + 10)), ' ');
    if (w.size() < 3) {
        return std::nullopt;
    }
    const std::vector<std::string> d = split(w[1], '/');
    const std::vector<std::string> t = split(w[2], ':');
    if (d.size() != 3 || t.size() < 2) {
        return std::nullopt;
    }
    const auto month = wholeNumber(d[0]), day = wholeNumber(d[1]), year = wholeNumber(d[2]);
    const auto hour = wholeNumber(t[0]), minute = wholeNumber(t[1]);
    if (!month || !day || !year || !hour || !minute) {
        return std::nullopt;
    }
    return TDateTime::tryFromParts(static_cast<int>(*year), static_cast<int>(*month), static_cast<int>(*day),
                                   static_cast<int>(*hour), static_cast<int>(*minute));
}

bool isFailureText(std::string_view text) {
    return contains(text, "Cannot connect to license server") ||
           contains(text, "License server machine is down") || contains(text, "not responding") ||
           contains(text, "Cannot find license file") || contains(text, "No such feature exists");
}

// The heading ParseServerStatus passed last. It tells "lic1: …" as a host from "MLM: …" as a
// vendor, since both lines have the same shape.
enum class Section { Start, Servers, Vendors, Features };

}  // namespace

// With no date returned, permanent tells a licence without an end from text that is no date. It is
// cleared first, so a value left from an earlier call cannot show through.
std::optional<TDateTime> ParseExpiryDate(std::string_view text, bool& permanent) {
    permanent = false;
    text = trimView(text);
    if (istartsWithAscii(text, "permanent")) {
        permanent = true;
        return std::nullopt;
    }
    const std::vector<std::string> p = split(text, '-');
    if (p.size() != 3) {
        return std::nullopt;
    }
    static constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                              "jul", "aug", "sep", "oct", "nov", "dec"};
    int month = 0;
    for (int i = 0; i < 12; ++i) {
        if (iequalsAscii(p[1], kMonths[i])) {
            month = i + 1;
        }
    }
    const auto day = wholeNumber(p[0]);
    auto year = wholeNumber(p[2]);
    if (!day || !year || month == 0) {
        return std::nullopt;
    }
    // Must come before the two-digit rule, which would turn 0 into the year 2000 and a licence
    // without an end into an expired one.
    if (*year == 0) {
        permanent = true;  // FlexLM writes a licence without an end as 1-jan-0
        return std::nullopt;
    }
    // Goes by the digits written: "25" becomes 2025, "2025" stays as it is.
    if (p[2].size() <= 2) {
        *year += 2000;
    }
    return TDateTime::tryFromParts(static_cast<int>(*year), month, static_cast<int>(*day));
}

// Skips everything up to the underline, then takes five-word lines as feature, version, licences,
// vendor and expiry. The expiry doubles as the test for a licence line, so other text that happens
// to have five words is dropped.
std::vector<FeatureInfo> ParseFeatureInfo(std::string_view text) {
    std::vector<FeatureInfo> out;
    bool table = false;
    size_t from = 0;
    while (from < text.size()) {
        size_t end = text.find('\n', from);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(from, end - from);
        from = end + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::string_view trimmed = trimView(line);
        if (!table) {
            // The underline of the column headings: "_______   _________ …".
            table = !trimmed.empty() && trimmed.front() == '_' &&
                    trimmed.find_first_not_of("_ \t") == std::string_view::npos;
            continue;
        }
        const auto w = splitWords(trimmed);
        if (w.size() != 5) {
            continue;
        }
        bool permanent = false;
        const std::optional<TDateTime> expiry = ParseExpiryDate(w[4], permanent);
        if (!expiry && !permanent) {
            continue;  // not a licence line
        }
        const std::optional<int64_t> licences = wholeNumber(w[2]);
        // Further lines of a feature, its name compared without regard to case, merge into the
        // first entry, whose vendor stays.
        const auto same = std::find_if(out.begin(), out.end(),
                                       [&](const FeatureInfo& o) { return iequalsAscii(o.feature, w[0]); });
        if (same == out.end()) {
            out.push_back(FeatureInfo{w[0], licences, w[3], expiry, permanent});
            continue;
        }
        if (expiry && (!same->expiry || *expiry < *same->expiry)) {
            same->expiry = expiry;
        }
        same->permanent = same->permanent || permanent;
        if (licences) {
            // Counts add up, 100 and 44 giving 144. The sum stays none only when no line of the
            // feature had a readable count.
            same->licences = same->licences.value_or(0) + *licences;
        }
    }
    return out;
}

bool NeedsFeatureInfo(const ServerStatus& status) {
    return std::any_of(status.features.begin(), status.features.end(),
                       [](const FeatureStatus& f) { return !f.expiry && !f.permanent && f.error.empty(); });
}

// What the status itself said wins: a feature with a date or marked permanent is left alone.
// Otherwise the first entry of the same name, case aside, supplies both fields, and a feature that
// is not listed stays as it was.
void ApplyFeatureInfo(ServerStatus& status, const std::vector<FeatureInfo>& info) {
    for (FeatureStatus& f : status.features) {
        if (f.expiry || f.permanent) {
            continue;
        }
        for (const FeatureInfo& i : info) {
            if (iequalsAscii(i.feature, f.feature)) {
                f.expiry = i.expiry;
                f.permanent = i.permanent;
                break;
            }
        }
    }
}

// One host up is enough, so a triad with two hosts down is still reached. Without host lines the
// answer is false.
bool ServerStatus::Reached() const {
    return std::any_of(hosts.begin(), hosts.end(), [](const HostStatus& h) { return h.up; });
}

// Unlike ApplyFeatureInfo, this compares the name with its case. The pointer leads into features
// and holds only until that vector changes; it is null when nothing matches.
const FeatureStatus* ServerStatus::find(std::string_view feature) const {
    for (const FeatureStatus& f : features) {
        if (f.feature == feature) {
            return &f;
        }
    }
    return nullptr;
}

ServerStatus ParseServerStatus(std::string_view text) {
    ServerStatus s;
    // A byte-order mark left in place would defeat the starts_with tests on the first line.
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    Section section = Section::Start;
    // Points to the last element of s.features, or is null outside a block. push_back may move the
    // elements, so the pointer is set anew after each one.
    FeatureStatus* feature = nullptr;
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        const std::string_view raw = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        const std::string_view line = trimView(raw);
        if (line.empty()) {
            continue;
        }
        // Headings are not looked for inside a block, so a second server's output has to be
        // noticed here. Without the reset, its host lines would be tried as sessions of the last
        // feature.
        if (feature != nullptr && line.starts_with("License server status:")) {
            feature = nullptr;  // a further server's block
            section = Section::Start;
        }
        if (line.starts_with("Users of ")) {
            section = Section::Features;
            s.features.push_back(readUsersOf(line));
            feature = &s.features.back();
            continue;
        }
        // After "Feature usage info" the section is Features but no block is open, so lines still
        // come this way until the first "Users of ".
        if (section != Section::Features || feature == nullptr) {
            if (contains(line, "Flexible License Manager status on")) {
                s.statusTime = readStatusTime(line);
                continue;
            }
            if (line.starts_with("License server status:")) {
                section = Section::Servers;
                s.servers = std::string(trimView(line.substr(22)));
                continue;
            }
            if (line.starts_with("Vendor daemon status")) {
                section = Section::Vendors;
                continue;
            }
            if (line.starts_with("Feature usage info")) {
                section = Section::Features;
                continue;
            }
            if (line.starts_with("Error getting status:") || line.starts_with("lmgrd is not running:")) {
                if (s.error.empty()) {
                    s.error = std::string(trimView(line.substr(line.find(':') + 1)));
                }
                continue;
            }
            if (line.starts_with("License file(s) on") || line.starts_with("[")) {
                continue;
            }
            // The blank after the colon matters: the one in "(-15,570:115" does not split a line.
            // "lic1: license server UP (MASTER) v11.13" gives the name lic1, with up and master
            // both true.
            const size_t colon = line.find(": ");
            if (colon == std::string_view::npos || colon == 0) {
                if (section != Section::Features && isFailureText(line) && s.error.empty()) {
                    s.error = std::string(line);
                }
                continue;
            }
            const std::string name(line.substr(0, colon));
            const std::string_view said = trimView(line.substr(colon + 2));
            // A name with a blank in it is taken for prose, not for a host; vendors follow the
            // same rule.
            if (section == Section::Servers && name.find(' ') == std::string::npos) {
                HostStatus h{name, said.starts_with("license server UP"), contains(said, "(MASTER)"),
                             std::string(said)};
                s.hosts.push_back(std::move(h));
            } else if (section == Section::Vendors && name.find(' ') == std::string::npos) {
                s.vendors.push_back({name, said.starts_with("UP"), std::string(said)});
            }
            continue;
        }
        // Inside a "Users of" block.
        if (line.starts_with('"')) {
            readDetail(line, *feature);
            continue;
        }
        // The digit alone does not decide. A line that is no reservation goes on to the tests
        // below, as a user name can start with a digit too.
        if (line.front() >= '0' && line.front() <= '9') {
            if (const auto r = readReservation(line)) {
                feature->reserved += r->licences;
                feature->reservations.push_back(*r);
                continue;
            }
        }
        // Asked before ParseUserLine, so that a waiting request adds to the queue and not to the
        // sessions.
        if (const auto q = queuedLicences(line)) {
            ++feature->queued;
            feature->queuedLicences += *q;
            continue;
        }
        // An exception costs this one line only; the loop goes on with the rest of the output.
        try {
            if (const auto u = ParseUserLine(line)) {
                ++feature->sessions;
                feature->sessionLicences += u->licences;
            }
        } catch (const std::exception&) {
            // A start that does not read as numbers: no session of this poll.
        }
    }
    return s;
}

}  // namespace kova::collector
