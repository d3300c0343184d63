#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <variant>
#include <vector>

namespace kova::report {

// A cell of a written report: text, a whole number, or nothing.
using TReportCell = std::variant<std::monostate, std::string, int64_t>;
using TReportRow = std::vector<TReportCell>;

// The rows of a report as they are written, in order; an empty row separates two
// tables of one report.
struct TReportTable {
    std::string name;  // the worksheet name of a workbook
    std::vector<TReportRow> rows;
};

// CSV text (RFC 4180): fields separated by commas, lines ended by CR LF, a field
// quoted when it holds a comma, a double quote, CR or LF, quotes doubled.
void WriteCsv(const TReportTable& table, std::ostream& out);

// An xlsx workbook with one worksheet; numbers are stored as numbers. Throws
// kova::Error when the file cannot be written.
void WriteXlsx(const TReportTable& table, const std::string& fileName);

}  // namespace kova::report
