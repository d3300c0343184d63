// Collection passes over debug logs into a real embedded database.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "collector/usage_store.h"
#include "collector_fixture.h"
#include "core/text.h"

namespace kova::collector {
namespace {

using test::CollectorEnv;

// A Windows-order log: two starts of the licence manager, a day change, a borrow.
const std::vector<std::string> kWindowsLog{
    " 1:56:00 (lmgrd) -----------------------------------------------",
    " 1:56:00 (lmgrd)   Please Note:",
    " 1:56:00 (lmgrd) ",
    " 1:56:00 (lmgrd) pid 3372",
    " 1:56:05 (lmgrd) FlexNet Licensing (v11.12.0.0 build 136775 x64_n6) started on SERVER01 (IBM PC) "
    "(3/30/2016)",
    " 1:56:05 (lmgrd) Copyright (c) 1988-2013 Flexera Software LLC. All Rights Reserved.",
    " 1:56:05 (lmgrd) Started kovad (pid 1884)",
    " 1:56:09 (kovad) Server started on SERVER01 for:\tZEPRA_JPN",
    " 1:56:09 (kovad) ZEPRA_PRO_JPN\tZEPRA_PRO_ENG\t",
    " 1:56:11 (kovad) EXTERNAL FILTERS are OFF",
    " 9:00:01 (kovad) OUT: \"ZEPRA_JPN\" taro@PC01  ",
    "",
    " 9:05:00 (kovad) DENIED: \"ZEPRA_JPN\" jiro@PC02  (Licensed number of users already reached. "
    "(-4,342:10054 \"\"))",
    "\tcontinued text without a time",
    "10:00:00 (kovad) TIMESTAMP 3/30/2016",
    "12:00:00 (kovad) IN: \"ZEPRA_JPN\" taro@PC01  ",
    "13:00:00 (kovad) a message without a status",
    "23:59:58 (kovad) OUT: \"ZEPRA_PRO_JPN\" Taro Yamada@PC03  ",
    " 0:00:03 (kovad) IN: \"ZEPRA_PRO_JPN\" Taro Yamada@PC03  ",
    " 2:59:59 (lmgrd) EXIT: all daemons shut down",
    " 3:00:00 (lmgrd) pid 4000",
    " 3:00:04 (lmgrd) FlexNet Licensing (v11.12.0.0 build 136775 x64_n6) started on SERVER01 (IBM PC) "
    "(3/31/2016)",
    " 3:00:04 (lmgrd) Started kovad (pid 4001)",
    " 3:00:08 (kovad) Server started on SERVER01 for:\tZEPRA_JPN",
    " 3:00:09 (kovad) EXTERNAL FILTERS are OFF",
    " 9:00:00 (kovad) OUT: \"ZEPRA\" hana@PC05  ",
    " 9:00:00 (kovad) OUT: \"ZEPRA_PRO_JPN\" hana@PC05  ",
    " 9:00:01 (kovad) OUT: \"ZEPRA_PRO_ENG\" hana@PC05  ",
    "11:30:00 (kovad) OUT: \"OTHER_CAD_JPN\" 山田@PC06  ",
};

// A Linux-order log: the start-date line first, no standalone process-id line.
const std::vector<std::string> kLinuxLog{
    "18:17:21 (lmgrd) Server's System Date and Time: Mon May 09 2016 18:17:21 UTC",
    "18:17:21 (lmgrd) FlexNet Licensing (v11.12.0.0 build 136775 x64_lsb) started on ip-10 (linux) "
    "(5/9/2016)",
    "18:17:21 (lmgrd) License file(s): kova.lic",
    "18:17:21 (lmgrd) Started kovad (internet tcp_port 27001 pid 10816)",
    "18:17:21 (kovad) Server started on ip-10 for:\tZEPRA_JPN\t",
    "18:17:21 (kovad) ZEPRA_LITE_JPN\t",
    "18:17:21 (kovad) EXTERNAL FILTERS are OFF",
    "19:00:00 (kovad) OUT: \"ZEPRA_LITE_JPN\" ann@ws1  ",
    "21:00:00 (lmgrd) TIMESTAMP 5/9/2016",
    " 0:10:00 (kovad) Server started on ip-10 for:\tZEPRA_JPN\t",
    " 1:00:00 (kovad) IN: \"ZEPRA_LITE_JPN\" ann@ws1  ",
    " 2:00:00 (lmgrd) FlexNet Licensing (v11.12.0.0 build 136775 x64_lsb) started on ip-10 (linux) "
    "(5/10/2016)",
    " 2:00:00 (lmgrd) Started kovad (internet tcp_port 27001 pid 10900)",
    " 2:00:01 (kovad) Server started on ip-10 for:\tZEPRA_JPN\t",
    " 2:00:01 (kovad) EXTERNAL FILTERS are OFF",
    " 8:00:00 (kovad) OUT: \"ZEPRA_JPN\" ann@ws1  ",
};

// Joins the first n lines, each followed by eol, the last one too. A larger n is cut to the number
// of lines, and 0 gives an empty text. Because eol is a parameter, one sample log serves for CRLF,
// LF and bare CR files.
std::string join(const std::vector<std::string>& lines, size_t n, const std::string& eol) {
    std::string s;
    for (size_t i = 0; i < n && i < lines.size(); ++i) {
        s += lines[i] + eol;
    }
    return s;
}

TEST(CollectionPass, WindowsOrderLogIsCollectedWithItsStarts) {
    CollectorEnv env;
    env.writeLog(join(kWindowsLog, kWindowsLog.size(), "\r\n"));
    auto svc = env.service();
    ASSERT_TRUE(svc->LogRead());
    EXPECT_TRUE(svc->LogServer().LogAppended);

    // Two starts: identity is the start date and the time of the process-id line.
    const auto starts = env.logLog();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[0].substr(0, 25), "2016/03/30 01:56:00|3372|");
    EXPECT_EQ(starts[1].substr(0, 25), "2016/03/31 03:00:00|4000|");
    // Both resume after the last line; each keeps the key of its own start-date row.
    const auto first = env.rows("select LINES, LOGKEY, LASTDATE from LOG_LOG order by PIDTIME");
    EXPECT_EQ(first[0], "29|1|2016/03/31 11:30:00");
    const auto secondKey = env.rows("select LOGKEY from LM_LOG where CONTENT like '%(3/31/2016)'");
    ASSERT_EQ(secondKey.size(), 1u);
    EXPECT_EQ(first[1], "29|" + secondKey[0] + "|2016/03/31 11:30:00");

