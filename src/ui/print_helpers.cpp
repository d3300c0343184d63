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
#include <QTreeWidget>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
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
    if (!japaneseFamily().isEmpty()) {
        font.setFamilies({japaneseFamily()});
    }
    font.setPointSizeF(points);
    font.setBold(bold);
    // Shaped, the CJK fonts set digits after letters in alternate glyphs that the
    // PDF cannot map back to characters: "PC02" would be read (and found) as "PC".
    font.setStyleStrategy(QFont::PreferNoShaping);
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

// The heading lines, then the chart in the rest of the page. The chart is laid out
// anew for the time of painting in the page's proportions (with about the area it
// has on the screen, so that its texts keep their size relative to it), so that it
// fills the page's width and height whatever shape it has on the screen.
void paintChartPage(QPainter& painter, QChartView* view, const QStringList& heading, int footer = 0) {
    const QRect page = painter.viewport();
    const int top = paintHeading(painter, page, heading);
    const QRectF target(page.x(), page.y() + top, page.width(), page.height() - top - footer);
    QChart* chart = view->chart();
    const QSizeF screen = chart->size();
    const qreal area = std::max<qreal>(screen.width() * screen.height(), 1);
    const qreal ratio = target.width() / std::max<qreal>(target.height(), 1);
    const QSizeF laid(std::sqrt(area * ratio), std::sqrt(area / ratio));
    auto relayout = [chart, view](const QSizeF& size) {
        chart->resize(size);
        // Lays the chart, its axes and its legend out now (they wait for the event
        // loop otherwise), without running the loop inside the printing.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        }
        if (QGraphicsSimpleTextItem* text = subtitleItem(view)) {
            const QRectF box = text->boundingRect();
            const QRectF plot = chart->plotArea();
            text->setPos(plot.right() - box.width(), std::max<qreal>(0, plot.top() - box.height() - 2));
        }
    };
    relayout(laid);
    view->scene()->render(&painter, target, QRectF(chart->pos(), laid), Qt::KeepAspectRatio);
    relayout(screen);
}

// A table as it prints: the visible columns of a grid or a list, the texts trimmed,
// each cell with its horizontal alignment.
struct PrintCell {
    QString text;
    int align = Qt::AlignLeft;
};
struct PrintTable {
    std::vector<PrintCell> headers;
    std::vector<std::vector<PrintCell>> rows;
    // The leading columns printed again on every page of a table too wide for one.
    int repeat = 1;
};

constexpr const char* kFrozen = "kovaFrozenColumns";

PrintTable tableOf(const QTableView* grid) {
    PrintTable t;
    std::vector<int> columns;
    const int frozen = grid->property(kFrozen).isValid() ? grid->property(kFrozen).toInt() : 1;
    int repeat = 0;
    const QAbstractItemModel* model = grid->model();
    for (int c = 0; c < model->columnCount(); ++c) {
        if (!grid->isColumnHidden(c) && grid->columnWidth(c) > 0) {
            columns.push_back(c);
            repeat += c < frozen ? 1 : 0;
        }
    }
    t.repeat = std::max(1, repeat);
    const auto* items = qobject_cast<const QTableWidget*>(grid);
    for (int c : columns) {
        QString text;
        if (items != nullptr) {
            const QTableWidgetItem* h = items->horizontalHeaderItem(c);
            text = h == nullptr ? QString() : h->text();
        } else {
            text = model->headerData(c, Qt::Horizontal).toString();
        }
        t.headers.push_back({text, Qt::AlignHCenter});
    }
    for (int r = 0; r < model->rowCount(); ++r) {
        std::vector<PrintCell> row;
        for (int c : columns) {
            const QModelIndex index = model->index(r, c);
            const QVariant shown = index.data(Qt::DisplayRole);
            const QVariant align = index.data(Qt::TextAlignmentRole);
            if (!shown.isValid() && !align.isValid()) {
                row.push_back(PrintCell{});  // an empty cell
                continue;
            }
            const int flags = align.metaType() == QMetaType::fromType<Qt::Alignment>()
                                  ? static_cast<int>(align.value<Qt::Alignment>())
                                  : align.toInt();
            row.push_back(
                PrintCell{shown.toString().trimmed(), flags & static_cast<int>(Qt::AlignHorizontal_Mask)});
        }
        t.rows.push_back(std::move(row));
    }
    return t;
}

