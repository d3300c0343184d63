// The status poll of a running service: the real worker loop with its poller thread,
// the lmutil stand-in, a real database and a real SMTP server. The stand-in's state is
// changed between polls, so each poll sees what the test chose.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "collector/status_poller.h"
#include "collector_fixture.h"
#include "core/text.h"
#include "flexlm-sim/server_state.h"
#include "service/worker/service_metrics.h"
#include "support/child_process.h"
#include "support/jis_decode.h"
#include "support/scoped_env.h"

namespace kova {
namespace {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Waits, without a fixed sleep, until `done` holds or the deadline passes.
class Signal {
  public:
    void notify(const std::function<void()>& change) {
        {
            std::lock_guard lock(mutex_);
            change();
        }
        cv_.notify_all();
    }
    bool waitFor(const std::function<bool()>& done,
                 std::chrono::seconds deadline = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, deadline, done);
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
};

class StatusPollTest : public testing::Test {
  protected:
    void SetUp() override {
        state.host = "LICSRV01";
        state.vendor = "zepralm";
        state.lmVersion = "11.16.2";
        state.licenseFile = "C:\\ZEPRA\\License\\license.dat";
        state.up = true;
        state.features.push_back(
            {"ZEPRA_JPN",
             5,
             "2020.0",
             {{"taro", "PC-001", "PC-001", "2020.0", 101, TDateTime::fromParts(2025, 1, 2, 9, 0)}}});
        flexsim::saveState(statePath, state);
        env.clock.set(TDateTime::fromParts(2025, 1, 2, 10, 0, 0));
        env.writeLog(
            " 8:00:00 (lmgrd) pid 3372\n"
            " 8:00:05 (lmgrd) FlexNet Licensing (v11.16.2.0) started on LICSRV01 (IBM PC) (1/2/2025)\n"
            " 8:00:09 (zepralm) Server started on LICSRV01 for:\tZEPRA_JPN\n"
            " 8:00:11 (zepralm) EXTERNAL FILTERS are OFF\n");
    }

    // A service polling every second, DownPolls 2; its settings file says the same, in
    // case a pass reads it again.
    std::unique_ptr<collector::TkovaService> service(const std::string& lmutil, int timeout = 30) {
        auto svc = env.service();
        svc->IniFileName = env.dir().file("kova_service.ini");
        IniFile ini(svc->IniFileName);
        env.writeServiceSettings(ini);
        ini.writeString("Correction", "lmutil", lmutil);
        ini.writeString("Correction", "Port", "27000");
        ini.writeString("Correction", "Server", "LICSRV01");
        ini.writeInteger("Correction", "PollInterval", 1);
        ini.writeInteger("Correction", "DownPolls", 2);
        ini.writeInteger("Correction", "PollTimeout", timeout);
        ini.writeString("Correction", "ExpiryDays", "30,7");
        svc->LoadIniFileSub();
        return svc;
    }

    // An SMTP server, the mail settings, and products whose recipients get the notices.
    void startMail() {
        smtp = std::make_unique<test::ChildProcess>(std::vector<std::string>{
            "/usr/bin/python3", KOVA_SMTP_SERVER, "--out", mailDir.string(), "--mechanisms", "LOGIN,PLAIN"});
        const int port = std::stoi(smtp->readLine(30000));
        db::Attachment db;
        db.attach(test::embeddedParams(env.dbFile()));
        test::execStatement(
            db,
            "insert into MAILPARAMS (IDKEY, SMTPSERVER, PORTNO, USERAUTH, SENDER, SUBJECT, BODY) "
            "values (1, '127.0.0.1', :PORT, 0, 'kova@example.com', '%PRODUCT%', 'body')",
            [&](db::Statement& q) { q.set("PORT", int64_t{port}); });
        test::execStatement(
            db, "update or insert into PRODUCTLIST (CODE, DISPLAY) values ('ZEPRA_JPN', 'ZEPRA 基本')");
        test::execStatement(db,
                            "update or insert into PRODUCT (PRODUCT, THRESHOLD, NOTICE, SENT, EMAIL) "
                            "values ('ZEPRA 基本', 5, 1, 0, 'cad@example.com') matching (PRODUCT)");
        test::execStatement(
            db,
            "update or insert into PRODUCT (PRODUCT, THRESHOLD, NOTICE, SENT, EMAIL) "
            "values ('Other CAD', 5, 1, 0, 'ops@example.com, cad@example.com') matching (PRODUCT)");
        test::execStatement(db,
                            "update or insert into PRODUCT (PRODUCT, THRESHOLD, NOTICE, SENT, EMAIL) "
                            "values ('Quiet CAD', 5, 0, 0, 'quiet@example.com') matching (PRODUCT)");
    }

