/*
 * Runs the simulator's write-log command with many option sets and checks the log it produces. The
 * tests share one pattern: build the arguments, run the program into a temporary directory,
 * require exit code 0, then examine the file either as analysed entries or as raw lines. They
 * cover agreement with the state file, day coverage, repeatability, line ends, the order of start
 * headers, hour padding, typical line contents and the effect of the rates. Except for the content
 * tests, which share one generated log, each test writes its own files.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "sim_helpers.h"
#include "support/temp_dir.h"

namespace kova::simtest {
namespace {

// A whole-file run; the date range is part of the case so that day coverage can
// be checked.
struct LogCase {
    std::string name;
    std::string start;  // YYYY-MM-DD
    int days;
    // Further options, passed on as they stand after the common ones.
    std::vector<std::string> extra;
};

// Both file paths are parameters so that one case can be run several times into different files.
std::vector<std::string> argsOf(const LogCase& c, const std::string& out, const std::string& state) {
    std::vector<std::string> args = {
        "write-log", "--out", out, "--state", state, "--start", c.start, "--days", std::to_string(c.days)};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    return args;
}

// The cases stretch different limits: many restarts within a single day, many users competing for
// licences, and a range that crosses a year end. Together they also vary platform, line end, hour
// format, host, vendor and port.
const std::vector<LogCase> kLogCases = {
    {"Defaults", "2024-04-01", 7, {}},
    {"LinuxRestarts",
     "2024-04-01",
     10,
     {"--order", "linux", "--eol", "lf", "--restarts", "3", "--seed", "7"}},
    {"CrowdedWithBorrows",
     "2024-06-03",
     3,
     {"--users", "40", "--borrow-rate", "0.3", "--deny-rate", "1", "--hour-format", "zero"}},
    {"OneDayAtMostRestarts", "2024-04-03", 1, {"--restarts", "12", "--hour-format", "mixed", "--seed", "3"}},
    {"FewFeaturesOverNewYear",
     "2023-12-29",
     5,
     {"--features", "ZEPRA:3,ZEPRA_PRO_JPN:1,ZEPRA_PRO_ENG:1,MATLAB:4", "--users", "8", "--borrow-rate",
      "0.2", "--vendor", "zp_vd", "--host", "lic-02.example.jp", "--port", "1700"}},
};

// Makes GoogleTest show the case name in a failure instead of the raw bytes of the struct.
void PrintTo(const LogCase& c, std::ostream* os) {
    *os << c.name;
}

class WriteLogTest : public testing::TestWithParam<LogCase> {};

TEST_P(WriteLogTest, LogIsReadableAndAgreesWithTheStateFile) {
    const test::TempDir dir;
    const LogCase& c = GetParam();
    const test::RunResult run = runSim(argsOf(c, dir.file("debug.log"), dir.file("state.txt")));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // A successful run has to be silent on both streams, so an unexpected warning fails the test
    // too.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    expectConsistent(dir.file("debug.log"), dir.file("state.txt"));
}

TEST_P(WriteLogTest, EveryDayHasLinesAndNoneLiesOutsideTheRange) {
    const test::TempDir dir;
    const LogCase& c = GetParam();
    ASSERT_EQ(runSim(argsOf(c, dir.file("debug.log"), dir.file("state.txt"))).exitCode, 0);
    const Log log = analyseFile(dir.file("debug.log"));
    std::set<TDateTime> days;
    for (const Entry& e : log.entries) {
        // Untimed lines and lines without a known date say nothing about coverage and would only
        // add a false day to the set.
        if (e.timed && !e.at.isNone()) {
            days.insert(e.at.date());
        }
    }
    // Dereferenced without a check, so a case has to give a valid date.
    const TDateTime first = *TDateTime::parseDate(c.start);
    std::set<TDateTime> expected;
    for (int d = 0; d < c.days; ++d) {
        expected.insert(first.addDays(d));
    }
    // Comparing whole sets catches a day without lines as well as a line outside the range.
    // FewFeaturesOverNewYear, with 5 days from 2023-12-29, expects 29, 30 and 31 December and 1
    // and 2 January.
    EXPECT_EQ(days, expected);
}

TEST_P(WriteLogTest, SameArgumentsGiveTheSameFilesAndAnotherSeedDoesNot) {
    const test::TempDir dir;
    const LogCase& c = GetParam();
    // Only the file names differ between the first two runs, so the output must depend neither on
    // its own path nor on anything that changes from run to run, such as the clock.
    ASSERT_EQ(runSim(argsOf(c, dir.file("a.log"), dir.file("a.state"))).exitCode, 0);
    ASSERT_EQ(runSim(argsOf(c, dir.file("b.log"), dir.file("b.state"))).exitCode, 0);
    EXPECT_EQ(readFile(dir.file("a.log")), readFile(dir.file("b.log")));
    EXPECT_EQ(readFile(dir.file("a.state")), readFile(dir.file("b.state")));

    // A copy of the case whose own seed, if it has one, is replaced, so that only one --seed
    // reaches the program and all other options stay the same.
    LogCase other = c;
    other.extra.clear();
    for (size_t i = 0; i < c.extra.size(); ++i) {
        if (c.extra[i] == "--seed") {
            ++i;  // drop the seed and its value
        } else {
            other.extra.push_back(c.extra[i]);
        }
    }
    // The new seed has to differ from the seeds in kLogCases, or the last comparison would fail
    // for that case.
    other.extra.insert(other.extra.end(), {"--seed", "424242"});
    ASSERT_EQ(runSim(argsOf(other, dir.file("c.log"), dir.file("c.state"))).exitCode, 0);
    EXPECT_NE(readFile(dir.file("a.log")), readFile(dir.file("c.log")));
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteLogTest, testing::ValuesIn(kLogCases),
                         [](const testing::TestParamInfo<LogCase>& info) { return info.param.name; });

// Platform and line end are separate options, and the table crosses them to show that the line end
// follows --eol and not the platform.
struct EolCase {
    std::string order;
    std::string eol;
    std::string expectedEnd;
};

void PrintTo(const EolCase& c, std::ostream* os) {
    *os << c.order + "/" + c.eol;
}

class LineEndTest : public testing::TestWithParam<EolCase> {};

TEST_P(LineEndTest, EveryLineEndsAsAsked) {
    const test::TempDir dir;
    const EolCase& c = GetParam();
    ASSERT_EQ(runSim({"write-log", "--out", dir.file("debug.log"), "--days", "2", "--restarts", "1",
                      "--order", c.order, "--eol", c.eol})
                  .exitCode,
              0);
    const std::vector<RawLine> lines = readRawLines(dir.file("debug.log"));
    // Without this an empty log would pass, since the loop below would check nothing.
    ASSERT_FALSE(lines.empty());
    for (const RawLine& line : lines) {
        ASSERT_EQ(line.end, c.expectedEnd) << line.text;
        // Looks for a carriage return left within the text, which the comparison of the line end
        // alone would not show.
        ASSERT_EQ(line.text.find('\r'), std::string::npos) << line.text;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, LineEndTest,
                         testing::Values(EolCase{"windows", "crlf", "\r\n"}, EolCase{"windows", "lf", "\n"},
                                         EolCase{"linux", "crlf", "\r\n"}, EolCase{"linux", "lf", "\n"}),
                         [](const testing::TestParamInfo<EolCase>& info) {
                             // Joined with an underscore because GoogleTest allows only letters,
                             // digits and underscores in a parameter name; the slash used by
                             // PrintTo would be rejected.
                             return info.param.order + "_" + info.param.eol;
                         });

// Where the markers of a start header stand, as line indexes into the log.
struct Header {
    // Set as soon as a header is created, so unlike the markers below it needs no "not found"
    // value.
    size_t banner = 0;
    std::vector<size_t> pidLines;  // lines containing " pid "
    // SIZE_MAX, here and below, means that the marker was not found.
    size_t lmgrdPid = SIZE_MAX;    // "(lmgrd) pid N"
    size_t started = SIZE_MAX;     // "… started on HOST (…) (m/d/yyyy)"
    size_t vendorStarted = SIZE_MAX;
    size_t serverStarted = SIZE_MAX;
    size_t filters = SIZE_MAX;
};

// Collects one Header for each start in the log, in log order. A banner opens a header and the
// filters line completes it. Lines before the first banner or after a completed header belong to
// none. If a marker occurs twice within one header, the later line wins.
std::vector<Header> headersOf(const Log& log) {
    std::vector<Header> headers;
    // Stops one entry early because the banner test looks at the next one. Written as i + 1 <
    // size, it also holds for an empty log, where size - 1 would wrap around.
    for (size_t i = 0; i + 1 < log.entries.size(); ++i) {
        const Entry& e = log.entries[i];
        // A row of dashes counts as a banner only when the note line follows directly.
        if (e.rest.starts_with("-----") && log.entries[i + 1].rest == "  Please Note:") {
            headers.push_back({});
            headers.back().banner = i;
        }
        // Once the filters line is seen, later " pid " lines are not recorded, so the test can
        // report them as stray.
        if (headers.empty() || headers.back().filters != SIZE_MAX) {
            continue;
        }
        Header& h = headers.back();
        // Stands apart from the chain below because such a line is usually a marker as well. The
        // blank before "pid" matters: "(internet tcp_port 27001 pid 4712)" matches, but the
        // Windows form "Started zvd (pid 4712)" does not, since a bracket precedes it.
        if (e.text.find(" pid ") != std::string::npos) {
            h.pidLines.push_back(i);
        }
        // The whole rest has to be "pid" and a number, so a longer message that merely begins this
        // way is not taken for the marker.
        if (e.proc == "lmgrd" && std::regex_match(e.rest, std::regex("pid [0-9]+"))) {
            h.lmgrdPid = i;
        } else if (e.startLine) {
            h.started = i;
        } else if (e.proc == "lmgrd" && e.rest.starts_with("Started ")) {
            h.vendorStarted = i;
        } else if (e.rest.starts_with("Server started on ")) {
            h.serverStarted = i;
        } else if (e.rest == "EXTERNAL FILTERS are OFF") {
            h.filters = i;
        }
    }
    return headers;
}

struct HeaderCase {
    std::string order;
    std::string startedPattern;  // the start line after the time
    std::string vendorPattern;   // "Started VENDOR …" after the time
};

void PrintTo(const HeaderCase& c, std::ostream* os) {
    *os << c.order;
}

class HeaderOrderTest : public testing::TestWithParam<HeaderCase> {};

// Checks the wording of each marker first, then the order by comparing line indexes, and finally
// that no " pid " stands outside the headers.
TEST_P(HeaderOrderTest, EveryStartWritesItsMarkersInTheExpectedOrder) {
    const test::TempDir dir;
    const HeaderCase& c = GetParam();
    ASSERT_EQ(runSim({"write-log", "--out", dir.file("debug.log"), "--days", "3", "--restarts", "2",
                      "--order", c.order, "--vendor", "zvd", "--host", "SRV9"})
                  .exitCode,
              0);
    const Log log = analyseFile(dir.file("debug.log"));
    const std::vector<Header> headers = headersOf(log);
    // The first start plus two restarts.
    ASSERT_EQ(headers.size(), 3u);
    for (const Header& h : headers) {
        // These have to stop the test, because the values are used as indexes below and SIZE_MAX
        // would reach far outside the entries.
        ASSERT_NE(h.started, SIZE_MAX);
        ASSERT_NE(h.vendorStarted, SIZE_MAX);
        ASSERT_NE(h.serverStarted, SIZE_MAX);
        ASSERT_NE(h.filters, SIZE_MAX);
        EXPECT_TRUE(std::regex_match(log.entries[h.started].rest, std::regex(c.startedPattern)))
            << log.entries[h.started].text;
        EXPECT_TRUE(std::regex_match(log.entries[h.vendorStarted].rest, std::regex(c.vendorPattern)))
            << log.entries[h.vendorStarted].text;
        // The vendor daemon names its first feature on the server line and the
        // others on TAB-separated continuation lines.
        EXPECT_TRUE(std::regex_match(log.entries[h.serverStarted].text,
                                     std::regex(".*\\(zvd\\) Server started on SRV9 for:\t[A-Z0-9_]+\t+")))
            << log.entries[h.serverStarted].text;
        // Demands at least one continuation line between the server line and the filters line.
        EXPECT_LT(h.serverStarted + 1, h.filters);
        // Every line in between has to consist of feature names, each followed by one or more
        // tabs, so no other message may interrupt the list.
        for (size_t i = h.serverStarted + 1; i < h.filters; ++i) {
            EXPECT_TRUE(std::regex_match(log.entries[i].rest, std::regex("([A-Z0-9_]+\t+)+")))
                << log.entries[i].text;
        }
        EXPECT_LT(h.banner, h.started);
        EXPECT_LT(h.started, h.vendorStarted);
        EXPECT_LT(h.vendorStarted, h.serverStarted);
        EXPECT_LT(h.serverStarted, h.filters);
        if (c.order == "windows") {
            // The pid line opens the header, a few seconds before the start line.
            ASSERT_NE(h.lmgrdPid, SIZE_MAX);
            EXPECT_LT(h.lmgrdPid, h.started);
            // The whole list is compared, so a second " pid " line in the same header would fail.
            // The vendor start is absent from it because its pid follows a bracket.
            EXPECT_EQ(h.pidLines, std::vector<size_t>{h.lmgrdPid});
            // Only the second of the day is compared, so the difference is wrapped at midnight.
            // With the pid line at 23:59:58 (86398) and the start at 00:00:02 (2), 2 - 86398 +
            // 86400 gives 4. Without midnight in between, the added day drops out again through
            // the remainder.
            const int gap =
                (log.entries[h.started].secondOfDay - log.entries[h.lmgrdPid].secondOfDay + 86400) % 86400;
            EXPECT_GE(gap, 3);
            EXPECT_LE(gap, 5);
        } else {
            // No pid line of its own: the first " pid " is the vendor start, after
            // the start line.
            EXPECT_EQ(h.lmgrdPid, SIZE_MAX);
            EXPECT_EQ(h.pidLines, std::vector<size_t>{h.vendorStarted});
        }
    }
    // Outside the headers no line contains " pid ", which readers take for a restart.
    std::set<size_t> headerPidLines;
    for (const Header& h : headers) {
        headerPidLines.insert(h.pidLines.begin(), h.pidLines.end());
    }
    for (size_t i = 0; i < log.entries.size(); ++i) {
        if (log.entries[i].text.find(" pid ") != std::string::npos) {
            EXPECT_TRUE(headerPidLines.contains(i)) << log.entries[i].text;
        }
    }
}

// Build number and pid are left open, while version, platform tag and host are fixed. No --port is
// passed, so the 27001 in the Linux pattern depends on the program's defaults.
INSTANTIATE_TEST_SUITE_P(
    Orders, HeaderOrderTest,
    testing::Values(
        HeaderCase{
            "windows",
            "FlexNet Licensing \\(v11\\.16\\.2\\.0 build [0-9]+ x64_n6\\) started on SRV9 \\(IBM PC\\) "
            "\\([0-9]{1,2}/[0-9]{1,2}/[0-9]{4}\\)",
            "Started zvd \\(pid [0-9]+\\)"},
        HeaderCase{
            "linux",
            "FlexNet Licensing \\(v11\\.16\\.2\\.0 build [0-9]+ x64_lsb\\) started on SRV9 \\(linux\\) "
            "\\([0-9]{1,2}/[0-9]{1,2}/[0-9]{4}\\)",
            "Started zvd \\(internet tcp_port 27001 pid [0-9]+\\)"}),
    [](const testing::TestParamInfo<HeaderCase>& info) { return info.param.order; });

// The two flags say whether each kind of padding has to occur at all, so "mixed" needs both within
// the same log.
struct HourCase {
    std::string format;
    bool blankPadded;
    bool zeroPadded;
};

void PrintTo(const HourCase& c, std::ostream* os) {
    *os << c.format;
}

class HourFormatTest : public testing::TestWithParam<HourCase> {};

TEST_P(HourFormatTest, OneDigitHoursArePaddedAsAsked) {
    const test::TempDir dir;
    const HourCase& c = GetParam();
    ASSERT_EQ(runSim({"write-log", "--out", dir.file("debug.log"), "--days", "4", "--hour-format", c.format})
                  .exitCode,
              0);
    // Hours from 10 to 23 start with 1 or 2 and set neither flag. The test therefore relies on
    // four days containing some hours below 10; with none, both flags would stay false and every
    // case would fail.
    bool blank = false;
    bool zero = false;
    for (const Entry& e : analyseFile(dir.file("debug.log")).entries) {
        if (e.timed) {
            blank = blank || e.text[0] == ' ';
            zero = zero || e.text[0] == '0';
        }
    }
    EXPECT_EQ(blank, c.blankPadded);
    EXPECT_EQ(zero, c.zeroPadded);
}

INSTANTIATE_TEST_SUITE_P(Formats, HourFormatTest,
                         testing::Values(HourCase{"blank", true, false}, HourCase{"zero", false, true},
                                         HourCase{"mixed", true, true}),
                         [](const testing::TestParamInfo<HourCase>& info) { return info.param.format; });

// What a site's log shows over a few weeks, beyond plain checkouts and checkins.
struct ContentCase {
    std::string name;
    std::string what;
    std::string pattern;  // matched against whole lines
};

void PrintTo(const ContentCase& c, std::ostream* os) {
    *os << c.name;
}

// All cases look at the same log, which is written once for the suite and only read afterwards. A
// single case run on its own still gets the log, because the setup belongs to the suite.
class LogContentTest : public testing::TestWithParam<ContentCase> {
  protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        // No seed or start date is given, so the patterns rely on the defaults, including the year
        // 2024 in the timestamp cases. Changing those defaults can leave a rare kind of line out
        // of the log.
        ASSERT_EQ(runSim({"write-log", "--out", dir_->file("debug.log"), "--days", "21", "--users", "24",
                          "--borrow-rate", "0.1", "--restarts", "4"})
                      .exitCode,
                  0);
        lines_ = readRawLines(dir_->file("debug.log"));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Static because the suite setup is static and GoogleTest creates a new fixture object for
    // each test.
    static test::TempDir* dir_;
    static std::vector<RawLine> lines_;
};

test::TempDir* LogContentTest::dir_ = nullptr;
std::vector<RawLine> LogContentTest::lines_;

// One matching line is enough. The pattern has to cover the whole line, so trailing blanks count.
TEST_P(LogContentTest, SomeLineShowsIt) {
    const std::regex pattern(GetParam().pattern);
    EXPECT_TRUE(std::any_of(lines_.begin(), lines_.end(), [&](const RawLine& l) {
        return std::regex_match(l.text, pattern);
    })) << GetParam().what;
}

// The first character may be a blank or a digit, which accepts both ways of padding the hour.
const std::string kTime = "[ 0-9][0-9]:[0-5][0-9]:[0-5][0-9]";

// Because whole lines are matched, "EXITING DUE TO SIGNAL 1" is not satisfied by a line ending in
// "SIGNAL 15", and the empty pattern fits only an empty line. The Checkout pattern ends in two
// blanks and would fail if they were trimmed. The broken message is the one pattern where a time
// stands in the middle, after the marker in brackets.
INSTANTIATE_TEST_SUITE_P(
    Lines, LogContentTest,
    testing::Values(
        ContentCase{"Checkout", "checkout with two blanks after the user",
                    kTime + " \\(zepralm\\) OUT: \"ZEPRA_[A-Z]+_JPN\" [a-z]+@PC-[0-9]{3}  "},
        ContentCase{"InactiveCheckin", "checkin after inactivity",
                    kTime + " \\(zepralm\\) IN: \"[A-Z0-9_]+\" .+@PC-[0-9]{3}  \\(INACTIVE\\)"},
        ContentCase{"SeveralLicences", "several licences at once",
                    kTime + " \\(zepralm\\) OUT: \"(MATLAB|OTHER_CAD_JPN)\" .+  \\([2-9] licenses\\) "},
        ContentCase{"Refusal", "refusal",
                    kTime +
                        " \\(zepralm\\) DENIED: \"[A-Z0-9_]+\" .+@PC-[0-9]{3}  \\(Licensed number of users "
                        "already reached\\. \\(-4,342:10054 \"\"\\)\\)"},
        ContentCase{"UserWithBlank", "user name with a blank",
                    kTime + " \\(zepralm\\) OUT: \"[A-Z0-9_]+\" [A-Za-z]+ [A-Za-z]+@PC-[0-9]{3}  "},
        ContentCase{"JapaneseUser", "user name in Japanese",
                    kTime + " \\(zepralm\\) OUT: \"[A-Z0-9_]+\" 山田@PC-[0-9]{3}  "},
        ContentCase{"LmgrdTimestamp", "lmgrd timestamp",
                    kTime + " \\(lmgrd\\) TIMESTAMP [0-9]{1,2}/[0-9]{1,2}/2024"},
        ContentCase{"VendorTimestamp", "vendor timestamp",
                    kTime + " \\(zepralm\\) TIMESTAMP [0-9]{1,2}/[0-9]{1,2}/2024"},
        ContentCase{"Unsupported", "unsupported feature",
                    kTime + " \\(zepralm\\) UNSUPPORTED: \"[A-Z0-9_]+\" \\(PORT_AT_HOST_PLUS   \\) .+"},
        ContentCase{"EmptyLine", "empty line", ""},
        ContentCase{"TabContinuation", "TAB-indented continuation without a time", "\t[A-Za-z].*"},
        ContentCase{"BrokenMessage", "second half of a broken message",
                    " \\(@zepralm-INFO@\\)    " + kTime + " \\(zepralm\\) .+"},
        ContentCase{"GracefulShutdown", "graceful shutdown", kTime + " \\(lmgrd\\) EXITING DUE TO SIGNAL 15"},
        ContentCase{"ShutdownCheckin", "licence returned at shutdown",
                    kTime + " \\(zepralm\\) IN: \"[A-Z0-9_]+\" .+  \\(SHUTDOWN\\)"},
        ContentCase{"VendorFailure", "vendor daemon failure",
                    kTime + " \\(lmgrd\\) EXITING DUE TO SIGNAL 1"}),
    [](const testing::TestParamInfo<ContentCase>& info) { return info.param.name; });

// How the rates steer refusals and borrows.
struct RateCase {
    std::string name;
    std::vector<std::string> args;
    // Tells whether any refusal has to occur, not how many; the same holds for borrows.
    bool refusals;
    bool borrows;
};

void PrintTo(const RateCase& c, std::ostream* os) {
    *os << c.name;
}

class RateTest : public testing::TestWithParam<RateCase> {};

// Judges by replaying the log, so the counts come from the lines written and a contradiction in
// the log shows up as a problem.
TEST_P(RateTest, RefusalsAndBorrowsFollowTheRates) {
    const test::TempDir dir;
    const RateCase& c = GetParam();
    std::vector<std::string> args = {
        "write-log", "--out", dir.file("debug.log"), "--state", dir.file("state.txt"), "--days", "7",
        "--users",   "16"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(runSim(args).exitCode, 0);
    // The state is dereferenced without a check. That relies on the successful run above having
    // written the file.
    const Replay r =
        replay(analyseFile(dir.file("debug.log")), issuedOf(*flexsim::loadState(dir.file("state.txt"))));
    EXPECT_EQ(r.problems, std::vector<std::string>{});
    EXPECT_EQ(r.denied > 0, c.refusals) << r.denied;
    EXPECT_EQ(r.borrowGroups > 0, c.borrows) << r.borrowGroups;
    if (c.borrows) {
        // With borrowing on, at least one borrowed licence also has to come back within the seven
        // days.
        EXPECT_GT(r.borrowReturns, 0u);
    }
}

// One or two licences of each language feature against 16 users make refusals easy to reach, while
// 30 base licences exceed the number of users.
const std::string kScarce = "ZEPRA:30,ZEPRA_PRO_JPN:2,ZEPRA_PRO_ENG:1,ZEPRA_CAM_JPN:1,ZEPRA_CAM_ENG:1";

// The first two cases share the same scarce licences, so the absence of refusals in the first is
// due to the rate and not to a larger supply. In the third, ZEPRA_PRO exists only as JPN and
// ZEPRA_CAM only as ENG. No product has both languages, and even a borrow rate of 1 must give no
// borrow.
INSTANTIATE_TEST_SUITE_P(
    Rates, RateTest,
    testing::Values(RateCase{"NoRefusalsNoBorrows",
                             {"--features", kScarce, "--deny-rate", "0", "--borrow-rate", "0"},
                             false,
                             false},
                    RateCase{"RefusalsAndBorrows",
                             {"--features", kScarce, "--deny-rate", "1", "--borrow-rate", "0.3"},
                             true,
                             true},
                    RateCase{"BorrowsNeedBothLanguages",
                             {"--features", "ZEPRA:30,ZEPRA_PRO_JPN:2,ZEPRA_CAM_ENG:2", "--borrow-rate", "1",
                              "--deny-rate", "0"},
                             false,
                             false}),
    [](const testing::TestParamInfo<RateCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kova::simtest
