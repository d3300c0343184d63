// The synchronisation worker on its own thread: requests and the interval, texts posted
// to the window, error counting and keeping off the connections while the window
// reconnects. Nothing here waits a fixed time: each test waits for what the worker
// counts (passes, passes due, row boundaries).
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <regex>
#include <thread>

#include "core/error.h"
#include "engine/sync_thread.h"
#include "sync_fixture.h"

namespace kova::test {
namespace {

using engine::SyncHandlers;
using engine::TSyncThread;
using namespace std::chrono_literals;

const std::string P = "ZEPRA";

// Stands in for the window: records the texts posted to it.
struct Window {
    std::mutex mutex;
    std::vector<std::string> shown;

    SyncHandlers handlers() {
        SyncHandlers h;
        h.PostNotice = [this](std::string text) {
            std::lock_guard lock(mutex);
            shown.push_back(std::move(text));
        };
        return h;
    }
    std::vector<std::string> texts() {
        std::lock_guard lock(mutex);
        return shown;
    }
};

// Waits until the condition holds (at most 30 s).
template <class Pred>
bool waitUntil(Pred pred) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST(SyncThread, RequestedPassPostsItsProgressToTheWindow) {
    SyncEnv env;
    env.add({{"OUT", P, "a", "PC1", 0, ""}, {"IN", P, "a", "PC1", 100, ""}});
    Window w;
    {
        TSyncThread t(env.dm, w.handlers());
        t.SyncRequest = true;
        ASSERT_TRUE(waitUntil([&] { return t.passCount > 0; }));
        EXPECT_EQ(t.errCount, 0);
        EXPECT_FALSE(t.SyncRequest);
        EXPECT_FALSE(t.ThreadTerminated);
    }  // ends the run
    const auto texts = w.texts();
    ASSERT_GE(texts.size(), 6u);
    EXPECT_EQ(texts[0], "同期処理中・・・");
    EXPECT_EQ(texts[1], "同期集計中・・・");
    EXPECT_EQ(texts[2], "最適化開始");
    EXPECT_TRUE(std::regex_match(texts[texts.size() - 2], std::regex("同期時間: [0-9]+\\.[0-9] 秒")))
        << texts[texts.size() - 2];
    EXPECT_EQ(texts.back(), "同期スレッド終了");
    EXPECT_EQ(env.sessions(), std::vector<std::string>{sessionRow(0, 100, P, "a", "PC1", 0, 0, 1, 2)});
}

TEST(SyncThread, ClearRequestEmptiesTheCacheBeforeThePass) {
    SyncEnv env;
    env.add({{"OUT", P, "a", "PC1", 0, ""}});
    env.pass();
    // A row that only the cache has: gone after the clear, the server's rows back.
    db::Transaction tr(env.dm.dbLocal);
    tr.start();
    env.dm.dbLocal.executeImmediate(
        tr, "insert into LM_LOG(LOGKEY, STATUS, PRODUCT, PCID) values (99, 'OUT', 'X', 'PC9')");
    tr.commit();
    Window w;
    TSyncThread t(env.dm, w.handlers());
    t.ClearRequest = true;
    t.SyncRequest = true;
    ASSERT_TRUE(waitUntil([&] { return t.passCount > 0; }));
    EXPECT_FALSE(t.ClearRequest);
    EXPECT_EQ(w.texts().front(), "キャッシュクリア中・・・");
    EXPECT_EQ(env.cache("select LOGKEY from LM_LOG"), std::vector<std::string>{"1"});
    EXPECT_EQ(env.sessions(), std::vector<std::string>{sessionRow(0, -1, P, "a", "PC1", 1, 0, 1, 0)});
}

// A pass that fails as a whole is counted; from the sixth failure in a row its message
// is shown, and a completed pass resets the count.
TEST(SyncThread, FailedPassesAreCountedAndShownFromTheSixth) {
    SyncEnv env;
    std::mutex m;
    bool failing = true;
    std::vector<std::string> shown;
    SyncHandlers h;
    h.PostNotice = [&](const std::string& text) {
        std::lock_guard lock(m);
        if (failing && text == "同期処理中・・・") {
            throw kova::Error("window gone");
        }
        shown.push_back(text);
    };
    TSyncThread t(env.dm, h);
    for (uint64_t n = 1; n <= 6; ++n) {
        t.SyncRequest = true;
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (t.passCount < n && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_EQ(t.passCount, n);
        EXPECT_EQ(t.errCount, static_cast<int32_t>(n));
        std::lock_guard lock(m);
        EXPECT_EQ(shown.empty(), n <= 5) << n;
    }
    {
        std::lock_guard lock(m);
        EXPECT_EQ(shown, std::vector<std::string>{"window gone"});
        failing = false;
    }
    t.SyncRequest = true;
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (t.passCount < 7 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(t.errCount, 0);
    EXPECT_EQ(t.errTotal, 6u);
}

TEST(SyncThread, NoPassWithoutConnections) {
    SyncEnv env;
    env.dm.LocalDisConnect();
    Window w;
    TSyncThread t(env.dm, w.handlers());
    t.SyncRequest = true;
    ASSERT_TRUE(waitUntil([&] { return t.dueCount > 0; }));
    EXPECT_EQ(t.passCount, 0u);
    EXPECT_TRUE(w.texts().empty());
}

// Without a request a pass runs every interval, which the window sets.
TEST(SyncThread, PassesRunEveryIntervalWithoutARequest) {
    SyncEnv env;
    env.add({{"OUT", P, "a", "PC1", 0, ""}});
    Window w;
    SyncHandlers h = w.handlers();
    h.Interval = 30ms;
    h.TableYield = 0ms;
    TSyncThread t(env.dm, h);
    ASSERT_TRUE(waitUntil([&] { return t.passCount >= 2; }));
    EXPECT_EQ(t.errTotal, 0u);
    EXPECT_EQ(env.cache("select count(*) from LOG_SUMMARY"), std::vector<std::string>{"1"});
}

// The worker works on connections of its own: the window may close and open its
// module's connections (as it does for new settings) while the worker runs.
TEST(SyncThread, AWindowReconnectingLeavesTheWorkerAlone) {
    SyncEnv env;
    env.add({{"OUT", P, "a", "PC1", 0, ""}});
    Window w;
    TSyncThread t(env.dm, w.handlers());
    env.dm.LocalDisConnect();
    env.dm.RemoteDisConnect();
    t.SyncRequest = true;
    ASSERT_TRUE(waitUntil([&] { return t.passCount > 0; }));
    EXPECT_EQ(t.errTotal, 0u);
    env.dm.LocalConnect();
    env.dm.RemoteConnect();
    EXPECT_EQ(env.cache("select count(*) from LOG_SUMMARY"), std::vector<std::string>{"1"});
    env.add({{"OUT", P, "b", "PC2", 60, ""}});
    const uint64_t before = t.passCount;
    t.SyncRequest = true;
    ASSERT_TRUE(waitUntil([&] { return t.passCount > before; }));
    EXPECT_EQ(t.errTotal, 0u);
    EXPECT_EQ(env.cache("select count(*) from LOG_SUMMARY"), std::vector<std::string>{"2"});
}

// A stop that comes while the worker pauses between tables ends the pass there: the
// tables after it wait for a later worker.
TEST(SyncThread, AStopInThePauseBetweenTablesEndsThePassThere) {
    SyncEnv env;
    env.add({{"OUT", P, "a", "PC1", 0, ""}});
    env.server({"insert into USERTITLE(TITLE1) values ('部署')"});
    Window w;
    SyncHandlers h = w.handlers();
    h.TableYield = 1h;  // the pass waits after its first table until the stop comes
    TSyncThread t(env.dm, h);
    t.SyncRequest = true;
    // Wait until the pass is under way (its first text), then stop.
    ASSERT_TRUE(waitUntil([&] { return !w.texts().empty(); }));
    t.Terminate();
    t.WaitFor();
    EXPECT_TRUE(t.ThreadTerminated);
    // The pass gave up after the table in hand: the last table was not copied.
    EXPECT_TRUE(env.cache("select * from USERTITLE").empty());
    // A worker without the long pause copies the rest.
    TSyncThread next(env.dm, w.handlers());
    next.SyncRequest = true;
    ASSERT_TRUE(waitUntil([&] { return next.passCount > 0; }));
    EXPECT_EQ(env.cache("select TITLE1 from USERTITLE"), std::vector<std::string>{"部署"});
}

TEST(SyncThread, SuspendedThreadStartsOnRequest) {
    SyncEnv env;
    Window w;
    TSyncThread t(env.dm, w.handlers(), true);
    t.WaitFor();  // not started: returns at once
    t.Start();
    t.SyncRequest = true;
    ASSERT_TRUE(waitUntil([&] { return t.passCount > 0; }));
    t.Terminate();
    t.WaitFor();
    EXPECT_TRUE(t.ThreadTerminated);
    EXPECT_EQ(w.texts().back(), "同期スレッド終了");
}

}  // namespace
}  // namespace kova::test
