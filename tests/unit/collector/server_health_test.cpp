// The health of a licence server as a run of status polls shows it: which changes are
// mailed (after DownPolls polls, once per change), which expiry steps are, and the
// figures of the last poll.
#include "collector/server_health.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/flexlm_data.h"

namespace kova::collector {
namespace {

const std::string kServer = "27000@LICSRV01";

// A status output: the hosts ("H1+" up, "H2-" down; the first up one is master), the
// vendor daemon and one feature with its expiry ("permanent", "1-jan-2025").
std::string status(const std::vector<std::string>& hosts, bool vendorUp = true,
                   const std::string& expiry = "permanent(no expiration date)") {
    std::string servers, lines;
    bool master = false;
    for (const std::string& h : hosts) {
        const std::string name = h.substr(0, h.size() - 1);
        servers += (servers.empty() ? "" : ",") + std::string("27000@") + name;
        if (h.back() == '+') {
            lines += name + ": license server UP" + (master ? "" : " (MASTER)") + " v11.16.2\n";
            master = true;
        } else {
            lines +=
                name +
                ": Cannot connect to license server system. (-15,10:10061 \"WinSock: Connection refused\")\n";
        }
    }
    return "lmutil - Copyright (c) 1989-2019 Flexera. All Rights Reserved.\n"
           "Flexible License Manager status on Thu 1/2/2025 10:00\n"
           "License server status: " +
           servers + "\n" + lines + "Vendor daemon status (on LICSRV01):\n  zepralm: " +
           (vendorUp ? "UP v11.16.2" : "The desired vendor daemon is down. (-97,121)") +
           "\nFeature usage info:\n"
           "Users of ZEPRA:  (Total of 5 licenses issued;  Total of 3 licenses in use)\n"
           "  \"ZEPRA\" v2020.0, vendor: zepralm, expiry: " +
           expiry +
           "\n  floating license\n"
           "\t2 RESERVATIONs for GROUP DESIGN (LICSRV01/27000)\n"
           "    taro PC-001 PC-001 (v2020.0) (LICSRV01/27000 101), start Thu 1/2 9:00\n"
           "    jiro PC-002 PC-002 (v2020.0) (LICSRV01/27000 102) queued for 1 license\n";
}

const std::string kRefused =
    "lmutil - Copyright (c) 1989-2019 Flexera. All Rights Reserved.\n"
    "Flexible License Manager status on Thu 1/2/2025 10:00\n"
    "Error getting status: Cannot connect to license server system. (-15,10:10061 \"WinSock: Connection "
    "refused\")\n";

PollOutcome answered(const std::string& text) {
    return {true, false, text, ""};
}

// One letter per poll: U the server up, D unreachable, T the utility timed out, N no
// utility output at all, H a triad host down, V the vendor daemon down.
PollOutcome poll(char c) {
    switch (c) {
        case 'U':
            return answered(status({"LICSRV01+"}));
        case 'D':
            return answered(kRefused);
        case 'T':
            return {false, true, "", ""};
        case 'N':
            return {false, false, "", ""};
        case 'H':
            return answered(status({"LICSRV01+", "LICSRV02+", "LICSRV03-"}));
        case '3':
            return answered(status({"LICSRV01+", "LICSRV02+", "LICSRV03+"}));
        case 'V':
            return answered(status({"LICSRV01+"}, false));
    }
    return {};
}

std::string kinds(const std::vector<HealthNotice>& notices) {
    std::string out;
    for (const auto& n : notices) {
        out += n.kind == HealthNotice::Kind::Down ? "down:"
               : n.kind == HealthNotice::Kind::Up ? "up:"
                                                  : "expiry:";
        out += n.subject + ";";
    }
    return out;
}

TEST(ServerHealth, MailsAChangeThatHeldForDownPollsOnce) {
    struct Case {
        const char* polls;
        int downPolls;
        std::vector<std::string> notices;  // per poll that gave any: "index:kinds"
    };
    const Case cases[] = {
        // Down for three polls, then back: one mail when the change has held two polls,
        // one when the recovery has.
        {"UDDDUU",
         2,
         {"2:down:ライセンスサーバー停止: 27000@LICSRV01;", "5:up:ライセンスサーバー復旧: 27000@LICSRV01;"}},
        // A one-poll blip, and a recovery that does not hold: nothing.
        {"UDUUDU", 2, {}},
        {"UDDUDDD", 3, {"6:down:ライセンスサーバー停止: 27000@LICSRV01;"}},
        {"UDU",
         1,
         {"1:down:ライセンスサーバー停止: 27000@LICSRV01;", "2:up:ライセンスサーバー復旧: 27000@LICSRV01;"}},
        // A hung utility and one that cannot run count as failed polls.
        {"UTTN", 2, {"2:down:ライセンスサーバー停止: 27000@LICSRV01;"}},
        // A server down from the first poll on is mailed too.
        {"DD", 2, {"1:down:ライセンスサーバー停止: 27000@LICSRV01;"}},
        // A triad's third host down: that host, not the server.
        {"3HHH33",
         2,
         {"2:down:ライセンスサーバーのホスト停止: LICSRV03 (27000@LICSRV01);",
          "5:up:ライセンスサーバーのホスト復旧: LICSRV03 (27000@LICSRV01);"}},
        {"UVVU", 2, {"2:down:ベンダーデーモン停止: zepralm (27000@LICSRV01);"}},
        // The server unreachable says nothing about its vendor daemon: no mail for it.
        {"UDDUU",
         2,
         {"2:down:ライセンスサーバー停止: 27000@LICSRV01;", "4:up:ライセンスサーバー復旧: 27000@LICSRV01;"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.polls);
        MemoryHealthHistory history;
        ServerHealth health(kServer, history);
        PollSettings settings;
        settings.downPolls = c.downPolls;
        std::vector<std::string> got;
        TDateTime now = TDateTime::fromParts(2025, 1, 2, 10, 0);
        for (size_t i = 0; c.polls[i] != '\0'; ++i) {
            const auto notices = health.Observe(poll(c.polls[i]), now, settings);
            if (!notices.empty()) {
                got.push_back(std::to_string(i) + ":" + kinds(notices));
            }
            now = now.addMilliseconds(60000);
        }
        EXPECT_EQ(got, c.notices);
        EXPECT_EQ(history.Changes().size(), c.notices.size()) << "every mailed change is recorded";
    }
}

TEST(ServerHealth, RecordsTheChangeWithTheTimeAndTextOfItsFirstPoll) {
    MemoryHealthHistory history;
    ServerHealth health(kServer, history);
    const PollSettings settings;
    const TDateTime t0 = TDateTime::fromParts(2025, 1, 2, 10, 0);
    health.Observe(poll('U'), t0, settings);
    health.Observe(poll('D'), t0.addMilliseconds(60000), settings);
    const auto notices = health.Observe(poll('D'), t0.addMilliseconds(120000), settings);
    ASSERT_EQ(history.Changes().size(), 1u);
    const HealthChange& c = history.Changes()[0];
    EXPECT_EQ(c.server, kServer);
    EXPECT_EQ(c.item, HealthItem::Server);
    EXPECT_FALSE(c.up);
    EXPECT_EQ(c.since, t0.addMilliseconds(60000));
    EXPECT_EQ(c.text,
              "Cannot connect to license server system. (-15,10:10061 \"WinSock: Connection refused\")");
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].body.find("2025/01/02 10:01:00"), std::string::npos) << notices[0].body;
    EXPECT_NE(notices[0].body.find("WinSock: Connection refused"), std::string::npos) << notices[0].body;
    EXPECT_EQ(health.Confirmed(HealthItem::Server, kServer), false);
}

TEST(ServerHealth, MailsEachExpiryStepOnce) {
    struct Case {
        const char* name;
        std::string expiry;
        std::vector<int> daysAfter;  // the polls, in days after 2025-01-02
        std::vector<int> steps;
        std::vector<std::string> subjects;  // per poll with a notice: "day:subject"
    };
    const Case cases[] = {
        {"20 days ahead: the 30-day step once",
         "22-jan-2025",
         {0, 0, 1, 5},
         {30, 7},
         {"0:ライセンス期限: ZEPRA (27000@LICSRV01) 2025/01/22 まであと 20 日"}},
        {"then the 7-day step once",
         "22-jan-2025",
         {0, 14, 15, 16},
         {30, 7},
         {"0:ライセンス期限: ZEPRA (27000@LICSRV01) 2025/01/22 まであと 20 日",
          "14:ライセンス期限: ZEPRA (27000@LICSRV01) 2025/01/22 まであと 6 日"}},
        {"first seen within both steps: one notice",
         "7-jan-2025",
         {0, 1},
         {30, 7},
         {"0:ライセンス期限: ZEPRA (27000@LICSRV01) 2025/01/07 まであと 5 日"}},
        {"far ahead: none yet", "1-jan-2026", {0, 300}, {30, 7}, {}},
        {"expired",
         "1-dec-2024",
         {0, 1},
         {30, 7},
         {"0:ライセンス期限切れ: ZEPRA (27000@LICSRV01) 2024/12/01"}},
        {"permanent", "permanent(no expiration date)", {0, 1}, {30, 7}, {}},
        {"year 0", "1-jan-0", {0}, {30, 7}, {}},
        {"no steps", "7-jan-2025", {0}, {}, {}},
        {"on the day",
         "2-jan-2025",
         {0},
         {30, 7, 0},
         {"0:ライセンス期限: ZEPRA (27000@LICSRV01) 2025/01/02 まであと 0 日"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryHealthHistory history;
        ServerHealth health(kServer, history);
        PollSettings settings;
        settings.expiryDays = c.steps;
        std::vector<std::string> got;
        for (const int day : c.daysAfter) {
            const TDateTime now =
                TDateTime::fromParts(2025, 1, 2, 10, 0).addMilliseconds(day * TDateTime::msPerDay);
            for (const auto& n :
                 health.Observe(answered(status({"LICSRV01+"}, true, c.expiry)), now, settings)) {
                EXPECT_EQ(n.kind, HealthNotice::Kind::Expiry);
                EXPECT_EQ(n.feature, "ZEPRA");
                got.push_back(std::to_string(day) + ":" + n.subject);
            }
        }
        EXPECT_EQ(got, c.subjects);
    }
}

// A feature that `lmstat -a` shows without detail lines (none in use) takes its expiry
// from `lmstat -i`, and its notice goes out as for a date of its own.
TEST(ServerHealth, TakesTheExpiryOfAnUnusedFeatureFromTheLicenceFile) {
    std::string withoutDetail = status({"LICSRV01+"});
    withoutDetail = withoutDetail.substr(0, withoutDetail.find("  \"ZEPRA\" v2020.0"));
    const std::string info =
        "Feature                         Version     #licenses    Vendor        Expires\n"
        "_______                         _________   _________    ______        ________\n"
        "ZEPRA                           2020.0      5            zepralm       22-jan-2025\n";
    MemoryHealthHistory history;
    ServerHealth health(kServer, history);
    PollSettings settings;
    const TDateTime now = TDateTime::fromParts(2025, 1, 2, 10, 0);
    EXPECT_TRUE(health.Observe({true, false, withoutDetail, ""}, now, settings).empty());
    const auto notices = health.Observe({true, false, withoutDetail, info}, now.addMinutes(1), settings);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].subject, "ライセンス期限: ZEPRA (27000@LICSRV01) 2025/01/22 まであと 20 日");
    EXPECT_NE(health.MetricsText().find("kova_feature_expiry_timestamp_seconds"), std::string::npos);
}

TEST(ServerHealth, ShowsTheLastPollAsGauges) {
    MemoryHealthHistory history;
    ServerHealth health(kServer, history);
    const PollSettings settings;
    const TDateTime now = TDateTime::fromParts(2025, 1, 2, 10, 0);
    health.Observe(answered(status({"LICSRV01+", "LICSRV02+", "LICSRV03-"}, true, "22-jan-2025")), now,
                   settings);
    std::string text = health.MetricsText();
    for (const char* want : {
             "kova_server_up{server=\"27000@LICSRV01\",host=\"LICSRV01\"} 1\n",
             "kova_server_up{server=\"27000@LICSRV01\",host=\"LICSRV03\"} 0\n",
             "kova_vendor_daemon_up{server=\"27000@LICSRV01\",vendor=\"zepralm\"} 1\n",
             "kova_licences_issued{server=\"27000@LICSRV01\",feature=\"ZEPRA\"} 5\n",
             "kova_licences_reserved{server=\"27000@LICSRV01\",feature=\"ZEPRA\"} 2\n",
             "kova_licences_queued{server=\"27000@LICSRV01\",feature=\"ZEPRA\"} 1\n",
             "kova_feature_expiry_timestamp_seconds{server=\"27000@LICSRV01\",feature=\"ZEPRA\"} ",
             "kova_status_poll_failures_total{server=\"27000@LICSRV01\"} 0\n",
             "# TYPE kova_server_up gauge\n",
         }) {
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    }
    // Unreachable: every host and the daemon down, the features as last seen.
    health.Observe(poll('D'), now.addMilliseconds(60000), settings);
    text = health.MetricsText();
    EXPECT_NE(text.find("kova_server_up{server=\"27000@LICSRV01\",host=\"LICSRV01\"} 0\n"),
              std::string::npos);
    EXPECT_NE(text.find("kova_vendor_daemon_up{server=\"27000@LICSRV01\",vendor=\"zepralm\"} 0\n"),
              std::string::npos);
    EXPECT_NE(text.find("kova_licences_issued{server=\"27000@LICSRV01\",feature=\"ZEPRA\"} 5\n"),
              std::string::npos);
    EXPECT_NE(text.find("kova_status_poll_failures_total{server=\"27000@LICSRV01\"} 1\n"), std::string::npos);

    // A server never reached shows its configured host as down.
    ServerHealth fresh(kServer, history);
    fresh.Observe(poll('T'), now, settings);
    EXPECT_NE(fresh.MetricsText().find("kova_server_up{server=\"27000@LICSRV01\",host=\"LICSRV01\"} 0\n"),
              std::string::npos)
        << fresh.MetricsText();
}

TEST(ServerHealth, ReadsTheExpirySteps) {
    const std::vector<std::pair<std::string, std::vector<int>>> cases = {
        {"30,7", {30, 7}}, {"7, 30", {30, 7}}, {"30,7,7", {30, 7}}, {"", {}},
        {"x,14", {14}},    {"-1,3", {3}},      {" 60 ", {60}},      {"0", {0}},
    };
    for (const auto& [text, want] : cases) {
        EXPECT_EQ(ParseExpiryDays(text), want) << text;
    }
}

}  // namespace
}  // namespace kova::collector
