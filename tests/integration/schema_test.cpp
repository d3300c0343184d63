// The schema and its upgrade steps on real databases.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "db/db_error.h"
#include "db/schema.h"
#include "db/server_store.h"
#include "db/statement.h"
#include "db/tdbmodule.h"
#include "db/transaction_guard.h"
#include "support/fb_test_env.h"
#include "support/temp_dir.h"

namespace kova::db {
namespace {

using Names = std::vector<std::string>;

// Numbering starts at 1, so seq("INFO", 5) gives INFO1 to INFO5; n of zero or less gives an empty
// list.
Names seq(const std::string& prefix, int n) {
    Names r;
    for (int i = 1; i <= n; ++i) {
        r.push_back(prefix + std::to_string(i));
    }
    return r;
}

// Joins the lists in argument order and keeps duplicates. Order counts, because the result is
// compared with columns read by position: cat({{"PCID"}, seq("INFO", 5), {"DELETED", "REPLTIME"}})
// is PCID, INFO1 to INFO5, DELETED, REPLTIME, eight names.
Names cat(std::initializer_list<Names> parts) {
    Names r;
    for (const auto& p : parts) {
        r.insert(r.end(), p.begin(), p.end());
    }
    return r;
}

// Every table and view of the current schema with its columns in order.
const std::map<std::string, Names>& expectedRelations() {
    // The number of entries is checked as well as their contents, so a step that adds a table or
    // view needs an entry here, and a step that adds a column needs it at the right place in its
    // list.
    static const std::map<std::string, Names> m{
        {"LM_LOG",
         {"LOGKEY",   "LOGTIME",   "L_YEAR",   "L_MONTH", "L_DAY",    "L_WEEK",    "L_HOUR",      "L_MINUTE",
          "L_SECOND", "TIMEOFDAY", "SERVERID", "PROCID",  "STATUS",   "COUNTER",   "PRODUCTCODE", "PRODUCT",
          "USERPC",   "USERID",    "PCID",     "CONTENT", "LICENCES", "SERVERKEY", "REPLTIME"}},
        {"LOG_LOG", {"PIDTIME", "PID", "LINES", "LOGKEY", "LASTDATE", "SERVERKEY", "REPLTIME"}},
        {"LICSERVER", {"SERVERKEY", "NAME", "PORTS", "TIMEZONE", "NOTE", "RETIRED", "REPLTIME"}},
        {"SERVER_HEALTH", {"IDKEY", "SERVERKEY", "CHANGED", "ITEM", "NAME", "UP", "TEXT", "REPLTIME"}},
        {"EXPIRY_NOTICE", {"SERVERKEY", "FEATURE", "EXPIRY", "STEP", "SENT", "REPLTIME"}},
        {"SERVER_FEATURE",
         {"SERVERKEY", "FEATURE", "ISSUED", "EXPIRY", "PERMANENT", "RESERVED", "QUEUED", "POLLED",
          "REPLTIME"}},
        {"PRODUCT_LICENCE", {"PRODUCT", "VALIDFROM", "LICENCE", "REPLTIME"}},
        {"PRODUCT", {"PRODUCT", "LICENCE", "THRESHOLD", "NOTICE", "SENT", "EMAIL", "MEMO", "REPLTIME"}},
        {"PRODUCTLIST", {"CODE", "DISPLAY", "REPLTIME"}},
        {"PCINFO", cat({{"PCID"}, seq("INFO", 5), {"DELETED", "REPLTIME"}})},
        {"USERINFO", cat({{"USERID"}, seq("INFO", 5), {"DELETED", "REPLTIME"}})},
        {"PCTITLE", cat({seq("TITLE", 5), {"REPLTIME"}})},
        {"USERTITLE", cat({seq("TITLE", 5), {"REPLTIME"}})},
        {"MAILPARAMS",
         {"IDKEY", "SMTPSERVER", "PORTNO", "USERAUTH", "USERID", "PASSWD", "SENDER", "SUBJECT", "BODY",
          "REPLTIME"}},
        {"VERINFO", {"DBVERSION", "COMMENT", "REPLTIME"}},
        {"SYS_PARAM", {"IDKEY", "LASTSUMKEY"}},
        {"LOG_SOURCE", {"ID", "DEVICE", "INODE", "FILESIZE", "HEADSIZE", "HEADHASH", "LINES", "REPLTIME"}},
        {"LOG_SUMMARY",
         {"IDKEY", "OUTTIME", "INTIME", "PRODUCTCODE", "PRODUCT", "USERID", "PCID", "USERPC", "COUNTER",
          "RENTAL", "OUTKEY", "INKEY", "LICENCES", "SERVERKEY", "REPLTIME"}},
        {"SUMMARY_VIEW", cat({{"IDKEY", "OUTTIME", "INTIME", "PRODUCTCODE", "PRODUCT", "USERID", "PCID",
                               "COUNTER", "RENTAL", "OUTKEY", "INKEY", "USERPC"},
                              seq("UINFO", 5),
                              seq("PINFO", 5),
                              {"LICENCES", "SERVERKEY"}})},
    };
    return m;
}

// GoogleTest builds a new fixture for each test, so no database carries over from one test to the
// next. The fixture only supplies paths and helpers; each test creates the databases it needs,
// configures its own TDBModule and then connects.
class Schema : public ::testing::Test {
  protected:
    std::string localFile() const { return dir.file("LM-TOOL.FDB"); }
    std::string remoteFile() const { return dir.file("KOVADB.FDB"); }

