// What a collection pass of the real kova_service leaves when its commit does not go
// through: killed while it commits, or refused by the database at the commit. A product
// the pass found and the rows that name it are there together or not at all, and the
// resume point never moves past a row that was not stored.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <thread>

#include "core/ini_file.h"
#include "db/attachment.h"
#include "db/statement.h"
#include "support/child_process.h"
#include "support/fb_test_env.h"
#include "support/ini_settings.h"
#include "support/log_gen.h"
#include "support/temp_dir.h"

namespace kova {
namespace {

// A start of the licence manager serving a product no PRODUCT row names yet, with
// `usageLines` checkouts and checkins of it on 3 January 2025.
std::string newProductLog(int usageLines) {
    std::string log =
        " 7:00:00 (lmgrd) pid 4100\n"
        " 7:00:05 (lmgrd) FlexNet Licensing (v11.16.2.0) started on LICSRV (IBM PC) (1/3/2025)\n"
        " 7:00:09 (kovad) Server started on LICSRV for:\tNEWCAD_JPN\n"
        " 7:00:11 (kovad) EXTERNAL FILTERS are OFF\n";
    char buf[128];
    for (int i = 0; i < usageLines; ++i) {
        const int second = 8 * 3600 + i;
        std::snprintf(buf, sizeof buf, "%2d:%02d:%02d (kovad) %s: \"NEWCAD_JPN\" user%02d@PC-%03d\n",
                      second / 3600, second / 60 % 60, second % 60, i % 2 == 0 ? "OUT" : "IN", i / 2 % 20,
                      i / 2 % 20);
        log += buf;
    }
    return log;
}

// A settings folder, a database and a log; PRODUCTLIST knows the new product's feature.
class Installation {
  public:
    Installation() {
        db = dir.file("KOVADB.FDB");
        log = dir.file("lmgrd.log");
        test::createSchemaDatabase(test::embeddedParams(db), true);
        IniFile ini(dir.path() / "Tovimark" / "KOVA" / "kova_service.ini");
        ini.writeString("Log", "LogFile", log);
        ini.writeString("Log", "Debug", "0");
        test::useEmbeddedDatabases(ini, db, db);
        exec("insert into PRODUCTLIST (CODE, DISPLAY) values ('NEWCAD_JPN', 'New CAD')");
    }
    void exec(const std::string& sql) const {
        db::Attachment att;
        att.attach(test::embeddedParams(db));
        test::execStatement(att, sql);
        att.detach();
    }
    std::vector<std::string> rows(const std::string& sql) const {
        return test::queryRows(test::embeddedParams(db), sql);
    }
    std::vector<std::string> env() const { return {"ALLUSERSPROFILE=" + dir.path().string()}; }
    test::RunResult once() const { return test::runProcess({KOVA_SERVICE_BIN, "--once"}, {}, env()); }
    void write(const std::string& text, bool append = false) const {
        std::ofstream(log, std::ios::binary | (append ? std::ios::app : std::ios::trunc)) << text;
    }

    // A commit of a transaction that added a PRODUCT row runs the given PSQL first (the
    // rows of other transactions commit as usual).
    void onCommitOfANewProduct(const std::string& psql) const {
        exec(
            "create trigger TEST_PRODUCT_ADDED for PRODUCT after insert as begin "
            "rdb$set_context('USER_TRANSACTION', 'TEST_PRODUCT_ADDED', new.PRODUCT); end");
        exec(
            "create trigger TEST_COMMIT on transaction commit as begin "
            "if (rdb$get_context('USER_TRANSACTION', 'TEST_PRODUCT_ADDED') is not null) then begin " +
            psql + " end end");
    }
    void dropCommitTrigger() const { exec("drop trigger TEST_COMMIT"); }

