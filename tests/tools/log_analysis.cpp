/*
 * Reads a licence manager's debug log and checks whether its story holds together. The text is
 * split into raw lines, analyse() turns them into entries and works out a date for lines that
 * carry just a time, and replay() then walks the entries in order, keeping account of who holds
 * which licences. Both passes depend on the order of the lines. Inconsistencies do not stop the
 * work: they are collected as texts in the results, so one run reports them together.
 */
#include "log_analysis.h"

#include <fstream>
#include <sstream>

#include "core/text.h"

namespace kova::simtest {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// " 9:05:01" or "09:05:01"; -1 when the first eight characters are not a time.
int secondsOfDay(const std::string& line) {
    // The length is tested first, so the fixed positions up to 7 used below exist.
    if (line.size() < 8 || line[2] != ':' || line[5] != ':') {
        return -1;
    }
    if (!(isDigit(line[0]) || line[0] == ' ') || !isDigit(line[1]) || !isDigit(line[3]) ||
        !isDigit(line[4]) || !isDigit(line[6]) || !isDigit(line[7])) {
        return -1;
    }
    // A leading space counts as zero tens: " 9:05:01" gives 9 hours, 5 minutes and 1 second, so 9
    // * 3600 + 5 * 60 + 1 = 32701.
    const int h = (line[0] == ' ' ? 0 : line[0] - '0') * 10 + (line[1] - '0');
    const int m = (line[3] - '0') * 10 + (line[4] - '0');
    const int s = (line[6] - '0') * 10 + (line[7] - '0');
    if (h > 23 || m > 59 || s > 59) {
        return -1;
    }
    return h * 3600 + m * 60 + s;
}

// Fills the usage fields from a text such as OUT: "ZEPRA" suzuki@PC-004. Other texts, and usage
// lines without a closing quote or an @, leave the entry as it was, and replay() passes over it.
void parseUsage(Entry& e) {
    for (const char* verb : {"OUT: \"", "IN: \"", "DENIED: \""}) {
        const std::string prefix = verb;
        if (!e.rest.starts_with(prefix)) {
            continue;
        }
        const size_t close = e.rest.find('"', prefix.size());
        const size_t at = e.rest.find('@', close);
        if (close == std::string::npos || at == std::string::npos) {
            return;
        }
        e.status = prefix.substr(0, prefix.find(':'));
        e.feature = e.rest.substr(prefix.size(), close - prefix.size());
        // The 2 skips the quote and the space after it. In OUT: "ZEPRA" suzuki@PC-004 the quote is
        // at 11 and the @ at 19, so the user is the 19 - 11 - 2 = 6 characters from 13.
        e.user = e.rest.substr(close + 2, at - close - 2);
        const size_t hostEnd = e.rest.find(' ', at);
        e.host = e.rest.substr(at + 1, hostEnd == std::string::npos ? std::string::npos : hostEnd - at - 1);
        // The plural marks a count, as in "(2 licenses)"; a line without it keeps the count the
        // entry started with.
        const size_t licences = e.rest.find(" licenses)");
        if (licences != std::string::npos) {
            const size_t open = e.rest.rfind('(', licences);
            e.licences = std::stoi(e.rest.substr(open + 1, licences - open - 1));
        }
        return;
    }
}

std::string where(const Entry& e) {
    return "line " + std::to_string(e.number) + " \"" + e.text + "\"";
}

}  // namespace

// Binary mode keeps the carriage returns that splitRawLines() tells apart. A file that cannot be
// opened gives an empty text, not an error.
std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<RawLine> readRawLines(const std::filesystem::path& file) {
    return splitRawLines(readFile(file));
}

// The line end is stored beside the text, so joining both parts of the lines gives the input back.
// A last line without a newline gets an empty end, and a final newline adds no empty line.
std::vector<RawLine> splitRawLines(const std::string& text) {
    std::vector<RawLine> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) {
            lines.push_back({text.substr(pos), ""});
            break;
        }
        // The first condition keeps an empty line from looking at the character before its own
        // start.
        const bool cr = nl > pos && text[nl - 1] == '\r';
        lines.push_back({text.substr(pos, nl - pos - (cr ? 1 : 0)), cr ? "\r\n" : "\n"});
        pos = nl + 1;
    }
    return lines;
}

