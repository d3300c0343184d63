// The stored health history on a real database: what a monitor built on it writes,
// what a new one starts from, and how the mails keep to their rules while the database
// cannot be reached.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "collector/server_health.h"
#include "collector/stored_health.h"
#include "core/event_sink.h"
#include "support/fb_test_env.h"
#include "support/temp_dir.h"

namespace kova::collector {
namespace {

const std::string kServer = "27000@LICSRV01";

std::string answer(bool vendorUp, const std::string& expiry) {
    return std::string(
               "Flexible License Manager status on Thu 1/2/2025 10:00\n"
               "License server status: 27000@LICSRV01\n"
               "LICSRV01: license server UP (MASTER) v11.16.2\n"
               "Vendor daemon status (on LICSRV01):\n  zepralm: ") +
           (vendorUp ? "UP v11.16.2" : "The desired vendor daemon is down. (-97,121)") +
           "\nFeature usage info:\n"
           "Users of ZEPRA:  (Total of 5 licenses issued;  Total of 1 license in use)\n"
           "  \"ZEPRA\" v2020.0, vendor: zepralm, expiry: " +
           expiry +
           "\n  floating license\n"
           "    taro PC-001 PC-001 (v2020.0) (LICSRV01/27000 101), start Thu 1/2 9:00\n";
}

const std::string kRefused =
    "Flexible License Manager status on Thu 1/2/2025 10:00\n"
    "Error getting status: Cannot connect to license server system. (-15,10:10061 \"WinSock: Connection "
    "refused\")\n";

// 'U' answered, 'V' answered with the vendor daemon down, 'D' no answer.
PollOutcome poll(char c) {
    return {true, false, c == 'D' ? kRefused : answer(c != 'V', "22-jan-2025"), ""};
}

// The notices of each poll of `plan`, one minute apart from `start`, as "n:subject".
std::vector<std::string> observe(ServerHealth& health, const std::string& plan, TDateTime start) {
    PollSettings settings;
    std::vector<std::string> got;
    for (size_t i = 0; i < plan.size(); ++i) {
        for (const HealthNotice& n :
             health.Observe(poll(plan[i]), start.addMilliseconds(60000 * int64_t(i)), settings)) {
            got.push_back(std::to_string(i) + ":" + n.subject);
        }
    }
    return got;
}

class StoredHealthTest : public testing::Test {
  protected:
    void SetUp() override { test::createSchemaDatabase(params); }

    test::TempDir dir;
    const db::ConnectParams params = test::embeddedParams(dir.file("kova.fdb"));
    MemoryEventSink events;
    const TDateTime t0 = TDateTime::fromParts(2025, 1, 2, 10, 0);
};

// The mails of a monitor on the stored history are those of one on memory alone, and a
// monitor started later on the same server carries on from the stored state.
TEST_F(StoredHealthTest, ANewMonitorCarriesOnFromTheStoredState) {
    std::vector<std::string> first;
    {
        StoredHealthHistory history(params, 1, kServer, events);
        ServerHealth health(kServer, history);
        first = observe(health, "UDDUVV", t0);
        EXPECT_TRUE(history.Stored());
    }
    MemoryHealthHistory memory;
    ServerHealth plain(kServer, memory);
    EXPECT_EQ(first, observe(plain, "UDDUVV", t0));
    EXPECT_EQ(first.size(), 4u) << "the expiry step, server down, server up, vendor daemon down";
    EXPECT_EQ(test::queryRows(params, "select SERVERKEY, ITEM, NAME, UP from SERVER_HEALTH order by IDKEY"),
              (std::vector<std::string>{"1|SERVER|27000@LICSRV01|0", "1|SERVER|27000@LICSRV01|1",
                                        "1|VENDOR|zepralm|0"}));

    // Another server's rows are its own; this server's vendor daemon is still down and
    // its expiry notice went out: a new monitor mails neither again, only the recovery.
    StoredHealthHistory other(params, 2, "27000@LICSRV02", events);
    ServerHealth otherHealth("27000@LICSRV02", other);
    EXPECT_EQ(otherHealth.Confirmed(HealthItem::VendorDaemon, "zepralm"), std::nullopt);

    StoredHealthHistory history(params, 1, kServer, events);
    ServerHealth health(kServer, history);
    EXPECT_EQ(health.Confirmed(HealthItem::VendorDaemon, "zepralm"), false);
    EXPECT_EQ(health.Confirmed(HealthItem::Server, kServer), true);
    EXPECT_EQ(observe(health, "VUU", t0.addMilliseconds(3600000)),
              (std::vector<std::string>{"2:ベンダーデーモン復旧: zepralm (27000@LICSRV01)"}));
    EXPECT_TRUE(events.errors().empty());
}

// A database that cannot be reached: said once, and memory answers, so that no
// change and no expiry step is mailed twice.
TEST_F(StoredHealthTest, ADatabaseAwaySaysSoOnceAndTheMailsKeepToTheirRules) {
    db::ConnectParams away = params;
    away.database = dir.file("missing.fdb");
    StoredHealthHistory history(away, 1, kServer, events);
    ServerHealth health(kServer, history);
    const std::vector<std::string> got = observe(health, "UUDDDUUDUU", t0);
    MemoryHealthHistory memory;
    ServerHealth plain(kServer, memory);
    EXPECT_EQ(got, observe(plain, "UUDDDUUDUU", t0));
    EXPECT_EQ(got.size(), 3u) << "the expiry step, down, up";
    EXPECT_FALSE(history.Stored());
    ASSERT_EQ(events.errors().size(), 1u);
    EXPECT_NE(events.errors()[0].find("データベースに保存出来ません"), std::string::npos)
        << events.errors()[0];
}

// A database before the health tables: said once as a notice, no error, memory only.
TEST_F(StoredHealthTest, ADatabaseWithoutTheTablesKeepsTheHistoryInMemory) {
    const db::ConnectParams old = test::embeddedParams(dir.file("old.fdb"));
    test::createSchemaDatabase(old, false);
    StoredHealthHistory history(old, 1, kServer, events);
    ServerHealth health(kServer, history);
    EXPECT_EQ(observe(health, "UDDUU", t0).size(), 3u);
    EXPECT_FALSE(history.Stored());
    EXPECT_TRUE(events.errors().empty()) << events.errors()[0];
    ASSERT_EQ(events.notices().size(), 1u);
    EXPECT_NE(events.notices()[0].find("1.14"), std::string::npos);
}

}  // namespace
}  // namespace kova::collector
