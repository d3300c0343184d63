#pragma once

#include <QString>

class QChartView;
class QTableView;

namespace kova::report {
struct TReportTable;
}

namespace kova::ui {

// How a grid is saved: names ending in ".xlsx" or ".xls" (any letter case) as an xlsx
// workbook, every other name (".csv", no extension) as CSV text.
enum class TSaveFormat { Csv, Workbook };
[[nodiscard]] TSaveFormat saveFormatOf(const QString& fileName);

// The name a grid is saved under: a name ending ".xls" (any letter case) becomes
// ".xlsx", since the workbook written is an xlsx one; other names stay.
[[nodiscard]] QString savedFileName(const QString& fileName);

// Writes the grid's header row and its rows, the hidden columns left out, and returns
// the name written (savedFileName). Cells that hold a whole number are written as
// numbers; minute texts as minutes (a duration in a workbook, the text without its
// padding in CSV) and date-times as dates in a workbook. CSV is UTF-8 with a byte
// order mark, so that spreadsheet programs read the Japanese texts. Throws kova::Error
// when the file cannot be written. CSV rows are written as they are read from the grid.
QString saveGrid(const QTableView& grid, const QString& fileName);

// Writes a report table as saveGrid writes a grid: a workbook for ".xlsx"/".xls",
// CSV otherwise. Returns the name written.
QString saveTable(const report::TReportTable& table, const QString& fileName);

// Saves a chart report: a name ending ".png" (any letter case) gets a picture of the
// chart as it is shown, every other name the report's table (saveTable). Returns
// the name written; throws kova::Error when nothing could be written.
QString saveChartReport(QChartView* chart, const report::TReportTable& table, const QString& fileName);

}  // namespace kova::ui
