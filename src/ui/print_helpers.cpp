/*
 * Prints charts and grids through one modal preview. The print functions wrap their drawing in a
 * callback, which TPrintPreview::show runs each time the dialog asks for its pages. A chart is
 * changed for the print by two guard objects that undo their changes when they go out of scope, so
 * they must outlive the preview. Grids are drawn cell by cell, and measured in the fonts of the
 * printer.
 */
#include "ui/print_helpers.h"

#include <QChart>
#include <QChartView>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QGraphicsSimpleTextItem>
#include <QHeaderView>
#include <QLegend>
#include <QLegendMarker>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTableWidget>
#include <algorithm>
#include <vector>

#include "ui/chart_helpers.h"

namespace kova::ui {

namespace {

TPrintPreview::Handler& handler() {
    static TPrintPreview::Handler h;
    return h;
}

constexpr const char* kSubtitle = "kovaSubtitle";

// Finds the text that OwnerSubtitle marked under data key 0; the mark tells it from other text
// items of the chart. Null when no subtitle is there.
QGraphicsSimpleTextItem* subtitleItem(const QChartView* view) {
    for (QGraphicsItem* item : view->chart()->childItems()) {
        if (auto* text = dynamic_cast<QGraphicsSimpleTextItem*>(item);
            text != nullptr && text->data(0).toString() == QLatin1String(kSubtitle)) {
            return text;
        }
    }
    return nullptr;
}

}  // namespace

void TPrintPreview::setHandler(Handler h) {
    handler() = std::move(h);
}

void TPrintPreview::show(QWidget* parent, QSize size, QPageLayout::Orientation orientation,
                         const std::function<void(QPrinter*)>& paint) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageOrientation(orientation);
    QPrintPreviewDialog dialog(&printer, parent);
    dialog.setWindowTitle(QStringLiteral("印刷プレビュー"));
    dialog.resize(size);
    // The dialog may ask for its pages several times, for instance after a change of orientation,
    // so paint has to be repeatable. Holding it by reference is enough, as the dialog does not
    // outlive this call.
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                     [&paint](QPrinter* p) { paint(p); });
    if (handler()) {
        handler()(dialog);
    } else {
        dialog.exec();
    }
}

QString chartSubtitle(const QChartView* view) {
    const QGraphicsSimpleTextItem* item = subtitleItem(view);
    return item == nullptr ? QString() : item->text();
}

namespace {

// The print font: one family for every text, that has the Japanese glyphs itself, so
// that Latin and Japanese texts stand on one baseline.
QFont printFont(qreal points, bool bold = false) {
    QFont font;
    // Without a Japanese family the application's default font stays in use.
    if (!japaneseFamily().isEmpty()) {
        font.setFamilies({japaneseFamily()});
    }
    font.setPointSizeF(points);
    font.setBold(bold);
    return font;
}

// Paints the lines under a report's title (the report, its period, its filter) from
// the top of the page; returns the height used.
int paintHeading(QPainter& painter, const QRect& page, const QStringList& heading) {
    if (heading.isEmpty()) {
        return 0;
    }
    painter.save();
    painter.setFont(printFont(10));
    // A line is a quarter higher than the font, and half a line is left free below the last one.
    // With a font height of 100 a line is 125, so three lines use 375 + 62 = 437.
    const int line = painter.fontMetrics().height() * 5 / 4;
    int y = page.top();
    for (const QString& text : heading) {
        painter.drawText(QRect(page.left(), y, page.width(), line), Qt::AlignLeft | Qt::AlignVCenter, text);
        y += line;
    }
    painter.restore();
    return y - page.top() + line / 2;
}

// The legend without its check boxes for the time of printing: a printed "☑" or "☐"
// means nothing on paper.
class PlainLegend {
  public:
    // Remembers only the markers whose label it really changes, so the destructor leaves the
    // others alone. The markers are plain pointers: the chart's series must not be removed while
    // this object lives.
    explicit PlainLegend(QChart* chart) {
        for (QLegendMarker* m : chart->legend()->markers()) {
            if (m->label() != legendText(m)) {
                m->setLabel(legendText(m));
                marked_.push_back(m);
            }
        }
    }
    ~PlainLegend() {
        for (QLegendMarker* m : marked_) {
            setLegendText(m, legendText(m));
        }
    }
    PlainLegend(const PlainLegend&) = delete;
    PlainLegend& operator=(const PlainLegend&) = delete;

