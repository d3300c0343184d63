// The indexes that are created where missing, outside the versioned upgrade steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "db/db_error.h"
#include "db/schema.h"
#include "db/statement.h"
#include "db/tdbmodule.h"
#include "db/transaction_guard.h"
#include "support/child_process.h"
#include "support/fb_test_env.h"
#include "support/temp_dir.h"

namespace kova::db {
namespace {

using Names = std::vector<std::string>;

// Name, descending flag and segments of the supplementary indexes of a database.
Names replTimeIndexes(const ConnectParams& p) {
    return test::queryRows(
        p,
        "select trim(i.RDB$INDEX_NAME), coalesce(i.RDB$INDEX_TYPE, 0), "
        "trim(i.RDB$RELATION_NAME), trim(s.RDB$FIELD_NAME) "
        "from RDB$INDICES i join RDB$INDEX_SEGMENTS s on s.RDB$INDEX_NAME = i.RDB$INDEX_NAME "
        "where i.RDB$INDEX_NAME starting with 'LM_LOG_REPLTIME' order by 1");
}

const Names kBoth{"LM_LOG_REPLTIME_ASC|0|LM_LOG|REPLTIME", "LM_LOG_REPLTIME_DESC|1|LM_LOG|REPLTIME"};

Names versions(const ConnectParams& p) {
    return test::queryRows(p, "select DBVERSION from VERINFO order by DBVERSION");
}

const Names kAllVersions{"1.1", "1.10", "1.11", "1.12", "1.13", "1.14", "1.2",
                         "1.3", "1.4",  "1.5",  "1.6",  "1.7",  "1.8",  "1.9"};

TEST(SupplementaryIndexes, TheBuiltInFileNamesBothReplicationTimeIndexes) {
    const auto& indexes = supplementaryIndexes();
    ASSERT_EQ(indexes.size(), 2u);
    EXPECT_EQ(indexes[0].name, "LM_LOG_REPLTIME_ASC");
    EXPECT_EQ(indexes[1].name, "LM_LOG_REPLTIME_DESC");
    EXPECT_EQ(indexes[1].sql, "CREATE DESCENDING INDEX LM_LOG_REPLTIME_DESC ON LM_LOG (REPLTIME)");
}

// A database upgraded before the indexes existed gains them at the next version check,
// both the cache and the server database; the schema version and the data stay as they
// were, and a second check changes nothing.
TEST(SupplementaryIndexes, VersionCheckAddsThemToEarlierDatabasesWithoutANewVersion) {
    test::TempDir dir;
    const std::string local = dir.file("LM-TOOL.FDB");
    const std::string remote = dir.file("KOVADB.FDB");
    test::createSchemaDatabase(test::embeddedParams(local), true);
    test::createSchemaDatabase(test::embeddedParams(remote), true);
    ASSERT_TRUE(replTimeIndexes(test::embeddedParams(remote)).empty());
    {
        Attachment att;
        att.attach(test::embeddedParams(remote));
        Transaction t(att);
        t.start();
        att.executeImmediate(t,
                             "insert into LM_LOG (LOGKEY, LOGTIME, STATUS, PRODUCT) values (1, "
                             "timestamp '2024-04-01 09:00:00', 'OUT', 'ZEPRA')");
        t.commit();
    }

    TDBModule dm;
    dm.setLocalServer("");
    dm.setLocalDBFile(local);
    dm.setRemoteServer("");
    dm.setRemoteDBFile(remote);
    dm.LocalConnect();
    dm.RemoteConnect();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(dm.VersionCheck()) << "no schema step runs for the indexes";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    for (const auto& file : {local, remote}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(replTimeIndexes(test::embeddedParams(file)), kBoth);
        EXPECT_EQ(versions(test::embeddedParams(file)), kAllVersions);
    }
    EXPECT_EQ(test::queryRows(test::embeddedParams(remote), "select LOGKEY, STATUS from LM_LOG"),
              Names{"1|OUT"});

    // Present now: nothing is created or reported again.
    EXPECT_FALSE(dm.VersionCheck());
    const IndexCheck again = ensureIndexes(dm.dbRemote);
    EXPECT_TRUE(again.created.empty());
    EXPECT_TRUE(again.failures.empty());
    EXPECT_EQ(replTimeIndexes(test::embeddedParams(remote)), kBoth);
}

// On a database of the base schema alone (before any step) the indexes can be made as
// well, and the steps still run afterwards.
TEST(SupplementaryIndexes, EnsureOnABaseSchemaThenTheSteps) {
    test::TempDir dir;
    const std::string file = dir.file("KOVADB.FDB");
    test::createSchemaDatabase(test::embeddedParams(file), false);
    {
        Attachment att;
        att.attach(test::embeddedParams(file));
        const IndexCheck first = ensureIndexes(att);
        EXPECT_EQ(first.created, (Names{"LM_LOG_REPLTIME_ASC", "LM_LOG_REPLTIME_DESC"}));
        EXPECT_TRUE(first.failures.empty());
        EXPECT_TRUE(versions(test::embeddedParams(file)).empty());
    }
    TDBModule dm;
    dm.setLocalServer("");
    dm.setLocalDBFile(file);
    dm.LocalConnect();
    for (const auto& s : schemaSteps()) {
        EXPECT_TRUE(dm.DbUpdateLocal(s.version, s.comment, s.script));
    }
    EXPECT_EQ(versions(test::embeddedParams(file)), kAllVersions);
    EXPECT_EQ(replTimeIndexes(test::embeddedParams(file)), kBoth);
}

// Only the missing one is created when the other exists already.
TEST(SupplementaryIndexes, OnlyTheMissingOneIsCreated) {
    test::TempDir dir;
    const std::string file = dir.file("KOVADB.FDB");
    test::createSchemaDatabase(test::embeddedParams(file), true);
    Attachment att;
    att.attach(test::embeddedParams(file));
    {
        Transaction t(att);
        t.start();
        att.executeImmediate(t, supplementaryIndexes()[1].sql);
        t.commit();
    }
    const IndexCheck r = ensureIndexes(att);
    EXPECT_EQ(r.created, Names{"LM_LOG_REPLTIME_ASC"});
    EXPECT_TRUE(r.failures.empty());
    EXPECT_EQ(replTimeIndexes(test::embeddedParams(file)), kBoth);
}

// A user who may not alter LM_LOG (not its owner, not an administrator) gets the
// failures reported, per index, and the version check goes on without them.
class IndexRights : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device rd;
        user = "KOVA_NOIDX_" + std::to_string(rd() % 1000000);
        file = dir.file("KOVADB.FDB");
        test::createSchemaDatabase(test::serverParams(file), true);
        admin("create user " + user + " password 'noidx1'");
        // Enough to read the schema version, nothing to change the tables.
        Attachment att;
        att.attach(test::serverParams(file));
        Transaction t(att);
        t.start();
        att.executeImmediate(t, "grant select on VERINFO to " + user);
        t.commit();
        att.detach();
    }
    void TearDown() override {
        try {
            admin("drop user " + user);
        } catch (const std::exception&) {
        }
        try {
            Attachment att;
            att.attach(test::serverParams(file));
            att.dropDatabase();
        } catch (const std::exception&) {
        }
    }
    // A statement on the security database's users, through a database of the server.
    void admin(const std::string& sql) {
        Attachment att;
        att.attach(test::serverParams(file));
        Transaction t(att);
        t.start();
        att.executeImmediate(t, sql);
        t.commit();
        att.detach();
    }

