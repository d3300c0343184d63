// The PC-to-user dictionary learnt from the cache's checkout and checkin records.
#include <gtest/gtest.h>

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
    EXPECT_TRUE(env.dm.transLocalRead.active());  // the module's read transaction stays as it was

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
    env.dm.transLocalRead.commit();  // a load that starts and ends the transaction itself
    TNameDictionay dic(env.dm);
    dic.LoadDictionay();
    EXPECT_FALSE(env.dm.transLocalRead.active());
    EXPECT_EQ(dic.GetItem("PC1"), "");
    EXPECT_EQ(dic.GetItem("PC2"), "b");
    EXPECT_EQ(dic.LastLogKey, 3);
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

}  // namespace
}  // namespace kova::test
