#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "flexlm-sim/server_state.h"
#include "log_analysis.h"
#include "support/temp_dir.h"

namespace kova::flexsim {
namespace {

// The holders cover the shapes the text form has to carry: a blank in a user name, a non-ASCII
// name, one user holding two features, borrowed and ordinary licences, three licences in one
// checkout, and a feature with no holder.
ServerState sampleState() {
    ServerState s;
    s.host = "LICSRV01";
    s.port = 27000;
    s.vendor = "zepralm";
    s.vendorPort = 27001;
    s.order = Order::linux;
    s.lmVersion = "11.16.2";
    s.licenseFile = "/opt/zepra/license/license.dat";
    s.lmgrdPid = 4711;
    s.vendorPid = 4712;
    s.up = true;
    s.started = TDateTime::fromParts(2024, 4, 1, 7, 5, 3);
    // Lies just past midnight on the day after the start, so a form that kept only the time of day
    // would not compare equal.
    s.lastLine = TDateTime::fromParts(2024, 4, 2, 0, 0, 1);
    s.nextHandle = 1234;
    s.features = {
        {"ZEPRA",
         40,
         "2020.0",
         {{"Taro Yamada", "PC-002", "PC-002", "2020.0", 201, TDateTime::fromParts(2024, 4, 1, 9, 0, 0), true,
           1}}},
        {"ZEPRA_PRO_JPN",
         3,
         "2020.0",
         {{"Taro Yamada", "PC-002", "PC-002", "2020.0", 202, TDateTime::fromParts(2024, 4, 1, 9, 0, 0), true,
           1},
          {"山田", "PC-003", "PC-003", "2020.0", 230, TDateTime::fromParts(2024, 4, 1, 23, 59, 59), false,
           1}}},
        {"MATLAB",
         10,
         "41",
         {{"tanaka", "PC-001", "PC-001", "41", 240, TDateTime::fromParts(2024, 4, 1, 10, 30, 0), false, 3}}},
        {"ZP21_CAM_JPN", 1, "2021.0", {}},
    };
    return s;
}

TEST(ServerStateTest, TextFormRoundTrips) {
    const ServerState s = sampleState();
    EXPECT_EQ(parseState(formatState(s)), s);
    ServerState windows = s;
    windows.order = Order::windows;
    windows.up = false;
    windows.licenseFile = "C:\\ZEPRA\\License\\license.dat";
    EXPECT_EQ(parseState(formatState(windows)), windows);
    // A watched server: a triad, the vendor daemon down, expiry dates, reservations, a queue.
    ServerState watched = s;
    watched.vendorUp = false;
    watched.peers = {{"LICSRV02", true}, {"LICSRV03", false}};
    watched.features[0].expiry = "2025-01-22";
    watched.features[1].expiry = "1-jan-0";
    watched.features[2].expiry = "01-jan-0000";
    watched.features[2].reservations = {{4, "GROUP", "DESIGN"}};
    watched.features[2].queued = {{"Ito Jiro", "PC-006", "PC-006", "41", 77, 2}};
    EXPECT_EQ(parseState(formatState(watched)), watched);
}

TEST(ServerStateTest, FileRoundTripsAndAMissingFileIsNoState) {
    const test::TempDir dir;
    // Nothing has created "sub" yet, so the load meets a missing directory and the save has to
    // create it.
    const std::filesystem::path file = dir.path() / "sub" / "state.txt";
    EXPECT_EQ(loadState(file), std::nullopt);
    saveState(file, sampleState());
    EXPECT_EQ(loadState(file), sampleState());
    EXPECT_EQ(simtest::readFile(file), formatState(sampleState()));
}

TEST(ServerStateTest, ReadsCrLfLinesAndSkipsComments) {
    std::string text = formatState(sampleState());
    std::string crlf;
    for (char c : text) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    crlf.insert(crlf.find('\n') + 1, "# written by hand\r\n\r\n");
    EXPECT_EQ(parseState(crlf), sampleState());
}

TEST(ServerStateTest, RefusesValuesItCouldNotReadBack) {
    ServerState s = sampleState();
    // Fields are separated by tabs, so a tab inside a name would shift the fields after it when
    // read.
    s.features[0].holders[0].user = "tab\tname";
    EXPECT_THROW(formatState(s), Error);
}

struct BadState {
    std::string name;
    std::string text;
    std::string message;  // part of the error
};

void PrintTo(const BadState& c, std::ostream* os) {
    *os << c.name;
}

class BadStateTest : public testing::TestWithParam<BadState> {};

TEST_P(BadStateTest, IsRefusedWithTheLine) {
    // A try block instead of EXPECT_THROW, because the message itself is checked.
    try {
        parseState(GetParam().text);
        FAIL() << "accepted";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
    }
}

const std::string kHead = "flexlm-sim-state\t1\nhost\tH\nvendor\tv\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, BadStateTest,
    testing::Values(
        BadState{"Empty", "", "empty"},
        BadState{"OtherFile", "something else\n", "line 1: not a flexlm-sim state file"},
        BadState{"NewerFormat", "flexlm-sim-state\t2\n", "line 1: unsupported format version"},
        BadState{"UnknownKey", kHead + "colour\tred\n", "line 4: unknown key \"colour\""},
        BadState{"BadPort", kHead + "port\t27k\n", "line 4: bad port"},
        BadState{"BadPlatform", kHead + "platform\tmac\n", "line 4: bad platform"},
        BadState{"BadTime", kHead + "started\t2024-04-01 25:00:00\n", "line 4: bad start time"},
        BadState{"ShortFeature", kHead + "feature\tZEPRA\t3\n", "line 4: feature needs 3 field(s)"},
        BadState{"DoubleFeature", kHead + "feature\tF\t1\t1.0\nfeature\tF\t2\t1.0\n",
                 "line 5: feature F listed twice"},
        BadState{"HolderOfUnknownFeature", kHead + "holder\tF\tu\th\th\t1.0\t1\t2024-04-01 09:00:00\t0\t1\n",
                 "line 4: holder of unknown feature F"},
        BadState{"BadBorrowedFlag",
                 kHead + "feature\tF\t1\t1.0\nholder\tF\tu\th\th\t1.0\t1\t2024-04-01 09:00:00\tyes\t1\n",
                 "line 5: bad borrowed flag"},
        BadState{"BadExpiry", kHead + "feature\tF\t1\t1.0\tsoon\n", "line 4: bad expiry \"soon\""},
        BadState{"ReservationOfUnknownFeature", kHead + "reservation\tF\t2\tGROUP\tG\n",
                 "line 4: reservation of unknown feature F"},
        BadState{"BadPeer", kHead + "peer\tH2\tmaybe\n", "line 4: bad peer status"},
        BadState{"BadVendorDaemon", kHead + "vendor_daemon\tgone\n", "line 4: bad vendor daemon status"},
        BadState{"NoHost", "flexlm-sim-state\t1\nvendor\tv\n", "no host"}),
    [](const testing::TestParamInfo<BadState>& info) { return info.param.name; });

}  // namespace
}  // namespace kova::flexsim
