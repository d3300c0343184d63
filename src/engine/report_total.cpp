/*
 * Adds up the minutes of each user per product over a period, as one row per user with one column
 * per product. TotalView picks the kind of session by item number, has TPeriodUsage count the
 * minutes, and merges the separate product lists into rows under a case-folded user key.
 */
#include "engine/report_total.h"

#include <algorithm>
#include <map>

#include "engine/period_usage.h"

namespace kova::engine {

namespace {

struct TotalItem {
    const char* chartTitle;
    const char* sessionCondition;
    bool borrowing;
};

// Indexed by the item number, so the order of the entries is fixed.
const TotalItem kItems[] = {
    {"使用（借用）時間累計", "and RENTAL in (0,1)", true},
    {"使用時間累計", "and RENTAL = 0", false},
    {"借用時間累計", "and RENTAL = 1", true},
};

// A number out of range takes the nearest entry: -1 the first, 7 the last.
const TotalItem& totalItem(int item) {
    return kItems[std::clamp(item, 0, 2)];
}

}  // namespace

const char* TotalChartTitle(int item) {
    return totalItem(item).chartTitle;
}

TTotalResult TotalView(const TTotalSettings& settings, const TReportSource& source) {
    TTotalResult result;
    const TotalItem& item = totalItem(settings.item);
    result.chartTitle = item.chartTitle;
    for (const auto& p : settings.products) {
        result.products.push_back(p.name);
    }
    // "and RENTAL ..." without its "and".
    TPeriodUsage usage(source, settings.begin, settings.end, settings.now, settings.frame,
                       std::string(item.sessionCondition).substr(4), item.borrowing);

    // One row per user over all products, compared without letter case as every
    // product's user list is; the first spelling read names it.
    struct Row {
        std::string user;
        std::vector<int64_t> minutes;
    };
    std::map<std::string, Row> rows;
    TProgressCounter progress(source.monitor, 10000);
    const size_t productCount = settings.products.size();
    std::vector<std::vector<TUserMinutes>> minutes;
    if (source.monitor.stopRequested()) {
        result.stopped = true;
    } else if (productCount > 0) {
        minutes = usage.Products(result.products, progress, result.stopped);
    }
    for (size_t j = 0; j < minutes.size(); ++j) {
        for (auto& used : minutes[j]) {
            Row& row = rows[FoldedKey(used.user)];
            // Empty minutes mark a new row. The zeros give unused products their column: 30
            // minutes in only the second of three products read 0, 30, 0.
            if (row.minutes.empty()) {
                row.user = std::move(used.user);
                row.minutes.resize(productCount, 0);
            }
            row.minutes[j] = used.minutes;
        }
    }
    for (auto& [key, row] : rows) {
        result.users.push_back({row.user, ProductAlias(row.user, settings.aliases), std::move(row.minutes)});
    }
    return result;
}

}  // namespace kova::engine