PrintTable tableOf(const QTreeWidget* list) {
    PrintTable t;
    const QTreeWidgetItem* header = list->headerItem();
    std::vector<int> columns;
    for (int c = 0; c < list->columnCount(); ++c) {
        if (!list->isColumnHidden(c)) {
            columns.push_back(c);
            t.headers.push_back({header->text(c), Qt::AlignHCenter});
        }
    }
    for (int r = 0; r < list->topLevelItemCount(); ++r) {
        const QTreeWidgetItem* item = list->topLevelItem(r);
        std::vector<PrintCell> row;
        for (int c : columns) {
            const int align = header->textAlignment(c) & Qt::AlignHorizontal_Mask;
            row.push_back({item->text(c).trimmed(), align == 0 ? static_cast<int>(Qt::AlignLeft) : align});
        }
        t.rows.push_back(std::move(row));
    }
    return t;
}

// Lays tables out on pages and paints them: each page starts with the title and the
// heading lines and ends with its number ("3 / 7"). A table keeps its font while its
// columns fit the page and is set smaller, down to a size still read, when they do
// not; a table wider than the page even so goes over several pages side by side,
// each with its leading columns again. Rows continue on the next page under the
// column headers. Run once without painting to count the pages.
class TablePages {
  public:
    TablePages(QPainter& painter, QPrinter* printer, QString title, QStringList heading)
        : painter_(painter),
          printer_(printer),
          title_(std::move(title)),
          heading_(std::move(heading)),
          page_(painter.viewport()) {}

    // Paints the tables from a fresh page; the pages are numbered from `first` of
    // `total` (0: count only, paint nothing). Returns the number of pages used.
    int run(const std::vector<PrintTable>& tables, int first, int total) {
        first_ = first;
        total_ = total;
        used_ = 0;
        startPage();
        for (const PrintTable& t : tables) {
            paintTable(t);
        }
        return used_;
    }

  private:
    struct Layout {
        QFont font;
        std::vector<qreal> widths;
        // Columns of each page side by side, the repeated ones included.
        std::vector<std::vector<size_t>> bands;
        qreal lineHeight = 0;
        qreal pad = 0;
    };

    [[nodiscard]] bool painting() const { return total_ > 0; }

    QFontMetricsF metrics(const QFont& font) const { return QFontMetricsF(font, painter_.device()); }

    std::vector<qreal> widthsFor(const PrintTable& t, const QFont& font, qreal pad) const {
        const QFontMetricsF m = metrics(font);
        std::vector<qreal> widths(t.headers.size(), 0);
        for (size_t c = 0; c < t.headers.size(); ++c) {
            widths[c] = m.horizontalAdvance(t.headers[c].text);
            for (const auto& row : t.rows) {
                widths[c] = std::max(widths[c], m.horizontalAdvance(row[c].text));
            }
            widths[c] += 2 * pad + 1;
        }
        return widths;
    }

    Layout layout(const PrintTable& t) const {
        Layout l;
        const qreal room = page_.width();
        qreal points = 9;
        constexpr qreal smallest = 7;
        for (;; points -= 0.5) {
            l.font = printFont(points);
            l.pad = metrics(l.font).averageCharWidth();
            l.widths = widthsFor(t, l.font, l.pad);
            const qreal total = std::accumulate(l.widths.begin(), l.widths.end(), qreal{0});
            if (total <= room || points <= smallest) {
                break;
            }
        }
        l.lineHeight = metrics(l.font).height() * 3 / 2;
        const size_t count = t.headers.size();
        const size_t repeat = std::min<size_t>(static_cast<size_t>(t.repeat), count);
        qreal fixed = 0;
        for (size_t c = 0; c < repeat; ++c) {
            fixed += l.widths[c];
        }
        std::vector<size_t> band;
        qreal used = fixed;
        auto open = [&] {
            band.clear();
            for (size_t c = 0; c < repeat; ++c) {
                band.push_back(c);
            }
            used = fixed;
        };
        open();
        const qreal total = std::accumulate(l.widths.begin(), l.widths.end(), qreal{0});
        if (total <= room || count == repeat) {
            band.clear();
            for (size_t c = 0; c < count; ++c) {
                band.push_back(c);
            }
            l.bands.push_back(band);
        } else {
            for (size_t c = repeat; c < count; ++c) {
                if (band.size() > repeat && used + l.widths[c] > room) {
                    l.bands.push_back(band);
                    open();
                }
                band.push_back(c);
                used += l.widths[c];
            }
            l.bands.push_back(band);
        }
        // A column wider than the page on its own is narrowed (its texts elided) to fit.
        for (auto& b : l.bands) {
            qreal w = 0;
            for (size_t c : b) {
                w += l.widths[c];
            }
            if (w > room) {
                for (size_t c : b) {
                    l.widths[c] = std::min(l.widths[c], l.widths[c] * room / w);
                }
            }
        }
        return l;
    }

