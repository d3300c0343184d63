// The products' store against a real database: corrections and removals of the licences
// owned over time, the history following its product, and what the servers issue.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/error.h"
#include "db/attachment.h"
#include "db/product_store.h"
#include "support/fb_test_env.h"
#include "support/server_db_fixture.h"
#include "support/temp_dir.h"

namespace kova::db {
namespace {

using test::execStatement;

TDateTime day(int y, int m, int d) {
    return TDateTime::fromParts(y, m, d);
}

class ProductStoreTest : public test::ServerDbTest {
  protected:
    void SetUp() override {
        ServerDbTest::SetUp();
        execStatement(att, "update or insert into PRODUCT(PRODUCT, LICENCE) values('ZEPRA', 4)");
    }
    std::vector<std::string> history() {
        return rows(
            "select PRODUCT || ' ' || VALIDFROM || '=' || LICENCE from PRODUCT_LICENCE "
            "order by PRODUCT, VALIDFROM");
    }
    std::string licence() { return rows("select LICENCE from PRODUCT where PRODUCT = 'ZEPRA'").at(0); }

    // 4 until 2027-01-01, 5 from 2027-01-02, 6 from 2027-01-10; today 2027-01-04.
    void threeChanges() {
        store.setLicenceFrom("ZEPRA", 5, day(2027, 1, 2), today);
        store.setLicenceFrom("ZEPRA", 6, day(2027, 1, 10), today);
    }

