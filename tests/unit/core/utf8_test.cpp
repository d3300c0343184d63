/*
 * Checks UTF-8 validation, counting, repair, cutting and conversion to and from UTF-16. The
 * helpers share one rule for broken input: a byte that belongs to no valid sequence counts as one
 * character and turns into one U+FFFD. The tables cover the edges of the encoding, and the last
 * test runs through the whole code space to show that the two conversions are inverse to each
 * other for valid text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"

namespace kova {
namespace {

// "日本" + "😀": 3 + 3 + 4 bytes.
const std::string kJapaneseEmoji = "\xE6\x97\xA5\xE6\x9C\xAC\xF0\x9F\x98\x80";

// length counts characters, with a rejected byte counting as one. sanitized is the text after such
// bytes have been replaced one by one.
struct Utf8Case {
    std::string text;
    bool valid;
    size_t length;
    std::string sanitized;
};

TEST(Utf8Test, ValidityLengthAndSanitizing) {
    const std::string fffd = "\xEF\xBF\xBD";
    // Replacement goes by byte, not by broken sequence: E6 97 61 starts a three-byte character
    // that 61 cannot continue, so E6 and 97 give two U+FFFD and 'a' survives, three characters in
    // total. The string with a NUL needs an explicit length, since construction from a plain
    // literal would stop at the NUL.
    const std::vector<Utf8Case> cases = {
        {"", true, 0, ""},
        {"abc", true, 3, "abc"},
        {kJapaneseEmoji, true, 3, kJapaneseEmoji},
        {"\xC3\xA9", true, 1, "\xC3\xA9"},                          // é
        {"\xF4\x8F\xBF\xBF", true, 1, "\xF4\x8F\xBF\xBF"},          // U+10FFFF
        {"\xEF\xBF\xBD", true, 1, fffd},                            // U+FFFD itself
        {std::string("a\0b", 3), true, 3, std::string("a\0b", 3)},  // NUL is a character
        {"\xFF", false, 1, fffd},                                   // never valid
        {"\x80\x61", false, 2, fffd + "a"},                         // lone continuation
        {"\xC0\xAF", false, 2, fffd + fffd},                        // overlong '/'
        {"\xE0\x80\xAF", false, 3, fffd + fffd + fffd},             // overlong
        {"\xED\xA0\x80", false, 3, fffd + fffd + fffd},             // surrogate D800
        {"\xF4\x90\x80\x80", false, 4, fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"\xE6\x97\x61", false, 3, fffd + fffd + "a"},              // truncated, then ASCII
        {"a\xE6\x97", false, 3, "a" + fffd + fffd},                 // truncated at the end
    };
    for (const auto& c : cases) {
        // PrintToString escapes unprintable bytes, which keeps the trace readable for invalid
        // text.
        SCOPED_TRACE(testing::PrintToString(c.text));
        EXPECT_EQ(isValidUtf8(c.text), c.valid);
        EXPECT_EQ(utf8Length(c.text), c.length);
        EXPECT_EQ(sanitizeUtf8(c.text), c.sanitized);
        // Repaired text has to pass validation itself, whatever the input was.
        EXPECT_TRUE(isValidUtf8(sanitizeUtf8(c.text)));
    }
}

TEST(Utf8Test, LeftCutsByCharacterNeverInsideASequence) {
    struct Case {
        std::string text;
        size_t chars;
        std::string expected;
    };
    // A limit beyond the length returns the whole text. In the row with FF FE and a limit of 3,
    // the two bad bytes use up two characters and the third is the complete three-byte sequence,
    // so five bytes come back.
    const std::vector<Case> cases = {
        {"abcdef", 3, "abc"},
        {"abc", 10, "abc"},
        {"abc", 0, ""},
        {"", 5, ""},
        {kJapaneseEmoji, 1, "\xE6\x97\xA5"},
        {kJapaneseEmoji, 2, "\xE6\x97\xA5\xE6\x9C\xAC"},
        {kJapaneseEmoji, 3, kJapaneseEmoji},
        {"a" + kJapaneseEmoji, 3, "a\xE6\x97\xA5\xE6\x9C\xAC"},
        // Invalid bytes count one each; the valid sequence after them stays whole.
        {"\xFF\xFE\xE6\x97\xA5z", 3, "\xFF\xFE\xE6\x97\xA5"},
        {"\xE6\x97\x61\x62", 2, "\xE6\x97"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text) + " " + std::to_string(c.chars));
        EXPECT_EQ(utf8Left(c.text, c.chars), c.expected);
    }
}

TEST(Utf8Test, Utf16ConversionHandlesSurrogatePairs) {
    EXPECT_EQ(utf8ToUtf16("a\xC3\xA9"), u"a\u00E9");
    // U+1F600 lies above the 16-bit range: less 0x10000 it is 0xF600, whose upper ten bits 0x3D
    // give D83D and whose lower ten bits 0x200 give DE00.
    EXPECT_EQ(utf8ToUtf16(kJapaneseEmoji), (std::u16string{0x65E5, 0x672C, 0xD83D, 0xDE00}));
    EXPECT_EQ(utf16ToUtf8(std::u16string{0x65E5, 0x672C, 0xD83D, 0xDE00}), kJapaneseEmoji);
    EXPECT_EQ(utf8ToUtf16("\xFF\x61"), u"\uFFFDa");
    EXPECT_EQ(utf8ToUtf16(""), u"");
    EXPECT_EQ(utf16ToUtf8(u""), "");
}

TEST(Utf8Test, UnpairedSurrogatesBecomeReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        std::u16string units;
        std::string expected;
    };
    // A high surrogate is paired just with a low one directly after it. In D83D D83D DE00 the
    // first unit therefore becomes U+FFFD, while the second still forms the emoji with DE00.
    const std::vector<Case> cases = {
        {{0xD83D}, fffd},
        {{0xDE00}, fffd},
        {{0xD83D, u'a'}, fffd + "a"},
        {{0xDE00, 0xD83D}, fffd + fffd},
        {{0xD83D, 0xD83D, 0xDE00}, fffd + "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf16ToUtf8(c.units), c.expected);
    }
}

TEST(Utf8Test, EveryScalarValueRoundTrips) {
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        // Surrogates are not scalar values and have no valid UTF-8 form, so they cannot
        // round-trip.
        if (cp >= 0xD800 && cp <= 0xDFFF) {
            continue;
        }
        std::u16string units;
        if (cp >= 0x10000) {
            // The pair is computed here by hand, so that the expected units do not come from the
            // code under test. For 0x10FFFF the offset is 0xFFFFF, which gives DBFF and DFFF.
            units = {static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)),
                     static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF))};
        } else {
            units = {static_cast<char16_t>(cp)};
        }
        const std::string utf8 = utf16ToUtf8(units);
        const auto code = static_cast<uint32_t>(cp);
        // ASSERT ends the test at the first bad code point; EXPECT could report over a million
        // failures. The message shows the code point as a plain number.
        ASSERT_TRUE(isValidUtf8(utf8)) << code;
        ASSERT_EQ(utf8Length(utf8), 1u) << code;
        // The size steps up at 0x80, 0x800 and 0x10000, which also rules out overlong forms.
        ASSERT_EQ(utf8.size(), cp < 0x80 ? 1u : cp < 0x800 ? 2u : cp < 0x10000 ? 3u : 4u) << code;
        ASSERT_EQ(utf8ToUtf16(utf8), units) << code;
    }
}

}  // namespace
}  // namespace kova
