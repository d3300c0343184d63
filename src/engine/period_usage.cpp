/*
 * Sums the used minutes per user, one product at a time. The constructor builds the query text
 * once; each product call binds its values afresh, reads the sessions, cuts them to the period and
 * links them into one chain per user. The chains are counted only after reading has ended, so a
 * stopped read still yields the minutes of the sessions read until then.
 */
#include "engine/period_usage.h"

#include <deque>
#include <map>

#include "db/statement.h"

namespace kova::engine {

TPeriodUsage::TPeriodUsage(const TReportSource& source, TDateTime begin, TDateTime end, TDateTime now,
                           const TRangeFilter& frame, const std::string& rentalCondition, bool borrowing)
    : source_(source), begin_(begin), end_(end), now_(now), frame_(frame) {
    sql_ = "select " + std::string(kSessionColumns) +
           " from SUMMARY_VIEW where PRODUCT=:PRODUCT\n"
           "and ((:BEGINTIME < INTIME and OUTTIME < :ENDTIME) or (OUTTIME < :ENDTIME and INKEY = 0))\n"
           "and " +
           rentalCondition + "\n";
    userPc_ = frame.WhereUserPC(borrowing);
    if (!userPc_.empty()) {
        sql_ += "and " + userPc_.text + "\n";
    }
    sql_ += "order by IDKEY";
}

std::vector<TUserMinutes> TPeriodUsage::Product(const std::string& product, TProgressCounter& progress,
                                                bool& stopped) {
    db::Statement q(source_.cache, source_.transaction, sql_);
    userPc_.bind(q);
    q.set("PRODUCT", product);
    q.set("BEGINTIME", begin_);
    q.set("ENDTIME", end_);

    struct Chain {
        std::string user;
        SUseStatus* head = nullptr;
    };
    std::map<std::string, Chain> users;  // by the letter-case-free key
    // A deque leaves its elements in place when it grows at the end, and the Next and head
    // pointers rely on that; a vector could move them.
    std::deque<SUseStatus> records;
    if (!ReadSessions(
            q, source_.userOfPc, source_.monitor, progress,
            [&](SUseStatus&& s) {
                // The open end is set before the cuts: with now at 12:00 and a period ending at
                // 10:00 it becomes 12:00, then 10:00.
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
                // Taken before the move below, after which s may no longer hold its names.
                std::string user = s.GetUserPC();
                SUseStatus& kept = records.emplace_back(std::move(s));
                Chain& chain = users[FoldedKey(user)];
                if (chain.head == nullptr) {
                    chain.user = std::move(user);
                }
                // Prepending makes the chain run from the highest IDKEY down, so SumMinutesInRange
                // meets a contained session before the older one around it.
                kept.Next = chain.head;
                chain.head = &kept;
            },
            source_.countLicences)) {
        stopped = true;
    }
    std::vector<TUserMinutes> out;
    for (const auto& [key, chain] : users) {
        const int64_t m = SumMinutesInRange(chain.head, frame_);
        if (m > 0) {
            out.push_back({chain.user, m});
        }
    }
    return out;
}

}  // namespace kova::engine
