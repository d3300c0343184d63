#pragma once

// Where the tests find FlexLM files: the repository's own small fixtures in tests/data
// (always there), and a larger corpus of real files that a user or the CI names with
// the environment variable KOVA_REAL_DATA (a folder holding debug-logs/ and lmstat/).
// Tests of the corpus skip with one clear message when it is not named; they never
// fail for a folder that is missing.

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kova::test {

// The fixtures' folder: tests/data of the source tree.
inline std::filesystem::path fixtureData() {
    return KOVA_TEST_DATA;
}

// The corpus' subfolder `sub` ("debug-logs", "lmstat") when KOVA_REAL_DATA names a
// folder that holds it; otherwise nullopt and `why` says what was missing.
inline std::optional<std::filesystem::path> realData(const std::string& sub, std::string& why) {
    const char* env = ::getenv("KOVA_REAL_DATA");
    if (env == nullptr || *env == '\0') {
        why = "KOVA_REAL_DATA is not set: the real FlexLM corpus was not run";
        return std::nullopt;
    }
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::path(env) / sub;
    if (!std::filesystem::is_directory(dir, ec)) {
        why = "KOVA_REAL_DATA has no folder " + dir.string() + ": that part of the corpus was not run";
        return std::nullopt;
    }
    return dir;
}

// The regular files of a folder, sorted by name.
inline std::vector<std::filesystem::path> filesIn(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace kova::test

// Binds `var` to the corpus' subfolder `sub`, or skips the test saying why.
#define KOVA_REAL_DATA_OR_SKIP(var, sub)                         \
    std::string var##Why;                                        \
    const auto var##Dir = ::kova::test::realData(sub, var##Why); \
    if (!var##Dir) {                                             \
        GTEST_SKIP() << var##Why;                                \
    }                                                            \
    const std::filesystem::path var = *var##Dir
