// The Firebird layer against a real embedded database.
#include <gtest/gtest.h>

#include <string>

#include "core/error.h"
#include "db/attachment.h"
#include "db/db_error.h"
#include "db/script.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "db/transaction_guard.h"
#include "support/fb_test_env.h"
#include "support/temp_dir.h"

namespace kova::db {
namespace {

// Gives each test a new database file with one table T that has a column of each type the tests
// bind and read. The attachment is declared after the directory, so the connection is closed
// before the directory goes.
class DbLayer : public ::testing::Test {
  protected:
    void SetUp() override {
        att.create(test::embeddedParams(dir.file("layer.fdb")));
        Transaction ddl(att);
        ddl.start();
        att.executeImmediate(
            ddl,
            "create table T (ID integer not null primary key, S smallint, I integer, B bigint, "
            "V varchar(20), TS timestamp, TM time, D date, TX blob sub_type text, DBL double precision, "
            "N numeric(10,2), C char(5), FLAG boolean)");
        // The table has to be committed before the tests open transactions of their own and use
        // it.
        ddl.commit();
    }

    // Counts inside the given transaction, so the result is what that transaction can see; the
    // visibility tests rest on this. A count returns one row even for an empty table, so the field
    // can be read without asking eof().
    int64_t count(Transaction& tr, const std::string& where = "1=1") {
        Statement q(att, tr, "select count(*) as N from T where " + where);
        q.execute();
        return q.field("N").asInt64();
    }

