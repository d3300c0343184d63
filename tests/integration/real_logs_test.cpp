// Debug logs of the shapes real licence servers write, collected into a real database:
// the repository's own, and the corpus of real ones when KOVA_REAL_DATA names it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "collector_fixture.h"
#include "support/flexlm_data.h"

namespace kova::collector {
namespace {

struct Expected {
    std::map<std::string, int64_t> usage;  // status -> lines
    int64_t starts = 0;
};

// What a reader of the file finds by eye: timed usage lines and headers.
Expected countByPattern(const std::string& path) {
    // Binary mode keeps any carriage return in the line, since std::getline drops only the LF; the
    // optional \r in startDate allows for it.
    std::ifstream f(path, std::ios::binary);
    std::string line;
    // The hour may be padded or a single digit, and the status must be followed by an opening
    // quote. For example, a line starting 9:05:00 (cad) OUT: "CAD" adds one to usage under OUT,
    // while the same text in mid-line is not counted because of the ^ anchor.
    const std::regex usage(R"(^[ 0-9]?[0-9]:[0-9]{2}:[0-9]{2} \([^)]*\) (OUT|IN|DENIED): ")");
    const std::regex startDate(R"(\(lmgrd\) .*started on .*\([0-9]+/[0-9]+/[0-9]{4}\)\r?$)");
    Expected e;
    std::smatch m;
    while (std::getline(f, line)) {
        if (std::regex_search(line, m, usage)) {
            ++e.usage[m[1].str()];
        }
        if (std::regex_search(line, startDate)) {
            ++e.starts;
        }
    }
    return e;
}

// Compares the rows stored by one pass with counts taken independently by countByPattern, then
// repeats the pass on the unchanged log. A failed ASSERT leaves only this function, so a caller
// looping over files goes on to the next one.
void everyUsageLineStoredOnce(const std::string& path) {
    SCOPED_TRACE(path);
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    const Expected want = countByPattern(path);

    test::CollectorEnv env;
    std::filesystem::copy_file(path, env.logPath, std::filesystem::copy_options::overwrite_existing);
    auto svc = env.service(64);
    ASSERT_TRUE(svc->LogRead());
    for (const char* status : {"OUT", "IN", "DENIED"}) {
        SCOPED_TRACE(status);
        // A status that does not occur in the file has no key in the map, so the test expects 0
        // for it; calling at() without the count() check would throw.
        EXPECT_EQ(env.count(std::string("STATUS = '") + status + "'"),
                  want.usage.count(status) ? want.usage.at(status) : 0);
    }
    EXPECT_EQ(env.count("LOGTIME < '1900-01-01'"), 0);
    const auto starts = env.logLog();
    // This is a lower bound only: the run table may hold more rows than the start headers matched
    // by the pattern.
    EXPECT_GE(static_cast<int64_t>(starts.size()), want.starts);

    const auto rows = env.lmLog();
    ASSERT_TRUE(svc->LogRead());
    EXPECT_EQ(env.lmLog(), rows) << "a second pass stores nothing";
    EXPECT_EQ(env.logLog(), starts);
}

// Feeds the same text once as a whole and once as seven growing prefixes, into separate databases,
// and expects identical usage and run rows. This covers lines that are still incomplete when a
// pass reads them.
void collectedInPiecesGivesTheSameRows(const std::string& path) {
    SCOPED_TRACE(path);
    std::ifstream f(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());

    test::CollectorEnv whole("WHOLE.FDB");
    whole.writeLog(text);
    {
        auto svc = whole.service(64);
        ASSERT_TRUE(svc->LogRead());
    }
    test::CollectorEnv pieces("PIECES.FDB");
    // One service object serves all the pieces, so whatever it remembers between passes is tested
    // too.
    auto svc = pieces.service(64);
    const size_t steps = 7;
    for (size_t i = 1; i <= steps; ++i) {
        // With 100 bytes the cuts fall at 14, 28, 42, 57, 71, 85 and 100. The last step always
        // yields the full size, so the final pass sees the complete text.
        const size_t cut = text.size() * i / steps;  // anywhere, also inside a line
        pieces.writeLog(text.substr(0, cut));
        // The result of an intermediate pass is not checked; only the rows left after the last one
        // count.
        svc->LogRead();
    }
    EXPECT_EQ(pieces.lmLog(), whole.lmLog());
    EXPECT_EQ(pieces.logLog(), whole.logLog());
}

class FixtureLogs : public ::testing::TestWithParam<std::string> {
  protected:
    std::string path() const { return (test::fixtureData() / "debug-logs" / GetParam()).string(); }
};

TEST_P(FixtureLogs, EveryUsageLineStoredOnceAndEveryStartRecorded) {
    everyUsageLineStoredOnce(path());
}

TEST_P(FixtureLogs, CollectedInPiecesGivesTheSameRows) {
    collectedInPiecesGivesTheSameRows(path());
}

INSTANTIATE_TEST_SUITE_P(Files, FixtureLogs,
                         ::testing::Values("linux-lsb-lf.log", "linux-v10-crlf-tab.log",
                                           "windows-ibmpc-bom-crlf.log", "windows-midlog-restarts.log",
                                           "windows-v11.19-groups-crlf.log"),
                         [](const auto& info) {
                             // GoogleTest accepts only letters, digits and underscores here, so
                             // linux-lsb-lf.log becomes linux_lsb_lf_log. The resulting names must
                             // stay distinct.
                             std::string name = info.param;
                             std::replace_if(
                                 name.begin(), name.end(), [](char c) { return !std::isalnum(c); }, '_');
                             return name;
                         });

TEST(RealCorpusLogs, EveryUsageLineStoredOnceAndEveryStartRecorded) {
    KOVA_REAL_DATA_OR_SKIP(dir, "debug-logs");
    for (const auto& file : test::filesIn(dir)) {
        everyUsageLineStoredOnce(file.string());
    }
}

TEST(RealCorpusLogs, CollectedInPiecesGivesTheSameRows) {
    KOVA_REAL_DATA_OR_SKIP(dir, "debug-logs");
    for (const auto& file : test::filesIn(dir)) {
        collectedInPiecesGivesTheSameRows(file.string());
    }
}

}  // namespace
}  // namespace kova::collector
