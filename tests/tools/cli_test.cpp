/*
 * Tests the command line of flexlm-sim from outside, by the exit code and the two outputs that
 * runSim gives back. Two tables drive parameterized tests: one of bad arguments, which must end
 * with exit code 1 and a single error line, and one of help requests, which must succeed and print
 * only to standard output. A separate test covers exit code 2, for valid arguments whose output
 * file cannot be written.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "sim_helpers.h"
#include "support/temp_dir.h"

namespace kova::simtest {
namespace {

// Placeholders replaced by paths in a fresh folder.
const std::string kOut = "@OUT";
// The tables are built before a test has its folder, so they hold these marks and the test body
// puts in the real paths.
const std::string kState = "@STATE";

// One row of the bad arguments table. The name becomes part of the test's name, so it must be
// unique and made of letters, digits or underscores, as GoogleTest demands.
struct BadArgs {
    std::string name;
    std::vector<std::string> args;
    std::string message;  // part of the one-line error
};

// GoogleTest finds this by argument-dependent lookup and shows the name for a failing case;
// otherwise it would dump the struct's bytes.
void PrintTo(const BadArgs& c, std::ostream* os) {
    *os << c.name;
}

class BadArgumentsTest : public testing::TestWithParam<BadArgs> {};

TEST_P(BadArgumentsTest, ExitWithOneLineAndWriteNothing) {
    const test::TempDir dir;
    // The parameter is const, so the marks are replaced in a copy.
    std::vector<std::string> args = GetParam().args;
    // A mark is replaced only when it is the whole argument. Written as "--out=@OUT" it would
    // reach the program unchanged, so the tables pass paths as separate arguments.
    for (std::string& a : args) {
        if (a == kOut) {
            a = dir.file("debug.log");
        } else if (a == kState) {
            a = dir.file("state.txt");
        }
    }
    const test::RunResult run = runSim(args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    ASSERT_TRUE(run.err.starts_with("flexlm-sim: ")) << run.err;
    // One line feed in total, together with the check that the text ends with one, proves that the
    // error is exactly one line.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_TRUE(run.err.ends_with("\n"));
    EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
    // An empty folder shows that the arguments were rejected before the log or state file was
    // created. This says something only for cases that carry a path mark.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Each case should break just one rule, with the other required options present, or a different
// error could come first. The message is matched as a part of the error, so a short one such as
// "--restarts" pins down only the option concerned. 2023-02-29 is well formed but impossible, as
// 2023 is no leap year. "--eol=cr" and "--seed=2" also exercise the form that joins name and
// value, and OptionTwice mixes both forms to show that they count as the same option.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadArgumentsTest,
    testing::Values(
        BadArgs{"NoCommand", {}, "no command"},
        BadArgs{"UnknownCommand", {"serve"}, "unknown command \"serve\""},
        BadArgs{"MissingOut", {"write-log", "--days", "2"}, "--out is required"},
        BadArgs{"OptionWithoutValue", {"write-log", "--out"}, "--out needs a value"},
        BadArgs{"ZeroDays",
                {"write-log", "--out", kOut, "--days", "0"},
                "--days must be a whole number from 1 to 3660"},
        BadArgs{"TextForNumber",
                {"write-log", "--out", kOut, "--users", "many"},
                "--users must be a whole number"},
        BadArgs{"TrailingGarbage",
                {"write-log", "--out", kOut, "--seed", "12x"},
                "--seed must be a whole number"},
        BadArgs{
            "UnknownOrder", {"write-log", "--out", kOut, "--order", "mac"}, "--order must be windows|linux"},
        BadArgs{"UnknownEol", {"write-log", "--out", kOut, "--eol=cr"}, "--eol must be crlf|lf"},
        BadArgs{"UnknownHourFormat",
                {"write-log", "--out", kOut, "--hour-format", "padded"},
                "--hour-format must be"},
        BadArgs{"ImpossibleDate",
                {"write-log", "--out", kOut, "--start", "2023-02-29"},
                "--start must be a date"},
        BadArgs{
            "DateInOtherForm", {"write-log", "--out", kOut, "--start", "4/1/2024"}, "--start must be a date"},
        BadArgs{
            "TooManyRestarts", {"write-log", "--out", kOut, "--days", "1", "--restarts", "13"}, "--restarts"},
        BadArgs{"RateAboveOne",
                {"write-log", "--out", kOut, "--borrow-rate", "1.5"},
                "--borrow-rate must be a number"},
        BadArgs{"NegativeRate",
                {"write-log", "--out", kOut, "--deny-rate", "-0.1"},
                "--deny-rate must be a number"},
        BadArgs{"FeatureTwice", {"write-log", "--out", kOut, "--features", "ZEPRA,ZEPRA:2"}, "given twice"},
        BadArgs{"ZeroLicences", {"write-log", "--out", kOut, "--features", "ZEPRA:0"}, "bad licence count"},
        BadArgs{"EmptyFeatureName",
                {"write-log", "--out", kOut, "--features", "ZEPRA,,MATLAB"},
                "bad feature name"},
        BadArgs{"VendorWithBlank", {"write-log", "--out", kOut, "--vendor", "two words"}, "--vendor must be"},
        BadArgs{"HostWithAt", {"write-log", "--out", kOut, "--host", "a@b"}, "--host must be"},
        BadArgs{"PortZero", {"write-log", "--out", kOut, "--port", "0"}, "--port must be"},
        BadArgs{
            "LiveOptionForWriteLog", {"write-log", "--out", kOut, "--speed", "3"}, "unknown option --speed"},
        BadArgs{"OptionTwice", {"write-log", "--out", kOut, "--seed", "1", "--seed=2"}, "--seed given twice"},
        BadArgs{"StrayArgument", {"write-log", "--out", kOut, "extra"}, "unexpected argument \"extra\""},
        BadArgs{"LiveWithoutState", {"live", "--log", kOut}, "--state is required"},
        BadArgs{"LiveZeroSpeed",
                {"live", "--log", kOut, "--state", kState, "--speed", "0"},
                "--speed must be a number above 0"},
        BadArgs{"LiveNegativeDuration",
                {"live", "--log", kOut, "--state", kState, "--duration", "-1"},
                "--duration"},
        BadArgs{"WriteLogOptionForLive",
                {"live", "--log", kOut, "--state", kState, "--days", "2"},
                "unknown option --days"}),
    [](const testing::TestParamInfo<BadArgs>& info) { return info.param.name; });

// One help request: usage must open the output, while mentions may stand anywhere in it.
struct HelpCase {
    std::string name;
    std::vector<std::string> args;
    std::string usage;
    std::vector<std::string> mentions;
};

void PrintTo(const HelpCase& c, std::ostream* os) {
    *os << c.name;
}

class HelpTest : public testing::TestWithParam<HelpCase> {};

TEST_P(HelpTest, PrintsUsageAndSucceeds) {
    const test::RunResult run = runSim(GetParam().args);
    EXPECT_EQ(run.exitCode, 0);
    // Help that was asked for is a normal result, so it belongs on standard output and standard
    // error stays empty.
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(run.out.starts_with(GetParam().usage)) << run.out;
    for (const std::string& m : GetParam().mentions) {
        EXPECT_NE(run.out.find(m), std::string::npos) << m;
    }
}

// The mentions tie the help texts to the options. An option added to the program is not checked
// here until it is listed too.
INSTANTIATE_TEST_SUITE_P(
    Cases, HelpTest,
    testing::Values(HelpCase{"Main", {"--help"}, "Usage: flexlm-sim COMMAND", {"write-log", "live"}},
                    HelpCase{
                        "WriteLog",
                        {"write-log", "--help"},
                        "Usage: flexlm-sim write-log --out FILE",
                        {"--state", "--days", "--start", "--restarts", "--order", "--eol", "--hour-format",
                         "--vendor", "--features", "--users", "--borrow-rate", "--deny-rate", "--seed"}},
                    HelpCase{"Live",
                             {"live", "--help"},
                             "Usage: flexlm-sim live --log FILE --state FILE",
                             {"--speed", "--duration", "SIGTERM", "--order", "--eol"}}),
    [](const testing::TestParamInfo<HelpCase>& info) { return info.param.name; });

// The folder is fresh and has no subfolder "missing", so the path cannot be opened although the
// arguments are valid. Exit code 2 lets a caller tell this from a usage error, which gives 1.
TEST(CommandLineTest, AFileThatCannotBeWrittenEndsWithExitCode2) {
    const test::TempDir dir;
    const test::RunResult run = runSim({"write-log", "--out", dir.file("missing/debug.log")});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.starts_with("flexlm-sim: cannot write ")) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
}

}  // namespace
}  // namespace kova::simtest
