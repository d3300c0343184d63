// Feature names of up to 30 characters, the licence manager's limit, through the real
// binaries: collected, named in the product list, corrected and reported whole on a
// database that was created at schema 1.9 and upgraded.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/ini_file.h"
#include "db/attachment.h"
#include "db/schema.h"
#include "db/statement.h"
#include "db/tdbmodule.h"
#include "support/child_process.h"
#include "support/fb_test_env.h"
#include "support/ini_settings.h"
#include "support/temp_dir.h"

namespace kova {
namespace {

// Longer than 20 characters, so the old column width cuts it to "Image_Acquisition_To", while the
// upgraded one must keep all 25.
const std::string kToolbox = "Image_Acquisition_Toolbox";       // 25 characters
const std::string kFeature = "Simulink_Design_Verifier_Suite";  // 30 characters
// Differs from kFeature only in having spaces for underscores, so a stored value shows whether the
// code or the display name was written.
const std::string kDisplay = "Simulink Design Verifier Suite";  // 30 characters

// A file that cannot be opened gives an empty string, so the searches in the result fail instead
// of this call.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class LongFeatureNames : public ::testing::Test {
  protected:
    LongFeatureNames() {
        db = dir.file("KOVADB.FDB");
        cache = dir.file("KOVACACHE.FDB");
        log = dir.file("lmgrd.log");
        status = dir.file("lmstat.txt");
        const auto settings = dir.path() / "Tovimark" / "KOVA";
        IniFile service(settings / "kova_service.ini");
        service.writeString("Log", "LogFile", log);
        test::useEmbeddedDatabases(service, db, db);
        // /bin/cat takes the place of the status utility: the command below then prints the status
        // file, and the test decides what the correction run gets to read.
        service.writeString("Correction", "lmutil", "/bin/cat");
        service.writeString("Correction", "Command", "\"%LMUTIL%\" \"" + status + "\"");
        service.writeString("Correction", "Server", "LICSRV01");
        service.writeString("Correction", "Port", "27000");
        IniFile tool(settings / "kova_tool.ini");
        test::useEmbeddedDatabases(tool, cache, db);
    }

    // Both variables point at the temporary folder, under which the constructor wrote the two ini
    // files, so the programs do not depend on the machine's own settings.
    test::RunResult run(const std::vector<std::string>& argv) const {
        return test::runProcess(argv, {},
                                {"ALLUSERSPROFILE=" + dir.path().string(), "APPDATA=" + dir.path().string()});
    }
    // Appending keeps the lines that earlier runs have read, so the log grows between service runs
    // as a real one does.
    void appendLog(const std::string& text) const {
        std::ofstream f(log, std::ios::binary | std::ios::app);
        f << text;
    }
    // Each row comes back as one string, so queries for several columns join them with '|'.
    std::vector<std::string> rows(const std::string& sql) const {
        return test::queryRows(test::embeddedParams(db), sql);
    }

