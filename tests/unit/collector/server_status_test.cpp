// The status utility's output read for the server's health, the licences issued,
// their expiry, reservations and queues: the fixtures of tests/data (shapes cut from
// real outputs), and every real output of the corpus when KOVA_REAL_DATA names it.
#include "collector/server_status.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/flexlm_data.h"

namespace kova::collector {
namespace {

// Binary mode keeps each CR LF as it stands in the file, which the CR LF fixture needs on Windows,
// where text mode would turn it into LF before the parser saw it. A file that cannot be opened
// gives an empty string here, not an error.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Folds the hosts into one string in parsed order, so a single comparison covers their number,
// order, state and master flag. Two hosts up and a third down read "host1 UP;host2 UP MASTER;host3
// DOWN;", and no hosts at all give "".
std::string hostsText(const ServerStatus& s) {
    std::string out;
    for (const auto& h : s.hosts) {
        out += h.host + (h.up ? " UP" : " DOWN") + (h.master ? " MASTER" : "") + ";";
    }
    return out;
}

std::string vendorsText(const ServerStatus& s) {
    std::string out;
    for (const auto& v : s.vendors) {
        out += v.vendor + (v.up ? " UP" : " DOWN") + ";";
    }
    return out;
}

// feature issued/inUse sessions/licences reserved queued/licences expiry
std::string featureText(const FeatureStatus& f) {
    // "feature5 2/2 s2/2 r0 q2/3 e-" reads: 2 issued and 2 in use, 2 sessions holding 2 licences,
    // nothing reserved, 2 queued requests for 3 licences, no expiry known. A missing issued count
    // shows as "-", which keeps it apart from a real 0. A date is shown ahead of the permanent
    // flag, so a feature carrying both would show just its date.
    std::string out = f.feature + " " + (f.issued ? std::to_string(*f.issued) : "-") + "/" +
                      std::to_string(f.inUse) + " s" + std::to_string(f.sessions) + "/" +
                      std::to_string(f.sessionLicences) + " r" + std::to_string(f.reserved) + " q" +
                      std::to_string(f.queued) + "/" + std::to_string(f.queuedLicences) + " e" +
                      (f.expiry      ? f.expiry->format("yyyy-mm-dd")
                       : f.permanent ? "permanent"
                                     : "-");
    // Marks that there is an error without its wording, so the expected strings need not quote the
    // server's message.
    if (!f.error.empty()) {
        out += " error";
    }
    return out;
}

struct Case {
    // The name of a file in the lmstat folder of the fixture data.
    const char* file;
    // nullptr leaves hosts, vendors and the feature count unchecked, while "" demands that no host
    // was read.
    const char* hosts;
    const char* vendors;
    bool reached;
    bool error;                         // the whole server could not be asked
    std::vector<std::string> features;  // the ones checked, by name prefix "name "
    // The total read from the file, which also catches a feature that was parsed but is not in the
    // list above.
    size_t featureCount;
};

TEST(ServerStatus, ReadsTheFixtures) {
    const Case cases[] = {
        {"triad-reservations.txt",
         "lic-a.example.net UP;lic-b.example.net UP MASTER;lic-c.example.net UP;",
         "SOLVER UP;",
         true,
         false,
         {"feature1 200/93 s9/81 r19 q0/0 e-", "feature2 10/2 s2/2 r0 q0/0 e-",
          "feature3 4/0 s0/0 r0 q0/0 e-"},
         3},
        {"server-down.txt",
         "host1 UP;host2 UP MASTER;host3 DOWN;",
         "daemon UP;",
         true,
         false,
         {"feature1 144/0 s0/0 r0 q0/0 e-", "feature2 144/39 s0/0 r0 q0/0 epermanent"},
         2},
        {"double-spaced.txt",
         "LICSRV7 UP MASTER;",
         "MLM UP;",
         true,
         false,
         {"MATLAB 420/4 s4/4 r1 q0/0 e2099-01-01", "Image_Acquisition_Toolbox 5/0 s0/0 r0 q0/0 e-"},
         2},
        {"reservations-queue.txt",
         "lic-a.example.net UP;lic-b.example.net UP MASTER;lic-c.example.net UP;",
         "SOLVER UP;",
         true,
         false,
         {"feature30 1814/169 s3/78 r89 q0/0 e-", "feature5 2/2 s2/2 r0 q2/3 e-",
          "SUBSURFACEFLOW -/0 s0/0 r0 q0/0 e- error", "CFD 1/0 s0/0 r0 q0/0 e-"},
         4},
        {"expiry-dates.txt",
         "lic1.example.edu UP MASTER;",
         "MLM UP;",
         true,
         false,
         {"Distrib_Engine 600/2 s2/2 r0 q0/0 epermanent", "MATLAB 100/3 s3/3 r0 q0/0 e2018-01-31",
          "COMSOL 3/1 s1/1 r0 q0/0 epermanent", "feature2 144/1 s1/1 r0 q0/0 epermanent",
          "Statistics_Toolbox 10/0 s0/0 r0 q0/0 e-"},
         5},
        {"windows-uncounted-crlf.txt", nullptr, nullptr, true, false, {}, 0},
        {"cannot-connect.txt", "", "", false, true, {}, 0},
        {"vendor-down.txt",
         "host1 UP MASTER;",
         "daemon DOWN;",
         true,
         false,
         {"feature1 -/0 s0/0 r0 q0/0 e- error"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const ServerStatus s = ParseServerStatus(readFile(test::fixtureData() / "lmstat" / c.file));
        if (c.hosts != nullptr) {
            EXPECT_EQ(hostsText(s), c.hosts);
            EXPECT_EQ(vendorsText(s), c.vendors);
            EXPECT_EQ(s.features.size(), c.featureCount);
        }
        // One host that answers is enough: server-down.txt has host3 down and still counts as
        // reached. So does vendor-down.txt, where the host is up and its daemon is not.
        EXPECT_EQ(s.Reached(), c.reached);
        // A feature's own error must not become the server's: vendor-down.txt expects " error" on
        // feature1 and an empty error for the whole status.
        EXPECT_EQ(!s.error.empty(), c.error) << s.error;
        // Holds for cannot-connect.txt as well, so the time has to be read even when no server
        // answered.
        EXPECT_TRUE(s.statusTime.has_value());
        for (const std::string& want : c.features) {
            // The expected string doubles as the lookup key: "feature30 1814/169 ..." is looked up
            // as "feature30". A feature name with a space in it could not be listed this way.
            const std::string name = want.substr(0, want.find(' '));
            const FeatureStatus* f = s.find(name);
            // ASSERT, as f is dereferenced next; a missing feature ends the whole test, with the
            // fixtures after it left unread.
            ASSERT_NE(f, nullptr) << name;
            EXPECT_EQ(featureText(*f), want);
        }
    }
}

TEST(ServerStatus, KeepsWhatTheServerSays) {
    const ServerStatus down = ParseServerStatus(readFile(test::fixtureData() / "lmstat" / "server-down.txt"));
    ASSERT_EQ(down.hosts.size(), 3u);
    // The host's text is the reason alone, without the host name in front of it.
    EXPECT_EQ(down.hosts[2].text,
              "Cannot connect to license server system. (-15,570:115 \"Operation now in progress\")");
    EXPECT_EQ(down.servers, "28000@host1,28000@host2,28000@host3");
    // In this format mm is the month and nn the minutes, hence 11 and 08.
    EXPECT_EQ(down.statusTime->format("yyyy-mm-dd hh:nn"), "2017-11-23 15:08");

    const ServerStatus refused =
        ParseServerStatus(readFile(test::fixtureData() / "lmstat" / "cannot-connect.txt"));
    // With no host read from this output, the reason belongs to the status as a whole and not to a
    // host's text.
    EXPECT_EQ(refused.error,
              "Cannot connect to license server system. (-15,10:10061 \"WinSock: Connection refused\")");

    const ServerStatus vendor =
        ParseServerStatus(readFile(test::fixtureData() / "lmstat" / "vendor-down.txt"));
    ASSERT_EQ(vendor.vendors.size(), 1u);
    EXPECT_EQ(vendor.vendors[0].text, "The desired vendor daemon is down. (-97,121)");

    const ServerStatus reserved =
        ParseServerStatus(readFile(test::fixtureData() / "lmstat" / "reservations-queue.txt"));
    // Entries and licences are counted apart: feature30 has four reservations here, while its
    // reserved figure in ReadsTheFixtures is 89 licences, 48 of them from the first entry.
    const auto& r = reserved.find("feature30")->reservations;
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].licences, 48);
    EXPECT_EQ(r[0].kind, "GROUP");
    EXPECT_EQ(r[0].name, "GROUP1");
    EXPECT_EQ(r[2].licences, 1);
    EXPECT_EQ(r[2].kind, "HOST");
    EXPECT_EQ(r[2].name, "WS11");
}

TEST(ServerStatus, ReadsTheExpiryShapes) {
    struct Expiry {
        const char* text;
        const char* date;  // nullptr: none
        bool permanent;
    };
    // A two-digit year counts from 2000, so "5-mar-27" is 2027. Year 0, written "0" or "0000",
    // means permanent. A day the month does not have, an unknown month name and an empty text give
    // neither a date nor the permanent flag.
    const Expiry cases[] = {
        {"30-dec-2025", "2025-12-30", false},
        {"31-jan-2018", "2018-01-31", false},
        {"01-jan-2099", "2099-01-01", false},
        {"1-JAN-2030", "2030-01-01", false},
        {"5-mar-27", "2027-03-05", false},
        {"1-jan-0", nullptr, true},
        {"01-jan-0000", nullptr, true},
        {"permanent(no expiration date)", nullptr, true},
        {"permanent", nullptr, true},
        {"31-feb-2025", nullptr, false},
        {"soon", nullptr, false},
        {"", nullptr, false},
        {"1-xyz-2025", nullptr, false},
    };
    for (const Expiry& c : cases) {
        // Starts as true so that the rows expecting false prove the parser writes the flag itself;
        // starting from false, a flag left untouched for "soon" would go unnoticed.
        bool permanent = true;
        const auto d = ParseExpiryDate(c.text, permanent);
        // Both sides fall back to "none", since a std::string must not be compared with a null
        // pointer.
        EXPECT_EQ(d ? d->format("yyyy-mm-dd") : std::string("none"), c.date ? c.date : "none") << c.text;
        EXPECT_EQ(permanent, c.permanent) << c.text;
    }
}

// A byte-order mark, CR LF and a last line without its end.
TEST(ServerStatus, ReadsOddLineEnds) {
    // The \xBF escape ends only because "l" is no hex digit; a first word beginning with a to f
    // would be drawn into it. The user line stands last, without a line end, so that losing it
    // would show in the session count.
    const std::string text =
        "\xEF\xBB\xBFlmutil - Copyright (c) 1989-2019 Flexera.\r\n"
        "Flexible License Manager status on Thu 1/2/2025 10:00\r\n"
        "License server status: 27000@LICSRV01\r\n"
        "LICSRV01: license server UP (MASTER) v11.16.2\r\n"
        "Vendor daemon status (on LICSRV01):\r\n"
        "  zepralm: UP v11.16.2\r\n"
        "Feature usage info:\r\n"
        "Users of ZEPRA:  (Total of 5 licenses issued;  Total of 1 license in use)\r\n"
        "  \"ZEPRA\" v2020.0, vendor: zepralm, expiry: 1-feb-2025\r\n"
        "    taro PC-001 PC-001 (v2020.0) (LICSRV01/27000 101), start Thu 1/2 9:00";
    const ServerStatus s = ParseServerStatus(text);
    EXPECT_EQ(hostsText(s), "LICSRV01 UP MASTER;");
    EXPECT_EQ(vendorsText(s), "zepralm UP;");
    ASSERT_EQ(s.features.size(), 1u);
    // The date comes from a line ending in CR LF, so a CR left on it would show here; s1/1 comes
    // from the unterminated last line.
    EXPECT_EQ(featureText(s.features[0]), "ZEPRA 5/1 s1/1 r0 q0/0 e2025-02-01");
}

// Every real output: read without a failure, every user line counted as a session
// and every reservation line as a reservation, never one as the other. (The corpus'
// outputs were trimmed by hand where they were published, so the server's own
// "in use" totals need not add up to the lines left.)
TEST(ServerStatus, ReadsEveryRealStatusOutput) {
    KOVA_REAL_DATA_OR_SKIP(dir, "lmstat");
    int outputs = 0, reservationLines = 0;
    // Counts in the raw text, independently of the parser, to give the figures below something to
    // be checked against.
    auto occurrences = [](const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
            ++n;
        }
        return n;
    };
    for (const auto& file : test::filesIn(dir)) {
        SCOPED_TRACE(file.filename().string());
        const std::string text = readFile(file);
        const ServerStatus s = ParseServerStatus(text);
        ++outputs;
        EXPECT_TRUE(s.statusTime.has_value());
        EXPECT_FALSE(s.hosts.empty());
        EXPECT_TRUE(s.Reached());
        EXPECT_FALSE(s.vendors.empty());
        // A feature whose line reports an error instead of totals counts too, as SUBSURFACEFLOW
        // does in the fixtures.
        EXPECT_EQ(s.features.size(), occurrences(text, "Users of "));
        // Summed over all features, because the text is searched as a whole and not per feature.
        size_t reservations = 0, sessions = 0, queued = 0;
        for (const FeatureStatus& f : s.features) {
            SCOPED_TRACE(f.feature);
            reservations += f.reservations.size();
            sessions += static_cast<size_t>(f.sessions);
            queued += static_cast<size_t>(f.queued);
            if (f.issued) {
                EXPECT_GE(*f.issued, 0);
                EXPECT_LE(f.reserved, f.inUse) << "reservations count among the licences in use";
            } else {
                // Without an issued count there must be a reason in error, or nothing in use.
                EXPECT_TRUE(!f.error.empty() || f.inUse == 0);
            }
            // A session holds at least one licence and may hold more, as with feature1 of
            // triad-reservations.txt: 9 sessions, 81 licences.
            EXPECT_GE(f.sessionLicences, f.sessions);
        }
        // Matches both "RESERVATION" and "RESERVATIONs".
        EXPECT_EQ(reservations, occurrences(text, " RESERVATION"));
        // A queued user's line has ") queued for " where a session's has "), start ", so the two
        // searches never count the same entry.
        EXPECT_EQ(sessions, occurrences(text, "), start "));
        EXPECT_EQ(queued, occurrences(text, ") queued for "));
        reservationLines += static_cast<int>(reservations);
    }
    // An empty folder would pass the loop without checking anything.
    EXPECT_GT(outputs, 0);
    EXPECT_GT(reservationLines, 0) << "the corpus has reservation lines";
}

}  // namespace
}  // namespace kova::collector

