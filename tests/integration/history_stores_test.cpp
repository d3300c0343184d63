// The licences owned over time and the servers' health history against a real
// database: what each store writes, what it reads back, and how an older schema fares.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.h"
#include "db/attachment.h"
#include "db/health_store.h"
#include "db/licence_history.h"
#include "db/product_store.h"
#include "db/schema.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "support/fb_test_env.h"
#include "support/server_db_fixture.h"
#include "support/temp_dir.h"

namespace kova::db {
namespace {

using test::execStatement;

TDateTime day(int y, int m, int d, int h = 0) {
    return TDateTime::fromParts(y, m, d, h);
}

TEST(LicenceHistory, CountInForceAtEachMoment) {
    const LicenceHistory h({{"CAD", day(2026, 12, 1), 4},
                            {"CAD", day(2027, 1, 10), 6},
                            {"CAD", day(2027, 1, 10, 15), 7},  // the same day again: the later row holds
                            {"CAM", day(2026, 6, 1), 2}});
    struct Case {
        const char* product;
        TDateTime when;
        int32_t want;
    };
    const Case cases[] = {
        {"CAD", day(2025, 1, 1), 4},      // before the first change: the first count
        {"CAD", day(2026, 12, 1), 4},     // from the day's 00:00
        {"CAD", day(2027, 1, 9, 23), 4},  // the evening before a change
        {"CAD", day(2027, 1, 10), 7},     // the change's day
        {"CAD", day(2030, 1, 1), 7},      // the last count holds on
        {"CAM", day(2026, 5, 31), 2},     //
        {"VIEWER", day(2027, 1, 10), 9},  // no history: the present count
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.product) + " " + c.when.format("yyyy/mm/dd hh:nn"));
        EXPECT_EQ(h.at(c.product, c.when, 9), c.want);
    }
    EXPECT_EQ(h.changesWithin("CAD", day(2026, 12, 1), day(2027, 2, 1)),
              (std::vector<LicenceChange>{{"CAD", day(2027, 1, 10), 7}}));
    EXPECT_TRUE(h.has("CAM"));
    EXPECT_FALSE(h.has("VIEWER"));
    EXPECT_TRUE(LicenceHistory().empty());
}

class HistoryStores : public test::ServerDbTest {};

TEST_F(HistoryStores, LicenceChangesKeepThePastAndSetTodaysCount) {
    execStatement(att, "update or insert into PRODUCT(PRODUCT, LICENCE) values('ZEPRA', 4)");
    ProductStore store(att);
    const TDateTime today = day(2027, 1, 4, 9);
    // A raise from next week on: today's count stays 4, the past keeps 4.
    store.setLicenceFrom("ZEPRA", 6, day(2027, 1, 10, 13), today);
    EXPECT_EQ(rows("select LICENCE from PRODUCT where PRODUCT = 'ZEPRA'"), std::vector<std::string>{"4"});
    EXPECT_EQ(rows("select VALIDFROM || '=' || LICENCE from PRODUCT_LICENCE order by VALIDFROM"),
              (std::vector<std::string>{"1900-01-01=4", "2027-01-10=6"}));
    // A change from two days ago: in force today; the later raise stays.
    store.setLicenceFrom("ZEPRA", 5, day(2027, 1, 2), today);
    EXPECT_EQ(rows("select LICENCE from PRODUCT where PRODUCT = 'ZEPRA'"), std::vector<std::string>{"5"});
    const LicenceHistory h = store.licenceHistory();
    EXPECT_EQ(h.at("ZEPRA", day(2026, 12, 31), 0), 4);
    EXPECT_EQ(h.at("ZEPRA", day(2027, 1, 3), 0), 5);
    EXPECT_EQ(h.at("ZEPRA", day(2027, 1, 11), 0), 6);
    // The same day again replaces that day's count.
    store.setLicenceFrom("ZEPRA", 3, day(2027, 1, 2, 18), today);
    EXPECT_EQ(rows("select VALIDFROM || '=' || LICENCE from PRODUCT_LICENCE order by VALIDFROM"),
              (std::vector<std::string>{"1900-01-01=4", "2027-01-02=3", "2027-01-10=6"}));

    EXPECT_THROW(store.setLicenceFrom("NO-SUCH", 1, today, today), Error);
    EXPECT_THROW(store.setLicenceFrom("ZEPRA", -1, today, today), Error);
    EXPECT_EQ(rows("select count(*) from PRODUCT_LICENCE"), std::vector<std::string>{"3"});
}