    int mails() const {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(mailDir)) {
            n += e.path().extension() == ".json";
        }
        return n;
    }
    std::string mailBody(int n) const {
        const std::string raw = readFile(mailDir / (std::to_string(n) + ".eml"));
        return test::fromJis(raw.substr(raw.find("\r\n\r\n") + 4));
    }

    // Runs the worker until the poller has made `polls` polls, calling `between` after
    // each with its number.
    void runPolls(collector::TkovaService& svc, int polls, const std::function<void(int64_t)>& between) {
        std::atomic<bool> stop{false};
        Signal signal;
        int64_t done = 0;
        svc.Poller().PollDone = [&](int64_t n) {
            between(n);
            signal.notify([&] { done = n; });
        };
        std::thread worker([&] { svc.ServiceExecute(stop); });
        const bool reached = signal.waitFor([&] { return done >= polls; });
        stop = true;
        worker.join();
        ASSERT_TRUE(reached) << "polls made: " << done;
    }

    test::CollectorEnv env;
    flexsim::ServerState state;
    const std::string statePath = env.dir().file("server.state");
    test::ScopedEnv stateEnv{"FLEXLM_SIM_STATE", statePath};
    test::ScopedEnv nowEnv{"FLEXLM_SIM_NOW", "2025/01/02 10:00:00"};
    const std::filesystem::path mailDir = env.dir().path();
    std::unique_ptr<test::ChildProcess> smtp;
};

// Down for three polls and back gives two mails; a one-poll blip later gives none.
TEST_F(StatusPollTest, AServerDownForThreePollsAndBackGivesTwoMailsABlipNone) {
    startMail();
    auto svc = service(KOVA_LMUTIL_BIN);
    // Poll 1 up; 2, 3, 4 down; 5, 6 up; 7 down (a blip); 8, 9 up.
    const std::string plan = "UDDDUUDUU";
    std::vector<int> seen;
    runPolls(*svc, static_cast<int>(plan.size()), [&](int64_t n) {
        seen.push_back(mails());
        if (n < static_cast<int64_t>(plan.size())) {
            state.up = plan[static_cast<size_t>(n)] == 'U';
            flexsim::saveState(statePath, state);
        }
    });
    const std::vector<int> want = {0, 0, 1, 1, 1, 2, 2, 2, 2};
    EXPECT_EQ(seen, want) << "mails after each poll";
    ASSERT_EQ(mails(), 2);
    EXPECT_NE(mailBody(1).find("ライセンスサーバー 27000@LICSRV01 が停止しています。"), std::string::npos)
        << mailBody(1);
    EXPECT_NE(mailBody(1).find("Cannot connect to license server system."), std::string::npos) << mailBody(1);
    EXPECT_NE(mailBody(2).find("ライセンスサーバー 27000@LICSRV01 は復旧しました。"), std::string::npos)
        << mailBody(2);
    const std::string info = readFile(mailDir / "1.json");
    EXPECT_NE(info.find("\"ops@example.com\""), std::string::npos) << info;
    EXPECT_NE(info.find("\"cad@example.com\""), std::string::npos) << info;
    EXPECT_EQ(info.find("quiet@example.com"), std::string::npos) << "a product without notices gets none";
    const std::string header = readFile(mailDir / "1.eml");
    EXPECT_NE(header.find("Content-Type: text/plain; charset=ISO-2022-JP"), std::string::npos);
    EXPECT_NE(header.find("Subject: =?ISO-2022-JP?B?"), std::string::npos) << header;
    EXPECT_EQ(svc->Poller().NoticesSent(), 2);
    // Each change that held is a row, under the server's key and with the time of the
    // poll that first saw it; the blip left none.
    const auto rows = env.rows("select SERVERKEY, CHANGED, ITEM, NAME, UP from SERVER_HEALTH order by IDKEY");
    EXPECT_EQ(rows, (std::vector<std::string>{"1|2025/01/02 10:00:00|SERVER|27000@LICSRV01|0",
                                              "1|2025/01/02 10:00:00|SERVER|27000@LICSRV01|1"}));
    const auto text = env.rows("select TEXT from SERVER_HEALTH where UP = 0");
    ASSERT_EQ(text.size(), 1u);
    EXPECT_NE(text[0].find("Cannot connect to license server system."), std::string::npos) << text[0];
}

// A restarted service starts from the stored state: a server still down is not mailed
// again, and its recovery is.
TEST_F(StatusPollTest, ARestartedServiceKeepsTheStoredStateOfTheServer) {
    startMail();
    struct Run {
        const char* plan;  // the server's state at each poll
        int mailsAfter;
    };
    for (const Run& run : {Run{"UDD", 1}, Run{"DDD", 1}, Run{"DUU", 2}}) {
        SCOPED_TRACE(run.plan);
        const std::string plan = run.plan;
        state.up = plan[0] == 'U';
        flexsim::saveState(statePath, state);
        auto svc = service(KOVA_LMUTIL_BIN);
        runPolls(*svc, static_cast<int>(plan.size()), [&](int64_t n) {
            if (n < static_cast<int64_t>(plan.size())) {
                state.up = plan[static_cast<size_t>(n)] == 'U';
                flexsim::saveState(statePath, state);
            }
        });
        EXPECT_EQ(mails(), run.mailsAfter);
    }
    EXPECT_EQ(env.rows("select ITEM, UP from SERVER_HEALTH order by IDKEY"),
              (std::vector<std::string>{"SERVER|0", "SERVER|1"}));
    EXPECT_NE(mailBody(2).find("は復旧しました。"), std::string::npos) << mailBody(2);
}

// A database before schema 1.14: the health is kept in memory (said once), and the
// mails follow the same rules.
TEST_F(StatusPollTest, ADatabaseWithoutTheHealthTablesKeepsTheHistoryInMemory) {
    {
        db::Attachment db;
        db.attach(test::embeddedParams(env.dbFile()));
        test::execStatement(db, "drop table SERVER_HEALTH");
    }
    startMail();
    auto svc = service(KOVA_LMUTIL_BIN);
    const std::string plan = "UDDDUUDUU";
    runPolls(*svc, static_cast<int>(plan.size()), [&](int64_t n) {
        if (n < static_cast<int64_t>(plan.size())) {
            state.up = plan[static_cast<size_t>(n)] == 'U';
            flexsim::saveState(statePath, state);
        }
    });
    EXPECT_EQ(mails(), 2);
    int said = 0;
    for (const std::string& n : env.events.notices()) {
        said += n.find("1.14") != std::string::npos;
    }
    EXPECT_EQ(said, 1) << "the old database is said once";
    for (const std::string& e : env.events.errors()) {
        EXPECT_EQ(e.find("データベースに保存出来ません"), std::string::npos) << e;
    }
}

// An expiry 20 days ahead: one mail at the 30-day step, to the product's recipients,
// and not again at the next polls.
TEST_F(StatusPollTest, AnExpiryTwentyDaysAheadMailsOnceAtTheThirtyDayStep) {
    state.features[0].expiry = "2025-01-22";
    flexsim::saveState(statePath, state);
    startMail();
    auto svc = service(KOVA_LMUTIL_BIN);
    std::vector<int> seen;
    runPolls(*svc, 4, [&](int64_t) { seen.push_back(mails()); });
    EXPECT_EQ(seen, (std::vector<int>{1, 1, 1, 1}));
    ASSERT_EQ(mails(), 1);
    EXPECT_NE(
        mailBody(1).find("フィーチャー ZEPRA_JPN のライセンスは 2025/01/22 に期限が切れます (あと 20 日)"),
        std::string::npos)
        << mailBody(1);
    const std::string info = readFile(mailDir / "1.json");
    EXPECT_NE(info.find("\"rcpt_tos\": [\"cad@example.com\"]"), std::string::npos) << info;
}

// The expiry notices sent are stored: a restarted service does not mail the same step
// again, and mails the next step when it is reached.
TEST_F(StatusPollTest, ARestartedServiceDoesNotMailAnExpiryStepAgain) {
    state.features[0].expiry = "2025-01-22";
    flexsim::saveState(statePath, state);
    startMail();
    struct Run {
        TDateTime now;
        int mailsAfter;
    };
    for (const Run& run :
         {Run{TDateTime::fromParts(2025, 1, 2, 10, 0), 1}, Run{TDateTime::fromParts(2025, 1, 3, 10, 0), 1},
          Run{TDateTime::fromParts(2025, 1, 16, 10, 0), 2},
          Run{TDateTime::fromParts(2025, 1, 17, 10, 0), 2}}) {
        SCOPED_TRACE(run.now.format("yyyy/mm/dd"));
        env.clock.set(run.now);
        auto svc = service(KOVA_LMUTIL_BIN);
        runPolls(*svc, 3, [](int64_t) {});
        EXPECT_EQ(mails(), run.mailsAfter);
    }
    EXPECT_EQ(env.rows("select SERVERKEY, FEATURE, EXPIRY, STEP, SENT from EXPIRY_NOTICE order by STEP desc"),
              (std::vector<std::string>{"1|ZEPRA_JPN|2025/01/22 00:00:00|30|2025/01/02 10:00:00",
                                        "1|ZEPRA_JPN|2025/01/22 00:00:00|7|2025/01/16 10:00:00"}));
    EXPECT_NE(mailBody(2).find("(あと 6 日)"), std::string::npos) << mailBody(2);
}

// After each poll that reached the server its feature rows are those of the poll: a
// feature gone from the server is gone from the rows.
TEST_F(StatusPollTest, StoresTheFeaturesOfTheLatestPoll) {
    state.features[0].expiry = "2025-03-31";
    state.features[0].reservations = {{2, "GROUP", "DESIGN"}};
    state.features[0].queued = {{"jiro", "PC-002", "PC-002", "2020.0", 102, 2}};
    state.features.push_back(
        {"ZEPRA_PERM",
         10,
         "2020.0",
         {{"hanako", "PC-003", "PC-003", "2020.0", 103, TDateTime::fromParts(2025, 1, 2, 9, 30)}}});
    state.features.push_back(
        {"ZEPRA_OLD",
         3,
         "2020.0",
         {{"goro", "PC-004", "PC-004", "2020.0", 104, TDateTime::fromParts(2025, 1, 2, 9, 40)}},
         "2024-12-01"});
    state.features.push_back({"ZEPRA_IDLE", 4, "2020.0", {}, "2026-01-31"});
    flexsim::saveState(statePath, state);
    auto svc = service(KOVA_LMUTIL_BIN);
    const std::string sql =
        "select SERVERKEY, FEATURE, ISSUED, EXPIRY, PERMANENT, RESERVED, QUEUED, POLLED from SERVER_FEATURE "
        "order by FEATURE";
    std::vector<std::string> afterFirst;
    runPolls(*svc, 3, [&](int64_t n) {
        if (n == 1) {
            afterFirst = env.rows(sql);
            state.features.erase(state.features.begin() + 2);  // ZEPRA_OLD goes
            flexsim::saveState(statePath, state);
        } else if (n == 2) {
            state.up = false;  // a poll that does not reach the server keeps the rows
            flexsim::saveState(statePath, state);
        }
    });
    // lmstat -a prints no detail line for a feature nobody uses: its expiry comes from
    // lmstat -i, asked once and kept for the later polls.
    EXPECT_EQ(svc->Poller().InfoRuns(), 1);
    EXPECT_EQ(afterFirst, (std::vector<std::string>{
                              "1|ZEPRA_IDLE|4|2026/01/31 00:00:00|0|0|0|2025/01/02 10:00:00",
                              "1|ZEPRA_JPN|5|2025/03/31 00:00:00|0|2|2|2025/01/02 10:00:00",
                              "1|ZEPRA_OLD|3|2024/12/01 00:00:00|0|0|0|2025/01/02 10:00:00",
                              "1|ZEPRA_PERM|10||1|0|0|2025/01/02 10:00:00",
                          }));
    EXPECT_EQ(env.rows(sql), (std::vector<std::string>{
                                 "1|ZEPRA_IDLE|4|2026/01/31 00:00:00|0|0|0|2025/01/02 10:00:00",
                                 "1|ZEPRA_JPN|5|2025/03/31 00:00:00|0|2|2|2025/01/02 10:00:00",
                                 "1|ZEPRA_PERM|10||1|0|0|2025/01/02 10:00:00",
                             }));
}

// A hung lmutil: the poll ends in its time-out with the utility killed, counts as
// failed, and passes go on every turn of the loop while it hangs.
TEST_F(StatusPollTest, AHungLmutilEndsInTheTimeoutWhilePassesRunOnTime) {
    const std::string pidFile = env.dir().file("lmutil.pid");
    const std::string hung = env.dir().file("hung-lmutil");
    {
        std::ofstream script(hung);
        script << "#!/bin/sh\necho $$ > '" << pidFile << ".tmp'\nmv '" << pidFile << ".tmp' '" << pidFile
               << "'\nexec sleep 120\n";
    }
    std::filesystem::permissions(hung, std::filesystem::perms::owner_all);
    auto svc = service(hung, 3);
    collector::ServiceMetrics metrics;
    svc->Metrics = &metrics;
    svc->LogInterval = 1;  // a pass at every turn of the loop
    svc->NoticeCheck = [&] { svc->LogInterval = 1; };

    auto hungPid = [&]() -> pid_t {
        std::ifstream in(pidFile);
        pid_t pid = 0;
        in >> pid;
        return pid;
    };
    auto alive = [](pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; };
    Signal signal;
    int passesWhileHung = 0;
    int polls = 0;
    std::vector<pid_t> ended;
    svc->PassDone = [&](const std::string&) {
        if (alive(hungPid())) {
            signal.notify([&] { ++passesWhileHung; });
        }
    };
    std::atomic<bool> stop{false};
    svc->Poller().PollDone = [&](int64_t n) {
        const pid_t pid = hungPid();
        signal.notify([&] {
            polls = static_cast<int>(n);
            ended.push_back(alive(pid) ? pid : 0);
        });
    };
    std::thread worker([&] { svc->ServiceExecute(stop); });
    const bool done = signal.waitFor([&] { return polls >= 2 && passesWhileHung >= 2; });
    stop = true;
    worker.join();
    ASSERT_TRUE(done) << "polls " << polls << ", passes while lmutil hung " << passesWhileHung;
    for (const pid_t pid : ended) {
        EXPECT_EQ(pid, 0) << "the hung lmutil is killed when its poll ends";
    }
    const std::string text = metrics.Scrape();
    EXPECT_NE(text.find("kova_status_poll_failures_total{server=\"LICSRV01\"} "), std::string::npos) << text;
    EXPECT_EQ(text.find("kova_status_poll_failures_total{server=\"LICSRV01\"} 0\n"), std::string::npos)
        << "a timed-out poll is a failed poll";
    EXPECT_NE(text.find("kova_server_up{server=\"LICSRV01\",host=\"LICSRV01\"} 0\n"), std::string::npos)
        << text;
}

// A stop of the service ends a hung lmutil at once instead of waiting for PollTimeout.
TEST_F(StatusPollTest, AStopEndsAHungLmutil) {
    const std::string pidFile = env.dir().file("lmutil.pid");
    const std::string hung = env.dir().file("hung-lmutil");
    {
        std::ofstream script(hung);
        script << "#!/bin/sh\necho $$ > '" << pidFile << ".tmp'\nmv '" << pidFile << ".tmp' '" << pidFile
               << "'\nexec sleep 300\n";
    }
    std::filesystem::permissions(hung, std::filesystem::perms::owner_all);
    auto svc = service(hung, 240);
    std::atomic<bool> stop{false};
    std::thread worker([&] { svc->ServiceExecute(stop); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(pidFile) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(std::filesystem::exists(pidFile));
    pid_t pid = 0;
    std::ifstream(pidFile) >> pid;
    const auto asked = std::chrono::steady_clock::now();
    stop = true;
    worker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(120))
        << "the stop waited for the poll's time-out";
    EXPECT_NE(::kill(pid, 0), 0) << "the hung lmutil outlived the service";
    EXPECT_EQ(svc->Poller().Polls(), 0) << "a poll ended by the stop is no poll";
}

// The correction and the poll ask the same server with the same utility: never both at
// once. The correction here keeps failing (no feature it knows), so it is tried at every
// turn of the loop while polls run every two seconds; each run of the utility takes a while.
TEST_F(StatusPollTest, TheCorrectionAndThePollNeverRunTheUtilityAtOnce) {
    const std::string runs = env.dir().file("runs.txt");
    const std::string output = env.dir().file("status.txt");
    {
        std::ofstream(output) << "lmutil - Copyright (c) 1989-2019 Flexera. All Rights Reserved.\n"
                                 "Flexible License Manager status on Thu 1/2/2025 10:00\n"
                                 "License server status: 27000@LICSRV01\n"
                                 "LICSRV01: license server UP (MASTER) v11.16.2\n";
        std::ofstream script(env.dir().file("slow-lmutil"));
        script << "#!/bin/sh\necho \"start $$\" >> '" << runs << "'\nsleep 0.3\ncat '" << output
               << "'\necho \"end $$\" >> '" << runs << "'\n";
    }
    std::filesystem::permissions(env.dir().file("slow-lmutil"), std::filesystem::perms::owner_all);
    env.writeLog(
        " 8:00:00 (lmgrd) pid 3372\n"
        " 8:00:05 (lmgrd) FlexNet Licensing (v11.16.2.0) started on LICSRV01 (IBM PC) (1/2/2025)\n"
        " 8:00:09 (zepralm) Server started on LICSRV01 for:\tZEPRA_JPN\n"
        " 9:00:01 (zepralm) OUT: \"ZEPRA_JPN\" taro@PC-001  \n");
    auto svc = service(env.dir().file("slow-lmutil"));
    {
        IniFile ini(svc->IniFileName);
        ini.writeString("Correction", "Enabled1", "1");
        ini.writeString("Correction", "Time1", "10:00:00");
        ini.writeInteger("Correction", "PollInterval", 2);
    }
    svc->LoadIniFileSub();
    env.clock.set(TDateTime::fromParts(2025, 1, 2, 10, 0, 5));
    svc->LogInterval = 1;
    svc->NoticeCheck = [&] { svc->LogInterval = 1; };
    std::atomic<bool> stop{false};
    Signal signal;
    int polls = 0;
    svc->Poller().PollDone = [&](int64_t n) { signal.notify([&] { polls = static_cast<int>(n); }); };
    std::thread worker([&] { svc->ServiceExecute(stop); });
    const bool done = signal.waitFor([&] { return polls >= 4; });
    stop = true;
    worker.join();
    ASSERT_TRUE(done) << "polls " << polls;
    std::istringstream lines(readFile(runs));
    std::string word, pid;
    int open = 0, most = 0, started = 0;
    while (lines >> word >> pid) {
        open += word == "start" ? 1 : -1;
        started += word == "start";
        most = std::max(most, open);
    }
    EXPECT_GT(started, polls) << "the correction ran the utility too";
    EXPECT_EQ(most, 1) << readFile(runs);
}

// The figures of a triad with a host down, a reservation and a queue, on the endpoint's text.
TEST_F(StatusPollTest, PublishesTheServerFigures) {
    state.peers = {{"LICSRV02", true}, {"LICSRV03", false}};
    state.features[0].expiry = "2025-03-31";
    state.features[0].reservations = {{2, "GROUP", "DESIGN"}};
    state.features[0].queued = {{"jiro", "PC-002", "PC-002", "2020.0", 102, 1}};
    flexsim::saveState(statePath, state);
    auto svc = service(KOVA_LMUTIL_BIN);
    collector::ServiceMetrics metrics;
    svc->Metrics = &metrics;
    runPolls(*svc, 1, [](int64_t) {});
    const std::string text = metrics.Scrape();
    // Labelled with the server's name (its log's start names LICSRV01), not its address.
    for (const char* want : {
             "kova_server_up{server=\"LICSRV01\",host=\"LICSRV01\"} 1\n",
             "kova_server_up{server=\"LICSRV01\",host=\"LICSRV02\"} 1\n",
             "kova_server_up{server=\"LICSRV01\",host=\"LICSRV03\"} 0\n",
             "kova_vendor_daemon_up{server=\"LICSRV01\",vendor=\"zepralm\"} 1\n",
             "kova_licences_issued{server=\"LICSRV01\",feature=\"ZEPRA_JPN\"} 5\n",
             "kova_licences_reserved{server=\"LICSRV01\",feature=\"ZEPRA_JPN\"} 2\n",
             "kova_licences_queued{server=\"LICSRV01\",feature=\"ZEPRA_JPN\"} 1\n",
             "kova_feature_expiry_timestamp_seconds{server=\"LICSRV01\",feature=\"ZEPRA_JPN\"} ",
         }) {
        EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
    }
    EXPECT_TRUE(text.starts_with("# HELP kova_licences_in_use ")) << "the service's own families come first";
}

}  // namespace
}  // namespace kova

