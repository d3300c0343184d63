#include "engine/report_rate.h"

#include <algorithm>
#include <unordered_map>

#include "db/statement.h"
#include "engine/period_usage.h"

namespace kova::engine {

namespace {

constexpr const char* kUnused = "未使用";

}  // namespace

TRateResult RateView(const TRateSettings& settings, const TReportSource& source) {
    TRateResult result;
    result.chartTitle = settings.kind == TRateKind::PerProduct ? "稼働率－製品別" : "稼働率－全体";
    // The users with sessions overlapping the period; the user and PC filter does not
    // narrow them.
    std::unordered_map<std::string, size_t> userIndex;
    if (!settings.products.empty()) {
        SqlCondition names;
        std::vector<std::string> productNames;
        for (const auto& p : settings.products) {
            productNames.push_back(p.name);
        }
        const std::string in = InList("P", productNames, names);
        db::Statement users(source.cache, source.transaction,
                            "select distinct USERPC from LOG_SUMMARY where OUTTIME < :ETIME"
                            " and (:BTIME < INTIME or INKEY = 0) and PRODUCT in " +
                                in + (settings.includeRental ? "" : " and RENTAL = 0") + " order by USERPC");
        names.bind(users);
        users.set("BTIME", settings.begin);
        users.set("ETIME", settings.end);
        for (users.execute(); !users.eof(); users.next()) {
            std::string user = users.field("USERPC").asString();
            if (!user.empty()) {
                userIndex.try_emplace(FoldedKey(user), result.users.size());
                result.users.push_back(std::move(user));
            }
        }
    }
    const size_t userCount = result.users.size();
    const bool bars = settings.kind != TRateKind::Pie;
    if (bars) {
        for (size_t i = 0; i < userCount + (settings.includeBlank ? 1 : 0); ++i) {
            result.series.push_back(
                {i < userCount ? ProductAlias(result.users[i], settings.aliases) : kUnused, false, {}});
        }
    }

    result.periodMinutes = CountMinutesInRange(settings.frame, settings.begin, settings.end);
    int64_t overallCapacity = 0;

    // A share of owned licence time counts only minutes inside the period: the same
    // sessions, cut and counted as the cumulative-time report does.
    TPeriodUsage usage(source, settings.begin, settings.end, settings.now, settings.frame,
                       settings.includeRental ? "RENTAL in (0,1)" : "RENTAL = 0", settings.includeRental);
    std::vector<int64_t> totals(userCount, 0);
    TProgressCounter progress(source.monitor, 10000);
    for (const auto& product : settings.products) {
        if (source.monitor.stopRequested()) {
            result.stopped = true;
            break;
        }
        std::vector<int64_t> used(userCount, 0);
        for (const auto& u : usage.Product(product.name, progress, result.stopped)) {
            // Sessions of a user the period's list does not hold are dropped.
            if (const auto found = userIndex.find(FoldedKey(u.user)); found != userIndex.end()) {
                used[found->second] += u.minutes;
            }
        }
        int64_t capacity = product.licence * result.periodMinutes;
        overallCapacity += capacity;
        for (size_t i = 0; i < userCount; ++i) {
            totals[i] += used[i];
            if (settings.kind == TRateKind::PerProduct) {
                result.series[i].values.push_back({product.name, used[i]});
                // Every user with minutes in any product is listed.
                result.series[i].inLegend = result.series[i].inLegend || used[i] > 0;
                capacity -= used[i];
            }
        }
        if (settings.kind == TRateKind::PerProduct && settings.includeBlank) {
            result.series[userCount].values.push_back({product.name, std::max<int64_t>(capacity, 0)});
        }
    }

    if (settings.kind != TRateKind::PerProduct) {
        for (size_t i = 0; i < userCount; ++i) {
            const int64_t used = totals[i];
            if (settings.kind == TRateKind::Overall) {
                result.series[i].values.push_back({"", used});
                result.series[i].inLegend = used > 0;
            } else {
                result.slices.push_back({ProductAlias(result.users[i], settings.aliases), used});
                result.sliceInLegend.push_back(used > 0);
            }
            overallCapacity -= used;
        }
        overallCapacity = std::max<int64_t>(overallCapacity, 0);
        if (settings.includeBlank) {
            if (settings.kind == TRateKind::Overall) {
                result.series[userCount].values.push_back({"", overallCapacity});
            } else {
                result.slices.push_back({kUnused, overallCapacity});
                result.sliceInLegend.push_back(true);
            }
        }
    }
    if (settings.includeBlank && bars) {
        result.series[userCount].inLegend = true;
    }
    result.pieInLegend = std::find(result.sliceInLegend.begin(), result.sliceInLegend.end(), true) !=
                         result.sliceInLegend.end();
    return result;
}

}  // namespace kova::engine
