/*
 * Exercises IniFile through real files: a test writes raw text or starts with no file, acts
 * through one IniFile, then looks at the raw bytes, the permissions or a second IniFile that knows
 * just what reached the disk. Reads work on the content loaded at construction, at reload() or at
 * the object's last change, and fall back to the caller's default. Changes are saved at once,
 * merged with what is on disk by then, and throw Error when they cannot be saved.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/ini_file.h"
#include "test_support.h"

namespace kova {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;
using test::writeFile;
using Names = std::vector<std::string>;

// googletest builds a new fixture object for each test, so dir_ starts out fresh and no settings
// file carries over from one test to the next.
class IniFileTest : public testing::Test {
  protected:
    // Builds the path without creating anything, which lets tests begin with a missing file or put
    // a folder in its place.
    fs::path file(const std::string& name = "settings.ini") const { return dir_.path() / name; }

    TempDir dir_;
};

TEST_F(IniFileTest, MissingFileIsEmptyAndReadsCreateNothing) {
    const IniFile ini(file());
    EXPECT_EQ(ini.path(), file());
    EXPECT_EQ(ini.readString("DBModule", "LocalServer", "localhost"), "localhost");
    EXPECT_EQ(ini.readInteger("Log", "Interval", 5), 5);
    EXPECT_TRUE(ini.readBool("Log", "Debug", true));
    EXPECT_FALSE(ini.sectionExists("DBModule"));
    EXPECT_FALSE(ini.valueExists("DBModule", "LocalServer"));
    EXPECT_TRUE(ini.sections().empty());
    EXPECT_TRUE(ini.readSection("DBModule").empty());
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(IniFileTest, ReadsNamesWithoutRegardToCaseAndTrimsValues) {
    // Without skipping the byte-order mark and the orphan line, the first section could be
    // misread. The Windows line ends must not end up in the values either.
    writeFile(file(),
              "\xEF\xBB\xBF"  // byte-order mark
              "orphan=before any section\r\n"
              "; comment\r\n"
              "[DBModule]\r\n"
              "LocalServer =  db1  \r\n"
              "LocalDBFile=C:\\data\\KOVA.FDB\r\n"
              "RemotePassword=[a=b]\r\n"
              "Empty=\r\n"
              "\r\n"
              "[OPTIONS]\r\n"
              "Title=\xE4\xBD\xBF\xE7\x94\xA8\xE7\x8A\xB6\xE6\xB3\x81\r\n"
              "[EmptySection]\r\n");
    const IniFile ini(file());
    EXPECT_EQ(ini.readString("dbmodule", "LOCALSERVER", "x"), "db1");
    EXPECT_EQ(ini.readString("DBModule", "LocalDBFile", "x"), "C:\\data\\KOVA.FDB");
    // The first '=' ends the key, so later ones belong to the value, and a bracket counts as a
    // section header at the start of a line, not of a value.
    EXPECT_EQ(ini.readString("DBModule", "RemotePassword", "x"), "[a=b]");
    // A key with nothing after '=' exists and reads as empty; the default is for absent keys.
    EXPECT_EQ(ini.readString("DBModule", "Empty", "x"), "");
    EXPECT_EQ(ini.readString("Options", "title", ""), "\xE4\xBD\xBF\xE7\x94\xA8\xE7\x8A\xB6\xE6\xB3\x81");
    EXPECT_EQ(ini.readString("DBModule", "; comment", "none"), "none");
    EXPECT_TRUE(ini.valueExists("DBMODULE", "empty"));
    EXPECT_FALSE(ini.valueExists("DBModule", "Missing"));
    // Lookups ignore case, but listings give names as spelled in the file and in file order.
    EXPECT_EQ(ini.readSection("dbmodule"), (Names{"LocalServer", "LocalDBFile", "RemotePassword", "Empty"}));
    // EmptySection is listed here although sectionExists() denies it below: the listing goes by
    // headers, the existence check by keys.
    EXPECT_EQ(ini.sections(), (Names{"DBModule", "OPTIONS", "EmptySection"}));
    EXPECT_TRUE(ini.sectionExists("options"));
    EXPECT_FALSE(ini.sectionExists("EmptySection"));  // a header alone is no section
}

TEST_F(IniFileTest, ReadIntegerAcceptsDecimalAndHexOnly) {
    struct Case {
        std::string text;
        int expected;
    };
    // A sign may precede either form, and hex is marked by 0x, 0X or $, so "$10" is 16 and "-0x10"
    // is -16. Leading zeros do not mean octal: "007" is 7. The whole text must be a number that
    // fits an int; "12abc" and 2147483648 give the default, not a part or a clamped value. The
    // lowest int is spelled as a subtraction because 2147483648 itself is no int literal.
    const std::vector<Case> cases = {
        {"42", 42},
        {" 42 ", 42},
        {"-7", -7},
        {"+7", 7},
        {"0x1F", 31},
        {"0X1f", 31},
        {"$10", 16},
        {"-0x10", -16},
        {"0", 0},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"", -99},
        {"abc", -99},
        {"12abc", -99},
        {"1.5", -99},
        {"0x", -99},
        {"$", -99},
        {"- 1", -99},
        {"2147483648", -99},
        {"-2147483649", -99},
        {"99999999999999999999", -99},
        {"0x1G", -99},
    };
    std::string text = "[S]\n";
    for (size_t i = 0; i < cases.size(); ++i) {
        // Keys are numbered by case, k0, k1 and so on, so one file holds all the texts and the
        // loop below finds each by its index.
        text += "k" + std::to_string(i) + "=" + cases[i].text + "\n";
    }
    writeFile(file(), text);
    const IniFile ini(file());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE("\"" + cases[i].text + "\"");
        // -99 is not the value of any accepted text above, so getting it back means that the
        // default was used.
        EXPECT_EQ(ini.readInteger("S", "k" + std::to_string(i), -99), cases[i].expected);
    }
    EXPECT_EQ(ini.readInteger("S", "absent", -99), -99);
}

TEST_F(IniFileTest, ReadBoolTreatsNumbersAsTruthAndTextAsDefault) {
    // The values go through the integer rules: 0 and 0x0 are false, other numbers such as -1 are
    // true. Words, even "true", are not numbers and give the default, as an empty value does.
    writeFile(file(), "[S]\nzero=0\none=1\nminus=-1\ntwo=2\nhex=0x0\nyes=yes\ntrue=true\nempty=\n");
    const IniFile ini(file());
    struct Case {
        std::string key;
        bool whenDefaultFalse;
        bool whenDefaultTrue;
    };
    const std::vector<Case> cases = {
        {"zero", false, false}, {"one", true, true},    {"minus", true, true},
        {"two", true, true},    {"hex", false, false},  {"yes", false, true},
        {"true", false, true},  {"empty", false, true}, {"absent", false, true},
    };
    // Asking with both defaults tells a stored value from a fallback: "two" answers true both
    // times, while "yes" answers whatever default it was given.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(ini.readBool("S", c.key, false), c.whenDefaultFalse);
        EXPECT_EQ(ini.readBool("S", c.key, true), c.whenDefaultTrue);
    }
}

TEST_F(IniFileTest, WritesGoToDiskAtOnce) {
    // None of these folders exist yet, so the first write has to create them.
    const fs::path path = dir_.path() / "Tovimark" / "KOVA" / "kova_tool.ini";
    IniFile ini(path);
    ini.writeString("DBModule", "RemoteServer", "db1");
    ini.writeInteger("Log", "Interval", -15);
    ini.writeBool("Log", "Debug", true);
    ini.writeBool("Log", "Verbose", false);
    ini.writeString("OPTIONS", "Caption", "\xE4\xBD\xBF\xE7\x94\xA8");

    // A new object has nothing but the file to go by, so these checks prove that the writes were
    // saved and not just remembered.
    const IniFile reread(path);
    EXPECT_EQ(reread.readString("DBModule", "RemoteServer", ""), "db1");
    EXPECT_EQ(reread.readString("Log", "Interval", ""), "-15");
    EXPECT_EQ(reread.readString("Log", "Debug", ""), "1");
    EXPECT_EQ(reread.readString("Log", "Verbose", ""), "0");
    EXPECT_EQ(reread.readString("OPTIONS", "Caption", ""), "\xE4\xBD\xBF\xE7\x94\xA8");
    EXPECT_EQ(reread.sections(), (Names{"DBModule", "Log", "OPTIONS"}));
    // The raw text shows the format itself: no spaces around '=', and the key on a line of its
    // own.
    EXPECT_NE(readFile(path).find("\nRemoteServer=db1\n"), std::string::npos) << readFile(path);
    EXPECT_EQ(ini.readInteger("Log", "Interval", 0), -15);                // the writer sees its own writes
    EXPECT_EQ(fs::directory_iterator(path.parent_path())->path(), path);  // nothing else in the folder
}

TEST_F(IniFileTest, UpdatingAKeyKeepsItsNamePlaceAndTheRestOfTheFile) {
    writeFile(file(), "; kept comment\n[DBModule]\nLocalServer=old\nLocalPort=3050\n[Other]\nx=1\n");
    IniFile ini(file());
    // The different case must find the existing key. Appending a second one would show in
    // readSection() below, and taking over the new spelling would show in the raw text.
    ini.writeString("dbmodule", "LOCALSERVER", "new");
    EXPECT_EQ(ini.readSection("DBModule"), (Names{"LocalServer", "LocalPort"}));
    const std::string text = readFile(file());
    EXPECT_NE(text.find("; kept comment"), std::string::npos) << text;
    EXPECT_NE(text.find("LocalServer"), std::string::npos) << text;
    EXPECT_EQ(text.find("LOCALSERVER"), std::string::npos) << text;
    const IniFile reread(file());
    EXPECT_EQ(reread.readString("DBModule", "LocalServer", ""), "new");
    EXPECT_EQ(reread.readString("DBModule", "LocalPort", ""), "3050");
    EXPECT_EQ(reread.readString("Other", "x", ""), "1");
}

TEST_F(IniFileTest, WritesKeepWhatOtherWritersSavedMeanwhile) {
    IniFile first(file());
    // Both objects load before either writes, so second knows nothing of LocalPassword. Were it to
    // save just its own loaded content, the password written by first would be lost; it has to
    // take in the current file before applying its change.
    IniFile second(file());
    first.writeString("DBModule", "LocalPassword", "AAAA");
    second.writeString("DBModule", "RemotePassword", "BBBB");
    const IniFile reread(file());
    EXPECT_EQ(reread.readString("DBModule", "LocalPassword", ""), "AAAA");
    EXPECT_EQ(reread.readString("DBModule", "RemotePassword", ""), "BBBB");

    // Reads see the disk as of the last change or reload().
    EXPECT_EQ(first.readString("DBModule", "RemotePassword", "stale"), "stale");
    first.reload();
    EXPECT_EQ(first.readString("DBModule", "RemotePassword", ""), "BBBB");
}

TEST_F(IniFileTest, EraseSectionAndDeleteKey) {
    writeFile(file(), "[A]\nx=1\ny=2\n[B]\nz=3\n");
    IniFile ini(file());
    // Section and key are given in another case than in the file; deletion matches names as
    // reading does.
    ini.deleteKey("a", "X");
    EXPECT_FALSE(ini.valueExists("A", "x"));
    EXPECT_EQ(ini.readSection("A"), Names{"y"});
    ini.eraseSection("b");
    EXPECT_FALSE(ini.sectionExists("B"));

    const IniFile reread(file());
    EXPECT_EQ(reread.readSection("A"), Names{"y"});
    // The header of B has to go along with its keys, since sections() would still list a bare
    // header.
    EXPECT_EQ(reread.sections(), Names{"A"});
}

// Deleting something absent is neither an error nor a reason to save; an unconditional save would
// leave an empty settings file behind.
TEST_F(IniFileTest, RemovingWhatIsNotThereDoesNotCreateTheFile) {
    IniFile ini(file());
    ini.eraseSection("A");
    ini.deleteKey("A", "x");
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(IniFileTest, UnreadableFileReadsEmptyAndIsNotOverwritten) {
    fs::create_directory(file());  // a folder where the file should be
    // Construction does not throw on an unreadable path: a program can still start with its
    // defaults, and the trouble comes up at the first write.
    IniFile ini(file());
    EXPECT_TRUE(ini.sections().empty());
    EXPECT_EQ(ini.readString("A", "x", "default"), "default");
    try {
        ini.writeString("A", "x", "1");
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(file().string()), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::is_directory(file()));
}

TEST_F(IniFileTest, FailedSaveNamesThePathAndChangesNothing) {
    writeFile(dir_.path() / "blocker", "x");
    // The parent of this path is a plain file, so neither a folder nor the settings file can be
    // made there.
    const fs::path path = dir_.path() / "blocker" / "settings.ini";
    IniFile ini(path);
    try {
        ini.writeString("A", "x", "1");
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
    }
    // The object's own view must not run ahead of the disk: a value whose save failed is not
    // readable from memory either.
    EXPECT_FALSE(ini.valueExists("A", "x"));
}

TEST_F(IniFileTest, RejectsWhatTheFormatCannotHold) {
    writeFile(file(), "[A]\nx=1\n");
    IniFile ini(file());
    struct Case {
        std::string section;
        std::string key;
        std::string value;
    };
    // These would read back as something else. A break in a value, key or section starts a new
    // line, "k=v" as a key would come back as key k, and "A]" would close the header early. An
    // empty key could not be named at all.
    const std::vector<Case> cases = {
        {"A", "x", "two\nlines"}, {"A", "x", "cr\r"}, {"A", "k\ney", "v"}, {"A\n", "x", "v"},
        {"A", "k=v", "v"},        {"A]", "x", "v"},   {"A", "", "v"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section + "/" + c.key + "/" + c.value);
        EXPECT_THROW(ini.writeString(c.section, c.key, c.value), Error);
    }
    // The refusal comes before anything is saved, so after seven refused writes the file is byte
    // for byte the same.
    EXPECT_EQ(readFile(file()), "[A]\nx=1\n");
}

TEST_F(IniFileTest, KeepsThePermissionsOfAProtectedFile) {
    writeFile(file(), "[DBModule]\nLocalPassword=[secret]\n");
    fs::permissions(file(), fs::perms::owner_read | fs::perms::owner_write);
    IniFile ini(file());
    ini.writeString("DBModule", "LocalPassword", "protected");
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

// A settings file an administrator wrote with an editor (0644 in a 0755 folder) holds
// the protected password once a program rewrites it: the rewritten file is the
// owner's alone, and so is the folder this user owns. A folder of another user's, or
// a symbolic link's own folder, is left as it is.
TEST_F(IniFileTest, RewritingAnOpenSettingsFileMakesItAndItsFolderTheOwnersOnly) {
    const fs::perms rw = fs::perms::owner_read | fs::perms::owner_write;
    struct Case {
        const char* name;
        fs::perms fileBefore;
        fs::perms folderBefore;
    };
    // The result is a fixed mode, not the old one with bits removed: 0444 gains the owner's write
    // bit and becomes 0600, and a folder at 0711 becomes 0700 even when its file was already
    // closed to others.
    for (const Case& c :
         {Case{"0644 in 0755", fs::perms(0644), fs::perms(0755)},
          Case{"0664 in 0775", fs::perms(0664), fs::perms(0775)}, Case{"0600 in 0711", rw, fs::perms(0711)},
          Case{"0444 in 0700", fs::perms(0444), fs::perms::owner_all}}) {
        SCOPED_TRACE(c.name);
        const fs::path folder = dir_.path() / c.name;
        fs::create_directories(folder);
        const fs::path path = folder / "kova_service.ini";
        writeFile(path, "[DBModule]\nRemotePassword=[secret]\n");
        // The modes are set after the content is in place, since a 0444 file could no longer be
        // written by an ordinary user.
        fs::permissions(path, c.fileBefore);
        fs::permissions(folder, c.folderBefore);
        IniFile ini(path);
        ini.writeString("DBModule", "RemotePassword", "protected");
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, rw);
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
        // Tightening the modes must not cost content: the other bytes stay, and the value alone
        // changes.
        EXPECT_EQ(readFile(path), "[DBModule]\nRemotePassword=protected\n");
    }

    // Through a symbolic link: the file it names is rewritten and tightened, the link
    // stays, and the link's folder is not the settings file's.
    const fs::path real = dir_.path() / "real";
    // The link lives in a folder apart from its target's, so the checks can tell which of the two
    // was tightened; both start at 0755.
    const fs::path links = dir_.path() / "links";
    fs::create_directories(real);
    fs::create_directories(links);
    fs::permissions(real, fs::perms(0755));
    fs::permissions(links, fs::perms(0755));
    writeFile(real / "kova_tool.ini", "[A]\nx=1\n");
    fs::permissions(real / "kova_tool.ini", fs::perms(0644));
    fs::create_symlink(real / "kova_tool.ini", links / "kova_tool.ini");
    // A temporary object is enough because writeString() saves before it returns.
    IniFile(links / "kova_tool.ini").writeString("A", "x", "2");
    EXPECT_TRUE(fs::is_symlink(links / "kova_tool.ini"));
    EXPECT_EQ(fs::status(real / "kova_tool.ini").permissions() & fs::perms::all, rw);
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(links).permissions() & fs::perms::all, fs::perms(0755));
}

// root rewriting the service user's settings (kova_service --check, --install): the
// file stays the service user's, so that the service can read it, but becomes 0600;
// the folder, not root's, is left alone.
TEST_F(IniFileTest, RootRewritingAnotherUsersSettingsKeepsTheOwner) {
    // Giving a file away with chown takes root's rights, so an ordinary run reports this test as
    // skipped and not as failed.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the file to another user";
    }
    // What matters is that these ids are not root's: a file replaced by a new one would belong to
    // root unless its owner were set again.
    const uid_t uid = 65534;
    const gid_t gid = 65534;
    const fs::path folder = dir_.path() / "KOVA";
    fs::create_directories(folder);
    const fs::path path = folder / "kova_service.ini";
    writeFile(path, "[Log]\nDebug=0\n");
    fs::permissions(path, fs::perms(0644));
    fs::permissions(folder, fs::perms(0755));
    ASSERT_EQ(::chown(path.c_str(), uid, gid), 0);
    ASSERT_EQ(::chown(folder.c_str(), uid, gid), 0);
    IniFile(path).writeString("Log", "Debug", "1");
    // The word struct is required here, because the function stat() hides the type of the same
    // name.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_gid, gid);
    // The mask takes in the set-id and sticky bits beside the nine permission bits, so none of
    // them may have appeared.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // Still 0755, unlike the 0700 a folder gets when its owner does the rewriting.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
}

}  // namespace
}  // namespace kova
