// What the servers' polls left in the cache, as the state report reads it: days left to
// each product's earliest expiry, reservations and queued requests apart from use, and
// each server's present health.

#include "engine/server_watch.h"
#include "engine/report_state.h"
#include "integration/reports/report_db_fixture.h"

namespace kova::test {
namespace {

using namespace kova::engine;

// All dates of these tests lie around one fixed moment, noon on 14 December 2026, which state()
// uses as now; day(19) is therefore five days ahead and day(11) three days past.
TDateTime day(int d, int hour = 0, int minute = 0) {
    return TDateTime::fromParts(2026, 12, d, hour, minute);
}

// Two servers, alpha and beta; products A to E with the features A_FEAT … E_FEAT.
class ServerWatch : public ReportDb {
  protected:
    void SetUp() override {
        ReportDb::SetUp();
        // Works whether or not a row with key 1 is there already, and leaves it named alpha either
        // way.
        exec("update or insert into LICSERVER (SERVERKEY, NAME) values (1, 'alpha') matching (SERVERKEY)");
        exec("insert into LICSERVER (SERVERKEY, NAME) values (2, 'beta')");
        for (const char* p : {"A", "B", "C", "D", "E"}) {
            addProduct(p, 4);
            // These rows tie a feature name to its product: polls are stored under A_FEAT, while
            // the results are expected under A. A feature without such a row, like UNLISTED below,
            // reaches no product.
            exec("insert into PRODUCTLIST(CODE, DISPLAY) values (:C, :D)", [&](db::Statement& q) {
                q.set("C", std::string(p) + "_FEAT");
                q.set("D", std::string(p));
            });
        }
    }
    // One polled feature on one server, filled by position in the tests: {1, "A_FEAT", {}, false,
    // 2, 1} means no date, not permanent, 2 reserved and 1 queued.
    struct Feature {
        int server;
        std::string feature;
        std::optional<TDateTime> expiry;
        bool permanent = false;
        int reserved = 0;
        int queued = 0;
    };
    void addFeature(const Feature& f) {
        exec(
            "insert into SERVER_FEATURE(SERVERKEY, FEATURE, ISSUED, EXPIRY, PERMANENT, RESERVED, QUEUED, "
            "POLLED)"
            " values (:S, :F, 4, :E, :P, :R, :Q, :T)",
            [&](db::Statement& q) {
                q.set("S", f.server);
                q.set("F", f.feature);
                // A missing date is stored as null and the permanent flag separately, so "never
                // expires" and "no date told" stay two different states.
                if (f.expiry) {
                    q.set("E", *f.expiry);
                } else {
                    q.setNull("E");
                }
                q.set("P", f.permanent ? 1 : 0);
                q.set("R", f.reserved);
                q.set("Q", f.queued);
                q.set("T", day(14, 11));
            });
    }
    // Adds a row with a new key on each call and never updates one, so repeated calls for the same
    // item build up its history of changes.
    void addHealth(int server, TDateTime changed, const std::string& item, const std::string& name, bool up,
                   const std::string& text) {
        exec(
            "insert into SERVER_HEALTH(IDKEY, SERVERKEY, CHANGED, ITEM, NAME, UP, TEXT)"
            " values (next value for SEQ_SERVER_HEALTH, :S, :C, :I, :N, :U, :T)",
            [&](db::Statement& q) {
                q.set("S", server);
                q.set("C", changed);
                q.set("I", item);
                q.set("N", name);
                q.set("U", up ? 1 : 0);
                q.set("T", text);
            });
    }
    // Runs the state report over products A to E; the tests rely on that order when they index
    // products, so products[0] is A. An empty server list means all servers.
    TStateResult state(std::vector<int32_t> servers = {}) {
        TStateSettings s;
        for (const char* p : {"A", "B", "C", "D", "E"}) {
            s.products.push_back({p, 4, ""});
        }
        // A fixed now keeps the days left the same whenever the tests run.
        s.now = day(14, 12);
        s.servers = std::move(servers);
        auto r = run();
        return StateView(s, r->source);
    }
};

TEST_F(ServerWatch, DaysLeftToEachProductsEarliestExpiryOverItsFeaturesAndServers) {
    addFeature({1, "A_FEAT", day(1).addDays(33)});  // 2027/01/03: 20 days ahead
    addFeature({2, "a_feat", day(19)});             // the earlier, on the other server, in other letters
    addFeature({1, "B_FEAT", {}, true});
    addFeature({2, "B_FEAT", {}, false});  // no date told: the permanent one stands
    addFeature({1, "C_FEAT", {}, true});
    addFeature({2, "C_FEAT", day(11)});  // expired three days ago
    // D has a row with neither date nor permanent flag and E has no row at all; both are expected
    // to give an empty text.
    addFeature({1, "D_FEAT", {}, false});
    addFeature({1, "UNLISTED", day(15)});  // counts for no product
    // The server filter changes which row decides. For C, both servers together give -3, because a
    // date goes before a permanent licence; with server 1 alone the dated row on beta drops out
    // and 無期限 remains.
    struct Case {
        std::vector<int32_t> servers;
        std::vector<std::string> daysLeft;  // A to E
    } cases[] = {
        {{}, {"5", "無期限", "-3", "", ""}},
        {{1}, {"20", "無期限", "無期限", "", ""}},
        {{2}, {"5", "", "-3", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.servers));
        const TStateResult result = state(c.servers);
        std::vector<std::string> texts;
        for (const auto& p : result.products) {
            texts.push_back(ExpiryText(p.expiry));
        }
        EXPECT_EQ(texts, c.daysLeft);
    }
    // Each server's part keeps its own figure, also without sessions of the product.
    const TStateResult all = state();
    ASSERT_EQ(all.products[0].servers.size(), 2u);
    EXPECT_EQ(all.products[0].servers[0].server.name, "alpha");
    // Alpha keeps its own 20 days although the product as a whole shows 5, which comes from beta.
    EXPECT_EQ(all.products[0].servers[0].expiry.daysLeft, 20);
    EXPECT_EQ(all.products[0].servers[1].expiry.daysLeft, 5);
    // Whole calendar days are compared: midnight and 23:59 of the 14th are almost a day apart and
    // still give 0.
    EXPECT_EQ(DaysLeft(day(14), day(14, 23, 59)), 0) << "the day itself";
}

// A reservation holds licences for a group but is no user's session: it is counted apart
// and leaves the figures of use, the step line and the open sessions as they were.
TEST_F(ServerWatch, ReservationsAndQueuesAreCountedApartFromUse) {
    // The empty end time leaves the session open, so it is the one licence in use at noon.
    addSession({day(14, 9), TDateTime(), "A", "sato", "PC1"});
    addFeature({1, "A_FEAT", {}, false, 2, 1});
    addFeature({2, "A_FEAT", {}, false, 1, 0});
    TStateResult result = state();
    const TStateProduct& a = result.products[0];
    EXPECT_EQ(a.inUse, 1);
    EXPECT_EQ(a.borrowed, 0);
    // Summed over the servers: 2 on alpha and 1 on beta make 3, and the queue is 1 + 0.
    EXPECT_EQ(a.expiry.reserved, 3);
    EXPECT_EQ(a.expiry.queued, 1);
    // The step line ends at the one open session; with the reservations mixed in it would end at
    // 4.
    EXPECT_EQ(a.points.back().level, 1);
    ASSERT_EQ(result.rows.size(), 1u);
    ASSERT_EQ(a.servers.size(), 2u);
    EXPECT_EQ(a.servers[0].inUse, 1);
    EXPECT_EQ(a.servers[0].expiry.reserved, 2);
    EXPECT_EQ(a.servers[1].inUse, 0) << "beta had no session, only its reservation";
    EXPECT_EQ(a.servers[1].expiry.reserved, 1);
    // Assigning a new result leaves the reference a behind, so the checks from here on go through
    // result again. With beta alone, alpha's session, its 2 reservations and its queued request
    // all drop out.
    result = state({2});
    EXPECT_EQ(result.products[0].inUse, 0);
    EXPECT_EQ(result.products[0].expiry.reserved, 1);
    EXPECT_EQ(result.products[0].expiry.queued, 0);
}

TEST_F(ServerWatch, EachServersHealthIsTheLatestChangeOfEachItem) {
    EXPECT_TRUE(state().health.empty()) << "no health rows: nothing to show";
    addHealth(1, day(14, 8), "SERVER", "alpha", true, "");
    addHealth(1, day(14, 8), "VENDOR", "zeprad", true, "");
    addHealth(1, day(14, 10, 5), "SERVER", "alpha", false, "Cannot connect to license server system.");
    addHealth(2, day(13, 7), "HOST", "beta1", true, "UP");
    TStateResult result = state();
    ASSERT_EQ(result.health.size(), 2u);
    const ServerHealth& alpha = result.health[0];
    EXPECT_EQ(alpha.server.name, "alpha");
    // One item that is down makes the whole server down, even though the VENDOR item is still up.
    EXPECT_FALSE(alpha.up);
    EXPECT_EQ(alpha.changed, day(14, 10, 5));
    // Each item appears once with its own latest row: SERVER shows 10:05 and not its earlier 8:00
    // row, while VENDOR keeps 8:00 because nothing newer came.
    EXPECT_EQ(alpha.items, (std::vector<HealthItem>{{"SERVER", "alpha", false, day(14, 10, 5),
                                                     "Cannot connect to license server system."},
                                                    {"VENDOR", "zeprad", true, day(14, 8), ""}}));
    EXPECT_TRUE(result.health[1].up);
    EXPECT_EQ(result.health[1].server.name, "beta");

    // A newer row for the same item replaces the failure in the view; the 10:05 row stays in the
    // table.
    addHealth(1, day(14, 11, 30), "SERVER", "alpha", true, "");
    result = state();
    EXPECT_TRUE(result.health[0].up) << "back up";
    EXPECT_EQ(result.health[0].changed, day(14, 11, 30));
    // The filter applies to health as well, so beta moves from index 1 to index 0.
    result = state({2});
    ASSERT_EQ(result.health.size(), 1u);
    EXPECT_EQ(result.health[0].server.key, 2);

    // Dropped last, since the checks above need both tables. Without them the report must still
    // come back, with no health and the same empty expiry text as a product that was never polled.
    exec("drop table SERVER_HEALTH");
    exec("drop table SERVER_FEATURE");
    result = state();
    EXPECT_TRUE(result.health.empty()) << "a cache before the tables";
    EXPECT_EQ(ExpiryText(result.products[0].expiry), "");
}

}  // namespace
}  // namespace kova::test