    test::TempDir dir;
    Attachment att;
};

TEST_F(DbLayer, ValuesRoundTripThroughEveryColumnType) {
    Transaction tr(att);
    tr.start();
    Statement ins(att, tr,
                  "insert into T (ID, S, I, B, V, TS, TM, D, TX, DBL, N, C, FLAG) "
                  "values (:ID, :S, :I, :B, :V, :TS, :TM, :D, :TX, :DBL, :N, :C, :FLAG)");
    const TDateTime ts = TDateTime::fromParts(2024, 2, 29, 23, 59, 59, 999);
    // Longer than the 65535 bytes a single blob segment can hold, so the text has to be written
    // and read back in several pieces. The line added on binding brings in multi-byte characters.
    const std::string longText(100000, 'x');
    ins.set("ID", 1);
    ins.set("S", -32768);
    ins.set("I", 2147483647);
    ins.set("B", int64_t{9'000'000'000'000'000'000});
    ins.set("V", "日本語テキスト");
    ins.set("TS", ts);
    // 1899-12-30 is day zero of TDateTime. A TIME column has no date, so the value comes back on
    // that day, and the comparison below expects it there.
    ins.set("TM", TDateTime::fromParts(1899, 12, 30, 13, 45, 7, 250));
    ins.set("D", TDateTime::fromParts(2023, 12, 31, 18, 0, 0));  // the time part is dropped
    ins.set("TX", longText + "\n二行目");
    ins.set("DBL", 0.1);
    ins.set("N", 12.34);
    ins.set("C", "ab");
    ins.set("FLAG", 1);
    ins.execute();
    EXPECT_EQ(ins.rowsAffected(), 1u);

    Statement q(att, tr, "select * from T");
    q.execute();
    ASSERT_FALSE(q.eof());
    // Asked for in lower case, so field names are found whatever their case.
    EXPECT_EQ(q.field("id").asInt(), 1);
    EXPECT_EQ(q.field("S").asInt(), -32768);
    EXPECT_EQ(q.field("I").asInt64(), 2147483647);
    EXPECT_EQ(q.field("B").asInt64(), 9'000'000'000'000'000'000);
    EXPECT_EQ(q.field("V").asString(), "日本語テキスト");
    EXPECT_EQ(q.field("TS").asDateTime(), ts);
    EXPECT_EQ(q.field("TM").asDateTime(), TDateTime::fromParts(1899, 12, 30, 13, 45, 7, 250));
    EXPECT_EQ(q.field("D").asDateTime(), TDateTime::fromParts(2023, 12, 31));
    EXPECT_EQ(q.field("TX").asString(), longText + "\n二行目");
    EXPECT_DOUBLE_EQ(q.field("DBL").asDouble(), 0.1);
    EXPECT_DOUBLE_EQ(q.field("N").asDouble(), 12.34);
    // The engine pads CHAR(5) with blanks; the layer hands the text back without them.
    EXPECT_EQ(q.field("C").asString(), "ab");
    EXPECT_EQ(q.field("FLAG").asInt(), 1);
    q.next();
    EXPECT_TRUE(q.eof());
    // The column descriptions can still be read after the last row. Thirteen columns are numbered
    // from 0, so FLAG is number 12.
    EXPECT_EQ(q.fieldCount(), 13);
    EXPECT_EQ(q.fieldName(12), "FLAG");
    EXPECT_THROW(q.field("NOPE"), kova::Error);
}

TEST_F(DbLayer, NullsInAndOut) {
    Transaction tr(att);
    tr.start();
    Statement ins(att, tr,
                  "insert into T (ID, S, I, B, V, TS, TM, D, TX, DBL, N, C, FLAG) "
                  "values (:ID, :S, :I, :B, :V, :TS, :TM, :D, :TX, :DBL, :N, :C, :FLAG)");
    ins.set("ID", 7);  // the rest stays NULL
    ins.execute();
    Statement q(att, tr, "select * from T where ID = 7");
    q.execute();
    ASSERT_FALSE(q.eof());
    // Reading a null doesn't throw but gives the type's zero value: 0, no text, or the default
    // date. Code that must tell a null from a real zero has to ask isNull().
    for (const char* col : {"S", "I", "B", "V", "TS", "TM", "D", "TX", "DBL", "N", "C", "FLAG"}) {
        SCOPED_TRACE(col);
        EXPECT_TRUE(q.field(col).isNull());
        EXPECT_EQ(q.field(col).asInt64(), 0);
        EXPECT_EQ(q.field(col).asString(), "");
        EXPECT_EQ(q.field(col).asDateTime(), TDateTime());
    }
    // With "V = :V" a null parameter would match no row, as a comparison with null is not true in
    // SQL. This form treats two nulls as equal and finds the one row.
    Statement isNull(att, tr, "select count(*) as N from T where V is not distinct from :V");
    isNull.setNull("V");
    isNull.execute();
    EXPECT_EQ(isNull.field("N").asInt(), 1);
}

TEST_F(DbLayer, MillisecondsSurviveTheTimestampRoundTrip) {
    Transaction tr(att);
    tr.start();
    Statement ins(att, tr, "insert into T (ID, TS) values (:ID, :TS)");
    Statement sel(att, tr, "select TS from T where ID = :ID");
    // The values cover day zero, the millisecond on either side of it, a leap day and the last
    // moment of the year 9999. The final one is no whole number of milliseconds, as 0.123456789
    // days are about 10666666.57 ms, so it shows that rounding happens once and not again on the
    // way through.
    const std::vector<TDateTime> values{
        TDateTime(),
        TDateTime::fromMilliseconds(1),
        TDateTime::fromParts(1899, 12, 29, 23, 59, 59, 999),
        TDateTime::fromParts(1970, 1, 1),
        TDateTime::fromParts(2000, 2, 29, 12, 0, 0, 1),
        TDateTime::fromParts(2026, 12, 14, 7, 8, 9, 123),
        TDateTime::fromParts(9999, 12, 31, 23, 59, 59, 999),
        TDateTime::fromDays(45000.123456789),
    };
    int id = 100;
    for (const auto& v : values) {
        SCOPED_TRACE(v.milliseconds());
        ins.set("ID", ++id);
        ins.set("TS", v);
        ins.execute();
        // Both statements are prepared once and run again with new values. Executing sel starts a
        // fresh result, though its last one was not read to the end.
        sel.set("ID", id);
        sel.execute();
        ASSERT_FALSE(sel.eof());
        EXPECT_EQ(sel.field("TS").asDateTime().milliseconds(), v.milliseconds());
    }
}

TEST_F(DbLayer, OneNameInSeveralPlacesAndChangingValueKinds) {
    Transaction tr(att);
    tr.start();
    // One call of set() fills both places of :X, although one goes to an integer column and the
    // other to text.
    Statement ins(att, tr, "insert into T (ID, I, V) values (:ID, :X, :X)");
    ins.set("ID", 1);
    ins.set("X", 42);
    ins.execute();
    ins.set("ID", 2);
    ins.set("X", "43");  // text into an integer column: the engine converts
    ins.execute();
    Statement q(att, tr, "select ID, I, V from T where I = :X or V = :X order by ID");
    // The parameter is set as "x" and found as :X. The number is compared with an integer and with
    // a text column; row 2 holds 43 in both, row 1 holds 42.
    q.set("x", 43);
    q.execute();
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.field("ID").asInt(), 2);
    EXPECT_EQ(q.field("V").asString(), "43");
    q.next();
    EXPECT_TRUE(q.eof());
    EXPECT_THROW(q.set("UNKNOWN", 1), kova::Error);
    EXPECT_TRUE(q.hasParam("X"));
}

TEST_F(DbLayer, TextLongerThanItsColumnIsRefusedWithTheEnginesMessage) {
    Transaction tr(att);
    tr.start();
    Statement ins(att, tr, "insert into T (ID, V) values (:ID, :V)");
    ins.set("ID", 1);
    ins.set("V", std::string(21, 'a'));
    try {
        ins.execute();
        FAIL() << "a 21-character text must not fit VARCHAR(20)";
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("truncation"), std::string::npos) << e.what();
    }
    // The column's limit counts characters, not bytes. The same statement and transaction also go
    // on working after the refused insert.
    ins.set("V", "あいうえおかきくけこさしすせそたちつてと");  // 20 characters, 60 bytes
    EXPECT_NO_THROW(ins.execute());
}