  private:
    std::vector<QLegendMarker*> marked_;
};

// The owner's name right-aligned under the chart's title while it prints.
class OwnerSubtitle {
  public:
    // The text becomes a child of the chart, so it is drawn with the chart when the view is
    // rendered.
    OwnerSubtitle(QChartView* view, const QString& ownerName) : view_(view) {
        QChart* chart = view->chart();
        item_ = new QGraphicsSimpleTextItem(ownerName, chart);
        item_->setData(0, QLatin1String(kSubtitle));
        item_->setFont(chart->titleFont());
        const QRectF box = item_->boundingRect();
        const QRectF plot = chart->plotArea();
        // Ends at the right edge of the plot and stands 2 above it. With the plot's right at 780
        // and top at 60, a text of 100 by 20 goes to (680, 38); a plot too close to the top puts
        // it at 0 instead of outside the chart.
        item_->setPos(plot.right() - box.width(), std::max<qreal>(0, plot.top() - box.height() - 2));
    }
    ~OwnerSubtitle() {
        // Deleting the item also takes it out of the chart, after which chartSubtitle() is empty
        // again.
        delete item_;
        view_->update();
    }
    OwnerSubtitle(const OwnerSubtitle&) = delete;
    OwnerSubtitle& operator=(const OwnerSubtitle&) = delete;

