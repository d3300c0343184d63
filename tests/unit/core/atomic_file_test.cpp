/*
 * Runs writeFileAtomically against real folders and checks what is left on disk: content,
 * permission bits, file type and number of directory entries. Tests work inside their own TempDir,
 * so an entry count covers just what the test and the write created there. The cases go from new
 * and replaced plain files to targets reached through a link, pipes and folders, and end with
 * writes that must throw Error.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "core/atomic_file.h"
#include "core/error.h"
#include "support/fifo_reader.h"
#include "test_support.h"

namespace kova {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;

size_t entriesIn(const fs::path& folder) {
    size_t count = 0;
    // The entry is counted, not looked at; the attribute keeps the compiler from warning about
    // that.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) {
        ++count;
    }
    return count;
}

TEST(AtomicFileTest, CreatesFoldersAndReplacesContentWhole) {
    const TempDir dir;
    const fs::path file = dir.path() / "a" / "b" / "settings.ini";
    writeFileAtomically(file, "long first content\n");
    EXPECT_EQ(readFile(file), "long first content\n");
    // Shorter than the first text on purpose: overwriting in place without truncating would leave
    // "shortfirst content\n".
    writeFileAtomically(file, "short");
    EXPECT_EQ(readFile(file), "short");
    writeFileAtomically(file, "");
    EXPECT_EQ(readFile(file), "");
    EXPECT_EQ(entriesIn(file.parent_path()), 1u);  // no temporary file left behind
}

// Settings files carry protected passwords: folders and files made here are the
// owner's alone, whatever the umask.
TEST(AtomicFileTest, NewFoldersAndFilesAreTheOwnersOnly) {
    const TempDir dir;
    // This umask alone would let through 0755 folders and 0644 files, so 0700 and 0600 below must
    // come from the code. It is process-wide, hence put back before the checks.
    const mode_t before = ::umask(022);
    const fs::path file = dir.path() / "a" / "b" / "settings.ini";
    writeFileAtomically(file, "x");
    ::umask(before);
    for (const auto& folder : {dir.path() / "a", dir.path() / "a" / "b"}) {
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all) << folder;
    }
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST(AtomicFileTest, KeepsThePermissionsOfTheReplacedFile) {
    const TempDir dir;
    const fs::path file = dir.path() / "secret.ini";
    writeFile(file, "old");
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
    writeFileAtomically(file, "new");
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(readFile(file), "new");
}

TEST(AtomicFileTest, WritesThroughASymbolicLink) {
    const TempDir dir;
    const fs::path target = dir.path() / "real.ini";
    const fs::path link = dir.path() / "link.ini";
    writeFile(target, "old");
    fs::create_symlink(target, link);
    writeFileAtomically(link, "new");
    // Renaming a temporary file onto the link's own path would turn the link into a plain file and
    // leave "old" in the target.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readFile(target), "new");
}

// A pipe in the file's place (as /dev/null is a device) is written to, not replaced by
// a plain file; a folder in its place is refused.
TEST(AtomicFileTest, WritesIntoAPipeOrDeviceInsteadOfReplacingIt) {
    const TempDir dir;
    const fs::path fifo = dir.path() / "report.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader has to come before the write: opening a pipe for writing blocks, or fails when
    // non-blocking, while nobody reads from it.
    test::FifoReader reader(fifo);
    ASSERT_TRUE(reader.opened());
    writeFileAtomically(fifo, "through the pipe\n");
    const std::string read = reader.finish();
    EXPECT_EQ(read, "through the pipe\n");
    EXPECT_TRUE(fs::is_fifo(fifo));
    // The one entry is the pipe itself, so no temporary file was put beside it.
    EXPECT_EQ(entriesIn(dir.path()), 1u);

    const fs::path folder = dir.path() / "folder";
    fs::create_directory(folder);
    EXPECT_THROW(writeFileAtomically(folder, "x"), Error);
    EXPECT_TRUE(fs::is_directory(folder));
}

TEST(AtomicFileTest, FailureNamesThePathAndLeavesNoTrace) {
    const TempDir dir;
    const fs::path blocker = dir.path() / "plain-file";
    writeFile(blocker, "x");
    const fs::path folderTarget = dir.path() / "folder";
    fs::create_directory(folderTarget);

    // The first path fails because its parent would lie below a plain file, the second because the
    // target itself is a folder.
    for (const fs::path& bad : {blocker / "below" / "settings.ini", folderTarget}) {
        SCOPED_TRACE(bad.string());
        try {
            writeFileAtomically(bad, "data");
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(bad.string()), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(readFile(blocker), "x");
    EXPECT_TRUE(fs::is_directory(folderTarget));
    // The two are plain-file and folder; a third would be a leftover of a failed write.
    EXPECT_EQ(entriesIn(dir.path()), 2u);
}

}  // namespace
}  // namespace kova
