#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "engine/licence_helpers.h"
#include "engine/range_filter.h"
#include "engine/view_helpers.h"

namespace kova::engine {

struct TTotalSettings {
    std::vector<TLicensedProduct> products;  // one series each, in this order
    TDateTime begin;
    TDateTime end;
    TDateTime now;
    int item = 0;  // 0 "使用数＋借用数", 1 "使用数", 2 "借用数"
    TRangeFilter frame;
    TAliasList aliases;
};

// A user-at-PC with minutes of at least one product.
struct TTotalUser {
    std::string user;              // user-at-PC text
    std::string title;             // ProductAlias of the text, the bar label
    std::vector<int64_t> minutes;  // one per product, 0 for products not used

    bool operator==(const TTotalUser&) const = default;
};

struct TTotalResult {
    std::string chartTitle;
    std::vector<std::string> products;
    std::vector<TTotalUser> users;  // the same order for every product series
    bool stopped = false;
};

// Chart title of an item: "使用（借用）時間累計", "使用時間累計" or "借用時間累計".
[[nodiscard]] const char* TotalChartTitle(int item);

// Cumulative minutes per user-at-PC and product: sessions cut to the period (open ones
// end at the earlier of now and the period end) and counted minute by minute against
// the filter, a session inside the next older one of its chain not counted twice.
[[nodiscard]] TTotalResult TotalView(const TTotalSettings& settings, const TReportSource& source);

}  // namespace kova::engine
