// The correction run against a real database, with the lmutil stand-in printing the
// simulated server's state, real status outputs, and kova_service --correct.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "collector/usage_store.h"
#include "collector_fixture.h"
#include "core/ini_file.h"
#include "core/text.h"
#include "db/attachment.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "flexlm-sim/server_state.h"
#include "support/child_process.h"
#include "support/flexlm_data.h"
#include "support/ini_settings.h"
#include "support/scoped_env.h"

namespace kova::collector {
namespace {

using test::ScopedEnv;

// Works on a connection of its own, apart from the service's. The statements share one transaction
// with a single commit at the end, so if one throws, the earlier ones are not kept either.
void execSql(const std::string& file, const std::vector<std::string>& statements) {
    db::Attachment a;
    a.attach(test::embeddedParams(file));
    db::Transaction tr(a);
    tr.start();
    for (const auto& sql : statements) {
        db::Statement q(a, tr, sql);
        q.execute();
    }
    tr.commit();
}

// Binary mode leaves line ends and the Japanese text byte for byte as written. A file that can't
// be opened gives an empty string instead of an exception, so a missing output shows up as a
// failed search in the caller.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Usage lines carry a clock time without a date; the one date in these lines is 12/29/2024 in the
// lmgrd start line. The same start time, 8:00:05, and pid 3372 appear again in the LOG_LOG row of
// the CorrectCommand test.
constexpr const char* kStart =
    " 8:00:00 (lmgrd) pid 3372\n"
    " 8:00:05 (lmgrd) FlexNet Licensing (v11.16.2.0) started on LICSRV01 (IBM PC) (12/29/2024)\n"
    " 8:00:09 (zepralm) Server started on LICSRV01 for:\tZEPRA_JPN\n"
    " 8:00:11 (zepralm) EXTERNAL FILTERS are OFF\n";

// Display names as PRODUCTLIST gives them: the _JPN and _ENG features of a product
// share one, which is how a borrow is recognised in the log.
std::string display(std::string code) {
    // Both suffixes are four characters long, so cutting four serves either: ZEPRA_CAM_JPN and
    // ZEPRA_CAM_ENG both become "P ZEPRA_CAM". A code with another ending, such as MATLAB_Coder,
    // keeps its whole name behind the "P ".
    if (code.ends_with("_JPN") || code.ends_with("_ENG")) {
        code.resize(code.size() - 4);
    }
    return "P " + code;
}

// The expected correction records repeat this display name in their PRODUCT column. A feature that
// gets no such row, like OTHER_CAD_JPN below, shows an empty PRODUCT there.
std::string productRow(const std::string& code) {
    return "insert into PRODUCTLIST (CODE, DISPLAY) values ('" + code + "', '" + display(code) + "')";
}

flexsim::Holder holder(const std::string& user, const std::string& host, TDateTime start,
                       bool borrowed = false) {
    // The counter lives as long as the test process and starts at 101, so two holders built here
    // don't share a handle, even across tests. The trailing 1 is the licence count, which a test
    // can raise afterwards.
    static int64_t handle = 100;
    return {user, host, host, "2020.0", ++handle, start, borrowed, 1};
}

// A database collected from a debug log, a simulated server whose state the lmutil
// stand-in prints, and a service that corrects the one against the other.
class Correction : public ::testing::Test {
  protected:
    // Members are built in the order they are declared: env first, since statePath asks it for a
    // directory, then the two environment variables, the first of which needs statePath. The state
    // file itself is not written until correct().
    Correction()
        : statePath(env.dir().file("server.state")),
          stateEnv("FLEXLM_SIM_STATE", statePath),
          nowEnv("FLEXLM_SIM_NOW", "2025-01-02 10:00:00") {
        // The service's clock gets the same moment as FLEXLM_SIM_NOW above, so the status output
        // and the correcting records agree on what "now" is.
        env.clock.set(TDateTime::fromParts(2025, 1, 2, 10, 0, 0));
        state.host = "LICSRV01";
        state.vendor = "zepralm";
        state.lmVersion = "11.16.2";
        state.licenseFile = "C:\\ZEPRA\\License\\license.dat";
        state.up = true;
        state.started = TDateTime::fromParts(2024, 12, 29, 8, 0, 5);
        state.lastLine = state.started;
    }

