// The stores of the reference tables against a real database: what each writes, what
// it refuses, and that a writer killed in the middle of a call leaves nothing of it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/password.h"
#include "db/attachment.h"
#include "db/attribute_store.h"
#include "db/db_error.h"
#include "db/mail_params_store.h"
#include "db/product_list_store.h"
#include "db/product_store.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "support/child_process.h"
#include "support/fb_test_env.h"
#include "support/server_db_fixture.h"
#include "support/temp_dir.h"

namespace kova::db {
namespace {

using test::execStatement;

// Runs each store against a schema database and compares what it wrote with the table's own rows,
// read back as text with the columns joined by '|'. The tests on this fixture share its attachment
// `att`; three of them first clear or fill tables by plain SQL and then build their store. The
// last test stands apart: it makes a database for each case, kills a child process that is
// writing, and counts rows once no other attachment is left.
class ReferenceStores : public test::ServerDbTest {};

TEST_F(ReferenceStores, ProductsEditedFlaggedAndAdded) {
    execStatement(att, "delete from PRODUCT");
    execStatement(att, "insert into PRODUCT(PRODUCT, LICENCE) values('CAD-A', 3)");
    ProductStore store(att);
    ASSERT_EQ(store.columns().front(), "PRODUCT");
    store.setValue(std::string("CAD-A"), "LICENCE", int64_t{5});
    // The apostrophe and the Japanese text have to come back unchanged, which the row check below
    // asks for.
    store.setValue(std::string("CAD-A"), "MEMO", std::string("設計部'用"));
    // The second argument names a column. Put into an update as text, this one would carry an
    // assignment of its own, so the store refuses it with Error and LICENCE stays 5.
    EXPECT_THROW(store.setValue(std::string("CAD-A"), "LICENCE = 0, MEMO", int64_t{1}), Error);
    EXPECT_TRUE(store.setSent("CAD-A", true));
    // The result tells whether a row with that product was there to be flagged.
    EXPECT_FALSE(store.setSent("CAD-GONE", true));
    // CAD-A has a row already and CAD-B is given twice, so one row is added and 1 returned.
    EXPECT_EQ(store.addMissing({"CAD-A", "CAD-B", "CAD-B"}), 1);
    EXPECT_EQ(rows("select PRODUCT, LICENCE, coalesce(MEMO, '-'), SENT from PRODUCT order by PRODUCT"),
              (std::vector<std::string>{"CAD-A|5|設計部'用|1", "CAD-B|0|-|0"}));
    const auto all = store.rows();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(Field(all[1][0]).asString(), "CAD-B");
    // The key of another row: refused, and nothing changed.
    EXPECT_THROW(store.setValue(std::string("CAD-A"), "PRODUCT", std::string("CAD-B")), DbError);
    store.remove(std::string("CAD-B"));
    EXPECT_EQ(rows("select PRODUCT from PRODUCT"), std::vector<std::string>{"CAD-A"});
}

TEST_F(ReferenceStores, AttributesTitlesAndNamesFromTheLog) {
    struct Case {
        AttributeStore::Kind kind;
        const char* table;
        const char* titles;
        const char* key;
    };
    for (const Case& c : {Case{AttributeStore::Kind::Pc, "PCINFO", "PCTITLE", "PCID"},
                          Case{AttributeStore::Kind::User, "USERINFO", "USERTITLE", "USERID"}}) {
        SCOPED_TRACE(c.table);
        const std::string key = c.key;
        const std::string table = c.table;
        // The log starts empty for each kind, so that the names counted below come from this pass
        // alone.
        execStatement(att, "delete from LM_LOG");
        // Six log rows hold two usable names: a repeated name counts once, and NULL, the empty
        // text and a blank are no names.
        for (const char* name : {"'b'", "'a'", "'a'", "NULL", "''", "' '"}) {
            execStatement(att, "insert into LM_LOG(LOGKEY, STATUS, " + key +
                                   ") values(gen_id(SEQ_LOGKEY, 1), 'OUT', " + name + ")");
        }
        // b stands as deleted with an old INFO1, the case of a name that turns up in the log
        // again.
        execStatement(att, "insert into " + table + "(" + key + ", INFO1, DELETED) values('b', 'old', 1)");
        AttributeStore store(att, c.kind);
        EXPECT_EQ(store.titles(), (std::array<std::string, 5>{}));
        // Titles are numbered from 1 here but indexed from 0 in titles(): title 3 is read back as
        // titles()[2], and 6 is past the fifth.
        store.setTitle(3, "設置場所");
        store.setTitle(1, "部署");
        EXPECT_THROW(store.setTitle(6, "x"), Error);
        // Grouping by both titles gives one line for each distinct pair, so this single line with
        // count 1 shows that both calls wrote to the same row.
        EXPECT_EQ(rows(std::string("select count(*), TITLE1, TITLE3 from ") + c.titles + " group by 2, 3"),
                  std::vector<std::string>{"1|部署|設置場所"});
        EXPECT_EQ(store.titles()[2], "設置場所");

        EXPECT_EQ(store.takeNamesFromLog(), 2);  // a added, b brought back
        // The log is unchanged, so a second call finds nothing to add or bring back.
        EXPECT_EQ(store.takeNamesFromLog(), 0);
        // b returns without its old INFO1: bringing a name back clears what was noted for it.
        EXPECT_EQ(rows("select " + key + ", coalesce(INFO1, '-'), DELETED from " + table + " order by 1"),
                  (std::vector<std::string>{"a|-|0", "b|-|0"}));
        store.setValue(std::string("a"), "INFO2", std::string("2F"));
        store.setValue(std::string("b"), "INFO2", std::string("2F"));
        store.remove(std::string("b"));
        EXPECT_EQ(store.rows().size(), 1u);
        // A removed name leaves rows() but is still offered by values(0). Each value is offered
        // once: 2F was set on two rows and is listed once.
        EXPECT_EQ(store.values(0), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(store.values(2), (std::vector<std::string>{"2F"}));
        // DELETED is a real column, but setValue does not take it; the flag changes through remove
        // and takeNamesFromLog.
        EXPECT_THROW(store.setValue(std::string("a"), "DELETED", int64_t{0}), Error);
    }
}

TEST_F(ReferenceStores, ProductListEntries) {
    execStatement(att, "delete from PRODUCTLIST");
    execStatement(att, "insert into PRODUCTLIST(CODE, DISPLAY) values('ZEPRA_F', 'ZEPRA')");
    execStatement(att, "insert into PRODUCTLIST(CODE, DISPLAY) values('CAD_X', NULL)");
    auto entries = ProductListStore(att).entries();
    // Sorted here because the test asks for no particular order of entries().
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries,
              (std::vector<std::pair<std::string, std::string>>{{"CAD_X", ""}, {"ZEPRA_F", "ZEPRA"}}));
}

TEST_F(ReferenceStores, MailParamsRoundTripWithTheProtectedPassword) {
    MailParamsStore store(att);
    EXPECT_FALSE(store.read().has_value());
    MailParams m;
    m.server = "mail.example.com";
    m.userAuth = 1;
    m.user = "notice";
    m.password = "p@ss'ワード";
    m.sender = "kova@example.com";
    m.subject = "%PRODUCT% 使用数超過";
    m.body = "一行目\n二行目";
    store.write(m);
    EXPECT_EQ(store.read(), m);
    // A port that was not set is stored as NULL, shown as -1. Comparing the stored password this
    // way needs EncryptString to give the same text for the same input.
    EXPECT_EQ(rows("select IDKEY, coalesce(PORTNO, -1), PASSWD from MAILPARAMS"),
              std::vector<std::string>{"1|-1|" + EncryptString(m.password)});
    m.port = 587;
    store.write(m);
    EXPECT_EQ(store.read(), m);
    EXPECT_EQ(rows("select count(*) from MAILPARAMS"), std::vector<std::string>{"1"});
    // A password an earlier installation stored in the clear is still read.
    execStatement(att, "update MAILPARAMS set PASSWD = '[secret]'");
    // The brackets are not part of the password: '[secret]' is read as secret.
    EXPECT_EQ(store.read()->password, "secret");
}

// A writer killed in the middle of one store call leaves none of its rows: the call is
// one transaction, and the server rolls back the transaction of a client that died.
// A trigger counts the rows written through a sequence (sequences are outside
// transactions), so the test kills the writer when it is half way, not after a guess.
TEST(ReferenceStoresKilled, AWriterKilledMidCallLeavesNothingHalfWritten) {
    // The kill comes after a tenth, 2000 rows; the other 18000 leave time for it to land while the
    // call is still writing.
    constexpr int kRows = 20000;
    struct Case {
        const char* what;
        const char* table;
    };
    for (const Case& c : {Case{"pcs", "PCINFO"}, Case{"products", "PRODUCT"}}) {
        SCOPED_TRACE(c.what);
        test::TempDir dir;
        const ConnectParams params = test::serverParams(dir.file("server.fdb"));
        test::createSchemaDatabase(params, true);
        {
            Attachment att;
            att.attach(params);
            // The products case counts the whole table, so rows already there would spoil both the
            // 0 and the kRows expected below.
            execStatement(att, "delete from PRODUCT");
            execStatement(att, "create sequence SEQ_WRITTEN");
            execStatement(att,
                          std::string("create trigger COUNT_WRITTEN for ") + c.table +
                              " after insert as declare n bigint; begin n = gen_id(SEQ_WRITTEN, 1); end");
            // Gives the log kRows distinct names, PC100000 to PC119999. The loop runs inside the
            // server, so it takes one statement.
            execStatement(
                att, "execute block as declare i integer = 0; begin while (i < " + std::to_string(kRows) +
                         ") do begin insert into LM_LOG(LOGKEY, STATUS, PCID) values(:i, 'OUT', 'PC' || "
                         "(100000 + :i)); i = i + 1; end end");
        }
        const std::string table = c.table;
        auto count = [&] {
            return std::stoi(test::queryRows(params, "select count(*) from " + table).front());
        };
        // One attachment watches the count (sequences are read outside transactions).
        Attachment watcher;
        watcher.attach(params);
        Transaction watch(watcher, {Access::Read});
        // A step of 0 reads the sequence without moving it.
        Statement seq(watcher, watch, "select gen_id(SEQ_WRITTEN, 0) from RDB$DATABASE");
        auto written = [&] {
            watch.start();
            seq.execute();
            const int64_t n = seq.field(0).asInt64();
            seq.close();
            watch.commit();
            return n;
        };
        const std::vector<std::string> probe{KOVA_STORE_PROBE, params.database, c.what,
                                             std::to_string(kRows)};
        const std::vector<std::string> env{"KOVA_PROBE_PASSWORD=" + params.password};
        {
            test::ChildProcess writer(probe, env);
            // The limit makes a writer that fails early end in a failed expectation instead of an
            // endless loop.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (written() < kRows / 10 && std::chrono::steady_clock::now() < until) {
            }
            ::kill(writer.pid(), SIGKILL);
            // A child ended by the signal is reported as 128 plus its number, 137 here. A writer
            // that had finished first would report its own code, and the check for leftovers would
            // prove nothing.
            EXPECT_EQ(writer.wait(), 128 + SIGKILL) << "the writer ended before it was killed";
        }
        EXPECT_GE(written(), kRows / 10) << "the writer was killed before it wrote";
        // Has to come before the wait below, which ends when the query's own attachment is the
        // only one; the watcher would hold it up for the full 60 seconds.
        watcher.detach();
        // The server notices the dead client and rolls its transaction back (its rows
        // hold their keys until then).
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (test::queryRows(params,
                               "select count(*) from MON$ATTACHMENTS where MON$SYSTEM_FLAG = 0 and "
                               "MON$ATTACHMENT_ID <> CURRENT_CONNECTION")
                       .front() != "0" &&
               std::chrono::steady_clock::now() < until) {
        }
        EXPECT_EQ(count(), 0) << "rows of the killed call survived";
        // The same call run to its end writes every row once.
        const test::RunResult done = test::runProcess(probe, {}, env);
        EXPECT_EQ(done.exitCode, 0) << done.err;
        // Exactly kRows also shows that the killed call left no keys in the way of the second one.
        EXPECT_EQ(count(), kRows);
        Attachment att;
        att.attach(params);
        att.dropDatabase();
    }
}

}  // namespace
}  // namespace kova::db
