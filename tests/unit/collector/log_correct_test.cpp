// Reading the status utility's output: user lines and whole outputs, real and made.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "collector/log_correct.h"
#include "collector/usage_store.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/event_sink.h"
#include "core/text.h"
#include "db/tdbmodule.h"
#include "support/flexlm_data.h"

namespace kova::collector {
namespace {

// One line and what has to be read from it. The defaults let a row for a line that is no user line
// stop after isUser; the other fields are not compared for such a row.
struct UserLineCase {
    const char* line;
    bool isUser;
    bool borrowed = false;
    const char* user = "";
    const char* host = "";
    int month = 0, day = 0, hour = 0, minute = 0;
};

// The version in parentheses is the fixed point: user and host are taken from the words in front
// of it, the start from the text behind it. In "Jane Doe Jr. jane icc&f3rU7 (v10.1)" the last word
// is the display, the one before it the host, and the rest the user with its blanks.
TEST(ParseUserLine, ReadsUserHostAndStartAnchoredOnTheVersion) {
    const UserLineCase cases[] = {
        {"user1 host display (v50) (host.example.com/27004 401), start Mon 2/10 0:10", true, false, "user1",
         "host", 2, 10, 0, 10},
        // Current utilities end every user line with the client's process id.
        {"user1 host display (v50) (host.example.com/27004 401), start Mon 2/10 0:10, PID: 2924522", true,
         false, "user1", "host", 2, 10, 0, 10},
        // A user holding several licences.
        {"user2 server0161 /dev/tty (v61.9) (host3.domain.net/27002 16949), start Fri 10/20 14:59, 16 "
         "licenses",
         true, false, "user2", "server0161", 10, 20, 14, 59},
        {"cmfy212 UFR UFR0.0 (v1.00) (host3/28000 1401), start Wed 5/23 5:59, 16 licenses  (linger: 8 / 13)",
         true, false, "cmfy212", "UFR", 5, 23, 5, 59},
        // No display word.
        {"user11 server19 (v61.3) (host3.domain.net/27002 6707), start Tue 2/26 22:21, 13 licenses", true,
         false, "user11", "server19", 2, 26, 22, 21},
        // User names with blanks: the host is the last word but one before the version.
        {"Jane Doe Jr. jane icc&f3rU7 (v10.1) (host3.domain.net/27002 3404), start Wed 7/4 11:55", true,
         false, "Jane Doe Jr.", "jane", 7, 4, 11, 55},
        {"Taro Yamada PC-002 PC-002 (v2020.0) (LICSRV01/27000 12), start Mon 4/1 9:05", true, false,
         "Taro Yamada", "PC-002", 4, 1, 9, 5},
        // A display string with a comma of its own.
        {"jdoe pc7 \"a,b\" (v1.0) (srv/27000 7), start Thu 1/2 3:04", true, false, "jdoe", "pc7", 1, 2, 3, 4},
        // Vendors that print one more word after the display: the display names the host.
        {"user1 host-01 host-01:0.0 lc80a28012593569_1 (v2022.09) (srv/27000 123), start Mon 2/10 0:10", true,
         false, "user1", "host-01", 2, 10, 0, 10},
        {"user2 host-03 host-03:02594785_3 2029.01 (v2029.01) (srv/27000 9), start Tue 3/4 5:06, 2 licenses",
         true, false, "user2", "host-03", 3, 4, 5, 6},
        {"Taro Yamada host-01 host-01:0.0 lc80a2_1 (v2022.09) (srv/27000 123), start Mon 2/10 0:10", true,
         false, "Taro Yamada", "host-01", 2, 10, 0, 10},
        {"user1 ws7 /dev/pts/3 extra words (v1.0) (srv/27000 1), start Mon 2/10 0:10", true, false, "user1",
         "ws7", 2, 10, 0, 10},
        {"user1 ws7 :0 (v1.0) (srv/27000 1), start Mon 2/10 0:10", true, false, "user1", "ws7", 2, 10, 0, 10},
        {"山田 太郎 WS-08 ws-08 (v1.0) (srv/27000 1), start Mon 2/10 0:10", true, false, "山田 太郎", "WS-08",
         2, 10, 0, 10},
        // Display strings of garbage (as a real triad prints them): never the user or the PC.
        {"Administrator ServerS1 |)8<fZ)=Y[<7L$lY-p\\<6nn^Y (v61.4) (host3.domain.net/27002 3201), start Mon "
         "6/11 11:01",
         true, false, "Administrator", "ServerS1", 6, 11, 11, 1},
        {"John Doe John_D \"U,K$`Ct`0'\"C iQwgGsne<&! (v61.4) (host3.domain.net/27002 4611), start Wed 7/7 "
         "15:17",
         true, false, "John Doe", "John_D", 7, 7, 15, 17},
        {"Jane Doe Jr. jane icc&f3rU7|<7R/oW/r`?Fj_K5 (v10.1) (host3.domain.net/27002 3404), start Wed 7/4 "
         "11:55",
         true, false, "Jane Doe Jr.", "jane", 7, 4, 11, 55},
        // No host name left of a garbage word but the first word: the rule's own pick.
        {"u1 a,b c (v1.0) (srv/27000 1), start Mon 2/10 0:10", true, false, "u1", "a,b", 2, 10, 0, 10},
        // Borrowed licences are marked in front of the user.
        {"ACTIVATED kato PC-005 PC-005 (v2020.0) (LICSRV01/27000 9), start Tue 12/31 8:00", true, true,
         "kato", "PC-005", 12, 31, 8, 0},
        {"ACTIVATED Taro Yamada PC-002 PC-002 (v2020.0) (LICSRV01/27000 9), start Tue 12/31 8:00", true, true,
         "Taro Yamada", "PC-002", 12, 31, 8, 0},
        {"ACTIVATED user1 host-01 host-01:0.0 lc80a2_1 (v2022.09) (srv/27000 9), start Tue 12/31 8:00", true,
         true, "user1", "host-01", 12, 31, 8, 0},
        // Lines of a block that are no user lines.
        {"\"MATLAB\" v53, vendor: MLM, expiry: 01-jan-2099", false},
        {"floating license", false},
        {"1 RESERVATION for GROUP DED (SERVER1/1713)", false},
        {"Users of MATLAB:  (Total of 420 licenses issued;  Total of 60 licenses in use)", false},
        {"user host, start Mon 2/10 0:10", false},
        {"user (v1) (srv/1 2), start Mon 2/10 0:10", false},
        {"user host display (v50) (srv/27004 401), start Mon", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto u = ParseUserLine(c.line);
        // This has to be an ASSERT because u is dereferenced below. It also ends the test at the
        // first row that disagrees, so later rows are not tried.
        ASSERT_EQ(u.has_value(), c.isUser);
        if (!c.isUser) {
            continue;
        }
        EXPECT_EQ(u->borrowed, c.borrowed);
        EXPECT_EQ(u->user, c.user);
        EXPECT_EQ(u->host, c.host);
        // The start in a user line has a month and a day but no year. ParseCorrect has to find the
        // year from the rest of the output.
        EXPECT_EQ(u->month, c.month);
        EXPECT_EQ(u->day, c.day);
        EXPECT_EQ(u->hour, c.hour);
        EXPECT_EQ(u->minute, c.minute);
    }
}

TEST(ParseUserLine, ReadsTheLicencesOfTheUse) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"user1 server9 /dev/tty (v61.9) (host3.domain.net/27002 18856), start Fri 10/20 14:12, 16 licenses",
         16},
        {"sato PC-002 PC-002 (v2020.0) (LICSRV01/27000 101), start Thu 1/2 9:05, 8 licenses", 8},
        {"sato PC-002 PC-002 (v2020.0) (LICSRV01/27000 101), start Thu 1/2 9:05, 1 license", 1},
        {"sato PC-002 PC-002 (v2020.0) (LICSRV01/27000 101), start Thu 1/2 9:05, 4 licenses, PID: 77", 4},
        {"sato PC-002 PC-002 (v2020.0) (LICSRV01/27000 101), start Thu 1/2 9:05", 1},
        {"sato PC-002 PC-002 (v2020.0) (LICSRV01/27000 101), start Thu 1/2 9:05, PID: 8", 1},
        {"sato PC-002 PC-002 (v2020.0) (LICSRV01/27000 101), start Thu 1/2 9:05 (linger: 60 / 120)", 1},
        // A lingering use of several licences: the linger follows the licences in the same piece.
        {"cmfy212 UFR UFR0.0 (v1.00) (host3/28000 1401), start Wed 5/23 5:59, 16 licenses  (linger: 8 / 13)",
         16},
        {"sato PC-002 PC-002 (v2020.0) (LICSRV01/27000 101), start Thu 1/2 9:05, x licenses", 1},
    };
    for (const auto& [line, licences] : cases) {
        SCOPED_TRACE(line);
        const auto u = ParseUserLine(line);
        ASSERT_TRUE(u.has_value());
        EXPECT_EQ(u->licences, licences);
    }
}