    // Makes the codes known on both sides: as PRODUCTLIST rows in the database and as features
    // with ten licences on the simulated server. Must run before hold(), which looks the feature
    // up. Features are appended, so a second call would add to the server while replacing the
    // rows.
    void products(const std::vector<std::string>& codes) {
        std::vector<std::string> sql{"delete from PRODUCTLIST"};
        for (const auto& code : codes) {
            sql.push_back(productRow(code));
            state.features.push_back({code, 10, "2020.0", {}});
        }
        execSql(env.dbFile(), sql);
    }
    // Collects first and sets up the correction afterwards, so the records are in place before a
    // run compares them. It also creates svc, which correct() needs. A failed assertion here
    // leaves just this method, with the settings below still unset.
    void collect(const std::string& usage) {
        env.writeLog(std::string(kStart) + usage);
        svc = env.service();
        ASSERT_TRUE(svc->LogRead());
        svc->LmutilName = KOVA_LMUTIL_BIN;
        svc->LmtoolsPort = "27000";
        svc->LmtoolsServer = "LICSRV01";
        // The placeholders are filled from the time of the run: at 2025-01-02 10:00 the name
        // becomes LmUtil-2501021000.txt, which DebugFilesRecordTheRun opens.
        svc->LmutlOutFile = env.dir().file("LmUtil-%DATE%%TIME%.txt");
        svc->CorrectLogFile = env.dir().file("Correct-%DATE%%TIME%.txt");
    }
    // The feature must have been passed to products(), as the result of find() is used unchecked.
    // The change stays in memory until correct() saves the state.
    void hold(const std::string& feature, const flexsim::Holder& h) {
        state.find(feature)->holders.push_back(h);
    }
    // The state is written out anew before the run, so whatever a test changed in it since the
    // last one, a holder or the up flag, is what the utility prints this time.
    bool correct() {
        flexsim::saveState(statePath, state);
        return svc->Corrector().LogCorrect();
    }
    // Net licence count per PC and feature, from the usage records.
    std::map<std::string, int> net() {
        // A checkout counts +1 and a checkin -1, and pairs that cancel out are left out of the
        // map. The row "PC-002|ZEPRA_PRO_JPN|1" becomes the key "PC-002=ZEPRA_PRO_JPN" with the
        // value 1. LICENCES is not looked at, so a checkout of eight still counts as one use here.
        std::map<std::string, int> n;
        for (const auto& row : env.rows("select PCID, PRODUCTCODE, sum(COUNTER) from LM_LOG where STATUS in "
                                        "('IN', 'OUT') group by 1, 2 having sum(COUNTER) <> 0")) {
            const auto f = split(row, '|');
            n[f[0] + "=" + f[1]] = std::stoi(f[2]);
        }
        return n;
    }
    std::vector<std::string> corrections() {
        // The prefix match takes in both CorrectedByLmutil and CorrectedByLmutil2. Sorting by PC
        // and feature makes the expected list independent of the order in which the run handles
        // them; LOGKEY settles the order within one pair.
        return env.rows(
            "select STATUS, PROCID, CONTENT, USERID, PCID, PRODUCTCODE, PRODUCT, SERVERID, LOGTIME, COUNTER "
            "from LM_LOG where PROCID starting with 'CorrectedByLmutil' order by PCID, PRODUCTCODE, LOGKEY");
    }

