#pragma once

#include <QImage>
#include <QPageLayout>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>

class QChartView;
class QPrintPreviewDialog;
class QPrinter;
class QTableView;
class QTreeWidget;
class QWidget;

namespace kova::ui {

// The print preview of the reports ("印刷プレビュー"), shown modally. Everything the
// reports print goes through here, so that a test can look at the dialog and let it
// paint without a running dialog.
class TPrintPreview {
  public:
    // Shows the preview of `paint` in a window of the given size; the printer starts
    // in the given orientation. The dialog closes after printing.
    static void show(QWidget* parent, QSize size, QPageLayout::Orientation orientation,
                     const std::function<void(QPrinter*)>& paint);

    // Replaces the modal run of the dialog: the handler gets the prepared dialog.
    // An empty handler brings the dialog back.
    using Handler = std::function<void(QPrintPreviewDialog&)>;
    static void setHandler(Handler handler);
};

// Prints a report chart: for the time of the preview the chart carries the owner
// name as a right-aligned subtitle under its title and its legend loses the check
// boxes; the heading lines (the report, its period, its filter) come above the chart.
void printChart(QChartView* view, const QString& ownerName, const QStringList& heading = {});
// The state report: the chart as printChart prints it, then on the next pages the
// products (when given) and the grid, the pages numbered.
void printChartAndGrid(QChartView* view, const QString& ownerName, const QStringList& heading,
                       const QTreeWidget* products, QTableView* grid, const QString& gridTitle);
// The picture of a report chart in the given size (kova_report --format png): the
// chart as the view shows it, its legend without the check boxes as in a print.
[[nodiscard]] QImage chartPicture(QChartView* view, QSize size);
// The subtitle a chart carries now (empty outside of printing).
[[nodiscard]] QString chartSubtitle(const QChartView* view);

// Prints a grid as a table under its title and heading lines on numbered pages: the
// visible columns, each as wide as its texts, in one font that has the Japanese
// glyphs, set smaller when the columns do not fit the page. A grid wider than the page
// even so goes over several pages side by side, each with the grid's leading columns
// again (see setRepeatedColumns). The header row comes again on every page.
void printGrid(QTableView* grid, const QString& title, QSize previewSize,
               QPageLayout::Orientation orientation, const QStringList& heading = {});
// The same, with a list (its visible columns) printed as a table before the grid.
void printListAndGrid(const QTreeWidget* products, QTableView* grid, const QString& title, QSize previewSize,
                      QPageLayout::Orientation orientation, const QStringList& heading = {});
// Paints the grid's pages on a printer (or any paint device of the printer's size).
void paintGrid(const QTableView* grid, const QString& title, QPrinter* printer,
               const QStringList& heading = {});
// The grid's first `count` columns (hidden ones included) are the ones a print
// repeats on every page of a grid too wide for one; by default the first visible one.
void setRepeatedColumns(QTableView* grid, int count);

}  // namespace kova::ui