    EXPECT_EQ(env.count("STATUS = 'OUT'"), 6);
    EXPECT_EQ(env.count("STATUS = 'IN'"), 2);
    EXPECT_EQ(env.count("STATUS = 'DENIED'"), 1);
    EXPECT_EQ(env.count("STATUS = 'TIMESTAMP'"), 1);
    EXPECT_EQ(
        env.rows("select CONTENT from LM_LOG where STATUS = 'DENIED'")[0],
        "DENIED: \"ZEPRA_JPN\" jiro@PC02  (Licensed number of users already reached. (-4,342:10054 \"\"))");
    // The day changes at midnight without a TIMESTAMP line.
    EXPECT_EQ(
        env.rows(
            "select LOGTIME, L_WEEK, USERID, PCID, PRODUCT from LM_LOG where STATUS = 'IN' order by LOGKEY"),
        (std::vector<std::string>{"2016/03/30 12:00:00|3|taro|PC01|ZEPRA",
                                  "2016/03/31 00:00:03|4|Taro Yamada|PC03|ZEPRA Pro"}));
    // The borrow: base feature, then _JPN and _ENG of one product within a second.
    EXPECT_EQ(env.count("CONTENT = 'ACTIVATED'"), 3);
    EXPECT_EQ(env.count("CONTENT = 'ACTIVATED' and PCID = 'PC05'"), 3);
    // An unknown feature is stored without a product.
    EXPECT_EQ(
        env.rows("select coalesce(PRODUCT, '-'), USERID from LM_LOG where PRODUCTCODE = 'OTHER_CAD_JPN'"),
        (std::vector<std::string>{"|山田"}));
    // Lines without a time are not stored; messages without a status are.
    EXPECT_EQ(env.count("CONTENT like '%continued text%'"), 0);
    EXPECT_EQ(env.count("STATUS = '' and CONTENT = 'a message without a status'"), 1);
    EXPECT_EQ(env.count("SERVERID = 'SERVER01'"), env.count("1=1"));

