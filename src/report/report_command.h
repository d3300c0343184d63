#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace kova::report {

// Whether `name` is one of the reports: state, trend, rate, total, list, dist.
bool isReportName(const std::string& name);

// `kova_report REPORT [options]`: reads the tool's settings file, connects the cache
// and the server database, computes the report from the cache and writes it as CSV
// (standard output or --out FILE) or as an xlsx workbook (--format xlsx, needs --out).
// args are the words after the report name. Returns 0 on success, 1 with the error
// on err when the report could not be computed or written, 2 with a one-line message
// for a bad option or value.
int runReport(const std::string& report, const std::vector<std::string>& args, std::ostream& out,
              std::ostream& err);

}  // namespace kova::report
