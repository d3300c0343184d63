#include <algorithm>
#include <utility>

#include "core/text.h"

namespace kova {

namespace {

bool isTrimmed(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isWordSeparator(char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would count
    // as separators, tearing UTF-8 letters apart.
    return static_cast<unsigned char>(c) <= 0x20;
}

}  // namespace

char toUpperAscii(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

char toLowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string toUpperAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = toUpperAscii(c);
    }
    return out;
}

std::string toLowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = toLowerAscii(c);
    }
    return out;
}

bool iequalsAscii(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal() reads b for the whole length of a.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return toLowerAscii(x) == toLowerAscii(y);
           });
}

bool istartsWithAscii(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && iequalsAscii(s.substr(0, prefix.size()), prefix);
}

bool icontainsAscii(std::string_view haystack, std::string_view needle) {
    const auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end(),
                                [](char x, char y) { return toLowerAscii(x) == toLowerAscii(y); });
    // For two empty texts the search returns begin(), which is also end(), so the empty needle
    // needs its own test.
    return it != haystack.end() || needle.empty();
}

std::string trimLeft(std::string_view s) {
    size_t start = 0;
    while (start < s.size() && isTrimmed(s[start])) {
        ++start;
    }
    return std::string(s.substr(start));
}

std::string trimRight(std::string_view s) {
    size_t end = s.size();
    while (end > 0 && isTrimmed(s[end - 1])) {
        --end;
    }
    return std::string(s.substr(0, end));
}

std::string trim(std::string_view s) {
    return trimLeft(trimRight(s));
}

std::string oneLine(std::string_view s) {
    std::string out;
    size_t start = 0;
    while (start <= s.size()) {
        const size_t pos = s.find_first_of("\r\n", start);
        const size_t end = pos == std::string_view::npos ? s.size() : pos;
        std::string line = trim(s.substr(start, end - start));
        if (!out.empty() && !line.empty() && line.front() == '-') {
            line = trimLeft(std::string_view(line).substr(1));
        }
        if (!line.empty()) {
            if (!out.empty()) {
                out += "; ";
            }
            out += line;
        }
        if (pos == std::string_view::npos) {
            break;
        }
        start = pos + 1;
    }
    return out;
}

std::vector<std::string> split(std::string_view s, char sep) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        const size_t pos = s.find(sep, start);
        if (pos == std::string_view::npos) {
            // After a trailing separator start equals s.size(), for which substr() gives an empty
            // view instead of throwing: "a," yields "a" and "".
            fields.emplace_back(s.substr(start));
            return fields;
        }
        fields.emplace_back(s.substr(start, pos - start));
        start = pos + 1;
    }
}

std::vector<std::string> splitWords(std::string_view s) {
    std::vector<std::string> words;
    size_t i = 0;
    // Each round skips separators and then takes one word. The text a "b ""c"" d"e gives three
    // words: a, then b "c" d, then e.
    while (true) {
        while (i < s.size() && isWordSeparator(s[i])) {
            ++i;
        }
        if (i >= s.size()) {
            return words;
        }
        std::string word;
        if (s[i] == '"') {
            ++i;
            while (i < s.size()) {
                if (s[i] == '"') {
                    // Looks one byte ahead before treating the quote as the closing one; the bound
                    // check covers a quote at the very end.
                    if (i + 1 < s.size() && s[i + 1] == '"') {
                        word += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                word += s[i++];
            }
        } else {
            const size_t start = i;
            while (i < s.size() && !isWordSeparator(s[i])) {
                ++i;
            }
            word.assign(s.substr(start, i - start));
        }
        // Pushed even when empty, which is how "" becomes a word.
        words.push_back(std::move(word));
    }
}

void appendNumber(std::string& out, int64_t value, size_t width, size_t digits) {
    char text[24];
    char* end = text + sizeof text;
    char* p = end;
    const bool negative = value < 0;
    uint64_t magnitude = negative ? 0ULL - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    const size_t most = sizeof text - 1;  // room for the sign
    while (static_cast<size_t>(end - p) < std::min(digits, most)) {
        *--p = '0';
    }
    if (negative) {
        *--p = '-';
    }
    const auto length = static_cast<size_t>(end - p);
    if (length < width) {
        out.append(width - length, ' ');
    }
    out.append(p, end);
}

}  // namespace kova
