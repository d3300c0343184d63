#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "engine/licence_helpers.h"
#include "engine/range_filter.h"
#include "engine/view_helpers.h"

namespace kova::engine {

// Chart kinds of the utilisation report ("出力形式").
enum class TRateKind { Overall = 0, Pie = 1, PerProduct = 2 };

struct TRateSettings {
    std::vector<TLicensedProduct> products;
    TDateTime begin;
    TDateTime end;
    TDateTime now;
    TRateKind kind = TRateKind::Overall;
    bool includeRental = true;  // "借用"
    bool includeBlank = false;  // "未使用"
    TRangeFilter frame;
    TAliasList aliases;
};

struct TRateValue {
    std::string label;  // product name (per product), user alias (pie) or empty
    int64_t value = 0;  // minutes

    bool operator==(const TRateValue&) const = default;
};

// One stacked bar series: a user, or "未使用" last.
struct TRateSeries {
    std::string title;
    bool inLegend = false;
    std::vector<TRateValue> values;  // one per band (one band overall, one per product)
};

struct TRateResult {
    std::string chartTitle;           // "稼働率－全体" or "稼働率－製品別"
    std::vector<std::string> users;   // user-at-PC texts of the period, in list order
    int64_t periodMinutes = 0;        // filter minutes of the period
    std::vector<TRateSeries> series;  // bar kinds
    std::vector<TRateValue> slices;   // pie kind
    std::vector<bool> sliceInLegend;  // per slice: a user with minutes, or "未使用"
    bool pieInLegend = false;         // any slice is listed
    bool stopped = false;
};

// The users' used minutes against the capacity of the licences owned: each user's
// sessions that overlap the period, cut to it (open ones end at the earlier of now and
// the period end), measured minute by minute against the filter product by product
// exactly as TotalView measures them; the capacity is the licences owned times the
// filter minutes of the period, each count of the cache's history (PRODUCT_LICENCE)
// over the minutes it was in force; a product without history has its present count
// (`products`) throughout. Users with minutes in any product are listed in the legend,
// and "未使用" whenever it is included.
[[nodiscard]] TRateResult RateView(const TRateSettings& settings, const TReportSource& source);

}  // namespace kova::engine