    test::TempDir dir;
    std::string file;
    std::string user;
};

TEST_F(IndexRights, AUserWithoutTheRightIsReportedAndTheCheckGoesOn) {
    TDBModule dm;
    for (bool local : {true, false}) {
        if (local) {
            dm.setLocalServer("localhost");
            dm.setLocalPort("3050");
            dm.setLocalDBFile(file);
            dm.setLocalUserID(user);
            dm.setLocalPassword("noidx1");
        } else {
            dm.setRemoteServer("localhost");
            dm.setRemotePort("3050");
            dm.setRemoteDBFile(file);
            dm.setRemoteUserID(user);
            dm.setRemotePassword("noidx1");
        }
    }
    dm.LocalConnect();
    dm.RemoteConnect();

    const IndexCheck direct = ensureIndexes(dm.dbLocal);
    EXPECT_TRUE(direct.created.empty());
    ASSERT_EQ(direct.failures.size(), 2u);
    EXPECT_EQ(direct.failures[0].name, "LM_LOG_REPLTIME_ASC");
    EXPECT_EQ(direct.failures[1].name, "LM_LOG_REPLTIME_DESC");
    EXPECT_NE(direct.failures[0].message.find("permission"), std::string::npos) << direct.failures[0].message;

    testing::internal::CaptureStderr();
    bool applied = true;
    EXPECT_NO_THROW(applied = dm.VersionCheck());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(applied);
    // Each index of each connection, as an error line.
    for (const char* name : {"LM_LOG_REPLTIME_ASC", "LM_LOG_REPLTIME_DESC"}) {
        size_t n = 0;
        for (size_t at = err.find(std::string("<3>インデックス ") + name); at != std::string::npos;
             at = err.find(std::string("<3>インデックス ") + name, at + 1)) {
            ++n;
        }
        EXPECT_EQ(n, 2u) << err;
    }
    // The connections are still usable.
    TransactionGuard read(dm.dbRemote, {Access::Read});
    Statement q(dm.dbRemote, read.transaction(), "select count(*) from VERINFO");
    q.execute();
    EXPECT_EQ(q.field(0).asInt(), static_cast<int>(schemaSteps().size()));
    EXPECT_TRUE(replTimeIndexes(test::serverParams(file)).empty());
}

