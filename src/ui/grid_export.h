#pragma once

#include <QString>

class QTableWidget;

namespace kova::ui {

// How a grid is saved: names ending in ".xlsx" or ".xls" (any letter case) as an xlsx
// workbook, every other name (".csv", no extension) as CSV text.
enum class TSaveFormat { Csv, Workbook };
[[nodiscard]] TSaveFormat saveFormatOf(const QString& fileName);

// Writes the grid's header row and its rows, the hidden columns left out. Cells that
// hold a whole number are written as numbers; the right-aligned minute texts without
// their padding. CSV is UTF-8 with a byte order mark, so that spreadsheet programs
// read the Japanese texts. Throws kova::Error when the file cannot be written.
void saveGrid(const QTableWidget& grid, const QString& fileName);

}  // namespace kova::ui