namespace kova {
namespace {

// A server without a log, fed by a simulated live server for an hour of simulated time
// (a poll every two minutes): every real use is one session, its start exact, its
// check-in within one poll interval; a use from last year keeps its year.
TEST_F(StatusPollTest, APollOnlyServerStoresOneSessionPerRealUse) {
    struct Use {
        std::string pc;
        TDateTime start, end;  // end: none (TDateTime()) = still held
        int licences = 1;
        bool borrowed = false;
    };
    const TDateTime t0 = TDateTime::fromParts(2025, 1, 2, 10, 0);
    const int64_t step = 120;  // simulated seconds between polls
    const int polls = 32;
    std::vector<Use> uses;
    uint32_t seed = 12345;
    auto next = [&](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int pc = 0; pc < 10; ++pc) {
        // Uses of one PC one after another, with gaps longer than a poll interval.
        int minute = static_cast<int>(next(10));
        while (true) {
            const int length = 5 + static_cast<int>(next(16));
            if (minute + length > 56) {
                break;
            }
            Use u{"PC-" + std::to_string(100 + pc), t0.addSeconds(60 * minute),
                  t0.addSeconds(60 * (minute + length))};
            u.licences = pc == 3 ? 3 : 1;
            uses.push_back(u);
            minute += length + 5 + static_cast<int>(next(10));
        }
    }
    uses.push_back({"PC-BORROW", t0.addSeconds(60 * 7), t0.addSeconds(60 * 40), 1, true});
    // Held since last year: printed "12/31 23:50" and "1/5 9:00" on 1/2/2025, neither is
    // this year's (the second would be in the future).
    uses.push_back({"PC-OLD", TDateTime::fromParts(2024, 12, 31, 23, 50), TDateTime(), 1, false});
    uses.push_back({"PC-LASTJAN", TDateTime::fromParts(2024, 1, 5, 9, 0), TDateTime(), 1, false});

    auto stateAt = [&](TDateTime t) {
        state.features[0].issued = 100;
        state.features[0].holders.clear();
        int64_t handle = 1;
        for (const Use& u : uses) {
            if (u.start <= t && (u.end == TDateTime() || t < u.end)) {
                flexsim::Holder h{"user-" + u.pc, u.pc, u.pc, "2020.0", handle, u.start};
                h.borrowed = u.borrowed;
                h.licences = u.licences;
                state.features[0].holders.push_back(h);
            }
            ++handle;
        }
        flexsim::saveState(statePath, state);
    };
    {
        db::Attachment db;
        db.attach(test::embeddedParams(env.dbFile()));
        test::execStatement(
            db, "update or insert into PRODUCTLIST (CODE, DISPLAY) values ('ZEPRA_JPN', 'ZEPRA 基本')");
    }
    env.clock.set(t0);
    stateAt(t0);
    auto svc = service(KOVA_LMUTIL_BIN);
    {
        IniFile ini(svc->IniFileName);
        ini.writeString("Log", "LogFile", "");
        ini.writeString("Log", "Server", "LICSRV01");
    }
    svc->LoadIniFileSub();
    ASSERT_TRUE(svc->LogFileName.empty());
    runPolls(*svc, polls, [&](int64_t n) {
        const TDateTime t = t0.addSeconds(step * n);
        env.clock.set(t);
        stateAt(t);
    });

    // The records, per PC in time order: each OUT opens a session, each IN closes it.
    const auto rows = env.rows(
        "select PCID, STATUS, LOGTIME, LICENCES, CONTENT, SERVERKEY from LM_LOG where STATUS in ('OUT', "
        "'IN') order by PCID, LOGTIME, STATUS desc");
    struct Stored {
        TDateTime start, end;
        int licences = 0;
        bool borrowed = false;
    };
    std::map<std::string, std::vector<Stored>> stored;
    int strayIns = 0;
    for (const std::string& row : rows) {
        const std::vector<std::string> f = split(row, '|');
        ASSERT_EQ(f.size(), 6u) << row;
        EXPECT_EQ(f[5], "1") << "the server's key: " << row;
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0;
        ASSERT_EQ(std::sscanf(f[2].c_str(), "%d/%d/%d %d:%d:%d", &y, &mo, &d, &h, &mi, &se), 6) << row;
        const TDateTime at = TDateTime::fromParts(y, mo, d, h, mi, se);
        auto& list = stored[f[0]];
        if (f[1] == "OUT") {
            list.push_back({at, TDateTime(), std::stoi(f[3]), f[4] == "ACTIVATED"});
        } else if (!list.empty() && list.back().end == TDateTime()) {
            list.back().end = at;
        } else {
            ++strayIns;
        }
    }
    int lost = 0, twice = 0;
    for (const Use& u : uses) {
        auto& list = stored[u.pc];
        const auto it =
            std::find_if(list.begin(), list.end(), [&](const Stored& s) { return s.start == u.start; });
        if (it == list.end()) {
            ++lost;
            ADD_FAILURE() << "lost: " << u.pc << " " << u.start.format("yyyy/mm/dd hh:nn");
            continue;
        }
        EXPECT_EQ(it->licences, u.licences) << u.pc;
        EXPECT_EQ(it->borrowed, u.borrowed) << u.pc;
        if (u.end == TDateTime()) {
            EXPECT_EQ(it->end, TDateTime()) << u.pc << " is still held";
        } else {
            EXPECT_GE(it->end, u.end) << u.pc;
            EXPECT_LE(it->end, u.end.addSeconds(step)) << u.pc << " checked in later than one poll interval";
        }
        list.erase(it);
    }
    for (const auto& [pc, list] : stored) {
        twice += static_cast<int>(list.size());
    }
    EXPECT_EQ(lost, 0) << "uses lost";
    EXPECT_EQ(twice, 0) << "sessions stored twice or made up";
    EXPECT_EQ(strayIns, 0);
    EXPECT_GT(uses.size(), 20u) << "the plan makes enough uses to show anything";
}

}  // namespace
}  // namespace kova
