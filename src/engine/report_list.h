#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/datetime.h"
#include "engine/range_filter.h"
#include "engine/view_helpers.h"

namespace kova::engine {

enum class TListUnit { Day = 0, Hour = 1 };
// Which grid of the report is computed: the usage list ("一覧") or the totals ("集計").
enum class TListTab { UseList = 0, Distribution = 1 };

struct TListSettings {
    TDateTime begin;
    TDateTime end;
    TDateTime now;
    std::vector<std::string> products;  // the checked products
    bool itemUse = true;                // "使用数": RENTAL 0
    bool itemRental = false;            // "借用数": RENTAL 1
    bool itemDeny = false;              // "拒否数": RENTAL -1
    TListUnit unit = TListUnit::Hour;
    TRangeFilter frame;
    TAliasList aliases;
};

struct TUseListRow {
    std::string userPc;  // aliases applied
    std::string product;
    std::string state;
    std::string start;  // DateTimeText
    std::string end;    // empty while in use
    std::string used;   // FormatMinuteSpan
    int64_t usedSeconds = 0;
    int32_t licences = 1;  // "ライセンス数": what the session holds (1 when sessions are counted)
    std::string server;    // "ライセンスサーバー": the name of the session's licence server

    bool operator==(const TUseListRow&) const = default;
};

// A totals row: one group of sessions of a product on a PC, served by one server.
struct TDistributionRow {
    std::string userPc;  // of the newest session of the group that was added
    std::string product;
    std::optional<int64_t> total;               // "累計": see DistributionTotal
    std::vector<std::optional<int64_t>> cells;  // one per bucket column; empty cells stay empty
    std::string server;                         // the name of the group's licence server

    bool operator==(const TDistributionRow&) const = default;
};

struct TDistributionGrid {
    int64_t columns = 0;               // bucket columns, 1 to 1000
    std::vector<std::string> headers;  // bucket headings ("15日", "9:00"); may be fewer than columns
    std::vector<TDistributionRow> rows;
};

struct TListResult {
    bool read = false;  // false when no product or no item was checked
    std::vector<TUseListRow> useList;
    TDistributionGrid distribution;
    bool stopped = false;
};

// Bucket columns and their headings for a period.
[[nodiscard]] TDistributionGrid DistributionColumns(TDateTime begin, TDateTime end, TListUnit unit);

// Minutes that a session (S to E) adds to each bucket column of a totals row, the
// cells capped at the bucket's length, and their sum to the row's total. Only the
// buckets near the session are visited. ListView then sets the total from the
// sessions themselves (DistributionTotal).
void AddDistributionMinutes(const SUseStatus& record, const TListSettings& settings, TDistributionRow& row,
                            int64_t columns);

// The "累計" of a totals row from its sessions (start and end each): their minutes
// within the period that pass the range filter, a stretch where sessions overlap
// counted once, each stretch of use rounded once. So the figure is the same by hour
// and by day, and a session cut by no bucket edge gives what the total report gives.
[[nodiscard]] int64_t DistributionTotal(std::vector<std::pair<TDateTime, TDateTime>> sessions,
                                        const TListSettings& settings);

// The usage list or the distribution of the sessions of a period. With takeRow, the
// rows of the usage list go to it one by one, in order, instead of into the result
// (a long list is then written as it is made, never held whole).
[[nodiscard]] TListResult ListView(const TListSettings& settings, TListTab tab, const TReportSource& source,
                                   const std::function<void(TUseListRow&&)>& takeRow = {});

}  // namespace kova::engine
