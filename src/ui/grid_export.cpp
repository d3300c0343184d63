#include "ui/grid_export.h"

#include <QFileInfo>
#include <QTableWidget>
#include <fstream>

#include "core/error.h"
#include "report/report_table.h"

namespace kova::ui {

namespace {

report::TReportCell cellOf(const QString& shown) {
    const QString text = shown.trimmed();
    if (text.isEmpty()) {
        return {};
    }
    bool number = false;
    const qlonglong value = text.toLongLong(&number);
    if (number) {
        return static_cast<int64_t>(value);
    }
    return text.toStdString();
}

}  // namespace

TSaveFormat saveFormatOf(const QString& fileName) {
    const QString suffix = QFileInfo(fileName).suffix().toUpper();
    return suffix == QLatin1String("XLS") || suffix == QLatin1String("XLSX") ? TSaveFormat::Workbook
                                                                             : TSaveFormat::Csv;
}

void saveGrid(const QTableWidget& grid, const QString& fileName) {
    report::TReportTable table{grid.objectName().toStdString(), {}};
    report::TReportRow header;
    for (int c = 0; c < grid.columnCount(); ++c) {
        if (!grid.isColumnHidden(c)) {
            const QTableWidgetItem* h = grid.horizontalHeaderItem(c);
            header.emplace_back(h == nullptr ? std::string() : h->text().toStdString());
        }
    }
    table.rows.push_back(std::move(header));
    for (int r = 0; r < grid.rowCount(); ++r) {
        report::TReportRow row;
        for (int c = 0; c < grid.columnCount(); ++c) {
            if (!grid.isColumnHidden(c)) {
                const QTableWidgetItem* item = grid.item(r, c);
                row.push_back(item == nullptr ? report::TReportCell() : cellOf(item->text()));
            }
        }
        table.rows.push_back(std::move(row));
    }
    const std::string file = fileName.toStdString();
    if (saveFormatOf(fileName) == TSaveFormat::Workbook) {
        report::WriteXlsx(table, file);
        return;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << "\xEF\xBB\xBF";
    report::WriteCsv(table, out);
    out.close();
    if (!out) {
        throw Error("ファイルを保存できません: " + file);
    }
}

}  // namespace kova::ui
