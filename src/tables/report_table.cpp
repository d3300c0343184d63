/*
 * Writes a table of typed cells as CSV text or as an xlsx workbook. Both writers walk the same
 * rows and choose by the type each cell holds: CSV takes the ready report text of minutes and
 * date-times, while the workbook takes their numbers and gives them a number format. A cell
 * holding nothing becomes an empty CSV field and leaves its worksheet cell unwritten. The workbook
 * is built in memory and reaches the disk when it is closed, so the column widths are worked out
 * in a second walk over the rows before that.
 */
#include "tables/report_table.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "core/error.h"

namespace kova::report {

namespace {

// A field as it goes into a line: quoted, its quotes doubled, when it holds a comma,
// a quote or a line break.
void appendCsvField(const std::string& text, std::string& line) {
    const bool quoted = std::any_of(text.begin(), text.end(),
                                    [](char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; });
    if (!quoted) {
        line += text;
        return;
    }
    line += '"';
    for (char c : text) {
        // A quote inside the field goes out twice, so 5" disk becomes "5"" disk".
        if (c == '"') {
            line += '"';
        }
        line += c;
    }
    line += '"';
}

// The width of a text in a workbook column, in characters: a wide (East Asian)
// character takes two.
double textWidth(const std::string& text) {
    double width = 0;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The first byte of a UTF-8 sequence tells its length, so the loop steps by characters,
        // not bytes. Sequences of three or four bytes count as wide: "製品A" has 3 + 3 + 1 bytes and
        // a width of 2 + 2 + 1 = 5.
        const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        width += length >= 3 ? 2 : 1;
        i += length;
    }
    return width;
}

// Measures what the workbook will show, not what CSV would, since only WriteXlsx sizes columns. A
// cell holding nothing has width 0 and never widens its column.
double cellWidth(const TReportCell& cell) {
    if (const auto* text = std::get_if<std::string>(&cell)) {
        return textWidth(*text);
    }
    if (const auto* number = std::get_if<int64_t>(&cell)) {
        return static_cast<double>(std::to_string(*number).size());
    }
    // The hours' digits plus three for the colon and two minute digits: 125 minutes show as 2:05,
    // so 1 + 3 = 4.
    if (const auto* minutes = std::get_if<TMinutesCell>(&cell)) {
        // Shown as [h]:mm.
        return static_cast<double>(std::to_string(minutes->minutes / 60).size() + 3);
    }
    if (std::holds_alternative<TDateTimeCell>(cell)) {
        return 19;  // yyyy/mm/dd hh:mm:ss
    }
    if (const auto* decimal = std::get_if<TDecimalCell>(&cell)) {
        return textWidth(DecimalText(*decimal));
    }
    return 0;
}

}  // namespace

// Rounds to the decimals asked for and keeps trailing zeros. WriteCsvRow and cellWidth both use
// it, so the column is measured by the same text that CSV shows.
std::string DecimalText(const TDecimalCell& cell) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", cell.decimals, cell.value);
    return text;
}

void WriteCsv(const TReportTable& table, std::ostream& out) {
    for (const auto& row : table.rows) {
        WriteCsvRow(row, out);
    }
}

