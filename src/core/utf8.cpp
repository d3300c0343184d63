/*
 * Checks, counts, cuts and converts UTF-8. decode() alone judges what is well-formed; the
 * functions that read UTF-8 step through the text by the length it returns, or by one byte when it
 * returns 0, so they agree on where characters begin. appendUtf8Internal() is the matching encoder
 * for the functions that write UTF-8.
 */
#include "core/text.h"

namespace kova {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The length of the well-formed sequence at the start of s and its code point,
// or 0 when the first byte does not start one.
size_t decode(std::string_view s, char32_t& cp) {
    // s must not be empty, since its first byte is read unconditionally. On a return of 0, cp may
    // hold a partial value, so callers must not use it.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    size_t len = 0;
    char32_t min = 0;
    // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could start only overlong forms, so
    // none of them is accepted as a first byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < len) {
        return 0;
    }
    for (size_t i = 1; i < len; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return 0;
        }
        // Each continuation byte adds six bits: E3 81 82 goes from 0x3 to 0xC1 to 0x3042.
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    // Catches what the first byte's range lets through: E0 80 80 gives 0, below the 0x800 minimum;
    // ED A0 80 gives the surrogate 0xD800; F4 90 80 80 gives 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        return 0;
    }
    return len;
}

void appendUtf8Internal(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // For example, U+20AC becomes E2 82 AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Calls f(codePoint) once per character, with U+FFFD for an invalid byte.
template <typename F>
void forEachChar(std::string_view s, F&& f) {
    while (!s.empty()) {
        char32_t cp = 0;
        size_t len = decode(s, cp);
        if (len == 0) {
            cp = kReplacement;
            // Skipping just one byte lets decoding resume at the next one, so a valid character
            // after a broken sequence is not lost.
            len = 1;
        }
        f(cp, len);
        s.remove_prefix(len);
    }
}

}  // namespace

size_t utf8Length(std::string_view s) {
    size_t count = 0;
    forEachChar(s, [&](char32_t, size_t) { ++count; });
    return count;
}

std::string utf8Left(std::string_view s, size_t chars) {
    size_t bytes = 0;
    size_t count = 0;
    // Stops at whichever comes first, so asking for more characters than there are returns the
    // whole text.
    while (count < chars && bytes < s.size()) {
        char32_t cp = 0;
        const size_t len = decode(s.substr(bytes), cp);
        bytes += len == 0 ? 1 : len;
        ++count;
    }
    return std::string(s.substr(0, bytes));
}

bool isValidUtf8(std::string_view s) {
    while (!s.empty()) {
        char32_t cp = 0;
        const size_t len = decode(s, cp);
        if (len == 0) {
            return false;
        }
        s.remove_prefix(len);
    }
    return true;
}

std::string sanitizeUtf8(std::string_view s) {
    std::string out;
    // Only a first estimate: an invalid byte grows to the three bytes of U+FFFD.
    out.reserve(s.size());
    forEachChar(s, [&](char32_t cp, size_t) { appendUtf8Internal(out, cp); });
    return out;
}

void appendUtf8(std::string& out, char32_t cp) {
    appendUtf8Internal(out, cp);
}

std::u32string utf8ToUtf32(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    forEachChar(s, [&](char32_t cp, size_t) { out.push_back(cp); });
    return out;
}

std::u16string utf8ToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    forEachChar(s, [&](char32_t cp, size_t) {
        if (cp >= 0x10000) {
            // Splits the 20 bits left after the subtraction into a surrogate pair: U+1F600 leaves
            // 0xF600, giving D83D and DE00.
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    });
    return out;
}

std::string utf16ToUtf8(std::u16string_view s) {
    std::string out;
    // Enough for any input: a single unit needs at most three bytes, and a surrogate pair needs
    // four for its two units.
    out.reserve(s.size() * 3);
    for (size_t i = 0; i < s.size(); ++i) {
        const char16_t u = s[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            appendUtf8Internal(out,
                               0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (s[i + 1] - 0xDC00));
            // The low surrogate was consumed together with the high one; without this step it
            // would be read again as unpaired.
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            appendUtf8Internal(out, kReplacement);
        } else {
            appendUtf8Internal(out, u);
        }
    }
    return out;
}

}  // namespace kova