    // A second pass over the unchanged file stores nothing.
    const auto before = env.lmLog();
    ASSERT_TRUE(svc->LogRead());
    EXPECT_EQ(env.lmLog(), before);
    EXPECT_EQ(env.logLog(), starts);
}

// Makes a row marked as a borrow equal to the same row with an empty CONTENT, which is the last
// column of lmLogSql. The mark with its bar is 10 characters and only 9 are cut, so
// "PC05|ACTIVATED" becomes "PC05|" and the number of columns stays the same.
std::vector<std::string> withoutBorrowMarks(std::vector<std::string> rows) {
    for (auto& r : rows) {
        // The length is checked first because size() - 10 would wrap round to a huge position on a
        // shorter row.
        if (r.size() >= 10 && r.compare(r.size() - 10, 10, "|ACTIVATED") == 0) {
            r.resize(r.size() - 9);
        }
    }
    return rows;
}

// Grows the log line by line (and with half lines) and collects after every step; the
// result must equal one pass over the final file, whatever the cuts. With a restart of
// the service before every pass the rows are the same too, except that a borrow split
// by a restart is not recognised (the group of recent checkouts lives in memory).
void expectIncrementalEqualsWhole(const std::vector<std::string>& lines, const std::string& eol,
                                  int64_t buffKb, int32_t checkpointLines = 0) {
    // The reference: a database and log of its own, collected in one pass with the same buffer
    // size as the growing one.
    CollectorEnv whole("WHOLE.FDB");
    whole.writeLog(join(lines, lines.size(), eol));
    {
        auto svc = whole.service(buffKb);
        ASSERT_TRUE(svc->LogRead());
    }
    for (const bool restartEachPass : {false, true}) {
        SCOPED_TRACE(restartEachPass ? "service restarted before every pass" : "one service");
        CollectorEnv grown("GROWN.FDB");
        std::unique_ptr<TkovaService> svc;
        // Runs up to and including lines.size(). The first step offers only half of the first
        // line, and the last one offers the finished file with no half line after it.
        for (size_t n = 0; n <= lines.size(); ++n) {
            SCOPED_TRACE("lines: " + std::to_string(n));
            std::string text = join(lines, n, eol);
            if (n < lines.size()) {
                // The half has no line end, and the next step writes the same line in full. A pass
                // that stored or counted the half would leave a broken row, or skip the finished
                // line later.
                text += lines[n].substr(0, lines[n].size() / 2);  // a line being written
            }
            // The file is rewritten from the start each time, but the finished lines keep their
            // bytes and places, so to the collector it has only grown.
            grown.writeLog(text);
            if (!svc || restartEachPass) {
                // The old service is destroyed before the next one is made. With the assignment
                // alone both would exist for a moment, which is not what a restart looks like.
                svc.reset();
                svc = grown.service(buffKb);
                // Set on the growing side only; the reference pass keeps the service's own
                // default.
                svc->CheckpointLines = checkpointLines;
            }
            // The result is not checked, as the early steps hold little more than a piece of the
            // header. What counts is the tables after the last step.
            svc->LogRead();
        }
        if (restartEachPass) {
            EXPECT_EQ(withoutBorrowMarks(grown.lmLog()), withoutBorrowMarks(whole.lmLog()));
        } else {
            EXPECT_EQ(grown.lmLog(), whole.lmLog());
        }
        // Compared in full in both modes: positions, keys and last dates may not depend on the
        // cuts or on restarts.
        EXPECT_EQ(grown.logLog(), whole.logLog());
    }
}

TEST(CollectionPass, GrowingWindowsLogGivesTheRowsOfOnePass) {
    expectIncrementalEqualsWhole(kWindowsLog, "\r\n", 100);
}

TEST(CollectionPass, GrowingLinuxLogGivesTheRowsOfOnePass) {
    expectIncrementalEqualsWhole(kLinuxLog, "\n", 1);
}

// A pass that commits every few lines leaves the same rows as one that commits once.
class CheckpointedGrowth : public ::testing::TestWithParam<int32_t> {};

// The parameter is the value for CheckpointLines. It is combined with growth and restarts, so a
// commit can also fall between two lines that belong together.
TEST_P(CheckpointedGrowth, WindowsLog) {
    expectIncrementalEqualsWhole(kWindowsLog, "\r\n", 100, GetParam());
}

TEST_P(CheckpointedGrowth, LinuxLog) {
    expectIncrementalEqualsWhole(kLinuxLog, "\n", 1, GetParam());
}

// Such small steps put commits inside the start header and inside the group of checkouts that
// forms a borrow.
INSTANTIATE_TEST_SUITE_P(EveryFewLines, CheckpointedGrowth, ::testing::Values(1, 2, 3));

TEST(CollectionPass, LinuxOrderStartsAndRereads) {
    CollectorEnv env;
    env.writeLog(join(kLinuxLog, kLinuxLog.size(), "\n"));
    auto svc = env.service();
    ASSERT_TRUE(svc->LogRead());
    // Two starts, identified by their start-date lines; the licence-file reread at
    // 0:10 is no restart.
    EXPECT_EQ(env.rows("select PIDTIME, PID, LINES from LOG_LOG order by PIDTIME"),
              (std::vector<std::string>{"2016/05/09 18:17:21|0|16", "2016/05/10 02:00:00|0|16"}));
    // The clock falls from 21:00:00 to 0:10:00, so the day moves on to 10 May. The IN at 1:00 gets
    // the new date although the next start-date line comes only at 2:00.
    EXPECT_EQ(env.rows("select LOGTIME, STATUS from LM_LOG where USERID = 'ann' order by LOGKEY"),
              (std::vector<std::string>{"2016/05/09 19:00:00|OUT", "2016/05/10 01:00:00|IN",
                                        "2016/05/10 08:00:00|OUT"}));
    // The log has this text three times. The two that belong to starts are not stored with this
    // content.
    EXPECT_EQ(env.count("CONTENT like 'Server started on ip-10 for:%'"), 1)
        << "the reread line is a plain message";
}

TEST(CollectionPass, BlankLineAtTheStoredPositionLosesNothing) {
    std::vector<std::string> lines(kWindowsLog.begin(), kWindowsLog.begin() + 12);  // ends with an empty line
    CollectorEnv env;
    env.writeLog(join(lines, lines.size(), "\n"));
    {
        auto svc = env.service();
        ASSERT_TRUE(svc->LogRead());
    }
    // The empty twelfth line is part of the position. With 11 stored, or with the empty line
    // skipped on resuming, the next pass would look for the new thirteenth line in the wrong
    // place.
    ASSERT_EQ(env.rows("select LINES from LOG_LOG")[0], "12");
    lines.push_back(" 9:30:00 (kovad) IN: \"ZEPRA_JPN\" taro@PC01  ");
    env.writeLog(join(lines, lines.size(), "\n"));
    auto svc = env.service();
    ASSERT_TRUE(svc->LogRead());
    EXPECT_EQ(env.count("STATUS = 'IN'"), 1);
}

TEST(CollectionPass, ResumeContinuesFromTheMomentOfTheLastLine) {
    // No TIMESTAMP lines: a resumed pass must not date early-morning lines a day late.
    std::vector<std::string> lines(kWindowsLog.begin(), kWindowsLog.begin() + 11);  // ... 9:00:01 OUT
    CollectorEnv env;
    env.writeLog(join(lines, lines.size(), "\n"));
    {
        auto svc = env.service();
        ASSERT_TRUE(svc->LogRead());
    }
    // The moment of the last line is kept with the position, since the lines themselves carry only
    // a time of day.
    EXPECT_EQ(env.rows("select LASTDATE from LOG_LOG")[0], "2016/03/30 09:00:01");
    lines.push_back(" 9:10:00 (kovad) IN: \"ZEPRA_JPN\" taro@PC01  ");
    env.writeLog(join(lines, lines.size(), "\n"));
    auto svc = env.service();
    ASSERT_TRUE(svc->LogRead());
    // 9:10:00 is later than the stored 9:00:01, so the date stays 30 March. Measured against a
    // later time of day, it would look like a passed midnight and be dated the 31st.
    EXPECT_EQ(env.rows("select LOGTIME from LM_LOG where STATUS = 'IN'")[0], "2016/03/30 09:10:00");
}

TEST(CollectionPass, ClockStepsBackKeepTheDayAndMidnightStillChangesIt) {
    // A Linux-order log over the night daylight saving time ends (02:59:59 is followed
    // by 02:00:00), with a daemon line a second late, then a real midnight.
    std::vector<std::string> lines(kLinuxLog.begin(), kLinuxLog.begin() + 7);
    for (const char* line : {
             "23:30:00 (kovad) OUT: \"ZEPRA_LITE_JPN\" ann@ws1  ",
             " 1:10:00 (kovad) IN: \"ZEPRA_LITE_JPN\" ann@ws1  ",
             " 2:59:59 (kovad) OUT: \"ZEPRA_JPN\" bob@ws2  ",
             " 2:00:00 (kovad) OUT: \"ZEPRA_JPN\" cho@ws3  ",
             " 2:30:00 (kovad) IN: \"ZEPRA_JPN\" cho@ws3  ",
             " 2:29:59 (kovad) IN: \"ZEPRA_JPN\" bob@ws2  ",
             "10:00:00 (kovad) OUT: \"ZEPRA_JPN\" dan@ws4  ",
             "23:59:59 (kovad) IN: \"ZEPRA_JPN\" dan@ws4  ",
             " 0:00:01 (kovad) OUT: \"ZEPRA_JPN\" eve@ws5  ",
         }) {
        lines.emplace_back(line);
    }
    CollectorEnv env;
    env.writeLog(join(lines, lines.size(), "\n"));
    auto svc = env.service();
    ASSERT_TRUE(svc->LogRead());
    EXPECT_EQ(
        env.rows("select LOGTIME, STATUS, USERID from LM_LOG where STATUS in ('OUT', 'IN') order by LOGKEY"),
        (std::vector<std::string>{
            "2016/05/09 23:30:00|OUT|ann",
            "2016/05/10 01:10:00|IN|ann",
            "2016/05/10 02:59:59|OUT|bob",
            "2016/05/10 02:00:00|OUT|cho",
            "2016/05/10 02:30:00|IN|cho",
            "2016/05/10 02:29:59|IN|bob",
            "2016/05/10 10:00:00|OUT|dan",
            "2016/05/10 23:59:59|IN|dan",
            "2016/05/11 00:00:01|OUT|eve",
        }));
    size_t said = 0;
    for (const auto& e : env.events.notices()) {
        if (e.find("時計の調整") != std::string::npos) {
            ++said;
            EXPECT_NE(e.find("2 行"), std::string::npos) << e;
        }
    }
    EXPECT_EQ(said, 1u) << "said once for the pass";
}

TEST(CollectionPass, TruncatedLogIsCollectedFromItsFirstLine) {
    CollectorEnv env;
    env.writeLog(join(kWindowsLog, kWindowsLog.size(), "\n"));
    {
        auto svc = env.service();
        ASSERT_TRUE(svc->LogRead());
    }
    const auto rowsBefore = env.count("1=1");
    // Rotated: the new file has no header and fewer lines than the stored position.
    env.writeLog(
        "12:00:00 (kovad) OUT: \"ZEPRA_JPN\" kumi@PC09  \n"
        "12:30:00 (kovad) IN: \"ZEPRA_JPN\" kumi@PC09  \n");
    auto svc = env.service();
    ASSERT_TRUE(svc->LogRead());
    EXPECT_EQ(env.count("1=1"), rowsBefore + 2);
    // The new file names no date, so the day comes from the last moment stored for the old one,
    // 2016/03/31 11:30:00. 12:00:00 is later than that, so no midnight is assumed.
    EXPECT_EQ(env.rows("select LOGTIME from LM_LOG where USERID = 'kumi' order by LOGKEY"),
              (std::vector<std::string>{"2016/03/31 12:00:00", "2016/03/31 12:30:00"}));
    // The position must now be that of the short file. If the old 29 were kept, the log would
    // again look truncated and its two lines would be stored twice.
    ASSERT_TRUE(svc->LogRead());
    EXPECT_EQ(env.count("1=1"), rowsBefore + 2) << "and only once";
}

TEST(CollectionPass, HeaderlessBeginningGetsAStartOfItsOwn) {
    // A log that begins in the middle of a run, then a full restart.
    std::vector<std::string> lines{
        " 4:30:58 (lmgrd) TIMESTAMP 9/24/2014",
        "10:20:53 (kovad) OUT: \"ZEPRA_JPN\" joey@PC1  ",
        "10:21:14 (kovad) IN: \"ZEPRA_JPN\" joey@PC1  ",
    };
    // Adds the sample from its process-id line to taro's first checkout, which makes a second
    // start with one usage line.
    lines.insert(lines.end(), kWindowsLog.begin() + 3, kWindowsLog.begin() + 11);
    CollectorEnv env;
    env.writeLog(join(lines, lines.size(), "\n"));
    auto svc = env.service();
    ASSERT_TRUE(svc->LogRead());
    const auto starts = env.rows("select PIDTIME, PID, LOGKEY from LOG_LOG order by PIDTIME");
    ASSERT_EQ(starts.size(), 2u);
    // The start is identified by the first usage line, not by the TIMESTAMP line before it, which
    // only supplies the date. With no header to read, the process id is 0.
    EXPECT_EQ(starts[0], "2014/09/24 10:20:53|0|1");
    // Two lines of joey and one of taro. The second pass must find the same three.
    EXPECT_EQ(env.count("STATUS in ('OUT', 'IN')"), 3);
    ASSERT_TRUE(svc->LogRead());
    EXPECT_EQ(env.count("STATUS in ('OUT', 'IN')"), 3);
}

TEST(CollectionPass, ResumedHeaderlessLogKeepsEveryNewLine) {
    // A log without a header collected in two passes: after the stored position every
    // timed line is new, messages and TIMESTAMP lines included, and the line at the
    // position itself is not stored again.
    std::string text =
        " 4:30:58 (lmgrd) TIMESTAMP 9/24/2014\n"
        "10:20:53 (kovad) OUT: \"ZEPRA_JPN\" joey@PC1  \n";
    CollectorEnv env;
    env.writeLog(text);
    {
        auto svc = env.service();
        ASSERT_TRUE(svc->LogRead());
    }
    // The clock goes back from 10:20:53 to 0:00:05, and the TIMESTAMP line names the new day as
    // well; the two must not add up to a move of two days.
    text +=
        " 0:00:05 (lmgrd) TIMESTAMP 9/25/2014\n"
        " 0:10:00 (kovad) a message\n"
        " 1:00:00 (kovad) IN: \"ZEPRA_JPN\" joey@PC1  \n";
    env.writeLog(text);
    auto svc = env.service();
    ASSERT_TRUE(svc->LogRead());
    // The TIMESTAMP line at 4:30:58 is not among the rows, as it precedes the first usage line and
    // serves only to set the date. The one at 0:00:05 lies behind the stored position and is kept.
    // The plain message has an empty status.
    EXPECT_EQ(env.rows("select LOGTIME, STATUS from LM_LOG order by LOGKEY"),
              (std::vector<std::string>{"2014/09/24 10:20:53|OUT", "2014/09/25 00:00:05|TIMESTAMP",
                                        "2014/09/25 00:10:00|", "2014/09/25 01:00:00|IN"}));
}

TEST(CollectionPass, LinesBeforeAnyDateAreNotStored) {
    CollectorEnv env;
    env.writeLog(
        "10:20:53 (kovad) OUT: \"ZEPRA_JPN\" joey@PC1  \n"
        "11:00:00 (lmgrd) TIMESTAMP 9/24/2014\n"
        "11:20:53 (kovad) IN: \"ZEPRA_JPN\" joey@PC1  \n");
    auto svc = env.service();
    ASSERT_TRUE(svc->LogRead());
    // Would catch a row stored with a time of day but no real date.
    EXPECT_EQ(env.count("LOGTIME < '1900-01-01'"), 0);
    EXPECT_EQ(env.count("STATUS = 'IN'"), 1);
    // The OUT comes before the first date and is dropped; the TIMESTAMP line that follows does not
    // date it afterwards.
    EXPECT_EQ(env.count("STATUS = 'OUT'"), 0);
    bool reported = false;
    for (const auto& e : env.events.errors()) {
        // Looks for the Japanese word for "date" in the reported errors. One match is enough,
        // wherever it stands among them.
        reported |= e.find("日付") != std::string::npos;
    }
    EXPECT_TRUE(reported);
}

TEST(CollectionPass, MissingLogEndsThePassQuietly) {
    CollectorEnv env;
    auto svc = env.service();
    svc->LogFileName = env.dir().file("no-such.log");
    // A missing file gives false, not an exception, and nothing is stored.
    EXPECT_FALSE(svc->LogRead());
    EXPECT_EQ(env.count("1=1"), 0);
}

TEST(CollectionPass, HostileBytesAndLongLines) {
    CollectorEnv env;
    // The first ten lines are the header alone, so the only checkouts and returns are those added
    // below.
    std::string text = join(kWindowsLog, 10, "\n");
    // The bytes FF and FE never occur in valid UTF-8.
    text += " 9:00:01 (kovad) OUT: \"ZEPRA_JPN\" bad\xff\xfe@PC01  \n";
    text += " 9:00:02 (kovad) " + std::string(10000, 'x') + "\n";
    // The length is given because the text begins with a zero byte, at which a plain C string
    // would end: 3 control bytes, 7 letters and the line feed make 11.
    text += std::string("\x00\x01\x02garbage\n", 11);
    text += " 9:00:03 (kovad) IN: \"ZEPRA_JPN\" ok@PC01  \n";
    env.writeLog(text);
    auto svc = env.service();
    ASSERT_TRUE(svc->LogRead());
    EXPECT_EQ(env.count("STATUS = 'OUT'"), 1);
    EXPECT_EQ(env.count("STATUS = 'IN'"), 1);
    // Each invalid byte becomes one replacement character, and the rest of the line is still split
    // into user and computer.
    EXPECT_EQ(env.rows("select USERID from LM_LOG where STATUS = 'OUT'")[0], "bad\uFFFD\uFFFD");
    EXPECT_EQ(env.count("char_length(CONTENT) = 200"), 1) << "the long line is stored cut to its column";
    ASSERT_TRUE(svc->LogRead());
    EXPECT_EQ(env.count("STATUS in ('OUT', 'IN')"), 2);
}

TEST(CollectionPass, ALineLongerThanTheReadPieceStoresOneRow) {
    // A runaway line of repeated usage text: every 1 KiB piece of it looks like a line.
    std::string runaway;
    // At 300 KB the line is longer than both the 1 KB and the 100 KB buffer tried below.
    while (runaway.size() < 300 * 1024) {
        runaway += " 9:00:02 (kovad) OUT: \"ZEPRA_JPN\" loop@PC07  ";
    }
    // The braces give all three values the type int64_t, which the list needs in order to match
    // buffKb.
    for (const int64_t buffKb : {int64_t{1}, int64_t{100}, int64_t{0}}) {
        SCOPED_TRACE("buffer KB " + std::to_string(buffKb));
        CollectorEnv env;
        std::string text = join(kWindowsLog, 11, "\n");
        text += runaway + "\n";
        text += " 9:00:03 (kovad) IN: \"ZEPRA_JPN\" taro@PC01  \n";
        env.writeLog(text);
        auto svc = env.service(buffKb);
        ASSERT_TRUE(svc->LogRead());
        EXPECT_EQ(env.count("USERID = 'loop'"), 1);
        EXPECT_EQ(env.count("STATUS = 'IN'"), 1) << "the line after it is collected";
        // Also checks the stored position: the long line must count as one line, however many
        // pieces it was read in.
        ASSERT_TRUE(svc->LogRead());
        EXPECT_EQ(env.count("USERID = 'loop'"), 1);
    }
}

TEST(CollectionPass, NulBytesInANameLeaveTheNameWhole) {
    std::vector<std::string> lines(kWindowsLog.begin(), kWindowsLog.begin() + 10);
    lines.push_back(std::string(" 9:00:01 (kovad) OUT: \"ZEPRA_JPN\" \0taro@PC01  ", 46));
    lines.push_back(
        std::string(" 9:30:00 (kovad) IN: \"ZEPRA_JPN\" ta\0ro@PC\0"
                    "01  ",
                    47));
    lines.push_back(std::string("\0\0\0\0 9:40:00 (kovad) OUT: \"ZEPRA_JPN\" jiro@PC02  ", 50));
    CollectorEnv env;
    env.writeLog(join(lines, lines.size(), "\r\n"));
    auto svc = env.service();
    ASSERT_TRUE(svc->LogRead());
    EXPECT_EQ(
        env.rows("select LOGTIME, STATUS, USERPC, USERID, PCID from LM_LOG where STATUS in ('OUT', 'IN') "
                 "order by LOGKEY"),
        (std::vector<std::string>{"2016/03/30 09:00:01|OUT|taro@PC01|taro|PC01",
                                  "2016/03/30 09:30:00|IN|taro@PC01|taro|PC01",
                                  "2016/03/30 09:40:00|OUT|jiro@PC02|jiro|PC02"}));
}

TEST(CollectionPass, ALogWithCrOnlyLineEndsFailsThePass) {
    CollectorEnv env;
    env.writeLog(join(kWindowsLog, kWindowsLog.size(), "\r"));
    auto svc = env.service();
    EXPECT_FALSE(svc->LogRead()) << "a pass that could read no line did not succeed";
    EXPECT_EQ(env.count("1=1"), 0);
    env.writeLog(join(kWindowsLog, kWindowsLog.size(), "\n"));
    EXPECT_TRUE(svc->LogRead());
    EXPECT_GT(env.count("1=1"), 0);
}

TEST(CollectionPass, ALogWithCrLineEndsIsReportedOnce) {
    CollectorEnv env;
    auto svc = env.service();
    // The fixture switches DebugMode on; here the reports are counted with it off.
    svc->DebugMode = false;
    // Counts every error so far that mentions CR. The sink is not emptied between passes, so the
    // expected numbers 1, 1 and 2 are running totals.
    auto crErrors = [&] {
        size_t n = 0;
        for (const auto& e : env.events.errors()) {
            n += e.find("CR") != std::string::npos ? 1 : 0;
        }
        return n;
    };
    env.writeLog(join(kWindowsLog, kWindowsLog.size(), "\r"));
    svc->LogRead();
    svc->LogRead();
    EXPECT_EQ(crErrors(), 1u) << "once, not every pass";
    EXPECT_EQ(env.count("1=1"), 0);
    // A log with proper line ends in between makes the next one with bare CR a new event, which is
    // reported again.
    env.writeLog(join(kWindowsLog, kWindowsLog.size(), "\r\n"));
    ASSERT_TRUE(svc->LogRead());
    EXPECT_GT(env.count("1=1"), 0);
    EXPECT_EQ(crErrors(), 1u);
    env.writeLog(join(kWindowsLog, kWindowsLog.size(), "\r"));
    svc->LogRead();
    EXPECT_EQ(crErrors(), 2u) << "and again when it comes back";
}

TEST(CollectionPass, APassWhileAnotherHoldsTheLogEndsAtOnceWritingNothing) {
    CollectorEnv env;
    env.writeLog(join(kWindowsLog, kWindowsLog.size(), "\n"));
    auto holder = env.service();
    TUsageStore other(holder->dm(), holder->LogServer().BackLogInfo, env.events);
    other.BeginPass();  // another pass at work

    auto svc = env.service();
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(svc->LogRead());
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5)) << "no waiting for the lock";
    EXPECT_TRUE(svc->PassBusy());
    other.AbortPass();
    EXPECT_EQ(env.count("1=1"), 0);
    EXPECT_TRUE(env.logLog().empty());
    bool said = false;
    for (const auto& e : env.events.errors()) {
        said |= e.find("another collection pass is running") != std::string::npos;
    }
    EXPECT_TRUE(said);

    ASSERT_TRUE(svc->LogRead()) << "the lock is free again";
    EXPECT_FALSE(svc->PassBusy());
    EXPECT_GT(env.count("1=1"), 0);
}

