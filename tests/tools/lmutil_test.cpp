// The lmutil stand-in: the simulated server's state as `lmutil lmstat -a -c` prints it.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/text.h"
#include "flexlm-sim/server_state.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kova::simtest {
namespace {

// Shared starting point of the tests, which copy it and change single fields. The order of the
// features matters: later tests reach ZEPRA_JPN as features[1] and MATLAB as features[2].
flexsim::ServerState sampleState() {
    flexsim::ServerState s;
    s.host = "LICSRV01";
    s.port = 27000;
    s.vendor = "zepralm";
    s.lmVersion = "11.16.2";
    s.licenseFile = "C:\\ZEPRA\\License\\license.dat";
    s.up = true;
    s.started = TDateTime::fromParts(2024, 4, 1, 6, 49, 4);
    s.lastLine = TDateTime::fromParts(2024, 4, 2, 9, 30, 0);
    // In a holder the number before the start time is printed after the port (880 in
    // "LICSRV01/27000 880"), true puts ACTIVATED before the user, and the last number is the
    // licence count. MATLAB thus has 2 + 1 = 3 licences in use from two holders. One user name
    // holds a space and one is not ASCII, so both must come through the state file and the output
    // unchanged.
    s.features = {
        {"ZEPRA",
         40,
         "2020.0",
         {{"suzuki", "PC-004", "PC-004", "2020.0", 880, TDateTime::fromParts(2024, 4, 1, 8, 35, 0), true,
           1}}},
        {"ZEPRA_JPN", 1, "2020.0", {}},
        {"MATLAB",
         10,
         "9.1",
         {{"Taro Yamada", "PC-002", "PC-002", "9.1", 12, TDateTime::fromParts(2024, 4, 2, 9, 5, 0), false, 2},
          {"山田", "PC-003", "PC-003", "9.1", 13, TDateTime::fromParts(2024, 3, 29, 17, 0, 0), false, 1}}},
    };
    return s;
}

// The state travels through a file: run() saves it, and the program, started as a child process,
// is told the path by its environment.
class Lmutil : public ::testing::Test {
  protected:
    test::RunResult run(const flexsim::ServerState& state, const std::string& portAtHost,
                        std::vector<std::string> env = {}) {
        flexsim::saveState(statePath, state);
        env.push_back("FLEXLM_SIM_STATE=" + statePath);
        // The fixed clock makes the status line predictable: "Tue 4/2/2024 9:30" in the expected
        // texts comes from this value.
        env.push_back("FLEXLM_SIM_NOW=2024-04-02 09:30:00");
        return test::runProcess({LMUTIL_PATH, "lmstat", "-a", "-c", portAtHost}, {}, env);
    }

