#include "engine/report_state.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "db/statement.h"

namespace kova::engine {

void ComputeStateProduct(std::vector<SUseStatus>& sessions, TDateTime now, TStateProduct& product) {
    product.inUse = 0;
    product.borrowed = 0;
    product.points.clear();
    std::map<TDateTime, int32_t> changes;
    int32_t open = 0;
    for (auto& s : sessions) {
        if (s.Count > 0) {
            open += s.Licences;
            if (s.IsRental) {
                product.borrowed += s.Licences;
                s.Display = "借用中";
            } else {
                s.Display = "使用中";
            }
        }
        if (s.OutKey != 0) {
            changes[s.STime] += s.Licences;
        }
        if (s.InKey != 0) {
            changes[s.ETime] -= s.Licences;
        }
    }
    product.inUse = open - product.borrowed;
    int32_t level = 0;
    product.points.reserve(changes.size() + 1);
    for (const auto& [time, change] : changes) {
        level += change;
        product.points.push_back({time, level});
    }
    product.points.push_back({now, level});
}

TStateResult StateView(const TStateSettings& settings, const TReportSource& source) {
    TStateResult result;
    result.axisMinimum = settings.now.date();
    result.axisMaximum = result.axisMinimum.addDays(1);

    const int32_t key = FindRestartLogKey(source.cache, source.transaction, settings.now.addHours(-168));
    db::Statement q(source.cache, source.transaction,
                    "SELECT " + std::string(kSessionColumns) + " FROM LOG_SUMMARY\n" +
                        std::string("WHERE (PRODUCT=:PRODUCT) AND (OUTKEY >= :OUTKEY)\n") +
                        (settings.includeRental ? "AND (RENTAL >= 0)\n" : "AND (RENTAL = 0)\n") +
                        "ORDER BY IDKEY");
    TProgressCounter progress(source.monitor, 10000);
    for (const auto& licensed : settings.products) {
        if (source.monitor.stopRequested()) {
            result.stopped = true;
            break;
        }
        q.set("PRODUCT", licensed.name);
        q.set("OUTKEY", key);
        std::vector<SUseStatus> sessions;
        if (!ReadSessions(
                q, source.userOfPc, source.monitor, progress,
                [&](SUseStatus&& s) { sessions.push_back(std::move(s)); }, source.countLicences)) {
            result.stopped = true;
        }
        // The state at `now`, also a moment in the past: a session that started later
        // did not exist yet, one closed later was still open.
        std::erase_if(sessions, [&](const SUseStatus& s) { return settings.now < s.STime; });
        for (auto& s : sessions) {
            if (s.InKey != 0 && settings.now < s.ETime && !s.IsDenied) {
                s.InKey = 0;
                s.ETime = TDateTime();
                s.Count = std::max(s.Count, 1);
            }
        }
        for (auto& s : sessions) {
            const auto released = settings.released.find(s.OutKey);
            if (s.Count > 0 && s.InKey == 0 && released != settings.released.end()) {
                // Closed as the summary builder will close it with the release's record.
                s.Count = 0;
                s.InKey = -1;
                s.ETime = released->second;
                result.pendingReleases.push_back(s.OutKey);
            }
        }
        source.monitor.show("集計中・・・・");
        TStateProduct product{licensed.name, 0, 0, licensed.licence, licensed.memo, {}};
        ComputeStateProduct(sessions, settings.now, product);
        for (const auto& s : sessions) {
            if (s.Count > 0) {
                result.rows.push_back({ApplyAliases(s.GetUserPC(), settings.aliases), s.Product, s.Display,
                                       s.STime, FormatMinuteSpan(s.STime, settings.now),
                                       std::llabs(TDateTime::millisecondsBetween(s.STime, settings.now)) /
                                           TDateTime::msPerMinute,
                                       s.OutKey});
            }
        }
        result.products.push_back(std::move(product));
    }
    // The grid ends sorted by its start column, which shows whole seconds.
    std::stable_sort(result.rows.begin(), result.rows.end(), [](const TStateRow& a, const TStateRow& b) {
        return a.start.milliseconds() / 1000 < b.start.milliseconds() / 1000;
    });
    return result;
}

}  // namespace kova::engine
