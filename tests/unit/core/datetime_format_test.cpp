/*
 * Checks TDateTime's conversion to and from text. Tables pair a pattern or input with its expected
 * result, and a loop runs each row under a trace naming it. The last test joins the two directions
 * by parsing what format has written.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/datetime.h"

namespace kova {
namespace {

// One row: value is formatted with pattern and must give exactly expected.
struct FormatCase {
    TDateTime value;
    std::string pattern;
    std::string expected;
};

// The sample time has a one-digit month, day, minute and second, so padded and unpadded fields
// differ. Its 45 milliseconds become "045" with zzz and "45" with z. The later rows cover the
// edges of the 12-hour clock, where 00:30 is 12:30 AM and 12:00 is 12:00 PM, and a value before
// day zero, whose time must still read forwards from midnight.
TEST(TDateTimeFormatTest, PatternsProduceTheExpectedText) {
    // A Tuesday afternoon.
    const TDateTime t = TDateTime::fromParts(2024, 3, 5, 14, 7, 9, 45);
    const std::vector<FormatCase> cases = {
        {t, "yyyy/mm/dd hh:nn:ss", "2024/03/05 14:07:09"},
        {t, "yyyy/mm/dd hh:mm AMPM", "2024/03/05 02:07 PM"},
        {t, "yyyy/mm/dd", "2024/03/05"},
        {t, "yyyymmdd", "20240305"},
        {t, "hhnnss", "140709"},
        {t, "yy/m/d h:n:s", "24/3/5 14:7:9"},
        {t, "YYYY-MM-DD HH:NN:SS", "2024-03-05 14:07:09"},
        // mm is minutes right after an hour or right before seconds.
        {t, "h:mm", "14:07"},
        {t, "mm:ss", "07:09"},
        {t, "m/d hh mm", "3/5 14 07"},
        {t, "hh:nn:ss.zzz", "14:07:09.045"},
        {t, "s.z", "9.45"},
        {t, "hh:nn am/pm", "02:07 pm"},
        {t, "h:nn AM/PM", "2:07 PM"},
        {t, "h a/p", "2 p"},
        // The 12-hour clock applies only to the hour before the marker.
        {t, "hh hh AMPM", "14 02 PM"},
        {t, "dddd, mmmm d", "Tuesday, March 5"},
        {t, "ddd d mmm yyyy", "Tue 5 Mar 2024"},
        // Quoted text is copied without the quotes; other characters as they are.
        {t, "'yyyy' yyyy", "yyyy 2024"},
        {t, "\"at\" hh", "at 14"},
        {t, "[yyyy] T x", "[2024] T x"},
        {t, "年", "年"},
        {t, "", ""},
        {TDateTime::fromParts(2024, 3, 5, 0, 30), "hh:mm AMPM", "12:30 AM"},
        {TDateTime::fromParts(2024, 3, 5, 12, 0), "hh:mm AMPM", "12:00 PM"},
        {TDateTime::fromParts(2024, 3, 5, 23, 59), "h:mm AMPM", "11:59 PM"},
        {TDateTime::fromParts(2005, 1, 2), "yy yyyy", "05 2005"},
        {TDateTime::fromParts(1, 1, 1), "yyyy/mm/dd", "0001/01/01"},
        {TDateTime(), "yyyy/mm/dd hh:nn:ss", "1899/12/30 00:00:00"},
        {TDateTime::fromParts(1899, 12, 29, 6), "yyyy/mm/dd hh:nn:ss", "1899/12/29 06:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(c.value.format(c.pattern), c.expected);
    }
}

// Without a closing quote the rest is literal, so mm stays as letters and does not become the
// month.
TEST(TDateTimeFormatTest, UnterminatedQuoteRunsToTheEnd) {
    EXPECT_EQ(TDateTime::fromParts(2024, 3, 5).format("yyyy 'mm"), "2024 mm");
}

// An empty expected value means that the text must be rejected.
struct ParseCase {
    std::string text;
    std::optional<TDateTime> expected;
};

// Four digits in front mean year, month, day; four digits at the end mean month, day, year. The
// separator may be a slash or a hyphen but must be the same twice. Outer spaces are ignored, while
// two-digit years, trailing text and days missing from the calendar are refused: 2/29/2024 passes,
// 2/29/2023 does not.
TEST(TDateTimeFormatTest, ParseDateAcceptsBothOrders) {
    const auto d = [](int y, int m, int day) {
        return std::optional<TDateTime>(TDateTime::fromParts(y, m, day));
    };
    const std::vector<ParseCase> cases = {
        {"3/5/2024", d(2024, 3, 5)},     {"03/05/2024", d(2024, 3, 5)},
        {"2024/3/5", d(2024, 3, 5)},     {"2024-03-05", d(2024, 3, 5)},
        {"12-31-1999", d(1999, 12, 31)}, {" 2/29/2024 ", d(2024, 2, 29)},
        {"0001/01/01", d(1, 1, 1)},      {"", std::nullopt},
        {"   ", std::nullopt},           {"2024/2/30", std::nullopt},
        {"2/29/2023", std::nullopt},     {"13/1/2024", std::nullopt},
        {"0/1/2024", std::nullopt},      {"2024/3", std::nullopt},
        {"2024/3/5/1", std::nullopt},    {"2024-3/5", std::nullopt},
        {"24/3/5", std::nullopt},        {"3/5/24", std::nullopt},
        {"2024/3/5x", std::nullopt},     {"2024/3/5 10:00", std::nullopt},
        {"a/b/cccc", std::nullopt},      {"2024//5", std::nullopt},
        {"+3/5/2024", std::nullopt},     {"12345/1/1", std::nullopt},
        {"2024/123/1", std::nullopt},    {"2024.3.5", std::nullopt},
    };
    for (const auto& c : cases) {
        // The added quotes make blank inputs visible in a failure message.
        SCOPED_TRACE("\"" + c.text + "\"");
        EXPECT_EQ(TDateTime::parseDate(c.text), c.expected);
    }
}

// The hour may have one or two digits, but minutes and seconds need exactly two: "9:05:00" passes,
// "9:5:00" does not. Seconds may be left out altogether, though not after a second colon, as in
// "9:05:".
TEST(TDateTimeFormatTest, ParseTimeGivesATimeOfDay) {
    const auto t = [](int h, int m, int s) {
        // A time alone lies on 1899-12-30, the date of value zero, so "0:00" parses to the same
        // value as an empty TDateTime.
        return std::optional<TDateTime>(TDateTime::fromParts(1899, 12, 30, h, m, s));
    };
    const std::vector<ParseCase> cases = {
        {"9:05:00", t(9, 5, 0)},     {" 9:05:00", t(9, 5, 0)},   {"09:05:07", t(9, 5, 7)},
        {"23:59:59", t(23, 59, 59)}, {"0:00", t(0, 0, 0)},       {"12:30", t(12, 30, 0)},
        {"", std::nullopt},          {"24:00:00", std::nullopt}, {"9:60:00", std::nullopt},
        {"9:05:60", std::nullopt},   {"9:5:00", std::nullopt},   {"9:05:0", std::nullopt},
        {"123:00:00", std::nullopt}, {"9-05-00", std::nullopt},  {"9:05:00 PM", std::nullopt},
        {"9:05:00.5", std::nullopt}, {":05", std::nullopt},      {"9:", std::nullopt},
        {"9:05:", std::nullopt},     {"a:bc:de", std::nullopt},  {"-1:00", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        EXPECT_EQ(TDateTime::parseTime(c.text), c.expected);
    }
}

TEST(TDateTimeFormatTest, FormatAndParseAgree) {
    const TDateTime t = TDateTime::fromParts(2031, 11, 7, 8, 9, 10);
    // The pattern drops the time of day, so the parsed value equals the date part only.
    EXPECT_EQ(TDateTime::parseDate(t.format("yyyy/mm/dd")), t.date());
    // Written as 11/7/2031, which must be read back as 7 November, not 11 July.
    EXPECT_EQ(TDateTime::parseDate(t.format("m/d/yyyy")), t.date());
    // The parsed time lies on 1899-12-30 and t in 2031, so just their times of day can be
    // compared.
    EXPECT_EQ(TDateTime::parseTime(t.format("h:nn:ss"))->timeOfDayMs(), t.timeOfDayMs());
}

}  // namespace
}  // namespace kova
