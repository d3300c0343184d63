/*
 * Turns UTF-8 text into ISO-2022-JP bytes and, for mail headers, wraps them as Base64 encoded
 * words. Text is decoded to code points, half-width katakana are widened, and the characters then
 * pass one by one through a converter that remembers the current character set until it is told to
 * finish in ASCII. Header folding runs that same conversion on ever longer pieces to find where a
 * word is full, so each word can be decoded on its own.
 */
#include "collector/iso2022jp.h"

#include <iconv.h>
#include <cerrno>

#include <algorithm>

#include "core/base64.h"
#include "core/error.h"
#include "core/text.h"

namespace kova::collector {

namespace {

// Full-width forms of U+FF61 … U+FF9F.
constexpr char16_t kWide[] = {
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9, 0x30E3, 0x30E5,
    0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB, 0x30AD, 0x30AF, 0x30B1, 0x30B3,
    0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1, 0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC,
    0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5, 0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4,
    0x30E6, 0x30E8, 0x30E9, 0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3, 0x309B, 0x309C};

constexpr char32_t kHalfVoiced = 0xFF9E;
constexpr char32_t kHalfSemiVoiced = 0xFF9F;

// These five kana sit three code points apart, as plain, voiced and semi-voiced, which is why
// voiced() adds 1 and semiVoiced() adds 2: 0x30CF gives 0x30D0 and 0x30D1.
bool isHaRow(char32_t k) {
    return k == 0x30CF || k == 0x30D2 || k == 0x30D5 || k == 0x30D8 || k == 0x30DB;
}

// The kana with the voiced mark, or 0 when JIS X 0208 has no such kana.
char32_t voiced(char32_t k) {
    // From 0x30AB to 0x30C1 plain and voiced kana alternate, so even offsets are plain. The small
    // kana at 0x30C3 shifts that parity, so 0x30C4, 0x30C6 and 0x30C8 are tested singly.
    if ((k >= 0x30AB && k <= 0x30C1 && (k - 0x30AB) % 2 == 0) || k == 0x30C4 || k == 0x30C6 || k == 0x30C8 ||
        isHaRow(k)) {
        return k + 1;
    }
    if (k == 0x30A6) {
        return 0x30F4;  // ヴ
    }
    return 0;
}

char32_t semiVoiced(char32_t k) {
    return isHaRow(k) ? k + 2 : 0;
}

std::u32string widen(const std::u32string& in) {
    std::u32string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        const char32_t c = in[i];
        if (c < 0xFF61 || c > 0xFF9F) {
            out.push_back(c);
            continue;
        }
        const char32_t wide = kWide[c - 0xFF61];
        // A mark is never the base of a merge. One that stands alone, or follows a kana it cannot
        // join, is widened by itself to 0x309B or 0x309C.
        if (i + 1 < in.size() && c != kHalfVoiced && c != kHalfSemiVoiced) {
            const char32_t mark = in[i + 1];
            const char32_t merged =
                mark == kHalfVoiced ? voiced(wide) : (mark == kHalfSemiVoiced ? semiVoiced(wide) : 0);
            if (merged != 0) {
                // For 0xFF76 followed by 0xFF9E, kWide[21] is 0x30AB and the merged kana 0x30AC;
                // the extra step of i consumes the mark.
                out.push_back(merged);
                ++i;
                continue;
            }
        }
        out.push_back(wide);
    }
    return out;
}

// Code page 932 forms to the code points that JIS X 0208 uses for the same cells.
char32_t toJisForm(char32_t c) {
    switch (c) {
        case 0xFF5E:
            return 0x301C;  // ～ → 〜
        case 0x2225:
            return 0x2016;  // ∥ → ‖
        case 0xFF0D:
            return 0x2212;  // － → −
        case 0xFFE0:
            return 0x00A2;  // ￠
        case 0xFFE1:
            return 0x00A3;  // ￡
        case 0xFFE2:
            return 0x00AC;  // ￢
        case 0x2014:
            return 0x2015;  // — → ―
        default:
            return c;
    }
}

// The iconv descriptor keeps the character set last selected, so an escape sequence is written
// only when the set changes. Call finish() after the last put().
class Converter {
  public:
    Converter() : cd_(iconv_open("ISO-2022-JP", "UTF-8")) {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) {
            throw Error("ISO-2022-JP への変換が使えません");
        }
    }
    ~Converter() { iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts one character; false (nothing written) when ISO-2022-JP cannot carry it.
    bool put(const std::string& utf8, std::string& out) {
        char buf[16];
        char* in = const_cast<char*>(utf8.data());
        size_t inLeft = utf8.size();
        char* o = buf;
        size_t oLeft = sizeof buf;
        if (iconv(cd_, &in, &inLeft, &o, &oLeft) == static_cast<size_t>(-1)) {
            return false;
        }
        out.append(buf, static_cast<size_t>(o - buf));
        return true;
    }
    // Returns to the initial state (ASCII).
    void finish(std::string& out) {
        char buf[16];
        char* o = buf;
        size_t oLeft = sizeof buf;
        // A null input makes iconv write only the return to the initial state, which is nothing
        // when it is already in ASCII.
        iconv(cd_, nullptr, nullptr, &o, &oLeft);
        out.append(buf, static_cast<size_t>(o - buf));
    }

  private:
    iconv_t cd_;
};

std::string convert(const std::u32string& text) {
    Converter conv;
    std::string out;
    for (char32_t c : text) {
        std::string one;
        appendUtf8(one, toJisForm(c));
        if (!conv.put(one, out)) {
            // After a kanji this also writes the escape back to ASCII, so '?' is not read as half
            // of a two-byte character.
            conv.put("?", out);
        }
    }
    conv.finish(out);
    return out;
}

constexpr std::string_view kWordStart = "=?ISO-2022-JP?B?";
constexpr std::string_view kWordEnd = "?=";
constexpr size_t kMaxWord = 75;
constexpr size_t kMaxLine = 76;

size_t wordLength(size_t bytes) {
    // Base64 makes 4 characters of each started group of 3 bytes: 42 bytes give 16 + 56 + 2 = 74,
    // while 43 give 78.
    return kWordStart.size() + (bytes + 2) / 3 * 4 + kWordEnd.size();
}

}  // namespace

