// kova_admin as an administrator runs it.
#include <gtest/gtest.h>

#include <fstream>

#include "core/password.h"
#include "db/attachment.h"
#include "db/schema.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "support/child_process.h"
#include "support/fb_test_env.h"
#include "support/temp_dir.h"

namespace kova::db {
namespace {

// The argument list is taken by value because the program path is inserted in front of it. The
// input text goes to the child process, and env entries have the form NAME=value.
test::RunResult admin(std::vector<std::string> args, const std::string& input = {},
                      const std::vector<std::string>& env = {}) {
    args.insert(args.begin(), KOVA_ADMIN_BIN);
    return test::runProcess(args, input, env);
}

// Counts newline characters, so a last line without one is not counted. Expecting 1 therefore also
// demands that the message ends its line.
size_t lineCount(const std::string& s) {
    return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

TEST(AdminE2E, CreateThenUpgradeGivesTheCurrentSchema) {
    test::TempDir dir;
    const std::string db = dir.file("KOVADB.FDB");
    auto created = admin({"create-db", db});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    EXPECT_TRUE(std::filesystem::exists(db));

    auto upgraded = admin({"upgrade", db});
    ASSERT_EQ(upgraded.exitCode, 0) << upgraded.err;
    EXPECT_NE(upgraded.out.find("1.1 ZEPRA Pro対応\n"), std::string::npos) << upgraded.out;
    EXPECT_NE(upgraded.out.find("1.9 LOG_SUMMARYにインデックスを追加\n"), std::string::npos) << upgraded.out;
    EXPECT_NE(upgraded.out.find("1.10 フィーチャー名・製品名を30文字に拡張\n"), std::string::npos)
        << upgraded.out;
    // One line for each schema step and one more. The count follows schemaSteps(), so a new step
    // needs no change here.
    EXPECT_EQ(lineCount(upgraded.out), schemaSteps().size() + 1) << upgraded.out;

    // A second run finds nothing to do and prints this single line. The version in it is written
    // out, so it must be changed when a later schema step is added.
    auto again = admin({"upgrade", db});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, "スキーマは最新です (1.14)\n");

    Attachment att;
    att.attach(test::embeddedParams(db));
    Transaction tr(att, {Access::Read});
    tr.start();
    Statement q(att, tr, "select count(*) as N from VERINFO");
    q.execute();
    // VERINFO holds one row per step. As this is read after both runs, it also shows that the
    // repeated upgrade added no rows.
    EXPECT_EQ(q.field("N").asInt(), static_cast<int>(schemaSteps().size()));
    // The database's default character set is UTF8.
    Statement cs(att, tr, "select trim(RDB$CHARACTER_SET_NAME) as CS from RDB$DATABASE");
    cs.execute();
    EXPECT_EQ(cs.field("CS").asString(), "UTF8");
}

TEST(AdminE2E, CreateRefusesAnExistingDatabaseAndChangesNothing) {
    test::TempDir dir;
    const std::string db = dir.file("KOVADB.FDB");
    ASSERT_EQ(admin({"create-db", db}).exitCode, 0);
    ASSERT_EQ(admin({"upgrade", db}).exitCode, 0);
    // Time and size are taken after the upgrade, so a create-db that rewrote or replaced the file
    // would show up in the comparison below.
    const auto before = std::filesystem::last_write_time(db);
    const auto size = std::filesystem::file_size(db);

    auto again = admin({"create-db", db});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(lineCount(again.err), 1u) << again.err;
    EXPECT_NE(again.err.find("既に存在します"), std::string::npos) << again.err;
    EXPECT_EQ(std::filesystem::last_write_time(db), before);
    EXPECT_EQ(std::filesystem::file_size(db), size);
}

TEST(AdminE2E, FailuresGiveOneLineAndExitCodeOne) {
    test::TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string fragment;
    };
    // Each case pairs a command line with a fragment its error must contain. They cover databases
    // that cannot be opened or created, a missing argument, an unknown command or option, an
    // option without its value, and no arguments. In localhost/1 the number is a port, where no
    // database server is expected.
    const std::vector<Case> cases{
        {{"upgrade", dir.file("missing.fdb")}, "データベースに接続できません:"},
        {{"upgrade"}, "DATABASE"},
        {{"create-db", dir.file("nodir/sub/x.fdb")}, "データベースを作成できません:"},
        {{"create-db", "localhost/1:" + dir.file("x.fdb")}, "データベースを作成できません:"},
        {{"frobnicate"}, "不明なコマンド"},
        {{"upgrade", "a.fdb", "--bogus"}, "不明なオプション"},
        {{"upgrade", "a.fdb", "--user"}, "--user"},
        {{}, "コマンド"},
    };
    for (const auto& c : cases) {
        // The last case has no arguments, so args[0] may not be read there.
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
        auto r = admin(c.args);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(lineCount(r.err), 1u) << r.err;
        EXPECT_NE(r.err.find(c.fragment), std::string::npos) << r.err;
    }
}

// Needs a database server running on this machine. The database is created without a port and
// upgraded through 3050, the Firebird default, so both names reach the same server. The password
// is passed once as a separate argument and once after an equals sign, which covers both
// spellings.
TEST(AdminE2E, WrongServerPasswordIsReported) {
    test::TempDir dir;
    const std::string db = dir.file("srv.fdb");
    const std::string password = test::serverPassword();
    auto created = admin({"create-db", "localhost:" + db, "--user", "SYSDBA", "--password", password});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    auto wrong = admin({"upgrade", "localhost/3050:" + db, "--password", "not-it"});
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_NE(wrong.err.find("データベースに接続できません:"), std::string::npos) << wrong.err;
    EXPECT_EQ(lineCount(wrong.err), 1u) << wrong.err;
    auto ok = admin({"upgrade", "localhost/3050:" + db, "--password=" + password});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    // The full number of lines shows that the attempt with the wrong password had applied no step.
    EXPECT_EQ(lineCount(ok.out), schemaSteps().size() + 1) << ok.out;
    Attachment att;
    att.attach(test::serverParams(db));
    // The database was created through the server, so it is also removed through it, before the
    // temporary folder goes.
    att.dropDatabase();
}

TEST(AdminE2E, ProtectPrintsTheProtectedForm) {
    auto r = admin({"protect"}, "s3cret パス\n");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The test computes the same text in its own process, so equal input and passphrase must give
    // equal output. The newline that ends the input is not part of the password.
    EXPECT_EQ(r.out, EncryptString("s3cret パス") + "\n");
    // The newline printed after the protected form is cut off before decrypting.
    EXPECT_EQ(DecryptPassword(r.out.substr(0, r.out.size() - 1)), "s3cret パス");
    // The passphrase setting changes the form; both programs then read it alike.
    auto other = admin({"protect"}, "s3cret パス\n", {"KOVA_PASSPHRASE=another1"});
    ASSERT_EQ(other.exitCode, 0);
    EXPECT_NE(other.out, r.out);
    EXPECT_EQ(DecryptPassword(other.out.substr(0, other.out.size() - 1), "another1"), "s3cret パス");
}

// Help wins over the check for required arguments: upgrade alone fails with code 1, but with
// --help it exits with 0 and writes only to standard output.
TEST(AdminE2E, HelpEverywhere) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"create-db", "--help"}, {"upgrade", "--help"}, {"protect", "--help"}}) {
        SCOPED_TRACE(args[0]);
        auto r = admin(args);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_NE(r.out.find("使い方"), std::string::npos);
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
}  // namespace kova::db
