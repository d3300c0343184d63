/*
 * Checks how the database module loads its local and remote connection settings from an INI
 * section, saves them, protects passwords and forms connection names. No test needs a database
 * server, since the connect calls shown here are expected to fail for lack of a file name. The
 * default paths depend on APPDATA, so the fixture points that variable at a fresh directory for
 * the length of a test. Settings usually travel from a written file through IniFile and LoadIni to
 * the getters, and the raw file is read again where its content matters.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/error.h"
#include "core/ini_file.h"
#include "core/password.h"
#include "db/tdbmodule.h"
#include "support/temp_dir.h"

namespace kova::db {
namespace {

// Binary mode matters where two snapshots of a file are compared byte for byte.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream f(path, std::ios::binary);
    f << text;
}

// Redirects APPDATA, which is state of the whole process, and puts it back afterwards. dir_ is a
// member, so it exists before SetUp and outlives TearDown; the variable is restored before the
// directory goes away.
class TDBModuleSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* a = std::getenv("APPDATA");
        // The value is copied at once, because a later setenv may invalidate the pointer that
        // getenv returned.
        savedAppData_ = a ? std::optional<std::string>(a) : std::nullopt;
        ::setenv("APPDATA", dir_.path().c_str(), 1);
    }
    void TearDown() override {
        if (savedAppData_) {
            ::setenv("APPDATA", savedAppData_->c_str(), 1);
        } else {
            ::unsetenv("APPDATA");
        }
    }
    test::TempDir dir_;
    // Empty means that the variable was not set at all, which TearDown restores by unsetting it;
    // an empty string would be a different state.
    std::optional<std::string> savedAppData_;
};

TEST_F(TDBModuleSettings, ConnectionNames) {
    struct Case {
        const char* server;
        const char* port;
        const char* file;
        const char* expected;
    };
    // The form is server/port:file. Without a port the slash goes too, and without a server the
    // port is ignored and the file stands alone, as for a local path.
    const std::vector<Case> cases{
        {"db1", "3050", "KOVADB", "db1/3050:KOVADB"},
        {"db1", "", "KOVADB", "db1:KOVADB"},
        {"", "3050", "KOVADB", "KOVADB"},
        {"", "", "/var/lib/kova/LM-TOOL.FDB", "/var/lib/kova/LM-TOOL.FDB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        TDBModule dm;
        // The port comes first, since a port set after server and file does not change the name
        // that has already been formed.
        dm.setLocalPort(c.port);
        dm.setLocalServer(c.server);
        dm.setLocalDBFile(c.file);
        EXPECT_EQ(dm.LocalDBName(), c.expected);
        dm.setRemotePort(c.port);
        dm.setRemoteServer(c.server);
        dm.setRemoteDBFile(c.file);
        EXPECT_EQ(dm.RemoteDBName(), c.expected);
    }
}

TEST_F(TDBModuleSettings, EmptyFileKeepsTheNameAndPortWaitsForConnect) {
    TDBModule dm;
    dm.setLocalServer("db1");
    dm.setLocalDBFile("KOVADB");
    EXPECT_EQ(dm.LocalDBName(), "db1:KOVADB");
    // An empty file name does not rebuild the connection name, so the previous one stays in place.
    dm.setLocalDBFile("");
    EXPECT_EQ(dm.LocalDBName(), "db1:KOVADB");
    dm.setLocalDBFile("KOVADB");
    dm.setLocalPort("3051");
    EXPECT_EQ(dm.LocalDBName(), "db1:KOVADB");  // the port counts from the next connect
}

TEST_F(TDBModuleSettings, MissingFileGivesDefaultsAndWritesNothing) {
    const std::string path = dir_.file("none.ini");
    IniFile ini(path);
    TDBModule dm;
    dm.LoadIni(ini, "");
    EXPECT_EQ(dm.LocalServer(), "localhost");
    // The default file lies below APPDATA, here the temporary directory of the fixture.
    EXPECT_EQ(dm.LocalDBFile(), (dir_.path() / "Tovimark" / "KOVA" / "LM-TOOL.FDB").string());
    EXPECT_EQ(dm.LocalUserID(), "SYSDBA");
    EXPECT_EQ(dm.LocalPassword(), "");
    EXPECT_EQ(dm.LocalRoleName(), "");
    EXPECT_EQ(dm.LocalCharSet(), "UTF8");
    EXPECT_EQ(dm.LocalPort(), "3050");
    EXPECT_EQ(dm.RemoteServer(), "localhost");
    EXPECT_EQ(dm.RemoteDBFile(), "KOVADB");
    EXPECT_EQ(dm.RemoteUserID(), "SYSDBA");
    EXPECT_EQ(dm.RemotePassword(), "");
    EXPECT_EQ(dm.RemoteCharSet(), "UTF8");
    EXPECT_EQ(dm.RemotePort(), "3060");
    EXPECT_FALSE(dm.LocalClientLib().empty());
    // Loading may fill in defaults, but it must not create the file.
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(TDBModule::IniFileName(), dir_.path() / "Tovimark" / "KOVA" / "kova_tool.ini");
}

TEST_F(TDBModuleSettings, PlainPasswordsAreProtectedOnFirstRead) {
    const std::string path = dir_.file("kova_tool.ini");
    // Square brackets around a value mark it as a plain password that someone typed into the file.
    writeFile(path, "[DBModule]\nLocalPassword=[secret]\nRemotePassword=[パス]\nLocalDBFile=/x.fdb\n");
    {
        // The scope ends this IniFile and module before the file is opened again, so the checks
        // below see what was really stored.
        IniFile ini(path);
        TDBModule dm;
        dm.LoadIni(ini);
        EXPECT_EQ(dm.LocalPassword(), "secret");
        EXPECT_EQ(dm.RemotePassword(), "パス");
    }
    IniFile reread(path);
    // This comparison works because EncryptString gives the same result for the same password;
    // with a random salt it would have to decrypt instead.
    EXPECT_EQ(reread.readString("DBModule", "LocalPassword", ""), EncryptString("secret"));
    EXPECT_EQ(reread.readString("DBModule", "RemotePassword", ""), EncryptString("パス"));

    // The second load meets passwords that are already protected. It has to decrypt them and leave
    // the file byte for byte as it was, or they would be encrypted once more on another start.
    const std::string before = slurp(path);
    TDBModule dm2;
    dm2.LoadIni(reread);
    EXPECT_EQ(dm2.LocalPassword(), "secret");
    EXPECT_EQ(dm2.RemotePassword(), "パス");
    EXPECT_EQ(slurp(path), before);
}

TEST_F(TDBModuleSettings, StoredPasswordForms) {
    struct Case {
        std::string stored;
        std::string expected;
    };
    // An empty value and a pair of brackets with nothing inside both mean an empty password. The
    // last row is the protected form, which is decrypted.
    const std::vector<Case> cases{
        {"[]", ""},
        {"", ""},
        {"[a b]", "a b"},
        {EncryptString("masterkey"), "masterkey"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        const std::string path = dir_.file("forms.ini");
        writeFile(path, "[DBModule]\nRemotePassword=" + c.stored + "\n");
        IniFile ini(path);
        TDBModule dm;
        dm.LoadIni(ini);
        EXPECT_EQ(dm.RemotePassword(), c.expected);
    }
    // A single "[" is not the plain form: it goes to decryption and yields some text,
    // and the key is left as it was.
    const std::string path = dir_.file("bracket.ini");
    writeFile(path, "[DBModule]\nRemotePassword=[\n");
    IniFile ini(path);
    TDBModule dm;
    EXPECT_NO_THROW(dm.LoadIni(ini));
    // A new IniFile reads the file itself, so the check does not depend on what ini holds in
    // memory.
    EXPECT_EQ(IniFile(path).readString("DBModule", "RemotePassword", ""), "[");
}

TEST_F(TDBModuleSettings, SaveThenLoadRestoresEverySavedSetting) {
    const std::string path = dir_.file("round.ini");
    TDBModule a;
    // The empty server is saved on purpose: it has to come back as empty and not as the default
    // "localhost", which would turn the local path into a network name.
    a.setLocalServer("");
    a.setLocalDBFile("/data/LM-TOOL.FDB");
    a.setLocalUserID("KOVA");
    // The semicolon, the equals sign and the brackets could be mistaken for INI syntax or for the
    // plain password form if the text were stored as it is.
    a.setLocalPassword("l0cal;pw=[x]");
    a.setLocalRoleName("RDB$ADMIN");
    a.setLocalCharSet("WIN1252");
    a.setLocalPort("3051");
    a.setLocalClientLib("/opt/fb/libfbclient.so");
    a.setRemoteServer("dbhost");
    a.setRemoteDBFile("/srv/kova.fdb");
    a.setRemoteUserID("SYSDBA");
    a.setRemotePassword("日本語パスワード");
    a.setRemoteRoleName("");
    a.setRemoteCharSet("UTF8");
    a.setRemotePort("3050");
    a.setRemoteClientLib("/opt/fb/other.so");
    {
        // Saving finishes and this IniFile is gone before the file is read back.
        IniFile ini(path);
        a.SaveIni(ini, "");
    }
    const std::string text = slurp(path);
    // Both the local and the remote key would contain this text, so one search covers the two.
    EXPECT_EQ(text.find("ClientLib"), std::string::npos);
    EXPECT_EQ(text.find("l0cal;pw"), std::string::npos) << "passwords are stored protected";

    IniFile ini(path);
    TDBModule b;
    b.LoadIni(ini);
    EXPECT_EQ(b.LocalServer(), "");
    EXPECT_EQ(b.LocalDBFile(), "/data/LM-TOOL.FDB");
    EXPECT_EQ(b.LocalUserID(), "KOVA");
    EXPECT_EQ(b.LocalPassword(), "l0cal;pw=[x]");
    EXPECT_EQ(b.LocalRoleName(), "RDB$ADMIN");
    EXPECT_EQ(b.LocalCharSet(), "WIN1252");
    EXPECT_EQ(b.LocalPort(), "3051");
    EXPECT_EQ(b.RemoteServer(), "dbhost");
    EXPECT_EQ(b.RemoteDBFile(), "/srv/kova.fdb");
    EXPECT_EQ(b.RemotePassword(), "日本語パスワード");
    EXPECT_EQ(b.RemotePort(), "3050");
    // No port appears although 3051 was loaded, because the server is empty.
    EXPECT_EQ(b.LocalDBName(), "/data/LM-TOOL.FDB");
    // The port is read after the server and file, so it joins the name at connect time.
    EXPECT_EQ(b.RemoteDBName(), "dbhost:/srv/kova.fdb");
    EXPECT_NE(b.LocalClientLib(), "/opt/fb/libfbclient.so") << "client libraries are never saved";
}

TEST_F(TDBModuleSettings, OtherSectionName) {
    const std::string path = dir_.file("svc.ini");
    // The same key stands in both sections with different values, so the result shows which
    // section was read.
    writeFile(path, "[Other]\nRemoteDBFile=ALT\n[DBModule]\nRemoteDBFile=MAIN\n");
    IniFile ini(path);
    TDBModule dm;
    dm.LoadIni(ini, "Other");
    EXPECT_EQ(dm.RemoteDBFile(), "ALT");
    // An empty section name selects DBModule, and a second load replaces the values of the first.
    dm.LoadIni(ini, "");
    EXPECT_EQ(dm.RemoteDBFile(), "MAIN");
}

TEST_F(TDBModuleSettings, ConnectWithoutFileNamesTheMissingSetting) {
    // LoadIni is not called, so not even the default file name is present and the connect has
    // nothing to open.
    TDBModule dm;
    try {
        dm.LocalConnect();
        // FAIL returns from the test and throws nothing, so the handler below cannot swallow it.
        FAIL() << "connect without a file must fail";
    } catch (const kova::Error& e) {
        // The text says that no database file has been specified.
        EXPECT_STREQ(e.what(), "データベースファイルが指定されていません");
    }
    EXPECT_FALSE(dm.LocalConnected());
    EXPECT_THROW(dm.RemoteConnect(), kova::Error);
}

}  // namespace
}  // namespace kova::db
