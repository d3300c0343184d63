#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collector/log_info.h"
#include "core/datetime.h"
#include "reference_model.h"

namespace kova::collector {
namespace {

// Codes missing from this list, such as MSCONE in the tables, are parsed just the same but get an
// empty product name.
ProductList products() {
    ProductList list;
    list.set("CAD_PRO", "CAD Pro");
    list.set("ZEPRA", "Zepra");
    return list;
}

// Gives a record that already has a date, as if earlier lines had set it. The weekday is filled in
// along with the date, and the time is midnight unless given, so any valid time that follows stays
// on that day.
TLogInfo dated(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
    TLogInfo info;
    SetLogInfoDateTime(info, TDateTime::fromParts(year, month, day, hour, minute, second));
    return info;
}

// The text fields of a parsed line.
struct Fields {
    // Comparing these as one value makes a failure show the whole record, not just the first field
    // that differs. Dates, counts and licences are left out and checked separately.
    std::string procID;
    std::string status;
    std::string productCode;
    std::string product;
    std::string userPC;
    std::string userID;
    std::string pcID;
    std::string content;
    bool operator==(const Fields&) const = default;
};

// GoogleTest finds this function through the namespace of Fields, so the two must stay in the same
// one. Otherwise a failure would not print the fields by name.
void PrintTo(const Fields& f, std::ostream* os) {
    *os << "{procID=\"" << f.procID << "\" status=\"" << f.status << "\" productCode=\"" << f.productCode
        << "\" product=\"" << f.product << "\" userPC=\"" << f.userPC << "\" userID=\"" << f.userID
        << "\" pcID=\"" << f.pcID << "\" content=\"" << f.content << "\"}";
}

// The order must follow the declaration of Fields. The members are all strings, so two swapped
// values would compile and merely compare wrongly.
Fields fieldsOf(const TLogInfo& i) {
    return {i.procID, i.status, i.productCode, i.product, i.userPC, i.userID, i.pcID, i.content};
}

// The process name comes from the first parentheses, then the word after it decides. IN, OUT and
// DENIED are split into product, user and PC; TIMESTAMP needs a date behind it; other text is
// stored whole in content. A line whose parentheses are missing or in the wrong order keeps even
// its time in content.
TEST(ParseLogLineTest, LinesWithATime) {
    struct Case {
        std::string line;
        Fields fields;
    };
    // A refusal is split into its fields like other usage lines, but its text is also kept in
    // content, from DENIED to the end. The string is shared by the input and the expected value.
    const std::string denied =
        "DENIED: \"CAD_PRO\" jiro@PC03  (Licensed number of users already reached. (-4,342:10054 \"\"))";
    const std::vector<Case> cases = {
        {"10:20:30 (vendor) OUT: \"CAD_PRO\" taro@PC01",
         {"vendor", "OUT", "CAD_PRO", "CAD Pro", "taro@PC01", "taro", "PC01", ""}},
        {"10:20:30 (vendor) OUT: \"CAD_PRO\" taro@PC01  (4 licenses) ",
         {"vendor", "OUT", "CAD_PRO", "CAD Pro", "taro@PC01", "taro", "PC01", ""}},
        {"10:20:30 (MSC) OUT: \"MSCONE\" user_01@machine_01 [MSCONE:NASTRAN] (13 licenses)",
         {"MSC", "OUT", "MSCONE", "", "user_01@machine_01", "user_01", "machine_01", ""}},
        {"10:20:30 (vendor) IN: \"CAD_PRO\" Taro Yamada@PC01  ",
         {"vendor", "IN", "CAD_PRO", "CAD Pro", "Taro Yamada@PC01", "Taro Yamada", "PC01", ""}},
        {"10:20:30 (adskflex) IN: \"64300ACD_F\" USER07@COMPUTER04  (INACTIVE)",
         {"adskflex", "IN", "64300ACD_F", "", "USER07@COMPUTER04", "USER07", "COMPUTER04", ""}},
        {"10:20:30 (vendor) " + denied,
         {"vendor", "DENIED", "CAD_PRO", "CAD Pro", "jiro@PC03", "jiro", "PC03", denied}},
        // A borrowed licence: the mark comes before the user.
        {"10:20:30 (vendor) OUT: \"A_JPN\" ACTIVATED hana@PC02",
         {"vendor", "OUT", "A_JPN", "", "hana@PC02", "hana", "PC02", "ACTIVATED"}},
        {"10:20:30 (vendor) IN: \"A_ENG\" ACTIVATED Hana Sato@PC02 ",
         {"vendor", "IN", "A_ENG", "", "Hana Sato@PC02", "Hana Sato", "PC02", "ACTIVATED"}},
        // The mark as the last word is taken as the user.
        {"10:20:30 (vendor) OUT: \"A_JPN\" ACTIVATED", {"vendor", "OUT", "A_JPN", "", "@", "", "", ""}},
        {"10:20:30 (vendor) OUT: \"CAD_PRO\" nobody here",
         {"vendor", "OUT", "CAD_PRO", "CAD Pro", "@", "", "", ""}},
        {"10:20:30 (vendor) OUT: \"CAD_PRO\" a@b@c",
         {"vendor", "OUT", "CAD_PRO", "CAD Pro", "a@b@c", "a", "b@c", ""}},
        // A user name that stops right at the "@".
        {"10:20:30 (vendor) OUT: \"CAD_PRO\" Taro @PC01",
         {"vendor", "OUT", "CAD_PRO", "CAD Pro", "Taro @PC01", "Taro ", "PC01", ""}},
        {"10:20:30 (vendor) OUT: \"CAD_PRO\" \xE5\xB1\xB1\xE7\x94\xB0 "
         "\xE5\xA4\xAA\xE9\x83\x8E@\xE7\xAB\xAF\xE6\x9C\xAB",
         {"vendor", "OUT", "CAD_PRO", "CAD Pro",
          "\xE5\xB1\xB1\xE7\x94\xB0 \xE5\xA4\xAA\xE9\x83\x8E@\xE7\xAB\xAF\xE6\x9C\xAB",
          "\xE5\xB1\xB1\xE7\x94\xB0 \xE5\xA4\xAA\xE9\x83\x8E", "\xE7\xAB\xAF\xE6\x9C\xAB", ""}},
        {"10:20:30 (vendor)\tOUT:\t\"cad_pro\"\ttaro@PC01",
         {"vendor", "OUT", "cad_pro", "CAD Pro", "taro@PC01", "taro", "PC01", ""}},
        {"10:20:30 (vendor) OUT: \"say \"\"hi\"\"\" u@p",
         {"vendor", "OUT", "say \"hi\"", "", "u@p", "u", "p", ""}},
        {"10:20:30 (vendor) OUT: CAD_PRO u@p", {"vendor", "OUT", "CAD_PRO", "CAD Pro", "u@p", "u", "p", ""}},
        // A usage line that lacks a word is kept as plain text.
        {"10:20:30 (vendor) OUT: \"CAD_PRO\"",
         {"vendor", "", "CAD_PRO", "CAD Pro", "", "", "", "OUT: \"CAD_PRO\""}},
        {"10:20:30 (vendor) IN:   ", {"vendor", "", "", "", "", "", "", "IN:   "}},
        {"10:20:30 (lmgrd) TIMESTAMP", {"lmgrd", "", "", "", "", "", "", "TIMESTAMP"}},
        // Other lines.
        {"10:20:30 (lmgrd) Started parteklm (internet tcp_port 27001 pid 10816)",
         {"lmgrd", "", "", "", "", "", "", "Started parteklm (internet tcp_port 27001 pid 10816)"}},
        {"10:20:30 (parteklm) UNSUPPORTED: \"pathway_base\" (PORT_AT_HOST_PLUS   ) u@h  (x (-18,327))",
         {"parteklm", "", "", "", "", "", "",
          "UNSUPPORTED: \"pathway_base\" (PORT_AT_HOST_PLUS   ) u@h  (x (-18,327))"}},
        {"10:20:30 (vendor) out: \"CAD_PRO\" taro@PC01",
         {"vendor", "", "", "", "", "", "", "out: \"CAD_PRO\" taro@PC01"}},
        {"10:20:30 (lmgrd)   \t  Please Note:  ", {"lmgrd", "", "", "", "", "", "", "Please Note:  "}},
        {"10:20:30 (lmgrd)", {"lmgrd", "", "", "", "", "", "", ""}},
        {"10:20:30 (lmgrd)    ", {"lmgrd", "", "", "", "", "", "", ""}},
        {"10:20:30 () OUT: \"CAD_PRO\" u@p", {"", "OUT", "CAD_PRO", "CAD Pro", "u@p", "u", "p", ""}},
        {"10:20:30 no parentheses OUT: \"CAD_PRO\" u@p",
         {"", "", "", "", "", "", "", "10:20:30 no parentheses OUT: \"CAD_PRO\" u@p"}},
        {"10:20:30 only (open", {"", "", "", "", "", "", "", "10:20:30 only (open"}},
        {"10:20:30 closed) (first", {"", "", "", "", "", "", "", "10:20:30 closed) (first"}},
        {"10:20:30", {"", "", "", "", "", "", "", "10:20:30"}},
    };
    const ProductList list = products();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Starting at midnight keeps 10:20:30 on the same day, so the date expected below stays
        // the 16th.
        TLogInfo info = dated(2016, 4, 16);
        // The parser must not touch the server and the count. Both get values other than their
        // defaults, so that a reset would be seen.
        info.serverID = "server";
        info.count = 7;
        TLogInfo model = info;
        ASSERT_TRUE(ParseLogLine(info, c.line, list));
        ASSERT_TRUE(reference::parseLine(model, c.line, list));
        EXPECT_TRUE(reference::sameRecord(info, model));
        EXPECT_EQ(fieldsOf(info), c.fields);
        EXPECT_EQ(LogInfoToDateTime(info), TDateTime::fromParts(2016, 4, 16, 10, 20, 30));
        EXPECT_EQ(info.serverID, "server");
        EXPECT_EQ(info.count, 7);
        // A line counts as usage just when its status is one of these three. One that breaks off
        // after the product has an empty status and is no usage line.
        EXPECT_EQ(IsUsageLine(info),
                  c.fields.status == "IN" || c.fields.status == "OUT" || c.fields.status == "DENIED");
    }
}

// The licences a line takes or returns, as the forms of real logs write them.
TEST(ParseLogLineTest, LicenceCountOfUsageLines) {
    // The count has to stand in closed parentheses, as a number, a blank and "license" or
    // "licenses". Thus "(8licenses)", "(8 licenses" and "(8 licences)" all give 1, as does a count
    // of 0.
    struct Case {
        std::string line;
        // The highest value the parser gives is 32767, the largest signed 16-bit number, although
        // this column is wider. A number too long for any integer type ends there too.
        int32_t licences;
        std::string userPC;
    };
    const std::vector<Case> cases = {
        {"18:27:54 (parteklm) OUT: \"flow_hpc_cores\" nlyle@nlyle  (8 licenses) ", 8, "nlyle@nlyle"},
        {"18:31:01 (parteklm) IN: \"flow_hpc_cores\" nlyle@nlyle  (8 licenses)", 8, "nlyle@nlyle"},
        {"10:20:30 (MSC) OUT: \"MSCONE\" user_01@machine_01 [MSCONE:NASTRAN] (13 licenses)", 13,
         "user_01@machine_01"},
        {"10:20:30 (MSC) IN: \"MSCONE\" user_01@machine_01 [MSCONE:ODYSSEE_CAE] (60 licenses)\r", 60,
         "user_01@machine_01"},
        {"10:20:30 (vendor) OUT: \"CAD_PRO\" taro@PC01  (1 license)", 1, "taro@PC01"},
        {"10:20:30 (vendor) OUT: \"CAD_PRO\" Taro Yamada@PC01  (32 licenses)", 32, "Taro Yamada@PC01"},
        {"10:20:30 (vendor) OUT: \"A_JPN\" ACTIVATED hana@PC02  (4 licenses)", 4, "hana@PC02"},
        {"10:20:30 (vendor)\tIN:\t\"CAD_PRO\"\ttaro@PC01\t(10 licenses)", 10, "taro@PC01"},
        // No count, or something else in parentheses: one licence.
        {"10:20:30 (vendor) OUT: \"CAD_PRO\" taro@PC01", 1, "taro@PC01"},
        {"10:20:30 (vendor) OUT: \"CAD_PRO\" taro@PC01  ", 1, "taro@PC01"},
        {"10:20:30 (adskflex) IN: \"64300ACD_F\" USER07@COMPUTER04  (INACTIVE)", 1, "USER07@COMPUTER04"},
        {"10:20:30 (vendor) IN: \"CAD_PRO\" taro@PC01  (SHUTDOWN)", 1, "taro@PC01"},
        {"10:20:30 (vendor) OUT: \"CAD_PRO\" taro@PC01  (0 licenses)", 1, "taro@PC01"},
        {"10:20:30 (vendor) OUT: \"CAD_PRO\" taro@PC01  (x8 licenses)", 1, "taro@PC01"},
        {"10:20:30 (vendor) OUT: \"CAD_PRO\" taro@PC01  (8licenses)", 1, "taro@PC01"},
        {"10:20:30 (vendor) OUT: \"CAD_PRO\" taro@PC01  (8 licenses", 1, "taro@PC01"},
        {"10:20:30 (vendor) OUT: \"CAD_PRO\" taro@PC01  (8 licences)", 1, "taro@PC01"},
        // More than a usage record holds is kept at its largest value.
        {"10:20:30 (vendor) OUT: \"CAD_PRO\" taro@PC01  (99999999999999999999 licenses)", 32767, "taro@PC01"},
        // A refusal takes nothing, whatever its text says.
        {"10:20:30 (vendor) DENIED: \"CAD_PRO\" jiro@PC03  (8 licenses)", 1, "jiro@PC03"},
    };
    const ProductList list = products();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        TLogInfo info = dated(2016, 4, 16);
        info.licences = 5;  // left from an earlier line
        ASSERT_TRUE(ParseLogLine(info, c.line, list));
        EXPECT_EQ(info.licences, c.licences);
        EXPECT_EQ(info.userPC, c.userPC);
    }
    // A line that is not a usage line counts one as well.
    TLogInfo info = dated(2016, 4, 16);
    // Set to 5 again so that the 1 below must come from this line. The status UPGRADE is not one
    // of the usage words, so its "(5->6 licenses)" is not read as a count.
    info.licences = 5;
    ASSERT_TRUE(ParseLogLine(
        info, " 5:23:21 (parteklm) UPGRADE: \"flow_base\" flow@P-HIRNPFLOW  (5->6 licenses)", list));
    EXPECT_EQ(info.status, "");
    EXPECT_EQ(info.licences, 1);
}