namespace kova::collector {
namespace {

// `lmstat -i` lists the licence file's features with their expiry; the table follows
// the underline of its column headings.
const char* const kFeatureInfo =
    "lmutil - Copyright (c) 1989-2019 Flexera. All Rights Reserved.\r\n"
    "Flexible License Manager status on Thu 1/2/2025 10:00\r\n"
    "\r\n"
    "NOTE: lmstat -i does not give information from the server,\r\n"
    "      but only reads the license file.  For this reason,\r\n"
    "      lmstat -a is recommended instead.\r\n"
    "\r\n"
    "Feature                         Version     #licenses    Vendor        Expires\r\n"
    "_______                         _________   _________    ______        ________\r\n"
    "ZEPRA                           2020.0      5            zepralm       31-jan-2025\r\n"
    "ZEPRA                           2020.0      2            zepralm       15-jan-2025\r\n"
    "ZEPRA_LITE                      2020.0      3            zepralm       permanent\r\n"
    "ZEPRA_VIEWER                    2020.0      uncounted    zepralm       1-jan-0\r\n"
    "CAM\t2020.0\t4\tzepralm\t1-mar-26\r\n"
    "a line of another shape\r\n";

TEST(FeatureInfo, ReadsTheLicenceFileTable) {
    const auto info = ParseFeatureInfo(kFeatureInfo);
    // Six lines follow the underline: the two for ZEPRA merge into one entry and the last, of
    // another shape, is dropped, which leaves four. ASSERT also keeps want[i] in range below.
    ASSERT_EQ(info.size(), 4u);
    struct Want {
        const char* feature;
        std::optional<int64_t> licences;
        std::optional<TDateTime> expiry;
        bool permanent;
    };
    // ZEPRA adds 5 and 2 to 7 and takes 15 January over 31 January. An uncounted feature has no
    // number rather than 0, and CAM shows that tabs separate columns as well as spaces do. Entries
    // keep the order in which their features first appear.
    const Want want[] = {
        {"ZEPRA", 7, TDateTime::fromParts(2025, 1, 15), false},  // two lines: the earlier date, both counts
        {"ZEPRA_LITE", 3, std::nullopt, true},
        {"ZEPRA_VIEWER", std::nullopt, std::nullopt, true},
        {"CAM", 4, TDateTime::fromParts(2026, 3, 1), false},
    };
    for (size_t i = 0; i < info.size(); ++i) {
        SCOPED_TRACE(want[i].feature);
        EXPECT_EQ(info[i].feature, want[i].feature);
        EXPECT_EQ(info[i].licences, want[i].licences);
        EXPECT_EQ(info[i].expiry, want[i].expiry);
        EXPECT_EQ(info[i].permanent, want[i].permanent);
        EXPECT_EQ(info[i].vendor, "zepralm");
    }
    // Without the underline no table begins, so the result is empty.
    EXPECT_TRUE(ParseFeatureInfo("no table here\n").empty());
}

// Only the features whose detail lines give no date take the licence file's; a feature
// with its own date keeps it.
TEST(FeatureInfo, FillsOnlyTheMissingExpiries) {
    ServerStatus status;
    status.features.resize(3);
    status.features[0].feature = "zepra";  // no detail line: filled, in any letter case
    status.features[1].feature = "ZEPRA_LITE";
    status.features[1].expiry = TDateTime::fromParts(2030, 1, 1);
    // Stays without a date after the fill, as the table has no line for it.
    status.features[2].feature = "NOT_IN_FILE";
    EXPECT_TRUE(NeedsFeatureInfo(status));
    ApplyFeatureInfo(status, ParseFeatureInfo(kFeatureInfo));
    // The earlier of the two ZEPRA dates, as merged by ParseFeatureInfo.
    EXPECT_EQ(status.features[0].expiry, TDateTime::fromParts(2025, 1, 15));
    EXPECT_EQ(status.features[1].expiry, TDateTime::fromParts(2030, 1, 1));
    // The licence file calls ZEPRA_LITE permanent; taking over that flag beside the feature's own
    // date would make the two contradict each other.
    EXPECT_FALSE(status.features[1].permanent);
    EXPECT_FALSE(status.features[2].expiry.has_value());
    // Removes NOT_IN_FILE, the one feature still lacking a date; the two that remain both have
    // one, so nothing more is needed from the licence file.
    status.features.pop_back();
    EXPECT_FALSE(NeedsFeatureInfo(status));
}

}  // namespace
}  // namespace kova::collector
