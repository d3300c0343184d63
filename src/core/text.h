#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kova {

// --- UTF-8 -------------------------------------------------------------------
// A "character" is one Unicode scalar value encoded as well-formed UTF-8 (no
// overlong forms, no surrogates, nothing above U+10FFFF). Every byte that is not
// part of such a sequence counts as one character of its own and, where text is
// converted, becomes U+FFFD.

size_t utf8Length(std::string_view s);
// The first `chars` characters of s; never ends inside a well-formed sequence.
std::string utf8Left(std::string_view s, size_t chars);
bool isValidUtf8(std::string_view s);
std::string sanitizeUtf8(std::string_view s);
// Code points of the text; an invalid byte gives U+FFFD.
std::u32string utf8ToUtf32(std::string_view s);
// Appends the UTF-8 form of one code point.
void appendUtf8(std::string& out, char32_t cp);
std::u16string utf8ToUtf16(std::string_view s);
// Unpaired surrogates become U+FFFD.
std::string utf16ToUtf8(std::u16string_view s);

// --- ASCII letter case ---------------------------------------------------------
// Only A-Z and a-z are folded; every other byte, including UTF-8 sequences, is
// compared as it is.

char toUpperAscii(char c);
char toLowerAscii(char c);
std::string toUpperAscii(std::string_view s);
std::string toLowerAscii(std::string_view s);
bool iequalsAscii(std::string_view a, std::string_view b);
bool istartsWithAscii(std::string_view s, std::string_view prefix);
// An empty needle is contained in every text.
bool icontainsAscii(std::string_view haystack, std::string_view needle);

// --- Trimming and splitting -------------------------------------------------------

// Remove blanks, TABs, CRs and LFs.
std::string trim(std::string_view s);
std::string trimLeft(std::string_view s);
std::string trimRight(std::string_view s);

// A message of several lines as one line: its lines trimmed, empty ones left out, the
// rest joined by "; " (the engine's continuation lines lose their leading "-"), so
// that a journal records one event as one line.
std::string oneLine(std::string_view s);

// Every separator divides two fields, so n separators give n + 1 fields: "" gives
// one empty field, "a,,b" gives "a", "", "b".
std::vector<std::string> split(std::string_view s, char sep);

// The word splitter of log lines and command output. Words are separated by runs
// of characters up to U+0020. A word that begins with a double quote runs to the
// next single double quote; two double quotes inside it stand for one, the
// enclosing quotes are dropped, and text right after the closing quote starts a
// new word. A missing closing quote takes the rest of the text. A double quote
// inside an unquoted word is an ordinary character. Leading and trailing
// separators give no empty words; an empty quoted word ("") is a word.
std::vector<std::string> splitWords(std::string_view s);

inline bool startsWith(std::string_view s, std::string_view prefix) {
    return s.starts_with(prefix);
}
inline bool endsWith(std::string_view s, std::string_view suffix) {
    return s.ends_with(suffix);
}

// --- Numbers --------------------------------------------------------------------

// Appends a whole number as printf's "%*.*lld" writes it: at least `digits` digits
// (leading zeros), the sign before them, right-aligned in `width` blanks. The reports
// write several a row, a million rows, without printf's cost.
void appendNumber(std::string& out, int64_t value, size_t width = 0, size_t digits = 1);

}  // namespace kova
