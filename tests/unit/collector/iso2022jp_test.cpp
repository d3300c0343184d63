/*
 * Checks that UTF-8 text becomes the expected ISO-2022-JP bytes, that half-width katakana is
 * widened, and that mail header values are encoded and folded in the right form. The conversion,
 * widening and encoded-word tests compare with fixed strings. The header test goes the opposite
 * way: decodeHeader splits the folded value at its line breaks, checks the form of the lines,
 * base64-decodes their payload and turns it back into UTF-8, so the table can hold readable text.
 */
#include "collector/iso2022jp.h"

#include <gtest/gtest.h>

#include <iconv.h>
#include "support/jis_decode.h"

#include <string>
#include <vector>

#include "core/base64.h"

namespace kova::collector {
namespace {

struct Case {
    const char* name;
    std::string utf8;
    std::string jis;
};

// Expected bytes: ESC $ B starts JIS X 0208, ESC ( B returns to ASCII.
const std::vector<Case> kConversions = {
    {"empty", "", ""},
    {"ascii", "Hello, world. 3 > 2", "Hello, world. 3 > 2"},
    {"kanji", "漢字", "\x1b$B4A;z\x1b(B"},
    {"full-width katakana", "カタカナ", "\x1b$B%+%?%+%J\x1b(B"},
    {"half-width katakana", "ｶﾀｶﾅ", "\x1b$B%+%?%+%J\x1b(B"},
    {"half-width voiced", "ｶﾞ", "\x1b$B%,\x1b(B"},
    {"half-width semi-voiced", "ﾊﾟ", "\x1b$B%Q\x1b(B"},
    {"voiced ha row", "ﾊﾞﾋﾞﾌﾞﾍﾞﾎﾞ", "\x1b$B%P%S%V%Y%\\\x1b(B"},
    {"voiced u", "ｳﾞ", "\x1b$B%t\x1b(B"},
    {"voiced ze, du, do", "ｾﾞﾂﾞﾄﾞ", "\x1b$B%<%E%I\x1b(B"},
    {"mark on a kana without a voiced form stays", "ｱﾞ", "\x1b$B%\"!+\x1b(B"},
    {"voiced wa is not in JIS X 0208", "ﾜﾞ", "\x1b$B%o!+\x1b(B"},
    {"semi-voiced mark on a non-ha kana", "ｶﾟ", "\x1b$B%+!,\x1b(B"},
    {"lone voiced mark", "ﾞ", "\x1b$B!+\x1b(B"},
    {"half-width punctuation and small kana", "｡｢｣､･ｦｧｰ", "\x1b$B!#!V!W!\"!&%r%!!<\x1b(B"},
    {"full-width mark after a half-width kana is not merged", "ｶ゛", "\x1b$B%+!+\x1b(B"},
    {"mixed", "ABC漢字def", "ABC\x1b$B4A;z\x1b(Bdef"},
    {"line break in ASCII", "漢字\n次", "\x1b$B4A;z\x1b(B\n\x1b$B<!\x1b(B"},
    {"code page 932 tilde", "～", "\x1b$B!A\x1b(B"},
    {"JIS wave dash", "〜", "\x1b$B!A\x1b(B"},
    {"code page 932 parallel", "∥", "\x1b$B!B\x1b(B"},
    {"outside JIS X 0208: latin", "é", "?"},
    {"outside JIS X 0208: circled digit", "漢①字", "\x1b$B4A\x1b(B?\x1b$B;z\x1b(B"},
    {"outside JIS X 0208: emoji", "a😀b", "a?b"},
    {"malformed UTF-8",
     "a\xff"
     "b",
     "a?b"},
};

// A character without a code becomes an ASCII question mark. For "漢①字" the expected bytes
// therefore leave the two-byte set before the digit and enter it again afterwards.
TEST(Iso2022jpTest, ConvertsUtf8) {
    for (const auto& c : kConversions) {
        EXPECT_EQ(toIso2022jp(c.utf8), c.jis) << c.name;
    }
}

TEST(Iso2022jpTest, WidensHalfWidthKatakana) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ｶﾞｷﾞｸﾞ", "ガギグ"}, {"ﾊﾟﾋﾟﾌﾟﾍﾟﾎﾟ", "パピプペポ"}, {"ｱﾞ", "ア゛"}, {"abc ｱｲｳ", "abc アイウ"},
        {"ﾞﾟ", "゛゜"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(widenHalfwidthKatakana(in), out) << in;
    }
}

TEST(Iso2022jpTest, EncodedWord) {
    EXPECT_EQ(encodedWord("管理者"), "=?ISO-2022-JP?B?GyRCNElNfTxUGyhC?=");
    // Seven characters give 14 bytes plus two 3-byte escapes, 20 in all; base64 turns those into
    // 28 characters, the last one padding.
    EXPECT_EQ(encodedWord("ライセンス通知"), "=?ISO-2022-JP?B?GyRCJWklJCU7JXMlOURMQ04bKEI=?=");
}

using test::fromJis;

// Decodes a folded header of encoded words back to UTF-8, checking their form.
std::string decodeHeader(const std::string& value, size_t used) {
    std::string text;
    size_t start = 0;
    bool first = true;
    while (start <= value.size()) {
        size_t end = value.find("\r\n", start);
        std::string line = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // The used columns stand before the value on its first line, so they count against the 76
        // there and on no later line: with 9 used, 67 remain.
        EXPECT_LE(line.size() + (first ? used : 0), 76u) << line;
        if (!first) {
            // The blank belongs to the folding and not to the text, and has to go before the
            // opener is looked for at position 0.
            EXPECT_EQ(line.substr(0, 1), " ");
            line.erase(0, 1);
        }
        const std::string head = "=?ISO-2022-JP?B?";
        EXPECT_EQ(line.rfind(head, 0), 0u) << line;
        EXPECT_TRUE(line.ends_with("?=")) << line;
        const std::string jis = base64Decode(line.substr(head.size(), line.size() - head.size() - 2));
        // A word without an escape is plain ASCII and passes; otherwise its last escape must be
        // the return to ASCII.
        if (const auto esc = jis.rfind('\x1b'); esc != std::string::npos) {
            EXPECT_EQ(jis.substr(esc, 3), "\x1b(B") << "each word returns to ASCII";
        }
        text += fromJis(jis);
        if (end == std::string::npos) {
            break;
        }
        start = end + 2;
        first = false;
    }
    return text;
}

TEST(Iso2022jpTest, HeaderValue) {
    struct HeaderCase {
        const char* name;
        std::string utf8;
        bool plain;
        std::string decoded;
    };
    const std::vector<HeaderCase> cases = {
        {"ascii stays", "Licence notice: CAD-1 over 3", true, ""},
        {"ascii with an encoded-word opener", "a =?b", false, "a =?b"},
        {"short japanese", "ライセンス通知", false, "ライセンス通知"},
        {"mixed", "CAD-1 のライセンスが 3 を超えました", false, "CAD-1 のライセンスが 3 を超えました"},
        {"half-width kana widened", "ﾗｲｾﾝｽ ｶﾞ", false, "ライセンス ガ"},
        {"long japanese folds",
         "ライセンス使用数が閾値を超えました。製品名：ＣＡＤ設計２０２４、保有ライセンス数：１０、閾値：８",
         false,
         "ライセンス使用数が閾値を超えました。製品名：ＣＡＤ設計２０２４、保有ライセンス数：１０、閾値：８"},
    };
    for (const auto& c : cases) {
        const std::string v = encodeHeaderValue(c.utf8, 9);
        // Plain rows come back unchanged. "a =?b" is ASCII too, but has to be encoded, since a
        // reader could take its =? for the start of an encoded word.
        if (c.plain) {
            EXPECT_EQ(v, c.utf8) << c.name;
        } else {
            EXPECT_EQ(decodeHeader(v, 9), c.decoded) << c.name;
        }
    }
    // decodeHeader accepts a value on a single line as well, so folding needs its own check. It
    // relies on the long text staying the last row.
    EXPECT_NE(encodeHeaderValue(cases.back().utf8, 9).find("\r\n "), std::string::npos)
        << "a long value folds";
}

}  // namespace
}  // namespace kova::collector