std::string widenHalfwidthKatakana(std::string_view utf8) {
    std::string out;
    for (char32_t c : widen(utf8ToUtf32(utf8))) {
        appendUtf8(out, c);
    }
    return out;
}

std::string toIso2022jp(std::string_view utf8) {
    return convert(widen(utf8ToUtf32(utf8)));
}

bool isPlainAsciiHeaderText(std::string_view text) {
    for (char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b != '\t' && (b < 0x20 || b > 0x7E)) {
            return false;
        }
    }
    return true;
}

std::string encodedWord(std::string_view utf8) {
    return std::string(kWordStart) + base64Encode(toIso2022jp(utf8)) + std::string(kWordEnd);
}

std::string encodeHeaderValue(std::string_view utf8, size_t used) {
    if (isPlainAsciiHeaderText(utf8) && utf8.find("=?") == std::string_view::npos) {
        return std::string(utf8);
    }
    const std::u32string text = widen(utf8ToUtf32(utf8));
    std::string out;
    // With 9 characters used, the first word may have 67, which holds 36 bytes.
    size_t limit = used < kMaxLine ? std::min(kMaxWord, kMaxLine - used) : kMaxWord;
    size_t begin = 0;
    while (begin < text.size()) {
        // The longest run of characters whose encoded word fits; at least one.
        size_t end = begin + 1;
        std::string chunk = convert(text.substr(begin, 1));
        while (end < text.size()) {
            // Converted again from its start, because escapes make the length more than a sum over
            // characters.
            std::string longer = convert(text.substr(begin, end + 1 - begin));
            if (wordLength(longer.size()) > limit) {
                break;
            }
            chunk = std::move(longer);
            ++end;
        }
        if (!out.empty()) {
            out += "\r\n ";
        }
        out += std::string(kWordStart) + base64Encode(chunk) + std::string(kWordEnd);
        begin = end;
        limit = kMaxWord;
    }
    return out;
}

}  // namespace kova::collector
