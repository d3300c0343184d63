/*
 * Turns a date and time into text after a letter pattern, and reads dates and times back from
 * short text. format() walks the pattern once from left to right; helpers look ahead in it because
 * the meaning of an m or h can depend on later letters, and one remembered token carries what came
 * before. Both parsers share a digit reader that moves a position along the text, and they accept
 * input only when that position stops exactly at the end. Bad text gives nullopt, not an
 * exception.
 */
#include <algorithm>
#include <array>
#include <cstdio>

#include "core/datetime.h"
#include "core/text.h"

namespace kova {

namespace {

constexpr std::array<const char*, 12> kMonthNames = {"January",   "February", "March",    "April",
                                                     "May",       "June",     "July",     "August",
                                                     "September", "October",  "November", "December"};
// Starts with Monday because format() indexes it with isoWeekday() - 1.
constexpr std::array<const char*, 7> kWeekdayNames = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                      "Friday", "Saturday", "Sunday"};

// Handles ASCII alone and ignores the locale, so the bytes of a multi-byte UTF-8 character never
// count as pattern letters.
char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool isLetter(char c) {
    const char u = upper(c);
    return u >= 'A' && u <= 'Z';
}

bool isQuote(char c) {
    return c == '\'' || c == '"';
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (upper(s[i]) != upper(prefix[i])) {
            return false;
        }
    }
    return true;
}

// The length of an AM/PM marker at the start of s, or 0.
size_t markerLength(std::string_view s) {
    if (startsWithNoCase(s, "AM/PM")) {
        return 5;
    }
    if (startsWithNoCase(s, "AMPM")) {
        return 4;
    }
    if (startsWithNoCase(s, "A/P")) {
        return 3;
    }
    return 0;
}

// Whether the hour at `from` is shown on the 12-hour clock: an AM/PM marker
// follows before the next hour letter. The first 'a' ends the search either way.
bool uses12HourClock(std::string_view pattern, size_t from) {
    // Quoted text may contain an a or an h without ending the search.
    bool quoted = false;
    for (size_t i = from; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (isQuote(c)) {
            quoted = !quoted;
        } else if (!quoted && upper(c) == 'A') {
            return markerLength(pattern.substr(i)) > 0;
        } else if (!quoted && upper(c) == 'H') {
            return false;
        }
    }
    return false;
}

// Whether the next pattern letter after `from` is an 's' ("mm:ss").
bool secondsFollow(std::string_view pattern, size_t from) {
    // Blanks, digits and punctuation are passed over, but a quote ends the search, so an m before
    // quoted text stays a month unless an h came before it.
    for (size_t i = from; i < pattern.size(); ++i) {
        const char c = pattern[i];
        if (isQuote(c)) {
            return false;
        }
        if (isLetter(c)) {
            return upper(c) == 'S';
        }
    }
    return false;
}

// Leaves pos behind the last digit taken and returns -1 when fewer than minDigits were found. A
// surplus digit stays unread, so the caller's next check for a separator or the end refuses it:
// with a maximum of 2, "123:" stops before the 3. The maxima used here, 2 and 4, keep value far
// from int overflow.
int parseDigits(std::string_view text, size_t& pos, size_t minDigits, size_t maxDigits) {
    const size_t start = pos;
    int value = 0;
    while (pos < text.size() && pos - start < maxDigits && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    return pos - start >= minDigits ? value : -1;
}

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

}  // namespace