TEST(HistoryStoresOlderSchema, LicenceChangeWithoutHistorySetsTheCount) {
    test::TempDir dir;
    const ConnectParams params = test::embeddedParams(dir.file("old.fdb"));
    test::createSchemaDatabase(params, false);  // the base schema: no history table
    Attachment att;
    att.attach(params);
    execStatement(att, "insert into PRODUCT(PRODUCT, LICENCE) values('CAD-X', 4)");
    ProductStore store(att);
    store.setLicenceFrom("CAD-X", 6, day(2027, 1, 10), day(2027, 1, 4));
    EXPECT_EQ(test::queryRows(params, "select LICENCE from PRODUCT where PRODUCT = 'CAD-X'"),
              std::vector<std::string>{"6"});
    EXPECT_TRUE(store.licenceHistory().empty());
    EXPECT_FALSE(HealthStore(att).available());
}

TEST_F(HistoryStores, HealthChangesAndExpiryNotices) {
    HealthStore store(att);
    ASSERT_TRUE(store.available());
    const HealthRecord changes[] = {
        {1, day(2027, 1, 4, 9), "HOST", "lic-a", false, "Cannot connect to license server"},
        {1, day(2027, 1, 4, 9), "VENDOR", "zepra", false, "zepra: DOWN"},
        {2, day(2027, 1, 4, 10), "HOST", "lic-b", false, "down"},
        {1, day(2027, 1, 4, 11), "HOST", "lic-a", true, "UP"},
    };
    for (const auto& c : changes) {
        store.record(c);
    }
    EXPECT_EQ(store.latest(1), (std::vector<HealthRecord>{changes[3], changes[1]}));
    EXPECT_EQ(store.latest(2), (std::vector<HealthRecord>{changes[2]}));
    EXPECT_EQ(store.history(1, day(2027, 1, 4, 10)), (std::vector<HealthRecord>{changes[3]}));
    // A long text is cut to the column, not refused.
    store.record({1, day(2027, 1, 4, 12), "SERVER", "27000@lic-a", false, std::string(600, 'x')});
    EXPECT_EQ(rows("select char_length(TEXT) from SERVER_HEALTH where ITEM = 'SERVER'"),
              std::vector<std::string>{"400"});

    const TDateTime expiry = day(2027, 2, 1);
    EXPECT_FALSE(store.expiryNoticeSent(1, "ZP21_BASE_JPN", expiry, 30));
    store.markExpiryNoticeSent(1, "ZP21_BASE_JPN", expiry, 30, day(2027, 1, 2));
    store.markExpiryNoticeSent(1, "ZP21_BASE_JPN", expiry, 30, day(2027, 1, 3));
    EXPECT_TRUE(store.expiryNoticeSent(1, "ZP21_BASE_JPN", expiry, 30));
    EXPECT_FALSE(store.expiryNoticeSent(1, "ZP21_BASE_JPN", expiry, 7));
    EXPECT_FALSE(store.expiryNoticeSent(2, "ZP21_BASE_JPN", expiry, 30));
    EXPECT_FALSE(store.expiryNoticeSent(1, "ZP21_BASE_JPN", day(2028, 2, 1), 30));
    EXPECT_EQ(rows("select SENT from EXPIRY_NOTICE"), std::vector<std::string>{"2027/01/02 00:00:00"});
}

// Each poll replaces what the server's previous one said; other servers keep theirs.
TEST_F(HistoryStores, FeaturesOfTheLatestPollReplaceTheEarlier) {
    HealthStore store(att);
    const TDateTime first = day(2027, 1, 4, 9);
    const TDateTime second = day(2027, 1, 4, 10);
    store.saveFeatures(1, {{1, "ZEPRA_JPN", 10, day(2027, 2, 1), false, 2, 1, first},
                           {1, "ZEPRA_LITE_JPN", std::nullopt, std::nullopt, true, 0, 0, first}});
    store.saveFeatures(2, {{2, "ZEPRA_JPN", 5, std::nullopt, false, 0, 0, first}});
    const std::vector<FeatureRecord> now = {{1, "ZEPRA_JPN", 12, day(2027, 3, 1), false, 0, 3, second}};
    store.saveFeatures(1, now);
    const auto all = store.features();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], now[0]);
    EXPECT_EQ(all[1].serverKey, 2);
    EXPECT_FALSE(all[1].expiry.has_value());
    EXPECT_FALSE(all[1].permanent);
    store.saveFeatures(2, {});
    EXPECT_EQ(store.features(), now);
}

}  // namespace
}  // namespace kova::db