    // A cache made by the base schema and upgraded step by step up to `last`, connected.
    void openLocalAt(TDBModule& dm, const std::string& last) {
        // With false the database gets the base schema only, which leaves the steps to the loop
        // below; tests that pass true start with the steps already applied.
        test::createSchemaDatabase(test::embeddedParams(localFile()), false);
        configure(dm);
        dm.LocalConnect();
        // The steps run in the order schemaSteps() gives them, and the loop stops right after the
        // one named. A test can then insert rows in the older layout and run the remaining steps
        // over them.
        for (const auto& s : schemaSteps()) {
            // A fatal assertion returns from this helper only, not from the test that called it,
            // so callers wrap the call in ASSERT_NO_FATAL_FAILURE.
            ASSERT_TRUE(dm.DbUpdateLocal(s.version, s.comment, s.script)) << s.version;
            if (s.version == last) {
                return;
            }
        }
        // Reached only when no step has the version asked for. Without this failure a mistyped
        // version would leave the database fully upgraded and the test would check nothing of the
        // upgrade.
        FAIL() << "no step " << last;
    }

    // Sets the parameters of both databases but connects neither, as several tests use only the
    // local one. The paths are the same ones passed to createSchemaDatabase, and the tests create
    // the file before they connect.
    void configure(TDBModule& dm) {
        dm.setLocalServer("");
        dm.setLocalDBFile(localFile());
        dm.setLocalUserID("SYSDBA");
        dm.setRemoteServer("");
        dm.setRemoteDBFile(remoteFile());
        dm.setRemoteUserID("SYSDBA");
    }

    // The first column of a query, in transaction tr.
    static Names column(Attachment& att, Transaction& tr, const std::string& sql) {
        // Runs in the caller's transaction, so it also sees rows that transaction has not
        // committed; RecordSemantics relies on this. Values come back as text, so a key of 1 is
        // compared with "1". Queries that check several values at once join them with ||, where
        // one NULL makes the whole result NULL.
        Names r;
        Statement q(att, tr, sql);
        for (q.execute(); !q.eof(); q.next()) {
            r.push_back(q.field(0).asString());
        }
        return r;
    }
    // The same in a read transaction of its own, so it sees what is committed now.
    static Names column(Attachment& att, const std::string& sql) {
        TransactionGuard read(att, {Access::Read});
        // The statement lives inside the other overload and is gone when it returns, so the rows
        // are already copied and no cursor is open when the transaction is committed.
        Names r = column(att, read.transaction(), sql);
        read.commit();
        return r;
    }

    // DBVERSION sorts as text, so "1.10" to "1.14" come between "1.1" and "1.2". The expected
    // lists in the tests follow that order, not the order in which the steps run.
    static Names versions(TDBModule& dm, bool local) {
        return column(local ? dm.dbLocal : dm.dbRemote, "select DBVERSION from VERINFO order by DBVERSION");
    }

