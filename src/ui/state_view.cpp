#include "ui/state_view.h"

#include <QAction>
#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTimeAxis>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QValueAxis>
#include <algorithm>
#include <iterator>

#include "db/tdbmodule.h"
#include "db/transaction_guard.h"
#include "engine/name_dictionary.h"
#include "engine/report_state.h"
#include "tables/report_tables.h"
#include "ui/chart_helpers.h"
#include "ui/message_box.h"
#include "ui/print_helpers.h"
#include "ui/report_host.h"
#include "ui/report_pages.h"
#include "ui/reset_dialog.h"

namespace kova::ui {

namespace {

// Compared with the text in the grid's state column, which comes from the engine's rows. The texts
// must match exactly, or the release item stays disabled for such a session.
const QString kInUse = QStringLiteral("使用中");
const QString kBorrowed = QStringLiteral("借用中");

// The use above the licences owned: translucent, so that the step line shows through.
const QColor kOverLicence(220, 30, 30, 110);

// Fills a product's owned line across the day (and any step outside it) and the area
// between that line and the step line where the step line is above it.
void showCapacity(QLineSeries* owned, QAreaSeries* over, int licence, const std::vector<TStepPoint>& points,
                  TDateTime now) {
    // The points must be in time order, since the first and last are taken as the earliest and
    // latest. The owned line runs from 00:00 to the next 00:00 and is lengthened if a step lies
    // outside.
    const auto level = static_cast<qreal>(licence);
    qreal first = chartTime(now.date());
    qreal last = chartTime(now.date().addDays(1));
    if (!points.empty()) {
        first = std::min(first, points.front().x);
        last = std::max(last, points.back().x);
    }
    owned->replace({QPointF(first, level), QPointF(last, level)});
    // The upper edge never falls below the owned level, so the area has no height where the use is
    // within the licences. With 5 licences and levels 3, 7, 5 the edge runs 5, 7, 5, and red shows
    // only between 5 and 7.
    std::vector<TStepPoint> above;
    for (const TStepPoint& p : points) {
        above.push_back({p.x, std::max(p.y, level)});
    }
    setStairPoints(over->upperSeries(), above);
    // Without points the lower edge is emptied too, so that no base of an earlier run remains.
    QList<QPointF> base;
    if (!points.empty()) {
        base = {QPointF(points.front().x, level), QPointF(points.back().x, level)};
    }
    over->lowerSeries()->replace(base);
}

// Days left to the earliest expiry, reservations and queued requests of a product or
// of one server's part of it.
void showFeatureFigures(QTreeWidgetItem* row, const engine::ExpiryFigure& expiry) {
    row->setText(4, toQString(engine::ExpiryText(expiry)));
    row->setText(5, QString::number(expiry.reserved));
    row->setText(6, QString::number(expiry.queued));
}

// The latest health of each server as coloured labels on the page's strip; the strip
// is hidden when no server has health rows.
void showHealth(QWidget* strip, const std::vector<engine::ServerHealth>& health) {
    auto* layout = static_cast<QHBoxLayout*>(strip->layout());
    while (layout->count() > 1) {
        QLayoutItem* item = layout->takeAt(0);
        delete item->widget();
        delete item;
    }
    for (size_t i = 0; i < health.size(); ++i) {
        const engine::ServerHealth& s = health[i];
        const QString name =
            s.server.name.empty() ? QStringLiteral("ライセンスサーバー") : toQString(s.server.name);
        auto* label = new QLabel(name + (s.up ? QStringLiteral(" 稼働中 ") : QStringLiteral(" 停止 ")) +
                                     toQString(engine::DateTimeText(s.changed)),
                                 strip);
        label->setObjectName(QStringLiteral("healthServer%1").arg(s.server.key));
        label->setProperty("up", s.up);
        label->setMargin(3);
        label->setStyleSheet(s.up ? QStringLiteral("QLabel { background: #2e9e44; color: white; }")
                                  : QStringLiteral("QLabel { background: #d62020; color: white; }"));
        QStringList tip;
        for (const engine::HealthItem& item : s.items) {
            QString line = toQString(item.item) + QStringLiteral(" ") + toQString(item.name) +
                           (item.up ? QStringLiteral(": 稼働 ") : QStringLiteral(": 停止 ")) +
                           toQString(engine::DateTimeText(item.changed));
            if (!item.text.empty()) {
                line += QStringLiteral(" ") + toQString(item.text);
            }
            tip << line;
        }
        label->setToolTip(tip.join(QLatin1Char('\n')));
        layout->insertWidget(static_cast<int>(i), label);
    }
    strip->setVisible(!health.empty());
}

}  // namespace

TStateView::TStateView(TStatePage& page, TReportHost& host, QObject* parent)
    : TReportView(host, parent), page_(page), mouse_(new TChartMouse(page.chartState, Qt::Horizontal)) {
    connect(page_.btnStateReset, &QPushButton::clicked, this, &TStateView::btnStateResetClick);
    connect(page_.btmStatePrint, &QPushButton::clicked, this, &TStateView::btmStatePrintClick);
    connectSave(page_.btnStateSave, page_.chartState, [this] {
        return QStringLiteral("ライセンス使用状況_") +
               toQDateTime(clock()).toString(QStringLiteral("yyyyMMdd-HHmm"));
    });
    connect(page_.checkState3D, &QCheckBox::clicked, this, [this] { StateView(false); });
    connect(page_.checkStateRental, &QCheckBox::clicked, this, [this] { StateView(false); });
    connect(page_.popupState, &QMenu::aboutToShow, this, &TStateView::popupStatePopup);
    connect(page_.popupStateReset, &QAction::triggered, this, &TStateView::popupStateResetClick);
    connect(page_.pcState, &QTabWidget::currentChanged, this, [this](int index) {
        if (page_.pcState->widget(index) == page_.gridState) {
            page_.gridState->viewport()->update();
        }
    });
    // Zooming and scrolling leave the automatic refresh on: a refresh without rebuild
    // redraws the lines and keeps the axes where the operator put them.
    page_.chartState->chart()->legend()->setVisible(true);
}

void TStateView::StateView(bool rebuild) {
    TReportRun run(host_);
    if (!run.started()) {
        return;
    }
    db::TDBModule& dm = host_.DBModule();
    QChart* chart = page_.chartState->chart();
    QTableWidget* grid = page_.gridState;
    const TDateTime now = clock();
    grid->setUpdatesEnabled(false);
    try {
        if (rebuild) {
            page_.lvState->clear();
            clearChart(chart);
            chart->setTitle(QStringLiteral("ライセンス使用状況"));
            auto* bottom = new QDateTimeAxis(chart);
            bottom->setTitleText(QStringLiteral("時間"));
            bottom->setFormat(QStringLiteral("(d) h:mm"));
            bottom->setTickCount(dateTickCount(TDateTime::msPerDay, TDateTime::msPerHour));
            // The day from 00:00 to the next 00:00, so that the ticks fall on whole hours
            // and the first label reads 0:00 of the day, not 23:59 of the day before.
            bottom->setRange(toQDateTime(now.date()), toQDateTime(now.date().addDays(1)));
            chart->addAxis(bottom, Qt::AlignBottom);
            keepLabelsWhole(chart);
            auto* left = new QValueAxis(chart);
            setVerticalTitle(left, QStringLiteral("使用数"));
            setCountRange(left, leftRange_);
            chart->addAxis(left, Qt::AlignLeft);

            products_ = host_.GetLicensedProducts(now, now);
            int largest = 0;
            for (size_t i = 0; i < products_.size(); ++i) {
                const auto& p = products_[i];
                auto* series = new QLineSeries(chart);
                series->setName(toQString(p.name));
                QPen pen(paletteColor(static_cast<int>(i)), 2, Qt::SolidLine);
                series->setPen(pen);
                chart->addSeries(series);
                series->attachAxis(bottom);
                series->attachAxis(left);
                largest = std::max(largest, p.licence);
                auto* row = new QTreeWidgetItem(page_.lvState);
                row->setText(0, toQString(p.name));
                row->setText(3, QString::number(p.licence));
                row->setData(0, Qt::UserRole, toQString(p.memo));
                for (int c = 1; c <= 6; ++c) {
                    row->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
                }
            }
            if (largest > 0) {
                leftRange_ = largest + 1;
                setCountRange(left, leftRange_);
            }
            enableLegendCheckBoxes(chart);
            // The licences owned as a dashed line in the product's colour, and the use
            // above them as a red area up to the step line; neither has a legend entry,
            // both come and go with their product's line.
            capacity_.assign(products_.size(), {});
            const auto lines = chart->series();
            for (size_t i = 0; i < products_.size() && i < static_cast<size_t>(lines.size()); ++i) {
                if (products_[i].licence <= 0) {
                    continue;
                }
                auto* line = static_cast<QLineSeries*>(lines[static_cast<qsizetype>(i)]);
                Capacity& c = capacity_[i];
                c.licence = products_[i].licence;
                c.owned = new QLineSeries(chart);
                c.owned->setObjectName(QStringLiteral("licencesOwned"));
                c.owned->setName(line->name() + QStringLiteral(" 保有数"));
                c.owned->setPen(QPen(line->pen().color(), 1.5, Qt::DashLine));
                c.over = new QAreaSeries(new QLineSeries(chart), new QLineSeries(chart));
                c.over->setObjectName(QStringLiteral("overLicence"));
                c.over->setName(line->name() + QStringLiteral(" 保有数超過"));
                c.over->setPen(Qt::NoPen);
                c.over->setBrush(kOverLicence);
                for (QAbstractSeries* extra :
                     {static_cast<QAbstractSeries*>(c.owned), static_cast<QAbstractSeries*>(c.over)}) {
                    chart->addSeries(extra);
                    extra->attachAxis(bottom);
                    extra->attachAxis(left);
                    hideLegendEntries(chart, extra);
                    // Showing a series shows its legend entry again: hidden once more.
                    connect(line, &QAbstractSeries::visibleChanged, extra, [chart, line, extra] {
                        extra->setVisible(line->isVisible());
                        hideLegendEntries(chart, extra);
                    });
                }
            }
            mouse_->setHome();
            page_.fitProductList();
        }
        setView3D(chart, page_.checkState3D->isChecked());
        // A refresh after midnight moves the axis to the new day, so that every line
        // still runs to now (a zoom or scroll has stopped the automatic refresh).
        if (!rebuild) {
            const auto axes = chart->axes(Qt::Horizontal);
            auto* bottom = axes.isEmpty() ? nullptr : qobject_cast<QDateTimeAxis*>(axes.first());
            if (bottom != nullptr && !mouse_->zoomed() && fromQDateTime(bottom->min()).date() != now.date()) {
                bottom->setRange(toQDateTime(now.date()), toQDateTime(now.date().addDays(1)));
                mouse_->setHome();
            }
        }

        host_.NameDic().LoadDictionay();

        engine::TStateSettings settings;
        settings.products = products_;
        settings.includeRental = page_.checkStateRental->isChecked();
        settings.now = now;
        settings.aliases = aliases();
        settings.released = released_;
        settings.servers = servers_;
        db::TransactionGuard work(dm.dbLocal, readOnly());
        const engine::TStateResult result = engine::StateView(settings, source(work.transaction()));
        work.commit();
        throwIfCancelled();
        grid->setSortingEnabled(false);
        grid->clearContents();
        grid->setRowCount(0);
        lastTable_ = report::StateTable(result, report::THeaders::Japanese);
        showHealth(page_.healthState, result.health);
        // A release stays in view until the summary builder has closed its session.
        std::map<int32_t, TDateTime> pending;
        for (const int32_t key : result.pendingReleases) {
            pending.emplace(key, released_.at(key));
        }
        released_ = std::move(pending);

        const auto series = chart->series();
        qreal highest = 0;
        for (qsizetype i = 0; i < series.size() && static_cast<size_t>(i) < products_.size(); ++i) {
            auto* line = static_cast<QLineSeries*>(series[i]);
            std::vector<TStepPoint> points;
            if (static_cast<size_t>(i) < result.products.size()) {
                for (const auto& p : result.products[static_cast<size_t>(i)].points) {
                    points.push_back({chartTime(p.time), static_cast<qreal>(p.level)});
                }
            }
            for (const TStepPoint& p : points) {
                highest = std::max(highest, p.y);
            }
            // The chart shows the day: of the week's steps before it only the last,
            // which gives the level the day begins with, is drawn.
            const qreal dayStart = chartTime(now.date());
            const auto before = std::find_if(points.rbegin(), points.rend(),
                                             [dayStart](const TStepPoint& p) { return p.x < dayStart; });
            if (before != points.rend()) {
                points.erase(points.begin(), std::prev(before.base()));
            }
            setStairPoints(line, points);
            if (static_cast<size_t>(i) < capacity_.size()) {
                if (Capacity& c = capacity_[static_cast<size_t>(i)]; c.owned != nullptr) {
                    // The count in force now: a change of the licences owned takes its
                    // day whole, so the day's line holds one count.
                    if (static_cast<size_t>(i) < result.products.size()) {
                        c.licence = result.products[static_cast<size_t>(i)].licence;
                    }
                    showCapacity(c.owned, c.over, c.licence, points, now);
                    highest = std::max(highest, static_cast<qreal>(c.licence));
                }
            }
        }
        // A step above the licences owned stays in view, and so does the owned line.
        if (const auto verticals = chart->axes(Qt::Vertical); !verticals.isEmpty()) {
            auto* left = qobject_cast<QValueAxis*>(verticals.first());
            if (left != nullptr && left->max() < highest + 1) {
                setCountRange(left, static_cast<int>(highest) + 1);
            }
        }
        for (size_t i = 0; i < result.products.size(); ++i) {
            if (QTreeWidgetItem* row = page_.lvState->topLevelItem(static_cast<int>(i))) {
                const auto& p = result.products[i];
                row->setText(1, QString::number(p.inUse));
                row->setText(2, QString::number(p.borrowed));
                row->setText(3, QString::number(p.licence));
                showFeatureFigures(row, p.expiry);
                // More licences in use than owned: the figures stand out in red.
                const bool over = p.licence > 0 && p.inUse + p.borrowed > p.licence;
                for (int c = 1; c <= 2; ++c) {
                    row->setForeground(c, over ? QBrush(Qt::red) : page_.lvState->palette().text());
                }
                row->setData(1, Qt::UserRole, over);
                // Where the cache holds several servers, each server's part beneath the
                // product, named with the time zone its times are in.
                qDeleteAll(row->takeChildren());
                if (result.servers.size() > 1) {
                    for (const auto& part : p.servers) {
                        auto* child = new QTreeWidgetItem(row);
                        QString name = toQString(part.server.name);
                        if (!part.server.timeZone.empty()) {
                            name +=
                                QStringLiteral(" (") + toQString(part.server.timeZone) + QStringLiteral(")");
                        }
                        child->setText(0, name);
                        child->setText(1, QString::number(part.inUse));
                        child->setText(2, QString::number(part.borrowed));
                        showFeatureFigures(child, part.expiry);
                        child->setData(0, Qt::UserRole + 1, part.server.key);
                        for (int c = 1; c <= 6; ++c) {
                            child->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
                        }
                    }
                    row->setExpanded(true);
                }
            }
        }
        page_.lvState->setRootIsDecorated(result.servers.size() > 1);
        grid->setRowCount(static_cast<int>(result.rows.size()));
        for (size_t r = 0; r < result.rows.size(); ++r) {
            const auto& row = result.rows[r];
            const int gr = static_cast<int>(r);
            auto* who = new TGridItem(toQString(row.userPc));
            who->setData(Qt::UserRole + 1, row.outKey);
            grid->setItem(gr, 0, who);
            grid->setItem(gr, 1, new TGridItem(toQString(row.product)));
            grid->setItem(gr, 2, new TGridItem(toQString(row.state)));
            auto* start = new TGridItem(toQString(engine::DateTimeText(row.start)));
            start->setData(Qt::UserRole + 1, QVariant::fromValue<qint64>(row.start.milliseconds()));
            grid->setItem(gr, 3, start);
            auto* elapsed = new TGridItem(toQString(row.elapsed), Qt::AlignRight | Qt::AlignVCenter);
            elapsed->setSortKey(row.elapsedMinutes);
            grid->setItem(gr, 4, elapsed);
        }
        grid->setSortingEnabled(true);
        if (grid->rowCount() > 0) {
            const int column = grid->horizontalHeader()->sortIndicatorSection();
            if (column >= 0 && column < grid->columnCount()) {
                grid->sortItems(column, grid->horizontalHeader()->sortIndicatorOrder());
            }
            grid->sortItems(3, Qt::AscendingOrder);
        }
        // Every column as wide as its texts: user@PC and the start whole.
        grid->resizeColumnsToContents();
        host_.labelMessage()->clear();
    } catch (const Cancelled&) {
        showCancelled();
    } catch (const std::exception& e) {
        // The refresh's own transaction was rolled back by its guard.
        host_.labelMessage()->setText(QString::fromStdString(e.what()));
    }
    grid->setUpdatesEnabled(true);
    grid->viewport()->update();
}

void TStateView::btnStateResetClick() {
    // The timer is null until setMinuteTimer has been called. Stopped here, it cannot fire during
    // the rebuild, and start() afterwards begins a full interval, so the next refresh does not
    // follow at once.
    if (timer_ != nullptr) {
        timer_->stop();
    }
    mouse_->undoZoom();
    host_.setFormClosing(false);
    StateView(true);
    if (timer_ != nullptr) {
        timer_->start();
    }
}

void TStateView::btmStatePrintClick() {
    // The chart's title and the pages' title name the report already.
    const QStringList heading{
        QStringLiteral("時点 ") + toQDateTime(clock()).toString(QStringLiteral("yyyy/MM/dd HH:mm")),
        page_.checkStateRental->isChecked() ? QStringLiteral("借用数を含める")
                                            : QStringLiteral("借用数を含めない")};
    const QString gridTitle = QStringLiteral("ライセンス使用状況 : ") + owner();
    if (page_.pcState->currentWidget() == page_.chartState) {
        // A refresh may have resized the chart (the product list takes its rows'
        // height): its labels settle before the printing replaces them.
        QCoreApplication::processEvents();
        // The chart and, on the next pages, the products and who holds them now.
        printChartAndGrid(page_.chartState, owner(), heading, page_.lvState, page_.gridState, gridTitle);
        return;
    }
    printListAndGrid(page_.lvState, page_.gridState, gridTitle, QSize(600, 800), QPageLayout::Portrait,
                     heading);
}

void TStateView::popupStatePopup() {
    const int row = page_.gridState->currentRow();
    // The current row is -1 if none is chosen, and a cell without an item gives null; both leave
    // the menu item disabled.
    const QTableWidgetItem* state = row < 0 ? nullptr : page_.gridState->item(row, 2);
    page_.popupStateReset->setEnabled(state != nullptr &&
                                      (state->text() == kInUse || state->text() == kBorrowed));
}

void TStateView::popupStateResetClick() {
    QTableWidget* grid = page_.gridState;
    const int row = grid->currentRow();
    const QTableWidgetItem* state = row < 0 ? nullptr : grid->item(row, 2);
    if (state == nullptr || (state->text() != kInUse && state->text() != kBorrowed)) {
        return;
    }
    const bool borrowed = state->text() == kBorrowed;
    const int outKey = grid->item(row, 0)->data(Qt::UserRole + 1).toInt();
    const QString who = grid->item(row, 0)->text();
    const QString product = grid->item(row, 1)->text();

    const TDateTime checkout =
        TDateTime::fromMilliseconds(grid->item(row, 3)->data(Qt::UserRole + 1).value<qint64>());

    TResetDialog dialog(grid->window());
    dialog.labelMessage->setText(who + QStringLiteral("が使用中のライセンス(") + product +
                                 QStringLiteral(")をリセットしますか？"));
    dialog.setAllowedRange(checkout, clock);
    if (dialog.execute(clock()) != QDialog::Accepted) {
        return;
    }
    const TDateTime returnTime = fromQDateTime(dialog.ResetTime->dateTime());
    try {
        if (!ReleaseLicence(host_.DBModule(), outKey, returnTime, borrowed, clock())) {
            TMessageBox::error(grid->window(), QStringLiteral("リセットに失敗しました"));
            return;
        }
    } catch (const std::exception& e) {
        // A lost connection as much as a refused statement: shown, never thrown out of
        // the menu's slot.
        TMessageBox::error(grid->window(), QString::fromStdString(e.what()));
        return;
    }
    // The session shows as returned at once, not only after the next synchronisation
    // has brought the check-in to the summary builder.
    released_[outKey] = returnTime;
    StateView(false);
}

}  // namespace kova::ui