    // Everything a pass writes, as text.
    struct State {
        std::vector<std::string> usage, starts, source, products;
        bool operator==(const State&) const = default;
        friend void PrintTo(const State& s, std::ostream* os) {
            *os << s.usage.size() << " LM_LOG rows, LOG_LOG {";
            for (const auto& part : {&s.starts, &s.source, &s.products}) {
                for (const auto& r : *part) {
                    *os << " " << r;
                }
                *os << (part == &s.starts ? " }, LOG_SOURCE {" : part == &s.source ? " }, PRODUCT {" : " }");
            }
        }
    };
    State state() const {
        return {rows("select LOGTIME, STATUS, PRODUCTCODE, PRODUCT, USERPC, CONTENT from LM_LOG "
                     "order by LOGKEY"),
                // A failed pass has taken keys that no row got: a start names its first
                // record by the record, not by the key's number.
                rows("select s.PIDTIME, s.PID, s.LINES, l.LOGTIME, l.CONTENT, s.LASTDATE from LOG_LOG s "
                     "left join LM_LOG l on l.LOGKEY = s.LOGKEY order by s.PIDTIME"),
                rows("select coalesce(FILESIZE, -1), coalesce(LINES, -1) from LOG_SOURCE"),
                rows("select PRODUCT from PRODUCT order by PRODUCT")};
    }
    // Rows naming the new product, and whether its PRODUCT row is there.
    int64_t newProductRows() const {
        return std::stoll(rows("select count(*) from LM_LOG where PRODUCT = 'New CAD'").at(0));
    }
    bool newProductKnown() const {
        return rows("select count(*) from PRODUCT where PRODUCT = 'New CAD'").at(0) == "1";
    }

    test::TempDir dir;
    std::string db;
    std::string log;
};

// The rows and starts one clean pass stores for a log.
Installation::State cleanState(const std::string& text) {
    Installation ref;
    ref.write(text);
    const auto r = ref.once();
    if (r.exitCode != 0) {
        throw std::runtime_error("reference pass failed: " + r.err);
    }
    return ref.state();
}

// The pass is killed while it commits the product it found with its rows. Whatever
// commit the kill interrupts, the database holds both or neither, and the next pass
// stores every line once.
TEST(PassCommit, KilledWhileCommittingLeavesTheNewProductAndItsRowsTogether) {
    const std::string log = newProductLog(400);
    Installation inst;
    inst.write(log);
    const Installation::State before = inst.state();
    // The commit marks that it began (in a transaction of its own) and then waits for
    // the test to let it go, which the test never does: it kills the process instead.
    inst.exec("create table TEST_GATE (N integer)");
    inst.onCommitOfANewProduct(
        "in autonomous transaction do insert into TEST_GATE (N) values (1); "
        "while (not exists (select 1 from TEST_GATE where N = 2)) do begin end");

    test::ChildProcess pass({KOVA_SERVICE_BIN, "--once"}, inst.env());
    bool committing = false;
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !committing && std::chrono::steady_clock::now() < deadline;) {
        committing = inst.rows("select count(*) from TEST_GATE where N = 1").at(0) != "0";
        if (!committing) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // polling, not waiting it out
        }
    }
    ::kill(pass.pid(), SIGKILL);
    ASSERT_EQ(pass.wait(), 128 + SIGKILL) << pass.err();
    ASSERT_TRUE(committing) << "the pass never committed a new product: the test proves nothing";

    const int64_t rows = inst.newProductRows();
    EXPECT_EQ(rows > 0, inst.newProductKnown()) << rows << " rows name the product and its PRODUCT row is "
                                                << (inst.newProductKnown() ? "there" : "missing");
    // Nothing of the pass lasts: its rows, its start and its resume point went together.
    EXPECT_EQ(inst.state(), before);

    inst.exec("insert into TEST_GATE (N) values (2)");
    const auto r = inst.once();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(inst.state(), cleanState(log));
}

// The database refuses the commit of the pass that found a new product: the pass fails
// with the tables as the last pass left them, and a pass once the database accepts it
// again stores what a clean pass does.
TEST(PassCommit, ARefusedCommitLeavesTheTablesAsTheyWere) {
    // A first start collected in full, then a restart that serves the new product.
    const std::string first = test::generateLog(300, 2024);
    const std::string second = newProductLog(300);
    Installation inst;
    inst.write(first);
    ASSERT_EQ(inst.once().exitCode, 0);
    const Installation::State collected = inst.state();
    ASSERT_FALSE(collected.usage.empty());

    inst.exec("create exception TEST_REFUSED 'commit refused'");
    inst.onCommitOfANewProduct("exception TEST_REFUSED;");
    inst.write(second, true);
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        const auto refused = inst.once();
        EXPECT_NE(refused.exitCode, 0) << "a pass whose commit was refused reported success";
        EXPECT_NE(refused.err.find("commit refused"), std::string::npos) << refused.err;
        EXPECT_EQ(inst.newProductRows(), 0);
        EXPECT_FALSE(inst.newProductKnown());
        EXPECT_EQ(inst.state(), collected);
    }

    inst.dropCommitTrigger();
    const auto r = inst.once();
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(inst.newProductKnown());
    EXPECT_EQ(inst.state(), cleanState(first + second));
}

}  // namespace
}  // namespace kova
