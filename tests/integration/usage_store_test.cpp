// The usage store on its own: rows, cuts, starts and borrow marks.
#include <gtest/gtest.h>

#include "collector/usage_store.h"
#include "collector_fixture.h"

namespace kova::collector {
namespace {

// Builds one record at 09:00 plus `second` on a fixed day, so a case can place records on the time
// line by seconds alone. `licences` is left as TLogInfo sets it; tests that need a count assign it
// afterwards.
TLogInfo usage(const std::string& status, const std::string& code, const std::string& product,
               const std::string& user, const std::string& pc, int second) {
    TLogInfo i;
    SetLogInfoDateTime(i, TDateTime::fromParts(2026, 12, 14, 9, 0, second));
    i.status = status;
    i.productCode = code;
    i.product = product;
    i.userID = user;
    i.pcID = pc;
    i.userPC = user + "@" + pc;
    return i;
}

// Each test starts inside an open pass and ends it itself, with EndPass or AbortPass, before it
// looks at the tables.
class UsageStore : public ::testing::Test {
  protected:
    void SetUp() override {
        svc = env.service();
        store = std::make_unique<TUsageStore>(svc->dm(), back, env.events);
        store->BeginPass();
    }
    // The store is built from the service's data module, `back` and the events, so it is declared
    // last: members are destroyed in reverse order and the store goes before what it was given.
    test::CollectorEnv env;
    std::unique_ptr<TkovaService> svc;
    TBackLogInfo back;
    std::unique_ptr<TUsageStore> store;
};

// Every text here is longer than its limit, so each length in the result is the limit itself.
// USERPC starts as 100 + 1 + 2 = 103 characters and ends as 80. The Japanese name has 32
// characters of three bytes each in UTF-8: a cut at 30 bytes would leave 10 characters, not 30.
TEST_F(UsageStore, TextIsCutToItsColumnsByCharacters) {
    // Feature and product names hold the licence manager's 30 characters.
    TLogInfo i =
        usage("OUT", std::string(35, 'F'), "製品名がとても長い表示名の製品ですよ三十字を超えるような名前です",
              std::string(100, 'u'), "pc", 0);
    i.procID = std::string(25, 'p');
    i.serverID = std::string(21, 's');
    i.content = std::string(300, 'c');
    store->WriteUsageRecord(i, 10);
    // The first record of a new database gets key 1; any other value stops the test before the row
    // is compared.
    ASSERT_EQ(store->LastKey(), 1);
    store->EndPass();
    // char_length counts characters, where octet_length would count bytes. The final 1 is COUNTER,
    // the +1 of an OUT.
    EXPECT_EQ(
        env.rows(
            "select char_length(PRODUCTCODE), char_length(PRODUCT), char_length(USERPC), "
            "char_length(USERID), char_length(PROCID), char_length(SERVERID), char_length(CONTENT), COUNTER "
            "from LM_LOG"),
        (std::vector<std::string>{"30|30|80|40|20|20|200|1"}));
}

// A checkout of eight licences and its checkin: COUNTER keeps +1 / -1, LICENCES the count.
TEST_F(UsageStore, StoresTheLicencesOfEachRecord) {
    TLogInfo out = usage("OUT", "SOLVER", "Solver", "taro", "pc1", 0);
    out.licences = 8;
    TLogInfo in = usage("IN", "SOLVER", "Solver", "taro", "pc1", 30);
    in.licences = 8;
    // No licence count is assigned here; the row must still come out with LICENCES 1.
    TLogInfo single = usage("OUT", "SOLVER", "Solver", "hana", "pc2", 40);
    store->WriteUsageRecord(out, 1);
    store->WriteUsageRecord(in, 2);
    store->WriteUsageRecord(single, 3);
    store->EndPass();
    EXPECT_EQ(store->Refused(), 0);
    EXPECT_EQ(env.rows("select STATUS, COUNTER, LICENCES from LM_LOG order by LOGKEY"),
              (std::vector<std::string>{"OUT|1|8", "IN|-1|8", "OUT|1|1"}));
}

// A database the tool has not upgraded yet has no LICENCES: the rows are stored all
// the same (each counting one), with one error event that says why.
TEST(UsageStoreOldSchema, StoresRowsWithoutTheLicenceColumn) {
    test::CollectorEnv env;
    {
        // The column is dropped, and this attachment closed, before the service and the store
        // exist, so both meet the old table from their first statement.
        db::Attachment att;
        att.attach(test::embeddedParams(env.dbFile()));
        test::execStatement(att, "alter table LM_LOG drop LICENCES");
        att.detach();
    }
    auto svc = env.service();
    TBackLogInfo back;
    TUsageStore store(svc->dm(), back, env.events);
    // Two passes on one store: the rows must be stored in both, while the error belongs to the
    // first only. A report made per pass would give 2 below.
    for (int pass = 0; pass < 2; ++pass) {
        store.BeginPass();
        TLogInfo out = usage("OUT", "SOLVER", "Solver", "taro", "pc1", pass);
        out.licences = 8;
        store.WriteUsageRecord(out, 1);
        store.EndPass();
        EXPECT_NE(store.LastKey(), 0);
    }
    EXPECT_EQ(env.rows("select STATUS, COUNTER from LM_LOG order by LOGKEY"),
              (std::vector<std::string>{"OUT|1", "OUT|1"}));
    int reported = 0;
    // Only errors with this text count, so an unrelated error event would not change the result.
    for (const auto& e : env.events.errors()) {
        reported += e.find("複数ライセンス") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(reported, 1);
}

// Each case writes its steps in one pass and counts the rows whose CONTENT became ACTIVATED.
// Together they fix the rule: a _JPN and an _ENG checkout of one product, by one user on one PC,
// at most one second apart, mark the group, and a base feature taken with them is marked too. With
// _ENG at second 1 all three rows are marked; at second 2 none is, although the base and _JPN
// still share a second.
TEST_F(UsageStore, BorrowGroups) {
    struct Step {
        TLogInfo info;
        // The line in the log the record came from; 0 stands for a record of the correction, which
        // has none.
        int line;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        // The expected number of marked rows in the whole table, not of groups.
        int64_t activated;
    };
    const std::vector<Case> cases{
        {"base, _JPN and _ENG of one product within a second",
         {{usage("OUT", "ZEPRA", "", "u", "PC01", 0), 1},
          {usage("OUT", "ZEPRA_PRO_JPN", "ZEPRA Pro", "u", "PC01", 0), 2},
          {usage("OUT", "ZEPRA_PRO_ENG", "ZEPRA Pro", "u", "PC01", 1), 3}},
         3},
        {"_ENG two seconds after _JPN",
         {{usage("OUT", "ZEPRA", "", "u", "PC01", 0), 1},
          {usage("OUT", "ZEPRA_PRO_JPN", "ZEPRA Pro", "u", "PC01", 0), 2},
          {usage("OUT", "ZEPRA_PRO_ENG", "ZEPRA Pro", "u", "PC01", 2), 3}},
         0},
        {"another PC in between",
         {{usage("OUT", "ZEPRA_PRO_JPN", "ZEPRA Pro", "u", "PC01", 0), 1},
          {usage("OUT", "ZEPRA_PRO_JPN", "ZEPRA Pro", "v", "PC02", 0), 2},
          {usage("OUT", "ZEPRA_PRO_ENG", "ZEPRA Pro", "u", "PC01", 0), 3}},
         0},
        {"an IN in between",
         {{usage("OUT", "ZEPRA_PRO_JPN", "ZEPRA Pro", "u", "PC01", 0), 1},
          {usage("IN", "ZEPRA_PRO_JPN", "ZEPRA Pro", "u", "PC01", 0), 2},
          {usage("OUT", "ZEPRA_PRO_ENG", "ZEPRA Pro", "u", "PC01", 0), 3}},
         0},
        {"a DENIED in between does not break the group",
         {{usage("OUT", "ZEPRA_PRO_JPN", "ZEPRA Pro", "u", "PC01", 0), 1},
          {usage("DENIED", "ZEPRA_CAM_JPN", "ZEPRA CAM", "u", "PC01", 0), 2},
          {usage("OUT", "ZEPRA_PRO_ENG", "ZEPRA Pro", "u", "PC01", 0), 3}},
         2},
        {"records of the correction never join a group",
         {{usage("OUT", "ZEPRA_PRO_JPN", "ZEPRA Pro", "u", "PC01", 0), 1},
          {usage("OUT", "ZEPRA_PRO_ENG", "ZEPRA Pro", "u", "PC01", 0), 0}},
         0},
    };
    // Marked while the group's records still wait to be sent, and after each was sent.
    for (const bool sendEach : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (sendEach ? ", each record sent at once" : ""));
            // The cases reuse the same user, PC and seconds, so both the state in `back` and the
            // rows of the case before have to go. Otherwise an old checkout could pair with a new
            // one, and the counts below would include old rows.
            back.Clear();
            {
                db::Attachment att;
                att.attach(test::embeddedParams(env.dbFile()));
                test::execStatement(att, "delete from LM_LOG");
            }
            store->BeginPass();
            for (const auto& s : c.steps) {
                store->WriteUsageRecord(s.info, s.line);
                // With a flush after each record, the _JPN row has already been sent when _ENG
                // completes the group, so the mark has to reach a row that is no longer waiting.
                if (sendEach) {
                    store->Flush();
                }
            }
            store->EndPass();
            EXPECT_EQ(store->Refused(), 0);
            // Marking changes rows and adds none: one row for each step, whatever the case expects
            // to be marked.
            EXPECT_EQ(env.count("1=1"), static_cast<int64_t>(c.steps.size()));
            EXPECT_EQ(env.count("CONTENT = 'ACTIVATED'"), c.activated);
        }
    }
}

// The stored starts lie at 01:56:01 and 01:56:10. A search for 01:56:00 finds the first, one
// second later than asked; a search for 01:55:59 is two seconds away from it and finds nothing.
TEST_F(UsageStore, StartsAreFoundAtTheirTimeOrOneSecondLater) {
    const TDateTime t = TDateTime::fromParts(2026, 12, 14, 1, 56, 0);
    store->AddServerStart(t.addSeconds(1), 3372, 10, 1, t);
    store->AddServerStart(t.addSeconds(10), 3372, 20, 2, t);
    // Ending the pass and beginning another makes the searches run against starts written by an
    // earlier pass.
    store->EndPass();
    store->BeginPass();
    EXPECT_EQ(store->CurrentLines(), 20) << "the newest start is current";
    const StartRow* found = store->FindServerStart(3372, t);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->lines, 10);
    // A successful search also makes the start it found the current one, so the line count drops
    // from 20 to 10.
    EXPECT_EQ(store->CurrentLines(), 10);
    EXPECT_EQ(store->FindServerStart(3372, t.addSeconds(-1)), nullptr) << "two seconds off";
    EXPECT_EQ(store->FindServerStart(9999, t), nullptr) << "another process";
    // No process or time is passed: closing acts on the current start. The two failed searches
    // above must leave that unchanged, or the 42 lines would land in the wrong row or in none.
    store->CloseServerStart(42, t.addMinutes(5));
    store->EndPass();
    EXPECT_EQ(env.rows("select LINES, LOGKEY, LASTDATE from LOG_LOG order by PIDTIME"),
              (std::vector<std::string>{"42|1|2026/12/14 02:01:00", "20|2|2026/12/14 01:56:00"}))
        << "closing keeps the key of the run's first record";
}

