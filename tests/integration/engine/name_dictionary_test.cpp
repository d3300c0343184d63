// The PC-to-user dictionary learnt from the cache's checkout and checkin records.
#include <gtest/gtest.h>

#include "db/transaction_guard.h"
#include "engine/name_dictionary.h"
#include "sync_fixture.h"

namespace kova::test {
namespace {

using engine::TNameDictionay;

const std::string P = "ZEPRA";

TEST(NameDictionary, LearnsTheLastRealUserOfEachPc) {
    SyncEnv env;
    env.add({{"OUT", P, "a", "PC1", 0, ""},
             {"IN", P, "b", "PC1", 10, ""},
             {"OUT", P, "LICENSE(S)", "PC1", 20, ""},
             {"OUT", P, "c", "", 30, ""},
             {"OUT", P, "", "PC2", 40, ""},
             {"DENIED", P, "d", "PC3", 50, ""},
             {"OUT", P, "e", "pc1", 60, ""}});
    env.sync.ReplicateAll();
    TNameDictionay dic(env.dm);
    dic.LoadDictionay();  // LOG_LOG empty: every record is read
    EXPECT_EQ(dic.LastLogKey, 7);
    EXPECT_EQ(dic.GetItem("PC1"), "b");
    EXPECT_EQ(dic.Items("pc1"), "e");
    EXPECT_EQ(dic.GetItem("PC2"), "");
    EXPECT_EQ(dic.GetItem("PC3"), "");
    EXPECT_EQ(dic.GetItem(""), "");
    EXPECT_EQ(dic.GetItem("unknown"), "");
    EXPECT_EQ(openTransactions(env.dm.dbLocal), 0) << "a load ends the transaction it read in";

    // Nothing new: nothing changes. New records: learnt from where the last load stopped.
    dic.LoadDictionay();
    EXPECT_EQ(dic.LastLogKey, 7);
    env.add({{"IN", P, "f", "PC1", 70, ""}});
    env.sync.ReplicateAll();
    dic.LoadDictionay();
    EXPECT_EQ(dic.LastLogKey, 8);
    EXPECT_EQ(dic.GetItem("PC1"), "f");
}

TEST(NameDictionary, FirstLoadStartsAfterTheNewestStart) {
    SyncEnv env;
    env.add({{"OUT", P, "a", "PC1", 0, ""}});
    env.restart(50, 1);
    env.add({{"OUT", P, "b", "PC2", 60, ""}});
    env.sync.ReplicateAll();
    TNameDictionay dic(env.dm);
    dic.LoadDictionay();
    EXPECT_EQ(openTransactions(env.dm.dbLocal), 0);
    EXPECT_EQ(dic.GetItem("PC1"), "");
    EXPECT_EQ(dic.GetItem("PC2"), "b");
    EXPECT_EQ(dic.LastLogKey, 3);
}

// With several servers the first load starts after the oldest of the servers' newest
// starts: a newer start of one server does not hide the users the other one saw since
// its own start.
TEST(NameDictionary, FirstLoadStartsAfterEveryServersNewestStart) {
    SyncEnv env;
    env.restart(0, 1);                          // key 1, server 1
    env.add({{"OUT", P, "a", "PC1", 10, ""}});  // key 2, server 1
    const int32_t second = env.restart(20, 2);  // key 3, then moved to server 2
    env.server({"update LM_LOG set SERVERKEY = 2 where LOGKEY = " + std::to_string(second),
                "update LOG_LOG set SERVERKEY = 2 where LOGKEY = " + std::to_string(second)});
    env.add({{"OUT", P, "b", "PC2", 30, ""}});  // key 4, server 1
    env.sync.ReplicateAll();
    TNameDictionay dic(env.dm);
    dic.LoadDictionay();
    EXPECT_EQ(dic.GetItem("PC1"), "a") << "server 1 started at key 1 and saw a since";
    EXPECT_EQ(dic.GetItem("PC2"), "b");
    EXPECT_EQ(dic.LastLogKey, 4);
}

TEST(NameDictionary, DatabaseErrorsKeepWhatWasLearnt) {
    SyncEnv env;
    env.add({{"OUT", P, "a", "PC1", 0, ""}});
    env.sync.ReplicateAll();
    TNameDictionay dic(env.dm);
    dic.LoadDictionay();
    env.dm.LocalDisConnect();
    EXPECT_NO_THROW(dic.LoadDictionay());
    EXPECT_EQ(dic.GetItem("PC1"), "a");
}

// What a first load gives, and the key it stops at: of the users of `pcs`.
std::vector<std::string> firstLoad(SyncEnv& env, const std::vector<std::string>& pcs) {
    TNameDictionay dic(env.dm);
    dic.LoadDictionay();
    std::vector<std::string> out{std::to_string(dic.LastLogKey)};
    for (const auto& pc : pcs) {
        out.push_back(pc + "=" + dic.GetItem(pc));
    }
    return out;
}

// The same load from the usage records alone, as without the summary's table.
std::vector<std::string> loadFromTheRecords(SyncEnv& env, const std::vector<std::string>& pcs) {
    const auto kept = env.cache("select PCID, USERID, LOGKEY from LOG_LASTUSER order by PCID");
    execStatement(env.dm.dbLocal, "delete from LOG_LASTUSER");
    auto out = firstLoad(env, pcs);
    for (const auto& row : kept) {
        const auto bar = row.find('|');
        const auto bar2 = row.rfind('|');
        execStatement(env.dm.dbLocal, "insert into LOG_LASTUSER(PCID, USERID, LOGKEY) values (:P, :U, :K)",
                      [&](db::Statement& q) {
                          q.set("P", row.substr(0, bar));
                          if (bar2 == bar + 1) {
                              q.setNull("U");
                          } else {
                              q.set("U", row.substr(bar + 1, bar2 - bar - 1));
                          }
                          q.set("K", std::stoi(row.substr(bar2 + 1)));
                      });
    }
    return out;
}

// The summary keeps each PC's newest user in the cache; a first load that starts from
// it equals one that reads the records from the newest start: after the first pass,
// after an incremental one, with records not yet summarised, after a clear of the
// cache, and for a cache summarised before the table existed.
TEST(NameDictionary, TheSummarysPcUsersGiveTheSameFirstLoad) {
    SyncEnv env;
    const std::vector<std::string> pcs = {"PC1", "PC2", "PC3", "PC4", "pc1", "PC9", ""};
    env.add({{"OUT", P, "a", "PC1", 0, ""}, {"OUT", P, "x", "PC4", 5, ""}, {"IN", P, "x", "PC4", 50, ""}});
    env.restart(100, 1);
    env.add({{"OUT", P, "b", "PC1", 110, ""},
             {"OUT", "", "c", "PC2", 120, ""},  // a record without product still names its user
             {"OUT", P, "LICENSE(S)", "PC1", 130, ""},
             {"DENIED", P, "d", "PC3", 140, ""},
             {"IN", P, "e", "pc1", 150, ""},
             {"OUT", P, "", "PC2", 160, ""}});
    env.pass();
    EXPECT_EQ(env.cache("select LOGKEY from LOG_LASTUSER where PCID = ''"),
              env.cache("select LASTSUMKEY from SYS_PARAM"));
    const auto first = loadFromTheRecords(env, pcs);
    EXPECT_EQ(first,
              (std::vector<std::string>{"10", "PC1=b", "PC2=c", "PC3=", "PC4=", "pc1=e", "PC9=", "="}));
    EXPECT_EQ(firstLoad(env, pcs), first);

    // An incremental pass: only the new records are read into the table.
    env.add({{"IN", P, "f", "PC1", 200, ""},
             {"OUT", P, "g", "PC9", 210, ""},
             {"OUT", P, "LICENSE(S)", "PC2", 220, ""}});
    env.pass();
    const auto second = loadFromTheRecords(env, pcs);
    EXPECT_EQ(second[1], "PC1=f");
    EXPECT_EQ(firstLoad(env, pcs), second);

    // Records copied but not summarised yet are read from the records.
    env.add({{"OUT", P, "h", "PC3", 300, ""}});
    env.sync.ReplicateAll();
    const auto third = loadFromTheRecords(env, pcs);
    EXPECT_EQ(third[3], "PC3=h");
    EXPECT_EQ(firstLoad(env, pcs), third);

    // A new start: the users before it are no longer known.
    env.restart(400, 2);
    env.add({{"OUT", P, "i", "PC4", 410, ""}});
    env.pass();
    const auto fourth = loadFromTheRecords(env, pcs);
    EXPECT_EQ(fourth, (std::vector<std::string>{"16", "PC1=", "PC2=", "PC3=", "PC4=i", "pc1=", "PC9=", "="}));
    EXPECT_EQ(firstLoad(env, pcs), fourth);

    // Emptied with the cache and rebuilt by the next pass.
    const auto rows = env.cache("select PCID, USERID, LOGKEY from LOG_LASTUSER order by PCID");
    env.sync.ClearCache();
    EXPECT_TRUE(env.cache("select * from LOG_LASTUSER").empty());
    env.pass();
    EXPECT_EQ(env.cache("select PCID, USERID, LOGKEY from LOG_LASTUSER order by PCID"), rows);
    EXPECT_EQ(firstLoad(env, pcs), fourth);

    // A cache summarised before the table existed gains it, filled, at the next pass.
    env.dm.LocalDisConnect();
    {
        db::Attachment other;
        other.attach(env.cacheParams());
        execStatement(other, "drop table LOG_LASTUSER");
        other.detach();
    }
    env.dm.LocalConnect();
    EXPECT_EQ(firstLoad(env, pcs), fourth);
    env.pass();
    EXPECT_EQ(env.cache("select PCID, USERID, LOGKEY from LOG_LASTUSER order by PCID"), rows);
    EXPECT_EQ(firstLoad(env, pcs), fourth);
}

// The session indexes: made by the pass on a cache without them, kept through a clear.
TEST(NameDictionary, ThePassMakesTheSessionIndexesOnce) {
    SyncEnv env;
    const std::string names =
        "select trim(RDB$INDEX_NAME) from RDB$INDICES where RDB$RELATION_NAME = 'LOG_SUMMARY' and "
        "RDB$INDEX_NAME starting with 'IDX_LOG_SUMMARY_' order by 1";
    EXPECT_TRUE(env.cache(names).empty());
    env.add({{"OUT", P, "a", "PC1", 0, ""}, {"IN", P, "a", "PC1", 60, ""}});
    env.pass();
    const std::vector<std::string> all = {"IDX_LOG_SUMMARY_INKEY", "IDX_LOG_SUMMARY_INTIME",
                                          "IDX_LOG_SUMMARY_OUTTIME"};
    EXPECT_EQ(env.cache(names), all);
    env.sync.ClearCache();
    env.pass();
    EXPECT_EQ(env.cache(names), all);
    EXPECT_EQ(env.sessions().size(), 1u);
}

}  // namespace
}  // namespace kova::test