    // Declared first, so it is built before the members that take paths from it and is destroyed
    // last, after the service that works on its database.
    test::CollectorEnv env;
    std::string statePath;
    ScopedEnv stateEnv;
    ScopedEnv nowEnv;
    flexsim::ServerState state;
    // Null until collect() has run. As the last member it is destroyed first, while the database
    // and the environment variables are still there.
    std::unique_ptr<TkovaService> svc;
};

// The situations sit on separate PCs, so that one correction can't hide another. Recorded uses are
// set against listed ones per PC and feature: three against none gives three checkins, two against
// one gives one, none against two gives two checkouts, and equal numbers give nothing.
TEST_F(Correction, EachDisagreementGetsItsCorrectingRecords) {
    // OTHER_CAD_JPN is left out on purpose, as the log below uses it. MATLAB stands beside
    // MATLAB_Coder so that a name which begins with another feature's name is put to the test.
    products({"ZEPRA", "ZEPRA_JPN", "ZEPRA_PRO_JPN", "ZEPRA_VIEWER_JPN", "ZEPRA_LITE_JPN", "ZEPRA_CAM_JPN",
              "ZEPRA_CAM_ENG", "ZEPRA_MOLD_JPN", "MATLAB", "MATLAB_Coder"});
    collect(
        // Three open uses on PC-001 that the server no longer lists; the placeholder
        // user is passed over when the user is looked up.
        " 9:00:01 (zepralm) OUT: \"ZEPRA_JPN\" tanaka@PC-001  \n"
        " 9:00:02 (zepralm) OUT: \"ZEPRA_JPN\" tanaka@PC-001  \n"
        " 9:00:03 (zepralm) OUT: \"ZEPRA_JPN\" LICENSE(S)@PC-001  \n"
        // Two open uses, one listed.
        " 9:00:10 (zepralm) OUT: \"ZEPRA_PRO_JPN\" sato@PC-002  \n"
        " 9:00:20 (zepralm) OUT: \"ZEPRA_PRO_JPN\" sato@PC-002  \n"
        // A borrow whose return the log never showed.
        " 9:01:00 (zepralm) OUT: \"ZEPRA\" kato@PC-005  \n"
        " 9:01:00 (zepralm) OUT: \"ZEPRA_CAM_JPN\" kato@PC-005  \n"
        " 9:01:00 (zepralm) OUT: \"ZEPRA_CAM_ENG\" kato@PC-005  \n"
        // Listed and recorded: nothing to do, also for the longer feature name.
        " 9:02:00 (zepralm) OUT: \"MATLAB_Coder\" mori@PC-007  \n"
        // A feature without a PRODUCTLIST entry is never found live.
        " 9:03:00 (zepralm) OUT: \"OTHER_CAD_JPN\" abe@PC-008  \n"
        // ZEPRA is never corrected.
        " 9:04:00 (zepralm) OUT: \"ZEPRA\" ueda@PC-009  \n");
    // The listed start is 9:00 while the records say 9:00:10 and 9:00:20. One of the two uses is
    // still taken as live, so the times need not match to the second.
    hold("ZEPRA_PRO_JPN", holder("sato", "PC-002", TDateTime::fromParts(2024, 12, 29, 9, 0)));
    // Listed but never recorded: a user with a blank in the name, started last year.
    hold("ZEPRA_VIEWER_JPN", holder("Taro Yamada", "PC-003", TDateTime::fromParts(2024, 12, 30, 14, 5)));
    // Listed twice on one PC: two uses.
    hold("ZEPRA_LITE_JPN", holder("ito", "PC-004", TDateTime::fromParts(2025, 1, 2, 8, 0)));
    // Starts half an hour after ito's first use, yet both expected checkouts carry 08:00:00, the
    // start of the first listed line.
    hold("ZEPRA_LITE_JPN", holder("ito", "PC-004", TDateTime::fromParts(2025, 1, 2, 8, 30)));
    // Borrowed and never recorded.
    hold("ZEPRA_MOLD_JPN", holder("ono", "PC-006", TDateTime::fromParts(2024, 12, 31, 17, 0), true));
    hold("MATLAB_Coder", holder("mori", "PC-007", TDateTime::fromParts(2024, 12, 29, 9, 2)));
    // The counterpart of ueda's use: listed on the server, absent from the log. No record for
    // PC-010 is expected, so ZEPRA is left alone in this direction too.
    hold("ZEPRA", holder("hara", "PC-010", TDateTime::fromParts(2025, 1, 2, 9, 0)));
    // Set by hand so that the check after the run can tell whether LogCorrect() touched it.
    svc->LogServer().LogAppended = true;

    ASSERT_TRUE(correct()) << testing::PrintToString(env.events.errors());
    const std::string now = "2025/01/02 10:00:00";
    // Eleven records. Checkins carry the time of the run, checkouts the start time the server
    // lists. Kato's pair and ono's borrowed use are marked ACTIVATED, the others CORRECT RESET.
    // Where part of the recorded uses is still live, as for sato, the checkin is marked
    // CorrectedByLmutil2. ZEPRA_CAM_ENG comes before ZEPRA_CAM_JPN because of the sort in
    // corrections().
    const std::vector<std::string> expected = {
        "IN|CorrectedByLmutil|CORRECT RESET|tanaka|PC-001|ZEPRA_JPN|P ZEPRA|LICSRV01|" + now + "|-1",
        "IN|CorrectedByLmutil|CORRECT RESET|tanaka|PC-001|ZEPRA_JPN|P ZEPRA|LICSRV01|" + now + "|-1",
        "IN|CorrectedByLmutil|CORRECT RESET|tanaka|PC-001|ZEPRA_JPN|P ZEPRA|LICSRV01|" + now + "|-1",
        "IN|CorrectedByLmutil2|CORRECT RESET|sato|PC-002|ZEPRA_PRO_JPN|P ZEPRA_PRO|LICSRV01|" + now + "|-1",
        "OUT|CorrectedByLmutil|CORRECT RESET|Taro Yamada|PC-003|ZEPRA_VIEWER_JPN|P ZEPRA_VIEWER|LICSRV01|"
        "2024/12/30 14:05:00|1",
        "OUT|CorrectedByLmutil|CORRECT RESET|ito|PC-004|ZEPRA_LITE_JPN|P ZEPRA_LITE|LICSRV01|2025/01/02 "
        "08:00:00|1",
        "OUT|CorrectedByLmutil|CORRECT RESET|ito|PC-004|ZEPRA_LITE_JPN|P ZEPRA_LITE|LICSRV01|2025/01/02 "
        "08:00:00|1",
        "IN|CorrectedByLmutil|ACTIVATED|kato|PC-005|ZEPRA_CAM_ENG|P ZEPRA_CAM|LICSRV01|" + now + "|-1",
        "IN|CorrectedByLmutil|ACTIVATED|kato|PC-005|ZEPRA_CAM_JPN|P ZEPRA_CAM|LICSRV01|" + now + "|-1",
        "OUT|CorrectedByLmutil|ACTIVATED|ono|PC-006|ZEPRA_MOLD_JPN|P ZEPRA_MOLD|LICSRV01|2024/12/31 "
        "17:00:00|1",
        "IN|CorrectedByLmutil|CORRECT RESET|abe|PC-008|OTHER_CAD_JPN||LICSRV01|" + now + "|-1",
    };
    EXPECT_EQ(corrections(), expected);
    EXPECT_TRUE(svc->LogServer().LogAppended) << "the loop clears it, not the run";
    // The list in memory has to match the table: one entry for each record written, each with a
    // real key.
    EXPECT_EQ(svc->LogServer().CorrectLogList.size(), expected.size());
    for (const auto& e : svc->LogServer().CorrectLogList) {
        EXPECT_GT(e.logkey, 0);
    }

    // The records now agree with the server (ZEPRA aside): the next run writes nothing.
    const auto before = env.lmLog();
    // A second run over unchanged input shows that the correcting records count like collected
    // ones. If they did not, the same differences would be found and written again.
    ASSERT_TRUE(correct());
    EXPECT_EQ(env.lmLog(), before);
    // Balanced pairs such as PC-001 and PC-008 are gone from the map. PC-005 and PC-009 keep their
    // open ZEPRA use, since that feature is passed over.
    EXPECT_EQ(net(), (std::map<std::string, int>{{"PC-002=ZEPRA_PRO_JPN", 1},
                                                 {"PC-003=ZEPRA_VIEWER_JPN", 1},
                                                 {"PC-004=ZEPRA_LITE_JPN", 2},
                                                 {"PC-005=ZEPRA", 1},
                                                 {"PC-006=ZEPRA_MOLD_JPN", 1},
                                                 {"PC-007=MATLAB_Coder", 1},
                                                 {"PC-009=ZEPRA", 1}}));
}

// Multi-licence checkouts: the status output lists ", 8 licenses" on a user line, and
// the records are compared by licences per PC and feature; every correcting record
// carries the licences it takes or returns.
TEST_F(Correction, LicencesArePutRightPerPcAndFeature) {
    products({"SOLVER", "PRE"});
    const auto at = [](int h, int m) { return TDateTime::fromParts(2025, 1, 2, h, m); };
    // The log's date is 12/29/2024 while the holders below start on 2025-01-02, yet kimura needs
    // no correction: the comparison goes by the number of licences, not by when they were taken.
    collect(
        // Recorded and listed alike: nothing to do.
        " 9:00:00 (zepralm) OUT: \"SOLVER\" kimura@PC-011  (8 licenses)\n"
        // Recorded, no longer listed: its eight come back in one checkin.
        " 9:01:00 (zepralm) OUT: \"SOLVER\" noda@PC-012  (8 licenses)\n"
        // Recorded without a count, listed with eight: one checkout of the seven missing.
        " 9:02:00 (zepralm) OUT: \"PRE\" oda@PC-014  \n"
        // Two runs recorded, one listed: the surplus run returns its own eight.
        " 9:03:00 (zepralm) OUT: \"SOLVER\" sano@PC-015  (8 licenses)\n"
        " 9:04:00 (zepralm) OUT: \"SOLVER\" sano@PC-015  (8 licenses)\n");
    // Wraps holder(), which fixes the count at one, and sets the number of licences afterwards.
    auto h = [&](const std::string& user, const std::string& host, TDateTime start, int licences) {
        flexsim::Holder x = holder(user, host, start);
        x.licences = licences;
        return x;
    };
    hold("SOLVER", h("kimura", "PC-011", at(9, 0), 8));
    // Listed, never recorded: one checkout of eight.
    hold("SOLVER", h("mano", "PC-013", at(9, 30), 8));
    // Eight listed against one recorded leaves seven to add. They come as a single checkout with
    // COUNTER 1 and LICENCES 7, not as seven records.
    hold("PRE", h("oda", "PC-014", at(9, 2), 8));
    hold("SOLVER", h("sano", "PC-015", at(9, 3), 8));
    svc->LogServer().LogAppended = true;

    ASSERT_TRUE(correct()) << testing::PrintToString(env.events.errors());
    // COUNTER gives the direction and LICENCES the amount. Sano has 16 recorded and 8 listed, so
    // one checkin of 8 goes in, marked CorrectedByLmutil2 because the other run is still live.
    // Kimura has no row.
    EXPECT_EQ(env.rows("select STATUS, PROCID, PCID, PRODUCTCODE, COUNTER, LICENCES from LM_LOG "
                       "where PROCID starting with 'CorrectedByLmutil' order by PCID, LOGKEY"),
              (std::vector<std::string>{
                  "IN|CorrectedByLmutil|PC-012|SOLVER|-1|8", "OUT|CorrectedByLmutil|PC-013|SOLVER|1|8",
                  "OUT|CorrectedByLmutil|PC-014|PRE|1|7", "IN|CorrectedByLmutil2|PC-015|SOLVER|-1|8"}));
    // The product of the two columns gives the licences in use. For PC-014 that is 1*1 + 1*7 = 8,
    // for PC-015 8 + 8 - 8 = 8; PC-012 comes to 8 - 8 = 0 and drops out.
    const std::string licences =
        "select PCID, PRODUCTCODE, sum(COUNTER * LICENCES) from LM_LOG where STATUS in ('IN', 'OUT') "
        "group by 1, 2 having sum(COUNTER * LICENCES) <> 0 order by 1, 2";
    EXPECT_EQ(env.rows(licences), (std::vector<std::string>{"PC-011|SOLVER|8", "PC-013|SOLVER|8",
                                                            "PC-014|PRE|8", "PC-015|SOLVER|8"}));
    // Agreed: the next run writes nothing.
    const auto before = env.lmLog();
    ASSERT_TRUE(correct());
    EXPECT_EQ(env.lmLog(), before);
}

// One surplus use on an otherwise empty server is enough to bring up the stages of a run: the
// command with its output, the uses found in the database, and the inserted checkin.
TEST_F(Correction, DebugFilesRecordTheRun) {
    products({"ZEPRA_JPN"});
    collect(" 9:00:01 (zepralm) OUT: \"ZEPRA_JPN\" tanaka@PC-001  \n");
    ASSERT_TRUE(correct());
    const std::string out = readFile(env.dir().file("LmUtil-2501021000.txt"));
    // The output file opens with the command line that was run, with the utility in quotes and the
    // server address put together from LmtoolsPort and LmtoolsServer. The utility's own output
    // comes after it.
    EXPECT_TRUE(out.starts_with(std::string("\"") + KOVA_LMUTIL_BIN + "\" lmstat -a -c 27000@LICSRV01\n"))
        << out;
    EXPECT_NE(out.find("Users of ZEPRA_JPN:"), std::string::npos);
    const std::string debug = readFile(env.dir().file("Correct-2501021000.txt"));
    // The parts are looked up one by one, so their order is not checked. The headings write times
    // with leading zeros, while the line of the inserted record has 2025/1/2 10:0:0 for the same
    // moment.
    for (const char* part :
         {"lmutil.exe出力解析処理 2025/01/02 10:00:00", "DB解析処理", "PC-001=ZEPRA_JPN",
          "DBで解析した使用中ユーザー情報", "PC-001=ZEPRA_JPN: 1", "補正レコード\"IN\"の挿入",
          "2025/1/2 10:0:0,tanaka@PC-001,IN,1,P ZEPRA,ZEPRA_JPN,CORRECT RESET",
          "補正処理終了: 2025/01/02 10:00:00"}) {
        EXPECT_NE(debug.find(part), std::string::npos) << part;
    }
    const auto infos = env.events.infos();
    // Compared by their beginnings, because the two output messages go on after the colon.
    for (const char* part :
         {"補正処理開始", "LMUTILステータス出力: ", "デバッグログ出力: ", "補正処理終了"}) {
        EXPECT_TRUE(std::any_of(infos.begin(), infos.end(), [&](const std::string& m) {
            return m.starts_with(part);
        })) << part;
    }
}

// One open use that the server doesn't list is waiting to be corrected throughout. A failed run
// that wrongly took its output for an empty server would therefore write a checkin, and the
// comparison of LM_LOG would show it.
TEST_F(Correction, FailedRunsWriteNothing) {
    products({"ZEPRA_JPN"});
    collect(" 9:00:01 (zepralm) OUT: \"ZEPRA_JPN\" tanaka@PC-001  \n");
    const auto before = env.lmLog();
    const std::string hang = env.dir().file("hanging-lmutil");
    {
        // The block closes the file before it is run, as Linux refuses to execute a file that is
        // still open for writing. The script prints a believable first line and then stalls. With
        // exec the sleep takes the place of the shell, so ending the process leaves no child
        // behind.
        std::ofstream f(hang);
        f << "#!/bin/sh\necho 'Flexible License Manager status on Thu 1/2/2025 10:00'\nexec sleep 60\n";
    }
    std::filesystem::permissions(hang, std::filesystem::perms::owner_all);

    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* error;
    };
    // Each case breaks one thing and names the start of the error it must cause. The timeout of
    // 500 ms is reported as 1 second in the message of the last case.
    const Case cases[] = {
        {"server down", [&] { state.up = false; }, "LMUTIL.EXEの出力解析に失敗しました"},
        {"other port", [&] { svc->LmtoolsPort = "27001"; }, "LMUTIL.EXEの出力解析に失敗しました"},
        {"missing utility", [&] { svc->LmutilName = env.dir().file("lmutil"); },
         "LMUTIL.EXEが見つかりません。("},
        {"utility without state", [&] { ::unsetenv("FLEXLM_SIM_STATE"); },
         "LMUTIL.EXEの出力解析に失敗しました"},
        {"hanging utility",
         [&] {
             svc->LmutilName = hang;
             svc->LmutilTimeout = std::chrono::milliseconds(500);
         },
         "LogCorrect():LMUTIL.EXEが1秒以内に終了しないため終了させました"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One service runs through the cases, so whatever an earlier one changed is put back
        // before the next change is made. Without this, the down server of the first case would
        // make the later ones fail for the wrong reason.
        svc->LmutilName = KOVA_LMUTIL_BIN;
        svc->LmtoolsPort = "27000";
        svc->LmutilTimeout = std::chrono::seconds(60);
        state.up = true;
        ::setenv("FLEXLM_SIM_STATE", statePath.c_str(), 1);
        c.arrange();
        // Drops the messages of the case before, which would otherwise satisfy the search for this
        // one's error; several cases expect the same text.
        env.events.clear();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(correct());
        // Far below the 60 seconds the script sleeps, so passing means the hanging utility was
        // ended and not waited for.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        const auto errors = env.events.errors();
        EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [&](const std::string& m) {
            return m.starts_with(c.error);
        })) << testing::PrintToString(errors);
        EXPECT_EQ(env.lmLog(), before);
    }
}

