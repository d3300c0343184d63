// The text exposition of the service's metrics: escaping, values and the families.
#include "service/worker/service_metrics.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace kova::collector {
namespace {

// These tests pin down the exact text that the metrics code produces, byte for byte where they
// can. The first three feed single values to the escaping and number helpers, and the next formats
// a hand-filled MetricsState and checks it line by line. The last three work on text that changes
// between scrapes: what several pollers hand in, how far a log file has been handled, and state
// that becomes visible only once published. The tests share only the line splitter and keep no
// state between them.
TEST(MetricsText, EscapesLabelValuesAsTheFormatSays) {
    struct Case {
        std::string in;
        std::string out;
    };
    // In the raw strings \n is two characters, a backslash and an n, while in the ordinary
    // literals it is a real newline. So the sixth case turns three characters (backslash, quote,
    // newline) into six.
    const Case cases[] = {
        {"ZEPRA_JPN", "ZEPRA_JPN"},
        {"", ""},
        {R"(say "hi")", R"(say \"hi\")"},
        {R"(C:\cad\bin)", R"(C:\\cad\\bin)"},
        {"two\nlines", R"(two\nlines)"},
        {"\\\"\n", R"(\\\"\n)"},
        {"ゼプラ設計", "ゼプラ設計"},                         // UTF-8 passes through
        {"tab\tand cr\r", "tab\tand cr\r"},                   // only the three are escaped
        {"\\n is not a newline", R"(\\n is not a newline)"},  // a backslash before n stays literal
        {"末尾\\", "末尾\\\\"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EscapeLabelValue(c.in), c.out) << c.in;
    }
}

// Unlike a label value, help text stands outside quotes, so only the backslash and the newline
// change. The input joins a raw literal to an ordinary one to get a real newline after the single
// backslash and c.
TEST(MetricsText, EscapesHelpTextButNotItsQuotes) {
    EXPECT_EQ(EscapeHelp(R"(a "b" \c)"
                         "\nd"),
              R"(a "b" \\c\nd)");
}

TEST(MetricsText, WritesValuesInTheirShortestExactForm) {
    struct Case {
        double in;
        const char* out;
    };
    // Timestamps must keep plain digits, though 1.7e+09 would be shorter than 1700000000.
    // 9007199254740993 is 2^53 + 1, which a double cannot hold: the literal itself rounds to the
    // even neighbour ending in 2 before the function sees it. NaN can be tested here because the
    // texts are compared, not the numbers.
    const Case cases[] = {
        {0, "0"},
        {42, "42"},
        {-3, "-3"},
        {0.25, "0.25"},
        {1765763012.125, "1765763012.125"},
        {1700000000, "1700000000"},
        {9007199254740993.0, "9007199254740992"},
        {1e300, "1e+300"},
        {std::numeric_limits<double>::infinity(), "+Inf"},
        {-std::numeric_limits<double>::infinity(), "-Inf"},
        {std::nan(""), "NaN"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatSampleValue(c.in), c.out) << c.out;
    }
}

// getline drops the line ends, and a final newline yields no extra empty entry. A blank line
// inside the text does come back as an empty string, which the family test below would reject as a
// sample without a name.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

TEST(MetricsText, EveryFamilyHasHelpAndTypeBeforeItsSamples) {
    MetricsState s;
    // ZEPRA appears twice, once with an empty server and once under beta, to show that the two
    // stay separate samples and that the empty server gets no server label. The product name holds
    // quotes and one backslash, so its label must come out escaped.
    s.use.features = {{"ZEPRA", "ゼプラ \"基本\" \\ 版", 3, 1, ""},
                      {"ZP21_JPN", "", 0, 0, ""},
                      {"ZEPRA", "ゼプラ \"基本\" \\ 版", 2, 0, "beta"}};
    s.use.products = {{"ゼプラ \"基本\" \\ 版", 10, 5}};
    s.use.managerStart = 1700000000;
    s.use.serverStarts["beta"] = 1690000000;
    // Checkouts, checkins and denials, in that order. Beta's 3 checkouts below are reported beside
    // these 7, not added to them.
    s.rowsByFeature["ZEPRA"] = {7, 4, 2};
    s.rowsByServer["beta"]["ZEPRA"] = {3, 1, 0};
    // Time of the pass, its duration, lines and failures, as the expected samples below show.
    s.passes["beta"] = {1700000050, 0.25, 9, 1};
    s.correctionRecords["IN"] = 2;
    s.lastPassTime = 1700000100.5;
    s.lastPassDuration = 0.125;
    s.linesTotal = 20;
    s.mailSent = 1;
    s.databaseUp = true;
    const std::string text = FormatMetrics(s);
    ASSERT_TRUE(text.ends_with("\n"));

    // Name from the latest HELP line. Every later line is held against it, so a sample that strays
    // into another family's block fails.
    std::string family;
    std::map<std::string, std::string> types;
    for (const std::string& line : lines(text)) {
        if (line.starts_with("# HELP ")) {
            // "# HELP " is 7 characters long, so the name runs from there to the next blank; the
            // TYPE line is cut the same way.
            family = line.substr(7, line.find(' ', 7) - 7);
            continue;
        }
        if (line.starts_with("# TYPE ")) {
            const std::string name = line.substr(7, line.find(' ', 7) - 7);
            EXPECT_EQ(name, family) << "TYPE follows its HELP";
            types[name] = line.substr(line.rfind(' ') + 1);
            continue;
        }
        // The name ends at the brace when there are labels, otherwise at the blank before the
        // value.
        const std::string name = line.substr(0, line.find_first_of("{ "));
        EXPECT_EQ(name, family) << line;
        EXPECT_TRUE(types.count(name)) << line;
    }
    for (const auto& [name, type] : types) {
        EXPECT_EQ(type, name.ends_with("_total") ? "counter" : "gauge") << name;
    }
    // Counted from the TYPE lines, so a family that has a header but no sample yet counts too.
    EXPECT_EQ(types.size(), 21u) << "every family but the log's, which a scrape adds";

    const std::vector<std::string> want = {
        R"(kova_licences_in_use{feature="ZEPRA",product="ゼプラ \"基本\" \\ 版"} 3)",
        R"(kova_licences_in_use{feature="ZP21_JPN",product=""} 0)",
        R"(kova_licences_borrowed{feature="ZEPRA",product="ゼプラ \"基本\" \\ 版"} 1)",
        R"(kova_licences_owned{product="ゼプラ \"基本\" \\ 版"} 10)",
        R"(kova_licence_threshold{product="ゼプラ \"基本\" \\ 版"} 5)",
        R"(kova_checkouts_total{feature="ZEPRA"} 7)",
        R"(kova_checkins_total{feature="ZEPRA"} 4)",
        R"(kova_denials_total{feature="ZEPRA"} 2)",
        // A named server's figures carry its name.
        R"(kova_licences_in_use{server="beta",feature="ZEPRA",product="ゼプラ \"基本\" \\ 版"} 2)",
        R"(kova_licences_borrowed{server="beta",feature="ZEPRA",product="ゼプラ \"基本\" \\ 版"} 0)",
        R"(kova_checkouts_total{server="beta",feature="ZEPRA"} 3)",
        R"(kova_denials_total{server="beta",feature="ZEPRA"} 0)",
        R"(kova_collect_server_last_pass_timestamp_seconds{server="beta"} 1700000050)",
        R"(kova_collect_server_last_pass_duration_seconds{server="beta"} 0.25)",
        R"(kova_collect_server_lines_total{server="beta"} 9)",
        R"(kova_collect_server_failures_total{server="beta"} 1)",
        R"(kova_licence_manager_start_timestamp_seconds{server="beta"} 1690000000)",
        "kova_collect_last_pass_timestamp_seconds 1700000100.5",
        "kova_collect_last_pass_duration_seconds 0.125",
        "kova_collect_lines_total 20",
        "kova_collect_failures_total 0",
        R"(kova_correction_records_total{status="IN"} 2)",
        "kova_mail_sent_total 1",
        "kova_mail_failures_total 0",
        "kova_database_up 1",
        "kova_licence_manager_start_timestamp_seconds 1700000000",
    };
    const auto got = lines(text);
    // Whole lines must match, including label order and zero values, but their position in the
    // text is left open.
    for (const std::string& w : want) {
        EXPECT_NE(std::find(got.begin(), got.end(), w), got.end()) << w << "\n" << text;
    }
    // The leading newline and trailing blank make this match a sample only; in a header line the
    // name follows "# HELP " or "# TYPE ".
    EXPECT_EQ(text.find("\nkova_correction_last_run_timestamp_seconds "), std::string::npos)
        << "no sample before the first correction";
}

