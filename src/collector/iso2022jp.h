#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kova::collector {

// Japanese mail text in ISO-2022-JP (RFC 1468) from UTF-8.
//
// Half-width katakana are widened first, a following half-width voiced or
// semi-voiced sound mark merged into the kana (ｶﾞ → ガ, ﾊﾟ → パ). The characters
// that Windows code page 932 maps differently from JIS X 0208 (～ U+FF5E,
// ∥ U+2225, － U+FF0D, ￠ ￡ ￢, — U+2014) are taken as their JIS X 0208
// counterparts, so text typed on either system converts alike. Every character
// that JIS X 0208, ASCII or JIS X 0201 Roman cannot carry becomes '?', as text
// outside a code page is lost. The result always ends in ASCII (ESC ( B), and
// every line break is in ASCII too.
std::string toIso2022jp(std::string_view utf8);

// The half-width katakana widening alone (UTF-8 to UTF-8).
std::string widenHalfwidthKatakana(std::string_view utf8);

// True when the text is printable ASCII (plus TAB), usable in a header as it is.
bool isPlainAsciiHeaderText(std::string_view text);

// One RFC 2047 encoded word: "=?ISO-2022-JP?B?" + Base64 of toIso2022jp(text) + "?=".
std::string encodedWord(std::string_view utf8);

// A header value: the text as it is when it is plain ASCII without "=?", otherwise
// encoded words of at most 75 characters, each carrying whole characters and
// ending in ASCII, separated by CR LF and a space (folding). `used` is the
// number of characters already on the first line ("Subject: " = 9), so that
// lines stay within 76 characters.
std::string encodeHeaderValue(std::string_view utf8, size_t used);

}  // namespace kova::collector
