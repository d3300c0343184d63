// Which of the engine's trace files the clean-up removes, on a lock folder laid out as
// the engine leaves it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "db/engine_files.h"
#include "support/temp_dir.h"

namespace kova::db {
namespace {

namespace fs = std::filesystem;

// A trace segment as the engine writes it: a binary header, then the file's full path.
void writeSegment(const fs::path& folder, const std::string& name, const std::string& names) {
    // The path starts at offset 64, behind a header made almost wholly of zero bytes, so a reader
    // that treats the content as a C string would stop before reaching it.
    std::string bytes(64, '\0');
    bytes[0] = 5;
    if (!names.empty()) {
        bytes += (folder / names).string();
    }
    // The zero bytes after the path mark where it ends. The temporary stream in the next statement
    // closes at the semicolon, so the segment is complete on disk before the clean-up looks at it.
    bytes.append(200, '\0');
    std::ofstream(folder / name, std::ios::binary) << bytes;
}

std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        out.insert(e.path().filename().string());
    }
    return out;
}

TEST(EngineLockFolder, RemovesOnlyTraceFilesNoSegmentNamesAndNoProcessHolds) {
    using Names = std::set<std::string>;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> segments;  // segment file, trace file it names
        Names left;
        int removed;
    };
    // Three trace files are candidates; the lock and init files must survive every case. With one
    // segment naming BBBBBB, AAAAAA and CCCCCC go, which makes two removals.
    const Names all = {"fb_trace_AAAAAA", "fb_trace_BBBBBB", "fb_trace_CCCCCC", "fb_lock_00fe", "fb_init"};
    const Case cases[] = {
        {"one engine",
         {{"fb12_trace", "fb_trace_BBBBBB"}},
         {"fb_trace_BBBBBB", "fb_lock_00fe", "fb_init", "fb12_trace"},
         2},
        {"two engine versions",
         {{"fb12_trace", "fb_trace_BBBBBB"}, {"fb13_trace", "fb_trace_CCCCCC"}},
         {"fb_trace_BBBBBB", "fb_trace_CCCCCC", "fb_lock_00fe", "fb_init", "fb12_trace", "fb13_trace"},
         1},
        {"a segment naming no file", {{"fb12_trace", ""}}, {}, 0},
        {"no segment", {}, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        for (const auto& n : all) {
            std::ofstream(dir.path() / n) << "";
        }
        for (const auto& [segment, names] : c.segments) {
            writeSegment(dir.path(), segment, names);
        }
        Names expected = c.left;
        // In these cases the left column is empty and not used. The listing is taken before the
        // clean-up runs, so the check becomes that nothing changed: without a segment that names a
        // file, even unheld trace files stay.
        if (c.removed == 0) {
            expected = namesIn(dir.path());
        }
        EXPECT_EQ(removeStaleTraceFiles(dir.path()), c.removed);
        EXPECT_EQ(namesIn(dir.path()), expected);
    }
}

TEST(EngineLockFolder, KeepsAFileAProcessHoldsOpen) {
    test::TempDir dir;
    for (const char* n : {"fb_trace_AAAAAA", "fb_trace_BBBBBB", "fb_trace_CCCCCC"}) {
        std::ofstream(dir.path() / n) << "";
    }
    writeSegment(dir.path(), "fb12_trace", "fb_trace_BBBBBB");
    // The test process itself is the holder, so the descriptor has to stay open until the clean-up
    // has returned.
    const int held = ::open((dir.path() / "fb_trace_AAAAAA").c_str(), O_RDONLY | O_CLOEXEC);
    // Without the open file the count below would be 2, so a failed open stops the test here.
    ASSERT_GE(held, 0);
    // AAAAAA is held and BBBBBB is named by the segment, which leaves CCCCCC as the one file to
    // remove.
    EXPECT_EQ(removeStaleTraceFiles(dir.path()), 1);
    ::close(held);
    EXPECT_EQ(namesIn(dir.path()),
              (std::set<std::string>{"fb_trace_AAAAAA", "fb_trace_BBBBBB", "fb12_trace"}));
}

}  // namespace
}  // namespace kova::db
