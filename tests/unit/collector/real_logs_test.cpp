/*
 * Runs the log reader and line parser over folders of whole log files and compares the results
 * with simpler readings of the same bytes or with fixed figures. Each test asks the fixture for
 * its folder and skips when there is none. The checks build on each other: line splitting comes
 * first, then agreement with the reference models, then line and licence counts for named files,
 * and last the records parsed from usage and timestamp lines. Named files that a folder lacks are
 * passed over, so one table of figures serves both sources.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "collector/log_info.h"
#include "collector/log_read.h"
#include "reference_model.h"
#include "support/flexlm_data.h"

namespace kova::collector {
namespace {

namespace fs = std::filesystem;

// Every test runs on the repository's own logs and, when KOVA_REAL_DATA names it, on
// the corpus of real ones.
class DebugLogs : public ::testing::TestWithParam<std::string> {
  protected:
    // The folder of this run's logs, or empty with the reason to skip.
    fs::path folder(std::string& why) const {
        if (GetParam() == "Fixtures") {
            return test::fixtureData() / "debug-logs";
        }
        // When realData yields no folder, the empty path signals the skip, and the reason travels
        // back through why.
        return test::realData("debug-logs", why).value_or(fs::path());
    }
};

// Expands to bare statements rather than a block, because var has to stay in scope for the rest of
// the test. GTEST_SKIP returns from the enclosing function, so the macro belongs directly in a
// test body; inside a helper it would leave only the helper.
#define KOVA_LOGS_OR_SKIP(var)             \
    std::string var##Why;                  \
    const fs::path var = folder(var##Why); \
    if (var.empty()) {                     \
        GTEST_SKIP() << var##Why;          \
    }

// Binary mode keeps CR LF pairs as they are on disk; text mode on Windows would turn them into LF
// and hide the line ends under test.
std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The complete lines of a file the simple way (every line of the real logs is short,
// valid UTF-8 and ends in LF or CR LF); a last line without a line end is not one.
std::vector<std::string> completeLines(const std::string& bytes) {
    // For "a\r\nb" the first LF is at 2, so "a\r" is cut out and loses its CR; start moves to 3,
    // no further LF is found, and "b" is left out.
    std::vector<std::string> lines;
    size_t start = bytes.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    for (size_t end = bytes.find('\n', start); end != std::string::npos; end = bytes.find('\n', start)) {
        std::string line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// Keeps a text only if reading it raised FlineCount, which drops an unfinished last line and the
// empty read at the end of the file. It would also drop the leading pieces of a line too long for
// one GetLine, so it suits only logs with short lines.
std::vector<std::string> readLines(const fs::path& file, int64_t buffSize) {
    TLogRead reader(file, buffSize);
    std::vector<std::string> lines;
    uint32_t before = 0;
    while (!reader.GetEOF()) {
        std::string line = reader.GetLine();
        if (reader.FlineCount() != before) {
            lines.push_back(std::move(line));
            before = reader.FlineCount();
        }
    }
    // Holds as long as no single GetLine raises the count by more than one.
    EXPECT_EQ(reader.FlineCount(), lines.size());
    return lines;
}

TEST_P(DebugLogs, ReaderReturnsEveryCompleteLine) {
    KOVA_LOGS_OR_SKIP(dir);
    const auto files = test::filesIn(dir);
    ASSERT_FALSE(files.empty()) << "no logs in " << dir;
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::vector<std::string> expected = completeLines(readAll(file));
        // 0 reads the file as a whole; 4096 and 1000 read it in blocks whose ends fall at
        // different places within the lines.
        for (const int64_t buffSize : {int64_t{0}, int64_t{4096}, int64_t{1000}}) {
            SCOPED_TRACE(buffSize);
            EXPECT_EQ(readLines(file, buffSize), expected);
        }
    }
}

TEST_P(DebugLogs, ReaderAndParserAgreeWithTheSlowModels) {
    KOVA_LOGS_OR_SKIP(dir);
    ProductList products;
    products.set("base", "Base");
    products.set("MSCONE", "MSC One");
    products.set("acfd_par_proc", "CFD");
    for (const auto& file : test::filesIn(dir)) {
        SCOPED_TRACE(file.filename().string());
        const std::vector<reference::Line> lines = reference::readLines(readAll(file));
        // The model also returns a count with each line, so the lambda reduces its result to the
        // texts that readLines returns.
        EXPECT_EQ(readLines(file, 512), [&] {
            std::vector<std::string> texts;
            for (const auto& l : lines) {
                texts.push_back(l.text);
            }
            return texts;
        }());
        // Both records live through the whole file, so anything a line leaves behind for the next
        // one has to match as well.
        TLogInfo info;
        TLogInfo model;
        for (const auto& line : lines) {
            const bool parsed = ParseLogLine(info, line.text, products);
            EXPECT_EQ(parsed, reference::parseLine(model, line.text, products)) << line.text;
            // Stops at the first difference, since every later line would be parsed into records
            // that already disagree. This also ends the test for the remaining files.
            ASSERT_TRUE(reference::sameRecord(info, model)) << line.count << ": " << line.text;
        }
    }
}

TEST_P(DebugLogs, LineCountsOfTheDocumentedFiles) {
    KOVA_LOGS_OR_SKIP(dir);
    // As described with the files: a last line without a line end is not counted. A
    // corpus of a user's own logs may hold none of these.
    const std::map<std::string, size_t> counted = {
        {"linux-lsb-lf.log", 38},
        {"linux-v10-crlf-tab.log", 29},
        {"windows-ibmpc-bom-crlf.log", 29},
        {"windows-midlog-restarts.log", 30},
        {"windows-v11.19-groups-crlf.log", 27},
        {"talestk__log_parser__flexlm.log", 20389},
        {"sergioedo__flexlm-license-elk__logstash_data_sample.log", 11799},
        {"talestk__log_parser__dj.log", 3192},
    };
    for (const auto& [name, lines] : counted) {
        if (!fs::exists(dir / name)) {
            continue;
        }
        SCOPED_TRACE(name);
        // Only the count matters here, so the texts are thrown away. A last line without a line
        // end is read but does not raise FlineCount.
        TLogRead reader(dir / name, 64 * 1024);
        while (!reader.GetEOF()) {
            reader.GetLine();
        }
        EXPECT_EQ(reader.FlineCount(), lines);
    }
}

// The licences the checkouts of each file take: (checkout lines with a count, their
// licences, licences of all checkout lines counting one for a line without a count),
// figures from grep over the files.
TEST_P(DebugLogs, LicenceCountsOfTheCheckouts) {
    KOVA_LOGS_OR_SKIP(dir);
    struct Figures {
        int counted = 0;
        int64_t countedLicences = 0;
        int64_t licences = 0;
        bool operator==(const Figures&) const = default;
    };
    // In {1, 5, 10}, one checkout line states a count of 5, and the other 5 licences come from
    // five lines without a count, at one each. Where the last two figures are equal, as in {3, 86,
    // 86}, every checkout line states its count.
    const std::map<std::string, Figures> expected = {
        {"linux-lsb-lf.log", {1, 5, 10}},
        {"linux-v10-crlf-tab.log", {1, 4, 5}},
        {"windows-ibmpc-bom-crlf.log", {0, 0, 4}},
        {"windows-midlog-restarts.log", {0, 0, 6}},
        {"windows-v11.19-groups-crlf.log", {3, 86, 86}},
        {"talestk__log_parser__flexlm.log", {16, 137, 145}},
        {"PeterLinLei__FlexLicenseLog__license.log", {1, 4, 5}},
        {"lutzpeschlow__parse_lmgrd_log__lmgrd_anonym.log", {20, 333, 334}},
        {"sergioedo__flexlm-license-elk__logstash_data_sample.log", {0, 0, 1918}},
        {"talestk__log_parser__dj.log", {0, 0, 118}},
    };
    for (const auto& [name, want] : expected) {
        if (!fs::exists(dir / name)) {
            continue;
        }
        SCOPED_TRACE(name);
        Figures got;
        ProductList products;
        TLogInfo info;
        TLogRead reader(dir / name, 64 * 1024);
        while (!reader.GetEOF()) {
            const std::string line = reader.GetLine();
            // The status is looked at only after a successful parse, because info is reused from
            // line to line.
            if (!ParseLogLine(info, line, products) || info.status != "OUT") {
                continue;
            }
            got.licences += info.licences;
            // The raw text decides whether a line states a count, since a record with 1 licence
            // could come from either kind of line. The match also covers "licenses".
            if (line.find(" license") != std::string::npos) {
                ++got.counted;
                got.countedLicences += info.licences;
            }
        }
        EXPECT_EQ(got.counted, want.counted);
        EXPECT_EQ(got.countedLicences, want.countedLicences);
        EXPECT_EQ(got.licences, want.licences);
    }
}

TEST_P(DebugLogs, EveryUsageLineBecomesAUsageRecord) {
    KOVA_LOGS_OR_SKIP(dir);
    const std::map<std::string, int> inactiveLines = {
        {"windows-ibmpc-bom-crlf.log", 3},
        {"sergioedo__flexlm-license-elk__logstash_data_sample.log", 248},
    };
    for (const auto& file : test::filesIn(dir)) {
        SCOPED_TRACE(file.filename().string());
        // What grep -c would say for the marker words.
        std::map<std::string, int> expected;
        for (const auto& line : completeLines(readAll(file))) {
            // A key is created only when its marker is found, so a marker missing from the file is
            // missing from both maps and they still compare equal.
            for (const char* marker : {"OUT:", "IN:", "DENIED:", "TIMESTAMP"}) {
                if (line.find(marker) != std::string::npos) {
                    ++expected[marker];
                }
            }
        }

        std::map<std::string, int> parsed;
        int inactive = 0;
        ProductList products;
        TLogInfo info;
        TLogRead reader(file, 64 * 1024);
        while (!reader.GetEOF()) {
            const std::string line = reader.GetLine();
            if (!ParseLogLine(info, line, products) || info.status.empty()) {
                continue;
            }
            // Brings the status into the form of the marker words: "OUT" becomes "OUT:", while
            // "TIMESTAMP" is searched for without a colon. A status outside the four markers would
            // add a key of its own and fail the comparison below.
            ++parsed[info.status == "TIMESTAMP" ? "TIMESTAMP" : info.status + ":"];
            if (IsUsageLine(info)) {
                SCOPED_TRACE(line);
                EXPECT_FALSE(info.userID.empty());
                EXPECT_FALSE(info.pcID.empty());
                EXPECT_EQ(info.userPC, info.userID + "@" + info.pcID);
                // The quotes are part of the search, so a code that is only a fragment of the
                // quoted name does not pass.
                EXPECT_NE(line.find("\"" + info.productCode + "\""), std::string::npos);
                inactive += line.find("(INACTIVE)") != std::string::npos ? 1 : 0;
            }
            if (info.status == "TIMESTAMP") {
                SCOPED_TRACE(line);
                // A date must be set at all before its day is compared with the one parsed
                // directly from the content.
                EXPECT_EQ(LogInfoToDateTime(info).isNone(), false);
                EXPECT_EQ(LogInfoToDateTime(info).date(),
                          TDateTime::parseDate(info.content).value_or(TDateTime()));
            }
        }
        EXPECT_EQ(parsed, expected);
        // The inactive count is checked only for files listed above; for others it is ignored.
        if (const auto it = inactiveLines.find(file.filename().string()); it != inactiveLines.end()) {
            EXPECT_EQ(inactive, it->second);
        }
    }
}

// The parameter doubles as the test name suffix, so it may hold only characters that GoogleTest
// allows in names. Any value other than "Fixtures" selects the real data folder.
INSTANTIATE_TEST_SUITE_P(Sources, DebugLogs, ::testing::Values("Fixtures", "RealCorpus"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace kova::collector