// One entry is stored for every line, blank and untimed ones included. The date is carried from
// line to line: stated dates set it, and a large step back in time moves it to the next day.
Log analyse(const std::vector<RawLine>& lines) {
    Log log;
    TDateTime date;
    int64_t timeOfDay = 0;  // seconds; a line without a time sets it to 0, as readers do
    TDateTime previous;
    for (size_t i = 0; i < lines.size(); ++i) {
        Entry e;
        e.number = i + 1;
        e.text = lines[i].text;
        // A blank line leaves the tracked time alone, unlike a line with text but no time.
        if (trim(e.text).empty()) {
            log.entries.push_back(e);
            continue;
        }
        const int seconds = secondsOfDay(e.text);
        if (seconds < 0) {
            timeOfDay = 0;
            log.entries.push_back(e);
            continue;
        }
        e.timed = true;
        // From 23:59:50 to 0:00:05 the difference is 86390 - 5 = 86385 seconds, above 10800, so a
        // new day begins. From 2:59:00 to 2:00:00 it is 3540, and the date stays. After a reset to
        // 0 the difference cannot be positive, so no midnight is seen there.
        if (timeOfDay - seconds > 3 * 3600) {  // a smaller step back is a clock change
            date = date.addDays(1);
        }
        timeOfDay = seconds;
        const size_t open = e.text.find('(');
        const size_t close = e.text.find(')');
        if (open != std::string::npos && close != std::string::npos && open < close) {
            e.proc = e.text.substr(open + 1, close - open - 1);
            e.rest = e.text.substr(close + 1);
            if (e.rest.starts_with(' ')) {
                e.rest.erase(0, 1);
            }
        }
        // A stated date must agree with the tracked one, except for a start line,
        // which may follow a downtime across midnight without a line in between.
        std::string stated;
        if (e.rest.starts_with("TIMESTAMP ")) {
            e.status = "TIMESTAMP";
            stated = e.rest.substr(10);
        } else if (e.text.find("started on ") != std::string::npos && e.text.ends_with(")") &&
                   e.text.find("Server started") == std::string::npos) {
            e.startLine = true;
            // The date stands in the last parentheses of the line; the closing one is dropped
            // next.
            stated = e.text.substr(e.text.rfind('(') + 1);
            stated.pop_back();
        }
        if (!stated.empty()) {
            const std::optional<TDateTime> d = TDateTime::parseDate(stated);
            if (!d) {
                log.dateMismatches.push_back("unreadable date in " + where(e));
            } else {
                // The first date has nothing to be compared with. After a mismatch the stated date
                // is taken over, so the same error is not reported again for the lines that
                // follow.
                if (!date.isNone() && *d != date && !e.startLine) {
                    log.dateMismatches.push_back(where(e) + " but tracked " + date.format("yyyy-mm-dd"));
                }
                date = *d;
            }
        }
        e.secondOfDay = seconds;
        // Such an entry keeps its time but gets no date, and its usage is not parsed, so replay()
        // does not count it.
        if (date.isNone()) {
            log.entries.push_back(e);  // a header's first lines: no date known yet
            continue;
        }
        e.at = date.addSeconds(seconds);
        // Small clock changes that did not move the date show up here, such as 2:59:00 followed by
        // 2:00:00.
        if (!previous.isNone() && e.at < previous) {
            log.backwardSteps.push_back(where(e));
        }
        previous = e.at;
        parseUsage(e);
        log.entries.push_back(e);
    }
    return log;
}

Log analyseFile(const std::filesystem::path& file) {
    return analyse(readRawLines(file));
}

namespace {

std::string product(const std::string& feature) {
    if (feature.ends_with("_JPN") || feature.ends_with("_ENG")) {
        return feature.substr(0, feature.size() - 4);
    }
    return feature;
}

// The borrow rule of the collector: consecutive IN or OUT lines of one PC and one
// status within a second, of one product or the base feature, form a group; a
// group with a _JPN and an _ENG feature is a borrowed licence.
struct Grouper {
    // Points into the log's entries, so that vector must not change while a group is in use.
    std::vector<const Entry*> group;
    std::vector<std::vector<const Entry*>> activations;

    bool continues(const Entry& e) const {
        if (group.empty()) {
            return false;
        }
        const Entry* ref = group.back();
        // The base feature goes with any product, so it cannot tell which one the group belongs
        // to. The line before it is compared instead: after X_JPN and ZEPRA, a Y_ENG does not
        // join.
        if (ref->feature == "ZEPRA" && group.size() > 1) {
            ref = group[group.size() - 2];
        }
        if (ref->host != e.host || ref->status != e.status) {
            return false;
        }
        if (ref->feature != "ZEPRA" && e.feature != "ZEPRA" && product(ref->feature) != product(e.feature)) {
            return false;
        }
        // Measured from the reference line, not from the start of the group, so a chain of close
        // lines can last longer than a second.
        return TDateTime::secondsBetween(ref->at, e.at) <= 1;
    }

    void add(const Entry& e) {
        if (!continues(e)) {
            flush();
        }
        group.push_back(&e);
    }