// One write of each kind, a usage row, a server start and a product, and each is looked for in its
// own table after the abort.
TEST_F(UsageStore, AbortLeavesNothing) {
    store->WriteUsageRecord(usage("OUT", "ZEPRA_JPN", "ZEPRA", "u", "PC01", 0), 1);
    store->AddServerStart(TDateTime::fromParts(2026, 1, 1), 1, 1, 1, TDateTime::fromParts(2026, 1, 1));
    store->EnsureProduct("ZEPRA New");
    store->AbortPass();
    EXPECT_EQ(env.count("1=1"), 0);
    EXPECT_TRUE(env.logLog().empty());
    EXPECT_TRUE(env.rows("select PRODUCT from PRODUCT where PRODUCT = 'ZEPRA New'").empty());
    store->BeginPass();
    // The aborted pass had already ensured this product. If the store still took it as present,
    // nothing would be inserted now and the count would be 0 instead of 1.
    store->EnsureProduct("zepra new");
    store->EnsureProduct("ZEPRA NEW");  // the same product, whatever the letter case
    store->EndPass();
    EXPECT_EQ(env.rows("select count(*) from PRODUCT where upper(PRODUCT) = 'ZEPRA NEW'")[0], "1");
}

// Another server's pass is adding the same product and has not committed: this pass
// neither waits nor fails, and when that pass gives up (rolls back), the next pass adds
// the product that its rows name.
TEST_F(UsageStore, AProductAnotherPassGaveUpIsAddedByTheNextPass) {
    db::Attachment other;
    other.attach(test::embeddedParams(env.dbFile()));
    db::Transaction adding(other);
    adding.start();
    // The insert stays uncommitted until the rollback further down, so the store's whole pass runs
    // while this transaction holds the name.
    db::Statement(other, adding, "insert into PRODUCT (PRODUCT) values ('Shared CAD')").execute();

    store->EnsureProduct("Shared CAD");
    store->WriteUsageRecord(usage("OUT", "SHARED_CAD", "Shared CAD", "u", "PC01", 0), 1);
    store->EndPass();
    // The usage row is kept even though its product could not be added in the same pass.
    EXPECT_EQ(env.count("PRODUCT = 'Shared CAD'"), 1);
    adding.rollback();
    other.detach();
    EXPECT_TRUE(env.rows("select PRODUCT from PRODUCT where PRODUCT = 'Shared CAD'").empty());

    // This pass neither writes a record nor ensures a product, so the missing product can only
    // come from what the store does by itself when a pass begins or ends.
    store->BeginPass();
    store->EndPass();
    EXPECT_EQ(env.rows("select count(*) from PRODUCT where PRODUCT = 'Shared CAD'"),
              std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace kova::collector