    ProductStore store{att};
    const TDateTime today = day(2027, 1, 4);
};

TEST_F(ProductStoreTest, CorrectionsKeepTodaysCountInLicence) {
    threeChanges();
    struct Case {
        const char* what;
        TDateTime day, newDay;
        int32_t count;
        std::string licence;
        std::vector<std::string> history;
    };
    const Case cases[] = {
        {"today's count fixed",
         day(2027, 1, 2),
         day(2027, 1, 2),
         7,
         "7",
         {"ZEPRA 1900-01-01=4", "ZEPRA 2027-01-02=7", "ZEPRA 2027-01-10=6"}},
        {"a future change moved into the past",
         day(2027, 1, 10),
         day(2027, 1, 3),
         8,
         "8",
         {"ZEPRA 1900-01-01=4", "ZEPRA 2027-01-02=7", "ZEPRA 2027-01-03=8"}},
        {"today's change moved after today",
         day(2027, 1, 3),
         day(2027, 2, 1),
         9,
         "7",
         {"ZEPRA 1900-01-01=4", "ZEPRA 2027-01-02=7", "ZEPRA 2027-02-01=9"}},
        {"the earliest count",
         day(1900, 1, 1),
         day(1900, 1, 1),
         3,
         "7",
         {"ZEPRA 1900-01-01=3", "ZEPRA 2027-01-02=7", "ZEPRA 2027-02-01=9"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(store.correctLicenceChange("ZEPRA", c.day, c.newDay, c.count, today), std::stoi(c.licence));
        EXPECT_EQ(licence(), c.licence);
        EXPECT_EQ(history(), c.history);
    }
}

TEST_F(ProductStoreTest, RefusedCorrectionsChangeNothing) {
    threeChanges();
    const std::vector<std::string> before = history();
    struct Case {
        const char* what;
        TDateTime day, newDay;
        int32_t count;
        std::string message;
    };
    const Case cases[] = {
        {"negative", day(2027, 1, 2), day(2027, 1, 2), -1, "保有数は 0 以上で入力してください"},
        {"onto another change's day", day(2027, 1, 2), day(2027, 1, 10), 5,
         "その日の変更はすでにあります: 2027/01/10"},
        {"no change on that day", day(2027, 1, 3), day(2027, 1, 3), 5,
         "保有数の変更がありません: ZEPRA 2027/01/03"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            store.correctLicenceChange("ZEPRA", c.day, c.newDay, c.count, today);
            ADD_FAILURE() << "accepted";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_EQ(history(), before);
        EXPECT_EQ(licence(), "5");
    }
}

TEST_F(ProductStoreTest, RemovalsLeaveTheCountInForceToday) {
    threeChanges();
    // Today's change gone: the count before it holds again.
    EXPECT_EQ(store.removeLicenceChange("ZEPRA", day(2027, 1, 2), today), 4);
    EXPECT_EQ(licence(), "4");
    EXPECT_THROW(store.removeLicenceChange("ZEPRA", day(2027, 1, 2), today), Error);
    // The earliest gone: the first count left holds for the whole past, also today.
    EXPECT_EQ(store.removeLicenceChange("ZEPRA", day(1900, 1, 1), today), 6);
    EXPECT_EQ(history(), std::vector<std::string>{"ZEPRA 2027-01-10=6"});
    // The last one gone: the product has no history and keeps its present count.
    EXPECT_EQ(store.removeLicenceChange("ZEPRA", day(2027, 1, 10), today), 6);
    EXPECT_EQ(licence(), "6");
    EXPECT_TRUE(history().empty());
    EXPECT_TRUE(store.licenceChanges("ZEPRA").empty());
}

TEST_F(ProductStoreTest, HistoryFollowsItsProduct) {
    threeChanges();
    EXPECT_EQ(store.licenceChanges("ZEPRA"), (std::vector<LicenceChange>{{"ZEPRA", day(1900, 1, 1), 4},
                                                                         {"ZEPRA", day(2027, 1, 2), 5},
                                                                         {"ZEPRA", day(2027, 1, 10), 6}}));
    store.setValue(std::string("ZEPRA"), "PRODUCT", std::string("ZEPRA Std"));
    EXPECT_EQ(history(), (std::vector<std::string>{"ZEPRA Std 1900-01-01=4", "ZEPRA Std 2027-01-02=5",
                                                   "ZEPRA Std 2027-01-10=6"}));
    // A rename onto another product is refused whole: the history stays where it was.
    EXPECT_THROW(store.setValue(std::string("ZEPRA Std"), "PRODUCT", std::string("ZEPRA Lite")), Error);
    EXPECT_EQ(history().size(), 3u);
    EXPECT_EQ(rows("select count(*) from PRODUCT_LICENCE where PRODUCT = 'ZEPRA Std'"),
              std::vector<std::string>{"3"});
    store.remove(std::string("ZEPRA Std"));
    EXPECT_TRUE(history().empty());
    EXPECT_THROW(store.setValue(std::string("ZEPRA Lite"), "ISSUED", int64_t{3}), Error);
}

TEST_F(ProductStoreTest, IssuedSumsTheLatestPollsOfEveryServingServer) {
    execStatement(att, "insert into LICSERVER(SERVERKEY, NAME) values(2, 'lic-b')");
    execStatement(att, "insert into LICSERVER(SERVERKEY, NAME, RETIRED) values(3, 'lic-old', 1)");
    const char* features[] = {
        "1, 'ZP21_BASE_JPN', 3",     // ZEPRA, one server
        "2, 'ZP21_BASE_JPN', 2",     // ... and the other
        "2, 'ZEPRA_ENG', 1",         // another feature of ZEPRA
        "3, 'ZP21_BASE_JPN', 50",    // a retired server's last poll counts no more
        "1, 'ZP21_LITE_JPN', null",  // uncounted: no figure
        "1, 'OTHER_CAD_JPN', 9",     // a feature of no product
    };
    for (const char* f : features) {
        execStatement(
            att, std::string("insert into SERVER_FEATURE(SERVERKEY, FEATURE, ISSUED, POLLED) values(") + f +
                     ", '2027-01-04 09:00')");
    }
    std::vector<std::string> got;
    for (const auto& row : store.rows()) {
        ASSERT_EQ(row.size(), store.columns().size());
        got.push_back(Field(row[0]).asString() + "=" + Field(row[7]).asString());
    }
    for (const std::string want : {"ZEPRA=6", "ZEPRA Lite=", "ZEPRA Pro="}) {
        EXPECT_NE(std::find(got.begin(), got.end(), want), got.end()) << want;
    }
    EXPECT_EQ(store.columns().back(), "ISSUED");
}

TEST(ProductStoreOlderSchema, NoHistoryAndNoIssuedCounts) {
    test::TempDir dir;
    const ConnectParams params = test::embeddedParams(dir.file("old.fdb"));
    test::createSchemaDatabase(params, false);
    Attachment att;
    att.attach(params);
    execStatement(att, "insert into PRODUCT(PRODUCT, LICENCE) values('CAD-X', 4)");
    ProductStore store(att);
    EXPECT_FALSE(store.hasLicenceHistory());
    const auto rows = store.rows();
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        EXPECT_TRUE(Field(row[7]).isNull()) << Field(row[0]).asString();
    }
    EXPECT_TRUE(store.licenceChanges("CAD-X").empty());
    store.setValue(std::string("CAD-X"), "PRODUCT", std::string("CAD-Y"));
    store.remove(std::string("CAD-Y"));
    EXPECT_TRUE(
        test::queryRows(params, "select PRODUCT from PRODUCT where PRODUCT starting with 'CAD'").empty());
}

}  // namespace
}  // namespace kova::db
