// Replication of the server tables into the cache by REPLTIME, the sequence alignment,
// the cache clear, and one pass through the Firebird server.
#include <gtest/gtest.h>

#include <thread>

#include "db/server_store.h"
#include "sync_fixture.h"

namespace kova::test {
namespace {

// Doubles as a row of the product catalogue that fillServer updates, so the name must be one the
// databases already hold.
const std::string P = "ZEPRA";

// Every replicated table with its columns, in a stable order, as text.
const std::vector<std::string> kTableQueries = {
    "select LOGKEY,LOGTIME,STATUS,COUNTER,PRODUCTCODE,PRODUCT,USERPC,USERID,PCID,CONTENT,LICENCES,SERVERKEY,"
    "REPLTIME from LM_LOG order by LOGKEY",
    "select PIDTIME,PID,LINES,LOGKEY,LASTDATE,SERVERKEY,REPLTIME from LOG_LOG order by PIDTIME",
    "select SERVERKEY,NAME,PORTS,TIMEZONE,NOTE,RETIRED,REPLTIME from LICSERVER order by SERVERKEY",
    "select IDKEY,SERVERKEY,CHANGED,ITEM,NAME,UP,TEXT,REPLTIME from SERVER_HEALTH order by IDKEY",
    "select PRODUCT,VALIDFROM,LICENCE,REPLTIME from PRODUCT_LICENCE order by PRODUCT,VALIDFROM",
    "select SERVERKEY,FEATURE,ISSUED,EXPIRY,PERMANENT,RESERVED,QUEUED,POLLED,REPLTIME from SERVER_FEATURE",
    "select IDKEY,SMTPSERVER,PORTNO,USERAUTH,USERID,PASSWD,SENDER,SUBJECT,BODY,REPLTIME from MAILPARAMS",
    "select PCID,INFO1,INFO5,DELETED,REPLTIME from PCINFO order by PCID",
    "select TITLE1,TITLE2,TITLE5,REPLTIME from PCTITLE",
    // Both databases come with the product catalogue, stamped when each was created: the
    // server's older catalogue rows are not copied again, only later changes.
    "select PRODUCT,LICENCE,THRESHOLD,NOTICE,EMAIL,MEMO,SENT from PRODUCT order by PRODUCT",
    "select CODE,DISPLAY from PRODUCTLIST order by CODE",
    "select USERID,INFO1,DELETED,REPLTIME from USERINFO order by USERID",
    "select TITLE1,TITLE3,REPLTIME from USERTITLE",
};

// Gives each replicated table at least one new or changed row. Other tests rely on the counts: the
// start and the three records make four LM_LOG rows with keys 1 to 4, and the start makes the one
// LOG_LOG row. Adding a record here changes the 4s expected below and the session counts.
void fillServer(SyncEnv& env) {
    env.restart(-100, 1);
    // The last value is the licence count, 8 for the checkout and its checkin. The refusal at 50
    // is stored after the checkin at 100, so key order and time order differ.
    env.add({{"OUT", P, "a", "PC1", 0, "", 8},
             {"IN", P, "a", "PC1", 100, "", 8},
             {"DENIED", P, "b", "PC2", 50, "x"}});
    // The two catalogue tables need a change here: their rows as created are older than the
    // cache's own, so without one the pass would have nothing to copy from them.
    env.server({
        "insert into MAILPARAMS(IDKEY, SMTPSERVER, PORTNO, USERAUTH, SENDER, SUBJECT, BODY) values (1, "
        "'smtp', 25, "
        "0, 'kova@example.com', 'notice', 'line 1\nline 2')",
        "insert into PCINFO(PCID, INFO1) values ('PC1', '3F')",
        "insert into PCINFO(PCID, INFO1, DELETED) values ('PC2', 'gone', 1)",
        "insert into PCTITLE(TITLE1, TITLE2) values ('階', 'room')",
        "update PRODUCT set LICENCE = 5, THRESHOLD = 4, NOTICE = 1, EMAIL = 'a@example.com' where PRODUCT = "
        "'ZEPRA'",
        "update or insert into PRODUCTLIST(CODE, DISPLAY) values ('NEW_CODE', 'New')",
        "insert into USERINFO(USERID, INFO1) values ('a', '設計')",
        "insert into USERTITLE(TITLE1) values ('部署')",
        "insert into LICSERVER(SERVERKEY, NAME, PORTS, TIMEZONE, NOTE) values (2, 'cae-triad', "
        "'27000@a,27000@b,27000@c', 'JST', 'solvers')",
        "insert into SERVER_HEALTH(IDKEY, SERVERKEY, CHANGED, ITEM, NAME, UP, TEXT) values (1, 2, "
        "'2026-12-01 09:00:00', 'HOST', 'b', 0, 'Cannot connect to license server')",
        "insert into PRODUCT_LICENCE(PRODUCT, VALIDFROM, LICENCE) values ('ZEPRA', '1900-01-01', 4)",
        "insert into SERVER_FEATURE(SERVERKEY, FEATURE, ISSUED, EXPIRY, RESERVED, POLLED) values (2, "
        "'ZEPRA_JPN', 10, '2027-02-01', 2, '2026-12-01 09:00:00')",
        "insert into PRODUCT_LICENCE(PRODUCT, VALIDFROM, LICENCE) values ('ZEPRA', '2026-12-01', 5)",
    });
}

TEST(Replication, CopiesEveryChangedServerRow) {
    SyncEnv env;
    fillServer(env);
    env.sync.ReplicateAll();
    EXPECT_EQ(env.sync.errMessage, "");
    // One result per table, the same 13 that kTableQueries reads. A newly replicated table needs
    // both this count and a query there.
    ASSERT_EQ(env.sync.tableResults.size(), 13u);
    EXPECT_EQ(env.sync.tableResults[0].table, "LM_LOG");
    EXPECT_EQ(env.sync.tableResults[0].rows, 4);
    // Most of the queries include REPLTIME, so the stamp must arrive unchanged along with the
    // values. PRODUCT and PRODUCTLIST leave it out because each database stamped its own
    // catalogue.
    for (const auto& sql : kTableQueries) {
        EXPECT_EQ(env.cache(sql), env.serverRows(sql)) << sql;
    }
    EXPECT_EQ(env.cache("select STATUS, LICENCES from LM_LOG where STATUS in ('OUT', 'IN') order by LOGKEY"),
              (std::vector<std::string>{"OUT|8", "IN|8"}));
    // The soft-deleted PC arrives marked, not removed.
    EXPECT_EQ(env.cache("select DELETED from PCINFO where PCID = 'PC2'"), std::vector<std::string>{"1"});
    // Nothing new: nothing is copied.
    env.sync.ReplicateAll();
    // Catches a comparison of stamps that takes the newest copied row again on every pass; its
    // count would be 1 instead of 0.
    for (const auto& t : env.sync.tableResults) {
        EXPECT_EQ(t.rows, 0) << t.table;
    }
}

TEST(Replication, RowUpdatedTwiceIsCopiedOnceWithItsLastValues) {
    SyncEnv env;
    fillServer(env);
    env.sync.ReplicateAll();
    // Changes are found by their stamps, so the updates must be stamped later than the rows just
    // copied. Without the wait both could fall on the same clock tick.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    env.server({"update PCINFO set INFO1 = '4F' where PCID = 'PC1'"});
    // A second transaction on the same row: the row keeps one stamp, the later, so the pass sees
    // one change and copies '5F'; '4F' does not reach the cache.
    env.server({"update PCINFO set INFO1 = '5F' where PCID = 'PC1'"});
    env.server({"update PCTITLE set TITLE2 = 'desk'"});
    env.sync.ReplicateAll();
    for (const auto& t : env.sync.tableResults) {
        EXPECT_EQ(t.rows, t.table == "PCINFO" || t.table == "PCTITLE" ? 1 : 0) << t.table;
    }
    for (const auto& sql : kTableQueries) {
        EXPECT_EQ(env.cache(sql), env.serverRows(sql)) << sql;
    }
    // The changed title row must replace the cached one. Inserting it beside the old one would
    // give 2 here.
    EXPECT_EQ(env.cache("select count(*) from PCTITLE"), std::vector<std::string>{"1"});
}

// The cache's own update triggers stamp a row with the cache's clock. A copied row
// must keep the server's time stamp all the same, or a server whose clock is behind
// the tool's would have its later rows never copied.
TEST(Replication, CopiedRowsKeepTheServerTimeStamp) {
    SyncEnv env;
    // A server whose clock is two hours behind the tool's: its rows carry such stamps.
    env.server({"alter trigger LM_LOG_REPL inactive"});
    env.add({{"OUT", P, "a", "PC1", 0, ""}});
    // With the trigger off, this stamp stays as written. The stamps then rise from two hours to
    // one hour to 59 minutes behind the clock: each is later than the one copied before, yet older
    // than the moment of copying.
    env.server({"update LM_LOG set REPLTIME = dateadd(-2 hour to current_timestamp)"});
    env.sync.ReplicateAll();
    env.server({"update LM_LOG set CONTENT = 'ACTIVATED', REPLTIME = dateadd(-1 hour to current_timestamp)"});
    env.sync.ReplicateAll();
    // Had the cache stamped its copy with the current time, the row changed "one hour ago" would
    // look older than the copy and this would be 0.
    EXPECT_EQ(env.sync.tableResults[0].rows, 1);
    EXPECT_EQ(env.cache("select CONTENT, REPLTIME from LM_LOG"),
              env.serverRows("select CONTENT, REPLTIME from LM_LOG"));
    env.add({{"IN", P, "a", "PC1", 100, ""}});
    env.server({"update LM_LOG set REPLTIME = dateadd(-59 minute to current_timestamp) where LOGKEY = 2"});
    env.sync.ReplicateAll();
    EXPECT_EQ(env.cache(kTableQueries[0]), env.serverRows(kTableQueries[0]));
}

TEST(Replication, SequenceFollowsTheServer) {
    SyncEnv env;
    // No record is stored, so the 41 can't be derived from the newest copied key; it has to come
    // from the server's sequence itself.
    env.server({"alter sequence SEQ_LOGKEY restart with 41"});
    env.sync.ReplicateAll();
    // A step of 0 reads the sequence without advancing it.
    EXPECT_EQ(env.cache("select gen_id(SEQ_LOGKEY, 0) from rdb$database"), std::vector<std::string>{"41"});
}

TEST(Replication, FailingTableDoesNotStopTheOthers) {
    SyncEnv env;
    fillServer(env);
    db::Transaction ddl(env.dm.dbLocal);
    ddl.start();
    // Breaks the cache's side alone: the server still has TITLE2, so the copy of USERTITLE fails
    // on a missing column. The change has to be committed before the pass to be in force for it.
    env.dm.dbLocal.executeImmediate(ddl, "alter table USERTITLE drop TITLE2");
    ddl.commit();
    env.sync.ReplicateAll();
    EXPECT_NE(env.sync.errMessage.find("TITLE2"), std::string::npos) << env.sync.errMessage;
    // Neither side may be left in a transaction by the failed table, or the next one would start
    // inside it.
    EXPECT_FALSE(env.sync.transLocal.active());
    EXPECT_FALSE(env.sync.transRemote.active());
    EXPECT_TRUE(env.cache("select * from USERTITLE").empty());
    for (const auto& t : env.sync.tableResults) {
        // Reads both ways: USERTITLE must carry an error and every other table must carry none.
        EXPECT_EQ(t.error.empty(), t.table != "USERTITLE") << t.table;
    }
    // The indexes go by position in kTableQueries: 3 is SERVER_HEALTH and 7 is PCINFO. A query
    // inserted before them shifts what is checked.
    EXPECT_EQ(env.cache(kTableQueries[3]), env.serverRows(kTableQueries[3]));
    EXPECT_EQ(env.cache(kTableQueries[7]), env.serverRows(kTableQueries[7]));
}

TEST(Replication, TerminationKeepsTheTableInHandAndAlignsTheSequence) {
    SyncEnv env;
    fillServer(env);
    int yields = 0;
    env.sync.Yield = [&] { ++yields; };
    // Turns true at the second yield, which lets LM_LOG and LOG_LOG finish and stops the pass
    // before a third table.
    env.sync.Terminated = [&] { return yields >= 2; };
    env.sync.ReplicateAll();
    EXPECT_EQ(env.sync.tableResults.size(), 2u);
    EXPECT_EQ(env.cache("select count(*) from LM_LOG"), std::vector<std::string>{"4"});
    EXPECT_EQ(env.cache("select count(*) from LOG_LOG"), std::vector<std::string>{"1"});
    EXPECT_TRUE(env.cache("select * from PCINFO").empty());
    // The sequence is brought to the server's last key, 4, although the pass was cut short after
    // two tables.
    EXPECT_EQ(env.cache("select gen_id(SEQ_LOGKEY, 0) from rdb$database"), std::vector<std::string>{"4"});
}

TEST(Replication, NothingWithoutBothConnections) {
    SyncEnv env;
    fillServer(env);
    env.dm.RemoteDisConnect();
    env.sync.ReplicateAll();
    // Both steps must return quietly when one connection is gone: no results, no message and no
    // rows, rather than an exception.
    env.sync.OptimizeSummary();
    EXPECT_TRUE(env.sync.tableResults.empty());
    EXPECT_EQ(env.sync.errMessage, "");
    EXPECT_TRUE(env.cache("select * from LM_LOG").empty());
}

TEST(CacheClear, EmptiesTheCacheAndRebuildsIdenticalSessions) {
    SyncEnv env;
    fillServer(env);
    env.restart(200, 2);
    env.add({{"OUT", P, "c", "PC3", 300, ""}, {"OUT", P, "a", "PC1", 310, "ACTIVATED"}});
    env.pass();
    const auto sessions = env.cache(
        "select IDKEY, OUTTIME, INTIME, PRODUCTCODE, PRODUCT, USERID, PCID, COUNTER, RENTAL, OUTKEY, INKEY "
        "from LOG_SUMMARY order by IDKEY");
    // Four sessions: a's checkout with its checkin, b's refusal, c's checkout at 300 and a's
    // activation at 310. The assertion also keeps the later comparison from passing on two empty
    // lists.
    ASSERT_EQ(sessions.size(), 4u);

    env.sync.ClearCache();
    EXPECT_EQ(env.sync.errMessage, "");
    for (const auto& table : {"LM_LOG", "LOG_LOG", "MAILPARAMS", "PCINFO", "PCTITLE", "PRODUCT",
                              "PRODUCTLIST", "USERINFO", "USERTITLE", "LOG_SUMMARY"}) {
        EXPECT_EQ(env.cache(std::string("select count(*) from ") + table), std::vector<std::string>{"0"})
            << table;
    }
    // The mark of the last summarised record has to go back with the tables. Left at its old
    // value, the next pass would take the copied records for summarised and build no sessions.
    EXPECT_EQ(env.cache("select LASTSUMKEY from SYS_PARAM"), std::vector<std::string>{"0"});

    env.pass();
    // IDKEY is among the columns, so the rebuilt sessions must get the same numbers as before, not
    // just the same contents.
    EXPECT_EQ(env.cache("select IDKEY, OUTTIME, INTIME, PRODUCTCODE, PRODUCT, USERID, PCID, COUNTER, RENTAL, "
                        "OUTKEY, INKEY from LOG_SUMMARY order by IDKEY"),
              sessions);
    // The clear emptied the cache's catalogue too, so this time the server's older catalogue rows
    // have to be copied as well.
    for (const auto& sql : kTableQueries) {
        EXPECT_EQ(env.cache(sql), env.serverRows(sql)) << sql;
    }
}

// The first server's placeholder row, added to a cache after its upgrade, does not hold
// back the server's named row, which was written earlier.
TEST(Replication, TheFirstServersPlaceholderDoesNotHoldBackTheServersRow) {
    SyncEnv env;
    env.server({"insert into LICSERVER(SERVERKEY, NAME, TIMEZONE) values (1, 'alpha', 'JST')"});
    {
        db::Attachment cache;
        cache.attach(env.cacheParams());
        // Runs after the server's row was written, which gives the placeholder the later stamp.
        // Taken as the newest copied row, it would make the server's row 1 look old.
        ASSERT_TRUE(db::ensureFirstServer(cache));
    }
    env.sync.ReplicateAll();
    ASSERT_EQ(env.sync.errMessage, "");
    EXPECT_EQ(env.cache("select SERVERKEY, NAME, TIMEZONE from LICSERVER"),
              std::vector<std::string>{"1|alpha|JST"});
}

TEST(CacheClear, FailureIsReportedAndRolledBack) {
    // The missing table makes the clear fail partway.
    SyncEnv env(false, false);  // no LOG_SUMMARY to clear
    env.addCopiedColumns();
    fillServer(env);
    env.sync.ReplicateAll();
    env.sync.ClearCache();
    EXPECT_NE(env.sync.errMessage.find("LOG_SUMMARY"), std::string::npos) << env.sync.errMessage;
    EXPECT_FALSE(env.sync.transLocal.active());
    // The log copied before the clear is still whole, so deletions made ahead of the failure were
    // undone.
    EXPECT_EQ(env.cache("select count(*) from LM_LOG"), std::vector<std::string>{"4"});
}

// The same scenario through the Firebird server gives what the embedded files give.
TEST(ThroughServer, PassGivesTheSameSessions) {
    std::vector<std::string> expected;
    // The embedded run has to come first, as it fills the expected sessions that the server run is
    // compared with.
    for (bool throughServer : {false, true}) {
        SyncEnv env(throughServer);
        fillServer(env);
        env.restart(200, 2);
        env.add({{"OUT", P, "c", "PC3", 300, ""}, {"IN", P, "c", "PC3", 900, ""}});
        env.pass();
        EXPECT_EQ(env.sync.errMessage, "");
        for (const auto& sql : kTableQueries) {
            EXPECT_EQ(env.cache(sql), env.serverRows(sql)) << sql;
        }
        const auto sessions = env.sessions();
        if (!throughServer) {
            expected = sessions;
            // a's closed session, b's refusal and c's session from 300 to 900. Stopping here on
            // another count keeps a wrong or empty list from becoming the reference.
            ASSERT_EQ(expected.size(), 3u);
        } else {
            EXPECT_EQ(sessions, expected);
        }
    }
}

}  // namespace
}  // namespace kova::test