// Each server's poller publishes its own families; a scrape shows each family once,
// with the samples of every server.
TEST(MetricsText, ThePollersOfSeveralServersShareEachFamily) {
    ServiceMetrics metrics;
    // Only the addresses matter: each stands for one poller, so both values may be 0, but the two
    // must be distinct objects.
    const int alpha = 0, beta = 0;
    const auto poll = [](const std::string& server, int up) {
        std::string out;
        AppendMetricFamily(out, "kova_server_up", "up", "gauge");
        AppendMetricSample(out, "kova_server_up", {{"server", server}, {"host", server + "host"}}, up);
        AppendMetricFamily(out, "kova_status_poll_failures_total", "failures", "counter");
        AppendMetricSample(out, "kova_status_poll_failures_total", {{"server", server}}, 1 - up);
        return out;
    };
    metrics.SetStatusText(&alpha, poll("alpha", 1));
    metrics.SetStatusText(&beta, poll("beta", 0));
    metrics.SetStatusText(&alpha, poll("alpha", 0));  // a later poll replaces the server's own
    const std::string text = metrics.Scrape();
    const std::string expected =
        "# HELP kova_server_up up\n# TYPE kova_server_up gauge\n"
        "kova_server_up{server=\"alpha\",host=\"alphahost\"} 0\n"
        "kova_server_up{server=\"beta\",host=\"betahost\"} 0\n"
        "# HELP kova_status_poll_failures_total failures\n# TYPE kova_status_poll_failures_total counter\n"
        "kova_status_poll_failures_total{server=\"alpha\"} 1\n"
        "kova_status_poll_failures_total{server=\"beta\"} 1\n";
    // Cuts off whatever the scrape writes ahead of the polled families. The comparison then runs
    // to the end of the text, so nothing else may follow them.
    const size_t at = text.find("# HELP kova_server_up ");
    ASSERT_NE(at, std::string::npos) << text;
    const std::string polled = text.substr(at);
    // The two pollers' order is the order of their addresses; compare as sets of lines.
    auto got = lines(polled);
    auto want = lines(expected);
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want) << text;
    // Two families with a HELP and a TYPE line each make 4.
    EXPECT_EQ(std::count(polled.begin(), polled.end(), '#'), 4) << "each family's header once";
}

