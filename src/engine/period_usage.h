#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "engine/range_filter.h"
#include "engine/view_helpers.h"

namespace kova::engine {

// The minutes of one user-at-PC on one product within a period.
struct TUserMinutes {
    std::string user;  // the first spelling read; the key ignores letter case
    int64_t minutes = 0;

    bool operator==(const TUserMinutes&) const = default;
};

// The used minutes of a period, product by product, as the utilisation and the
// cumulative-time reports share them so that both give the same figure for the same
// sessions, period and filter.
//
// Reads the sessions that overlap the period (checked out before its end, checked in
// after its begin or still open) under the given RENTAL condition and user and PC
// condition, ends open ones at `now`, cuts each to [begin, end], drops those that fail
// the session's own band and weekday tests, and counts the rest minute by minute
// against the filter per user (letter case ignored), a session lying inside the next
// older one of its user not counted twice.
class TPeriodUsage {
  public:
    // rentalCondition: an SQL condition on RENTAL without a leading "and", such as
    // "RENTAL in (0,1)". borrowing: the flag handed to WhereUserPC.
    TPeriodUsage(const TReportSource& source, TDateTime begin, TDateTime end, TDateTime now,
                 const TRangeFilter& frame, const std::string& rentalCondition, bool borrowing);

    // The users of one product with more than 0 minutes, ordered by their key.
    // Counts each row on `progress`; sets `stopped` when a stop request cut the reading.
    [[nodiscard]] std::vector<TUserMinutes> Product(const std::string& product, TProgressCounter& progress,
                                                    bool& stopped);
    // The same for every product of the list in one read, in list order. After a stop
    // request only the products up to the one whose session was read last have an
    // entry, as a reading product by product leaves them.
    [[nodiscard]] std::vector<std::vector<TUserMinutes>> Products(const std::vector<std::string>& products,
                                                                  TProgressCounter& progress, bool& stopped);

  private:
    const TReportSource& source_;
    TDateTime begin_;
    TDateTime end_;
    TDateTime now_;
    TRangeFilter frame_;
    std::string sql_;
    double share_ = 1.0;  // the part of the history the period covers
    SqlCondition userPc_;
};

}  // namespace kova::engine
