// The database module holds connections, never a transaction: after a connect, an
// upgrade check, a tool sync pass, a name dictionary load or a report run nothing is
// left open on either connection, so the engine's garbage collection is never held
// back by the module for the program's lifetime.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "db/transaction_guard.h"
#include "engine/name_dictionary.h"
#include "engine/report_total.h"
#include "engine/sync_thread.h"
#include "sync_fixture.h"

namespace kova::test {
namespace {

using namespace std::chrono_literals;

const std::string P = "ZEPRA";

// "cache=<n> server=<n>": what is open on the module's two connections.
std::string openOnBoth(db::TDBModule& dm) {
    return "cache=" + std::to_string(openTransactions(dm.dbLocal)) +
           " server=" + std::to_string(openTransactions(dm.dbRemote));
}
const std::string kNothingOpen = "cache=0 server=0";

// Embedded files, and both databases on the local server.
class ModuleTransactions : public ::testing::TestWithParam<bool> {};

INSTANTIATE_TEST_SUITE_P(Connections, ModuleTransactions, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "ThroughServer" : "Embedded"; });

// A cache at the base schema: the connect, the upgrade that applies every step, a
// check that finds nothing to do and a reconnect each leave both connections idle.
TEST_P(ModuleTransactions, ConnectAndUpgradeLeaveNothingOpen) {
    SyncEnv env(GetParam(), false);
    EXPECT_EQ(openOnBoth(env.dm), kNothingOpen) << "after the connect";
    EXPECT_TRUE(env.dm.VersionCheck());
    EXPECT_EQ(openOnBoth(env.dm), kNothingOpen) << "after the upgrade";
    EXPECT_FALSE(env.dm.VersionCheck());
    EXPECT_EQ(openOnBoth(env.dm), kNothingOpen) << "after a check with nothing to do";
    env.dm.LocalDisConnect();
    env.dm.RemoteDisConnect();
    env.dm.LocalConnect();
    env.dm.RemoteConnect();
    EXPECT_EQ(openOnBoth(env.dm), kNothingOpen) << "after a reconnect";
}

// A pass of the tool's sync thread (on connections of its own, taken from the module's
// settings), a pass on the module's connections, the dictionary load and a report in
// the read transaction a window starts and ends: nothing stays open on the module's
// connections.
TEST_P(ModuleTransactions, SyncPassDictionaryAndReportLeaveNothingOpen) {
    SyncEnv env(GetParam());
    env.restart(-100, 1);
    env.add({{"OUT", P, "a", "PC1", 0, ""}, {"IN", P, "a", "PC1", 3600, ""}, {"OUT", P, "b", "PC2", 60, ""}});
    {
        engine::TSyncThread sync(env.dm);
        sync.SyncRequest = true;
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (sync.passCount == 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(2ms);
        }
        ASSERT_GT(sync.passCount, 0) << "no pass within 30 s";
        EXPECT_EQ(sync.errCount, 0);
    }
    ASSERT_EQ(env.sessions().size(), 2u) << "the pass copied and summarised the records";
    EXPECT_EQ(openOnBoth(env.dm), kNothingOpen) << "after the sync pass";

    // The pass as kova_report sync runs it, on the module's own connections.
    env.add({{"IN", P, "b", "PC2", 4000, ""}});
    env.pass();
    EXPECT_EQ(openOnBoth(env.dm), kNothingOpen) << "after a pass on the module's connections";

    engine::TNameDictionay names(env.dm);
    names.LoadDictionay();
    ASSERT_EQ(names.GetItem("PC1"), "a");
    EXPECT_EQ(openOnBoth(env.dm), kNothingOpen) << "after the dictionary load";

    engine::TTotalSettings s;
    s.products = {{P, 2, ""}};
    s.begin = SyncEnv::kBase.addSeconds(-3600);
    s.end = SyncEnv::kBase.addSeconds(7200);
    s.now = s.end;
    engine::TTotalResult total;
    {
        db::TransactionGuard read(env.dm.dbLocal, {db::Access::Read});
        total = engine::TotalView(s, {env.dm.dbLocal,
                                      read.transaction(),
                                      [&](const std::string& pc) { return names.GetItem(pc); },
                                      {},
                                      true});
        read.commit();
    }
    ASSERT_EQ(total.users.size(), 2u) << "the report read the sessions";
    EXPECT_EQ(openOnBoth(env.dm), kNothingOpen) << "after the report run";
}

}  // namespace
}  // namespace kova::test