    void startPage() {
        if (used_ > 0 && painting()) {
            printer_->newPage();
        }
        ++used_;
        fresh_ = true;
        y_ = page_.top();
        const QFont titleFont = printFont(11, true);
        const qreal titleLine = metrics(titleFont).height() * 3 / 2;
        if (!title_.isEmpty()) {
            if (painting()) {
                painter_.setFont(titleFont);
                painter_.drawText(QRectF(page_.left(), y_, page_.width(), titleLine),
                                  Qt::AlignLeft | Qt::AlignVCenter, title_);
            }
            y_ += titleLine;
        }
        y_ += headingHeight();
        const QFont footFont = printFont(8);
        const qreal footLine = metrics(footFont).height() * 3 / 2;
        bottom_ = page_.bottom() - footLine;
        if (painting()) {
            if (!heading_.isEmpty()) {
                paintHeading(painter_,
                             QRect(page_.left(), static_cast<int>(y_ - headingHeight()), page_.width(),
                                   page_.height()),
                             heading_);
            }
            painter_.setFont(footFont);
            painter_.drawText(QRectF(page_.left(), bottom_, page_.width(), footLine), Qt::AlignCenter,
                              QStringLiteral("%1 / %2").arg(first_ + used_ - 1).arg(total_));
        }
    }

    qreal headingHeight() const {
        if (heading_.isEmpty()) {
            return 0;
        }
        const qreal line = metrics(printFont(10)).height() * 5 / 4;
        return line * static_cast<qreal>(heading_.size() + 1) - line / 2;
    }

    void paintRow(const Layout& l, const std::vector<size_t>& band, const std::vector<PrintCell>& cells) {
        if (painting()) {
            painter_.setFont(l.font);
            const QFontMetricsF m = metrics(l.font);
            qreal x = page_.left();
            for (size_t c : band) {
                const QRectF cell(x, y_, l.widths[c], l.lineHeight);
                painter_.drawRect(cell);
                const QRectF inner = cell.adjusted(l.pad, 0, -l.pad, 0);
                QString shown = cells[c].text;
                if (m.horizontalAdvance(shown) > inner.width()) {
                    shown = m.elidedText(shown, Qt::ElideRight, inner.width());
                }
                painter_.drawText(inner, cells[c].align | Qt::AlignVCenter | Qt::TextSingleLine, shown);
                x += l.widths[c];
            }
        }
        y_ += l.lineHeight;
        fresh_ = false;
    }

    void paintTable(const PrintTable& t) {
        if (t.headers.empty()) {
            return;
        }
        const Layout l = layout(t);
        // After another table: a gap, or a fresh page when the header and a first row
        // do not fit any more, or when the table goes over pages side by side.
        if (!fresh_) {
            const qreal gap = l.lineHeight / 2;
            if (l.bands.size() > 1 || y_ + gap + 2 * l.lineHeight > bottom_) {
                startPage();
            } else {
                y_ += gap;
            }
        }
        size_t row = 0;
        do {
            // The header row and at least one row on every page.
            const auto lines = static_cast<int64_t>((bottom_ - y_) / l.lineHeight) - 1;
            const size_t end =
                std::min(t.rows.size(), row + static_cast<size_t>(std::max<int64_t>(1, lines)));
            for (size_t b = 0; b < l.bands.size(); ++b) {
                if (b > 0) {
                    startPage();
                }
                paintRow(l, l.bands[b], t.headers);
                for (size_t r = row; r < end; ++r) {
                    paintRow(l, l.bands[b], t.rows[r]);
                }
            }
            row = end;
            if (row < t.rows.size()) {
                startPage();
            }
        } while (row < t.rows.size());
    }

