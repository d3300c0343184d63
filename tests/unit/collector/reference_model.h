#pragma once

// Slow, literal models of the debug-log reader and line parser, written for clarity
// (a byte at a time, the whole word list first). The tests and the fuzz target compare
// the real ones, which take shortcuts for speed, against them.

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "collector/log_info.h"
#include "core/text.h"

namespace kova::collector::reference {

// A line as the reader hands it out, with the line count right after it.
struct Line {
    std::string text;
    uint32_t count;
    bool operator==(const Line&) const = default;
};

// GoogleTest finds this by name lookup when a comparison fails. The text is cut to 40 bytes, so
// the full size is printed too, to tell long lines with the same start apart.
inline void PrintTo(const Line& line, std::ostream* os) {
    *os << "{\"" << line.text.substr(0, 40) << (line.text.size() > 40 ? "..." : "") << "\" ("
        << line.text.size() << " bytes), " << line.count << "}";
}

// Every line of a file's bytes read to the end. Reads at the end of the file (an
// empty text that consumed no line end) are left out.
inline std::vector<Line> readLines(std::string_view bytes) {
    constexpr size_t kPiece = 1024;
    std::vector<Line> lines;
    size_t pos = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    uint32_t count = 0;
    while (true) {
        std::string piece;
        bool ended = false;
        size_t p = pos;
        while (piece.size() < kPiece) {
            if (p >= bytes.size()) {
                return lines;  // an incomplete last line stays unread
            }
            const char c = bytes[p++];
            if (c == '\r') {
                if (p >= bytes.size() || bytes[p] == '\n') {
                    p += p < bytes.size() ? 1 : 0;
                    ended = true;
                    break;
                }
                piece += c;
                piece += bytes[p++];
                continue;
            }
            if (c == '\n') {
                ended = true;
                break;
            }
            piece += c;
        }
        pos = p;
        count += ended ? 1 : 0;
        std::string kept = piece;
        std::erase(kept, '\0');
        std::string text = sanitizeUtf8(kept);
        if (ended || !text.empty()) {
            lines.push_back({std::move(text), count});
        }
    }
}

// The time of day from characters 1-2, 4-5 and 7-8, counted as characters.
inline bool parseTime(TLogInfo& info, std::string_view line) {
    int values[3];
    // Skips 0, 3 and 6 characters and takes two each time: "14:07:09" gives 14, 07 and 09. The
    // separators are not looked at.
    for (size_t k = 0; k < 3; ++k) {
        const size_t from = utf8Left(line, 3 * k).size();
        std::string_view field = line.substr(from, utf8Left(line.substr(from), 2).size());
        // Trimming lets " 9:05:07" through with a one-digit hour.
        while (!field.empty() && static_cast<unsigned char>(field.front()) <= 0x20) {
            field.remove_prefix(1);
        }
        while (!field.empty() && static_cast<unsigned char>(field.back()) <= 0x20) {
            field.remove_suffix(1);
        }
        if (field.empty() || field.find_first_not_of("0123456789") != std::string_view::npos) {
            return false;
        }
        values[k] = std::stoi(std::string(field));
    }
    if (values[0] > 23 || values[1] > 59 || values[2] > 59) {
        return false;
    }
    // Stored only after all three fields have passed, so a rejected line leaves the previous time
    // in info.
    info.hour = static_cast<uint16_t>(values[0]);
    info.minute = static_cast<uint16_t>(values[1]);
    info.second = static_cast<uint16_t>(values[2]);
    return true;
}

// The line parser: clear, time, day change, parentheses, then the word list.
inline bool parseLine(TLogInfo& info, std::string_view line, const ProductList& products) {
    for (std::string* field : {&info.procID, &info.productCode, &info.product, &info.status, &info.userPC,
                               &info.userID, &info.pcID, &info.content}) {
        field->clear();
    }
    if (line.empty()) {
        return false;
    }
    const TDateTime before = LogInfoToDateTime(info);
    if (!parseTime(info, line)) {
        return false;
    }
    // Midnight is a step back of more than three hours; a smaller one is the clock's.
    if (!before.isNone() && before.timeOfDayMs() - LogInfoToDateTime(info).timeOfDayMs() > 3 * 3600 * 1000) {
        SetLogInfoDateTime(info, LogInfoToDateTime(info).addDays(1));
    }
    const size_t open = line.find('(');
    const size_t close = line.find(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        info.content = line;
        return true;
    }
    info.procID = line.substr(open + 1, close - open - 1);
    std::string_view rest = line.substr(close + 1);
    while (!rest.empty() && static_cast<unsigned char>(rest.front()) <= 0x20) {
        rest.remove_prefix(1);
    }
    const std::vector<std::string> words = splitWords(rest);
    if (words.empty()) {
        return true;
    }
    info.status = words[0];
    const auto takeUser = [&](size_t index) {
        const std::string& word = words.at(index);
        const size_t at = word.find('@');
        if (at != std::string::npos) {
            info.userPC = word;
            info.userID = word.substr(0, at);
            info.pcID = word.substr(at + 1);
        } else {
            ExtractUserAndPc(words, index, info.userID, info.pcID);
            info.userPC = info.userID + "@" + info.pcID;
        }
    };
    try {
        if (info.status == "TIMESTAMP") {
            ParseLogDate(info, words.at(1));
            info.content = words.at(1);
            return true;
        }
        if (info.status != "IN:" && info.status != "OUT:" && info.status != "DENIED:") {
            info.status.clear();
            info.content = rest;
            return true;
        }
        info.status.pop_back();
        info.productCode = words.at(1);
        info.product = products.lookup(words.at(1));
        if (words.at(2) == "ACTIVATED" && words.size() > 3) {
            takeUser(3);
            info.content = "ACTIVATED";
            return true;
        }
        takeUser(2);
        if (info.status == "DENIED") {
            info.content = rest;
        }
    } catch (const std::out_of_range&) {
        info.status.clear();
        info.content = rest;
    }
    return true;
}

// Date, week, serverID and count are compared along with the texts, so a difference in carried
// state shows up even when the line's own words agree.
inline bool sameRecord(const TLogInfo& a, const TLogInfo& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.week == b.week && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second && a.serverID == b.serverID && a.procID == b.procID &&
           a.status == b.status && a.productCode == b.productCode && a.product == b.product &&
           a.userPC == b.userPC && a.userID == b.userID && a.pcID == b.pcID && a.content == b.content &&
           a.count == b.count;
}

}  // namespace kova::collector::reference