    // Must stay declared before statePath, whose initialiser already uses it.
    test::TempDir dir;
    std::string statePath = dir.file("server.state");
};

TEST_F(Lmutil, PrintsTheStatusOfARunningServer) {
    // The host is given in lower case while the state has LICSRV01: the name must match regardless
    // of case, and the output shows the state's spelling.
    const auto r = run(sampleState(), "27000@licsrv01");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Compared as a whole, so blank lines and spacing count too. The text also fixes the singular
    // and plural forms ("1 license", "0 licenses") and that ZEPRA_JPN, with no holders, gets its
    // total but no detail block.
    EXPECT_EQ(r.out,
              "lmutil - Copyright (c) 1989-2019 Flexera. All Rights Reserved.\n"
              "Flexible License Manager status on Tue 4/2/2024 9:30\n"
              "\n"
              "[Detecting lmgrd processes...]\n"
              "License server status: 27000@LICSRV01\n"
              "    License file(s) on LICSRV01: C:\\ZEPRA\\License\\license.dat:\n"
              "\n"
              "LICSRV01: license server UP (MASTER) v11.16.2\n"
              "\n"
              "Vendor daemon status (on LICSRV01):\n"
              "\n"
              "  zepralm: UP v11.16.2\n"
              "Feature usage info:\n"
              "\n"
              "Users of ZEPRA:  (Total of 40 licenses issued;  Total of 1 license in use)\n"
              "\n"
              "  \"ZEPRA\" v2020.0, vendor: zepralm, expiry: permanent(no expiration date)\n"
              "  floating license\n"
              "\n"
              "    ACTIVATED suzuki PC-004 PC-004 (v2020.0) (LICSRV01/27000 880), start Mon 4/1 8:35\n"
              "\n"
              "Users of ZEPRA_JPN:  (Total of 1 license issued;  Total of 0 licenses in use)\n"
              "\n"
              "Users of MATLAB:  (Total of 10 licenses issued;  Total of 3 licenses in use)\n"
              "\n"
              "  \"MATLAB\" v9.1, vendor: zepralm, expiry: permanent(no expiration date)\n"
              "  floating license\n"
              "\n"
              "    Taro Yamada PC-002 PC-002 (v9.1) (LICSRV01/27000 12), start Tue 4/2 9:05, 2 licenses\n"
              "    山田 PC-003 PC-003 (v9.1) (LICSRV01/27000 13), start Fri 3/29 17:00\n"
              "\n");
}

TEST_F(Lmutil, CurrentVersionsPrintTwoEmptyLinesAndProcessIds) {
    auto s = sampleState();
    // Version and order are changed together, so the test does not tell which of them causes which
    // difference in the output.
    s.lmVersion = "11.19.6";
    s.order = flexsim::Order::linux;
    const auto r = run(s, "27000@LICSRV01");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto lines = split(r.out, '\n');
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[Detecting lmgrd processes...]"), 0);
    const auto users =
        std::find(lines.begin(), lines.end(),
                  "Users of MATLAB:  (Total of 10 licenses issued;  Total of 3 licenses in use)");
    // An assertion that stops the test, because the lines below index forward from this position
    // and would read past the end if the heading were missing.
    ASSERT_NE(users, lines.end());
    EXPECT_EQ(users[1], "");
    EXPECT_EQ(users[2], "");
    EXPECT_EQ(users[3], "  \"MATLAB\" v9.1, vendor: zepralm, expiry: permanent(no expiration date)");
    // Counted from the heading: 1 and 2 are the empty lines, 3 is the feature line, 4 and 5 the
    // licence type and a blank, 6 the first holder. Just the start is compared, since the text
    // after "PID: " is not fixed by the test.
    EXPECT_TRUE(
        users[6].starts_with("    Taro Yamada PC-002 PC-002 (v9.1) (LICSRV01/27000 12), start Tue 4/2 "
                             "9:05, 2 licenses, PID: "))
        << users[6];
}

TEST_F(Lmutil, ServerDownOrNotNamedCannotBeReached) {
    auto down = sampleState();
    down.up = false;
    struct Case {
        const char* name;
        flexsim::ServerState state;
        std::string portAtHost;
    };
    // The last three cases use a running server, so the address alone must cause the failure: port
    // and host both have to match, and a port without a host is not enough.
    const Case cases[] = {
        {"server down", down, "27000@LICSRV01"},
        {"other port", sampleState(), "27001@LICSRV01"},
        {"other host", sampleState(), "27000@LICSRV02"},
        {"no host", sampleState(), "27000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = run(c.state, c.portAtHost);
        // An unreachable server still ends with exit code 0, so a caller has to recognise the
        // failure from the printed text.
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out,
                  "lmutil - Copyright (c) 1989-2019 Flexera. All Rights Reserved.\n"
                  "Flexible License Manager status on Tue 4/2/2024 9:30\n"
                  "\n"
                  "[Detecting lmgrd processes...]\n"
                  "Error getting status: Cannot connect to license server system. (-15,10:10061 \"WinSock: "
                  "Connection refused\")\n");
    }
}

// What a watched server can look like: a triad with a host down, the vendor daemon
// down, expiry dates, reservations and queued requests, in the shapes real servers print.
TEST_F(Lmutil, PrintsTheShapesOfAWatchedServer) {
    auto s = sampleState();
    // The state's own host is printed as MASTER; the peers follow it in the server list with the
    // same port 27000, and the flag decides between UP and the connection error.
    s.peers = {{"LICSRV02", true}, {"LICSRV03", false}};
    // A date in this form is printed as "20-apr-2024", whereas "01-jan-0000" below is expected to
    // appear exactly as it was given.
    s.features[1].expiry = "2024-04-20";
    s.features[1].holders.push_back(
        {"sato", "PC-005", "PC-005", "2020.0", 90, TDateTime::fromParts(2024, 4, 2, 9, 0, 0), false, 1});
    s.features[2].expiry = "01-jan-0000";
    // Reservations count as licences in use, waiting requests do not: MATLAB has 3 held + 4 + 1
    // reserved = 8 in use, without the 2 that ito is queued for.
    s.features[2].reservations = {{4, "GROUP", "DESIGN"}, {1, "HOST", "PC-009"}};
    s.features[2].queued = {{"ito", "PC-006", "PC-006", "9.1", 77, 2}};
    // Without any holder, the one reservation must still give a detail block and a total of 1 in
    // use.
    s.features.push_back({"OLD_CAD", 2, "1.0", {}});
    s.features.back().expiry = "2024-03-31";
    s.features.back().reservations = {{1, "USER", "kato"}};
    const auto r = run(s, "27000@LICSRV01");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto lines = split(r.out, '\n');
    const std::vector<std::string> want = {
        "License server status: 27000@LICSRV01,27000@LICSRV02,27000@LICSRV03",
        "LICSRV01: license server UP (MASTER) v11.16.2",
        "LICSRV02: license server UP v11.16.2",
        "LICSRV03: Cannot connect to license server system. (-15,10:10061 \"WinSock: Connection refused\")",
        "  \"ZEPRA_JPN\" v2020.0, vendor: zepralm, expiry: 20-apr-2024",
        "Users of MATLAB:  (Total of 10 licenses issued;  Total of 8 licenses in use)",
        "  \"MATLAB\" v9.1, vendor: zepralm, expiry: 01-jan-0000",
        "\t4 RESERVATIONs for GROUP DESIGN (LICSRV01/27000)",
        "\t1 RESERVATION for HOST PC-009 (LICSRV01/27000)",
        "    ito PC-006 PC-006 (v9.1) (LICSRV01/27000 77) queued for 2 licenses",
        "Users of OLD_CAD:  (Total of 2 licenses issued;  Total of 1 license in use)",
        "  \"OLD_CAD\" v1.0, vendor: zepralm, expiry: 31-mar-2024",
        "\t1 RESERVATION for USER kato (LICSRV01/27000)",
    };
    // Each line must occur exactly once; their order is not checked here.
    for (const std::string& line : want) {
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line << "\n" << r.out;
    }

    // The hosts stay up and just the vendor daemon goes down. The features are still listed with
    // their issued number, but an error takes the place of the usage total.
    s.vendorUp = false;
    const auto down = run(s, "27000@LICSRV01");
    ASSERT_EQ(down.exitCode, 0) << down.err;
    const auto downLines = split(down.out, '\n');
    EXPECT_EQ(std::count(downLines.begin(), downLines.end(),
                         "  zepralm: The desired vendor daemon is down. (-97,121)"),
              1)
        << down.out;
    EXPECT_EQ(down.out.find("Users of MATLAB:  (Total"), std::string::npos) << "no counts without the daemon";
    EXPECT_NE(down.out.find("Users of MATLAB:  (Error: 10 licenses, Cannot connect"), std::string::npos);
}

TEST_F(Lmutil, FindsTheStateFileBesideItself) {
    const std::string copy = dir.file("lmutil");
    // The copy lies in the test's own folder, so the state file saved beside it under the name
    // flexlm-sim.state cannot be mixed up with one next to the built program.
    std::filesystem::copy_file(LMUTIL_PATH, copy);
    flexsim::saveState(dir.file("flexlm-sim.state"), sampleState());
    const auto r = test::runProcess({copy, "lmstat", "-a", "-c", "27000@LICSRV01"}, {},
                                    {"FLEXLM_SIM_STATE=", "FLEXLM_SIM_NOW=2024-04-02 09:30:00"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Users of MATLAB:"), std::string::npos);
}

TEST_F(Lmutil, BadArgumentsAndMissingStateFail) {
    // Covers no arguments at all, missing options, an option without its value, another subcommand
    // and an unknown option.
    const std::vector<std::vector<std::string>> bad = {{},
                                                       {"lmstat"},
                                                       {"lmstat", "-a"},
                                                       {"lmstat", "-a", "-c"},
                                                       {"lmdown", "-c", "27000@H"},
                                                       {"lmstat", "-x", "-c", "1@H"}};
    for (const auto& args : bad) {
        std::vector<std::string> argv{LMUTIL_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        // No state has been saved in this test yet, so the file does not exist. Getting the usage
        // text and code 1 instead of code 2 shows that the arguments are checked before the state
        // is read.
        const auto r = test::runProcess(argv, {}, {"FLEXLM_SIM_STATE=" + statePath});
        EXPECT_EQ(r.exitCode, 1) << testing::PrintToString(args);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with("lmutil: usage:")) << r.err;
    }
    // With valid arguments a missing state file gives its own exit code, 2, and the message names
    // the file.
    auto r = test::runProcess({LMUTIL_PATH, "lmstat", "-a", "-c", "27000@LICSRV01"}, {},
                              {"FLEXLM_SIM_STATE=" + dir.file("missing.state")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("missing.state"), std::string::npos);
    // run() appends its valid FLEXLM_SIM_NOW after this entry. The expected failure therefore
    // relies on the child seeing the first of the two; otherwise this call would equal the
    // successful ones.
    r = run(sampleState(), "27000@LICSRV01", {"FLEXLM_SIM_NOW=yesterday"});
    EXPECT_EQ(r.exitCode, 1);
}

}  // namespace
}  // namespace kova::simtest