TEST_F(DbLayer, EngineErrorsCarryTheEnginesOwnText) {
    Transaction tr(att);
    tr.start();
    // Stands outside the try block because building a statement doesn't send it to the engine yet.
    // The unknown table is reported by execute().
    Statement q(att, tr, "select * from NO_SUCH_TABLE");
    try {
        q.execute();
        FAIL();
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("NO_SUCH_TABLE"), std::string::npos) << e.what();
        EXPECT_NE(e.sqlCode(), 0);
    }
    Statement dup(att, tr, "insert into T (ID) values (1)");
    dup.execute();
    try {
        dup.execute();
        FAIL();
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("PRIMARY"), std::string::npos) << e.what();
    }
}

TEST_F(DbLayer, TransactionsCommitRollbackAndRetain) {
    Transaction writer(att);
    Transaction reader(att, {Access::Read});
    writer.start();
    reader.start();
    Statement ins(att, writer, "insert into T (ID) values (:ID)");
    ins.set("ID", 1);
    ins.execute();
    EXPECT_EQ(count(writer), 1);
    // The reader is another transaction on the same connection. It sees the row after the commit
    // without being started again, since it reads what is committed at the time of each statement.
    EXPECT_EQ(count(reader), 0) << "uncommitted rows stay invisible to another transaction";

    writer.commitRetaining();
    EXPECT_TRUE(writer.active());
    EXPECT_EQ(count(reader), 1) << "read committed sees the committed row";

    ins.set("ID", 2);
    ins.execute();
    // Undoes the work since the last retaining commit and keeps the transaction open, so row 2
    // goes and row 1 stays.
    writer.rollbackRetaining();
    EXPECT_TRUE(writer.active());
    EXPECT_EQ(count(writer), 1);

    ins.set("ID", 3);
    ins.execute();
    writer.rollback();
    EXPECT_FALSE(writer.active());
    // After a plain rollback the object is idle. Committing it or running a statement on it is an
    // error until start() is called, and start() on a running one is refused just below.
    EXPECT_THROW(writer.commit(), kova::Error);
    EXPECT_THROW(ins.execute(), kova::Error);
    writer.start();
    EXPECT_THROW(writer.start(), kova::Error);
    EXPECT_EQ(count(writer), 1);
    writer.commit();

    Statement readOnlyWrite(att, reader, "insert into T (ID) values (9)");
    EXPECT_THROW(readOnlyWrite.execute(), DbError);
}

