/*
 * Holds the text helpers and the number writer to exact outputs, mostly through tables of input
 * and expected result. The helpers work on bytes: case folding and comparison change ASCII letters
 * only, so UTF-8 sequences have to come through untouched. The splitting tests set two contracts
 * side by side, one that keeps empty fields and one that drops blanks and understands quotes. The
 * last test takes snprintf as its reference instead of a table.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/text.h"

namespace kova {
namespace {

TEST(TextTest, AsciiCaseFoldsOnlyAsciiLetters) {
    // C3 A9 is the UTF-8 form of é. Folding it, or either of its bytes, would corrupt the text or
    // break the comparisons that rely on the same rule.
    EXPECT_EQ(toUpperAscii("abc-XYZ_09 \xC3\xA9"), "ABC-XYZ_09 \xC3\xA9");
    EXPECT_EQ(toLowerAscii("ABC-xyz_09 \xC3\x89"), "abc-xyz_09 \xC3\x89");
    EXPECT_EQ(toUpperAscii('q'), 'Q');
    // '@' and '[' are the direct neighbours of 'A' and 'Z' in ASCII, so a range check that is off
    // by one fails here.
    EXPECT_EQ(toLowerAscii('@'), '@');
    EXPECT_EQ(toLowerAscii('['), '[');
}

TEST(TextTest, CaseInsensitiveComparisons) {
    struct Case {
        std::string a;
        std::string b;
        bool equals;
        bool startsWith;
        bool contains;
    };
    const std::vector<Case> cases = {
        {"Autocad", "AUTOCAD", true, true, true},
        {"Autocad_2024", "autocad", false, true, true},
        {"my_AutoCAD", "autocad", false, false, true},
        {"auto", "autocad", false, false, false},
        {"abc", "", false, true, true},
        {"", "", true, true, true},
        {"\xC3\xA9", "\xC3\x89", false, false, false},  // é vs É: not ASCII
        {"a@b", "A`B", false, false, false},            // '@' and '`' are not letters
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.a + " / " + c.b);
        EXPECT_EQ(iequalsAscii(c.a, c.b), c.equals);
        EXPECT_EQ(istartsWithAscii(c.a, c.b), c.startsWith);
        EXPECT_EQ(icontainsAscii(c.a, c.b), c.contains);
    }
}

TEST(TextTest, TrimRemovesBlanksTabsAndLineBreaks) {
    EXPECT_EQ(trim(" \t\r\n a b \r\n\t "), "a b");
    EXPECT_EQ(trimLeft(" \ta b \n"), "a b \n");
    EXPECT_EQ(trimRight(" \ta b \n"), " \ta b");
    EXPECT_EQ(trim(" \t\r\n"), "");
    EXPECT_EQ(trim(""), "");
    // Other control characters and non-ASCII blanks stay.
    EXPECT_EQ(trim("\va\f"), "\va\f");
    EXPECT_EQ(trim("\xE3\x80\x80x"), "\xE3\x80\x80x");
}

// Lines are trimmed, empty ones dropped, and the rest joined with "; ". A leading dash is removed
// from every line but the first.
TEST(TextTest, OneLineJoinsTheLinesOfAMessage) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"one", "one"},
        {"I/O error during \"write\"\n-Error while trying to write to file\n-No space left on device\n",
         "I/O error during \"write\"; Error while trying to write to file; No space left on device"},
        {"a\r\n\r\n  b  \n", "a; b"},
        {"-first keeps its dash\n-x", "-first keeps its dash; x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(oneLine(c.in), c.out) << c.in;
    }
}

TEST(TextTest, SplitKeepsEveryField) {
    using Fields = std::vector<std::string>;
    EXPECT_EQ(split("a,b,c", ','), (Fields{"a", "b", "c"}));
    EXPECT_EQ(split("a,,b", ','), (Fields{"a", "", "b"}));
    EXPECT_EQ(split(",a,", ','), (Fields{"", "a", ""}));
    // Splitting at n separators gives n + 1 fields, so empty input still yields one empty field,
    // whereas splitWords yields no words for it.
    EXPECT_EQ(split("", ','), (Fields{""}));
    EXPECT_EQ(split("abc", ','), (Fields{"abc"}));
    EXPECT_EQ(split("3/15/2024", '/'), (Fields{"3", "15", "2024"}));
}

TEST(TextTest, SplitWordsHandlesBlanksAndQuotes) {
    using Words = std::vector<std::string>;
    struct Case {
        std::string text;
        Words words;
    };
    // Control bytes such as 01 and 1F separate words here, although trim keeps some of them. A
    // quote opens a quoted word only at the start of a word; inside one, a doubled quote stands
    // for a single quote, and the closing quote ends the word even without a blank after it.
    const std::vector<Case> cases = {
        {"", {}},
        {"   \t ", {}},
        {"OUT: \"feature\" user@pc", {"OUT:", "feature", "user@pc"}},
        {"  a   b\tc\r\n", {"a", "b", "c"}},
        {"\"two words\" x", {"two words", "x"}},
        {"\"say \"\"hi\"\"\" y", {"say \"hi\"", "y"}},
        {"\"\" z", {"", "z"}},
        {"\"unterminated rest", {"unterminated rest"}},
        {"\"ab\"cd", {"ab", "cd"}},
        {"ab\"cd ef\"", {"ab\"cd", "ef\""}},
        {"\x01\x61\x1F\x62", {"a", "b"}},
        {"\xE6\x97\xA5 \xE6\x9C\xAC", {"\xE6\x97\xA5", "\xE6\x9C\xAC"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(splitWords(c.text), c.words);
    }
}

// The number writer gives what printf's "%*.*lld" gives, whatever the width and digits.
TEST(AppendNumber, WritesAsPrintfDoes) {
    const int64_t values[] = {0, 7, -7, 42, 1234, -1234, 99999, INT64_MAX, INT64_MIN};
    for (const int64_t v : values) {
        for (const size_t width : {0u, 1u, 2u, 5u, 10u}) {
            for (const size_t digits : {1u, 2u, 4u}) {
                char expected[64];
                // Width pads with blanks and digits pads with zeros: 7 with width 5 and digits 2
                // gives three blanks and "07".
                std::snprintf(expected, sizeof expected, "%*.*lld", static_cast<int>(width),
                              static_cast<int>(digits), static_cast<long long>(v));
                // The leading "x" proves that the number is appended and the existing content
                // kept.
                std::string out = "x";
                appendNumber(out, v, width, digits);
                EXPECT_EQ(out, std::string("x") + expected) << v << " " << width << " " << digits;
            }
        }
    }
}

}  // namespace
}  // namespace kova
