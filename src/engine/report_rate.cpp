#include "engine/report_rate.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>

#include "db/statement.h"
#include "engine/period_usage.h"

namespace kova::engine {

namespace {

constexpr const char* kUnused = "未使用";

// The licence-minutes owned of one product over the period: each count of licences
// owned times the filter minutes it held. The minutes are the period's own samples,
// split where a change falls, so that the parts add up to the period's minutes.
int64_t ownedCapacity(const db::LicenceHistory& history, const TLicensedProduct& product,
                      const TRateSettings& settings, int64_t periodMinutes) {
    if (!history.has(product.name)) {
        return product.licence * periodMinutes;
    }
    int64_t capacity = 0;
    TDateTime from = settings.begin;
    for (const OwnedSpan& span :
         OwnedSpans(history, product.name, product.licence, settings.begin, settings.end)) {
        const TDateTime to =
            span.to < settings.end
                ? from.addMilliseconds(MinuteSampleCount(from, span.to) * TDateTime::msPerMinute)
                : settings.end;
        capacity += span.licence * CountMinutesInRange(settings.frame, from, to);
        from = to;
    }
    return capacity;
}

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
        // Over many products the users come with each product they used, the others
        // dropped here: the same users, without comparing every row with the list.
        const std::string products = ProductCondition("P", productNames, names);
        const bool perProduct = products == "1=1";
        double share = 1.0;
        const bool narrow = NarrowToPeriod(source, settings.begin, settings.end, &share);
        const std::string sql =
            std::string("select distinct USERPC") + (perProduct ? ", PRODUCT" : "") +
            " from LOG_SUMMARY where " + TimeColumn("OUTTIME", narrow) + " < :ETIME and (:BTIME < " +
            TimeColumn("INTIME", narrow) + " or INKEY = 0) and " + products +
            (settings.includeRental ? "" : " and RENTAL = 0") +
            (settings.frame.servers.empty() ? "" : " and " + settings.frame.WhereServers());
        const TProductIndex index(productNames);
        // Each range of the sessions gives its distinct users; together they are sorted
        // as the distinct list orders them.
        std::vector<std::vector<std::string>> found(kMostKeyRanges);
        ReadInKeyRanges(
            source, sql,
            [&](db::Statement& q) {
                names.bind(q);
                q.set("BTIME", settings.begin);
                q.set("ETIME", settings.end);
            },
            [&](size_t range, db::Statement& q) {
                for (; !q.eof(); q.next()) {
                    if (perProduct && index.find(q.field("PRODUCT").asString()).empty()) {
                        continue;
                    }
                    found[range].push_back(q.field("USERPC").asString());
                }
            },
            share);
        std::vector<std::string> all;
        for (auto& part : found) {
            std::move(part.begin(), part.end(), std::back_inserter(all));
        }
        std::stable_sort(all.begin(), all.end(),
                         [](const std::string& a, const std::string& b) { return CompareAsSql(a, b) < 0; });
        for (std::string& user : all) {
            // The distinct list holds a user once, trailing blanks ignored.
            if (user.empty() || (!result.users.empty() && CompareAsSql(user, result.users.back()) == 0)) {
                continue;
            }
            userIndex.try_emplace(FoldedKey(user), result.users.size());
            result.users.push_back(std::move(user));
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
    const db::LicenceHistory history = db::LicenceHistory::read(source.cache, source.transaction);
    int64_t overallCapacity = 0;

    // A share of owned licence time counts only minutes inside the period: the same
    // sessions, cut and counted as the cumulative-time report does.
    TPeriodUsage usage(source, settings.begin, settings.end, settings.now, settings.frame,
                       settings.includeRental ? "RENTAL in (0,1)" : "RENTAL = 0", settings.includeRental);
    std::vector<int64_t> totals(userCount, 0);
    TProgressCounter progress(source.monitor, 10000);
    std::vector<std::string> productNames;
    for (const auto& product : settings.products) {
        productNames.push_back(product.name);
    }
    std::vector<std::vector<TUserMinutes>> minutes;
    if (source.monitor.stopRequested()) {
        result.stopped = true;
    } else if (!productNames.empty()) {
        minutes = usage.Products(productNames, progress, result.stopped);
    }
    for (size_t p = 0; p < minutes.size(); ++p) {
        const auto& product = settings.products[p];
        std::vector<int64_t> used(userCount, 0);
        for (const auto& u : minutes[p]) {
            // Sessions of a user the period's list does not hold are dropped.
            if (const auto found = userIndex.find(FoldedKey(u.user)); found != userIndex.end()) {
                used[found->second] += u.minutes;
            }
        }
        int64_t capacity = ownedCapacity(history, product, settings, result.periodMinutes);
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