// A correction writes through the collection pass's store: while another pass holds
// the log it ends at once and writes nothing.
TEST_F(Correction, AnotherPassHoldingTheLogStopsTheRun) {
    products({"ZEPRA_JPN"});
    collect(" 9:00:01 (zepralm) OUT: \"ZEPRA_JPN\" tanaka@PC-001  \n");
    const auto before = env.lmLog();
    // A second service on the same database plays the other pass. Its store takes the log with
    // BeginPass() and gives it back with AbortPass(), without writing anything in between.
    auto other = env.service();
    TUsageStore holder(other->dm(), other->LogServer().BackLogInfo, env.events);
    holder.BeginPass();
    env.events.clear();
    EXPECT_FALSE(correct());
    // Tells a run turned away by a busy log from one that failed for another reason; both return
    // false.
    EXPECT_TRUE(svc->PassBusy());
    holder.AbortPass();
    const auto errors = env.events.errors();
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& m) {
        return m.find("another collection pass is running") != std::string::npos;
    })) << testing::PrintToString(errors);
    EXPECT_EQ(env.lmLog(), before);

    // The refusal leaves nothing behind in svc: the same object corrects tanaka's open use as soon
    // as the other pass has let go, and the busy flag is cleared.
    EXPECT_TRUE(correct()) << "the log is free again";
    EXPECT_FALSE(svc->PassBusy());
    EXPECT_EQ(corrections().size(), 1u);
}