    QPainter& painter_;
    QPrinter* printer_;
    QString title_;
    QStringList heading_;
    QRect page_;
    int first_ = 1;
    int total_ = 0;
    int used_ = 0;
    qreal y_ = 0;
    qreal bottom_ = 0;
    bool fresh_ = true;  // nothing painted on the page below its heading yet
};

// Prints the tables, counting the pages first so that each can say "n / total";
// `before` pages precede them (a chart).
void paintTablesOn(QPainter& painter, QPrinter* printer, const std::vector<PrintTable>& tables,
                   const QString& title, const QStringList& heading, int before = 0) {
    TablePages pages(painter, printer, title, heading);
    const int count = pages.run(tables, 1, 0);
    pages.run(tables, before + 1, before + count);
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

QImage chartPicture(QChartView* view, QSize size) {
    view->resize(size);
    view->show();
    QCoreApplication::processEvents();
    // The marks come off last, once the chart has its size and its texts: whatever sets
    // an entry's text again brings its mark back.
    const PlainLegend legend(view->chart());
    settleLegend(view->chart());
    return view->grab().toImage();
}

namespace {

std::vector<PrintTable> tablesOf(const QTreeWidget* products, const QTableView* grid) {
    std::vector<PrintTable> tables;
    if (products != nullptr) {
        tables.push_back(tableOf(products));
    }
    tables.push_back(tableOf(grid));
    return tables;
}

}  // namespace

void printChartAndGrid(QChartView* view, const QString& ownerName, const QStringList& heading,
                       const QTreeWidget* products, QTableView* grid, const QString& gridTitle) {
    const OwnerSubtitle subtitle(view, ownerName);
    const PlainLegend legend(view->chart());
    // The chart lays out its new texts in the next pass of the event loop.
    QCoreApplication::processEvents();
    TPrintPreview::show(view, QSize(800, 600), QPageLayout::Landscape,
                        [view, heading, products, grid, gridTitle](QPrinter* printer) {
                            QPainter painter(printer);
                            const std::vector<PrintTable> tables = tablesOf(products, grid);
                            TablePages pages(painter, printer, gridTitle, heading);
                            const int count = pages.run(tables, 1, 0);
                            const QFont footFont = printFont(8);
                            const int footer = QFontMetrics(footFont, printer).height() * 3 / 2;
                            paintChartPage(painter, view, heading, footer);
                            painter.setFont(footFont);
                            painter.drawText(painter.viewport(), Qt::AlignBottom | Qt::AlignHCenter,
                                             QStringLiteral("1 / %1").arg(count + 1));
                            printer->newPage();
                            pages.run(tables, 2, count + 1);
                        });
}

void paintGrid(const QTableView* grid, const QString& title, QPrinter* printer, const QStringList& heading) {
    QPainter painter(printer);
    paintTablesOn(painter, printer, {tableOf(grid)}, title, heading);
}

void printGrid(QTableView* grid, const QString& title, QSize previewSize,
               QPageLayout::Orientation orientation, const QStringList& heading) {
    printListAndGrid(nullptr, grid, title, previewSize, orientation, heading);
}

void printListAndGrid(const QTreeWidget* products, QTableView* grid, const QString& title, QSize previewSize,
                      QPageLayout::Orientation orientation, const QStringList& heading) {
    TPrintPreview::show(grid, previewSize, orientation, [products, grid, title, heading](QPrinter* printer) {
        QPainter painter(printer);
        paintTablesOn(painter, printer, tablesOf(products, grid), title, heading);
    });
}

void setRepeatedColumns(QTableView* grid, int count) {
    grid->setProperty(kFrozen, count);
}

}  // namespace kova::ui
