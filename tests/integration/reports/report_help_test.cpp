// kova_report's help: every command says its options, their defaults and an example,
// in Japanese like the other programs.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child_process.h"

namespace kova::test {
namespace {

#ifdef KOVA_REPORT_BIN
// The path comes from the build as a macro, and the tests start that binary as a child process and
// judge its exit code and output.
const std::string kReport = KOVA_REPORT_BIN;
#else
// Left empty when the macro is not defined, so the file still compiles; both tests check for the
// empty path first and skip.
const std::string kReport;
#endif

// The command serves three times: as the argument passed, in the usage line and in the example
// line expected back.
struct HelpCase {
    const char* command;
    // Checked one way: an option listed here must be in the help, but one that the help shows and
    // this list lacks goes unnoticed, so a new option has to be added by hand.
    std::vector<std::string> options;  // every option the command takes
};

const HelpCase kCases[] = {
    {"state",
     {"--now", "--products", "--server", "--rental", "--no-rental", "--by-server", "--count", "--out",
      "--format"}},
    {"trend",
     {"--from", "--to", "--now", "--unit", "--method", "--item", "--span", "--band", "--weekdays", "--user",
      "--user-field", "--pc", "--pc-field", "--products", "--server", "--count", "--out", "--format"}},
    {"rate",
     {"--from", "--to", "--now", "--kind", "--rental", "--no-rental", "--blank", "--band", "--weekdays",
      "--user", "--user-field", "--pc", "--pc-field", "--products", "--server", "--count", "--out",
      "--format"}},
    {"total",
     {"--from", "--to", "--now", "--item", "--band", "--weekdays", "--user", "--user-field", "--pc",
      "--pc-field", "--products", "--server", "--count", "--out", "--format"}},
    {"list",
     {"--from", "--to", "--now", "--items", "--band", "--weekdays", "--user", "--user-field", "--pc",
      "--pc-field", "--products", "--server", "--count", "--out", "--format"}},
    {"dist",
     {"--from", "--to", "--now", "--unit", "--items", "--band", "--weekdays", "--user", "--user-field",
      "--pc", "--pc-field", "--products", "--server", "--count", "--out", "--format"}},
    {"sync", {"--clear"}},
    {"servers", {"--out", "--format", "--headers"}},
    {"expiry", {"--now", "--server", "--out", "--format", "--headers"}},
};

TEST(ReportHelp, EveryCommandSaysItsOptionsDefaultsAndAnExample) {
    if (kReport.empty()) {
        GTEST_SKIP() << "kova_report is not built";
    }
    for (const HelpCase& c : kCases) {
        for (const char* help : {"--help", "-h"}) {
            SCOPED_TRACE(std::string(c.command) + " " + help);
            // After other options too: the help is shown, nothing is opened.
            const RunResult r = runProcess({kReport, c.command, "--out", "/nonexistent/x.csv", help});
            EXPECT_EQ(r.exitCode, 0) << r.err;
            // rfind from position 0 can match only at the very start, so any output ahead of the
            // usage line gives npos and fails.
            EXPECT_EQ(r.out.rfind(std::string("使い方: kova_report ") + c.command, 0), 0u) << r.out;
            for (const std::string& option : c.options) {
                // The two leading spaces ask for the option as it stands in an indented line;
                // after a single space, as in running text, it does not count.
                EXPECT_NE(r.out.find("  " + option), std::string::npos) << option << " missing in\n" << r.out;
            }
            // sync is let off the word for a default; its one option in the table is --clear.
            if (std::string(c.command) != "sync") {
                EXPECT_NE(r.out.find("既定"), std::string::npos) << r.out;
            }
            // The example must stand directly under its heading and be for the same command: for
            // state, "例:", a line break, then "  kova_report state".
            EXPECT_NE(r.out.find("例:\n  kova_report " + std::string(c.command)), std::string::npos) << r.out;
            EXPECT_TRUE(r.err.empty()) << r.err;
        }
    }
}

TEST(ReportHelp, WithoutACommandListsTheCommands) {
    if (kReport.empty()) {
        GTEST_SKIP() << "kova_report is not built";
    }
    const RunResult help = runProcess({kReport, "--help"});
    EXPECT_EQ(help.exitCode, 0) << help.err;
    EXPECT_EQ(help.out.rfind("使い方: kova_report", 0), 0u) << help.out;
    // The same nine commands as in kCases, so a new command belongs in both places.
    for (const char* command :
         {"sync", "state", "trend", "rate", "total", "list", "dist", "servers", "expiry"}) {
        EXPECT_NE(help.out.find(std::string("  ") + command), std::string::npos) << command << "\n"
                                                                                 << help.out;
    }
    // A wrong word still fails with one line that points at the help.
    const RunResult wrong = runProcess({kReport, "trend", "--bogus"});
    // Help that was asked for exits with 0 on stdout; a usage error exits with 2 and writes to
    // stderr.
    EXPECT_EQ(wrong.exitCode, 2);
    EXPECT_NE(wrong.err.find("--help"), std::string::npos) << wrong.err;
    // No arguments at all counts as a usage error too, not as a request for the list.
    const RunResult none = runProcess({kReport});
    EXPECT_EQ(none.exitCode, 2);
    EXPECT_NE(none.err.find("--help"), std::string::npos) << none.err;
}

}  // namespace
}  // namespace kova::test