    test::TempDir dir;
    std::string db, cache, log, status;
};

TEST_F(LongFeatureNames, CollectedListedCorrectedAndReportedWholeAfterTheUpgrade) {
    test::createSchemaDatabaseAt(test::embeddedParams(db), "1.9");
    appendLog(
        " 9:00:00 (lmgrd) Server's System Date and Time: Thu Jan 02 2025 09:00:00 Tokyo Standard Time\n"
        " 9:00:00 (lmgrd) pid 1234\n"
        " 9:00:03 (lmgrd) FlexNet Licensing (v11.16.2.0 build 269460 x64_n6) started on LICSRV01 (IBM PC) "
        "(1/2/2025)\n"
        " 9:00:03 (lmgrd) Started MLM (pid 1300)\n"
        " 9:00:04 (MLM) Server started on LICSRV01 for:\tMATLAB\n"
        " 9:05:00 (MLM) OUT: \"" +
        kToolbox + "\" tanaka@PC-01  \n");
    // A service that writes to a database the tool has not upgraded yet cuts the name
    // to the old width and loses no line.
    auto r = run({KOVA_SERVICE_BIN, "--once"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(rows("select PRODUCTCODE from LM_LOG where STATUS = 'OUT'"),
              std::vector<std::string>{kToolbox.substr(0, 20)});

    // The upgrade widens the column for later rows only. The row already stored stays at 20
    // characters, because its last five were never written.
    r = run({KOVA_ADMIN_BIN, "upgrade", db});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("1.10 "), std::string::npos) << r.out;
    {
        // The block ends this attachment before the next program opens the same database file.
        db::Attachment att;
        att.attach(test::embeddedParams(db));
        // Only kFeature gets an entry in the list, so kToolbox rows are expected with an empty
        // PRODUCT.
        test::execStatement(att, "insert into PRODUCTLIST (CODE, DISPLAY) values (:CODE, :DISPLAY)",
                            [](db::Statement& st) {
                                st.set("CODE", kFeature);
                                st.set("DISPLAY", kDisplay);
                            });
    }

    // The licence manager restarts serving the new feature: its product gets its row.
    appendLog(
        " 9:08:00 (lmgrd) pid 1240\n"
        " 9:08:03 (lmgrd) FlexNet Licensing (v11.16.2.0 build 269460 x64_n6) started on LICSRV01 (IBM PC) "
        "(1/2/2025)\n"
        " 9:08:03 (lmgrd) Started MLM (pid 1310)\n"
        " 9:08:04 (MLM) Server started on LICSRV01 for:\t" +
        kFeature + "\n 9:08:04 (MLM) EXTERNAL FILTERS are OFF\n");
    appendLog(" 9:10:00 (MLM) OUT: \"" + kFeature + "\" tanaka@PC-01  \n" + " 9:11:00 (MLM) OUT: \"" +
              kToolbox + "\" sato@PC-02  \n");
    r = run({KOVA_SERVICE_BIN, "--once"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Three rows, not four, also show that the second run did not store the first OUT line again.
    // The expected "code|" needs an empty PRODUCT rather than a null one, since joining with null
    // gives null in SQL.
    EXPECT_EQ(
        rows("select PRODUCTCODE || '|' || PRODUCT from LM_LOG where STATUS = 'OUT' order by LOGKEY"),
        (std::vector<std::string>{kToolbox.substr(0, 20) + "|", kFeature + "|" + kDisplay, kToolbox + "|"}));
    EXPECT_EQ(rows("select PRODUCT from PRODUCT where PRODUCT = '" + kDisplay + "'"),
              std::vector<std::string>{kDisplay});

    // The status utility lists a second use that the log never showed.
    {
        // The stream closes at the end of the block, so the whole text is on disk before the
        // correction run reads it.
        std::ofstream f(status, std::ios::binary);
        f << "lmutil - Copyright (c) 1989-2024 Flexera. All Rights Reserved.\n"
             "Flexible License Manager status on Thu 1/2/2025 10:00\n\n"
             "License server status: 27000@LICSRV01\n"
             "Feature usage info:\n\n"
             "Users of "
          << kFeature
          << ":  (Total of 5 licenses issued;  Total of 2 licenses in use)\n\n"
             "  \""
          << kFeature
          << "\" v37, vendor: MLM, expiry: 01-jan-0000\n"
             "  floating license\n\n"
             "    tanaka PC-01 PC-01 (v35) (LICSRV01/27000 101), start Thu 1/2 9:10\n"
             "    sato PC-03 PC-03 (v35) (LICSRV01/27000 102), start Thu 1/2 9:20\n";
    }
    r = run({KOVA_SERVICE_BIN, "--correct"});
    ASSERT_EQ(r.exitCode, 0) << r.err << r.out;
    // Tanaka's use at 9:10 is already in the log table and gets no second row; only sato's on
    // PC-03, at 9:20, is added. The status text holds just the code, so the display name has to be
    // looked up for this row too.
    EXPECT_EQ(rows("select USERPC || '|' || PRODUCTCODE || '|' || PRODUCT from LM_LOG "
                   "where STATUS = 'OUT' and CONTENT = 'CORRECT RESET'"),
              std::vector<std::string>{"sato@PC-03|" + kFeature + "|" + kDisplay});

    // The reports count against the licences owned, which the administrator enters.
    {
        // This has to follow the service run that created the product's row; earlier, the update
        // would match nothing and still succeed.
        db::Attachment att;
        att.attach(test::embeddedParams(db));
        test::execStatement(att, "update PRODUCT set LICENCE = 5 where PRODUCT = :PRODUCT",
                            [](db::Statement& st) { st.set("PRODUCT", kDisplay); });
    }
    // The tool's cache database does not exist until here, so it is created before sync and list
    // run.
    r = run({KOVA_ADMIN_BIN, "create-db", cache});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    r = run({KOVA_REPORT_BIN, "sync"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string out = dir.file("list.csv");
    // The log has no return lines for these uses, so a fixed --now keeps the report from depending
    // on the day the test runs.
    r = run({KOVA_REPORT_BIN, "list", "--from", "2025/01/02", "--to", "2025/01/03", "--now", "2025/01/03",
             "--out", out});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string list = readFile(out);
    // The comma after the name makes the match cover the whole field: a name cut to "Simulink
    // Design Veri" would not be found.
    EXPECT_NE(list.find("tanaka@PC-01," + kDisplay + ","), std::string::npos) << list;
    EXPECT_NE(list.find("sato@PC-03," + kDisplay + ","), std::string::npos) << list;
}

}  // namespace
}  // namespace kova