// A line whose start does not read as a time returns false, which tells the caller that there is
// no record in it. The text fields are emptied all the same, while date and time stay for the next
// line.
TEST(ParseLogLineTest, LinesWithoutATimeKeepTheTrackedMoment) {
    const std::vector<std::string> lines = {
        "",
        "x",
        "10:20",
        "10:20:",
        "ab:cd:ef (vendor) OUT: \"CAD_PRO\" taro@PC01",
        "1a:00:00 (vendor) OUT: \"CAD_PRO\" taro@PC01",
        "-1:00:00 (vendor) OUT: \"CAD_PRO\" taro@PC01",
        "24:00:00 (vendor) OUT: \"CAD_PRO\" taro@PC01",
        "12:60:00 (vendor) OUT: \"CAD_PRO\" taro@PC01",
        "12:00:60 (vendor) OUT: \"CAD_PRO\" taro@PC01",
        "\t(vendor) OUT: \"CAD_PRO\" taro@PC01",
        "(@MSC-INFO@)    16:12:08 (MSC) C:\\MSC.Software\\LOG\\mscusage.ddu",
        "\xC3\xA9"
        "2:00:00 (vendor) OUT",
        "        ",
    };
    const ProductList list = products();
    for (const auto& line : lines) {
        SCOPED_TRACE(line);
        // The time is just before midnight on purpose. If one of these lines were read as a time,
        // say 12:00, it would be earlier than 23:59:58 and move the date to the 17th, which the
        // check below would show.
        TLogInfo info = dated(2016, 4, 16, 23, 59, 58);
        // Old text in the eight fields shows that a failed line clears them too. Otherwise the
        // user of an earlier line could be taken for this one's.
        info.procID = info.status = info.productCode = info.product = "old";
        info.userPC = info.userID = info.pcID = info.content = "old";
        TLogInfo model = info;
        EXPECT_FALSE(ParseLogLine(info, line, list));
        EXPECT_FALSE(reference::parseLine(model, line, list));
        EXPECT_TRUE(reference::sameRecord(info, model));
        EXPECT_EQ(fieldsOf(info), Fields{});
        EXPECT_EQ(LogInfoToDateTime(info), TDateTime::fromParts(2016, 4, 16, 23, 59, 58));
        // 4/16/2016 was a Saturday, and weekdays are numbered from 1 for Monday to 7 for Sunday.
        EXPECT_EQ(info.week, 6);
    }
}

