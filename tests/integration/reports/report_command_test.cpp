// kova_report computing each report from a cache database named by the tool's
// settings file, as scripts run it.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/ini_file.h"
#include "integration/reports/report_db_fixture.h"
#include "support/child_process.h"
#include "support/fifo_reader.h"

namespace kova::test {
namespace {

// The path is fixed at compile time by KOVA_REPORT_BIN. Without that macro the result is empty,
// which SetUp takes as a reason to skip the tests.
std::string reportBinary() {
#ifdef KOVA_REPORT_BIN
    return KOVA_REPORT_BIN;
#else
    return {};
#endif
}

// Binary mode keeps CR LF and the bytes of a workbook as they are on disk. A file that cannot be
// opened reads as an empty string, so a missing report shows up in the caller's comparison.
std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// CSV lines end with CR LF; the expectations are written with LF.
std::string lf(std::string text) {
    std::string out;
    for (char c : text) {
        if (c != '\r') {
            out += c;
        }
    }
    return out;
}

// Each test runs the real program as a child process. Nothing is handed over in memory: the
// program finds both databases through the settings file that SetUp writes, so a test changes its
// result by adding rows, rewriting that file or passing options.
class ReportCommand : public ReportDb {
  protected:
    void SetUp() override {
        if (reportBinary().empty()) {
            // GTEST_SKIP returns from SetUp, so neither database is created and the test body does
            // not run.
            GTEST_SKIP() << "kova_report is not built";
        }
        ReportDb::SetUp();
        // The server database holds the products; the cache the sessions.
        server_ = dir_.file("server.fdb");
        createSchemaDatabase(embeddedParams(server_));
        {
            // The inner block ends the lives of the statement, the transaction and the attachment,
            // in that order, before a child process opens the same database.
            db::Attachment server;
            server.attach(embeddedParams(server_));
            db::Transaction tr(server);
            tr.start();
            db::Statement q(server, tr, "insert into PRODUCT(PRODUCT, LICENCE) values (:P, :L)");
            // OLD is owned with 0 licences, so it is missing from the default products of the
            // reports below until a test gives it a licence history.
            for (const auto& [name, licence] :
                 {std::pair{"CAD", 3}, std::pair{"CAM", 1}, std::pair{"OLD", 0}}) {
                // One statement serves all three rows: the named parameters are set anew before
                // each execute, and the single commit below makes the rows visible to other
                // connections.
                q.set("P", name);
                q.set("L", licence);
                q.execute();
            }
            tr.commit();
        }
        const auto t = [](int h, int m) { return at(2026, 12, 14, h, m); };
        // A default TDateTime as the end leaves the session open. Reports then count it up to the
        // end of the period or the moment asked for: 180 minutes from 09:00 to 12:00.
        addSession({t(9, 0), TDateTime(), "CAD", "sato", "PC1"});
        addSession({t(8, 30), t(10, 15), "CAD", "kato", "PC2"});
        // The -1 marks a refused request, listed as 拒否. It starts and ends at the same minute, so
        // it adds no use: ito's rows show 0.
        addSession({t(11, 0), t(11, 0), "CAD", "ito", "PC3", -1});
        // The 1 marks a borrowed licence, counted under borrowed and left out by --no-rental. The
        // quote and the comma in the user name force CSV quoting, with the inner quote doubled.
        addSession({t(10, 0), TDateTime(), "CAM", "o\"neil,jr", "PC4", 1});
        // The name dictionary learns the user of PC2 from the usage records.
        exec(
            "insert into LM_LOG(LOGKEY, LOGTIME, STATUS, COUNTER, PRODUCTCODE, PRODUCT, USERPC, USERID, PCID)"
            " values (1, :T, 'OUT', 1, 'CAD', 'CAD', 'kato@PC2', 'kato', 'PC2')",
            [&](db::Statement& q) { q.set("T", t(8, 30)); });
        // The session is recorded under a placeholder user. Through the name dictionary its 60
        // minutes go to kato@PC2, who reaches 105 + 60 = 165 minutes, while rate still prints a
        // LICENSE(S)@PC2 row with 0.
        addSession({t(10, 30), t(11, 30), "CAD", "LICENSE(S)", "PC2"});

        // This path must agree with the APPDATA value that report() passes, since the program
        // looks for its settings below that folder.
        const auto folder = dir_.path() / "appdata" / "Tovimark" / "KOVA";
        std::filesystem::create_directories(folder);
        IniFile ini(folder / "kova_tool.ini");
        ini.writeString("DBModule", "LocalServer", "");
        ini.writeString("DBModule", "LocalDBFile", file_);
        ini.writeString("DBModule", "RemoteServer", "");
        ini.writeString("DBModule", "RemoteDBFile", server_);
        // The sampling step in seconds, used by trend when no --span is given.
        ini.writeInteger("OPTIONS", "TransitionSpan", 600);
        // The state, list and dist reports show this alias, as in sato@Desk 1, while rate and
        // total keep sato@PC1. Filters still go by the real name: --pc pc? finds this PC.
        ini.writeString("ALIASES", "PC1", "Desk 1");
    }

