#pragma once

#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "db/server_store.h"
#include "engine/range_filter.h"

namespace kova::report {

// The chart of a report as `--format png` draws it (state, trend, rate, total): the
// period, filter and choices of the command line in the terms of the report pages.
struct TChartOptions {
    TDateTime now;
    TDateTime begin;
    TDateTime end;
    engine::TRangeFilter frame;
    std::optional<std::vector<std::string>> products;
    // --server names, as given; empty: every server. The chart program resolves them
    // against the cache's servers once it is connected.
    std::vector<std::string> servers;
    int unit = 2;    // trend: 0 month, 1 day, 2 hour
    int method = 0;  // trend: 0 maximum, 1 average
    int item = 0;    // trend, total: the item index
    int kind = 0;    // rate: the chart kind
    std::optional<int> span;
    bool rental = true;
    bool blank = false;
    std::string out;
};

// A bad option or value of the command line; the message is the whole line shown.
struct TUsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses and checks the words after the report name for a chart. Throws TUsageError.
TChartOptions parseChartOptions(const std::string& report, const std::vector<std::string>& args);

// The keys of the named licence servers (ascending, each once) among `known`; throws
// TUsageError naming the known servers for a name none has.
std::vector<int32_t> ResolveServerNames(const std::vector<std::string>& names,
                                        const std::vector<db::LicServer>& known);

// Whether `name` is one of the reports: state, trend, rate, total, list, dist, servers.
bool isReportName(const std::string& name);

// `kova_report REPORT [options]`: reads the tool's settings file, connects the cache
// and the server database, computes the report from the cache and writes it as CSV
// (standard output or --out FILE) or as an xlsx workbook (--format xlsx, needs --out);
// --format png hands the same words to the program kova_report_chart beside this one,
// which draws the report's chart as the tool shows it.
// args are the words after the report name. Returns 0 on success, 1 with the error
// on err when the report could not be computed or written, 2 with a one-line message
// for a bad option or value.
int runReport(const std::string& report, const std::vector<std::string>& args, std::ostream& out,
              std::ostream& err);

}  // namespace kova::report
