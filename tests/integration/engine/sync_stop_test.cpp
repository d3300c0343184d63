// A stop request while the worker copies a large table: served at a row boundary,
// with the rows in hand kept, and the next worker's pass completes the copy.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/sync_thread.h"
#include "sync_fixture.h"

namespace kova::test {
namespace {

using namespace std::chrono_literals;

// Usage records written inside the server in one statement: OUT/IN pairs of 50 PCs.
std::string fillRecords(int count) {
    return "execute block as declare i integer = 0; begin\n"
           "  while (i < " +
           std::to_string(count) +
           ") do begin\n"
           "    insert into LM_LOG(LOGKEY, LOGTIME, STATUS, COUNTER, PRODUCTCODE, PRODUCT, USERPC, USERID, "
           "PCID)\n"
           "    values (gen_id(SEQ_LOGKEY, 1), dateadd(:i * 30 second to timestamp '2024-04-01 09:00:00'),\n"
           "            iif(mod(:i / 50, 2) = 0, 'OUT', 'IN'), iif(mod(:i / 50, 2) = 0, 1, -1), 'ZEPRA_F', "
           "'ZEPRA',\n"
           "            'u' || mod(:i, 50) || '@PC' || mod(:i, 50), 'u' || mod(:i, 50), 'PC' || mod(:i, "
           "50));\n"
           "    i = i + 1;\n"
           "  end\n"
           "end";
}

TEST(SyncStop, StopDuringALargeCopyIsServedAndTheNextPassCompletesIt) {
    SyncEnv env;
    constexpr int kRecords = 40000;
    env.server({fillRecords(kRecords)});
    const std::string count = "select count(*) from LM_LOG";
    {
        engine::TSyncThread t(env.dm);
        t.SyncRequest = true;
        // Wait until the pass is well into the copy, then stop.
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (t.rowsCopied < 2000 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(2ms);
        }
        ASSERT_GE(t.rowsCopied, 2000u);
        t.Terminate();
        t.WaitFor();
        EXPECT_TRUE(t.ThreadTerminated);
        EXPECT_EQ(t.errTotal, 0u);
    }
    const int kept = std::stoi(env.cache(count).front());
    EXPECT_LT(kept, kRecords);
    {
        engine::TSyncThread t(env.dm);
        t.SyncRequest = true;
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (t.passCount == 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(20ms);
        }
        ASSERT_GE(t.passCount, 1u);
        EXPECT_EQ(t.errCount, 0);
    }
    EXPECT_EQ(env.cache(count), std::vector<std::string>{std::to_string(kRecords)});
    EXPECT_EQ(env.cache("select LOGKEY, REPLTIME from LM_LOG order by LOGKEY"),
              env.serverRows("select LOGKEY, REPLTIME from LM_LOG order by LOGKEY"));
    const auto incremental = env.sessions();
    EXPECT_GT(incremental.size(), 1000u);
    env.sync.ClearCache();
    env.pass();
    EXPECT_EQ(env.sessions(), incremental);
}

// A window busy with a report answers none of the worker's texts: the pass goes on
// all the same, and a stop is served at the next row, not when the window is free.
TEST(SyncStop, StopIsServedWithinOneRowWhileTheWindowIsBusy) {
    SyncEnv env;
    env.server({fillRecords(20000)});
    std::mutex m;
    std::vector<std::string> queued;  // posted, not yet shown: the window is busy
    engine::SyncHandlers h;
    h.PostNotice = [&](std::string text) {
        std::lock_guard lock(m);
        queued.push_back(std::move(text));
    };
    engine::TSyncThread t(env.dm, h);
    t.SyncRequest = true;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (t.rowsCopied < 1000 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_GE(t.rowsCopied, 1000u) << "the worker waits for the window";
    t.Terminate();
    const auto stopBy = std::chrono::steady_clock::now() + 30s;
    while (!t.ThreadTerminated && std::chrono::steady_clock::now() < stopBy) {
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(t.ThreadTerminated);
    EXPECT_LE(t.rowsCopiedAfterStop, 1u);
    t.WaitFor();
    std::lock_guard lock(m);
    ASSERT_GE(queued.size(), 2u);
    EXPECT_EQ(queued.front(), "同期処理中・・・");
    EXPECT_EQ(queued.back(), "同期スレッド終了");
}

}  // namespace
}  // namespace kova::test