// A record the database refuses undoes every correction of the run.
TEST_F(Correction, RefusedRecordRollsTheRunBack) {
    products({"ZEPRA_JPN"});
    collect(" 9:00:01 (zepralm) OUT: \"ZEPRA_JPN\" tanaka@PC-001  \n");
    // Two corrections are now due, a checkin for tanaka and a checkout for PC-BAD. The trigger
    // below refuses just the second, so tanaka's record is the one that shows whether the run is
    // undone as a whole.
    hold("ZEPRA_JPN", holder("bad", "PC-BAD", TDateTime::fromParts(2025, 1, 2, 9, 0)));
    // Created in a call of its own, so the exception is committed before the trigger that refers
    // to it is created.
    execSql(env.dbFile(), {"create exception E_REFUSED 'refused'"});
    execSql(env.dbFile(), {"create trigger LM_LOG_REFUSE for LM_LOG before insert as begin "
                           "if (new.PCID = 'PC-BAD') then exception E_REFUSED; end"});
    const auto before = env.lmLog();
    EXPECT_FALSE(correct());
    EXPECT_EQ(env.lmLog(), before);
    // The list in memory follows the rollback and keeps no entry for a record that isn't in the
    // table.
    EXPECT_TRUE(svc->LogServer().CorrectLogList.empty());
    const auto errors = env.events.errors();
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& m) {
        return m.starts_with("ApplyCorrect():");
    })) << testing::PrintToString(errors);

    // With the trigger gone the same run goes through and writes both records, so the failed
    // attempt did not use up or lose any of the work.
    execSql(env.dbFile(), {"drop trigger LM_LOG_REFUSE"});
    EXPECT_TRUE(correct()) << testing::PrintToString(env.events.errors());
    EXPECT_EQ(corrections().size(), 2u);
    EXPECT_EQ(svc->LogServer().CorrectLogList.size(), 2u);
}

// Status outputs of files through the runner, against records of the same users: the
// repository's own, and a real one when KOVA_REAL_DATA names the corpus.
class CorrectionFiles : public Correction, public ::testing::WithParamInterface<std::string> {};