    // The TDBModule of a test is a local of the test body, so it is destroyed before this
    // directory is.
    test::TempDir dir;
};

TEST_F(Schema, BaseThenEveryStepGivesTheWholeSchema) {
    // Both files start at the base schema, so the first VersionCheck has every step to run on each
    // of them and returns true; the second finds all versions recorded and returns false.
    test::createSchemaDatabase(test::embeddedParams(localFile()), false);
    test::createSchemaDatabase(test::embeddedParams(remoteFile()), false);
    TDBModule dm;
    configure(dm);
    dm.LocalConnect();
    dm.RemoteConnect();
    EXPECT_TRUE(dm.VersionCheck());
    const Names all{"1.1", "1.10", "1.11", "1.12", "1.13", "1.14", "1.2",
                    "1.3", "1.4",  "1.5",  "1.6",  "1.7",  "1.8",  "1.9"};
    EXPECT_EQ(versions(dm, true), all);
    EXPECT_EQ(versions(dm, false), all);
    EXPECT_FALSE(dm.VersionCheck()) << "a database at the current version runs nothing";

    // From here on only the local database is examined in detail; the remote one is compared by
    // its list of versions alone.
    Attachment& a = dm.dbLocal;
    TransactionGuard read(a, {Access::Read});
    Transaction& t = read.transaction();
    Statement comment(a, t, "select COMMENT from VERINFO where DBVERSION = '1.3'");
    comment.execute();
    // The text mixes Latin and Japanese characters, so equality also shows that the step's comment
    // passes through the connection's character set unharmed.
    EXPECT_EQ(comment.field("COMMENT").asString(), "LM_LOG インデックス追加（高速化）");

    for (const auto& [relation, columns] : expectedRelations()) {
        SCOPED_TRACE(relation);
        // The system tables pad names with blanks, hence the trim. Ordering by position makes the
        // comparison cover column order too, so a column added in another place fails here even if
        // its name is right.
        EXPECT_EQ(column(a, t,
                         "select trim(RDB$FIELD_NAME) from RDB$RELATION_FIELDS where RDB$RELATION_NAME = '" +
                             relation + "' order by RDB$FIELD_POSITION"),
                  columns);
    }
    // The loop above finds relations that are missing or differ; only this count finds one too
    // many. Views are listed in RDB$RELATIONS like tables, so SUMMARY_VIEW counts, and the flag
    // test leaves out Firebird's own relations.
    EXPECT_EQ(
        column(a, t,
               "select trim(RDB$RELATION_NAME) from RDB$RELATIONS where coalesce(RDB$SYSTEM_FLAG, 0) = 0 "
               "order by 1")
            .size(),
        expectedRelations().size())
        << "no relation beyond the known ones";

    // Replication-time triggers: before update, position 99; the session triggers.
    Statement trg(
        a, t,
        "select trim(RDB$TRIGGER_NAME) as NAME, RDB$TRIGGER_TYPE as KIND, RDB$TRIGGER_SEQUENCE as POS, "
        "coalesce(RDB$TRIGGER_INACTIVE, 0) as OFF from RDB$TRIGGERS where coalesce(RDB$SYSTEM_FLAG, 0) = 0");
    // Maps a trigger name to its type, position and inactive flag. In Firebird's coding type 1 is
    // before insert and 3 is before update; a last value of 0 means the trigger is active.
    std::map<std::string, std::tuple<int, int, int>> triggers;
    for (trg.execute(); !trg.eof(); trg.next()) {
        triggers[trg.field("NAME").asString()] = {trg.field("KIND").asInt(), trg.field("POS").asInt(),
                                                  trg.field("OFF").asInt()};
    }
    for (const char* table : {"LM_LOG", "LOG_LOG", "MAILPARAMS", "PCINFO", "PCTITLE", "PRODUCT",
                              "PRODUCTLIST", "USERINFO", "USERTITLE", "VERINFO", "LOG_SOURCE", "LICSERVER",
                              "SERVER_HEALTH", "EXPIRY_NOTICE", "PRODUCT_LICENCE"}) {
        SCOPED_TRACE(table);
        // Looking up a missing trigger with [] inserts a tuple of zeros, which differs from (3,
        // 99, 0), so absence shows up as a failed comparison. It also adds an entry, which then
        // raises the size checked below.
        EXPECT_EQ(triggers[std::string(table) + "_REPL"], std::make_tuple(3, 99, 0));
    }
    EXPECT_EQ(triggers["TRGBI_LOG_SUMMARY"], std::make_tuple(1, 1, 0));
    EXPECT_EQ(triggers["TRGBU_LOG_SUMMARY"], std::make_tuple(3, 9, 0));
    // The fifteen _REPL triggers and the two on LOG_SUMMARY make 17, so one further trigger is
    // counted here without being checked by name.
    EXPECT_EQ(triggers.size(), 18u);

    // Each index name maps to its descending flag and its key columns joined by commas.
    // LM_LOG_IDX1 is the one descending index; the other five ascend.
    const std::map<std::string, std::pair<int, std::string>> indexes{
        {"LM_LOG_IDX1", {1, "LOGKEY"}},
        {"LM_LOG_IDX2", {0, "LOGTIME,LOGKEY"}},
        {"LM_LOG_IDX3", {0, "PRODUCT"}},
        {"IDX_LOG_SUMMARY1", {0, "IDKEY,PRODUCT,RENTAL,OUTKEY"}},
        {"IDX_LOG_SUMMARY2", {0, "IDKEY,PRODUCT,OUTKEY,INKEY"}},
        {"SERVER_HEALTH_IDX1", {0, "SERVERKEY,CHANGED"}},
    };
    for (const auto& [name, want] : indexes) {
        SCOPED_TRACE(name);
        Statement idx(
            a, t,
            "select coalesce(RDB$INDEX_TYPE, 0) as DESCENDING from RDB$INDICES where RDB$INDEX_NAME = :N");
        idx.set("N", name);
        idx.execute();
        // A missing index gives no row, and reading a field needs one, so the test stops here
        // rather than going on to the reads below.
        ASSERT_FALSE(idx.eof());
        EXPECT_EQ(idx.field("DESCENDING").asInt(), want.first);
        const Names segs =
            column(a, t,
                   "select trim(RDB$FIELD_NAME) from RDB$INDEX_SEGMENTS where RDB$INDEX_NAME = '" + name +
                       "' order by RDB$FIELD_POSITION");
        // Segments are joined in key order, so LOGTIME and LOGKEY give "LOGTIME,LOGKEY". An index
        // with the same columns the other way round would fail, as it should, because it serves
        // other queries.
        std::string joined;
        for (const auto& s : segs) {
            joined += (joined.empty() ? "" : ",") + s;
        }
        EXPECT_EQ(joined, want.second);
    }
    // The whole list is compared, so an additional sequence fails as well as a missing one.
    EXPECT_EQ(
        column(a, t,
               "select trim(RDB$GENERATOR_NAME) from RDB$GENERATORS where coalesce(RDB$SYSTEM_FLAG, 0) = 0 "
               "order by 1"),
        (Names{"SEQ_LOGKEY", "SEQ_LOG_SUMMARY_KEY", "SEQ_SERVER_HEALTH"}));

    // The catalogue: ten products, thirty feature names.
    Statement products(a, t, "select count(*) as N from PRODUCT");
    products.execute();
    EXPECT_EQ(products.field("N").asInt(), 10);
    // Thirty codes share ten distinct display names, so several feature codes lead to the same
    // product. A misspelt DISPLAY in a step would raise D to 11 while N stayed at 30.
    Statement features(a, t, "select count(*) as N, count(distinct DISPLAY) as D from PRODUCTLIST");
    features.execute();
    EXPECT_EQ(features.field("N").asInt(), 30);
    EXPECT_EQ(features.field("D").asInt(), 10);
}

TEST_F(Schema, StepsRelabelExistingUsageRecords) {
    test::createSchemaDatabase(test::embeddedParams(localFile()), false);
    TDBModule dm;
    configure(dm);
    dm.LocalConnect();
    // The rows go in before any step has run and must be committed first, since a step works in a
    // transaction of its own and would not see them otherwise.
    TransactionGuard write(dm.dbLocal);
    Statement ins(dm.dbLocal, write.transaction(),
                  "insert into LM_LOG (LOGKEY, PRODUCTCODE, PRODUCT) values (:K, :CODE, '')");
    // One prepared statement serves all three rows; only the two parameters change between the
    // executions.
    ins.set("K", 1);
    ins.set("CODE", "ZEPRA_PRO_JPN");
    ins.execute();
    ins.set("K", 2);
    ins.set("CODE", "ZP21_DRAFT_JPN");
    ins.execute();
    ins.set("K", 3);
    ins.set("CODE", "OTHER_CAD_JPN");
    ins.execute();
    ins.close();
    write.commit();
    for (const auto& s : schemaSteps()) {
        dm.DbUpdateLocal(s.version, s.comment, s.script);
    }
    // Reading in key order lines the labels up with the three codes inserted. A NULL would show as
    // "-", which keeps it apart from an empty label.
    const Names labels = column(dm.dbLocal, "select coalesce(PRODUCT, '-') from LM_LOG order by LOGKEY");
    // The first two codes get their product's label from the steps. OTHER_CAD_JPN matches none of
    // them, so row 3 keeps the label it was stored with.
    EXPECT_EQ(labels, (Names{"ZEPRA Pro", "ZEPRA Draft", ""}));
}

// A database of one server upgraded to the servers' schema: every row it had belongs
// to server 1, unchanged (REPLTIME included, so no cache copies it again), the first
// server's row is added once without a name, and two servers may each have a start
// at the same time with the same process id.
TEST_F(Schema, OneServerDatabaseUpgradesWithEveryRowOnTheFirstServer) {
    TDBModule dm;
    // At 1.12 the tables have no SERVERKEY column yet, so the inserts below cannot name one;
    // whatever value the rows show later was given by the upgrade.
    ASSERT_NO_FATAL_FAILURE(openLocalAt(dm, "1.12"));
    Attachment& a = dm.dbLocal;
    test::execStatement(a,
                        "insert into LM_LOG (LOGKEY, LOGTIME, STATUS, COUNTER, PRODUCT, LICENCES, REPLTIME) "
                        "values (1, '2026-12-01 08:00:00', 'OUT', 1, 'ZEPRA', 3, '2026-12-01 08:00:01')");
    // REPLTIME is given explicitly, so a step that touched the row and let its replication trigger
    // fire would show as a different time in the check below.
    test::execStatement(a,
                        "insert into LOG_LOG (PIDTIME, PID, LINES, LOGKEY, LASTDATE, REPLTIME) values "
                        "('2026-12-01 07:00:00', 42, 10, 1, '2026-12-01', '2026-12-01 07:00:01')");
    test::execStatement(a, "insert into LOG_SUMMARY (IDKEY, PRODUCT, OUTKEY) values (1, 'ZEPRA', 1)");
    const std::string before =
        "select LOGKEY, LOGTIME, STATUS, COUNTER, PRODUCT, LICENCES, REPLTIME from LM_LOG";
    const Names rows = column(a, before);

    // Running the whole list is fine here: DbUpdateLocal returns false for a version already in
    // VERINFO, so only the steps after 1.12 take effect. The result is not checked, because false
    // is expected for the earlier ones.
    for (const auto& st : schemaSteps()) {
        dm.DbUpdateLocal(st.version, st.comment, st.script);
    }
    // Called twice on purpose. Both calls report success, and the later query for LICSERVER must
    // still find a single row.
    EXPECT_TRUE(ensureFirstServer(a));
    EXPECT_TRUE(ensureFirstServer(a));
    {
        TransactionGuard read(a, {Access::Read});
        Transaction& t = read.transaction();
        EXPECT_EQ(column(a, t, before), rows);
        EXPECT_EQ(column(a, t, "select SERVERKEY from LM_LOG"), Names{"1"});
        // Both values are read as one string: server 1, and the time stored above, which Firebird
        // prints with four decimals of a second.
        EXPECT_EQ(column(a, t, "select SERVERKEY || '|' || REPLTIME from LOG_LOG"),
                  Names{"1|2026-12-01 07:00:01.0000"});
        EXPECT_EQ(column(a, t, "select SERVERKEY from LOG_SUMMARY"), Names{"1"});
        // The row reads as key 1, no name and not retired. NAME must be an empty string and not
        // NULL, since a NULL would turn the whole concatenation into NULL.
        EXPECT_EQ(column(a, t, "select SERVERKEY || '|' || NAME || '|' || RETIRED from LICSERVER"),
                  Names{"1||0"});
        read.commit();
    }

    test::execStatement(a, "insert into LICSERVER (SERVERKEY, NAME) values (2, 'matlab-2')");
    // Same start time and process id as the row stored before the upgrade, but on server 2. This
    // is accepted only because SERVERKEY is part of the key.
    test::execStatement(a,
                        "insert into LOG_LOG (PIDTIME, PID, LINES, LOGKEY, LASTDATE, SERVERKEY) values "
                        "('2026-12-01 07:00:00', 42, 0, 0, '2026-12-01', 2)");
    // The same three values a second time are refused, so the key still catches a start recorded
    // twice for one server.
    EXPECT_THROW(test::execStatement(a,
                                     "insert into LOG_LOG (PIDTIME, PID, LINES, LOGKEY, LASTDATE, SERVERKEY) "
                                     "values ('2026-12-01 07:00:00', 42, 0, 0, '2026-12-01', 2)"),
                 DbError);
    // The key 3 is free, so the refusal comes from the name: no two servers may share one.
    EXPECT_THROW(test::execStatement(a, "insert into LICSERVER (SERVERKEY, NAME) values (3, 'matlab-2')"),
                 DbError);
}

// Every column holding a feature name or a product display name takes the licence
// manager's 30 characters after the steps, on a database upgraded from 1.9 with rows
// in it, and the keys of the product tables still refuse a name twice.
TEST_F(Schema, NameColumnsHoldThirtyCharactersAfterTheUpgrade) {
    TDBModule dm;
    // The database stops just before 1.10, the step under test, which is then run on its own.
    ASSERT_NO_FATAL_FAILURE(openLocalAt(dm, "1.9"));
    Attachment& a = dm.dbLocal;
    // Twenty letters stored under the older schema; the widening must keep the value as it is.
    test::execStatement(
        a, "insert into LM_LOG (LOGKEY, PRODUCTCODE, PRODUCT) values (1, 'ABCDEFGHIJKLMNOPQRST', 'P')");
    test::execStatement(
        a, "insert into LOG_SUMMARY (IDKEY, PRODUCTCODE, PRODUCT) values (1, 'ABCDEFGHIJKLMNOPQRST', 'P')");
    const auto& steps = schemaSteps();
    // The step is found by version and not by its place in the list, so the test keeps working
    // when steps are added around it.
    const auto it =
        std::find_if(steps.begin(), steps.end(), [](const SchemaStep& s) { return s.version == "1.10"; });
    // Must stay fatal, as the iterator is dereferenced on the next line.
    ASSERT_NE(it, steps.end());
    const SchemaStep& widen = *it;
    EXPECT_TRUE(dm.DbUpdateLocal(widen.version, widen.comment, widen.script));

    // Each column becomes one line such as "LM_LOG.PRODUCT=30". The length is taken in characters,
    // since the length in bytes depends on the character set. SUMMARY_VIEW is included because a
    // view's columns have catalogue entries of their own and could keep the old width.
    const std::string widths =
        "select trim(R.RDB$RELATION_NAME) || '.' || trim(R.RDB$FIELD_NAME) || '=' || F.RDB$CHARACTER_LENGTH "
        "from RDB$RELATION_FIELDS R join RDB$FIELDS F on F.RDB$FIELD_NAME = R.RDB$FIELD_SOURCE "
        "where R.RDB$RELATION_NAME in ('LM_LOG', 'LOG_SUMMARY', 'SUMMARY_VIEW', 'PRODUCTLIST', 'PRODUCT') "
        "and R.RDB$FIELD_NAME in ('PRODUCTCODE', 'PRODUCT', 'CODE', 'DISPLAY') order by 1";
    EXPECT_EQ(column(a, widths),
              (Names{"LM_LOG.PRODUCT=30", "LM_LOG.PRODUCTCODE=30", "LOG_SUMMARY.PRODUCT=30",
                     "LOG_SUMMARY.PRODUCTCODE=30", "PRODUCT.PRODUCT=30", "PRODUCTLIST.CODE=30",
                     "PRODUCTLIST.DISPLAY=30", "SUMMARY_VIEW.PRODUCT=30", "SUMMARY_VIEW.PRODUCTCODE=30"}));

    // Exactly 30 characters long, so it fills the columns completely; in a narrower column
    // Firebird would reject it with an error instead of cutting it.
    const std::string name30 = "Simulink_Design_Verifier_Suite";
    // The parameter :C appears twice in the statement but is set once, so code and display name
    // get the same 30 characters.
    test::execStatement(a, "insert into PRODUCTLIST (CODE, DISPLAY) values (:C, :C)",
                        [&](Statement& st) { st.set("C", name30); });
    test::execStatement(a, "insert into PRODUCT (PRODUCT) values (:P)",
                        [&](Statement& st) { st.set("P", name30); });
    test::execStatement(a, "update LM_LOG set PRODUCTCODE = :C", [&](Statement& st) { st.set("C", name30); });
    // Both names are already in the tables at this point, so these inserts fail only if the
    // widening kept the unique keys.
    EXPECT_THROW(test::execStatement(a, "insert into PRODUCTLIST (CODE) values ('ZEPRA_JPN')"), DbError);
    EXPECT_THROW(test::execStatement(a, "insert into PRODUCT (PRODUCT) values ('ZEPRA')"), DbError);
    // The update above changed LM_LOG only. The view takes its product code from LOG_SUMMARY, so
    // it still shows the twenty letters stored there.
    EXPECT_EQ(column(a, "select PRODUCTCODE from SUMMARY_VIEW"), Names{"ABCDEFGHIJKLMNOPQRST"});
    EXPECT_EQ(column(a, "select PRODUCTCODE from LM_LOG"), Names{name30});
    // The version is now recorded, so a second call skips the script and returns false instead of
    // failing.
    EXPECT_FALSE(dm.DbUpdateLocal(widen.version, widen.comment, widen.script));
}

// Usage records and sessions stored before the licence counts were kept count one
// licence each after the upgrade from 1.9, in the tables and in SUMMARY_VIEW; the
// update does not touch REPLTIME, so no cache copies the old rows again.
TEST_F(Schema, RowsStoredBeforeTheLicenceCountsCountOneEach) {
    TDBModule dm;
    ASSERT_NO_FATAL_FAILURE(openLocalAt(dm, "1.9"));
    Attachment& a = dm.dbLocal;
    for (int key : {1, 2, 3}) {
        // LICENCES does not exist at 1.9 and so cannot be named. The fixed REPLTIME lies well in
        // the past, which makes any later change to it visible.
        test::execStatement(a,
                            "insert into LM_LOG (LOGKEY, STATUS, COUNTER, PRODUCT, REPLTIME) "
                            "values (:K, 'OUT', 1, 'P', '2024-01-02 03:04:05')",
                            [&](Statement& st) { st.set("K", key); });
    }
    test::execStatement(a, "insert into LOG_SUMMARY (IDKEY, USERID, PCID, COUNTER) values (7, 'u', 'pc', 1)");
    for (const auto& s : schemaSteps()) {
        dm.DbUpdateLocal(s.version, s.comment, s.script);
    }

    EXPECT_EQ(column(a, "select LICENCES from LM_LOG order by LOGKEY"), (Names{"1", "1", "1"}));
    // An ordinary update would fire the LM_LOG_REPL trigger and move REPLTIME forward. All three
    // rows must still carry the old time after the step has filled in their counts.
    EXPECT_EQ(column(a, "select count(*) from LM_LOG where REPLTIME = '2024-01-02 03:04:05'"), Names{"3"});
    EXPECT_EQ(column(a, "select LICENCES from LOG_SUMMARY"), Names{"1"});
    EXPECT_EQ(column(a, "select LICENCES from SUMMARY_VIEW"), Names{"1"});
    // Three rows of 1 × 1 add up to 3, the same total as before the counts existed.
    EXPECT_EQ(column(a, "select sum(COUNTER * LICENCES) from LM_LOG"), Names{"3"});

    // A new row that names no count counts one; a given count is kept.
    test::execStatement(a, "insert into LM_LOG (LOGKEY, STATUS, COUNTER) values (4, 'OUT', 1)");
    test::execStatement(a, "insert into LM_LOG (LOGKEY, STATUS, COUNTER, LICENCES) values (5, 'OUT', 1, 8)");
    EXPECT_EQ(column(a, "select LICENCES from LM_LOG where LOGKEY >= 4 order by LOGKEY"), (Names{"1", "8"}));
    // The column refuses NULL. Otherwise COUNTER * LICENCES would be NULL for such a row, and the
    // sum would silently leave it out.
    EXPECT_THROW(test::execStatement(a, "update LM_LOG set LICENCES = null where LOGKEY = 1"), DbError);
}

TEST_F(Schema, OnlyMissingStepsRunAndOnlyWhereMissing) {
    const Names all{"1.1", "1.10", "1.11", "1.12", "1.13", "1.14", "1.2",
                    "1.3", "1.4",  "1.5",  "1.6",  "1.7",  "1.8",  "1.9"};
    // 1.8 on the cache again would fail, since it creates tables.
    test::createSchemaDatabase(test::embeddedParams(localFile()), true);
    test::createSchemaDatabase(test::embeddedParams(remoteFile()), false);
    TDBModule dm;
    configure(dm);
    dm.RemoteConnect();
    const auto& steps = schemaSteps();
    // Brings the remote database halfway: seven of the fourteen steps are applied by hand and
    // seven are left for VersionCheck.
    for (size_t i = 0; i < 7; ++i) {
        ASSERT_TRUE(dm.DbUpdateRemote(steps[i].version, steps[i].comment, steps[i].script));
    }
    // A step that is already recorded is skipped and reported as false, not as an error.
    EXPECT_FALSE(dm.DbUpdateRemote(steps[0].version, steps[0].comment, steps[0].script));
    dm.LocalConnect();
    // True because the remote database still lacked steps. That nothing is thrown shows the cache
    // was left alone, as both databases are judged by their own VERINFO.
    EXPECT_TRUE(dm.VersionCheck());
    EXPECT_EQ(versions(dm, false).size(), schemaSteps().size());
    EXPECT_EQ(versions(dm, true).size(), schemaSteps().size());
}

TEST_F(Schema, VerinfoDecidesEvenWhenTheObjectsAreMissing) {
    test::createSchemaDatabase(test::embeddedParams(localFile()), false);
    TDBModule dm;
    configure(dm);
    dm.LocalConnect();
    // Records 1.3 by hand without running its script. The loop then skips that step, so its
    // indexes are never created: the recorded version counts, not the objects found.
    test::execStatement(dm.dbLocal, "insert into VERINFO (DBVERSION, COMMENT) values ('1.3', 'x')");
    for (const auto& s : schemaSteps()) {
        dm.DbUpdateLocal(s.version, s.comment, s.script);
    }
    const Names idx = column(
        dm.dbLocal, "select RDB$INDEX_NAME from RDB$INDICES where RDB$INDEX_NAME starting with 'LM_LOG_IDX'");
    EXPECT_TRUE(idx.empty());
}

TEST_F(Schema, AFailingFifthStatementLeavesNothingOfTheStep) {
    test::createSchemaDatabase(test::embeddedParams(localFile()), false);
    TDBModule dm;
    configure(dm);
    dm.LocalConnect();
    // The step mixes rows, tables and a sequence, because Firebird's DDL takes part in the
    // transaction and must be undone along with the rows. STEP_A and STEP_SEQ are created before
    // the failure; STEP_B is never reached.
    const std::string step =
        "update or insert into PRODUCT(PRODUCT) values('ZEPRA Test');\n"
        "update or insert into PRODUCTLIST(CODE,DISPLAY) values('ZEPRA_TEST_JPN','ZEPRA Test');\n"
        "create table STEP_A (X integer);\n"
        "create sequence STEP_SEQ;\n"
        "create table PRODUCT (X integer);\n"  // exists: fails
        "create table STEP_B (X integer);\n";
    EXPECT_THROW(dm.DbUpdateLocal("9.9", "テスト", step), DbError);
    // Statements are counted from 1, so the second attempt to create PRODUCT is number 5.
    EXPECT_EQ(dm.dbScripterLocal.failedStatement(), 5);
    Attachment& a = dm.dbLocal;
    // Without a row for 9.9 in VERINFO the step still counts as missing and would be tried again
    // on the next run.
    EXPECT_TRUE(column(a, "select DBVERSION from VERINFO where DBVERSION = '9.9'").empty());
    EXPECT_TRUE(column(a, "select PRODUCT from PRODUCT where PRODUCT = 'ZEPRA Test'").empty());
    EXPECT_TRUE(column(a, "select CODE from PRODUCTLIST where CODE = 'ZEPRA_TEST_JPN'").empty());
    // STARTING WITH takes the underscore literally, unlike LIKE, and would find both STEP_A and
    // STEP_B.
    EXPECT_TRUE(
        column(a, "select RDB$RELATION_NAME from RDB$RELATIONS where RDB$RELATION_NAME starting with 'STEP_'")
            .empty());
    EXPECT_TRUE(
        column(a, "select RDB$GENERATOR_NAME from RDB$GENERATORS where RDB$GENERATOR_NAME = 'STEP_SEQ'")
            .empty());
    // The next run applies the real steps normally.
    for (const auto& s : schemaSteps()) {
        // True for each step shows that the failure left the connection usable and took no version
        // with it.
        EXPECT_TRUE(dm.DbUpdateLocal(s.version, s.comment, s.script));
    }
    const Names all{"1.1", "1.10", "1.11", "1.12", "1.13", "1.14", "1.2",
                    "1.3", "1.4",  "1.5",  "1.6",  "1.7",  "1.8",  "1.9"};
}

// A step commits its own work and nothing else: rows another unit of work has written on
// the same connection and not committed stay that unit's to commit or undo, whether the
// step is applied or fails.
TEST_F(Schema, AStepCommitsOnlyItsOwnWork) {
    test::createSchemaDatabase(test::embeddedParams(localFile()), true);
    TDBModule dm;
    configure(dm);
    dm.LocalConnect();
    Attachment& a = dm.dbLocal;
    // Work in progress of another unit on the same connection, as a window holds it open.
    Transaction other(a);
    // This transaction stays open across both steps below; its insert is the work they must
    // neither commit nor undo.
    other.start();
    Statement(a, other, "insert into PRODUCT (PRODUCT) values ('Open Work')").execute();
    // Counts the row through queryRows and not through the module's connection, so it sees only
    // what has been committed: "0" while the other unit is open, "1" once it has committed.
    const auto committedElsewhere = [&] {
        return test::queryRows(test::embeddedParams(localFile()),
                               "select count(*) from PRODUCT where PRODUCT = 'Open Work'")
            .at(0);
    };
    EXPECT_TRUE(dm.DbUpdateLocal("9.1", "テスト", "create table STEP_OK (X integer);"));
    // The first statement succeeds and the second fails because PRODUCT exists, so the step has
    // work of its own to roll back while the other transaction is still open.
    EXPECT_THROW(dm.DbUpdateLocal("9.2", "テスト",
                                  "create table STEP_NO (X integer);\ncreate table PRODUCT (X integer);"),
                 DbError);
    EXPECT_EQ(committedElsewhere(), "0") << "a step committed work that was not its own";
    EXPECT_TRUE(other.active());
    // Only the step that succeeded is recorded; 9.2 left no version behind.
    EXPECT_EQ(test::queryRows(test::embeddedParams(localFile()),
                              "select DBVERSION from VERINFO where DBVERSION starting with '9.' order by 1"),
              Names{"9.1"});
    // Had the failed step rolled back the whole connection, the row would be gone and the count
    // below would stay at "0".
    other.commit();
    EXPECT_EQ(committedElsewhere(), "1") << "the failed step undid work that was not its own";
}

// The module's script runners hold no transaction: a script run outside a step gets one
// of its own, committed when the whole script ran and rolled back at a failing
// statement, and nothing stays open on the connection after either.
TEST_F(Schema, TheModulesScriptRunnersTakeATransactionPerRun) {
    test::createSchemaDatabase(test::embeddedParams(localFile()), true);
    test::createSchemaDatabase(test::embeddedParams(remoteFile()), true);
    TDBModule dm;
    configure(dm);
    dm.LocalConnect();
    dm.RemoteConnect();
    // Holds references to the module's objects, so a Case must not outlive dm. The same checks
    // then run on both databases, each with its own runner.
    struct Case {
        const char* name;
        Attachment& db;
        ScriptRunner& runner;
        std::string file;
    };
    for (const Case& c : {Case{"local", dm.dbLocal, dm.dbScripterLocal, localFile()},
                          Case{"remote", dm.dbRemote, dm.dbScripterRemote, remoteFile()}}) {
        SCOPED_TRACE(c.name);
        // Counts the transactions of this connection other than the one running the query, which
        // would otherwise always count itself. Each call opens a new transaction, and that matters
        // because Firebird keeps the monitoring tables fixed for the length of one.
        const auto open = [&] {
            return column(
                c.db,
                "select count(*) from MON$TRANSACTIONS where MON$ATTACHMENT_ID = CURRENT_CONNECTION "
                "and MON$TRANSACTION_ID <> CURRENT_TRANSACTION");
        };
        // The prefix 'Run ' leaves out the catalogue's own products, so the lists hold only what
        // the scripts inserted.
        const auto products = [&] {
            return test::queryRows(
                test::embeddedParams(c.file),
                "select PRODUCT from PRODUCT where PRODUCT starting with 'Run ' order by 1");
        };
        c.runner.run(
            "insert into PRODUCT (PRODUCT) values ('Run A');\n"
            "insert into PRODUCT (PRODUCT) values ('Run B');\n");
        // Zero means that no statement failed.
        EXPECT_EQ(c.runner.failedStatement(), 0);
        EXPECT_EQ(products(), (Names{"Run A", "Run B"})) << "committed for another connection to see";
        EXPECT_EQ(open(), Names{"0"});

        // 'Run C' goes in first, then 'Run A' breaks the unique key. The script has one statement
        // per line, so both the failing statement and its line are 2, and 'Run C' must vanish with
        // it.
        EXPECT_THROW(c.runner.run("insert into PRODUCT (PRODUCT) values ('Run C');\n"
                                  "insert into PRODUCT (PRODUCT) values ('Run A');\n"),
                     DbError);
        EXPECT_EQ(c.runner.failedStatement(), 2);
        EXPECT_EQ(c.runner.failedLine(), 2);
        EXPECT_EQ(products(), (Names{"Run A", "Run B"})) << "the failed run left something of it";
        EXPECT_EQ(open(), Names{"0"});
    }
}

TEST_F(Schema, RepeatableStepsRunAgainAndTheTableStepDoesNot) {
    test::createSchemaDatabase(test::embeddedParams(localFile()), true);
    TDBModule dm;
    configure(dm);
    dm.LocalConnect();
    for (const auto& s : schemaSteps()) {
        SCOPED_TRACE(std::string(s.version));
        // The step needs a version that VERINFO does not know, such as "1.1-again"; under its own
        // number it would be skipped and its script would not run at all.
        const std::string again = std::string(s.version) + "-again";
        // These scripts cannot run on a database that already has their changes. A new step that
        // cannot be repeated has to be added to this list, or the else branch reports it.
        if (s.version == "1.8" || s.version == "1.3" || s.version == "1.9" || s.version == "1.11" ||
            s.version == "1.12" || s.version == "1.13" || s.version == "1.14") {
            // A failing step is rolled back whole, so the next round starts from the same schema.
            EXPECT_THROW(dm.DbUpdateLocal(again, s.comment, s.script), DbError);
        } else {
            EXPECT_TRUE(dm.DbUpdateLocal(again, s.comment, s.script));
        }
    }
}

TEST_F(Schema, RecordSemantics) {
    test::createSchemaDatabase(test::embeddedParams(localFile()), true);
    TDBModule dm;
    configure(dm);
    dm.LocalConnect();
    Attachment& a = dm.dbLocal;
    // Everything below happens in this one transaction, and the reads are given it too, because
    // the rows are never committed.
    TransactionGuard work(a);
    Transaction& w = work.transaction();
    // Session keys: 0 or NULL take the next sequence value, a positive key stays.
    Statement s(a, w, "insert into LOG_SUMMARY (IDKEY, USERID, PCID) values (:K, 'u', 'pc')");
    // The three inserts trace the rule: 0 takes 1 from the sequence, NULL takes 2, and 50 is kept
    // as given.
    s.set("K", 0);
    s.execute();
    s.setNull("K");
    s.execute();
    s.set("K", 50);
    s.execute();
    EXPECT_EQ(column(a, w, "select IDKEY from LOG_SUMMARY order by IDKEY"), (Names{"1", "2", "50"}));
    // The view lists a session without attribute rows, with NULL attributes.
    Statement v(a, w, "select * from SUMMARY_VIEW where IDKEY = 50");
    v.execute();
    ASSERT_FALSE(v.eof());
    // The insert gave only USERID 'u' and PCID 'pc'; USERPC is their combination with an @ between
    // them.
    EXPECT_EQ(v.field("USERPC").asString(), "u@pc");
    // No USERINFO or PCINFO row exists for this user and PC. The session must still be listed, so
    // the view may not drop sessions that lack a match.
    EXPECT_TRUE(v.field("UINFO1").isNull());
    EXPECT_TRUE(v.field("PINFO5").isNull());
    // A product row with only its name; an update advances REPLTIME.
    Statement(a, w, "insert into PRODUCT (PRODUCT, REPLTIME) values ('P1', '2000-01-01 00:00:00')").execute();
    // The row was stored with a REPLTIME in 2000. The update does not mention that column, so a
    // later value can only come from the PRODUCT_REPL trigger.
    Statement(a, w, "update PRODUCT set LICENCE = 3 where PRODUCT = 'P1'").execute();
    Statement p(a, w, "select * from PRODUCT where PRODUCT = 'P1'");
    p.execute();
    EXPECT_GT(p.field("REPLTIME").asDateTime(), TDateTime::fromParts(2001, 1, 1));
    EXPECT_EQ(p.field("THRESHOLD").asInt(), 0);
    // A soft-deleted PC keeps its key.
    Statement(a, w, "insert into PCINFO (PCID, DELETED) values ('pc1', 1)").execute();
    // The row marked as deleted is still there and holds its key, so bringing a PC back means
    // updating that row, not inserting a new one.
    EXPECT_THROW(Statement(a, w, "insert into PCINFO (PCID) values ('pc1')").execute(), DbError);
    work.rollback();
}

}  // namespace
}  // namespace kova::db
