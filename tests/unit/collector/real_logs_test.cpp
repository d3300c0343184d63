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

namespace kova::collector {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> realLogs() {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(KOVA_REAL_DEBUG_LOGS)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The complete lines of a file the simple way (every line of the real logs is short,
// valid UTF-8 and ends in LF or CR LF); a last line without a line end is not one.
std::vector<std::string> completeLines(const std::string& bytes) {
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
    EXPECT_EQ(reader.FlineCount(), lines.size());
    return lines;
}

TEST(RealLogsTest, ReaderReturnsEveryCompleteLine) {
    const auto files = realLogs();
    ASSERT_FALSE(files.empty()) << "no logs in " << KOVA_REAL_DEBUG_LOGS;
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::vector<std::string> expected = completeLines(readAll(file));
        for (const int64_t buffSize : {int64_t{0}, int64_t{4096}, int64_t{1000}}) {
            SCOPED_TRACE(buffSize);
            EXPECT_EQ(readLines(file, buffSize), expected);
        }
    }
}

TEST(RealLogsTest, ReaderAndParserAgreeWithTheSlowModels) {
    ProductList products;
    products.set("base", "Base");
    products.set("MSCONE", "MSC One");
    products.set("acfd_par_proc", "CFD");
    for (const auto& file : realLogs()) {
        SCOPED_TRACE(file.filename().string());
        const std::vector<reference::Line> lines = reference::readLines(readAll(file));
        EXPECT_EQ(readLines(file, 512), [&] {
            std::vector<std::string> texts;
            for (const auto& l : lines) {
                texts.push_back(l.text);
            }
            return texts;
        }());
        TLogInfo info;
        TLogInfo model;
        for (const auto& line : lines) {
            const bool parsed = ParseLogLine(info, line.text, products);
            EXPECT_EQ(parsed, reference::parseLine(model, line.text, products)) << line.text;
            ASSERT_TRUE(reference::sameRecord(info, model)) << line.count << ": " << line.text;
        }
    }
}

TEST(RealLogsTest, LineCountsOfTheDocumentedFiles) {
    // As described with the files: a last line without a line end is not counted.
    const std::map<std::string, size_t> counted = {
        {"talestk__log_parser__flexlm.log", 20389},
        {"sergioedo__flexlm-license-elk__logstash_data_sample.log", 11799},
        {"talestk__log_parser__dj.log", 3192},
    };
    for (const auto& [name, lines] : counted) {
        SCOPED_TRACE(name);
        TLogRead reader(fs::path(KOVA_REAL_DEBUG_LOGS) / name, 64 * 1024);
        while (!reader.GetEOF()) {
            reader.GetLine();
        }
        EXPECT_EQ(reader.FlineCount(), lines);
    }
}

TEST(RealLogsTest, EveryUsageLineBecomesAUsageRecord) {
    for (const auto& file : realLogs()) {
        SCOPED_TRACE(file.filename().string());
        // What grep -c would say for the marker words.
        std::map<std::string, int> expected;
        for (const auto& line : completeLines(readAll(file))) {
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
            ++parsed[info.status == "TIMESTAMP" ? "TIMESTAMP" : info.status + ":"];
            if (IsUsageLine(info)) {
                SCOPED_TRACE(line);
                EXPECT_FALSE(info.userID.empty());
                EXPECT_FALSE(info.pcID.empty());
                EXPECT_EQ(info.userPC, info.userID + "@" + info.pcID);
                EXPECT_NE(line.find("\"" + info.productCode + "\""), std::string::npos);
                inactive += line.find("(INACTIVE)") != std::string::npos ? 1 : 0;
            }
            if (info.status == "TIMESTAMP") {
                SCOPED_TRACE(line);
                EXPECT_EQ(LogInfoToDateTime(info).isNone(), false);
                EXPECT_EQ(LogInfoToDateTime(info).date(),
                          TDateTime::parseDate(info.content).value_or(TDateTime()));
            }
        }
        EXPECT_EQ(parsed, expected);
        if (file.filename() == "sergioedo__flexlm-license-elk__logstash_data_sample.log") {
            EXPECT_EQ(inactive, 248);
        }
    }
}

}  // namespace
}  // namespace kova::collector