// The simulated server plays no part here: the status output comes straight from a file. The
// expected counts are read from that same file by a small parser of the test's own.
TEST_P(CorrectionFiles, OutputWithProcessIdsIsCorrectedAgainst) {
    std::filesystem::path output;
    if (GetParam() == "Fixtures") {
        output = test::fixtureData() / "lmstat" / "pid-suffix.txt";
    } else {
        // Sets dir, or skips the test when there is no corpus. The parameter value is not looked
        // at further, so anything but "Fixtures" ends up here.
        KOVA_REAL_DATA_OR_SKIP(dir, "lmstat");
        output = dir / "mjtrangoni__flexlm_exporter__collector_fixtures_lmstat_app5.txt";
        if (!std::filesystem::exists(output)) {
            GTEST_SKIP() << output << " is not in the corpus";
        }
    }
    products({"MATLAB", "Simulink"});
    // Two of the listed MATLAB users are recorded; one recorded user is not listed.
    collect(
        " 9:00:01 (MLM) OUT: \"MATLAB\" user1@host  \n"
        " 9:00:02 (MLM) OUT: \"MATLAB\" gone@elsewhere  \n");
    // /bin/cat takes the utility's place. %LMUTIL% in the command stands for LmutilName, so the
    // run executes "/bin/cat" with the output file as its argument. The quotes hold paths with
    // blanks together.
    svc->LmutilName = "/bin/cat";
    svc->CorrectCommand = "\"%LMUTIL%\" \"" + output.string() + "\"";
    ASSERT_TRUE(correct()) << testing::PrintToString(env.events.errors());
    const auto n = net();
    EXPECT_EQ(n.count("elsewhere=MATLAB"), 0u);
    // Every listed user line is one use of its PC, PID suffixes and all.
    const std::string text = readFile(output.string());
    std::map<std::string, int> expected;
    std::string feature;
    for (const auto& line : split(text, '\n')) {
        if (line.starts_with("Users of ")) {
            // "Users of " is nine characters long. In "Users of MATLAB:" the colon is at 15, so 15
            // - 9 = 6 characters are taken, "MATLAB". Headings of other features set the name as
            // well, which keeps their user lines from being counted under the previous one.
            feature = line.substr(9, line.find(':') - 9);
        } else if ((feature == "MATLAB" || feature == "Simulink") &&
                   line.find(", start ") != std::string::npos) {
            // Once the indent is trimmed, the second word of a user line is the host. The key has
            // the same form as in net(), and a host listed several times for a feature adds up.
            ++expected[split(trim(line), ' ')[1] + "=" + feature];
        }
    }
    // Makes sure the parser recognised the format. With nothing found, the comparison below would
    // say little about the file.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(n, expected);
    const auto before = env.lmLog();
    ASSERT_TRUE(correct());
    EXPECT_EQ(env.lmLog(), before);
}

// The parameter itself serves as the test's name suffix, so it has to stay made of characters that
// GoogleTest allows in names.
INSTANTIATE_TEST_SUITE_P(Sources, CorrectionFiles, ::testing::Values("Fixtures", "RealCorpus"),
                         [](const auto& info) { return info.param; });

