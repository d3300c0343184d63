#include "engine/period_usage.h"

#include <algorithm>
#include <map>

#include "db/statement.h"

namespace kova::engine {

TPeriodUsage::TPeriodUsage(const TReportSource& source, TDateTime begin, TDateTime end, TDateTime now,
                           const TRangeFilter& frame, const std::string& rentalCondition, bool borrowing)
    : source_(source), begin_(begin), end_(end), now_(now), frame_(frame) {
    userPc_ = frame.WhereUserPC(borrowing);
    const bool narrow = NarrowToPeriod(source, begin, end, &share_);
    const std::string in = TimeColumn("INTIME", narrow);
    const std::string out = TimeColumn("OUTTIME", narrow);
    // The view's user and PC attributes serve only the user and PC condition.
    sql_ = "select " + std::string(kSessionColumns) + " from " +
           (userPc_.empty() ? "LOG_SUMMARY" : "SUMMARY_VIEW") + " where %PRODUCTS%\nand ((:BEGINTIME < " +
           in + " and " + out + " < :ENDTIME) or (" + out + " < :ENDTIME and INKEY = 0))\nand " +
           rentalCondition + "\n";
    if (!userPc_.empty()) {
        sql_ += "and " + userPc_.text + "\n";
    }
    if (const std::string servers = frame.WhereServers(); !servers.empty()) {
        sql_ += "and " + servers + "\n";
    }
}

std::vector<TUserMinutes> TPeriodUsage::Product(const std::string& product, TProgressCounter& progress,
                                                bool& stopped) {
    auto all = Products({product}, progress, stopped);
    return all.empty() ? std::vector<TUserMinutes>{} : std::move(all.front());
}

std::vector<std::vector<TUserMinutes>> TPeriodUsage::Products(const std::vector<std::string>& products,
                                                              TProgressCounter& progress, bool& stopped) {
    SqlCondition names;
    std::string sql = sql_;
    sql.replace(sql.find("%PRODUCTS%"), 10, ProductCondition("PRODUCT", products, names));
    auto bind = [&](db::Statement& q) {
        names.bind(q);
        userPc_.bind(q);
        q.set("BEGINTIME", begin_);
        q.set("ENDTIME", end_);
    };

    // Per product and user (the letter-case-free key) the sessions cut to the period,
    // kept small: a year of a large site is read at once. The user is named by the
    // spelling of its first session (the lowest key), as a reading in key order names it.
    struct Cut {
        int32_t idKey;
        TDateTime start;
        TDateTime end;
        int32_t licences;
    };
    struct Chain {
        std::string user;
        int32_t userKey = 0;
        std::vector<Cut> sessions;
    };
    const TProductIndex index(products);
    std::vector<std::map<std::string, Chain>> users(products.size());
    size_t reached = 0;
    if (!ReadSessions(
            source_, sql, bind, progress,
            [&](SUseStatus&& s) {
                if (s.InKey == 0) {
                    s.ETime = now_;
                }
                if (s.STime < begin_) {
                    s.STime = begin_;
                }
                if (end_ < s.ETime) {
                    s.ETime = end_;
                }
                // The weekdays the session touches within the period.
                s.SetDayOfWeek();
                if (!PassesRangeFilter(s, frame_)) {
                    return;
                }
                std::string user = s.GetUserPC();
                // A user's sessions on two servers are two licences: each server's
                // sessions form their own chain.
                std::string key = FoldedKey(user);
                key += '\x01';
                key += std::to_string(s.ServerKey);
                for (const size_t at : index.find(s.Product)) {
                    reached = std::max(reached, at + 1);
                    Chain& chain = users[at][key];
                    if (chain.sessions.empty() || s.IdKey < chain.userKey) {
                        chain.user = user;
                        chain.userKey = s.IdKey;
                    }
                    chain.sessions.push_back({s.IdKey, s.STime, s.ETime, s.Licences});
                }
            },
            share_)) {
        stopped = true;
    }
    const size_t shown = stopped ? reached : products.size();
    std::vector<std::vector<TUserMinutes>> out(shown);
    std::vector<SUseStatus> chain;
    for (size_t p = 0; p < shown; ++p) {
        // The minutes of one user over its servers' chains, in the order of the user key.
        std::string lastUser;
        bool haveUser = false;
        int32_t namedBy = 0;  // the key of the session whose spelling names the user
        for (auto& [key, c] : users[p]) {
            std::sort(c.sessions.begin(), c.sessions.end(),
                      [](const Cut& a, const Cut& b) { return a.idKey < b.idKey; });
            // Linked newest first, each to the one read before it.
            chain.assign(c.sessions.size(), SUseStatus{});
            for (size_t i = 0; i < c.sessions.size(); ++i) {
                chain[i].STime = c.sessions[i].start;
                chain[i].ETime = c.sessions[i].end;
                chain[i].Licences = c.sessions[i].licences;
                chain[i].Next = i == 0 ? nullptr : &chain[i - 1];
            }
            const int64_t m = chain.empty() ? 0 : SumMinutesInRange(&chain.back(), frame_);
            const std::string userKey = key.substr(0, key.rfind('\x01'));
            if (m > 0) {
                if (haveUser && userKey == lastUser) {
                    out[p].back().minutes += m;
                    if (c.userKey < namedBy) {
                        out[p].back().user = c.user;
                        namedBy = c.userKey;
                    }
                } else {
                    out[p].push_back({c.user, m});
                    lastUser = userKey;
                    haveUser = true;
                    namedBy = c.userKey;
                }
            }
        }
        users[p].clear();
    }
    return out;
}

}  // namespace kova::engine