// A unit of work owns its transaction: it starts one, commits it for good or rolls it
// back, and refuses work that someone else started.
TEST_F(DbLayer, GuardOwnsItsTransaction) {
    Transaction reader(att, {Access::Read});
    reader.start();
    {
        TransactionGuard work(att);
        // The statement is a temporary that ends with this line, so nothing is still using the
        // transaction when it is committed.
        Statement(att, work.transaction(), "insert into T (ID) values (1)").execute();
        work.commit();
        EXPECT_FALSE(work.transaction().active()) << "a hard commit ends the transaction";
    }
    EXPECT_EQ(count(reader), 1);
    {
        TransactionGuard work(att);
        Statement(att, work.transaction(), "insert into T (ID) values (2)").execute();
    }  // no commit: rolled back
    EXPECT_EQ(count(reader), 1);
    try {
        TransactionGuard work(att);
        Statement(att, work.transaction(), "insert into T (ID) values (3)").execute();
        // Key 1 is already there, so this insert throws, commit() is not reached and the guard's
        // destructor undoes key 3 as well.
        Statement(att, work.transaction(), "insert into T (ID) values (1)").execute();
        work.commit();
        FAIL() << "the duplicate key must fail";
    } catch (const DbError&) {
    }
    EXPECT_EQ(count(reader), 1) << "the failed unit left nothing half written";

    // Someone else's work in progress is not adopted, and is left as it was.
    Transaction shared(att);
    shared.start();
    Statement(att, shared, "insert into T (ID) values (4)").execute();
    // The braces matter: TransactionGuard(shared) with parentheses would declare a new variable
    // called shared and test nothing.
    EXPECT_THROW(TransactionGuard{shared}, kova::Error);
    EXPECT_TRUE(shared.active());
    shared.commit();
    EXPECT_EQ(count(reader), 2);
    // An idle transaction object is started, and ended, by the unit.
    {
        TransactionGuard work(shared);
        EXPECT_TRUE(shared.active());
    }
    EXPECT_FALSE(shared.active());
}

TEST_F(DbLayer, NoWaitReportsALockConflict) {
    Transaction a(att), b(att);
    a.start();
    b.start();
    Statement ins(att, a, "insert into T (ID, I) values (1, 0)");
    ins.execute();
    // Makes the row visible to b while a stays open. Without it, b's update would find no row and
    // there would be no conflict.
    a.commitRetaining();
    Statement upA(att, a, "update T set I = 1 where ID = 1");
    Statement upB(att, b, "update T set I = 2 where ID = 1");
    upA.execute();
    try {
        upB.execute();
        FAIL() << "the second writer must not wait";
    } catch (const DbError& e) {
        // The conflict has its own query, so that callers can tell it from other engine errors.
        EXPECT_TRUE(e.isLockConflict()) << e.what();
    }
}

TEST_F(DbLayer, ActiveWorkIsRolledBackWhenTheTransactionOrConnectionGoes) {
    {
        Transaction tr(att);
        tr.start();
        Statement(att, tr, "insert into T (ID) values (1)").execute();
    }  // destroyed while active
    Transaction tr(att);
    tr.start();
    Statement(att, tr, "insert into T (ID) values (2)").execute();
    // Built on the old connection but not run before it goes. The same statement and transaction
    // objects have to work again after attach().
    Statement keep(att, tr, "select count(*) as N from T");
    att.detach();
    EXPECT_FALSE(tr.active());
    att.attach(test::embeddedParams(dir.file("layer.fdb")));
    tr.start();
    keep.execute();  // prepared again on the new connection
    // Neither row is left: the first went when its transaction object was destroyed, the second
    // when the connection was closed.
    EXPECT_EQ(keep.field("N").asInt(), 0);
}

TEST_F(DbLayer, ScriptStopsAtTheFirstFailingStatementAndUndoesItsWork) {
    Transaction tr(att);
    ScriptRunner runner(att, tr);
    const std::string script =
        "create table S1 (A integer);\n"
        "create table S2 (A integer);\n"
        "create sequence SQ1;\n"
        "create index S1_IDX on S1 (A);\n"
        "create table T (A integer); -- exists already\n"
        "create table S3 (A integer);\n";
    EXPECT_THROW(runner.run(script), DbError);
    // T was created in SetUp(), so the fifth statement fails. With one statement on each line, its
    // number and its line are both 5.
    EXPECT_EQ(runner.failedStatement(), 5);
    EXPECT_EQ(runner.failedLine(), 5);
    // A transaction that is still open is committed, not rolled back. Work the runner had failed
    // to undo would then be kept and show up in the counts below.
    if (tr.active()) {
        tr.commit();
    }
    tr.start();
    Statement q(att, tr,
                "select count(*) as N from RDB$RELATIONS where RDB$RELATION_NAME in ('S1', 'S2', 'S3')");
    q.execute();
    EXPECT_EQ(q.field("N").asInt(), 0);
    Statement s(att, tr, "select count(*) as N from RDB$GENERATORS where RDB$GENERATOR_NAME = 'SQ1'");
    s.execute();
    EXPECT_EQ(s.field("N").asInt(), 0);
}

