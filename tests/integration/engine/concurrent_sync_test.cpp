// The replication against writers that commit while it runs: rows of transactions that
// were still open when a pass ran, rows committed out of their key and time order, and
// a manual release written while such rows wait. Through the Firebird server, where
// several programs write one database.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/licence_release.h"
#include "sync_fixture.h"

namespace kova::test {
namespace {

using namespace std::chrono_literals;

const std::string P = "ZEPRA";

const std::string kLmLogRows =
    "select LOGKEY,LOGTIME,L_YEAR,L_WEEK,TIMEOFDAY,SERVERID,PROCID,STATUS,COUNTER,PRODUCTCODE,PRODUCT,USERPC,"
    "USERID,PCID,CONTENT,REPLTIME from LM_LOG order by LOGKEY";
const std::string kPcInfoRows = "select PCID,INFO1,DELETED,REPLTIME from PCINFO order by PCID";

// A usage record inserted in the writer's own (open) transaction.
void insertEvent(db::Attachment& db, db::Transaction& t, const Ev& e) {
    db::Statement q(db, t, kInsertEventSql);
    bindEvent(q, e);
    q.execute();
}

void upsertPc(db::Attachment& db, db::Transaction& t, const std::string& pc, const std::string& info) {
    db::Statement q(db, t, "update or insert into PCINFO(PCID, INFO1) values (:PCID, :INFO1)");
    q.set("PCID", pc);
    q.set("INFO1", info);
    q.execute();
}

// The end of every scenario: once no writer is left, a pass brings every server row,
// and the sessions built pass by pass equal the ones built from scratch.
void expectCacheEqualsServer(SyncEnv& env) {
    env.pass();
    ASSERT_EQ(env.sync.errMessage, "");
    const auto server = env.serverRows(kLmLogRows);
    const auto cache = env.cache(kLmLogRows);
    EXPECT_EQ(cache.size(), server.size());
    EXPECT_EQ(cache, server);
    EXPECT_EQ(env.cache(kPcInfoRows), env.serverRows(kPcInfoRows));
    const auto incremental = env.sessions();
    env.sync.ClearCache();
    env.pass();
    EXPECT_EQ(env.sessions(), incremental);
}

TEST(ConcurrentSync, ReleaseWhileServerRowsWaitLosesNone) {
    SyncEnv env(true);
    const int32_t outKey = env.add({{"OUT", P, "a", "PC1", 0, ""}}).front();
    env.pass();

    // A collection still running: its rows are stamped and keyed now, committed later.
    db::Attachment collector;
    collector.attach(env.serverParams());
    db::Transaction pass(collector);
    pass.start();
    insertEvent(collector, pass, {"OUT", P, "b", "PC2", 10, ""});
    insertEvent(collector, pass, {"IN", P, "b", "PC2", 500, ""});
    upsertPc(collector, pass, "PC2", "collected");
    // A row committed by another program, not copied yet.
    env.add({{"OUT", P, "c", "PC3", 20, ""}});
    std::this_thread::sleep_for(20ms);

    ASSERT_TRUE(engine::ReleaseLicence(env.dm.dbRemote, env.dm.dbLocal, outKey,
                                       SyncEnv::kBase.addSeconds(600), false, SyncEnv::kBase.addDays(1)));
    // The released record is in the cache at once, under the server's key.
    EXPECT_EQ(env.cache("select STATUS, COUNTER, CONTENT, USERPC from LM_LOG where LOGKEY = 5"),
              std::vector<std::string>{"IN|-1|MANUAL RESET|a@PC1"});
    env.pass();
    pass.commit();
    env.pass();
    collector.detach();
    expectCacheEqualsServer(env);
    EXPECT_EQ(env.sessions(), (std::vector<std::string>{sessionRow(0, 600, P, "a", "PC1", 0, 0, 1, 5),
                                                        sessionRow(10, 500, P, "b", "PC2", 0, 0, 2, 3),
                                                        sessionRow(20, -1, P, "c", "PC3", 1, 0, 4, 0)}));
}

// A long collection-like transaction, short transactions of other programs committing
// in between, and a pass every fraction of a second meanwhile.
TEST(ConcurrentSync, WritersCommittingOutOfOrderLoseNoRow) {
    SyncEnv env(true);
    env.add({{"OUT", P, "u0", "PC0", 0, ""}});
    std::atomic<bool> longDone{false};
    std::atomic<int> shortCommits{0};

    std::thread longWriter([&] {
        db::Attachment db;
        db.attach(env.serverParams());
        db::Transaction t(db);
        t.start();
        for (int i = 0; i < 120; ++i) {
            const std::string user = "L" + std::to_string(i % 20);
            insertEvent(db, t,
                        {i % 2 == 0 ? "OUT" : "IN", P, user, "PCL" + std::to_string(i % 20), i * 30, ""});
            if (i % 10 == 0) {
                upsertPc(db, t, "PCL" + std::to_string(i), "long " + std::to_string(i));
            }
            std::this_thread::sleep_for(15ms);
        }
        t.commit();
        db.detach();
        longDone = true;
    });
    std::vector<std::thread> shortWriters;
    for (int w = 0; w < 2; ++w) {
        shortWriters.emplace_back([&, w] {
            db::Attachment db;
            db.attach(env.serverParams());
            db::Transaction t(db);
            for (int i = 0; !longDone || i < 10; ++i) {
                t.start();
                const std::string user = "S" + std::to_string(w) + "_" + std::to_string(i % 7);
                const std::string pc = "PCS" + std::to_string(w) + "_" + std::to_string(i % 7);
                insertEvent(db, t, {i % 2 == 0 ? "OUT" : "IN", P, user, pc, 15 + i * 40, ""});
                if (i % 5 == 0) {
                    upsertPc(db, t, pc, "short " + std::to_string(i));
                }
                t.commit();
                ++shortCommits;
                std::this_thread::sleep_for(40ms);
            }
            db.detach();
        });
    }
    while (!longDone) {
        env.pass();
        ASSERT_EQ(env.sync.errMessage, "");
        std::this_thread::sleep_for(150ms);
    }
    longWriter.join();
    for (auto& t : shortWriters) {
        t.join();
    }
    EXPECT_GT(shortCommits.load(), 20);
    expectCacheEqualsServer(env);
    EXPECT_EQ(env.cache("select count(*) from LM_LOG"),
              std::vector<std::string>{std::to_string(1 + 120 + shortCommits)});
}

// A write transaction kept open after commit-retaining holds nothing uncommitted: past
// the patience for writers it no longer holds the copy back.
TEST(ConcurrentSync, IdleRetainedWriterDelaysTheCopyOnlyForAWhile) {
    SyncEnv env(true);
    env.sync.WriterPatience = 1500ms;
    db::Attachment window;
    window.attach(env.serverParams());
    db::Transaction update(window);
    update.start();
    upsertPc(window, update, "PC1", "edited");
    update.commitRetaining();  // committed, and a new transaction stays open
    env.add({{"OUT", P, "a", "PC1", 0, ""}});
    env.pass();
    EXPECT_EQ(env.cache("select count(*) from LM_LOG"), std::vector<std::string>{"0"});
    std::this_thread::sleep_for(1600ms);
    env.pass();
    EXPECT_EQ(env.cache(kLmLogRows), env.serverRows(kLmLogRows));
    EXPECT_EQ(env.cache(kPcInfoRows), env.serverRows(kPcInfoRows));
    update.rollback();
    window.detach();
}

}  // namespace
}  // namespace kova::test
