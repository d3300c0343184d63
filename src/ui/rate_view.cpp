/*
 * Draws how licence time was shared out, either as a pie or as horizontal 100 % bars. RateView()
 * passes compute() to the base class's runReport(); compute() reads the page's controls into
 * settings, has the engine work out the minutes inside a transaction, and only then replaces the
 * chart. Colours, tool tips and legend texts are all matched to the result by index, so slices,
 * series and bar sets must be added in the order of the result. Exporting and printing use the
 * table in lastTable_ or the page's controls, which sit beside the drawing code.
 */
#include "ui/rate_view.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDateTimeEdit>
#include <QHorizontalPercentBarSeries>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QPieSeries>
#include <QPieSlice>
#include <QPushButton>
#include <QToolTip>
#include <QValueAxis>
#include <algorithm>

#include "db/tdbmodule.h"
#include "db/transaction_guard.h"
#include "engine/name_dictionary.h"
#include "engine/report_rate.h"
#include "tables/report_tables.h"
#include "ui/chart_helpers.h"
#include "ui/print_helpers.h"
#include "ui/range_frame.h"
#include "ui/report_host.h"
#include "ui/report_pages.h"

namespace kova::ui {

namespace {

// Gives one decimal, so 45 of 120 minutes reads "37.5%". A whole of zero, as in a period without
// any minutes, gives "0.0%" instead of a division by zero.
QString percentOf(double part, double whole) {
    const double percent = whole > 0 ? part * 100.0 / whole : 0.0;
    return QString::number(percent, 'f', 1) + QStringLiteral("%");
}

QString percentText(const QString& name, double part, double whole) {
    return name + QStringLiteral(" ") + percentOf(part, whole);
}

const QString kUnused = QStringLiteral("未使用");

// Shows a segment's or slice's figures where the mouse is, and keeps them as the
// chart's tool tip while the mouse stays on it.
void showTip(QChartView* view, bool on, const QString& text) {
    view->setToolTip(on ? text : QString());
    if (on) {
        QToolTip::showText(QCursor::pos(), text, view);
    } else {
        QToolTip::hideText();
    }
}

}  // namespace

TRateView::TRateView(TRatePage& page, TReportHost& host, QObject* parent)
    : TChartReportView(host, page.chartRate, Qt::Horizontal | Qt::Vertical, parent), page_(page) {
    connectControls(
        page_.btnRateReset, page_.btnRatePrint, page_.checkRate3D, [this] { RateView(); },
        [this] { RateView(); });
    // The lambda reads the pickers when it is called, so the proposed name follows the period
    // shown on the page at that moment, not the one at construction.
    connectSave(page_.btnRateSave, page_.chartRate, [this] {
        return reportFileStem(QStringLiteral("稼働率"), page_.dtRateBegin->dateTime(),
                              page_.dtRateEnd->dateTime());
    });
}

void TRateView::RateView() {
    runReport(&page_, [this] { compute(); });
}

// A cancelled run leaves this method by an exception from throwIfCancelled(), so nothing that must
// always happen can stand at its end.
void TRateView::compute() {
    db::TDBModule& dm = host_.DBModule();
    QChart* chart = page_.chartRate->chart();
    engine::TRateSettings settings;
    settings.begin = fromQDateTime(page_.dtRateBegin->dateTime());
    settings.end = fromQDateTime(page_.dtRateEnd->dateTime());
    // This list also names the bands of the per-product chart further down: value n of each series
    // is shown under product n, so the order must not change in between.
    settings.products = host_.GetLicensedProducts(settings.begin, settings.end);
    settings.now = clock();
    // The index is cast straight to TRateKind, which ties the entry order of comboRateGraph to the
    // order of the enumerators. An empty selection is index -1 and is clamped to 0, the first
    // entry.
    settings.kind = static_cast<engine::TRateKind>(std::clamp(page_.comboRateGraph->currentIndex(), 0, 2));
    settings.includeRental = page_.cboxRateRental->isChecked();
    settings.includeBlank = page_.cboxRateBlank->isChecked();
    settings.frame = page_.frameRate->filter();
    settings.aliases = aliases();

    // The figures first: a cancelled run leaves the chart of the last one.
    db::TransactionGuard work(dm.dbLocal, readOnly());
    const engine::TRateResult result = engine::RateView(settings, source(work.transaction()));
    // The drawing below works from result alone, so the transaction can end here.
    work.commit();
    // Must stay ahead of the next statements: from here on lastTable_ and the chart are both
    // replaced, and a cancel has to leave the two showing the same earlier run.
    throwIfCancelled();
    lastTable_ = report::RateTable(result, settings.kind, report::THeaders::Japanese);

    clearChart(chart);
    chart->setTitle(settings.kind == engine::TRateKind::PerProduct ? QStringLiteral("稼働率－製品別")
                                                                   : QStringLiteral("稼働率－全体"));
    chart->legend()->setVisible(true);

    if (settings.kind == engine::TRateKind::Pie) {
        auto* pie = new QPieSeries(chart);
        // The total is needed before the first slice is added, because each tool tip already
        // states the slice's share of it.
        double whole = 0;
        for (const auto& slice : result.slices) {
            whole += static_cast<double>(slice.value);
        }
        const bool withBlank = settings.includeBlank;
        for (size_t i = 0; i < result.slices.size(); ++i) {
            const auto& v = result.slices[i];
            QPieSlice* slice = pie->append(toQString(v.label), static_cast<qreal>(v.value));
            // With blanks included, the unused time is the last slice. Of four slices, index 3
            // then gets the unused colour and caption; without blanks index 3 is a user and takes
            // palette colour 3.
            const bool blank = withBlank && i + 1 == result.slices.size();
            slice->setColor(blank ? unusedColor() : paletteColor(static_cast<int>(i)));
            const QString tip = QStringLiteral("ユーザー: ") + (blank ? kUnused : toQString(v.label)) +
                                QStringLiteral("\n製品: 全製品\n時間: ") + QString::number(v.value) +
                                QStringLiteral("分\n割合: ") + percentOf(static_cast<double>(v.value), whole);
            // The text is captured by value, since result is gone by the time the mouse reaches a
            // slice.
            connect(slice, &QPieSlice::hovered, this,
                    [view = page_.chartRate, tip](bool on) { showTip(view, on, tip); });
        }
        chart->addSeries(pie);
        enableLegendCheckBoxes(chart);
        // The legend has markers for a series only once the series belongs to the chart, so this
        // follows addSeries(). Marker i is taken to stand for slice i.
        const auto markers = chart->legend()->markers(pie);
        for (qsizetype i = 0; i < markers.size() && static_cast<size_t>(i) < result.slices.size(); ++i) {
            const auto& slice = result.slices[static_cast<size_t>(i)];
            setLegendText(markers[i],
                          percentText(toQString(slice.label), static_cast<double>(slice.value), whole));
            // sliceInLegend may be shorter than the slices; a slice beyond its end gets no legend
            // entry.
            markers[i]->setVisible(static_cast<size_t>(i) < result.sliceInLegend.size() &&
                                   result.sliceInLegend[static_cast<size_t>(i)]);
        }
    } else {
        auto* series = new QHorizontalPercentBarSeries(chart);
        // Total over all bands, used for the legend. The tool tips use the total of one band
        // instead: a user with 30 of 60 minutes in one product, and none of 140 in another, reads
        // 50.0% on the segment and 15.0% in the legend.
        double whole = 0;
        for (const auto& s : result.series) {
            for (const auto& v : s.values) {
                whole += static_cast<double>(v.value);
            }
        }
        const size_t users = result.users.size();
        for (size_t i = 0; i < result.series.size(); ++i) {
            auto* set = new QBarSet(toQString(result.series[i].title));
            // The users' series come first; a series behind them is drawn as unused time. With 3
            // users, series 0 to 2 take palette colours and series 3 the unused one.
            set->setColor(i < users ? paletteColor(static_cast<int>(i)) : unusedColor());
            for (const auto& v : result.series[i].values) {
                set->append(static_cast<qreal>(v.value));
            }
            series->append(set);
        }
        series->setLabelsVisible(false);
        // Each segment's user, product, minutes and share of its band.
        std::vector<QString> bands;
        if (settings.kind == engine::TRateKind::PerProduct) {
            for (const auto& p : settings.products) {
                bands.push_back(toQString(p.name));
            }
        } else {
            bands.push_back(QStringLiteral("全製品"));
        }
        // The lambda outlives compute(), so it holds its own copies of result and bands. The
        // series is the sender, so its pointer is valid whenever the signal arrives.
        connect(series, &QAbstractBarSeries::hovered, this,
                [this, series, result, bands](bool on, int index, QBarSet* set) {
                    const auto& all = result.series;
                    // The sets were appended in the order of result.series, so the position of a
                    // set is also the index of its figures.
                    const qsizetype i = series->barSets().indexOf(set);
                    if (!on || i < 0 || static_cast<size_t>(i) >= all.size() || index < 0 ||
                        static_cast<size_t>(index) >= all[static_cast<size_t>(i)].values.size()) {
                        showTip(page_.chartRate, false, {});
                        return;
                    }
                    const auto at = static_cast<size_t>(index);
                    // The share is taken within the hovered band, as that is what the 100 % bar
                    // shows.
                    double band = 0;
                    for (const auto& s : all) {
                        if (at < s.values.size()) {
                            band += static_cast<double>(s.values[at].value);
                        }
                    }
                    const auto& mine = all[static_cast<size_t>(i)];
                    const int64_t minutes = mine.values[at].value;
                    showTip(page_.chartRate, true,
                            QStringLiteral("ユーザー: ") + toQString(mine.title) +
                                QStringLiteral("\n製品: ") + (at < bands.size() ? bands[at] : QString()) +
                                QStringLiteral("\n時間: ") + QString::number(minutes) +
                                QStringLiteral("分\n割合: ") + percentOf(static_cast<double>(minutes), band));
                });
        chart->addSeries(series);
        auto* left = new QBarCategoryAxis(chart);
        if (settings.kind == engine::TRateKind::PerProduct) {
            for (const auto& p : settings.products) {
                left->append(toQString(p.name));
            }
        } else {
            left->append(QStringLiteral(" "));
        }
        chart->addAxis(left, Qt::AlignLeft);
        auto* bottom = new QValueAxis(chart);
        bottom->setTitleText(QStringLiteral("％"));
        bottom->setLabelFormat(QStringLiteral("%d"));
        chart->addAxis(bottom, Qt::AlignBottom);
        // An axis can be attached to a series only after both were added to the same chart, hence
        // the order of these calls.
        series->attachAxis(left);
        series->attachAxis(bottom);
        enableLegendCheckBoxes(chart);
        const auto markers = chart->legend()->markers(series);
        for (qsizetype i = 0; i < markers.size() && static_cast<size_t>(i) < result.series.size(); ++i) {
            const auto& s = result.series[static_cast<size_t>(i)];
            // A user's legend entry adds up the minutes of all bands, so in the per-product chart
            // it gives the share of the whole and not of one product.
            double part = 0;
            for (const auto& v : s.values) {
                part += static_cast<double>(v.value);
            }
            setLegendText(markers[i], percentText(toQString(s.title), part, whole));
            markers[i]->setVisible(s.inLegend);
        }
    }
    finishChart(page_.checkRate3D->isChecked());
}

QStringList TRateView::printHeading() const {
    return {QStringLiteral("稼働率"), periodText(page_.dtRateBegin, page_.dtRateEnd),
            QStringLiteral("絞り込み条件 ") + page_.frameRate->description()};
}

}  // namespace kova::ui
