// The metrics endpoint of the real kova_service binary, as a site turns it on.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/ini_file.h"
#include "db/attachment.h"
#include "metrics_client.h"
#include "support/child_process.h"
#include "support/fb_test_env.h"
#include "support/ini_settings.h"
#include "support/temp_dir.h"

namespace kova {
namespace {

using test::sampleKey;

// The quotes, backslash and Japanese text need care on the way from the database to a label: the
// exposition format escapes the quote and the backslash, so this name matches only if both survive
// the round trip.
const std::string kOddProduct = "ゼプラ \"基本\" \\ 版";

// Gives each test its own folder with a database, a settings file and a free port. The tests start
// the real binary with env(), so it works on these and on nothing installed on the machine.
class MetricsServiceE2E : public testing::Test {
  protected:
    void SetUp() override {
        db = dir.file("KOVADB.FDB");
        log = dir.file("lmgrd.log");
        test::createSchemaDatabase(test::embeddedParams(db), true);
        {
            // The block ends this attachment before a service process opens the same database
            // file.
            db::Attachment a;
            a.attach(test::embeddedParams(db));
            test::execStatement(a, "update or insert into PRODUCTLIST (CODE, DISPLAY) values ('ZEPRA', :D)",
                                [](db::Statement& q) { q.set("D", kOddProduct); });
        }
        port = test::freePort();
        IniFile ini(dir.path() / "Tovimark" / "KOVA" / "kova_service.ini");
        ini.writeString("Log", "LogFile", log);
        ini.writeString("Log", "Debug", "1");
        test::useEmbeddedDatabases(ini, db, db);
        ini.writeString("Metrics", "Listen", "127.0.0.1:" + std::to_string(port));
    }
    // Has to name the folder under which SetUp wrote Tovimark/KOVA/kova_service.ini, or the
    // service would not find those settings.
    std::vector<std::string> env() const { return {"ALLUSERSPROFILE=" + dir.path().string()}; }

    // Waits until the endpoint shows the service connected; that reply. (It answers
    // from the start, with the database down until the worker has connected.)
    test::HttpReply firstScrape() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            auto r = test::httpGet(port);
            // The newlines on both sides match the whole sample line, so neither a comment line
            // that mentions the name nor a longer value passes.
            if (r.status != 0 && r.body.find("\nkova_database_up 1\n") != std::string::npos) {
                return r;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // On a timeout the empty reply fails the caller's check for status 200.
        return {};
    }

