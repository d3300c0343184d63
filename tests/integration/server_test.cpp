// Attachments through the local Firebird server over TCP.
#include <gtest/gtest.h>

#include <unistd.h>

#include "core/error.h"
#include "core/ini_file.h"
#include "db/db_error.h"
#include "db/schema.h"
#include "db/statement.h"
#include "db/tdbmodule.h"
#include "db/transaction_guard.h"
#include "support/fb_test_env.h"
#include "support/temp_dir.h"

namespace kova::db {
namespace {

// Exercises the database module over TCP against a running Firebird server on this machine:
// connecting, reading, writing, losing uncommitted work on a disconnect, and reporting refused
// connections. The fixture creates a fresh schema database through the server before a test body
// runs and drops it through a separate attachment afterwards. The tests fill a module's settings
// by setters or from an ini file, connect, and check either the data or the text of the error
// thrown.
class ServerDb : public ::testing::Test {
  protected:
    void SetUp() override {
        password = test::serverPassword();
        file = dir.file("server.fdb");
        test::createSchemaDatabase(test::serverParams(file), true);
    }
    // A database that cannot be attached or dropped is passed over silently, so that cleanup does
    // not fail a test whose own checks passed.
    void TearDown() override {
        Attachment att;
        try {
            att.attach(test::serverParams(file));
            att.dropDatabase();
        } catch (...) {
        }
    }
    // Members are destroyed after TearDown, so the folder still exists while the server drops the
    // database in it.
    test::TempDir dir;
    std::string password;
    std::string file;
};

TEST_F(ServerDb, ModuleConnectsThroughServerAndPort) {
    TDBModule dm;
    dm.setRemoteServer("localhost");
    dm.setRemotePort("3050");
    dm.setRemoteDBFile(file);
    dm.setRemoteUserID("SYSDBA");
    dm.setRemotePassword(password);
    dm.RemoteConnect();
    EXPECT_EQ(dm.RemoteDBName(), "localhost/3050:" + file);
    EXPECT_TRUE(dm.RemoteConnected());
    // Each call starts its own read transaction, so it sees what was committed up to then and also
    // works on the connection opened after the reconnect.
    const auto count = [&](const std::string& sql) {
        TransactionGuard read(dm.dbRemote, {Access::Read});
        Statement q(dm.dbRemote, read.transaction(), sql);
        q.execute();
        const int n = q.field(0).asInt();
        q.close();
        read.commit();
        return n;
    };
    EXPECT_EQ(count("select count(*) from VERINFO"), static_cast<int>(schemaSteps().size()));
    {
        TransactionGuard write(dm.dbRemote);
        Statement(dm.dbRemote, write.transaction(), "update or insert into PRODUCT(PRODUCT) values('X')")
            .execute();
        write.commit();
    }
    // Work a unit left uncommitted when the connection closes is undone by the close.
    Transaction open(dm.dbRemote);
    // 'Y' is written like 'X' but never committed; the two counts after the reconnect differ for
    // that reason alone.
    open.start();
    Statement(dm.dbRemote, open, "update or insert into PRODUCT(PRODUCT) values('Y')").execute();
    dm.RemoteDisConnect();
    EXPECT_FALSE(dm.RemoteConnected());
    // The Transaction object outlives the connection it was started on, so the disconnect has to
    // reach it and leave it inactive.
    EXPECT_FALSE(open.active());
    dm.RemoteConnect();
    EXPECT_EQ(count("select count(*) from PRODUCT where PRODUCT = 'X'"), 1);
    EXPECT_EQ(count("select count(*) from PRODUCT where PRODUCT = 'Y'"), 0);
}

TEST_F(ServerDb, ConnectFailuresCarryThePrefixAndTheEnginesText) {
    struct Case {
        std::string server, port, file, password;
        std::string fragment;
    };
    // Each row spoils one thing and keeps the rest valid: first the password, then the file, then
    // the port.
    const std::vector<Case> cases{
        {"localhost", "", file, "wrong-password", "password"},
        {"localhost", "", dir.file("missing.fdb"), password, "missing.fdb"},
        {"localhost", "1", file, password, ""},  // nothing listens on port 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server + "/" + c.port + ":" + c.file);
        TDBModule dm;
        dm.setLocalServer(c.server);
        dm.setLocalPort(c.port);
        dm.setLocalDBFile(c.file);
        dm.setLocalUserID("SYSDBA");
        dm.setLocalPassword(c.password);
        try {
            dm.LocalConnect();
            // FAIL returns from the test instead of throwing, so the handler below does not catch
            // it and the remaining cases do not run.
            FAIL() << "connect must fail";
        } catch (const kova::Error& e) {
            const std::string msg = e.what();
            // rfind with start position 0 can match only at the front, which makes this a
            // starts-with check.
            EXPECT_EQ(msg.rfind("データベースに接続できません:", 0), 0u) << msg;
            EXPECT_GT(msg.size(), std::string("データベースに接続できません:").size()) << msg;
            EXPECT_NE(msg.find(c.fragment), std::string::npos) << msg;
        }
        EXPECT_FALSE(dm.LocalConnected());
    }
}

TEST_F(ServerDb, MalformedProtectedPasswordShowsAsALoginError) {
    // A protected text that does not decode gives some wrong password, which the
    // server refuses like any other; nothing crashes on the way.
    for (const std::string stored :
         {"!!!not-base64!!!", "QQ", "[", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="}) {
        SCOPED_TRACE(stored);
        const std::string path = dir.file("bad.ini");
        {
            IniFile ini(path);
            ini.writeString("DBModule", "RemoteServer", "localhost");
            ini.writeString("DBModule", "RemotePort", "3050");
            ini.writeString("DBModule", "RemoteDBFile", file);
            // The same file is rewritten in each round, and the password is the one value that
            // changes.
            ini.writeString("DBModule", "RemotePassword", stored);
        }
        IniFile ini(path);
        TDBModule dm;
        dm.LoadIni(ini);
        try {
            dm.RemoteConnect();
            FAIL() << "a wrong password must not connect";
        } catch (const kova::Error& e) {
            const std::string msg = e.what();
            EXPECT_EQ(msg.rfind("データベースに接続できません:", 0), 0u) << msg;
            // Finding this word shows that the login was refused, not that the host, port or file
            // was wrong.
            EXPECT_NE(msg.find("password"), std::string::npos) << msg;
        }
    }
}

}  // namespace
}  // namespace kova::db
