#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <variant>
#include <vector>

namespace kova::report {

// A span of minutes, shown as text (CSV) and stored as a duration (workbook), so that
// a spreadsheet sums it.
struct TMinutesCell {
    int64_t minutes = 0;
    std::string text;  // as the report shows it
};
// A date-time: its text in CSV, a date in a workbook.
struct TDateTimeCell {
    double days = 0;   // days since 1899-12-30, the time of day as the fraction
    std::string text;  // as the report shows it
};

// A number with decimals: its text in CSV, a number shown with as many decimals in a
// workbook.
struct TDecimalCell {
    double value = 0;
    int decimals = 2;
};

// A cell of a written report: text, a whole number, minutes, a date-time, a decimal
// number, or nothing.
using TReportCell =
    std::variant<std::monostate, std::string, int64_t, TMinutesCell, TDateTimeCell, TDecimalCell>;

// The text of a decimal cell: its value with exactly its decimals ("3.90", "1.85").
[[nodiscard]] std::string DecimalText(const TDecimalCell& cell);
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
// One row of it.
void WriteCsvRow(const TReportRow& row, std::ostream& out);

// An xlsx workbook with one worksheet; numbers are stored as numbers, minutes as
// durations ("[h]:mm", a day being 1) and date-times as dates. Throws kova::Error
// when the file cannot be written.
void WriteXlsx(const TReportTable& table, const std::string& fileName);

}  // namespace kova::report
