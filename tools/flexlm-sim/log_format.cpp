/*
 * Builds the text of single log lines from plain values, with no state and no output of its own.
 * Most functions return only the message; timedLine puts the time and the process name in front,
 * and eolText supplies the ending, which no other function adds. Checkout, checkin and denial
 * messages share one helper, so their spacing around the user stays alike.
 */
#include "flexlm-sim/log_format.h"

#include <cstdio>

namespace kova::flexsim {

std::string_view eolText(Eol eol) {
    return eol == Eol::crlf ? "\r\n" : "\n";
}

std::string timeOfDay(TDateTime t, HourFormat format) {
    const DateTimeParts p = t.parts();
    // Mixed follows the day of the month, even days with a zero and odd days with a blank:
    // "09:05:01" on the 4th, " 9:05:01" on the 5th. All lines of one day therefore look alike.
    const bool zero = format == HourFormat::zero || (format == HourFormat::mixed && p.day % 2 == 0);
    char text[16];
    std::snprintf(text, sizeof text, zero ? "%02d:%02d:%02d" : "%2d:%02d:%02d", p.hour, p.minute, p.second);
    return text;
}

std::string logDate(TDateTime t) {
    return t.format("m/d/yyyy");
}

std::string timedLine(TDateTime t, HourFormat format, std::string_view proc, std::string_view text) {
    std::string line = timeOfDay(t, format);
    line += " (";
    line += proc;
    line += ") ";
    line += text;
    return line;
}

namespace {

// The result ends in its blanks, as in OUT: "F1" ann@pc1 and two blanks, so callers append the
// next part directly.
std::string usage(std::string_view verb, std::string_view feature, std::string_view user,
                  std::string_view host) {
    std::string s(verb);
    s += ": \"";
    s += feature;
    s += "\" ";
    s += user;
    s += '@';
    s += host;
    // Real vendor daemons leave two blanks after the user, whatever follows.
    s += "  ";
    return s;
}

// The blank at the end separates the count from a note; without a note it stays at the end of the
// line.
std::string licenceCount(int licences) {
    return "(" + std::to_string(licences) + " licenses) ";
}

}  // namespace

std::string outText(std::string_view feature, std::string_view user, std::string_view host, int licences) {
    std::string s = usage("OUT", feature, user, host);
    if (licences > 1) {
        s += licenceCount(licences);
    }
    return s;
}

std::string inText(std::string_view feature, std::string_view user, std::string_view host, int licences,
                   InNote note) {
    std::string s = usage("IN", feature, user, host);
    // The count comes before the note, as in "(2 licenses) (SHUTDOWN)". A single licence is
    // written without a count.
    if (licences > 1) {
        s += licenceCount(licences);
    }
    if (note == InNote::inactive) {
        s += "(INACTIVE)";
    } else if (note == InNote::shutdown) {
        s += "(SHUTDOWN)";
    }
    return s;
}

std::string deniedText(std::string_view feature, std::string_view user, std::string_view host) {
    return usage("DENIED", feature, user, host) +
           "(Licensed number of users already reached. (-4,342:10054 \"\"))";
}

// Does not use the shared helper, because here a parenthesis stands between the feature and the
// user.
std::string unsupportedText(std::string_view feature, std::string_view user, std::string_view host) {
    std::string s = "UNSUPPORTED: \"";
    s += feature;
    s += "\" (PORT_AT_HOST_PLUS   ) ";
    s += user;
    s += '@';
    s += host;
    s += "  (License server system does not support this feature. (-18,327))";
    return s;
}

std::string timestampText(TDateTime t) {
    return "TIMESTAMP " + logDate(t);
}

std::vector<std::string> bannerTexts() {
    return {
        "-----------------------------------------------",
        "  Please Note:",
        "",
        "  This log is intended for debug purposes only.",
        "  In order to capture accurate license",
        "  usage data into an organized repository,",
        "  please enable report logging. Use Flexera's",
        "  software license administration  solution,",
        "  FlexNet Manager, to  readily gain visibility",
        "  into license usage data and to create",
        "  insightful reports on critical information like",
        "  license availability and usage. FlexNet Manager",
        "  can be fully automated to run these reports on",
        "  schedule and can be used to track license",
        "  servers and usage across a heterogeneous",
        "  network of servers including Windows NT, Linux",
        "  and UNIX.",
        "",
        "-----------------------------------------------",
        "",
        "",
    };
}

// With TAB stops every 8 columns, a 7-character name with two TABs and an 8-character name with
// one both end at column 16.
std::vector<std::string> featureListTexts(std::string_view host, const std::vector<std::string>& features) {
    // Short names get two TABs so that the columns line up, as in the real files.
    auto cell = [](const std::string& name) { return name + (name.size() < 8 ? "\t\t" : "\t"); };
    std::vector<std::string> lines;
    std::string first = "Server started on ";
    first += host;
    first += " for:\t";
    // An empty list still gives the "Server started" line, with nothing after its TAB.
    if (!features.empty()) {
        first += cell(features.front());
    }
    lines.push_back(first);
    std::string row;
    int inRow = 0;
    // The first feature is already on the heading line, so rows start with the second. Six
    // features give the heading with one, a row of three and a row of two.
    for (size_t i = 1; i < features.size(); ++i) {
        row += cell(features[i]);
        if (++inRow == 3) {
            lines.push_back(row);
            row.clear();
            inRow = 0;
        }
    }
    // Writes the last, incomplete row; after a full row the text is empty and no blank line is
    // added.
    if (!row.empty()) {
        lines.push_back(row);
    }
    return lines;
}

}  // namespace kova::flexsim