TEST(MetricsText, BytesBehindFollowTheLogFile) {
    // The process id keeps test runs going on at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("kova_metrics_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string log = (dir / "lmgrd.log").string();
    // The temporary stream closes at the end of the statement, so all 1000 bytes are in the file
    // before stat looks at it.
    std::ofstream(log, std::ios::binary) << std::string(1000, 'x');
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    // Device and inode identify the file, and 600 is the offset handled so far. This position
    // stays fixed while the file changes below: 1000 - 600 gives 400, and 50 more bytes give 450.
    const LogPosition handled{log, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), 600};
    const std::string sample = "\nkova_log_bytes_behind ";

    EXPECT_EQ(BytesBehindText(std::nullopt).find(sample), std::string::npos) << "nothing handled yet";
    EXPECT_NE(BytesBehindText(handled).find(sample + "400\n"), std::string::npos) << BytesBehindText(handled);
    std::ofstream(log, std::ios::binary | std::ios::app) << std::string(50, 'y');
    EXPECT_NE(BytesBehindText(handled).find(sample + "450\n"), std::string::npos) << "grows as the log grows";
    // Truncating keeps the inode, so only the size tells: 100 bytes lie below the offset of 600,
    // and the whole 100 count as behind instead of a negative figure.
    std::ofstream(log, std::ios::binary | std::ios::trunc) << std::string(100, 'z');
    EXPECT_NE(BytesBehindText(handled).find(sample + "100\n"), std::string::npos)
        << "a log emptied in place is all new";
    // Renamed over the old one while that still exists, so its inode is another.
    std::ofstream(log + ".new", std::ios::binary) << std::string(2000, 'n');
    std::filesystem::rename(log + ".new", log);
    EXPECT_NE(BytesBehindText(handled).find(sample + "2000\n"), std::string::npos)
        << "another file is all new";
    std::filesystem::remove(log);
    EXPECT_EQ(BytesBehindText(handled).find(sample), std::string::npos) << "no log, no figure";
    std::filesystem::remove_all(dir);
}

TEST(MetricsText, ScrapesReturnWhatWasLastPublished) {
    ServiceMetrics m;
    // A scrape works before anything has been published and shows the database as down.
    EXPECT_NE(m.Scrape().find("\nkova_database_up 0\n"), std::string::npos);
    // Changes the working state only; the scrape keeps serving the earlier text until Publish.
    m.state().databaseUp = true;
    EXPECT_NE(m.Scrape().find("\nkova_database_up 0\n"), std::string::npos) << "not before Publish";
    m.Publish();
    EXPECT_NE(m.Scrape().find("\nkova_database_up 1\n"), std::string::npos);
}

}  // namespace
}  // namespace kova::collector