TEST(ParseLogLineTest, TracksTheDateFromLineToLine) {
    struct Step {
        std::string line;
        TDateTime expected;
    };
    struct Case {
        const char* name;
        TLogInfo start;
        std::vector<Step> steps;
    };
    const auto at = [](int y, int mo, int d, int h, int mi, int s) {
        return TDateTime::fromParts(y, mo, d, h, mi, s);
    };
    const std::vector<Case> cases = {
        {"midnight passes",
         dated(2016, 4, 16),
         {{"23:59:58 (v) a", at(2016, 4, 16, 23, 59, 58)}, {"00:00:03 (v) a", at(2016, 4, 17, 0, 0, 3)}}},
        {"one second back is the clock's, not a new day",
         dated(2016, 4, 16),
         {{"10:00:01 (v) a", at(2016, 4, 16, 10, 0, 1)},
          {"10:00:00 (v) a", at(2016, 4, 16, 10, 0, 0)},
          {"10:00:02 (v) a", at(2016, 4, 16, 10, 0, 2)}}},
        {"the end of daylight saving time repeats an hour on the same day",
         dated(2016, 10, 30),
         {{"02:59:59 (v) a", at(2016, 10, 30, 2, 59, 59)},
          {"02:00:00 (v) a", at(2016, 10, 30, 2, 0, 0)},
          {"02:30:00 (v) a", at(2016, 10, 30, 2, 30, 0)},
          {"04:00:00 (v) a", at(2016, 10, 30, 4, 0, 0)}}},
        {"three hours back is still a clock change",
         dated(2016, 4, 16),
         {{"13:00:00 (v) a", at(2016, 4, 16, 13, 0, 0)}, {"10:00:00 (v) a", at(2016, 4, 16, 10, 0, 0)}}},
        {"more than three hours back is the next day",
         dated(2016, 4, 16),
         {{"13:00:01 (v) a", at(2016, 4, 16, 13, 0, 1)}, {"10:00:00 (v) a", at(2016, 4, 17, 10, 0, 0)}}},
        {"a clock change just after midnight keeps the new day",
         dated(2016, 4, 16),
         {{"23:59:58 (v) a", at(2016, 4, 16, 23, 59, 58)},
          {"00:00:30 (v) a", at(2016, 4, 17, 0, 0, 30)},
          {"00:00:10 (v) a", at(2016, 4, 17, 0, 0, 10)}}},
        {"a quiet night: evening to morning",
         dated(2016, 4, 16),
         {{"18:30:00 (v) a", at(2016, 4, 16, 18, 30, 0)}, {" 7:45:00 (v) a", at(2016, 4, 17, 7, 45, 0)}}},
        {"equal times stay on the day",
         dated(2016, 4, 16),
         {{"10:00:01 (v) a", at(2016, 4, 16, 10, 0, 1)}, {"10:00:01 (v) a", at(2016, 4, 16, 10, 0, 1)}}},
        {"a line without a time does not reset the time of day",
         dated(2016, 4, 16),
         {{"23:00:01 (v) a", at(2016, 4, 16, 23, 0, 1)},
          {"\tcontinued text", at(2016, 4, 16, 23, 0, 1)},
          {"10:00:00 (v) a", at(2016, 4, 17, 10, 0, 0)}}},
        {"year end",
         dated(2016, 12, 31),
         {{"23:59:59 (v) a", at(2016, 12, 31, 23, 59, 59)}, {" 0:00:00 (v) a", at(2017, 1, 1, 0, 0, 0)}}},
        {"TIMESTAMP sets the date",
         TLogInfo{},
         {{" 9:05:01 (lmgrd) TIMESTAMP 4/16/2016", at(2016, 4, 16, 9, 5, 1)},
          {" 9:05:02 (lmgrd) TIMESTAMP 13/1/2016", at(2016, 4, 16, 9, 5, 2)},
          {" 8:00:00 (lmgrd) TIMESTAMP 4/20/2016", at(2016, 4, 20, 8, 0, 0)}}},
        {"without a date the time of day moves freely",
         TLogInfo{},
         {{"10:00:00 (v) a", TDateTime()}, {"09:00:00 (v) a", TDateTime()}}},
    };
    const ProductList list = products();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TLogInfo info = c.start;
        TLogInfo model = c.start;
        for (const auto& step : c.steps) {
            SCOPED_TRACE(step.line);
            ParseLogLine(info, step.line, list);
            reference::parseLine(model, step.line, list);
            EXPECT_TRUE(reference::sameRecord(info, model));
            EXPECT_EQ(LogInfoToDateTime(info), step.expected);
            if (!step.expected.isNone()) {
                EXPECT_EQ(info.week, step.expected.isoWeekday());
            }
        }
    }
    TLogInfo info;
    ASSERT_TRUE(ParseLogLine(info, " 9:05:01 (lmgrd) TIMESTAMP 4/16/2016", list));
    EXPECT_EQ(info.status, "TIMESTAMP");
    EXPECT_EQ(info.content, "4/16/2016");
    EXPECT_EQ(info.procID, "lmgrd");
    EXPECT_EQ(info.week, 6);
    EXPECT_FALSE(IsUsageLine(info));
}

