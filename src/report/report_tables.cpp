/*
 * Turns computed results into rows of cells, each table headed by a row of fixed English column
 * names. The functions read only their arguments and build a new table, so they can run in any
 * order. Times and elapsed minutes go into cells that hold both the value and its text.
 */
#include "report/report_tables.h"

#include "core/text.h"
#include "engine/view_helpers.h"

namespace kova::report {

namespace {

TReportCell timeCell(TDateTime t) {
    return TDateTimeCell{t.days(), engine::DateTimeText(t)};
}

}  // namespace

TReportTable StateTable(const engine::TStateResult& result) {
    TReportTable t{"state", {}};
    t.rows.push_back({"product", "in_use", "borrowed", "licence"});
    for (const auto& p : result.products) {
        t.rows.push_back({p.name, int64_t{p.inUse}, int64_t{p.borrowed}, int64_t{p.licence}});
    }
    t.rows.push_back({});
    t.rows.push_back({"user_pc", "product", "state", "start", "elapsed"});
    for (const auto& row : result.rows) {
        // The views right-align the padded minute texts.
        t.rows.push_back({row.userPc, row.product, row.state, timeCell(row.start),
                          TMinutesCell{row.elapsedMinutes, trimLeft(row.elapsed)}});
    }
    return t;
}

TReportTable TrendTable(const engine::TTrendResult& result) {
    TReportTable t{"trend", {}};
    t.rows.push_back({"product", "time", "value"});
    for (const auto& series : result.series) {
        for (const auto& p : series.points) {
            // Averages keep two decimals, while other values are cut to whole numbers, 3.0 giving
            // 3. Both branches are wrapped in TReportCell because ?: needs one common type.
            t.rows.push_back({series.product, timeCell(p.time),
                              result.averaged ? TReportCell(TDecimalCell{p.value, 2})
                                              : TReportCell(static_cast<int64_t>(p.value))});
        }
    }
    return t;
}

TReportTable RateTable(const engine::TRateResult& result, engine::TRateKind kind) {
    TReportTable t{"rate", {}};
    // The pie takes its rows from slices and has no product column; the other kinds are written
    // from series below.
    if (kind == engine::TRateKind::Pie) {
        t.rows.push_back({"label", "value"});
        for (const auto& slice : result.slices) {
            t.rows.push_back({slice.label, slice.value});
        }
        return t;
    }
    t.rows.push_back({"series", "product", "value"});
    for (const auto& series : result.series) {
        for (const auto& v : series.values) {
            t.rows.push_back({series.title, v.label, v.value});
        }
    }
    return t;
}

TReportTable TotalTable(const engine::TTotalResult& result) {
    TReportTable t{"total", {}};
    t.rows.push_back({"user_pc", "product", "minutes"});
    // minutes runs parallel to products, so each user needs an entry for every j. Rows are grouped
    // by product: with 2 products and 3 users, the first 3 rows belong to products[0].
    for (size_t j = 0; j < result.products.size(); ++j) {
        for (const auto& user : result.users) {
            t.rows.push_back({user.title, result.products[j], user.minutes[j]});
        }
    }
    return t;
}

}  // namespace kova::report
