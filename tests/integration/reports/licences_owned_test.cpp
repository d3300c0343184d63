// The reports against licences owned that changed over time: a raise from 4 to 6 in the
// middle of the period, and caches that keep no history.

#include <numeric>

#include "engine/licence_helpers.h"
#include "engine/report_rate.h"
#include "engine/report_state.h"
#include "engine/report_trend.h"
#include "integration/reports/report_db_fixture.h"

namespace kova::test {
namespace {

using namespace kova::engine;

TDateTime day(int d, int hour = 0, int minute = 0, int second = 0) {
    return TDateTime::fromParts(2026, 12, d, hour, minute, second);
}

// SOLVA owns 4 licences up to 2026/12/14 and 6 from 2026/12/15 on (the present count);
// sato uses one 10:00-12:00 on the 14th, kato one 10:00-13:00 on the 15th.
class LicencesOwned : public ReportDb {
  protected:
    void SetUp() override {
        ReportDb::SetUp();
        addProduct("SOLVA", 6);
        addProduct("MILL", 2);
        addChange("SOLVA", day(1), 4);
        addChange("SOLVA", day(15), 6);
        addSession({day(14, 10), day(14, 12), "SOLVA", "sato", "PC1"});
        addSession({day(15, 10), day(15, 13), "SOLVA", "kato", "PC2"});
    }
    void addChange(const std::string& product, TDateTime from, int licence) {
        exec("insert into PRODUCT_LICENCE(PRODUCT, VALIDFROM, LICENCE) values (:P, :D, :L)",
             [&](db::Statement& q) {
                 q.set("P", product);
                 q.set("D", from);
                 q.set("L", licence);
             });
    }
    TRateResult rate(TDateTime begin, TDateTime end, TRateKind kind = TRateKind::Overall,
                     const TRangeFilter& frame = {}) {
        TRateSettings s;
        s.products = {{"SOLVA", 6, ""}};
        s.begin = begin;
        s.end = end;
        s.now = day(20);
        s.kind = kind;
        s.includeBlank = true;
        s.frame = frame;
        auto r = run();
        return RateView(s, r->source);
    }
    std::vector<TTrendPoint> owned(TDateTime begin, TDateTime end, const std::string& product = "SOLVA",
                                   int present = 6) {
        TTrendSettings s;
        s.products = {product};
        s.owned = {present};
        s.begin = begin;
        s.end = end;
        s.now = day(20);
        s.stepSeconds = 600;
        auto r = run();
        return TransView(s, r->source).series.at(0).owned;
    }
    int32_t stateLicence(TDateTime now) {
        TStateSettings s;
        s.products = {{"SOLVA", 6, ""}};
        s.now = now;
        auto r = run();
        return StateView(s, r->source).products.at(0).licence;
    }
};

// The used minutes and the capacity (used plus unused) of the single overall bar.
std::pair<int64_t, int64_t> usedAndCapacity(const TRateResult& result) {
    int64_t used = 0;
    for (size_t i = 0; i + 1 < result.series.size(); ++i) {
        used += result.series[i].values.at(0).value;
    }
    return {used, used + result.series.back().values.at(0).value};
}

TEST_F(LicencesOwned, UtilisationTakesTheCountInForceAtEachMinute) {
    TRangeFilter band;
    band.timeBand = true;
    band.beginTime = 9 * TDateTime::msPerHour;
    band.endTime = 17 * TDateTime::msPerHour;
    struct Case {
        const char* what;
        TDateTime begin;
        TDateTime end;
        TRangeFilter frame;
        int64_t used;
        int64_t capacity;  // counted by hand
    } cases[] = {
        {"the day before the raise", day(14), day(15), {}, 120, 4 * 1440},
        {"the day of the raise", day(15), day(16), {}, 180, 6 * 1440},
        {"both days", day(14), day(16), {}, 300, 4 * 1440 + 6 * 1440},
        // The band holds both its ends: 481 minutes a day.
        {"both days, 9:00 to 17:00", day(14), day(16), band, 300, 4 * 481 + 6 * 481},
        // Samples half a minute off the hour: 720 before midnight, 720 after; kato's
        // session is cut to the period's end (10:00 to 12:00, 121 samples).
        {"a day across the change, off the minute",
         day(14, 12, 0, 30),
         day(15, 12, 0, 30),
         {},
         121,
         4 * 720 + 6 * 720},
        {"before the first change: its count", day(10), day(11), {}, 0, 4 * 1440},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [used, capacity] = usedAndCapacity(rate(c.begin, c.end, TRateKind::Overall, c.frame));
        EXPECT_EQ(used, c.used);
        EXPECT_EQ(capacity, c.capacity);
    }
    // Utilisation before and after the change: 120 of 5760 and 180 of 8640 minutes, each
    // against its own count; the present 6 over both days would give 300 of 17280.
    const TRateResult perProduct = rate(day(14), day(16), TRateKind::PerProduct);
    EXPECT_EQ(perProduct.series.back().values, (std::vector<TRateValue>{{"SOLVA", 14400 - 300}}));
}

TEST_F(LicencesOwned, TheTrendsOwnedLineStepsWhereAChangeFallsInsideThePeriod) {
    struct Case {
        const char* what;
        TDateTime begin;
        TDateTime end;
        std::string product;
        int present;
        std::vector<TTrendPoint> owned;
    } cases[] = {
        {"across the raise", day(14, 12), day(16), "SOLVA", 6, {{day(14, 12), 4}, {day(15), 6}}},
        {"from the raise's day", day(15), day(16), "SOLVA", 6, {{day(15), 6}}},
        {"up to the raise's day", day(14), day(15), "SOLVA", 6, {{day(14), 4}}},
        {"a product without history", day(14), day(16), "MILL", 2, {{day(14), 2}}},
        {"a product without licences owned", day(14), day(16), "SOLVA", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(owned(c.begin, c.end, c.product, c.present), c.owned);
    }
}

TEST_F(LicencesOwned, TheStateTakesTheCountInForceAtItsMoment) {
    EXPECT_EQ(stateLicence(day(14, 12)), 4);
    EXPECT_EQ(stateLicence(day(15, 0)), 6);
    EXPECT_EQ(stateLicence(day(20, 9)), 6);
}

// A cache that keeps no history, whether its table is empty or missing (a cache made
// before the history), gives the figures of the present count, as before.
TEST_F(LicencesOwned, ACacheWithoutHistoryReadsThePresentCountAsAlways) {
    for (const char* statement : {"delete from PRODUCT_LICENCE", "drop table PRODUCT_LICENCE"}) {
        SCOPED_TRACE(statement);
        exec(statement);
        EXPECT_EQ(usedAndCapacity(rate(day(14), day(16))), (std::pair<int64_t, int64_t>{300, 6 * 2880}));
        EXPECT_EQ(owned(day(14), day(16)), (std::vector<TTrendPoint>{{day(14), 6}}));
        EXPECT_EQ(stateLicence(day(14, 12)), 6);
    }
}

// The reports' default products are those licensed at some moment of the period: a
// product retired since is listed over the time it was owned, one bought later only
// from its first licence on; the periods are half open and a moment stands alone.
TEST_F(LicencesOwned, TheLicensedProductsAreThoseOwnedWithinThePeriod) {
    addProduct("RETIRED", 0);
    addChange("RETIRED", day(1), 3);
    addChange("RETIRED", day(10), 0);
    addProduct("NEWCAD", 2);
    addChange("NEWCAD", day(1), 0);
    addChange("NEWCAD", day(18), 2);
    auto names = [&](TDateTime begin, TDateTime end) {
        auto r = run();
        const db::LicenceHistory history = db::LicenceHistory::read(db_, r->tr);
        std::vector<std::string> out;
        for (const TLicensedProduct& p : GetLicensedProducts(db_, r->tr, history, begin, end)) {
            out.push_back(p.name + ":" + std::to_string(p.licence));
        }
        return out;
    };
    using Names = std::vector<std::string>;
    const struct {
        const char* name;
        TDateTime begin;
        TDateTime end;
        Names products;
    } cases[] = {
        {"before the retirement", day(5), day(8), {"SOLVA:6", "MILL:2", "RETIRED:0"}},
        {"up to the retirement", day(9), day(11), {"SOLVA:6", "MILL:2", "RETIRED:0"}},
        {"from the retirement on", day(10), day(12), {"SOLVA:6", "MILL:2"}},
        {"the purchase inside", day(17), day(19), {"SOLVA:6", "MILL:2", "NEWCAD:2"}},
        {"ending at the purchase", day(12), day(18), {"SOLVA:6", "MILL:2"}},
        {"the moment before the retirement",
         day(9, 23, 59, 59),
         day(9, 23, 59, 59),
         {"SOLVA:6", "MILL:2", "RETIRED:0"}},
        {"the moment of the retirement", day(10), day(10), {"SOLVA:6", "MILL:2"}},
        {"the moment of the purchase", day(18), day(18), {"SOLVA:6", "MILL:2", "NEWCAD:2"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(names(c.begin, c.end), c.products) << c.name;
    }

    // Without history the present counts decide, as they always did.
    for (const char* statement : {"delete from PRODUCT_LICENCE", "drop table PRODUCT_LICENCE"}) {
        SCOPED_TRACE(statement);
        exec(statement);
        EXPECT_EQ(names(day(5), day(8)), (Names{"SOLVA:6", "MILL:2", "NEWCAD:2"}));
        EXPECT_EQ(names(day(10), day(10)), (Names{"SOLVA:6", "MILL:2", "NEWCAD:2"}));
    }
}

}  // namespace
}  // namespace kova::test