    // Keeps the group if it has both languages and empties it either way. It must also be called
    // after the last line, or a group still open there would be lost.
    void flush() {
        bool jpn = false;
        bool eng = false;
        for (const Entry* e : group) {
            jpn = jpn || e->feature.ends_with("_JPN");
            eng = eng || e->feature.ends_with("_ENG");
        }
        if (jpn && eng) {
            activations.push_back(group);
        }
        group.clear();
    }
};

// Stricter than the grouping rule: exactly the base feature, _JPN and _ENG in this order, both of
// one product, with the first and last at the same time.
bool isBorrowTriple(const std::vector<const Entry*>& g) {
    return g.size() == 3 && g[0]->feature == "ZEPRA" && g[1]->feature.ends_with("_JPN") &&
           g[2]->feature.ends_with("_ENG") && product(g[1]->feature) == product(g[2]->feature) &&
           g[0]->at == g[2]->at;
}

}  // namespace

// Licences of one holder are returned in the order they were taken. The lists in open,
// openBorrowed and openSince run in parallel, one element per checkout, and have to be changed
// together.
Replay replay(const Log& log, const std::map<std::string, int>& issued) {
    Replay r;
    std::map<std::string, int> inUse;
    bool shutDown = true;  // nothing held before the first start
    Grouper grouper;
    std::map<const Entry*, bool> borrowedOut;
    for (const Entry& e : log.entries) {
        if (e.startLine) {
            ++r.starts;
            // A shutdown does not release anything by itself; what is still held is cleared at the
            // next start and is a problem just when no shutdown came before it.
            if (!r.open.empty() && !shutDown) {
                r.problems.push_back("licences still held at a start without a shutdown: " + where(e));
            }
            r.open.clear();
            r.openBorrowed.clear();
            r.openSince.clear();
            inUse.clear();
            shutDown = false;
        }
        if (e.rest.starts_with("EXITING DUE TO SIGNAL")) {
            shutDown = true;
        }
        if (e.status == "DENIED") {
            ++r.denied;
            const auto it = issued.find(e.feature);
            // A refusal is plausible when at least the issued number is in use; a feature with no
            // issued number is reported too. Refusals do not reach the grouper, so they do not
            // split a group.
            if (it == issued.end() || inUse[e.feature] < it->second) {
                r.problems.push_back("refused although licences are free: " + where(e));
            }
            continue;
        }
        if (e.status != "OUT" && e.status != "IN") {
            continue;
        }
        grouper.add(e);
        const HolderKey key{e.feature, e.user, e.host};
        if (e.status == "OUT") {
            r.open[key].push_back(e.licences);
            r.openBorrowed[key].push_back(false);
            r.openSince[key].push_back(e.at);
            inUse[e.feature] += e.licences;
            const auto it = issued.find(e.feature);
            if (it == issued.end() || inUse[e.feature] > it->second) {
                r.problems.push_back("more licences in use than issued: " + where(e));
            }
        } else {
            auto it = r.open.find(key);
            if (it == r.open.end() || it->second.empty()) {
                r.problems.push_back("checkin without checkout: " + where(e));
                continue;
            }
            // The count stored at the checkout is given back, not the one in this line: OUT of 2
            // followed by IN of 1 is reported and frees 2.
            if (it->second.front() != e.licences) {
                r.problems.push_back("checkin of another licence count: " + where(e));
            }
            inUse[e.feature] -= it->second.front();
            it->second.erase(it->second.begin());
            r.openBorrowed[key].erase(r.openBorrowed[key].begin());
            r.openSince[key].erase(r.openSince[key].begin());
            // Empty lists are removed so that an empty map means that nothing is held, which the
            // check at a start relies on.
            if (it->second.empty()) {
                r.open.erase(it);
                r.openBorrowed.erase(key);
                r.openSince.erase(key);
            }
        }
        // Mark the open checkouts of a borrow group once it is complete.
        if (grouper.group.size() == 3 && isBorrowTriple(grouper.group) && e.status == "OUT") {
            for (const Entry* g : grouper.group) {
                // The last element belongs to this group's own checkout, since a checkin in
                // between would have ended the group.
                r.openBorrowed[{g->feature, g->user, g->host}].back() = true;
            }
        }
    }
    grouper.flush();
    for (const auto& g : grouper.activations) {
        ++r.activationGroups;
        // A group that meets the collector's looser rule but is no exact triple would be misread
        // as a borrow, so it is reported.
        if (!isBorrowTriple(g)) {
            r.problems.push_back("lines a collector takes for a borrowed licence, but no borrow: " +
                                 where(*g.front()));
        } else if (g.front()->status == "OUT") {
            // The lines of a group share one status, so the first tells whether it is a borrow or
            // a return.
            ++r.borrowGroups;
        } else {
            ++r.borrowReturns;
        }
    }
    return r;
}

}  // namespace kova::simtest