// The whole way: a simulated week collected from a log that lost lines, then corrected.
TEST(CorrectionDay, LostLinesAreCorrectedToTheLiveState) {
    test::CollectorEnv env;
    const std::string statePath = env.dir().file("server.state");
    // The seed is fixed, so the same log and state come out on each run. Plain line feeds suit the
    // split below, and the high borrow rate makes it likely that a borrow is taken and returned
    // within the four days.
    const auto sim =
        test::runProcess({KOVA_FLEXLM_SIM_BIN, "write-log", "--out", env.logPath, "--state", statePath,
                          "--days", "4", "--borrow-rate", "0.4", "--seed", "7", "--eol", "lf"});
    ASSERT_EQ(sim.exitCode, 0) << sim.err;
    const auto state = flexsim::loadState(statePath);
    ASSERT_TRUE(state.has_value());

    std::vector<std::string> lines = split(readFile(env.logPath), '\n');
    // The groups are direction, feature, user and PC: OUT, ZEPRA_JPN, tanaka and PC-001 for a line
    // like those above. The time in front takes up eight characters, which the search for borrow
    // groups relies on.
    const std::regex usage(R"re(^..:..:.. \(zepralm\) (OUT|IN): "([^"]+)" (.+)@(\S+) .*)re");
    // The match refers to the text in lines[i] and doesn't copy it, so lines must stay unchanged
    // while a result is in use. For a line that is no usage line the result is empty, which
    // callers check first.
    auto parts = [&](size_t i) {
        std::smatch m;
        std::regex_match(lines[i], m, usage);
        return m;
    };
    std::vector<bool> drop(lines.size(), false);
    // A borrow returned unseen: the three checkin lines of the last returned borrow.
    // Borrow groups are three lines of one second and PC, ending in _JPN and _ENG.
    for (size_t i = lines.size() - 3; i-- > 0;) {
        // Goes backwards to find the last group. With ten lines, i runs from 6 down to 0 and i + 2
        // reaches 8 at most. The decrement sits in the loop condition, so the unsigned index
        // doesn't wrap before the test against zero.
        const auto a = parts(i), b = parts(i + 1), c = parts(i + 2);
        if (!a.empty() && !b.empty() && !c.empty() && a[1] == "IN" && b[1] == "IN" && c[1] == "IN" &&
            a[2] == "ZEPRA" && b[2].str().ends_with("_JPN") && c[2].str().ends_with("_ENG") && a[4] == b[4] &&
            b[4] == c[4] && lines[i].substr(0, 8) == lines[i + 2].substr(0, 8)) {
            drop[i] = drop[i + 1] = drop[i + 2] = true;
            break;
        }
    }
    ASSERT_EQ(std::count(drop.begin(), drop.end(), true), 3) << "no returned borrow in the simulated days";
    // Lost checkin lines: every 25th ordinary checkin of a product feature.
    int checkins = 0, lost = 0;
    // The increment stands last in the condition, so just the lines that pass the other tests are
    // counted. ZEPRA is left out because the correction passes it over and a lost checkin of it
    // would stay lost.
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto m = parts(i);
        if (!m.empty() && !drop[i] && m[1] == "IN" && m[2] != "ZEPRA" && ++checkins % 25 == 0) {
            drop[i] = true;
            ++lost;
        }
    }
    // Three losses take at least 75 such checkins. With fewer, the simulated days would be too
    // thin to prove much.
    ASSERT_GT(lost, 2);
    // A missed checkout: a use the server lists and the log never showed. The simulated
    // users have all gone home at midnight, so the use is the latest one.
    auto served = *state;
    const std::string missedFeature = served.features.at(1).name;
    // The holder goes into a copy that is saved over the simulator's state file, so the utility
    // lists a use the log knows nothing of. The handle is taken from nextHandle, which moves on
    // and stays free.
    served.features.at(1).holders.push_back({"nakamura", "PC-099", "PC-099", "2020.0", served.nextHandle++,
                                             served.lastLine.addMinutes(-5), false, 1});
    flexsim::saveState(statePath, served);
    std::string log;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!drop[i]) {
            log += lines[i] + "\n";
        }
    }
    env.writeLog(log);

    std::vector<std::string> sql{"delete from PRODUCTLIST"};
    for (const auto& f : state->features) {
        sql.push_back(productRow(f.name));
    }
    execSql(env.dbFile(), sql);
    auto svc = env.service();
    ASSERT_TRUE(svc->LogRead());
    // This test sets no paths for the two debug outputs, so it runs with debugging off.
    svc->DebugMode = false;
    svc->LmutilName = KOVA_LMUTIL_BIN;
    svc->LmtoolsPort = "27000";
    svc->LmtoolsServer = "LICSRV01";
    ScopedEnv stateEnv("FLEXLM_SIM_STATE", statePath);
    ScopedEnv nowEnv("FLEXLM_SIM_NOW", flexsim::formatStateTime(state->lastLine));
    // One minute after the last log line, which is the utility's time, so the correction runs
    // after the last event it can find in the log.
    env.clock.set(state->lastLine.addMinutes(1));

    // The live state, ZEPRA aside: uses per PC and feature.
    std::map<std::string, int> live;
    // Counted from served and not from state, so the missed checkout on PC-099 is part of the
    // goal.
    for (const auto& f : served.features) {
        for (const auto& h : f.holders) {
            if (f.name != "ZEPRA") {
                ++live[h.host + "=" + f.name];
            }
        }
    }
    auto net = [&] {
        std::map<std::string, int> n;
        for (const auto& row : env.rows("select PCID, PRODUCTCODE, sum(COUNTER) from LM_LOG where STATUS in "
                                        "('IN', 'OUT') and PRODUCTCODE <> 'ZEPRA' group by 1, 2 "
                                        "having sum(COUNTER) <> 0")) {
            const auto f = split(row, '|');
            n[f[0] + "=" + f[1]] = std::stoi(f[2]);
        }
        return n;
    };
    // Without a difference before the run, the equality after it would prove nothing.
    ASSERT_NE(net(), live) << "the lost lines must show";

    ASSERT_TRUE(svc->Corrector().LogCorrect()) << testing::PrintToString(env.events.errors());
    EXPECT_EQ(net(), live);
    // At least the _JPN and _ENG lines of the lost return. The third dropped line belongs to ZEPRA
    // and is not made up for.
    EXPECT_GE(env.count("CONTENT = 'ACTIVATED' and STATUS = 'IN' and PROCID = 'CorrectedByLmutil'"), 2);
    EXPECT_EQ(
        env.count("STATUS = 'OUT' and PROCID = 'CorrectedByLmutil' and PCID = 'PC-099' and PRODUCTCODE = '" +
                  missedFeature + "'"),
        1);
    // A lower bound: the lost checkins need one record apiece, and the unseen borrow return comes
    // on top.
    EXPECT_GE(env.count("STATUS = 'IN' and PROCID starting with 'CorrectedByLmutil'"), lost);

    const auto before = env.lmLog();
    ASSERT_TRUE(svc->Corrector().LogCorrect());
    EXPECT_EQ(env.lmLog(), before);
}