// Two digits are read at each of the character positions 0, 3 and 6; a blank may stand for one of
// the digits, but not for both. A sign is refused, and so are hours above 23 and minutes or
// seconds above 59.
TEST(ParseLogTimeTest, ReadsTheFirstEightCharacters) {
    struct Case {
        std::string line;
        bool ok;
        int hour, minute, second;
    };
    // Positions count characters: in "12é34€56" the minutes start at character 3 but byte 4, and
    // the seconds at character 6 but byte 9. A byte that is no valid UTF-8, such as FF, counts as
    // one character.
    const std::vector<Case> cases = {
        {"09:05:01 (lmgrd)", true, 9, 5, 1},
        {" 9:05:01 (lmgrd)", true, 9, 5, 1},
        {"23:59:59", true, 23, 59, 59},
        {"9 :5 :1 x", true, 9, 5, 1},
        {"12:34:5", true, 12, 34, 5},  // a short line: the last number has one digit
        // Only the numbers are looked at; the characters between them may be anything,
        // counted as characters, not bytes.
        {"12.34.56", true, 12, 34, 56},
        {"12\xC3\xA9"
         "34\xE2\x82\xAC"
         "56 x",
         true, 12, 34, 56},
        {"12\xFF"
         "34:56",
         true, 12, 34, 56},
        {"\xC3\xA9"
         "2:34:56",
         false, 0, 0, 0},
        {"12:34:", false, 0, 0, 0},
        {"12:34", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {"+1:00:00", false, 0, 0, 0},
        {"12:  :00", false, 0, 0, 0},
        {"24:00:00", false, 0, 0, 0},
        {"00:60:00", false, 0, 0, 0},
        {"00:00:60", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        TLogInfo info;
        // Three different values, so that a failure which changes or swaps a part of the old time
        // is noticed.
        info.hour = 1;
        info.minute = 2;
        info.second = 3;
        EXPECT_EQ(ParseLogTime(info, c.line), c.ok);
        if (c.ok) {
            EXPECT_EQ(info.hour, c.hour);
            EXPECT_EQ(info.minute, c.minute);
            EXPECT_EQ(info.second, c.second);
        } else {
            // A failure leaves the time that was tracked before.
            EXPECT_EQ(info.hour, 1);
            EXPECT_EQ(info.minute, 2);
            EXPECT_EQ(info.second, 3);
        }
    }
}

// Takes exactly three numbers, separated by slashes or blanks, in the order month, day, year. A
// missing or additional part fails, and so does a slash at either end.
TEST(ParseLogDateTest, MonthDayYear) {
    struct Case {
        std::string text;
        bool ok;
        int year, month, day, week;
    };
    // The calendar is checked as well: 2/29 is accepted for 2016 and refused for 2015. Year 0 and
    // a year too large for a 32-bit integer fail instead of being cut to some other value.
    const std::vector<Case> cases = {
        {"4/16/2016", true, 2016, 4, 16, 6},
        {"04/06/2016", true, 2016, 4, 6, 3},
        {"12/31/1999", true, 1999, 12, 31, 5},
        {"2/29/2016", true, 2016, 2, 29, 1},
        {" 4 / 16 / 2016 ", true, 2016, 4, 16, 6},
        {"4 16 2016", true, 2016, 4, 16, 6},
        {"2/29/2015", false, 0, 0, 0, 0},
        {"13/1/2016", false, 0, 0, 0, 0},
        {"0/1/2016", false, 0, 0, 0, 0},
        {"4/31/2016", false, 0, 0, 0, 0},
        {"4/16", false, 0, 0, 0, 0},
        {"4/16/2016/1", false, 0, 0, 0, 0},
        {"4/16/2016/", false, 0, 0, 0, 0},
        {"/4/16/2016", false, 0, 0, 0, 0},
        {"4//2016", false, 0, 0, 0, 0},
        {"a/b/c", false, 0, 0, 0, 0},
        {"-4/16/2016", false, 0, 0, 0, 0},
        {"4/16/0", false, 0, 0, 0, 0},
        {"4/16/99999999999", false, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The record starts with a valid date and time, so that it shows both what a success
        // replaces and what a failure has to leave.
        TLogInfo info = dated(2001, 2, 3, 4, 5, 6);
        const TLogInfo before = info;
        EXPECT_EQ(ParseLogDate(info, c.text), c.ok);
        // Compares the four date fields in both outcomes: with the row's values after a success,
        // with the old ones after a failure. The weekday belongs to them, because a new date with
        // the old weekday would contradict itself.
        const auto expectDate = [&](int y, int m, int d, int w) {
            EXPECT_EQ(info.year, y);
            EXPECT_EQ(info.month, m);
            EXPECT_EQ(info.day, d);
            EXPECT_EQ(info.week, w);
        };
        if (c.ok) {
            expectDate(c.year, c.month, c.day, c.week);
        } else {
            expectDate(before.year, before.month, before.day, before.week);
        }
        // The time of day is never touched.
        EXPECT_EQ(info.hour, 4);
        EXPECT_EQ(info.minute, 5);
        EXPECT_EQ(info.second, 6);
    }
}

TEST(LogInfoDateTimeTest, ConvertsBothWays) {
    TLogInfo info;
    // A new record has zeros for its date, which converts to no date at all.
    EXPECT_TRUE(LogInfoToDateTime(info).isNone());
    // February 30 gives no date either; it is not carried over into March.
    info.year = 2016;
    info.month = 2;
    info.day = 30;
    info.hour = 10;
    EXPECT_TRUE(LogInfoToDateTime(info).isNone());

    // The weekday is worked out from the date: March 17, 2024 was a Sunday, so 7. The 999
    // milliseconds are dropped and not rounded, and the second stays 5.
    SetLogInfoDateTime(info, TDateTime::fromParts(2024, 3, 17, 23, 4, 5, 999));
    EXPECT_EQ(info.year, 2024);
    EXPECT_EQ(info.month, 3);
    EXPECT_EQ(info.day, 17);
    EXPECT_EQ(info.week, 7);
    EXPECT_EQ(info.hour, 23);
    EXPECT_EQ(info.minute, 4);
    EXPECT_EQ(info.second, 5);
    // No milliseconds in a log time.
    EXPECT_EQ(LogInfoToDateTime(info), TDateTime::fromParts(2024, 3, 17, 23, 4, 5));
}

// The words from start on are joined with single blanks up to the first one that holds an @, which
// is split there. For "Taro" and "Yamada@PC01" the user is "Taro Yamada" and the PC "PC01". For
// "Taro" and "@PC01" nothing stands before the @, and the joining blank stays at the end of the
// user.
TEST(ExtractUserAndPcTest, UserRunsUpToTheFirstWordWithAnAt) {
    using Words = std::vector<std::string>;
    struct Case {
        Words words;
        // Index of the first word that may belong to the user, so that status and product are
        // skipped. It may lie past the last word, and then both results are empty.
        size_t start;
        std::string userID;
        std::string pcID;
    };
    const std::vector<Case> cases = {
        {{"taro@PC01"}, 0, "taro", "PC01"},
        {{"Taro", "Yamada@PC01", "(4", "licenses)"}, 0, "Taro Yamada", "PC01"},
        {{"IN:", "f", "Taro", "Jiro", "Yamada@PC01"}, 2, "Taro Jiro Yamada", "PC01"},
        {{"a@b", "c@d"}, 0, "a", "b"},
        {{"a@b", "c@d"}, 1, "c", "d"},
        {{"Taro", "@PC01"}, 0, "Taro ", "PC01"},
        {{"taro@"}, 0, "taro", ""},
        {{"no", "at", "sign"}, 0, "", ""},
        {{"x@y"}, 1, "", ""},
        {{}, 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.words) + " from " + std::to_string(c.start));
        // Both strings start with old text, because the function has to empty them when no word
        // has an @.
        std::string userID = "old";
        std::string pcID = "old";
        ExtractUserAndPc(c.words, c.start, userID, pcID);
        EXPECT_EQ(userID, c.userID);
        EXPECT_EQ(pcID, c.pcID);
    }
}

// The order is date and time, user with PC, status, count, product name, product code, content.
// Numbers are written without leading zeros, so 09:05:01 appears as 9:5:1.
TEST(LogInfoToTextTest, JoinsTheFieldsForDebugOutput) {
    // A null pointer is allowed and gives an empty text.
    EXPECT_EQ(LogInfoToText(nullptr), "");
    TLogInfo info = dated(2016, 4, 6, 9, 5, 1);
    // A refusal is used because it fills content too. Its time equals that of the record, so the
    // date stays April 6.
    ASSERT_TRUE(ParseLogLine(info, "09:05:01 (vendor) DENIED: \"CAD_PRO\" taro@PC01 (no)", products()));
    // The parser does not set the count; a negative one shows that the sign is printed.
    info.count = -2;
    EXPECT_EQ(LogInfoToText(&info),
              "2016/4/6 9:5:1,taro@PC01,DENIED,-2,CAD Pro,CAD_PRO,DENIED: \"CAD_PRO\" taro@PC01 (no)");
    const TLogInfo empty;
    EXPECT_EQ(LogInfoToText(&empty), "0/0/0 0:0:0,,,0,,,");
}

// An unknown code gives an empty name and no error, so a caller cannot tell it from a code without
// a name.
TEST(ProductListTest, LooksUpCodesIgnoringLetterCase) {
    ProductList list;
    EXPECT_EQ(list.lookup("CAD_PRO"), "");
    list.set("Cad_Pro", "CAD Pro");
    list.set("VIEWER", "Viewer");
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(list.lookup("CAD_PRO"), "CAD Pro");
    EXPECT_EQ(list.lookup("cad_pro"), "CAD Pro");
    EXPECT_EQ(list.lookup("CAD_PR"), "");
    EXPECT_EQ(list.lookup(""), "");
    // The same code in other letter case replaces the name and adds no second entry: the size
    // stays 2.
    list.set("cad_PRO", "CAD Professional");
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(list.lookup("CAD_PRO"), "CAD Professional");
    // Setting an empty name removes the code, which the size of 1 below confirms.
    list.set("viewer", "");
    EXPECT_EQ(list.lookup("VIEWER"), "");
    EXPECT_EQ(list.size(), 1u);
    // Only ASCII letters fold.
    list.set("\xC3\xA9", "e-acute");
    // These bytes are the capital of the letter stored above. Its case is not folded, so it is not
    // found.
    EXPECT_EQ(list.lookup("\xC3\x89"), "");
    list.clear();
    EXPECT_EQ(list.lookup("CAD_PRO"), "");
}

}  // namespace
}  // namespace kova::collector
