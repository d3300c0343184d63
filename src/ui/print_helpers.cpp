#include "ui/print_helpers.h"

#include <QChart>
#include <QChartView>
#include <QGraphicsSimpleTextItem>
#include <QHeaderView>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QTableWidget>
#include <algorithm>
#include <vector>

namespace kova::ui {

namespace {

TPrintPreview::Handler& handler() {
    static TPrintPreview::Handler h;
    return h;
}

constexpr const char* kSubtitle = "kovaSubtitle";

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

void printChart(QChartView* view, const QString& ownerName) {
    QChart* chart = view->chart();
    auto* subtitle = new QGraphicsSimpleTextItem(ownerName, chart);
    subtitle->setData(0, QLatin1String(kSubtitle));
    subtitle->setFont(chart->titleFont());
    // Right-aligned under the title, above the plot.
    const QRectF box = subtitle->boundingRect();
    const QRectF plot = chart->plotArea();
    subtitle->setPos(plot.right() - box.width(), std::max<qreal>(0, plot.top() - box.height() - 2));
    TPrintPreview::show(view, QSize(800, 600), QPageLayout::Landscape, [view](QPrinter* printer) {
        QPainter painter(printer);
        const QRect page = painter.viewport();
        QSize size = view->size();
        size.scale(page.size(), Qt::KeepAspectRatio);
        view->render(&painter, QRectF(QPointF(page.x(), page.y()), size), view->rect());
    });
    delete subtitle;
    view->update();
}

void paintGrid(const QTableWidget* grid, const QString& title, QPrinter* printer) {
    QPainter painter(printer);
    const QRect page = painter.viewport();
    std::vector<int> columns;
    int totalWidth = 0;
    for (int c = 0; c < grid->columnCount(); ++c) {
        if (!grid->isColumnHidden(c) && grid->columnWidth(c) > 0) {
            columns.push_back(c);
            totalWidth += grid->columnWidth(c);
        }
    }
    if (columns.empty() || totalWidth <= 0) {
        return;
    }
    const qreal scale = static_cast<qreal>(page.width()) / totalWidth;
    QFont font = grid->font();
    font.setPointSizeF(std::max<qreal>(6.0, font.pointSizeF()));
    painter.setFont(font);
    const int lineHeight = painter.fontMetrics().height() * 3 / 2;
    QFont titleFont = font;
    titleFont.setBold(true);

    int y = page.top();
    auto paintRow = [&](const std::function<QString(int)>& text, const std::function<int(int)>& align) {
        qreal x = page.left();
        for (int c : columns) {
            const qreal w = grid->columnWidth(c) * scale;
            const QRectF cell(x, y, w, lineHeight);
            painter.drawRect(cell);
            painter.drawText(cell.adjusted(4, 0, -4, 0), align(c) | Qt::AlignVCenter, text(c));
            x += w;
        }
        y += lineHeight;
    };
    auto header = [&] {
        painter.setFont(titleFont);
        painter.drawText(QRect(page.left(), y, page.width(), lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         title);
        y += lineHeight;
        paintRow(
            [grid](int c) {
                const QTableWidgetItem* h = grid->horizontalHeaderItem(c);
                return h == nullptr ? QString() : h->text();
            },
            [](int) { return static_cast<int>(Qt::AlignHCenter); });
        painter.setFont(font);
    };
    header();
    for (int r = 0; r < grid->rowCount(); ++r) {
        if (y + lineHeight > page.bottom()) {
            printer->newPage();
            y = page.top();
            header();
        }
        paintRow(
            [grid, r](int c) {
                const QTableWidgetItem* item = grid->item(r, c);
                return item == nullptr ? QString() : item->text();
            },
            [grid, r](int c) {
                const QTableWidgetItem* item = grid->item(r, c);
                return item == nullptr ? static_cast<int>(Qt::AlignLeft)
                                       : (item->textAlignment() & Qt::AlignHorizontal_Mask);
            });
    }
}

void printGrid(QTableWidget* grid, const QString& title, QSize previewSize,
               QPageLayout::Orientation orientation) {
    TPrintPreview::show(grid, previewSize, orientation,
                        [grid, title](QPrinter* printer) { paintGrid(grid, title, printer); });
}

}  // namespace kova::ui
