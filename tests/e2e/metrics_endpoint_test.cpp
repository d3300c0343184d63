// The metrics endpoint of a running service: the real worker loop against a real
// database while the licence-server stand-in writes its log, scraped over HTTP and
// read back by prometheus_client's parser.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "collector_fixture.h"
#include "db/transaction.h"
#include "flexlm-sim/server_state.h"
#include "metrics_client.h"
#include "service/metrics_http.h"
#include "service/worker/service_metrics.h"
#include "support/child_process.h"
#include "support/log_gen.h"
#include "support/scoped_env.h"

namespace kova {
namespace {

using test::sampleKey;

// A product name that needs every escape of the format, and more than ASCII.
const std::string kOddProduct = "ゼプラ \"基本\" \\ 版";

// The name of the database's one licence server, the `server` label of its figures.
std::string serverName(test::CollectorEnv& env) {
    // An empty name means no server row exists yet; useSamples() then leaves the server label out
    // instead of writing an empty one.
    const auto r = env.rows("select NAME from LICSERVER where SERVERKEY = 1");
    return r.empty() ? std::string() : r[0];
}

// The licences in use as the log table has them: the sum of COUNTER * LICENCES since the newest
// start in LOG_LOG, so rows from before a restart no longer count. One checkout of one licence and
// one of eight give 9. The newest start is taken over the whole table, so this holds for a
// database of one licence server only. A feature whose rows cancel out stays in the result as 0.
std::map<std::string, double> netCounts(test::CollectorEnv& env) {
    return test::useSamples(
        env.rows(
            "select iif(CONTENT containing 'ACTIVATED', 'kova_licences_borrowed', 'kova_licences_in_use'), "
            "PRODUCTCODE, PRODUCT, sum(COUNTER * LICENCES) from LM_LOG "
            "where LOGTIME > (select max(PIDTIME) from LOG_LOG) and COUNTER <> 0 group by 1, 2, 3"),
        serverName(env));
}

// The counters as the log table has them. They count rows, not licences: a single checkout of
// eight licences adds 1. The result has no zeros, because a group without rows does not come out
// of the query.
std::map<std::string, double> rowCounts(test::CollectorEnv& env) {
    std::map<std::string, double> out;
    for (const std::string& row : env.rows("select STATUS, PRODUCTCODE, count(*) from LM_LOG "
                                           "where STATUS in ('OUT', 'IN', 'DENIED') group by 1, 2")) {
        // First and last separator: "OUT|ZEPRA|12" splits into the status OUT, the feature ZEPRA
        // and the count 12, and a '|' inside the feature code would stay part of it.
        const auto a = row.find('|'), b = row.rfind('|');
        const std::string status = row.substr(0, a);
        // The last branch needs no test of its own, since the query lets only OUT, IN and DENIED
        // through.
        const std::string name = status == "OUT"  ? "kova_checkouts_total"
                                 : status == "IN" ? "kova_checkins_total"
                                                  : "kova_denials_total";
        // The order in which the labels are given does not matter: sampleKey() takes a sorted map,
        // which matches the sorted labels of the parser's output.
        out[sampleKey(name, {{"server", serverName(env)}, {"feature", row.substr(a + 1, b - a - 1)}})] =
            std::stod(row.substr(b + 1));
    }
    return out;
}

// The samples of one family, zeros left out (a feature whose licences all came back).
std::map<std::string, double> family(const test::Samples& s, const std::string& name) {
    std::map<std::string, double> out;
    for (const auto& [key, value] : s) {
        // The tab ends the metric name in a sample key, so a family whose name merely begins with
        // this one is not taken in.
        if (key.starts_with(name + "\t") && value != 0) {
            out[key] = value;
        }
    }
    return out;
}

// Brings a query result into the form family() returns. The two are compared as whole maps, and a
// feature whose checkouts and checkins cancel out is 0 in the query but left out by family().
std::map<std::string, double> nonZero(std::map<std::string, double> m) {
    std::erase_if(m, [](const auto& kv) { return kv.second == 0; });
    return m;
}

// One database, one metrics object and one HTTP server for each test. A test starts the server
// itself and hands the metrics object to its service; the worker then fills what the server's
// callback reads.
class MetricsEndpointTest : public testing::Test {
  protected:
    void SetUp() override {
        db::Attachment db;
        db.attach(test::embeddedParams(env.dbFile()));
        // The product name is bound as a parameter, so its quotes and backslash reach the table
        // without any SQL quoting.
        test::execStatement(db, "update or insert into PRODUCTLIST (CODE, DISPLAY) values ('ZEPRA', :D)",
                            [](db::Statement& q) { q.set("D", kOddProduct); });
        // The 40 licences and the threshold of 30 are the figures the growth test expects under
        // kova_licences_owned and kova_licence_threshold; change them in both places.
        test::execStatement(db,
                            "update or insert into PRODUCT (PRODUCT, LICENCE, THRESHOLD) values (:P, 40, 30)",
                            [](db::Statement& q) { q.set("P", kOddProduct); });
    }