// The worker runs the correction in the minute of an enabled slot while new records
// are there; a failed run is tried again in the next second.
TEST(CorrectionSlots, WorkerCorrectsInTheMinuteOfItsSlot) {
    // Both rounds build everything afresh. The log has one open use and the server lists no
    // holders, so a correction is due both times; whether the server answers is the sole
    // difference.
    for (const bool up : {true, false}) {
        SCOPED_TRACE(up ? "server up" : "server down");
        test::TempDir dir;
        ScopedEnv profile("ALLUSERSPROFILE", dir.path().string());
        test::CollectorEnv env;
        env.writeLog(std::string(kStart) + " 9:00:01 (zepralm) OUT: \"ZEPRA_JPN\" tanaka@PC-001  \n");
        execSql(env.dbFile(), {"delete from PRODUCTLIST", productRow("ZEPRA_JPN")});
        {
            IniFile ini(dir.path() / "Tovimark" / "KOVA" / "kova_service.ini");
            env.writeServiceSettings(ini);
            ini.writeString("Correction", "lmutil", KOVA_LMUTIL_BIN);
            ini.writeString("Correction", "Port", "27000");
            ini.writeString("Correction", "Server", "LICSRV01");
            // Two slots are enabled, but at 10:00:05 just the second is in its minute.
            ini.writeString("Correction", "Enabled1", "1");
            ini.writeString("Correction", "Time1", "09:30:00");
            ini.writeString("Correction", "Enabled2", "1");
            ini.writeString("Correction", "Time2", "10:00:00");
        }
        flexsim::ServerState state;
        state.host = "LICSRV01";
        state.vendor = "zepralm";
        state.lmVersion = "11.16.2";
        state.up = up;
        state.features.push_back({"ZEPRA_JPN", 5, "2020.0", {}});
        const std::string statePath = env.dir().file("server.state");
        flexsim::saveState(statePath, state);
        ScopedEnv stateEnv("FLEXLM_SIM_STATE", statePath);
        ScopedEnv nowEnv("FLEXLM_SIM_NOW", "2025-01-02 10:00:00");
        env.clock.set(TDateTime::fromParts(2025, 1, 2, 10, 0, 5));

        db::TDBModule dm;
        TkovaService svc(dm, env.events, env.clock);
        svc.ServiceStart();
        std::atomic<bool> stop{false};
        // Set after ServiceStart() and before the thread begins, so the worker sees it from its
        // first round.
        svc.LogInterval = 1;  // the first tick collects
        std::thread worker([&] { svc.ServiceExecute(stop); });
        // Real time, long enough for more than two one-second rounds. The check for at least two
        // failures depends on it.
        std::this_thread::sleep_for(std::chrono::milliseconds(2600));
        // The thread works on svc and stop by reference, so it must be joined before either goes
        // out of scope and before the results are read.
        stop = true;
        worker.join();

        const auto errors = env.events.errors();
        const auto failures = std::count(errors.begin(), errors.end(), "LMUTIL.EXEの出力解析に失敗しました");
        if (up) {
            // Exactly one, although several rounds fall into the same minute. The cleared
            // LogAppended shows that the loop took the new records as dealt with.
            EXPECT_EQ(env.count("STATUS = 'IN' and CONTENT = 'CORRECT RESET' and PCID = 'PC-001'"), 1);
            EXPECT_FALSE(svc.LogServer().LogAppended);
            EXPECT_EQ(failures, 0);
        } else {
            // After a failure LogAppended stays set, and that is what leaves the slot open for
            // another try.
            EXPECT_EQ(env.count("PROCID starting with 'CorrectedByLmutil'"), 0);
            EXPECT_TRUE(svc.LogServer().LogAppended);
            EXPECT_GE(failures, 2) << "tried again in the next second";
        }
    }
}

// kova_service --correct as an administrator runs it.
TEST(CorrectCommand, RunsOnceAndReportsTheResult) {
    test::TempDir dir;
    const std::string db = dir.file("KOVADB.FDB");
    test::createSchemaDatabase(test::embeddedParams(db), true);
    // No log is read in this test. The LOG_LOG row stands for one already collected, with the pid,
    // start time and four lines of kStart, while LM_LOG starts out empty.
    execSql(db, {"delete from PRODUCTLIST",
                 "insert into PRODUCTLIST (CODE, DISPLAY) values ('ZEPRA_JPN', 'ZEPRA J')",
                 "insert into LOG_LOG (PIDTIME, PID, LINES, LOGKEY, LASTDATE) values "
                 "('2024-12-29 08:00:05', 3372, 4, 0, '2024-12-29 08:00:05')"});
    const auto iniPath = dir.path() / "Tovimark" / "KOVA" / "kova_service.ini";
    std::filesystem::create_directories(iniPath.parent_path());
    {
        IniFile ini(iniPath);
        test::useEmbeddedDatabases(ini, db, db);
        ini.writeString("Correction", "lmutil", KOVA_LMUTIL_BIN);
        ini.writeString("Correction", "Port", "27000");
        ini.writeString("Correction", "Server", "LICSRV01");
    }
    flexsim::ServerState s;
    s.host = "LICSRV01";
    s.vendor = "zepralm";
    s.lmVersion = "11.19.6";  // two empty lines below "Users of", PID suffixes
    s.up = true;
    s.features.push_back(
        {"ZEPRA_JPN", 5, "2020.0", {holder("sato", "PC-002", TDateTime::fromParts(2025, 1, 2, 9, 0))}});
    const std::string statePath = dir.file("server.state");
    flexsim::saveState(statePath, s);
    // The command runs as a separate process, so the settings directory, state file and simulated
    // time are handed over in its environment and not set in this one.
    const std::vector<std::string> envVars = {"ALLUSERSPROFILE=" + dir.path().string(),
                                              "FLEXLM_SIM_STATE=" + statePath,
                                              "FLEXLM_SIM_NOW=2025-01-02 10:00:00"};
    auto r = test::runProcess({KOVA_SERVICE_BIN, "--correct"}, {}, envVars);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const auto rows = test::queryRows(test::embeddedParams(db),
                                      "select STATUS, USERPC, CONTENT, LOGTIME from LM_LOG order by LOGKEY");
    // Sato is listed and not recorded, so one checkout is written, dated with the server's start
    // time, 09:00.
    EXPECT_EQ(rows, std::vector<std::string>{"OUT|sato@PC-002|CORRECT RESET|2025/01/02 09:00:00"});
    // The run from the command line can be repeated as well: the first record already accounts for
    // sato, so the count stays at one.
    r = test::runProcess({KOVA_SERVICE_BIN, "--correct"}, {}, envVars);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(test::queryRows(test::embeddedParams(db), "select count(*) from LM_LOG"),
              std::vector<std::string>{"1"});

    s.up = false;
    flexsim::saveState(statePath, s);
    // A failed correction must be visible to whoever calls the command, through the exit code as
    // well as the text on standard error.
    r = test::runProcess({KOVA_SERVICE_BIN, "--correct"}, {}, envVars);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("LMUTIL.EXEの出力解析に失敗しました"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kova::collector