  private:
    QChartView* view_;
    QGraphicsSimpleTextItem* item_;
};

// The heading lines, then the chart scaled into the rest of the page.
void paintChartPage(QPainter& painter, QChartView* view, const QStringList& heading) {
    const QRect page = painter.viewport();
    const int top = paintHeading(painter, page, heading);
    QSize size = view->size();
    // The chart keeps its proportions: a view of 800 by 600 on a page of 3000 by 2000 with 200
    // used by the heading has 3000 by 1800 left and is drawn at 2400 by 1800, from the left edge.
    size.scale(QSize(page.width(), page.height() - top), Qt::KeepAspectRatio);
    view->render(&painter, QRectF(QPointF(page.x(), page.y() + top), size), view->rect());
}

void paintGridOn(QPainter& painter, QPrinter* printer, const QTableWidget* grid, const QString& title,
                 const QStringList& heading) {
    const QRect page = painter.viewport();
    std::vector<int> columns;
    for (int c = 0; c < grid->columnCount(); ++c) {
        // A column dragged to no width counts as hidden. If no column is left, nothing is painted,
        // not even the title.
        if (!grid->isColumnHidden(c) && grid->columnWidth(c) > 0) {
            columns.push_back(c);
        }
    }
    if (columns.empty()) {
        return;
    }
    const QFont font = printFont(9);
    const QFont titleFont = printFont(11, true);
    painter.setFont(font);
    const QFontMetrics metrics = painter.fontMetrics();
    const int pad = metrics.averageCharWidth();
    auto headerText = [grid](int c) {
        const QTableWidgetItem* h = grid->horizontalHeaderItem(c);
        return h == nullptr ? QString() : h->text();
    };
    auto cellText = [grid](int r, int c) {
        const QTableWidgetItem* item = grid->item(r, c);
        return item == nullptr ? QString() : item->text().trimmed();
    };
    // Every column as wide as its widest text; narrowed together only when the page
    // cannot hold them, the texts then shortened with an ellipsis, never overlapping.
    std::vector<qreal> widths;
    qreal total = 0;
    for (int c : columns) {
        int w = metrics.horizontalAdvance(headerText(c));
        for (int r = 0; r < grid->rowCount(); ++r) {
            w = std::max(w, metrics.horizontalAdvance(cellText(r, c)));
        }
        widths.push_back(w + 2 * pad);
        total += widths.back();
    }
    if (total > page.width()) {
        // All columns shrink by the same factor: widths of 600 and 400 on a page of 800 become 480
        // and 320.
        for (qreal& w : widths) {
            w = w * page.width() / total;
        }
    }
    const int lineHeight = metrics.height() * 3 / 2;

    // The position of the next line, shared by the two lambdas below; each moves it on by what it
    // has painted, so the order of their calls is the order on the page.
    int y = page.top();
    auto paintRow = [&](const std::function<QString(int)>& text, const std::function<int(int)>& align) {
        qreal x = page.left();
        for (size_t i = 0; i < columns.size(); ++i) {
            const int c = columns[i];
            const QRectF cell(x, y, widths[i], lineHeight);
            painter.drawRect(cell);
            const QRectF inner = cell.adjusted(pad, 0, -pad, 0);
            const QFontMetrics fm = painter.fontMetrics();
            QString shown = text(c);
            // A column that was not narrowed holds its widest text exactly, as the padding was
            // added on both sides, so only narrowed columns shorten their texts.
            if (fm.horizontalAdvance(shown) > inner.width()) {
                shown = fm.elidedText(shown, Qt::ElideRight, static_cast<int>(inner.width()));
            }
            painter.drawText(inner, align(c) | Qt::AlignVCenter | Qt::TextSingleLine, shown);
            x += widths[i];
        }
        y += lineHeight;
    };
    auto header = [&] {
        painter.setFont(titleFont);
        painter.drawText(QRect(page.left(), y, page.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         title);
        y += lineHeight;
        y += paintHeading(painter, QRect(page.left(), y, page.width(), page.height()), heading);
        // The title's font must be replaced before the header row, because the column widths were
        // measured in this one and paintRow measures with the font the painter has.
        painter.setFont(font);
        paintRow(headerText, [](int) { return static_cast<int>(Qt::AlignHCenter); });
    };
    header();
    for (int r = 0; r < grid->rowCount(); ++r) {
        // A row that would cross the lower edge moves to a new page as a whole. The position has
        // to go back to the top before header() runs, which repeats the title and heading lines
        // along with the column headers.
        if (y + lineHeight > page.bottom()) {
            printer->newPage();
            y = page.top();
            header();
        }
        paintRow([&cellText, r](int c) { return cellText(r, c); },
                 [grid, r](int c) {
                     const QTableWidgetItem* item = grid->item(r, c);
                     // Only the horizontal part of the item's alignment is kept, since paintRow
                     // adds the vertical centring itself. A cell without an item is taken as
                     // left-aligned.
                     return item == nullptr ? static_cast<int>(Qt::AlignLeft)
                                            : (item->textAlignment() & Qt::AlignHorizontal_Mask);
                 });
    }
}

}  // namespace

void printChart(QChartView* view, const QString& ownerName, const QStringList& heading) {
    // Both guards stay until show() returns, so each repaint of the preview sees the subtitle and
    // the plain legend; the chart on the screen gets its own look back afterwards, also when an
    // exception is thrown.
    const OwnerSubtitle subtitle(view, ownerName);
    const PlainLegend legend(view->chart());
    // The chart lays out its new texts in the next pass of the event loop.
    QCoreApplication::processEvents();
    TPrintPreview::show(view, QSize(800, 600), QPageLayout::Landscape, [view, heading](QPrinter* printer) {
        QPainter painter(printer);
        paintChartPage(painter, view, heading);
    });
}

void printChartAndGrid(QChartView* view, const QString& ownerName, const QStringList& heading,
                       QTableWidget* grid, const QString& gridTitle) {
    const OwnerSubtitle subtitle(view, ownerName);
    const PlainLegend legend(view->chart());
    // The chart lays out its new texts in the next pass of the event loop.
    QCoreApplication::processEvents();
    TPrintPreview::show(view, QSize(800, 600), QPageLayout::Landscape,
                        [view, heading, grid, gridTitle](QPrinter* printer) {
                            QPainter painter(printer);
                            paintChartPage(painter, view, heading);
                            // The same painter goes on to the second page; a second painter on
                            // this printer would have to wait until the first has ended.
                            printer->newPage();
                            paintGridOn(painter, printer, grid, gridTitle, heading);
                        });
}

void paintGrid(const QTableWidget* grid, const QString& title, QPrinter* printer,
               const QStringList& heading) {
    // The painter ends with this function, which completes the printer's output, so the printer
    // must not have another active painter when this is called.
    QPainter painter(printer);
    paintGridOn(painter, printer, grid, title, heading);
}

void printGrid(QTableWidget* grid, const QString& title, QSize previewSize,
               QPageLayout::Orientation orientation, const QStringList& heading) {
    // The title and heading are copied into the callback, but the grid is held by pointer and read
    // anew at each paint request, so it must exist until the preview closes.
    TPrintPreview::show(grid, previewSize, orientation, [grid, title, heading](QPrinter* printer) {
        paintGrid(grid, title, printer, heading);
    });
}

}  // namespace kova::ui
