// The debug logs that real licence servers wrote, collected into a real database.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "collector_fixture.h"

namespace kova::collector {
namespace {

struct Expected {
    std::map<std::string, int64_t> usage;  // status -> lines
    int64_t starts = 0;
};

// What a reader of the file finds by eye: timed usage lines and headers.
Expected countByPattern(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::string line;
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

class RealLogs : public ::testing::TestWithParam<std::string> {};

TEST_P(RealLogs, EveryUsageLineStoredOnceAndEveryStartRecorded) {
    const std::string path = std::string(KOVA_REAL_LOGS) + "/" + GetParam();
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    const Expected want = countByPattern(path);

    test::CollectorEnv env;
    std::filesystem::copy_file(path, env.logPath, std::filesystem::copy_options::overwrite_existing);
    auto svc = env.service(64);
    ASSERT_TRUE(svc->LogRead());
    for (const char* status : {"OUT", "IN", "DENIED"}) {
        SCOPED_TRACE(status);
        EXPECT_EQ(env.count(std::string("STATUS = '") + status + "'"),
                  want.usage.count(status) ? want.usage.at(status) : 0);
    }
    EXPECT_EQ(env.count("LOGTIME < '1900-01-01'"), 0);
    const auto starts = env.logLog();
    EXPECT_GE(static_cast<int64_t>(starts.size()), want.starts);

    const auto rows = env.lmLog();
    ASSERT_TRUE(svc->LogRead());
    EXPECT_EQ(env.lmLog(), rows) << "a second pass stores nothing";
    EXPECT_EQ(env.logLog(), starts);
}

TEST_P(RealLogs, CollectedInPiecesGivesTheSameRows) {
    const std::string path = std::string(KOVA_REAL_LOGS) + "/" + GetParam();
    std::ifstream f(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());

    test::CollectorEnv whole("WHOLE.FDB");
    whole.writeLog(text);
    {
        auto svc = whole.service(64);
        ASSERT_TRUE(svc->LogRead());
    }
    test::CollectorEnv pieces("PIECES.FDB");
    auto svc = pieces.service(64);
    const size_t steps = 7;
    for (size_t i = 1; i <= steps; ++i) {
        const size_t cut = text.size() * i / steps;  // anywhere, also inside a line
        pieces.writeLog(text.substr(0, cut));
        svc->LogRead();
    }
    EXPECT_EQ(pieces.lmLog(), whole.lmLog());
    EXPECT_EQ(pieces.logLog(), whole.logLog());
}

INSTANTIATE_TEST_SUITE_P(Files, RealLogs,
                         ::testing::Values("PeterLinLei__FlexLicenseLog__license.log",
                                           "lutzpeschlow__parse_lmgrd_log__lmgrd_anonym.log",
                                           "sergioedo__flexlm-license-elk__logstash_data_sample.log",
                                           "talestk__log_parser__dj.log", "talestk__log_parser__flexlm.log"));

}  // namespace
}  // namespace kova::collector