// A line without a full start is simply no user line, as "start Mon" in the table above shows.
// Once date and time are there but do not read as numbers, the parser throws instead, so that a
// damaged use is not silently dropped from the result.
TEST(ParseUserLine, StartThatIsNoNumberIsAnError) {
    EXPECT_THROW(ParseUserLine("u h d (v1) (s/1 2), start Mon 2/x 0:10"), Error);
    EXPECT_THROW(ParseUserLine("u h d (v1) (s/1 2), start Mon 2-10 0:10"), Error);
}

// A correction without a database: ParseCorrect needs only the product list.
class ParseOutput : public ::testing::Test {
  protected:
    ParseOutput()
        : store(dm, backLog, events),
          correct([] { return CorrectionSettings{}; }, {products, entries, written, debugLines}, store, dm,
                  events, clock) {}

    // One PRODUCTLIST row as the service keeps it: an empty display removes the code.
    void setProduct(const std::string& code, const std::string& display) {
        products.set(code, display);
        if (display.empty()) {
            entries.erase(toUpperAscii(code));
        } else {
            entries[toUpperAscii(code)] = {code, display};
        }
    }

    bool parse(const std::string& text) {
        std::vector<std::string> lines = split(text, '\n');
        for (auto& l : lines) {
            if (!l.empty() && l.back() == '\r') {
                l.pop_back();
            }
        }
        return correct.ParseCorrect(lines);
    }
    static std::string file(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    int uses(const LiveMap& map) {
        int n = 0;
        for (const auto& [key, info] : map) {
            n += info.count;
        }
        return n;
    }

    db::TDBModule dm;
    MemoryEventSink events;
    FixedClock clock{TDateTime::fromParts(2025, 1, 2, 10, 0, 30)};
    ProductList products;
    ProductEntries entries;
    std::vector<TLogInfoAndKey> written;
    std::vector<std::string> debugLines;
    TBackLogInfo backLog;
    TUsageStore store;
    LogCorrection correct;
};

// The uses of every feature block, counted the plain way: lines with a start. A block
// whose feature line names another feature (the anonymised app1 output has one) is
// not the feature's.
std::map<std::string, int> countStarts(const std::string& text) {
    // The counter takes nothing from the parser under test. It looks at one line at a time and
    // remembers the current feature and whether the block's feature line has been met.
    std::map<std::string, int> n;
    std::string feature;
    bool named = false;
    bool seen = false;
    for (const auto& line : split(text, '\n')) {
        if (line.starts_with("Users of ")) {
            // The name lies between the 9 characters of "Users of " and the colon. In "Users of
            // MATLAB:" the colon is at 15, so 6 characters are taken.
            feature = line.substr(9, line.find(':') - 9);
            // Creates the entry with zero, so a feature without users is still registered as a
            // product and compared later.
            n[feature];
            seen = false;
        } else if (!feature.empty() && !seen && !trim(line).empty()) {
            // The first line with text after the heading is the feature line, and it decides
            // whether the block counts. Until then named still has the value of the previous
            // block, which does no harm because just blank lines lie between.
            seen = true;
            named = line.find(feature) != std::string::npos;
        } else if (named && line.find(", start ") != std::string::npos) {
            ++n[feature];
        }
    }
    return n;
}

// Status outputs of files: the repository's own, and the corpus of real ones when
// KOVA_REAL_DATA names it.
class StatusFiles : public ParseOutput, public ::testing::WithParamInterface<std::string> {
  protected:
    // The exact text "Fixtures" selects the repository's files; any other parameter means the
    // corpus. It must match the value given to the suite below.
    bool fixtures() const { return GetParam() == "Fixtures"; }
    // The folder of this run's outputs, or empty with the reason to skip.
    std::filesystem::path folder(std::string& why) const {
        if (fixtures()) {
            return test::fixtureData() / "lmstat";
        }
        return test::realData("lmstat", why).value_or(std::filesystem::path());
    }
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in. In a
// helper it would leave the helper and the test would run on with an empty folder.
#define KOVA_OUTPUTS_OR_SKIP(var)                       \
    std::string var##Why;                               \
    const std::filesystem::path var = folder(var##Why); \
    if (var.empty()) {                                  \
        GTEST_SKIP() << var##Why;                       \
    }

TEST_P(StatusFiles, EveryListedUseIsCounted) {
    KOVA_OUTPUTS_OR_SKIP(dir);
    int checked = 0;
    for (const auto& path : test::filesIn(dir)) {
        SCOPED_TRACE(path.filename().string());
        const std::string text = file(path);
        const auto expected = countStarts(text);
        int total = 0;
        for (const auto& [feature, n] : expected) {
            setProduct(feature, feature + "_P");
            total += n;
        }
        if (total == 0) {
            entries.clear();
            products.clear();
            continue;  // no uses listed (a server down, an empty server)
        }
        ++checked;
        ASSERT_TRUE(parse(text));
        EXPECT_EQ(uses(correct.LiveInUse()), total);
        EXPECT_TRUE(correct.LiveBorrowed().empty());
        // Feature by feature: a longer name that begins with a shorter one keeps its users.
        for (const auto& [feature, n] : expected) {
            int got = 0;
            for (const auto& [key, info] : correct.LiveInUse()) {
                if (info.productCode == feature) {
                    got += info.count;
                    EXPECT_EQ(info.product, feature + "_P");
                    EXPECT_EQ(info.status, "USE");
                    EXPECT_EQ(key, info.pcID + "=" + feature);
                }
            }
            EXPECT_EQ(got, n) << feature;
        }
        entries.clear();
        products.clear();
    }
    EXPECT_GT(checked, 0) << "no output in " << dir << " lists a use";
}

TEST_P(StatusFiles, CurrentUtilityLinesGiveUserHostAndStart) {
    KOVA_OUTPUTS_OR_SKIP(dir);
    // A double-spaced output of a current utility with several version blocks.
    struct Expected {
        const char* file;
        const char* server;
        const char* key;
        const char* user;
        const char* pc;
    };
    const Expected e = fixtures()
                           ? Expected{"double-spaced.txt", "LICSRV7", "CADPC01=MATLAB", "KATO", "CADPC01"}
                           : Expected{"mjtrangoni__flexlm_exporter__collector_fixtures_lmstat_app6.txt",
                                      "SERVER1", "F1UXXXX=MATLAB", "USER1", "F1UXXXX"};
    if (!std::filesystem::exists(dir / e.file)) {
        GTEST_SKIP() << e.file << " is not in " << dir;
    }
    setProduct("MATLAB", "Matlab");
    ASSERT_TRUE(parse(file(dir / e.file)));
    EXPECT_EQ(correct.ServerName(), e.server);
    const auto& live = correct.LiveInUse();
    ASSERT_EQ(live.count(e.key), 1u);
    const TLogInfo& first = live.at(e.key);
    EXPECT_EQ(first.userID, e.user);
    EXPECT_EQ(first.userPC, std::string(e.user) + "@" + e.pc);
    EXPECT_EQ(LogInfoToDateTime(first), TDateTime::fromParts(2026, 3, 16, 8, 13, 0));
    EXPECT_EQ(first.procID, "CorrectedByLmutil");
    EXPECT_EQ(correct.CorrectTime(), TDateTime::fromParts(2025, 1, 2, 10, 0, 30));
}

TEST_P(StatusFiles, ServerDownOrUnknownFeatures) {
    KOVA_OUTPUTS_OR_SKIP(dir);
    const std::string down = fixtures()
                                 ? "server-down.txt"
                                 : "mjtrangoni__flexlm_exporter__collector_fixtures_lmstat_server_down.txt";
    const std::string triad = fixtures() ? "triad-reservations.txt"
                                         : "mjtrangoni__flexlm_exporter__collector_fixtures_lmstat_app1.txt";
    if (!std::filesystem::exists(dir / down) || !std::filesystem::exists(dir / triad)) {
        GTEST_SKIP() << down << " or " << triad << " is not in " << dir;
    }
    // One server of three down: the others still answer.
    setProduct("feature1", "F1");
    EXPECT_TRUE(parse(file(dir / down)));
    EXPECT_TRUE(correct.LiveInUse().empty());
    EXPECT_EQ(correct.ServerName(), "");  // three servers: no single host
    // The whole server down.
    EXPECT_FALSE(
        parse("lmutil - Copyright (c) 1989-2019 Flexera. All Rights Reserved.\n"
              "Flexible License Manager status on Thu 1/2/2025 10:00\n\n"
              "Error getting status: Cannot connect to license server system. (-15,10:10061 "
              "\"WinSock: Connection refused\")\n"));
    setProduct("NOT_SERVED", "X");
    setProduct("feature1", "");
    EXPECT_FALSE(parse(file(dir / triad)));
    EXPECT_FALSE(parse("Users of NOT_SERVED:  (Total of 1 license issued;  Total of 0 licenses in use)\n"));
    EXPECT_FALSE(parse(""));
}

// The parameter also becomes the end of the test's name, where GoogleTest allows letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Sources, StatusFiles, ::testing::Values("Fixtures", "RealCorpus"),
                         [](const auto& info) { return info.param; });

// Puts a status header in front of the given feature blocks. The date is inserted as it is, so a
// test can pass one that does not read; the weekday stays "Thu" whatever the date.
std::string status(const std::string& date, const std::string& blocks) {
    return "lmutil - Copyright (c) 1989-2019 Flexera. All Rights Reserved.\n"
           "Flexible License Manager status on Thu " +
           date +
           "\n\nLicense server status: 27000@LICSRV01\n"
           "Feature usage info:\n\n" +
           blocks;
}

TEST_F(ParseOutput, MadeOutputsCoverTheEdges) {
    setProduct("ZEPRA", "ZEPRA");
    setProduct("ZEPRA_JPN", "ZEPRA J");
    setProduct("ZEPRA_JPN_X", "ZEPRA JX");
    setProduct("EMPTY", "Empty");
    const std::string blocks =
        "Users of ZEPRA:  (Total of 9 licenses issued;  Total of 1 license in use)\n\n"
        "  \"ZEPRA\" v1, vendor: zepralm\n  floating license\n\n"
        "    a PC-1 PC-1 (v1) (LICSRV01/27000 1), start Mon 12/30 9:00\n\n"
        "Users of EMPTY:  (Total of 1 license issued;  Total of 0 licenses in use)\n\n"
        "Users of ZEPRA_JPN_X:  (Total of 9 licenses issued;  Total of 2 licenses in use)\n\n\n"
        "  \"ZEPRA_JPN_X\" v1, vendor: zepralm\n  floating license\n\n"
        "    b PC-2 PC-2 (v1) (LICSRV01/27000 2), start Mon 12/30 9:00, PID: 77\n"
        "    b PC-2 PC-2 (v1) (LICSRV01/27000 3), start Mon 12/30 9:01, PID: 78\n"
        "    ACTIVATED c PC-3 PC-3 (v1) (LICSRV01/27000 4), start Thu 1/2 7:00\n\n"
        "Users of ZEPRA_JPN:  (Total of 9 licenses issued;  Total of 1 license in use)\n\n"
        "  \"ZEPRA_JPN\" v1, vendor: zepralm\n  floating license\n\n"
        "    d PC-4 PC-4 (v1) (LICSRV01/27000 5), start Thu 1/2 7:30\n";
    ASSERT_TRUE(parse(status("1/2/2025 10:00", blocks)));
    const auto& live = correct.LiveInUse();
    const auto& borrowed = correct.LiveBorrowed();
    // ZEPRA stays out; "Users of ZEPRA_JPN" does not find the longer name's block.
    EXPECT_EQ(live.size(), 2u);
    ASSERT_EQ(live.count("pc-2=zepra_jpn_x"), 1u);
    EXPECT_EQ(live.at("PC-2=ZEPRA_JPN_X").count, 2);
    EXPECT_EQ(LogInfoToDateTime(live.at("PC-2=ZEPRA_JPN_X")), TDateTime::fromParts(2024, 12, 30, 9, 0, 0));
    ASSERT_EQ(live.count("PC-4=ZEPRA_JPN"), 1u);
    EXPECT_EQ(live.at("PC-4=ZEPRA_JPN").count, 1);
    EXPECT_EQ(LogInfoToDateTime(live.at("PC-4=ZEPRA_JPN")), TDateTime::fromParts(2025, 1, 2, 7, 30, 0));
    ASSERT_EQ(borrowed.size(), 1u);
    EXPECT_EQ(borrowed.at("PC-3=ZEPRA_JPN_X").content, "ACTIVATED");
    EXPECT_EQ(borrowed.at("PC-3=ZEPRA_JPN_X").userID, "c");
    EXPECT_EQ(correct.ServerName(), "LICSRV01");

    // A header whose date does not read, or a header with other words, is no header.
    EXPECT_FALSE(parse(status("1/x/2025 10:00", blocks)));
    EXPECT_FALSE(parse(status("1/2/2025 at 10:00", blocks)));
    // A user line whose start does not read fails the run.
    EXPECT_THROW(
        parse(status("1/2/2025 10:00",
                     "Users of EMPTY:\n\n  \"EMPTY\" v1\n    u h d (v1) (s/1 2), start Mon 1/x 9:00\n")),
        Error);
}

}  // namespace
}  // namespace kova::collector