TEST_F(DbLayer, ScriptWithTriggerBodiesAndTerminatorSwitch) {
    Transaction tr(att);
    ScriptRunner runner(att, tr);
    // The insert at the end of the script uses a table and a trigger made earlier in it, so those
    // have to be committed on the way.
    runner.setCommitAfterDdl(true);
    // The trigger body has semicolons of its own, one of them followed by a comment. The switch to
    // ^ keeps the runner from cutting the body at them, and the switch back lets the insert end in
    // a semicolon again.
    runner.run(
        "create table W (A integer, B integer);\n"
        "SET TERM ^ ;\n"
        "create trigger W_BI for W active before insert position 0 as\n"
        "begin\n  new.B = new.A * 2; -- doubled\nend^\n"
        "SET TERM ; ^\n"
        "insert into W (A) values (21);\n");
    // Run without a start(), as the runner leaves the transaction open after the last statement.
    // The trigger makes B 21 * 2 = 42.
    Statement q(att, tr, "select B from W");
    q.execute();
    ASSERT_FALSE(q.eof());
    EXPECT_EQ(q.field("B").asInt(), 42);
    tr.commit();
}

TEST_F(DbLayer, SeveralStatementsOpenAtOnce) {
    Transaction tr(att);
    tr.start();
    Statement ins(att, tr, "insert into T (ID) values (:ID)");
    for (int i = 1; i <= 50; ++i) {
        ins.set("ID", i);
        ins.execute();
    }
    Statement outer(att, tr, "select ID from T order by ID");
    Statement inner(att, tr, "select count(*) as N from T where ID <= :ID");
    int seen = 0;
    // The inner statement is run again for each row while the outer cursor stays open in the same
    // transaction. At ID 7 it counts the rows 1 to 7 and must give 7, so neither result disturbs
    // the other.
    for (outer.execute(); !outer.eof(); outer.next()) {
        inner.set("ID", outer.field("ID").asInt());
        inner.execute();
        EXPECT_EQ(inner.field("N").asInt(), outer.field("ID").asInt());
        ++seen;
    }
    EXPECT_EQ(seen, 50);
}

TEST_F(DbLayer, OpenCursorsSurviveTheEndOfTheirTransactionAndConnection) {
    Transaction tr(att);
    tr.start();
    Statement ins(att, tr, "insert into T (ID) values (:ID)");
    for (int i = 1; i <= 3; ++i) {
        ins.set("ID", i);
        ins.execute();
    }
    Statement open(att, tr, "select ID from T order by ID");
    open.execute();
    ASSERT_FALSE(open.eof());
    tr.commit();  // the cursor ends with its transaction
    tr.start();
    open.execute();  // and runs again in the next one
    EXPECT_EQ(open.field("ID").asInt(), 1);
    att.detach();  // the client library cannot close a cursor after this
    // The cursor stood on its first row of three when the connection went. It now reports its end,
    // so a loop over it would stop.
    EXPECT_TRUE(open.eof());
}

TEST(DbLayerConnect, MissingFileGivesTheEnginesMessage) {
    test::TempDir dir;
    Attachment att;
    try {
        att.attach(test::embeddedParams(dir.file("missing.fdb")));
        FAIL();
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("missing.fdb"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(att.connected());
    // Disconnecting is allowed after a failed connect, so cleanup code need not check first.
    EXPECT_NO_THROW(att.detach());
}

TEST(DbLayerConnect, CreateRefusesAnExistingDatabase) {
    test::TempDir dir;
    Attachment att;
    att.create(test::embeddedParams(dir.file("x.fdb")));
    att.detach();
    // The refused create leaves the attachment unconnected and the existing file intact, as the
    // attach that follows shows. A second attach on a connected object is an error.
    EXPECT_THROW(att.create(test::embeddedParams(dir.file("x.fdb"))), DbError);
    att.attach(test::embeddedParams(dir.file("x.fdb")));
    EXPECT_THROW(att.attach(test::embeddedParams(dir.file("x.fdb"))), kova::Error);
    // Removes the database file itself, not just the connection.
    att.dropDatabase();
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.fdb")));
}

}  // namespace
}  // namespace kova::db