    // Runs the program with the given arguments and returns its exit code, standard output and
    // error output. APPDATA points into the test's own directory, so the settings of the user
    // running the tests play no part.
    RunResult report(std::vector<std::string> args) {
        args.insert(args.begin(), reportBinary());
        return runProcess(args, {}, {"APPDATA=" + (dir_.path() / "appdata").string()});
    }

    // Path of the product database, kept apart from file_, the cache database named as LocalDBFile
    // in the settings.
    std::string server_;
};

// Four hours, or 240 minutes per licence. The moment of --now lies after the period, so open
// sessions are cut at 12:00 and not at the current time.
const std::vector<std::string> kPeriod = {"--from", "2026/12/14 08:00", "--to", "2026/12/14 12:00",
                                          "--now",  "2026/12/15 00:00"};

// Puts the period right after the report's name and before its other options. The list must hold
// at least that name, because the insertion point is begin() + 1.
std::vector<std::string> withPeriod(std::vector<std::string> args) {
    args.insert(args.begin() + 1, kPeriod.begin(), kPeriod.end());
    return args;
}

// An eight-licence run counts eight by default (and by the tool's CountLicences=1),
// one with --count sessions or with CountLicences=0.
TEST_F(ReportCommand, CountsLicencesOrSessions) {
    const auto t = [](int h, int m) { return at(2026, 12, 14, h, m); };
    addSession({t(9, 30), t(11, 30), "CAD", "cae", "HPC1", 0, 0, 0, 0, 8});
    const std::vector<std::string> total = withPeriod({"total", "--products", "CAD"});
    // Cuts out the one row of cae@HPC1 without its newline. When the row is absent the result is
    // empty, so the comparison fails instead of substr throwing.
    auto minutesOf = [](const std::string& csv) {
        // This local hides the at() used for dates above, but only inside the lambda.
        const size_t at = csv.find("cae@HPC1,CAD,");
        return at == std::string::npos ? std::string() : csv.substr(at, csv.find('\n', at) - at);
    };
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        const char* row;
    } cases[] = {
        {"default", {}, "cae@HPC1,CAD,960"},  // 120 minutes x 8 licences
        {"licences", {"--count", "licences"}, "cae@HPC1,CAD,960"},
        {"sessions", {"--count", "sessions"}, "cae@HPC1,CAD,120"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that options of one case do not pile up in the next.
        auto args = total;
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult r = report(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(minutesOf(lf(r.out)), c.row);
    }
    {
        // Only CountLicences is written; the database paths from SetUp stay in the file. The block
        // ends the IniFile's life before the program reads the settings again.
        const auto folder = dir_.path() / "appdata" / "Tovimark" / "KOVA";
        IniFile ini(folder / "kova_tool.ini");
        ini.writeInteger("OPTIONS", "CountLicences", 0);
    }
    // The same arguments as the default case, now 120 instead of 960, so the setting decides when
    // --count is absent.
    EXPECT_EQ(minutesOf(lf(report(total).out)), "cae@HPC1,CAD,120");
    // The option on the command line wins over the setting, which is still 0 here.
    auto licences = total;
    licences.insert(licences.end(), {"--count", "licences"});
    EXPECT_EQ(minutesOf(lf(report(licences).out)), "cae@HPC1,CAD,960");

    // An unknown value is refused with exit code 2 and a message that names the option.
    auto bad = total;
    bad.insert(bad.end(), {"--count", "seats"});
    const RunResult r = report(bad);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("--count"), std::string::npos) << r.err;
}

// The rate case with --blank: four licences (CAD 3, CAM 1) over 240 minutes give 960; less 165 for
// kato and 180 for sato, 615 stay unused. The borrowed CAM session is left out by --no-rental.
// With --user S*, kato keeps only the 60 minutes recorded under the placeholder, as his own name
// does not match.
TEST_F(ReportCommand, WritesEveryReportAsCsv) {
    // The trend averages come from samples every ten minutes, with a session's end not counted.
    // From 10:00 the samples are 2, 2, 1, 2, 2, 2, because kato is away between 10:15 and 10:30:
    // 11 / 6 = 1.83. From 11:00 they are 2, 2, 2, 1, 1, 1: 9 / 6 = 1.50.
    struct Case {
        // The band 09:00-10:00 includes the whole minute of 10:00. Sessions that span it count 61
        // minutes, and the CAM session that starts at 10:00 counts 1.
        std::vector<std::string> args;
        // In the dist row of kato, the hour from 10:00 holds 15 minutes of the first session and
        // 30 of the second, hence 45. An hour without use is an empty cell, not 0. The headings of
        // dist are Japanese even without --headers.
        const char* csv;
    } cases[] = {
        {{"state", "--now", "2026/12/14 12:00"},
         "product,in_use,borrowed,licence,days_left,reserved,queued\n"
         "CAD,1,0,3,,0,0\n"
         "CAM,0,1,1,,0,0\n"
         "\n"
         "user_pc,product,state,start,elapsed\n"
         "sato@Desk 1,CAD,使用中,2026/12/14 09:00:00,3時間 00分\n"
         "\"o\"\"neil,jr@PC4\",CAM,借用中,2026/12/14 10:00:00,2時間 00分\n"},
        // The settings' step of 600 s: six samples an hour, averaged to two decimals.
        {withPeriod({"trend", "--products", "CAD", "--method", "avg"}),
         "product,time,value,licence\n"
         "CAD,2026/12/14 08:00:00,0.50,3\n"
         "CAD,2026/12/14 09:00:00,2.00,3\n"
         "CAD,2026/12/14 10:00:00,1.83,3\n"
         "CAD,2026/12/14 11:00:00,1.50,3\n"},
        {withPeriod({"trend", "--products", "CAD", "--item", "3", "--unit", "day", "--span", "60"}),
         "product,time,value,licence\n"
         "CAD,2026/12/14 08:00:00,1,3\n"},
        {withPeriod({"rate", "--blank", "--no-rental"}),
         "series,product,value\n"
         "LICENSE(S)@PC2,,0\n"
         "kato@PC2,,165\n"
         "sato@PC1,,180\n"
         "未使用,,615\n"},
        // The placeholder user passes the user pattern and counts for the PC's user.
        {withPeriod({"rate", "--kind", "1", "--user", "S*"}),
         "label,value\n"
         "LICENSE(S)@PC2,0\n"
         "ito@PC3,0\n"
         "kato@PC2,60\n"
         "\"o\"\"neil,jr@PC4\",0\n"
         "sato@PC1,180\n"},
        {withPeriod({"total", "--band", "09:00-10:00", "--weekdays", "1,2"}),
         "user_pc,product,minutes\n"
         "kato@PC2,CAD,61\n"
         "\"o\"\"neil,jr@PC4\",CAD,0\n"
         "sato@PC1,CAD,61\n"
         "kato@PC2,CAM,0\n"
         "\"o\"\"neil,jr@PC4\",CAM,1\n"
         "sato@PC1,CAM,0\n"},
        {withPeriod({"list", "--items", "use,deny", "--pc", "pc?"}),
         "user_pc,product,state,start,end,used,licences,server\n"
         "sato@Desk 1,CAD,使用中,2026/12/14 09:00:00,,3時間 00分,1,\n"
         "kato@PC2,CAD,使用済,2026/12/14 10:30:00,2026/12/14 11:30:00,1時間 00分,1,\n"
         "kato@PC2,CAD,使用済,2026/12/14 08:30:00,2026/12/14 10:15:00,1時間 45分,1,\n"
         "ito@PC3,CAD,拒否,2026/12/14 11:00:00,2026/12/14 11:00:00,0分,1,\n"},
        {withPeriod({"dist", "--products", "CAD"}),
         "ユーザー名,製品名,累計,8:00,9:00,10:00,11:00\n"
         "sato@Desk 1,CAD,180,,60,60,60\n"
         "kato@PC2,CAD,165,30,60,45,30\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = report(c.args);
        // EXPECT rather than ASSERT lets the remaining reports run after one has failed.
        EXPECT_EQ(r.exitCode, 0) << c.args[0] << ": " << r.err;
        EXPECT_EQ(lf(r.out), c.csv) << c.args[0];
        // This looks at the raw output, since lf() has removed each CR from the text compared
        // above.
        EXPECT_NE(r.out.find("\r\n"), std::string::npos) << "CSV lines end with CR LF";
    }
}

// A list sent to a pipe (or a device such as /dev/null) is written into it: the file
// beside it and the rename that a plain file gets would put a plain file in its place.
TEST_F(ReportCommand, AListIntoAPipeLeavesThePipe) {
    const std::string fifo = dir_.file("list.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader has to be there before the program starts: opening a FIFO for writing normally
    // waits until some process has it open for reading.
    FifoReader reader(fifo);
    ASSERT_TRUE(reader.opened());
    const RunResult r = report(withPeriod({"list", "--items", "use", "--out", fifo}));
    const std::string read = reader.finish();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The path must still name the pipe after the run. A rename onto it would have left a plain
    // file here.
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_EQ(lf(read).substr(0, lf(read).find('\n')),
              "user_pc,product,state,start,end,used,licences,server");
    EXPECT_NE(read.find("kato@PC2,CAD,使用済"), std::string::npos) << read;
    // No side file with the .part ending may be left next to the pipe.
    EXPECT_FALSE(std::filesystem::exists(fifo + ".part"));
}

TEST_F(ReportCommand, WritesFilesAndWorkbooks) {
    const std::string csv = dir_.file("state.csv");
    RunResult r = report({"state", "--now", "2026/12/14 12:00", "--out", csv});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // With --out the report goes to the file alone, and standard output stays empty.
    EXPECT_TRUE(r.out.empty());
    // The heading has 57 characters; with its newline and the first letter of CAD that makes 59.
    // The comparison starts at the first byte, so a byte order mark would fail it.
    EXPECT_EQ(lf(readFile(csv)).substr(0, 59),
              "product,in_use,borrowed,licence,days_left,reserved,queued\nC");

    const std::string book = dir_.file("dist.xlsx");
    r = report(withPeriod({"dist", "--format", "xlsx", "--out", book}));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(book).substr(0, 2), "PK") << "an xlsx workbook is a zip archive";

    // A file that cannot be written gives exit code 1, which scripts can tell from the 2 of a
    // refused command line.
    r = report({"state", "--out", dir_.file("missing/folder/state.csv")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_FALSE(r.err.empty());
}

// The state at a moment in the past: sessions still open then are in use, also those
// closed later; sessions that started later are not.
TEST_F(ReportCommand, TheStateAtAPastMomentShowsWhatWasInUseThen) {
    // At 09:30 the session of kato from 08:30 to 10:15 is open and one hour old, though its end is
    // already recorded. The borrowing that starts at 10:00 is absent, so CAM shows 0 borrowed.
    const RunResult r = report({"state", "--now", "2026/12/14 09:30"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(lf(r.out),
              "product,in_use,borrowed,licence,days_left,reserved,queued\n"
              "CAD,2,0,3,,0,0\n"
              "CAM,0,0,1,,0,0\n"
              "\n"
              "user_pc,product,state,start,elapsed\n"
              "kato@PC2,CAD,使用中,2026/12/14 08:30:00,1時間 00分\n"
              "sato@Desk 1,CAD,使用中,2026/12/14 09:00:00,30分\n");
}

// The servers' polls add days left, reservations and queued requests at the end of the
// product rows; the columns before them and the figures of use stay as they were.
TEST_F(ReportCommand, TheStateEndsItsProductRowsWithDaysLeftReservationsAndQueues) {
    // Two features map to the one product CAD, so its row has to combine what the servers report
    // for both.
    exec("insert into PRODUCTLIST(CODE, DISPLAY) values ('CAD_PRO', 'CAD')");
    exec("insert into PRODUCTLIST(CODE, DISPLAY) values ('CAD_VIEW', 'CAD')");
    exec("insert into PRODUCTLIST(CODE, DISPLAY) values ('CAM_X', 'CAM')");
    // Values in the order of the column list below, from SERVERKEY to QUEUED; POLLED is appended
    // to each row. For CAD the reservations add up to 2 + 0 and the queue to 0 + 1. The dated
    // feature gives 20 days, from 14 December to 3 January, although the other is permanent. CAM
    // has only a permanent feature and shows 無期限.
    for (const char* row : {"1, 'CAD_PRO', '2027-01-03', 0, 2, 0", "1, 'CAD_VIEW', NULL, 1, 0, 1",
                            "1, 'CAM_X', NULL, 1, 0, 0"}) {
        exec(std::string("insert into SERVER_FEATURE(SERVERKEY, FEATURE, EXPIRY, PERMANENT, RESERVED, QUEUED,"
                         " POLLED) values (") +
             row + ", '2026-12-14 11:00')");
    }
    const RunResult r = report({"state", "--now", "2026/12/14 12:00"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The blank line divides the product table from the user table, so cutting there compares the
    // product rows alone.
    EXPECT_EQ(lf(r.out).substr(0, lf(r.out).find("\n\n")),
              "product,in_use,borrowed,licence,days_left,reserved,queued\n"
              "CAD,1,0,3,20,2,1\n"
              "CAM,0,1,1,無期限,0,0");
    // --by-server puts server and timezone after the product. Both are blank in the rows expected
    // here, and the figures match those of the plain report.
    const RunResult byServer = report({"state", "--now", "2026/12/14 12:00", "--by-server"});
    ASSERT_EQ(byServer.exitCode, 0) << byServer.err;
    EXPECT_NE(lf(byServer.out)
                  .find("product,server,timezone,in_use,borrowed,licence,days_left,reserved,queued\n"
                        "CAD,,,1,0,3,20,2,1\n"
                        "CAM,,,0,1,1,無期限,0,0\n"),
              std::string::npos)
        << byServer.out;
}

// The trend's rows carry the licences owned in force at each step: a raise from 1 to 3
// on the 14th shows on that day's rows, not on the 13th's.
TEST_F(ReportCommand, TheTrendCarriesTheLicencesOwnedInForceAtEachStep) {
    // Each row holds from its VALIDFROM day until the next one for the same product. These dated
    // rows take precedence over the 3 in PRODUCT, as the 1 on the 13th shows.
    exec("insert into PRODUCT_LICENCE(PRODUCT, VALIDFROM, LICENCE) values ('CAD', '2026-12-01', 1)");
    exec("insert into PRODUCT_LICENCE(PRODUCT, VALIDFROM, LICENCE) values ('CAD', '2026-12-14', 3)");
    // The dates are spelled out because kPeriod covers the 14th only. The value 2 on that day is
    // the largest number of sessions at once, sato with kato, and not an average.
    const RunResult r = report({"trend", "--from", "2026/12/13 00:00", "--to", "2026/12/15 00:00", "--now",
                                "2026/12/15 00:00", "--unit", "day", "--products", "CAD"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(lf(r.out),
              "product,time,value,licence\n"
              "CAD,2026/12/13 00:00:00,0,1\n"
              "CAD,2026/12/14 00:00:00,2,3\n");
}

// A product owned no more (OLD: 2 until the 15th, 0 since) is among the default
// products of a period or moment in which it was owned, with its use, and not after.
TEST_F(ReportCommand, TheDefaultProductsIncludeThoseOwnedInThePeriod) {
    exec("insert into PRODUCT_LICENCE(PRODUCT, VALIDFROM, LICENCE) values ('OLD', '2026-12-01', 2)");
    exec("insert into PRODUCT_LICENCE(PRODUCT, VALIDFROM, LICENCE) values ('OLD', '2026-12-15', 0)");
    // One hour of use on the last day on which OLD is owned. It gives 1 in use at 09:30 and 60
    // minutes in the totals.
    addSession({at(2026, 12, 14, 9), at(2026, 12, 14, 10), "OLD", "ueda", "PC5"});

    const RunResult then = report({"state", "--now", "2026/12/14 09:30"});
    ASSERT_EQ(then.exitCode, 0) << then.err;
    EXPECT_NE(lf(then.out).find("OLD,1,0,2,,0,0\n"), std::string::npos) << then.out;
    // The same time of day one day later, when 0 licences are in force: the product must vanish
    // altogether, not appear with a row of zeros.
    const RunResult later = report({"state", "--now", "2026/12/15 09:30"});
    ASSERT_EQ(later.exitCode, 0) << later.err;
    EXPECT_EQ(lf(later.out).find("OLD"), std::string::npos) << later.out;

    // No --products here or in the dist run below, so the program itself has to pick OLD from the
    // licences owned during the period.
    const RunResult total = report(withPeriod({"total"}));
    ASSERT_EQ(total.exitCode, 0) << total.err;
    EXPECT_NE(lf(total.out).find("ueda@PC5"), std::string::npos) << total.out;
    const RunResult list = report(withPeriod({"dist", "--unit", "hour"}));
    ASSERT_EQ(list.exitCode, 0) << list.err;
    EXPECT_NE(lf(list.out).find("ueda@PC5,OLD,60"), std::string::npos) << list.out;
}

// One row per server and feature from the servers' latest polls, the date as yyyy/mm/dd
// and the days left counted from the day of --now; --server keeps the servers named.
TEST_F(ReportCommand, ExpiryListsEachServersFeaturesWithTheirDaysLeft) {
    // Works whether or not a server with key 1 is there already, where a plain insert could
    // collide with it.
    exec("update or insert into LICSERVER (SERVERKEY, NAME) values (1, 'alpha') matching (SERVERKEY)");
    exec("insert into LICSERVER (SERVERKEY, NAME) values (2, 'beta')");
    exec("insert into PRODUCTLIST(CODE, DISPLAY) values ('CAD_PRO', 'CAD')");
    exec("insert into PRODUCTLIST(CODE, DISPLAY) values ('CAM_X', 'CAM')");
    // A NULL in ISSUED or EXPIRY becomes an empty cell, also for the days left. ODD has no
    // PRODUCTLIST row, so its product is empty, but the feature is still listed. The date
    // 2026-12-10 lies four days before --now and gives -4.
    for (const char* row : {"1, 'CAD_PRO', 3, '2027-01-03', 0", "1, 'CAM_X', NULL, NULL, 1",
                            "2, 'CAD_PRO', 2, '2026-12-10', 0", "2, 'ODD', 1, NULL, 0"}) {
        exec(std::string("insert into SERVER_FEATURE(SERVERKEY, FEATURE, ISSUED, EXPIRY, PERMANENT, POLLED)"
                         " values (") +
             row + ", '2026-12-14 11:00')");
    }
    const std::string header = "server,feature,product,issued,expiry,days_left,permanent\n";
    // The refused cases are a server that does not exist, a format this report lacks and a period
    // option, since expiry knows only a moment. Their csv stays empty and is not compared.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string csv;
    } cases[] = {
        {{},
         0,
         header + "alpha,CAD_PRO,CAD,3,2027/01/03,20,0\n"
                  "alpha,CAM_X,CAM,,,,1\n"
                  "beta,CAD_PRO,CAD,2,2026/12/10,-4,0\n"
                  "beta,ODD,,1,,,0\n"},
        {{"--server", "beta"}, 0, header + "beta,CAD_PRO,CAD,2,2026/12/10,-4,0\nbeta,ODD,,1,,,0\n"},
        {{"--server", "alpha", "--headers", "ja"},
         0,
         "ライセンスサーバー,フィーチャー,製品名,発行数,有効期限,残り日数,無期限\n"
         "alpha,CAD_PRO,CAD,3,2027/01/03,20,0\nalpha,CAM_X,CAM,,,,1\n"},
        {{"--server", "gamma"}, 2, ""},
        {{"--format", "png", "--out", (dir_.path() / "e.png").string()}, 2, ""},
        {{"--from", "2026/12/01"}, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        // The report and its moment are the same for all cases, so days left are always counted
        // from 14 December.
        std::vector<std::string> args = {"expiry", "--now", "2026/12/14 12:00"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = report(args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        if (c.exitCode == 0) {
            EXPECT_EQ(lf(r.out), c.csv);
        } else {
            // A refused call must point the user to --help on the error output.
            EXPECT_NE(r.err.find("--help"), std::string::npos) << r.err;
        }
    }
}

// --headers ja: the headings as the tool shows them, the shares in percent beside the
// minutes and the unused share with its product; the default stays English.
TEST_F(ReportCommand, WritesJapaneseHeadingsOnRequest) {
    // Shares are taken of all licence minutes owned: 3 CAD licences x 240 = 720. So 165 is 22.9
    // percent, 180 is 25.0, and the unused 375 is 52.1. The same rate command without --headers ja
    // has no percent column, and its 未使用 row names the product as well.
    struct Case {
        std::vector<std::string> args;
        const char* csv;
    } cases[] = {
        {{"state", "--now", "2026/12/14 12:00", "--products", "CAD", "--headers", "ja"},
         "製品名,使用数,借用数,保有数,残り日数,予約数,待ち数\n"
         "CAD,1,0,3,,0,0\n"
         "\n"
         "ユーザー＠ＰＣ,製品名,状態,開始日時,経過時間\n"
         "sato@Desk 1,CAD,使用中,2026/12/14 09:00:00,3時間 00分\n"},
        {withPeriod({"trend", "--products", "CAD", "--method", "avg", "--headers", "ja"}),
         "製品名,時間,使用（借用）数（平均値）,保有数\n"
         "CAD,2026/12/14 08:00:00,0.50,3\n"
         "CAD,2026/12/14 09:00:00,2.00,3\n"
         "CAD,2026/12/14 10:00:00,1.83,3\n"
         "CAD,2026/12/14 11:00:00,1.50,3\n"},
        {withPeriod(
             {"rate", "--blank", "--no-rental", "--kind", "2", "--products", "CAD", "--headers", "ja"}),
         "ユーザー＠ＰＣ,製品名,使用時間（分）,割合（％）\n"
         "LICENSE(S)@PC2,CAD,0,0.0\n"
         "kato@PC2,CAD,165,22.9\n"
         "sato@PC1,CAD,180,25.0\n"
         "未使用,CAD,375,52.1\n"},
        {withPeriod({"rate", "--blank", "--no-rental", "--kind", "2", "--products", "CAD"}),
         "series,product,value\n"
         "LICENSE(S)@PC2,CAD,0\n"
         "kato@PC2,CAD,165\n"
         "sato@PC1,CAD,180\n"
         "未使用,CAD,375\n"},
        {withPeriod({"list", "--items", "deny", "--headers", "ja"}),
         "ユーザー＠ＰＣ,製品名,状態,開始日時,終了日時,利用時間,ライセンス数,ライセンスサーバー\n"
         "ito@PC3,CAD,拒否,2026/12/14 11:00:00,2026/12/14 11:00:00,0分,1,\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = report(c.args);
        EXPECT_EQ(r.exitCode, 0) << c.args[0] << ": " << r.err;
        EXPECT_EQ(lf(r.out), c.csv) << c.args[0];
    }
}

TEST_F(ReportCommand, RefusesBadOptionsWithExitCodeTwo) {
    // Each entry should be wrong in one way, so that the refusal has one cause. For example,
    // --unit day is valid for trend but not for state, and the pdf case names an output file so
    // that only the format can be at fault. The xlsx case lacks --out, which a workbook needs.
    const std::vector<std::vector<std::string>> cases = {
        {"graph"},
        {"state", "--bogus"},
        {"state", "--unit", "day"},
        {"trend", "--unit", "week"},
        {"trend", "--method", "median"},
        {"trend", "--item", "4"},
        {"trend", "--span", "x"},
        {"trend", "--from", "2026-13-01 00:00"},
        {"trend", "--from", "2026/12/14 25:00"},
        {"trend", "--from", "2026/12/15 00:00", "--to", "2026/12/14 00:00"},
        {"rate", "--kind", "3"},
        {"rate", "--rental", "--no-rental"},
        {"total", "--weekdays", "1,8"},
        {"total", "--band", "09:00"},
        {"list", "--items", "use,lent"},
        {"dist", "--unit", "month"},
        {"list", "--user-field", "6"},
        {"list", "--format", "png"},
        {"list", "--format", "xlsx"},
        {"list", "--format", "pdf", "--out", "x"},
        {"list", "--out"},
        {"trend", "--headers", "de"},
    };
    for (const auto& args : cases) {
        const RunResult r = report(args);
        // The last argument labels a failure, so an entry must never be empty.
        EXPECT_EQ(r.exitCode, 2) << args.back();
        // Nothing may reach standard output, or a script that redirects it would keep text that is
        // not a report.
        EXPECT_TRUE(r.out.empty()) << args.back();
        // Exactly one newline: the message is a single line, without a usage text after it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

}  // namespace
}  // namespace kova::test