    // Fetches and parses one scrape over HTTP. Failures are recorded with EXPECT, as the ASSERT
    // macros cannot be used in a function that returns a value; text the parser refuses yields an
    // empty map.
    test::Samples scrapeParsed() {
        const auto reply = test::httpGet(http.Port());
        EXPECT_EQ(reply.status, 200);
        std::string error;
        auto samples = test::parseExposition(reply.body, error);
        EXPECT_TRUE(samples.has_value()) << error << "\n" << reply.body;
        return samples.value_or(test::Samples{});
    }

    test::CollectorEnv env;
    collector::ServiceMetrics metrics;
    // Declared after metrics, so it is destroyed first: the callback reads metrics through this
    // and must not outlive it.
    service::MetricsHttpServer http{[this] { return metrics.Scrape(); }};
};

TEST_F(MetricsEndpointTest, FiguresEqualTheDatabaseAfterEveryPassWhileTheLogGrows) {
    // Writes the history for the first pass and leaves its state in state.txt, the file the live
    // run below is given as well, so it has to finish before that run starts.
    ASSERT_EQ(
        test::runProcess({FLEXLM_SIM_PATH, "write-log", "--out", env.logPath, "--state",
                          env.dir().file("state.txt"), "--days", "2", "--borrow-rate", "0.5", "--seed", "7"})
            .exitCode,
        0);
    auto svc = env.service();
    svc->IniFileName = env.dir().file("kova_service.ini");
    {
        IniFile ini(svc->IniFileName);
        env.writeServiceSettings(ini);
    }
    std::string error;
    ASSERT_TRUE(http.Start("127.0.0.1:0", error)) << error;
    svc->Metrics = &metrics;
    svc->LogInterval = 1;                              // a pass at every turn of the loop
    svc->NoticeCheck = [&] { svc->LogInterval = 1; };  // whatever the settings file says

    // Writes to the same log while the worker reads it, so that later passes find new lines.
    test::ChildProcess sim({FLEXLM_SIM_PATH, "live", "--log", env.logPath, "--state",
                            env.dir().file("state.txt"), "--speed", "60", "--borrow-rate", "0.5"});
    std::atomic<bool> stop{false};
    // These plain counters belong to the worker's hook while the thread runs; the test reads grew
    // only after the join, so they need no lock.
    int checked = 0;
    int64_t lastLines = -1;
    int grew = 0;
    // Between two turns of the worker no pass runs: the database holds what the last
    // pass committed and the endpoint must say the same.
    svc->WorkerTick = [&] {
        if (metrics.state().lastPassTime == std::nullopt) {
            return;  // the first turn: nothing collected yet
        }
        // The scrape and the queries below are separate reads. They can be compared exactly only
        // because the worker is held in this hook and commits nothing in between.
        const test::Samples s = scrapeParsed();
        const auto net = nonZero(netCounts(env));
        auto shown = family(s, "kova_licences_in_use");
        const auto borrowed = family(s, "kova_licences_borrowed");
        // In-use and borrowed samples can share one map without a clash, since the metric name is
        // part of the key. The comparison of whole maps then also catches a sample the database
        // does not account for.
        shown.insert(borrowed.begin(), borrowed.end());
        EXPECT_EQ(shown, net) << "pass " << checked;
        // Equal sizes here, together with the loop below finding every stored key, prove that no
        // extra non-zero counter is shown.
        EXPECT_EQ(family(s, "kova_checkouts_total").size() + family(s, "kova_checkins_total").size() +
                      family(s, "kova_denials_total").size(),
                  rowCounts(env).size());
        for (const auto& [key, n] : rowCounts(env)) {
            // -1 stands for a missing sample; it can never equal a count from the table, which is
            // at least 1.
            EXPECT_EQ(s.count(key) ? s.at(key) : -1, n) << key;
        }
        // The table's whole row count is comparable because the metrics object is new in each test
        // and the rows come from this service's passes. Rows written by anything else would break
        // the equality.
        const double lines = std::stod(env.rows("select count(*) from LM_LOG")[0]);
        EXPECT_EQ(s.at(sampleKey("kova_collect_lines_total")), lines);
        EXPECT_EQ(s.at(sampleKey("kova_database_up")), 1);
        EXPECT_EQ(s.at(sampleKey("kova_collect_failures_total")), 0);
        EXPECT_EQ(s.at(sampleKey("kova_licences_owned", {{"product", kOddProduct}})), 40);
        EXPECT_EQ(s.at(sampleKey("kova_licence_threshold", {{"product", kOddProduct}})), 30);
        EXPECT_TRUE(s.count(sampleKey("kova_licence_manager_start_timestamp_seconds")));
        EXPECT_TRUE(s.count(sampleKey("kova_log_bytes_behind")));
        // The first checked pass sets the base and is not growth, as lastLines is still -1. Row
        // counts of 500, 500 and 520 give grew = 1.
        if (static_cast<int64_t>(lines) > lastLines && lastLines >= 0) {
            ++grew;
        }
        lastLines = static_cast<int64_t>(lines);
        // Ends the run after six passes if four of them grew, otherwise after twelve. If every
        // pass grows, grew reaches 4 at the fifth check and the run stops at the sixth. The limit
        // of twelve keeps a quiet simulation from running on; the check on grew after the join
        // then decides.
        if (++checked >= 12 || (grew >= 4 && checked >= 6)) {
            stop = true;
        }
    };
    // The hook sets stop on this same thread, so the join waits until enough passes have been
    // checked.
    std::thread worker([&] { svc->ServiceExecute(stop); });
    worker.join();
    ::kill(sim.pid(), SIGTERM);
    sim.wait();
    EXPECT_GE(grew, 2) << "passes must have collected new lines while scraped";
    // The service reports its errors to the event sink, not through a return value, so they are
    // turned into test failures here.
    for (const std::string& e : env.events.errors()) {
        ADD_FAILURE() << e;
    }
    const auto s = scrapeParsed();
    // Whether anyone holds the feature when the worker stops is up to the simulation's
    // timing; the sample is there either way.
    EXPECT_TRUE(
        s.count(sampleKey("kova_licences_in_use",
                          {{"server", serverName(env)}, {"feature", "ZEPRA"}, {"product", kOddProduct}})))
        << "the odd product name comes back unchanged through the parser";
    http.Stop();
}

// A correction run in its slot: the records it wrote by status, when it ran, and the
// in-use figures as the correction left them.
TEST_F(MetricsEndpointTest, CountsTheRecordsOfACorrectionAndRefreshesTheUse) {
    // The settings are written under this folder in Tovimark/KOVA. The variable must be set before
    // ServiceStart(), because this test gives the service no IniFileName.
    test::ScopedEnv profile("ALLUSERSPROFILE", env.dir().path().string());
    // By the log alone tanaka holds one licence and suzuki eight, nine in all.
    env.writeLog(
        " 8:00:00 (lmgrd) pid 3372\n"
        " 8:00:05 (lmgrd) FlexNet Licensing (v11.16.2.0) started on LICSRV01 (IBM PC) (12/29/2024)\n"
        " 8:00:09 (zepralm) Server started on LICSRV01 for:\tZEPRA_JPN\n"
        " 8:00:11 (zepralm) EXTERNAL FILTERS are OFF\n"
        " 9:00:01 (zepralm) OUT: \"ZEPRA_JPN\" tanaka@PC-001  \n"
        " 9:00:02 (zepralm) OUT: \"ZEPRA_JPN\" suzuki@PC-003  (8 licenses) \n");
    {
        IniFile ini(env.dir().path() / "Tovimark" / "KOVA" / "kova_service.ini");
        env.writeServiceSettings(ini);
        ini.writeString("Correction", "lmutil", KOVA_LMUTIL_BIN);
        ini.writeString("Correction", "Port", "27000");
        ini.writeString("Correction", "Server", "LICSRV01");
        ini.writeString("Correction", "Enabled1", "1");
        ini.writeString("Correction", "Time1", "10:00:00");
    }
    // tanaka's checkin was lost; sato's checkout never reached the log; suzuki holds
    // eight licences in one checkout.
    flexsim::ServerState state;
    // The server's own view, which differs from the log in two places: tanaka is missing, which
    // calls for one correcting IN, and sato is there, which calls for one correcting OUT. Suzuki's
    // eight licences agree on both sides and need no record.
    state.host = "LICSRV01";
    state.vendor = "zepralm";
    state.lmVersion = "11.16.2";
    state.up = true;
    state.features.push_back(
        {"ZEPRA_JPN",
         5,
         "2020.0",
         {{"sato", "PC-002", "PC-002", "2020.0", 101, TDateTime::fromParts(2025, 1, 2, 9, 0)},
          {"suzuki", "PC-003", "PC-003", "2020.0", 102, TDateTime::fromParts(2025, 1, 2, 9, 0, 2), false,
           8}}});
    const std::string statePath = env.dir().file("server.state");
    flexsim::saveState(statePath, state);
    // Both variables go into this process's environment, which child processes inherit, so they
    // have to be set before the worker can start the status utility.
    test::ScopedEnv stateEnv("FLEXLM_SIM_STATE", statePath);
    test::ScopedEnv nowEnv("FLEXLM_SIM_NOW", "2025-01-02 10:00:00");
    // Five seconds past the 10:00:00 slot set as Time1, so the correction is due when the worker
    // looks.
    env.clock.set(TDateTime::fromParts(2025, 1, 2, 10, 0, 5));

    db::TDBModule dm;
    collector::TkovaService svc(dm, env.events, env.clock);
    svc.ServiceStart();
    std::string error;
    ASSERT_TRUE(http.Start("127.0.0.1:0", error)) << error;
    svc.Metrics = &metrics;
    svc.LogInterval = 1;
    std::atomic<bool> stop{false};
    std::thread worker([&] { svc.ServiceExecute(stop); });
    // The limit is on the real clock, since the service's own clock is set by the test.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The newline before the name and the blank after it match a sample line only, not the HELP or
    // TYPE line of the same metric. The sample's appearance is the sign that the correction has
    // run, so stop must not be set earlier.
    while (metrics.Scrape().find("\nkova_correction_last_run_timestamp_seconds ") == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop = true;
    worker.join();
    const auto s = scrapeParsed();
    EXPECT_EQ(s.at(sampleKey("kova_correction_records_total", {{"status", "IN"}})), 1);
    EXPECT_EQ(s.at(sampleKey("kova_correction_records_total", {{"status", "OUT"}})), 1);
    EXPECT_TRUE(s.count(sampleKey("kova_correction_last_run_timestamp_seconds")));
    EXPECT_EQ(env.count("PROCID starting with 'CorrectedByLmutil'"), 2);
    auto shown = family(s, "kova_licences_in_use");
    EXPECT_EQ(shown, nonZero(netCounts(env))) << "the use as the correction left it";
    EXPECT_EQ(shown.size(), 1u);
    // The log alone also gave nine: 9 - 1 for tanaka + 1 for sato = 9. That the correction took
    // place is therefore shown by the record counts above, not by this total.
    EXPECT_EQ(shown.begin()->second, 9) << "sato's licence and suzuki's eight";
    EXPECT_EQ(
        s.at(sampleKey("kova_checkouts_total", {{"server", serverName(env)}, {"feature", "ZEPRA_JPN"}})), 2)
        << "the log's two checkout lines; correcting records are not rows of a pass";
    http.Stop();
}

// The notices the worker mails after its passes: one delivered, then one that fails
// because the SMTP server has gone.
TEST_F(MetricsEndpointTest, CountsNoticesSentAndFailed) {
    test::ScopedEnv profile("ALLUSERSPROFILE", env.dir().path().string());
    const std::string header =
        " 1:56:00 (lmgrd) pid 3372\n"
        " 1:56:05 (lmgrd) FlexNet Licensing (v11.12.0.0) started on SERVER01 (IBM PC) (3/30/2016)\n"
        " 1:56:09 (kovad) Server started on SERVER01 for:\tZEPRA_JPN\n";
    // Two holders of ZEPRA put its use above the threshold of 1 entered below, so the first step
    // has a notice to send.
    env.writeLog(header +
                 " 9:00:01 (kovad) OUT: \"ZEPRA_JPN\" taro@PC01  \n"
                 " 9:00:02 (kovad) OUT: \"ZEPRA_JPN\" jiro@PC02  \n");
    {
        IniFile ini(env.dir().path() / "Tovimark" / "KOVA" / "kova_service.ini");
        env.writeServiceSettings(ini);
    }
    auto smtp = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{"/usr/bin/python3", KOVA_SMTP_SERVER, "--out", env.dir().path().string(),
                                 "--mechanisms", "LOGIN,PLAIN"});
    // The server prints the port it listens on as its first line. It must be read before
    // MAILPARAMS is filled, as the port is stored there.
    const int smtpPort = std::stoi(smtp->readLine(30000));
    {
        db::Attachment db;
        db.attach(test::embeddedParams(env.dbFile()));
        // ZEPRA Lite gets its threshold now but has no holders yet; its notice falls due only when
        // the hook below adds checkouts for it.
        for (const char* product : {"ZEPRA", "ZEPRA Lite"}) {
            test::execStatement(db,
                                "update or insert into PRODUCT (PRODUCT, THRESHOLD, NOTICE, SENT, EMAIL) "
                                "values (:P, 1, 1, 0, 'ops@example.com') matching (PRODUCT)",
                                [&](db::Statement& q) { q.set("P", product); });
        }
        test::execStatement(
            db,
            "insert into MAILPARAMS (IDKEY, SMTPSERVER, PORTNO, USERAUTH, SENDER, SUBJECT, BODY) "
            "values (1, '127.0.0.1', :PORT, 0, 'kova@example.com', '%PRODUCT%', 'body')",
            [&](db::Statement& q) { q.set("PORT", int64_t{smtpPort}); });
    }
    auto svc = env.service();
    svc->IniFileName = env.dir().path() / "Tovimark" / "KOVA" / "kova_service.ini";
    svc->Metrics = &metrics;
    std::atomic<bool> stop{false};
    std::vector<std::pair<double, double>> seen;  // sent, failed after each step
    svc->WorkerTick = [&] {
        svc->LogInterval = 1;  // a step at every turn, whatever the settings say
        if (!metrics.state().lastPassTime) {
            return;
        }
        // Takes the text straight from the metrics object, as this test does not start the HTTP
        // server.
        const std::string text = metrics.Scrape();
        std::string error;
        const auto s = test::parseExposition(text, error);
        ASSERT_TRUE(s) << error;
        seen.emplace_back(s->at(sampleKey("kova_mail_sent_total")),
                          s->at(sampleKey("kova_mail_failures_total")));
        // After the first notice the SMTP server is ended, and only then are the ZEPRA Lite
        // checkouts added. Without the wait the second notice could still find the server and be
        // delivered. The third step adds nothing and shows whether a notice is repeated.
        if (seen.size() == 1) {
            smtp->closeInput();
            smtp->wait(30000);
            std::ofstream(env.logPath, std::ios::app)
                << " 9:10:01 (kovad) OUT: \"ZEPRA_LITE_JPN\" taro@PC01  \n"
                   " 9:10:02 (kovad) OUT: \"ZEPRA_LITE_JPN\" jiro@PC02  \n";
        } else if (seen.size() == 3) {
            stop = true;
        }
    };
    std::thread worker([&] { svc->ServiceExecute(stop); });
    worker.join();
    // Step by step: ZEPRA's notice is sent (1, 0); ZEPRA Lite's finds no SMTP server (1, 1);
    // nothing new happens (1, 1).
    const std::vector<std::pair<double, double>> want = {{1, 0}, {1, 1}, {1, 1}};
    EXPECT_EQ(seen, want) << "a notice once, then one failure; no notice again while the use stays above";
}

// A scrape is answered while a pass is at work: the worker is held inside its step.
TEST_F(MetricsEndpointTest, AScrapeDoesNotWaitForAPass) {
    env.writeLog(test::generateLog(200));
    auto svc = env.service();
    svc->IniFileName = env.dir().file("kova_service.ini");
    {
        IniFile ini(svc->IniFileName);
        env.writeServiceSettings(ini);
    }
    std::string error;
    ASSERT_TRUE(http.Start(":0", error)) << error;
    svc->Metrics = &metrics;
    svc->LogInterval = 1;
    std::mutex m;
    std::condition_variable cv;
    bool inStep = false, release = false;
    // Holds the worker inside its step until the test lets it go. Waiting gives up the mutex, so
    // the test can take it to see inStep, and the predicate guards against wake-ups without a
    // release.
    svc->NoticeCheck = [&] {
        std::unique_lock lock(m);
        inStep = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release; });
    };
    std::atomic<bool> stop{false};
    std::thread worker([&] { svc->ServiceExecute(stop); });
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return inStep; }));
    }
    // A scrape that had to wait for the worker would not hang the test: httpGet() gives up after 5
    // seconds and returns status 0, which fails the check.
    for (int i = 0; i < 5; ++i) {
        const auto reply = test::httpGet(http.Port());
        EXPECT_EQ(reply.status, 200);
        EXPECT_NE(reply.body.find("\nkova_database_up 1\n"), std::string::npos) << reply.body;
    }
    // Set before the release, so the worker finds it when its step ends and the join can return.
    stop = true;
    {
        std::lock_guard lock(m);
        // Changed under the mutex, so the worker cannot miss it between testing the predicate and
        // going to sleep.
        release = true;
    }
    cv.notify_all();
    worker.join();
}

