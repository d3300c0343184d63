#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "collector/log_read.h"
#include "collector_test_files.h"
#include "core/error.h"
#include "reference_model.h"

namespace kova::collector {
namespace {

using test::TempDir;

using Read = reference::Line;

// The counting sweep of a collection pass: GetLine until GetEOF. End-of-file reads
// (empty text, no line end consumed) are left out: whether one more of them happens
// depends on the buffer mode, which the mode tests below cover. With reuse, lines are
// read into one string kept across calls.
std::vector<Read> sweep(TLogRead& reader, bool reuse = false) {
    std::vector<Read> reads;
    uint32_t before = reader.FlineCount();
    std::string kept = "left over from before";
    while (!reader.GetEOF()) {
        std::string line;
        if (reuse) {
            reader.GetLine(kept);
            line = kept;
        } else {
            line = reader.GetLine();
        }
        if (!line.empty() || reader.FlineCount() != before) {
            reads.push_back({std::move(line), reader.FlineCount()});
        }
        before = reader.FlineCount();
    }
    return reads;
}

// Whole-file mode (0), chunked mode with blocks that end at every possible place
// inside lines, line ends and BOMs, and a block larger than any fixture.
const std::vector<int64_t> kBufferSizes = {0, 1, 2, 3, 5, 64, 1024, 1 << 20};

TEST(LogReadTest, SplitsLinesTheSameWayForEveryBufferSize) {
    const std::string x1024(1024, 'x');
    const std::string x1023(1023, 'x');
    const std::string a3000(3000, 'a');
    std::string b10000;
    for (int i = 0; i < 10000; ++i) {
        b10000 += static_cast<char>('a' + i % 26);
    }
    std::vector<Read> tenThousand;
    for (size_t pos = 0; pos < b10000.size(); pos += 1024) {
        tenThousand.push_back({b10000.substr(pos, 1024), pos + 1024 >= b10000.size() ? 1u : 0u});
    }
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<Read> reads;
    };
    const std::vector<Case> cases = {
        {"empty file", "", {}},
        {"last line without line end stays unread", "A\r\nB", {{"A", 1}}},
        {"CR LF CR LF gives two empty lines", "\r\n\r\n", {{"", 1}, {"", 2}}},
        {"lone CR stays in the line", "x\ry\r\n", {{"x\ry", 1}}},
        {"CR as the last byte ends the line", "a\r\nb\r", {{"a", 1}, {"b", 2}}},
        {"byte after a lone CR is taken as it is", "a\r\r\nb\n", {{"a\r\r", 1}, {"b", 2}}},
        {"LF line ends", "a\nb\n\nc", {{"a", 1}, {"b", 2}, {"", 3}}},
        {"mixed line ends", "a\r\nb\nc\r\n", {{"a", 1}, {"b", 2}, {"c", 3}}},
        {"BOM at the start is skipped",
         "\xEF\xBB\xBF"
         "a\r\nb\r\n",
         {{"a", 1}, {"b", 2}}},
        {"BOM alone", "\xEF\xBB\xBF", {}},
        {"BOM later in the file is text",
         "a\n\xEF\xBB\xBF"
         "b\n",
         {{"a", 1},
          {"\xEF\xBB\xBF"
           "b",
           2}}},
        {"invalid UTF-8 becomes U+FFFD",
         "a\xFF"
         "b\xC3\n",
         {{"a\xEF\xBF\xBD"
           "b\xEF\xBF\xBD",
           1}}},
        {"non-ASCII text stays", "\xE5\xB1\xB1\xE7\x94\xB0@PC\n", {{"\xE5\xB1\xB1\xE7\x94\xB0@PC", 1}}},
        {"NUL bytes are left out", std::string("ab\0cd\r\n\0\0\n", 11), {{"abcd", 1}, {"", 2}}},
        {"a line after the zeros of a crash",
         std::string("\0\0\0\0 9:00:01 (v) OUT\n", 21),
         {{" 9:00:01 (v) OUT", 1}}},
        {"3000-byte line in pieces",
         a3000 + "\r\nz\r\n",
         {{a3000.substr(0, 1024), 0}, {a3000.substr(1024, 1024), 0}, {a3000.substr(2048), 1}, {"z", 2}}},
        {"10,000-byte line in pieces", b10000 + "\n", tenThousand},
        {"line of exactly 1024 bytes: its end comes as an empty piece", x1024 + "\n", {{x1024, 0}, {"", 1}}},
        {"lone CR at the limit takes the byte after it", x1023 + "\rY\n", {{x1023 + "\rY", 0}, {"", 1}}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        // The slow model agrees, so it can stand in for hand-written expectations elsewhere.
        EXPECT_EQ(reference::readLines(c.bytes), c.reads) << c.name;
        const auto file = dir.write("log", c.bytes);
        for (const int64_t buffSize : kBufferSizes) {
            for (const bool reuse : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + ", buffer " + std::to_string(buffSize) +
                             (reuse ? ", reused string" : ""));
                TLogRead reader(file, buffSize);
                EXPECT_EQ(sweep(reader, reuse), c.reads);
                EXPECT_TRUE(reader.GetEOF());
                EXPECT_EQ(reader.GetLine(), "");
            }
        }
    }
}

TEST(LogReadTest, EndOfFileDependsOnTheBufferMode) {
    struct Case {
        const char* name;
        std::string bytes;
        int64_t buffSize;
        // GetEOF right after the last complete line was read.
        bool eofAfterLastLine;
    };
    const std::vector<Case> cases = {
        // The whole file sits in the buffer: its end is known without another read.
        {"whole file, no size given", "a\r\n", 0, true},
        {"whole file, buffer larger than the file", "a\r\n", 100, true},
        {"whole file, buffer exactly the file", "a\r\n", 3, true},
        // Chunked: only a read that delivers nothing shows the end.
        {"chunked", "a\r\nb\r\n", 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TLogRead reader(dir.write("log", c.bytes), c.buffSize);
        EXPECT_FALSE(reader.GetEOF());
        const auto lines = static_cast<uint32_t>(std::count(c.bytes.begin(), c.bytes.end(), '\n'));
        while (reader.FlineCount() < lines) {
            reader.GetLine();
        }
        EXPECT_EQ(reader.GetEOF(), c.eofAfterLastLine);
        EXPECT_EQ(reader.GetLine(), "");
        EXPECT_TRUE(reader.GetEOF());
        EXPECT_EQ(reader.FlineCount(), lines);
    }
}

TEST(LogReadTest, EmptyFileIsNotAtEndBeforeTheFirstRead) {
    for (const int64_t buffSize : {int64_t{0}, int64_t{16}}) {
        SCOPED_TRACE(buffSize);
        TempDir dir;
        TLogRead reader(dir.write("log", ""), buffSize);
        EXPECT_FALSE(reader.GetEOF());
        EXPECT_EQ(reader.GetLine(), "");
        EXPECT_TRUE(reader.GetEOF());
        EXPECT_EQ(reader.FlineCount(), 0u);
        reader.Rewind();
        EXPECT_FALSE(reader.GetEOF());
    }
}

TEST(LogReadTest, RewindRestartsAtTheFirstLineInEveryMode) {
    const std::string bytes =
        "\xEF\xBB\xBF"
        "first\r\nsecond\r\nthird\r\npartial";
    for (const int64_t buffSize :
         {int64_t{0}, int64_t{1}, int64_t{7}, static_cast<int64_t>(bytes.size()), int64_t{1} << 20}) {
        SCOPED_TRACE(buffSize);
        TempDir dir;
        TLogRead reader(dir.write("log", bytes), buffSize);
        const std::vector<Read> expected = {{"first", 1}, {"second", 2}, {"third", 3}};
        EXPECT_EQ(sweep(reader), expected);
        reader.Rewind();
        EXPECT_EQ(reader.FlineCount(), 0u);
        EXPECT_FALSE(reader.GetEOF());
        EXPECT_EQ(sweep(reader), expected);
        // Rewinding halfway through works as well.
        reader.Rewind();
        EXPECT_EQ(reader.GetLine(), "first");
        reader.Rewind();
        EXPECT_EQ(sweep(reader), expected);
    }
}

TEST(LogReadTest, PushedLineComesBackOnce) {
    TempDir dir;
    TLogRead reader(dir.write("log", "a\r\nb\r\n"), 0);
    EXPECT_EQ(reader.GetLine(), "a");
    reader.PushLine("a");
    EXPECT_EQ(reader.FlineCount(), 1u);
    EXPECT_EQ(reader.GetLine(), "a");
    EXPECT_EQ(reader.FlineCount(), 1u);
    reader.PushLine("again");
    std::string kept = "old text";
    reader.GetLine(kept);
    EXPECT_EQ(kept, "again");
    EXPECT_EQ(reader.FlineCount(), 1u);
    reader.GetLine(kept);
    EXPECT_EQ(kept, "b");
    EXPECT_EQ(reader.FlineCount(), 2u);
}

TEST(LogReadTest, SecondPushWithoutReadIsRefused) {
    TempDir dir;
    TLogRead reader(dir.write("log", "a\r\n"), 0);
    reader.PushLine("one");
    try {
        reader.PushLine("two");
        FAIL() << "a second PushLine was accepted";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "TLogRead.PushLine(): 連続してPushLine()を呼び出すことはできません");
    }
    // The first pushed line is still the one that comes back.
    EXPECT_EQ(reader.GetLine(), "one");
    reader.PushLine("three");
    EXPECT_EQ(reader.GetLine(), "three");
}

TEST(LogReadTest, PushedLineOutlivesEndOfFileAndRewind) {
    for (const int64_t buffSize : {int64_t{0}, int64_t{2}}) {
        SCOPED_TRACE(buffSize);
        TempDir dir;
        TLogRead reader(dir.write("log", "a\r\n"), buffSize);
        sweep(reader);
        ASSERT_TRUE(reader.GetEOF());
        reader.PushLine("a");
        EXPECT_TRUE(reader.GetEOF());  // the end of the file does not look at the pushed line
        EXPECT_EQ(reader.GetLine(), "a");
        EXPECT_EQ(reader.FlineCount(), 1u);

        reader.PushLine("kept");
        reader.Rewind();
        EXPECT_EQ(reader.GetLine(), "kept");
        EXPECT_EQ(reader.FlineCount(), 0u);
        EXPECT_EQ(reader.GetLine(), "a");
        EXPECT_EQ(reader.FlineCount(), 1u);
    }
}

TEST(LogReadTest, SeesLinesAppendedWhileReading) {
    // Chunked: every refill reads what the licence manager has written by then.
    {
        TempDir dir;
        const auto file = dir.write("log", "a\r\nb\r\n");
        TLogRead reader(file, 4);
        EXPECT_EQ(reader.GetLine(), "a");
        dir.write("log", "c\r\n", true);
        EXPECT_EQ(sweep(reader), (std::vector<Read>{{"b", 2}, {"c", 3}}));
    }
    // Whole file: the buffer holds the file as it was at opening; a line that was
    // incomplete then is completed by the refill at the end of the buffer, and a
    // Rewind afterwards still starts at the first byte.
    {
        TempDir dir;
        const auto file = dir.write("log", "a\r\nb");
        TLogRead reader(file, 0);
        EXPECT_EQ(reader.GetLine(), "a");
        dir.write("log", "c\r\nd\r\n", true);
        EXPECT_EQ(reader.GetLine(), "bc");
        EXPECT_EQ(reader.FlineCount(), 2u);
        reader.Rewind();
        EXPECT_EQ(reader.GetLine(), "a");
        EXPECT_EQ(reader.GetLine(), "bc");
        EXPECT_EQ(reader.GetLine(), "d");
        EXPECT_EQ(reader.FlineCount(), 3u);
    }
}

TEST(LogReadTest, IncompleteLastLineIsReadWholeByTheNextReader) {
    TempDir dir;
    const auto file = dir.write("log", "a\r\nhalf");
    {
        TLogRead reader(file, 3);
        EXPECT_EQ(sweep(reader), (std::vector<Read>{{"a", 1}}));
    }
    dir.write("log", " done\r\n", true);
    TLogRead reader(file, 3);
    EXPECT_EQ(sweep(reader), (std::vector<Read>{{"a", 1}, {"half done", 2}}));
}

TEST(LogReadTest, OpenFailureNamesTheFile) {
    TempDir dir;
    const auto missing = dir.path() / "missing.log";
    for (const auto& path : {missing, dir.path()}) {
        SCOPED_TRACE(path.string());
        try {
            TLogRead reader(path, 0);
            FAIL() << "opened " << path;
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace kova::collector
