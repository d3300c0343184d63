#include "engine/report_total.h"

#include <algorithm>
#include <deque>
#include <map>

#include "db/statement.h"

namespace kova::engine {

namespace {

struct TotalItem {
    const char* chartTitle;
    const char* sessionCondition;
    bool borrowing;
};

const TotalItem kItems[] = {
    {"使用（借用）時間累計", "and RENTAL in (0,1)", true},
    {"使用時間累計", "and RENTAL = 0", false},
    {"借用時間累計", "and RENTAL = 1", true},
};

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

    std::string sql =
        "select " + std::string(kSessionColumns) +
        " from SUMMARY_VIEW where PRODUCT=:PRODUCT\n"
        "and ((:BEGINTIME < INTIME and OUTTIME < :ENDTIME) or (OUTTIME < :ENDTIME and INKEY = 0))\n";
    sql += std::string(item.sessionCondition) + "\n";
    const SqlCondition userPc = settings.frame.WhereUserPC(item.borrowing);
    if (!userPc.empty()) {
        sql += "and " + userPc.text + "\n";
    }
    sql += "order by IDKEY";
    db::Statement q(source.cache, source.transaction, sql);
    userPc.bind(q);

    // User-at-PC text -> minutes per product; the map's order is the users' order.
    std::map<std::string, std::vector<int64_t>> minutes;
    TProgressCounter progress(source.monitor, 10000);
    const size_t productCount = settings.products.size();
    for (size_t j = 0; j < productCount; ++j) {
        if (source.monitor.stopRequested()) {
            result.stopped = true;
            break;
        }
        // The user list compares texts without letter case; the first text seen names it.
        struct Chain {
            std::string user;
            SUseStatus* head = nullptr;
        };
        std::map<std::string, Chain> users;
        std::deque<SUseStatus> records;
        q.set("PRODUCT", settings.products[j].name);
        q.set("BEGINTIME", settings.begin);
        q.set("ENDTIME", settings.end);
        if (!ReadSessions(q, source.userOfPc, source.monitor, progress, [&](SUseStatus&& s) {
                if (s.InKey == 0) {
                    s.ETime = settings.now;
                }
                if (s.STime < settings.begin) {
                    s.STime = settings.begin;
                }
                if (settings.end < s.ETime) {
                    s.ETime = settings.end;
                }
                if (!PassesRangeFilter(s, settings.frame)) {
                    return;
                }
                std::string user = s.GetUserPC();
                SUseStatus& kept = records.emplace_back(std::move(s));
                Chain& chain = users[FoldedKey(user)];
                if (chain.head == nullptr) {
                    chain.user = std::move(user);
                }
                kept.Next = chain.head;
                chain.head = &kept;
            })) {
            result.stopped = true;
        }
        for (const auto& [folded, chain] : users) {
            const int64_t m = SumMinutesInRange(chain.head, settings.frame);
            if (m > 0) {
                auto& row = minutes[chain.user];
                row.resize(productCount, 0);
                row[j] = m;
            }
        }
    }
    for (auto& [user, row] : minutes) {
        result.users.push_back({user, ProductAlias(user, settings.aliases), std::move(row)});
    }
    return result;
}

}  // namespace kova::engine
