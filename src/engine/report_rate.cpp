#include "engine/report_rate.h"

#include <deque>
#include <unordered_map>

#include "db/statement.h"

namespace kova::engine {

namespace {

constexpr const char* kUnused = "未使用";

}  // namespace

TRateResult RateView(const TRateSettings& settings, const TReportSource& source) {
    TRateResult result;
    result.chartTitle = settings.kind == TRateKind::PerProduct ? "稼働率－製品別" : "稼働率－全体";
    TDateTime cutOff = settings.now;
    const int32_t key = FindRestartLogKey(source.cache, source.transaction, settings.begin);

    // The users of the period; the user and PC filter does not narrow them.
    std::unordered_map<std::string, size_t> userIndex;
    if (!settings.products.empty()) {
        SqlCondition names;
        std::vector<std::string> productNames;
        for (const auto& p : settings.products) {
            productNames.push_back(p.name);
        }
        const std::string in = InList("P", productNames, names);
        db::Statement users(
            source.cache, source.transaction,
            "select distinct USERPC from LOG_SUMMARY where OUTKEY > :OUTKEY and OUTTIME < :ETIME"
            " and PRODUCT in " +
                in + (settings.includeRental ? "" : " and RENTAL = 0") + " order by USERPC");
        names.bind(users);
        users.set("OUTKEY", key);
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

    std::string sql =
        "select " + std::string(kSessionColumns) +
        " from SUMMARY_VIEW\n where PRODUCT=:PRODUCT and (OUTKEY > :OUTKEY) and (OUTTIME < :ETIME)\n";
    sql += settings.includeRental ? " and (RENTAL in (0,1))\n" : " and (RENTAL = 0)\n";
    const SqlCondition userPc = settings.frame.WhereUserPC(settings.includeRental);
    if (!userPc.empty()) {
        sql += " and " + userPc.text + "\n";
    }
    sql += " order by OUTTIME,IDKEY";
    db::Statement q(source.cache, source.transaction, sql);
    userPc.bind(q);
    if (settings.end < settings.now) {
        cutOff = settings.end;
    }

    std::deque<SUseStatus> records;
    std::vector<SUseStatus*> chains(userCount, nullptr);
    TProgressCounter progress(source.monitor, 10000);
    for (const auto& product : settings.products) {
        if (source.monitor.stopRequested()) {
            result.stopped = true;
            break;
        }
        q.set("PRODUCT", product.name);
        q.set("OUTKEY", key);
        q.set("ETIME", settings.end);
        if (!ReadSessions(q, source.userOfPc, source.monitor, progress, [&](SUseStatus&& s) {
                if (s.InKey == 0) {
                    s.ETime = cutOff;
                }
                const auto found = userIndex.find(FoldedKey(s.GetUserPC()));
                if (found != userIndex.end() && PassesRangeFilter(s, settings.frame)) {
                    SUseStatus& kept = records.emplace_back(std::move(s));
                    kept.Next = chains[found->second];
                    chains[found->second] = &kept;
                }
            })) {
            result.stopped = true;
        }
        int64_t capacity = product.licence * result.periodMinutes;
        overallCapacity += capacity;
        if (settings.kind == TRateKind::PerProduct) {
            for (size_t i = 0; i < userCount; ++i) {
                const int64_t used = SumMinutesInRange(chains[i], settings.frame);
                result.series[i].values.push_back({product.name, used});
                result.series[i].inLegend = chains[i] != nullptr;
                capacity -= used;
                chains[i] = nullptr;
            }
            records.clear();
            if (capacity < 0) {
                capacity = 0;
            }
            if (settings.includeBlank) {
                result.series[userCount].values.push_back({"", capacity});
            }
        }
    }

    if (settings.kind != TRateKind::PerProduct) {
        for (size_t i = 0; i < userCount; ++i) {
            const int64_t used = SumMinutesInRange(chains[i], settings.frame);
            if (settings.kind == TRateKind::Overall) {
                result.series[i].values.push_back({"", used});
                if (used > 0) {
                    result.series[i].inLegend = true;
                    overallCapacity -= used;
                }
            } else {
                result.slices.push_back({ProductAlias(result.users[i], settings.aliases), used});
                result.pieInLegend = chains[i] != nullptr;
                overallCapacity -= used;
            }
        }
        if (overallCapacity < 0) {
            overallCapacity = 0;
        }
        if (settings.includeBlank) {
            if (settings.kind == TRateKind::Overall) {
                result.series[userCount].values.push_back({"", overallCapacity});
            } else {
                result.slices.push_back({kUnused, overallCapacity});
            }
        }
    }
    return result;
}

}  // namespace kova::engine