    test::TempDir dir;
    std::string db;
    std::string log;
    int port = 0;
};

TEST_F(MetricsServiceE2E, ServesTheDatabaseFiguresAndStopsWithScrapesInFlight) {
    ASSERT_EQ(test::runProcess({FLEXLM_SIM_PATH, "write-log", "--out", log, "--days", "3", "--borrow-rate",
                                "0.5", "--seed", "11"})
                  .exitCode,
              0);
    // This pass fills the database before the long-running service starts, so the expected figures
    // can be queried from rows that are already stored.
    auto once = test::runProcess({KOVA_SERVICE_BIN, "--once"}, {}, env());
    ASSERT_EQ(once.exitCode, 0) << once.err;
    // Only rows after the latest start in LOG_LOG count. Groups whose counters add up to 0 are
    // dropped, so the scrape's zero samples are skipped below as well.
    const test::Samples expected = test::useSamples(
        test::queryRows(
            test::embeddedParams(db),
            "select iif(CONTENT containing 'ACTIVATED', 'kova_licences_borrowed', 'kova_licences_in_use'), "
            "PRODUCTCODE, PRODUCT, sum(COUNTER) from LM_LOG where LOGTIME > (select max(PIDTIME) from "
            "LOG_LOG) "
            "and COUNTER <> 0 group by 1, 2, 3 having sum(COUNTER) <> 0"),
        test::queryRows(test::embeddedParams(db), "select NAME from LICSERVER where SERVERKEY = 1").at(0));
    // Two empty sets would compare equal and prove nothing.
    ASSERT_FALSE(expected.empty());

    test::ChildProcess service({KOVA_SERVICE_BIN}, env());
    const auto reply = firstScrape();
    ASSERT_EQ(reply.status, 200);
    std::string error;
    const auto samples = test::parseExposition(reply.body, error);
    ASSERT_TRUE(samples) << error << reply.body;
    test::Samples shown;
    for (const auto& [key, value] : *samples) {
        // The tab ends the metric name in a key, which keeps out families whose names merely begin
        // the same way.
        if ((key.starts_with("kova_licences_in_use\t") || key.starts_with("kova_licences_borrowed\t")) &&
            value != 0) {
            shown[key] = value;
        }
    }
    EXPECT_EQ(shown, expected) << "the figures of the connect, before any pass of this run";
    EXPECT_TRUE(shown.count(sampleKey(
        "kova_licences_borrowed", {{"server", "LICSRV01"}, {"feature", "ZEPRA"}, {"product", kOddProduct}})));
    EXPECT_EQ(samples->at(sampleKey("kova_database_up")), 1);
    EXPECT_EQ(samples->at(sampleKey("kova_collect_lines_total")), 0) << "counters start with the service";
    EXPECT_TRUE(samples->count(sampleKey("kova_licence_manager_start_timestamp_seconds")));

    EXPECT_EQ(test::httpGet(port, "/").status, 404);
    // The 40000-byte header must be refused with 431, Request Header Fields Too Large.
    EXPECT_EQ(test::httpExchange(
                  port, "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(40000, 'b') + "\r\n\r\n")
                  .status,
              431);

    // A slow client holds a connection, scrapes keep coming, then the stop.
    const int slow = test::connectLocal(port);
    ::send(slow, "GET /metr", 9, MSG_NOSIGNAL);
    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    std::thread scraper([&] {
        while (!done.load()) {
            // Scrapes that fail once the service is stopping are not counted; the loop runs on
            // until done is set.
            if (test::httpGet(port).status == 200) {
                ++answered;
            }
        }
    });
    // Three answers show that scrapes are served while the slow client's half request is still
    // open.
    while (answered.load() < 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto asked = std::chrono::steady_clock::now();
    ::kill(service.pid(), SIGTERM);
    // The checks up to the join are EXPECT, not ASSERT: an early return would destroy a thread
    // that is still joinable and end the whole test program.
    EXPECT_EQ(service.wait(), 0) << service.err();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    done = true;
    scraper.join();
    ::close(slow);
    EXPECT_NE(service.err().find("<6>DbDisConnect: データベースの接続を解除しました"), std::string::npos)
        << service.err();
    // Status 0 means that no reply came at all.
    EXPECT_EQ(test::httpGet(port).status, 0) << "the port is closed with the service";
}

TEST_F(MetricsServiceE2E, AnAddressThatCannotBeServedIsReportedAndCollectionGoesOn) {
    struct Case {
        std::string listen;
        std::string event;
    };
    const int busy = test::freePort();
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(busy));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Unless the port is really taken here, the second case would not test a busy address.
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    for (const Case& c : {Case{"nowhere", "<3>Metrics: 待ち受けアドレスが正しくありません: nowhere"},
                          Case{"127.0.0.1:" + std::to_string(busy),
                               "<3>Metrics: 待ち受けを開始できません: 127.0.0.1:" + std::to_string(busy)}}) {
        SCOPED_TRACE(c.listen);
        // Replaces only the Listen value; the database settings from SetUp stay, so the service
        // can still connect.
        IniFile(dir.path() / "Tovimark" / "KOVA" / "kova_service.ini")
            .writeString("Metrics", "Listen", c.listen);
        test::ChildProcess service({KOVA_SERVICE_BIN}, env());
        // A fixed wait, since no endpoint comes up that could be polled for readiness.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ::kill(service.pid(), SIGTERM);
        // Exit code 0 and the connect message together show that the bad address cost only the
        // endpoint.
        EXPECT_EQ(service.wait(), 0) << service.err();
        EXPECT_NE(service.err().find(c.event), std::string::npos) << service.err();
        EXPECT_NE(service.err().find("<6>DbConnect: データベースに接続しました"), std::string::npos)
            << service.err();
    }
    ::close(holder);
}

}  // namespace
}  // namespace kova
