#pragma once

#include "engine/report_rate.h"
#include "engine/report_state.h"
#include "engine/report_total.h"
#include "engine/report_trend.h"
#include "engine/server_watch.h"
#include "tables/report_table.h"

namespace kova::report {

// The written form of the chart reports, shared by `kova_report` and the tool's save
// buttons so that a report saved from either has the same columns. Times are
// date-time cells and spans minute cells: their report texts in CSV, dates and
// durations in a workbook.

// The headings of a written report. Machine: the English column and sheet names that
// scripts read (kova_report's default). Japanese: the headings as the tool shows
// them, Japanese sheet names, and the utilisation's share of its band in percent
// beside its minutes (the tool's save buttons, kova_report --headers ja).
enum class THeaders { Machine, Japanese };

// The products' figures (days left to the earliest expiry, licences reserved and requests
// queued last), an empty row, then the open sessions.
[[nodiscard]] TReportTable StateTable(const engine::TStateResult& result,
                                      THeaders headers = THeaders::Machine);
// One row per product and licence server (its part of the product's figures, the
// site's licences owned beside it, then that server's days left, reservations and
// queue), an empty row, then the open sessions with their server last.
[[nodiscard]] TReportTable StateServerTable(const engine::TStateResult& result,
                                            THeaders headers = THeaders::Machine);
// One row per server and feature as the servers' latest polls told: server, feature,
// product, licences issued (empty when uncounted), expiry date (yyyy/mm/dd, empty for
// none), days left from the day of `now` (empty for none) and permanent (1 or 0).
[[nodiscard]] TReportTable ExpiryTable(const std::vector<engine::FeatureState>& features,
                                       const std::map<int32_t, engine::TServerLabel>& servers, TDateTime now,
                                       THeaders headers = THeaders::Machine);
// One row per product and time step, the licences owned in force at the step's start
// last (empty for a product without licences owned).
[[nodiscard]] TReportTable TrendTable(const engine::TTrendResult& result,
                                      THeaders headers = THeaders::Machine);
// The pie's slices, or one row per series and product for the bar kinds.
[[nodiscard]] TReportTable RateTable(const engine::TRateResult& result, engine::TRateKind kind,
                                     THeaders headers = THeaders::Machine);
// One row per product and user.
[[nodiscard]] TReportTable TotalTable(const engine::TTotalResult& result,
                                      THeaders headers = THeaders::Machine);

}  // namespace kova::report