// An empty row gives just CR LF, the blank line between two tables of one report.
void WriteCsvRow(const TReportRow& row, std::ostream& out) {
    // The line is put together first and written at once: a year's list has a million.
    std::string line;
    line.reserve(160);
    for (size_t i = 0; i < row.size(); ++i) {
        // The comma depends on the position alone, so a cell holding nothing still keeps its
        // place: a, nothing, 5 gives a,,5.
        if (i > 0) {
            line += ',';
        }
        if (const auto* text = std::get_if<std::string>(&row[i])) {
            appendCsvField(*text, line);
        } else if (const auto* number = std::get_if<int64_t>(&row[i])) {
            line += std::to_string(*number);
        } else if (const auto* minutes = std::get_if<TMinutesCell>(&row[i])) {
            appendCsvField(minutes->text, line);
        } else if (const auto* date = std::get_if<TDateTimeCell>(&row[i])) {
            appendCsvField(date->text, line);
        } else if (const auto* decimal = std::get_if<TDecimalCell>(&row[i])) {
            line += DecimalText(*decimal);
        }
    }
    line += "\r\n";
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

void WriteXlsx(const TReportTable& table, const std::string& fileName) {
    lxw_workbook* workbook = workbook_new(fileName.c_str());
    if (workbook == nullptr) {
        throw Error("ファイルを作成できません: " + fileName);
    }
    // A null name lets the library choose its default sheet name. The sheet and the formats belong
    // to the workbook and are freed with it, so none of them is released here.
    lxw_worksheet* sheet =
        workbook_add_worksheet(workbook, table.name.empty() ? nullptr : table.name.c_str());
    lxw_format* duration = workbook_add_format(workbook);
    format_set_num_format(duration, "[h]:mm");
    lxw_format* dateTime = workbook_add_format(workbook);
    format_set_num_format(dateTime, "yyyy/mm/dd hh:mm:ss");
    // One format for each number of decimals, made at its first use and shared by all cells with
    // that number.
    std::map<int, lxw_format*> decimals;
    for (size_t r = 0; r < table.rows.size(); ++r) {
        const auto& row = table.rows[r];
        for (size_t c = 0; c < row.size(); ++c) {
            const auto rowIndex = static_cast<lxw_row_t>(r);
            const auto colIndex = static_cast<lxw_col_t>(c);
            if (const auto* text = std::get_if<std::string>(&row[c])) {
                worksheet_write_string(sheet, rowIndex, colIndex, text->c_str(), nullptr);
            } else if (const auto* number = std::get_if<int64_t>(&row[c])) {
                worksheet_write_number(sheet, rowIndex, colIndex, static_cast<double>(*number), nullptr);
            } else if (const auto* minutes = std::get_if<TMinutesCell>(&row[c])) {
                // A spreadsheet counts a day as 1, so 90 minutes are stored as 0.0625 and shown as
                // 1:30. The brackets in [h] let the hours run past 24: 1500 minutes show as 25:00.
                worksheet_write_number(sheet, rowIndex, colIndex,
                                       static_cast<double>(minutes->minutes) / 1440.0, duration);
            } else if (const auto* date = std::get_if<TDateTimeCell>(&row[c])) {
                worksheet_write_number(sheet, rowIndex, colIndex, date->days, dateTime);
            } else if (const auto* decimal = std::get_if<TDecimalCell>(&row[c])) {
                // A reference into the map: a new number of decimals starts as null, and the
                // assignment below stores its format for the cells that follow.
                lxw_format*& format = decimals[decimal->decimals];
                if (format == nullptr) {
                    format = workbook_add_format(workbook);
                    // Two decimals give "0.00"; zero or fewer give "0", without a point.
                    format_set_num_format(
                        format,
                        decimal->decimals <= 0
                            ? "0"
                            : ("0." + std::string(static_cast<size_t>(decimal->decimals), '0')).c_str());
                }
                worksheet_write_number(sheet, rowIndex, colIndex, decimal->value, format);
            }
        }
    }
    // Every column as wide as its widest cell, so that dates and names show whole.
    std::vector<double> widths;
    for (const auto& row : table.rows) {
        // Rows may differ in length, as when one report holds two tables, so the list grows to the
        // longest row. Both tables share the columns and their widths.
        if (widths.size() < row.size()) {
            widths.resize(row.size(), 0);
        }
        for (size_t c = 0; c < row.size(); ++c) {
            widths[c] = std::max(widths[c], cellWidth(row[c]));
        }
    }
    for (size_t c = 0; c < widths.size(); ++c) {
        const auto col = static_cast<lxw_col_t>(c);
        // Two characters of margin, then kept between 8.43 and 80: a date-time of 19 gets 21, an
        // empty column 8.43, a text of 100 only 80.
        worksheet_set_column(sheet, col, col, std::min(std::max(widths[c] + 2, 8.43), 80.0), nullptr);
    }
    // Closing writes the file and frees the workbook even when it fails, so neither the workbook
    // nor its sheet may be touched afterwards.
    const lxw_error result = workbook_close(workbook);
    if (result != LXW_NO_ERROR) {
        throw Error("ファイルを保存できません: " + fileName + ": " + lxw_strerror(result));
    }
}

}  // namespace kova::report
