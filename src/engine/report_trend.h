#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "engine/range_filter.h"
#include "engine/view_helpers.h"

namespace kova::engine {

enum class TTrendUnit { Month = 0, Day = 1, Hour = 2 };
enum class TTrendMethod { Maximum = 0, Average = 1 };

// What an item of the trend report ("集計項目") decides.
struct TTrendItem {
    const char* chartTitle;
    const char* axisTitle;
    const char* sessionCondition;
    bool borrowing;    // the flag handed to WhereUserPC
    bool refusalRule;  // samples count refusals up to the next sample
};
// Items 0 "使用数＋借用数", 1 "使用数", 2 "借用数", 3 "拒否数".
[[nodiscard]] const TTrendItem& TrendItem(int item);

struct TTrendSettings {
    std::vector<std::string> products;  // one series each, in this order (the chart's series titles)
    // The products that have licences now, when the series were made earlier: a series
    // whose product is not among them stays empty. Unset: every series is sampled.
    std::optional<std::vector<std::string>> licensed;
    // Per product (in the order of `products`), its present licences owned
    // (PRODUCT.LICENCE): a product with a count above 0 gets its owned line. Missing
    // entries count as 0.
    std::vector<int32_t> owned;
    TDateTime begin;
    TDateTime end;
    TDateTime now;
    TTrendUnit unit = TTrendUnit::Hour;
    TTrendMethod method = TTrendMethod::Maximum;
    int item = 0;
    int64_t stepSeconds = 60;  // TransitionSpan, at least 2
    TRangeFilter frame;
};

struct TTrendPoint {
    TDateTime time;  // the first sample of the bucket
    // The largest count, the refusals of the bucket, or the average count kept to two
    // decimals (3.92, not 3).
    double value = 0;

    bool operator==(const TTrendPoint&) const = default;
};

struct TTrendSeries {
    std::string product;
    std::vector<TTrendPoint> points;
    // The licences owned as steps: the count in force at the period's begin, then one
    // point at each change inside the period (the cache's PRODUCT_LICENCE; without
    // history the present count alone). Empty for a product without licences owned.
    std::vector<TTrendPoint> owned;
};

struct TTrendResult {
    std::vector<TTrendSeries> series;
    // The values are averages, with decimals ("平均値" of a count item).
    bool averaged = false;
    // The settings the values were computed with.
    int item = 0;
    TTrendUnit unit = TTrendUnit::Hour;
    TTrendMethod method = TTrendMethod::Maximum;
    bool stopped = false;
};

// Month (1..12), day of the month (1..31) or hour (0..23) of t.
[[nodiscard]] int TrendBucketKey(TTrendUnit unit, TDateTime t);

// sum / n rounded to two decimals, halves away from zero; 0 when n is 0.
[[nodiscard]] double TrendAverage(int64_t sum, int64_t n);

// The points of one product: a sample every step from settings.begin while before
// `limit`, grouped into buckets. A sample counts the sessions open at its time
// (checked out at or before it, not yet checked in) or, under the refusal rule, the
// refusals from its time up to the next sample. Sorted sweeps: the cost grows with
// the number of samples plus the number of sessions (times its logarithm).
// Each sample is counted on `progress` when one is given.
[[nodiscard]] std::vector<TTrendPoint> TrendPoints(const std::vector<SUseStatus>& sessions,
                                                   const TTrendSettings& settings, TDateTime limit,
                                                   TProgressCounter* progress = nullptr);

// The whole report: reads each product's sessions from SUMMARY_VIEW and samples them
// up to the earlier of the period end and now.
[[nodiscard]] TTrendResult TransView(const TTrendSettings& settings, const TReportSource& source);

}  // namespace kova::engine