TEST_F(MetricsEndpointTest, AnswersOnlyGetMetrics) {
    std::string error;
    ASSERT_TRUE(http.Start("127.0.0.1:0", error)) << error;
    // Each request asks for the connection to be closed, because httpExchange() reads until the
    // server closes; a connection kept open would cost its full time-out for each case.
    struct Case {
        std::string request;
        int status;
    };
    const std::string big(64 * 1024, 'a');
    const Case cases[] = {
        {"GET /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200},
        {"GET /metrics?name=x HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 200},
        {"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404},
        {"GET /metrics/ HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404},
        {"GET /Metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404},
        {"GET /../metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404},
        {"POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc", 404},
        {"HEAD /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404},
        {"DELETE /metrics HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 404},
        // Oversized: a header, and a request line, larger than the connection may hold.
        {"GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " + big + "\r\nConnection: close\r\n\r\n", 431},
        {"GET /metrics?" + big + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 414},
    };
    for (const Case& c : cases) {
        const auto reply = test::httpExchange(http.Port(), c.request);
        EXPECT_EQ(reply.status, c.status) << c.request.substr(0, 40);
        if (c.status == 200) {
            EXPECT_TRUE(reply.body.starts_with("# HELP kova_licences_in_use ")) << reply.body;
        } else {
            // A refusal must not carry figures: no metric name may appear in its body.
            EXPECT_EQ(reply.body.find("kova_"), std::string::npos) << c.request.substr(0, 40);
        }
    }
    EXPECT_EQ(test::httpGet(http.Port()).status, 200) << "still serving after the refusals";
}

// Slow clients hold every slot: a scrape waits, the server stays up and stops at once.
TEST_F(MetricsEndpointTest, SlowClientsNeitherHangTheServerNorItsStop) {
    std::string error;
    ASSERT_TRUE(http.Start("127.0.0.1:0", error)) << error;
    std::vector<int> slow;
    // Two connections more than the server takes at once, each with a request line that never
    // ends, so the slots fill up and some clients are left waiting.
    for (unsigned i = 0; i < service::MetricsHttpServer::kMaxConnections + 2; ++i) {
        const int fd = test::connectLocal(http.Port());
        ASSERT_GE(fd, 0);
        ::send(fd, "GET /metr", 9, MSG_NOSIGNAL);
        slow.push_back(fd);
    }
    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    // The scraper keeps the port: asking the server for it while it stops would read
    // what Stop() frees.
    const int port = http.Port();
    // While no slot is free httpGet() comes back with status 0, and the loop simply tries again;
    // only real answers are counted.
    std::thread scraper([&] {
        while (!done.load()) {
            if (test::httpGet(port).status == 200) {
                ++answered;
            }
        }
    });
    // The library drops the silent clients after its idle timeout; scrapes get through.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (answered.load() == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GT(answered.load(), 0);
    // Fresh slow clients and scrapes in flight while the server stops.
    for (int i = 0; i < 2; ++i) {
        // A complete request line without the blank line that ends the headers, so the server is
        // still waiting for the rest when it is told to stop.
        const int fd = test::connectLocal(http.Port());
        ::send(fd, "GET /metrics HTTP/1.1\r\n", 23, MSG_NOSIGNAL);
        slow.push_back(fd);
    }
    const auto asked = std::chrono::steady_clock::now();
    http.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(3));
    // Set only after Stop() has returned, so that the scraper keeps asking throughout the stop.
    done = true;
    scraper.join();
    // Status 0 is what httpExchange() returns when nobody answers.
    EXPECT_EQ(test::httpGet(http.Port()).status, 0);
    for (const int fd : slow) {
        ::close(fd);
    }
}

// Sockets that connect and say nothing (a port scanner, a stuck proxy) hold no scrape
// up: with 4 and with 200 of them open, every scrape is answered at once. The bound is
// only a correctness check; the figures are bench_metrics'.
TEST_F(MetricsEndpointTest, SilentSocketsDoNotHoldScrapesUp) {
    std::string error;
    ASSERT_TRUE(http.Start("127.0.0.1:0", error)) << error;
    for (const int silent : {4, 200}) {
        SCOPED_TRACE(std::to_string(silent) + " silent sockets");
        std::vector<int> fds;
        // Unlike the slow clients above, these never send a byte. They are closed at the end of
        // each round, so the second round has 200 of them, not 204.
        for (int i = 0; i < silent; ++i) {
            const int fd = test::connectLocal(http.Port());
            ASSERT_GE(fd, 0);
            fds.push_back(fd);
        }
        for (int probe = 0; probe < 15; ++probe) {
            const auto asked = std::chrono::steady_clock::now();
            const auto reply = test::httpGet(http.Port());
            const auto took = std::chrono::steady_clock::now() - asked;
            EXPECT_EQ(reply.status, 200) << "probe " << probe;
            EXPECT_LT(took, std::chrono::seconds(1)) << "probe " << probe;
        }
        for (const int fd : fds) {
            ::close(fd);
        }
    }
    // A silent client is dropped within a couple of seconds.
    const int fd = test::connectLocal(http.Port());
    ASSERT_GE(fd, 0);
    pollfd p{fd, POLLIN, 0};
    const auto opened = std::chrono::steady_clock::now();
    char byte;
    // The wait is longer than the 5 seconds allowed below, so a server that closes late fails on
    // the time, and only one that does not close within 20 seconds fails here.
    EXPECT_EQ(::poll(&p, 1, 20000), 1);
    // recv() returning 0 means the peer closed in an orderly way and no byte of an answer came
    // first.
    EXPECT_EQ(::recv(fd, &byte, 1, 0), 0) << "closed without an answer";
    EXPECT_LT(std::chrono::steady_clock::now() - opened, std::chrono::seconds(5));
    ::close(fd);
    http.Stop();
}

// A status utility that hangs is ended after [Correction] LmutilTimeout seconds; the
// failed run writes nothing and leaves the time of the last correction unset.
TEST_F(MetricsEndpointTest, AHungCorrectionEndsAtItsTimeOutAndSetsNoTime) {
    test::ScopedEnv profile("ALLUSERSPROFILE", env.dir().path().string());
    env.writeLog(
        " 8:00:00 (lmgrd) pid 3372\n"
        " 8:00:05 (lmgrd) FlexNet Licensing (v11.16.2.0) started on LICSRV01 (IBM PC) (12/29/2024)\n"
        " 9:00:01 (zepralm) OUT: \"ZEPRA\" tanaka@PC-001  \n");
    const std::string lmutil = env.dir().file("lmutil");
    // With exec the sleep takes the shell's place, so the process the service started is itself
    // the one that hangs, and ending it leaves no child behind.
    std::ofstream(lmutil) << "#!/bin/sh\nexec sleep 120\n";
    std::filesystem::permissions(lmutil, std::filesystem::perms::owner_all);
    {
        IniFile ini(env.dir().path() / "Tovimark" / "KOVA" / "kova_service.ini");
        env.writeServiceSettings(ini);
        ini.writeString("Correction", "lmutil", lmutil);
        ini.writeString("Correction", "Enabled1", "1");
        ini.writeString("Correction", "Time1", "10:00:00");
        // One second against the script's 120: the run can end in time only through the time-out.
        // The error text searched for below contains this number, so the two must change together.
        ini.writeString("Correction", "LmutilTimeout", "1");
        ini.writeString("Correction", "PollInterval", "0");  // the correction alone runs lmutil
    }
    env.clock.set(TDateTime::fromParts(2025, 1, 2, 10, 0, 5));
    db::TDBModule dm;
    collector::TkovaService svc(dm, env.events, env.clock);
    svc.ServiceStart();
    EXPECT_EQ(svc.LmutilTimeout, std::chrono::seconds(1));
    std::string error;
    ASSERT_TRUE(http.Start("127.0.0.1:0", error)) << error;
    svc.Metrics = &metrics;
    svc.LogInterval = 1;
    std::atomic<bool> stop{false};
    std::thread worker([&] { svc.ServiceExecute(stop); });
    // The logged error is the only sign to wait for, since a failed correction shows no last-run
    // sample.
    const auto timedOut = [&] {
        for (const auto& e : env.events.errors()) {
            if (e.find("1秒以内に終了しない") != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!timedOut() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop = true;
    worker.join();
    EXPECT_TRUE(timedOut());
    const std::string text = metrics.Scrape();
    EXPECT_EQ(text.find("\nkova_correction_last_run_timestamp_seconds "), std::string::npos) << text;
    EXPECT_EQ(env.count("PROCID starting with 'CorrectedByLmutil'"), 0);
    http.Stop();
}

// The server drops the pass's connections after some checkpoints: the counters hold
// exactly the rows that stayed in the database, and the pass counts as failed.
TEST(MetricsFaults, APassThatLosesItsDatabaseCountsOnlyWhatItCommitted) {
    test::TempDir dir;
    const std::string file = dir.file("KOVADB.FDB");
    const std::string log = dir.file("lmgrd.log");
    // A database on the running Firebird server, not an embedded one: the test needs a second
    // connection that can drop the first through the server's monitoring tables.
    test::createSchemaDatabase(test::serverParams(file), true);
    std::ofstream(log, std::ios::binary) << test::generateLog(12000);
    db::TDBModule dm;
    dm.setLocalServer("localhost");
    dm.setRemoteServer("localhost");
    dm.setLocalDBFile(file);
    dm.setRemoteDBFile(file);
    dm.setLocalPort("3050");
    dm.setRemotePort("3050");
    dm.setLocalUserID("SYSDBA");
    dm.setRemoteUserID("SYSDBA");
    dm.setLocalPassword(test::serverPassword());
    dm.setRemotePassword(test::serverPassword());
    MemoryEventSink events;
    SystemClock clock;
    collector::TkovaService svc(dm, events, clock);
    svc.LogFileName = log;
    // A log of 12000 lines is committed in about eight parts, which leaves room to drop the
    // connection after the first and before the last.
    svc.CheckpointLines = 1500;
    collector::ServiceMetrics metrics;
    svc.Metrics = &metrics;
    ASSERT_TRUE(svc.DbConnect()) << testing::PrintToString(events.errors());
    bool committed = true;
    // Calls the pass directly, without the worker loop, so exactly one pass is measured. committed
    // is read only after the join.
    std::thread pass([&] { committed = svc.LogRead(); });
    bool dropped = false;
    {
        db::Attachment admin;
        admin.attach(test::serverParams(file));
        const auto begun = std::chrono::steady_clock::now();
        // Looks every 100 ms for committed rows. Another connection sees none before the first
        // checkpoint, and a drop before that would leave nothing to count. The loop repeats until
        // a connection was really hit or 30 seconds are over.
        while (!dropped && std::chrono::steady_clock::now() - begun < std::chrono::seconds(30)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (test::queryRows(test::serverParams(file), "select count(*) from LM_LOG")[0] == "0") {
                continue;  // a first checkpoint is in
            }
            db::Transaction t(admin);
            t.start();
            // Deleting a row of MON$ATTACHMENTS makes Firebird close that connection and roll back
            // its open work. The pass runs in this same process, so the process id finds it, and
            // leaving out CURRENT_CONNECTION spares the one that gives the order.
            db::Statement q(admin, t,
                            "delete from MON$ATTACHMENTS where MON$ATTACHMENT_ID <> CURRENT_CONNECTION and "
                            "MON$REMOTE_PID = :PID");
            q.set("PID", static_cast<int64_t>(::getpid()));
            q.execute();
            dropped = q.rowsAffected() > 0;
            t.commit();
        }
    }
    pass.join();
    ASSERT_TRUE(dropped) << "the pass ended before its connection could be dropped";
    EXPECT_FALSE(committed);
    const auto& m = metrics.state();
    const int64_t rows =
        std::stoll(test::queryRows(test::serverParams(file), "select count(*) from LM_LOG")[0]);
    EXPECT_GT(rows, 0);
    EXPECT_LT(rows, 12000) << "the drop came before the end";
    // Lines read after the last checkpoint were rolled back, so a counter raised line by line and
    // not at the commit would be higher than the table.
    EXPECT_EQ(m.linesTotal, rows);
    std::map<std::string, int64_t> counted, stored;
    // The database's one server, under its name.
    ASSERT_EQ(m.rowsByServer.size(), 1u);
    EXPECT_TRUE(m.rowsByFeature.empty());
    for (const auto& [feature, t] : m.rowsByServer.begin()->second) {
        // Keys in the form of the query below, where "OUT|ZEPRA|12" becomes the key "OUT|ZEPRA"
        // with the value 12.
        counted["OUT|" + feature] = t.out;
        counted["IN|" + feature] = t.in;
    }
    // A feature with checkouts but no checkins has a zero here, while the grouped query has no row
    // for it.
    std::erase_if(counted, [](const auto& kv) { return kv.second == 0; });
    for (const std::string& row :
         test::queryRows(test::serverParams(file),
                         "select STATUS, PRODUCTCODE, count(*) from LM_LOG where STATUS in "
                         "('OUT', 'IN') group by 1, 2")) {
        stored[row.substr(0, row.rfind('|'))] = std::stoll(row.substr(row.rfind('|') + 1));
    }
    EXPECT_EQ(counted, stored);
    EXPECT_EQ(m.failuresTotal, 1);
    EXPECT_FALSE(m.databaseUp);
    // The checkpoints that did commit are not enough: the time belongs to a whole pass.
    EXPECT_EQ(m.lastPassTime, std::nullopt) << "no pass committed";
    // metrics is declared after svc and so is destroyed before it; the service must not keep the
    // pointer.
    svc.Metrics = nullptr;
    svc.DbDisConnect();
    // Cleaning up is best effort: a database that cannot be dropped does not fail the test.
    try {
        db::Attachment att;
        att.attach(test::serverParams(file));
        att.dropDatabase();
    } catch (const std::exception&) {
    }
}

// What the formatter escapes, prometheus_client reads back as it was.
TEST(MetricsText, ThePrometheusParserReadsEveryLabelBack) {
    // Besides quotes, backslashes and a real newline there is a backslash followed by the letter
    // n, which must not come back as a newline, and a name made of the characters that separate
    // labels.
    const std::vector<std::string> names = {
        "plain", "say \"hi\"", "C:\\cad\\", "two\nlines", "設計 \"図面\" \\ 版", "\\n", "", "a,b=c}"};
    collector::MetricsState state;
    for (const std::string& name : names) {
        state.use.products.push_back({name, 7, 3});
    }
    std::string error;
    const auto s = test::parseExposition(collector::FormatMetrics(state), error);
    ASSERT_TRUE(s) << error;
    for (const std::string& name : names) {
        // Only the key matters here. sampleKey() writes the name as JSON, as the parser's output
        // does, so a wrongly escaped name is simply not found.
        EXPECT_EQ(s->count(sampleKey("kova_licences_owned", {{"product", name}})), 1u) << name;
    }
}

TEST(MetricsListen, ReadsTheAddressesASiteWrites) {
    struct Case {
        const char* text;
        bool ok;
        int family;
        int port;
    };
    // An address may leave out the host but not the port, which must be a plain number up to
    // 65535. IPv6 needs brackets, since in "::1:9731" the port could not be told from the address.
    // The family and port of a refused text are not looked at.
    const Case cases[] = {
        {"127.0.0.1:9731", true, AF_INET, 9731},
        {":9731", true, AF_INET, 9731},
        {"0.0.0.0:80", true, AF_INET, 80},
        {"localhost:9731", true, AF_INET, 9731},
        {"[::1]:9731", true, AF_INET6, 9731},
        {"[::]:9731", true, AF_INET6, 9731},
        {"9731", false, 0, 0},
        {"127.0.0.1", false, 0, 0},
        {"127.0.0.1:", false, 0, 0},
        {"127.0.0.1:65536", false, 0, 0},
        {"127.0.0.1:-1", false, 0, 0},
        {"127.0.0.1:97x", false, 0, 0},
        {"example.com:9731", false, 0, 0},
        {"::1:9731", false, 0, 0},
        {"[::1]9731", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        const auto a = service::ParseListen(c.text);
        ASSERT_EQ(a.has_value(), c.ok) << c.text;
        if (a) {
            EXPECT_EQ(a->ss_family, c.family) << c.text;
            // The port lies in a different structure for each family and is stored in network byte
            // order, hence the casts and ntohs().
            const uint16_t port = a->ss_family == AF_INET
                                      ? reinterpret_cast<const sockaddr_in*>(&*a)->sin_port
                                      : reinterpret_cast<const sockaddr_in6*>(&*a)->sin6_port;
            EXPECT_EQ(ntohs(port), c.port) << c.text;
        }
    }
}

TEST(MetricsListen, SaysWhyItCannotListen) {
    service::MetricsHttpServer first([] { return std::string(); });
    std::string error;
    ASSERT_TRUE(first.Start("127.0.0.1:0", error)) << error;
    service::MetricsHttpServer second([] { return std::string(); });
    // The first server asked for port 0 and got one from the system; Port() gives the real number,
    // which is now taken.
    EXPECT_FALSE(second.Start("127.0.0.1:" + std::to_string(first.Port()), error));
    EXPECT_NE(error.find(std::to_string(first.Port())), std::string::npos) << error;
    EXPECT_FALSE(second.Start("nowhere", error));
    // The same string still held the message about the port, so finding the refused text shows
    // that the failed start wrote a new one.
    EXPECT_NE(error.find("nowhere"), std::string::npos) << error;
}

}  // namespace
}  // namespace kova
