// `kova_report sync` end to end: the real binary with a settings file of the tool.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "support/child_process.h"
#include "sync_fixture.h"

namespace kova::test {
namespace {

// Runs the kova_report executable as a child process and judges it by exit code, standard output,
// standard error and the rows left in the databases. Each test writes a settings file into a
// temporary folder, and the child finds it because its APPDATA points there. SyncEnv supplies the
// databases with usage records. The success test works on copies of them, while the refusal test
// uses the server database in place.
const std::string P = "ZEPRA";

class ReportSync : public ::testing::Test {
  protected:
    // The tool's settings file under APPDATA, naming the two databases.
    void writeSettings(const std::string& cache, const std::string& server) {
        const auto folder = appData.path() / "Tovimark" / "KOVA";
        std::filesystem::create_directories(folder);
        std::ofstream f(folder / "kova_tool.ini");
        f << "[DBModule]\nLocalServer=\nLocalDBFile=" << cache
          << "\nLocalPassword=[]\nRemoteServer=\nRemoteDBFile=" << server << "\nRemotePassword=[]\n";
    }
    // Puts the binary's path ahead of the given arguments and redirects APPDATA for the child, so
    // the settings read are those of this test.
    RunResult run(const std::vector<std::string>& args) {
        std::vector<std::string> argv{KOVA_REPORT_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        return runProcess(argv, {}, {"APPDATA=" + appData.path().string()});
    }
    // GoogleTest builds a new fixture for each test, so a test that skips writeSettings starts
    // without a settings file.
    TempDir appData;
};

TEST_F(ReportSync, CopiesSummarisesAndPrintsEachTable) {
    std::vector<std::string> sessions;
    std::string cacheFile, serverFile;
    {
        SyncEnv env;
        env.restart(-100, 1);
        env.add(
            {{"OUT", P, "a", "PC1", 0, ""}, {"IN", P, "a", "PC1", 100, ""}, {"OUT", P, "b", "PC2", 200, ""}});
        cacheFile = env.cacheParams().database;
        serverFile = env.serverParams().database;
        // The files outlive the fixture's connections in a folder of their own.
        std::filesystem::copy_file(cacheFile, appData.file("cache.fdb"));
        std::filesystem::copy_file(serverFile, appData.file("server.fdb"));
    }
    writeSettings(appData.file("cache.fdb"), appData.file("server.fdb"));
    const auto r = run({"sync"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Four rows are the start record plus the three events.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("^LM_LOG 4 rows [0-9]+ ms\n"))) << r.out;
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("\nUSERTITLE 0 rows [0-9]+ ms\nsummary [0-9]+ ms\ntotal [0-9]+ ms\n$")))
        << r.out;
    sessions = queryRows(embeddedParams(appData.file("cache.fdb")),
                         "select OUTKEY, INKEY, COUNTER from LOG_SUMMARY order by OUTKEY");
    // The start record takes key 1, so a's checkout is 2 and its checkin 3, a closed session with
    // counter 0. b's checkout, key 4, has no checkin and stays open with INKEY 0 and counter 1.
    EXPECT_EQ(sessions, (std::vector<std::string>{"2|3|0", "4|0|1"}));

    // Clearing first must make the tool copy all four records again and rebuild the same sessions.
    const auto again = run({"sync", "--clear"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_TRUE(std::regex_search(again.out, std::regex("^clear [0-9]+ ms\nLM_LOG 4 rows"))) << again.out;
    EXPECT_EQ(queryRows(embeddedParams(appData.file("cache.fdb")),
                        "select OUTKEY, INKEY, COUNTER from LOG_SUMMARY order by OUTKEY"),
              sessions);
}

TEST_F(ReportSync, FailuresExitWithTheirMessage) {
    // No settings: the default cache through a server that has no such database.
    auto r = run({"sync"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("データベースに接続できません:"), std::string::npos) << r.err;

    // One database as both cache and server is refused before anything is written.
    SyncEnv env;
    env.add({{"OUT", P, "a", "PC1", 0, ""}});
    const std::string server = env.serverParams().database;
    writeSettings(server, server);
    // With --clear, a comparison made too late would empty the server's own table.
    r = run({"sync", "--clear"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("キャッシュデータベースがサーバーデータベースと同じです"), std::string::npos)
        << r.err;
    // The single stored record must still be there after the refusal.
    EXPECT_EQ(env.serverRows("select count(*) from LM_LOG"), std::vector<std::string>{"1"});
}

TEST_F(ReportSync, BadArgumentsShowTheUsage) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "--help で使い方を表示"},
        {{"bogus"}, "--help で使い方を表示"},
        {{"sync", "--bogus"}, "usage: kova_report sync [--clear]"},
    };
    for (const auto& [args, usage] : cases) {
        const auto r = run(args);
        // Usage errors exit with 2, failures while running with 1.
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_NE(r.err.find(usage), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
}  // namespace kova::test
