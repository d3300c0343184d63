/*
 * Turns what is on screen into a file, with the extension of the name choosing the form. A grid is
 * read through its display texts, and each text is turned back into a typed cell by its shape
 * alone. For a workbook, saveGrid gathers a whole table and hands it to saveTable; for CSV it
 * streams the rows itself. Chart reports go through saveTable too, unless a picture is asked for.
 * Callers get back the name really written, which can differ from the one they passed.
 */
#include "ui/grid_export.h"

#include <QChartView>
#include <QDateTime>
#include <QFileInfo>
#include <QPixmap>
#include <QRegularExpression>
#include <QTableWidget>
#include <fstream>
#include <map>
#include <string>

#include "core/error.h"
#include "tables/report_table.h"

namespace kova::ui {

namespace {

// Tries the forms in turn: empty, whole number, minute span, date-time, and at last plain text.
// The trimmed text is used throughout, so padding does not reach the file.
report::TReportCell cellOf(const QString& shown) {
    const QString text = shown.trimmed();
    if (text.isEmpty()) {
        return {};
    }
    bool number = false;
    // The whole text has to be a number; digits that overflow 64 bits fail here and end up as
    // text.
    const qlonglong value = text.toLongLong(&number);
    if (number) {
        return static_cast<int64_t>(value);
    }
    // The minute spans of the grids ("30分", "1時間 45分") and their date-times.
    static const QRegularExpression span(QStringLiteral("^(?:(\\d+)時間\\s*)?(\\d+)分$"));
    if (const QRegularExpressionMatch m = span.match(text); m.hasMatch()) {
        // Without an hour part the first capture is empty and converts to 0: "1時間 45分" gives 1 *
        // 60 + 45 = 105, "30分" gives 30.
        return report::TMinutesCell{m.captured(1).toLongLong() * 60 + m.captured(2).toLongLong(),
                                    text.toStdString()};
    }
    const QDateTime when = QDateTime::fromString(text, QStringLiteral("yyyy/MM/dd HH:mm:ss"));
    if (when.isValid()) {
        // Day 0 of the spreadsheets' serial dates. The time of day is added as a fraction, so
        // 2000/01/01 12:00:00 becomes 36526.5.
        const QDate epoch(1899, 12, 30);
        const double days = static_cast<double>(epoch.daysTo(when.date())) +
                            static_cast<double>(when.time().msecsSinceStartOfDay()) / 86400000.0;
        return report::TDateTimeCell{days, text.toStdString()};
    }
    return text.toStdString();
}

// The worksheet of a saved grid is named as the grid's tab or report is on screen.
std::string sheetName(const QTableView& grid) {
    static const std::map<QString, const char*> names = {
        {QStringLiteral("gridUseList"), "一覧"},
        {QStringLiteral("gridSumList"), "集計"},
        {QStringLiteral("gridState"), "ライセンス使用状況"},
    };
    // A grid that is not listed gets its object name as the sheet name.
    const auto found = names.find(grid.objectName());
    return found != names.end() ? found->second : grid.objectName().toStdString();
}

}  // namespace

TSaveFormat saveFormatOf(const QString& fileName) {
    const QString suffix = QFileInfo(fileName).suffix().toUpper();
    return suffix == QLatin1String("XLS") || suffix == QLatin1String("XLSX") ? TSaveFormat::Workbook
                                                                             : TSaveFormat::Csv;
}

QString savedFileName(const QString& fileName) {
    const QFileInfo info(fileName);
    // Only the suffix is replaced and the dot stays: "Use.XLS" becomes "Use.xlsx".
    if (info.suffix().compare(QLatin1String("xls"), Qt::CaseInsensitive) == 0) {
        // An xlsx workbook under an .xls name is refused by spreadsheet programs.
        return fileName.left(fileName.size() - info.suffix().size()) + QStringLiteral("xlsx");
    }
    return fileName;
}

QString saveGrid(const QTableView& grid, const QString& fileName) {
    // The grid must already have a model.
    const QAbstractItemModel& model = *grid.model();
    const auto* items = qobject_cast<const QTableWidget*>(&grid);
    report::TReportRow header;
    for (int c = 0; c < model.columnCount(); ++c) {
        if (grid.isColumnHidden(c)) {
            continue;
        }
        // A QTableWidget can lack the header item of a column; the empty heading written then
        // keeps the headings in line with the cells.
        if (items != nullptr) {
            const QTableWidgetItem* h = items->horizontalHeaderItem(c);
            header.emplace_back(h == nullptr ? std::string() : h->text().toStdString());
        } else {
            header.emplace_back(model.headerData(c, Qt::Horizontal).toString().toStdString());
        }
    }
    const auto rowAt = [&](int r) {
        report::TReportRow row;
        for (int c = 0; c < model.columnCount(); ++c) {
            if (!grid.isColumnHidden(c)) {
                row.push_back(cellOf(model.index(r, c).data().toString()));
            }
        }
        return row;
    };
    if (saveFormatOf(fileName) == TSaveFormat::Workbook) {
        report::TReportTable table{sheetName(grid), {}};
        table.rows.reserve(static_cast<size_t>(model.rowCount()) + 1);
        table.rows.push_back(std::move(header));
        for (int r = 0; r < model.rowCount(); ++r) {
            table.rows.push_back(rowAt(r));
        }
        // The name goes on as it came, because saveTable changes an .xls ending itself and returns
        // the result.
        return saveTable(table, fileName);
    }
    // CSV goes out row by row: a year's list is never held twice.
    const std::string file = fileName.toStdString();
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "\xEF\xBB\xBF";
    report::WriteCsvRow(header, out);
    // Stops at the first failed write instead of reading the rest of the grid.
    for (int r = 0; r < model.rowCount() && out; ++r) {
        report::WriteCsvRow(rowAt(r), out);
    }
    // Closing flushes what is still buffered, so the check has to follow it to catch a write that
    // fails only at the end.
    out.close();
    if (!out) {
        throw Error("ファイルを保存できません: " + file);
    }
    return fileName;
}

QString saveTable(const report::TReportTable& table, const QString& fileName) {
    const std::string file = savedFileName(fileName).toStdString();
    if (saveFormatOf(fileName) == TSaveFormat::Workbook) {
        report::WriteXlsx(table, file);
        return QString::fromStdString(file);
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "\xEF\xBB\xBF";
    report::WriteCsv(table, out);
    out.close();
    if (!out) {
        throw Error("ファイルを保存できません: " + file);
    }
    return fileName;
}

QString saveChartReport(QChartView* chart, const report::TReportTable& table, const QString& fileName) {
    if (QFileInfo(fileName).suffix().compare(QLatin1String("png"), Qt::CaseInsensitive) != 0) {
        return saveTable(table, fileName);
    }
    // save() reports a failure only through its result, hence the throw.
    if (!chart->grab().save(fileName, "PNG")) {
        throw Error("ファイルを保存できません: " + fileName.toStdString());
    }
    return fileName;
}

}  // namespace kova::ui
