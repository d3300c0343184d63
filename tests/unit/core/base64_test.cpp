/*
 * Checks base64 in both directions: exact encoding with padding, round trips of binary data, and a
 * decoder that skips what it does not know instead of failing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base64.h"

namespace kova {
namespace {

TEST(Base64Test, EncodesTheRfc4648Vectors) {
    const std::vector<std::pair<std::string, std::string>> vectors = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64Encode(plain), encoded);
        EXPECT_EQ(base64Decode(encoded), plain);
    }
}

TEST(Base64Test, EveryByteValueRoundTripsAndUsesBothHighCharacters) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        bytes += static_cast<char>(i);
    }
    const std::string encoded = base64Encode(bytes);
    EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_NE(encoded.find('+'), std::string::npos);
    EXPECT_NE(encoded.find('/'), std::string::npos);
    // The bytes FB FF split into the six-bit groups 62, 63 and 60, the last filled up with two
    // zero bits, hence "+", "/", "8" and one padding character.
    EXPECT_EQ(base64Encode("\xFB\xFF"), "+/8=");
    // The growing lengths cover all three remainders modulo 3, so each form of padding is decoded,
    // and NUL bytes too.
    for (size_t length = 0; length <= bytes.size(); ++length) {
        ASSERT_EQ(base64Decode(base64Encode(bytes.substr(0, length))), bytes.substr(0, length));
    }
}

// Leftover bits that do not fill a byte are dropped. "abc" holds 18 bits: 0x69 and 0xB7, with two
// bits left over. A single dangling character has six bits and gives nothing.
TEST(Base64Test, DecodesLeniently) {
    struct Case {
        std::string text;
        std::string bytes;
    };
    const std::vector<Case> cases = {
        {"Zm9v\r\nYmFy", "foobar"},  // line breaks skipped
        {"Zm 9v!", "foo"},           // foreign characters skipped
        {"Zm9vYg", "foob"},          // missing padding
        {"Zm9vY", "foo"},            // dangling single character ignored
        {"Zg=", "f"},                // short padding
        {"Zg====", "f"},             // extra padding
        {"!!!", ""},
        {"=", ""},
        {"", ""},
        {"QQ==", "A"},
        {"abc", "i\xB7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64Decode(c.text), c.bytes);
    }
}

}  // namespace
}  // namespace kova