TEST_F(IndexRights, AdminUpgradeWarnsAndSucceeds) {
    const auto r = test::runProcess(
        {KOVA_ADMIN_BIN, "upgrade", "localhost:" + file, "--user", user, "--password", "noidx1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "スキーマは最新です (1.14)\n");
    EXPECT_NE(r.err.find("警告: インデックス LM_LOG_REPLTIME_ASC を作成できません"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("警告: インデックス LM_LOG_REPLTIME_DESC を作成できません"), std::string::npos)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
}

// kova_admin: a new database has the indexes from the start; an upgrade of a database
// made without them adds them and says so once.
TEST(SupplementaryIndexes, AdminCreateAndUpgrade) {
    test::TempDir dir;
    const std::string fresh = dir.file("NEW.FDB");
    auto created = test::runProcess({KOVA_ADMIN_BIN, "create-db", fresh});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    EXPECT_EQ(created.out, "データベースを作成しました: " + fresh +
                               "\nインデックスを作成しました: LM_LOG_REPLTIME_ASC\n"
                               "インデックスを作成しました: LM_LOG_REPLTIME_DESC\n");
    EXPECT_EQ(replTimeIndexes(test::embeddedParams(fresh)), kBoth);

    const std::string old = dir.file("OLD.FDB");
    test::createSchemaDatabase(test::embeddedParams(old), true);
    auto upgraded = test::runProcess({KOVA_ADMIN_BIN, "upgrade", old});
    ASSERT_EQ(upgraded.exitCode, 0) << upgraded.err;
    EXPECT_EQ(upgraded.out,
              "スキーマは最新です (1.14)\nインデックスを作成しました: LM_LOG_REPLTIME_ASC\n"
              "インデックスを作成しました: LM_LOG_REPLTIME_DESC\n");
    EXPECT_EQ(replTimeIndexes(test::embeddedParams(old)), kBoth);
    EXPECT_EQ(versions(test::embeddedParams(old)), kAllVersions);

    auto again = test::runProcess({KOVA_ADMIN_BIN, "upgrade", old});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, "スキーマは最新です (1.14)\n");
    EXPECT_EQ(again.err, "");
}

}  // namespace
}  // namespace kova::db