// For 5 March, 15:07, the pattern "m/d h:mm ampm" gives "3/5 3:07 PM": the first m is followed by
// a d and stays a month, the h finds the marker ahead, and the mm comes after an h and so means
// minutes.
std::string TDateTime::format(std::string_view pattern) const {
    const DateTimeParts p = parts();
    std::string out;
    char lastToken = 0;
    size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (isQuote(c)) {
            // Only the same quote character closes the text, so an apostrophe can stand inside
            // double quotes. An unclosed quote takes the rest of the pattern.
            const size_t close = pattern.find(c, i + 1);
            const size_t end = close == std::string_view::npos ? pattern.size() : close;
            out.append(pattern.substr(i + 1, end - i - 1));
            i = close == std::string_view::npos ? end : end + 1;
            continue;
        }
        if (!isLetter(c)) {
            out += c;
            ++i;
            continue;
        }
        // A run repeats one exact character, so "mM" counts as two single letters.
        size_t count = 1;
        while (i + count < pattern.size() && pattern[i + count] == c) {
            ++count;
        }
        char token = upper(c);
        // The token is changed before lastToken is stored, so in "hh:mm mm" the second pair no
        // longer follows an h and prints the month. Literals and quoted text leave lastToken
        // alone; other letters replace it.
        if (token == 'M' && (lastToken == 'H' || secondsFollow(pattern, i + count))) {
            token = 'N';
        }
        lastToken = token;
        switch (token) {
            case 'Y':
                if (count <= 2) {
                    appendNumber(out, p.year % 100, 0, 2);
                } else {
                    appendNumber(out, p.year, 0, 4);
                }
                break;
            case 'M':
                if (count <= 2) {
                    appendNumber(out, p.month, 0, count);
                } else {
                    const std::string_view name = kMonthNames.at(static_cast<size_t>(p.month - 1));
                    out.append(count == 3 ? name.substr(0, 3) : name);
                }
                break;
            case 'D':
                if (count <= 2) {
                    appendNumber(out, p.day, 0, count);
                } else {
                    const std::string_view name = kWeekdayNames.at(static_cast<size_t>(isoWeekday() - 1));
                    out.append(count == 3 ? name.substr(0, 3) : name);
                }
                break;
            case 'H': {
                int hour = p.hour;
                // Hour 0 shows as 12 and 13 as 1, while 12 stays 12, so only the marker tells noon
                // from midnight.
                if (uses12HourClock(pattern, i + count)) {
                    hour = hour == 0 ? 12 : (hour > 12 ? hour - 12 : hour);
                }
                appendNumber(out, hour, 0, count >= 2 ? 2 : 1);
                break;
            }
            case 'N':
                appendNumber(out, p.minute, 0, count >= 2 ? 2 : 1);
                break;
            case 'S':
                appendNumber(out, p.second, 0, count >= 2 ? 2 : 1);
                break;
            case 'Z':
                appendNumber(out, p.msec, 0, count >= 2 ? 3 : 1);
                break;
            case 'A': {
                // Measured from the pattern itself, since count covers only the repeated first
                // letter and a marker has several different ones.
                const size_t marker = markerLength(pattern.substr(i));
                const bool pm = p.hour >= 12;
                if (marker == 4) {
                    out += pm ? "PM" : "AM";
                } else if (marker == 5) {
                    // The marker is copied from the pattern, keeping its letter case.
                    out.append(pattern.substr(i + (pm ? 3 : 0), 2));
                } else if (marker == 3) {
                    out += pattern[i + (pm ? 2 : 0)];
                } else {
                    // Copies just this letter, so the next one is examined afresh: "aampm" prints
                    // an a and then the marker.
                    out += c;
                    ++i;
                    continue;
                }
                // This case moves i itself and has to skip the i += count below the switch.
                i += marker;
                continue;
            }
            default:
                out.append(pattern.substr(i, count));
                break;
        }
        i += count;
    }
    return out;
}

// The digit counts, not the values, tell the two orders apart: "3/14/2024" has lengths 1, 2, 4 and
// is read as month, day, year; "2024-3-14" has 4, 1, 2 and is read as year, month, day. "3/14/24"
// fits neither and gives nullopt.
std::optional<TDateTime> TDateTime::parseDate(std::string_view text) {
    text = trimBlanks(text);
    if (text.empty() || (text[0] < '0' || text[0] > '9')) {
        return std::nullopt;
    }
    size_t pos = 0;
    int fields[3] = {0, 0, 0};
    size_t lengths[3] = {0, 0, 0};
    char separator = 0;
    for (int f = 0; f < 3; ++f) {
        if (f > 0) {
            // separator is 0 until the first one has been read; the second has to equal it, so
            // "3/14-2024" is refused.
            if (pos >= text.size() || (text[pos] != '/' && text[pos] != '-') ||
                (separator != 0 && text[pos] != separator)) {
                return std::nullopt;
            }
            separator = text[pos++];
        }
        const size_t start = pos;
        fields[f] = parseDigits(text, pos, 1, 4);
        lengths[f] = pos - start;
        if (fields[f] < 0) {
            return std::nullopt;
        }
    }
    if (pos != text.size()) {
        return std::nullopt;
    }
    if (lengths[0] == 4 && lengths[1] <= 2 && lengths[2] <= 2) {
        return tryFromParts(fields[0], fields[1], fields[2]);
    }
    if (lengths[0] <= 2 && lengths[1] <= 2 && lengths[2] == 4) {
        return tryFromParts(fields[2], fields[0], fields[1]);
    }
    return std::nullopt;
}

// "9:05" gives 9 * 3600000 + 5 * 60000 = 32700000 ms. Midnight gives the zero value, for which
// isNone() is true.
std::optional<TDateTime> TDateTime::parseTime(std::string_view text) {
    text = trimBlanks(text);
    size_t pos = 0;
    const int hour = parseDigits(text, pos, 1, 2);
    if (hour < 0 || pos >= text.size() || text[pos] != ':') {
        return std::nullopt;
    }
    ++pos;
    const int minute = parseDigits(text, pos, 2, 2);
    int second = 0;
    // The text may end after the minutes, which leaves second at 0. After a second colon two
    // digits are required, so "9:05:" yields -1 and is refused below.
    if (minute >= 0 && pos < text.size()) {
        if (text[pos] != ':') {
            return std::nullopt;
        }
        ++pos;
        second = parseDigits(text, pos, 2, 2);
    }
    if (minute < 0 || second < 0 || pos != text.size() || hour > 23 || minute > 59 || second > 59) {
        return std::nullopt;
    }
    return fromMilliseconds(hour * msPerHour + minute * msPerMinute + second * msPerSecond);
}

}  // namespace kova