TEST(CollectionPass, AStopRequestEndsThePassAtItsNextCheckpoint) {
    // Ten header lines, then 3,000 usage lines one second apart, from 10:00:00 to 10:49:59. Each
    // pair of lines is a checkout and its return by the same user, with nine users in turn.
    const auto lines = [] {
        std::vector<std::string> v(kWindowsLog.begin(), kWindowsLog.begin() + 10);
        for (int i = 0; i < 3000; ++i) {
            const int m = i / 60 % 60, sec = i % 60;
            char buf[96];
            // For i = 61 this gives 10:01:01, IN and u3@PC3, since 61 / 2 is 30 and 30 % 9 is 3.
            // The matching OUT is line i = 60.
            std::snprintf(buf, sizeof buf, "%2d:%02d:%02d (kovad) %s: \"ZEPRA_JPN\" u%d@PC%d  ",
                          10 + i / 3600, m, sec, i % 2 == 0 ? "OUT" : "IN", i / 2 % 9, i / 2 % 9);
            v.push_back(buf);
        }
        return v;
    }();
    CollectorEnv whole("WHOLE.FDB");
    whole.writeLog(join(lines, lines.size(), "\n"));
    ASSERT_TRUE(whole.service()->LogRead());

    CollectorEnv env;
    env.writeLog(join(lines, lines.size(), "\n"));
    auto svc = env.service();
    // Already set when the pass begins, so the pass has to end at its first chance and the result
    // does not depend on timing.
    std::atomic<bool> stop{true};
    svc->StopRequest = &stop;
    svc->CheckpointLines = 100;
    // A pass that was stopped still returns true; the caller cannot tell from the result that
    // lines are left.
    ASSERT_TRUE(svc->LogRead()) << "the work before the stop is committed";
    const auto kept = env.count("1=1");
    EXPECT_GT(kept, 0);
    EXPECT_LT(kept, 100) << "ended at the first line it could";
    stop = false;
    // A long pass says at every checkpoint that it gets on (the service pets its
    // watchdog), not only between passes.
    int ticks = 0;
    // Set after the stopped pass, so only the ticks of the second one are counted.
    svc->WorkerTick = [&ticks] { ++ticks; };
    ASSERT_TRUE(svc->LogRead());
    // About 3,000 lines at 100 per checkpoint give some 30 ticks; 25 leaves room for the part
    // already done.
    EXPECT_GE(ticks, 25) << "about one per 100 lines of 3,000";
    // Compared without LOGKEY: the rows and their order must match those of an unbroken pass,
    // while the key numbers are left out.
    EXPECT_EQ(env.lmLog(false), whole.lmLog(false));
    EXPECT_EQ(env.logLog(), whole.logLog());
}

TEST(CollectionPass, LogDataClearStartsAfresh) {
    CollectorEnv env;
    env.writeLog(join(kWindowsLog, kWindowsLog.size(), "\n"));
    auto svc = env.service();
    ASSERT_TRUE(svc->LogRead());
    // Clearing must remove the stored position along with the rows; otherwise the next pass would
    // find nothing new in the unchanged file.
    ASSERT_TRUE(svc->ClearLogDataChecked());
    EXPECT_EQ(env.count("1=1"), 0);
    EXPECT_TRUE(env.logLog().empty());
    ASSERT_TRUE(svc->LogRead());
    // The keys begin at 1 again, as they do in a new database.
    EXPECT_EQ(env.rows("select min(LOGKEY) from LM_LOG")[0], "1");
}

}  // namespace
}  // namespace kova::collector
