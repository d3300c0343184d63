/*
 * Turns the minutes the engine adds up per user and product into a horizontal bar chart. The
 * controls wired in the constructor lead to TotalView(), which hands compute() to the base's
 * runReport(), where a cancel or an error ends in the message line. compute() copies the page's
 * choices into settings, lets the engine read inside a transaction, keeps the figures for the save
 * button in lastTable_, and only then replaces the chart.
 */
#include "ui/total_view.h"

#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFont>
#include <QFontMetrics>
#include <QHorizontalBarSeries>
#include <QHorizontalStackedBarSeries>
#include <QLabel>
#include <QLegend>
#include <QPushButton>
#include <QValueAxis>

#include "db/tdbmodule.h"
#include "db/transaction_guard.h"
#include "engine/name_dictionary.h"
#include "engine/report_total.h"
#include "tables/report_tables.h"
#include "ui/chart_helpers.h"
#include "ui/print_helpers.h"
#include "ui/range_frame.h"
#include "ui/report_host.h"
#include "ui/report_pages.h"

namespace kova::ui {

// The base is constructed before page_, so the chart has to come from the parameter page here.
TTotalView::TTotalView(TTotalPage& page, TReportHost& host, QObject* parent)
    : TChartReportView(host, page.chartTotal, Qt::Horizontal | Qt::Vertical, parent), page_(page) {
    connectControls(
        page_.btnTotalReset, page_.btnTotalPrint, page_.checkTotal3D, [this] { TotalView(); },
        [this] { TotalView(); });
    connectSave(page_.btnTotalSave, page_.chartTotal, [this] {
        return reportFileStem(QStringLiteral("使用時間累計"), page_.dtTotalBegin->dateTime(),
                              page_.dtTotalEnd->dateTime());
    });
}

void TTotalView::TotalView() {
    runReport(&page_, [this] { compute(); });
}

void TTotalView::compute() {
    db::TDBModule& dm = host_.DBModule();
    QChart* chart = page_.chartTotal->chart();
    engine::TTotalSettings settings;
    settings.begin = fromQDateTime(page_.dtTotalBegin->dateTime());
    settings.end = fromQDateTime(page_.dtTotalEnd->dateTime());
    settings.products = host_.GetLicensedProducts(settings.begin, settings.end);
    settings.now = clock();
    // A combo box with nothing selected reports -1, which becomes item 0.
    settings.item = std::max(0, page_.comboTotalKind->currentIndex());
    settings.frame = page_.frameTotal->filter();
    settings.aliases = aliases();

    // The figures first: a cancelled run leaves the chart of the last one.
    db::TransactionGuard work(dm.dbLocal, readOnly());
    const engine::TTotalResult result = engine::TotalView(settings, source(work.transaction()));
    // Ends the read before the drawing starts; if the engine throws, this is skipped and the guard
    // rolls back.
    work.commit();
    // Catches a cancel that came after the engine's last look. It must stay ahead of lastTable_
    // and clearChart(), so that the saved figures and the chart still belong to the same run.
    throwIfCancelled();
    lastTable_ = report::TotalTable(result, report::THeaders::Japanese);

    clearChart(chart);
    chart->setTitle(QString::fromUtf8(engine::TotalChartTitle(settings.item)));

    QAbstractBarSeries* series = nullptr;
    if (page_.comboTotalGraph->currentIndex() == 1) {
        series = new QHorizontalStackedBarSeries(chart);
    } else {
        series = new QHorizontalBarSeries(chart);
    }

    // Each set gets one value per user in the order of result.users, the order in which the
    // categories are added below; a different order would put bars beside the wrong names. minutes
    // is indexed by product, so it needs an entry for each one.
    for (size_t j = 0; j < result.products.size(); ++j) {
        auto* set = new QBarSet(toQString(result.products[j]));
        set->setColor(paletteColor(static_cast<int>(j)));
        set->setBorderColor(paletteColor(static_cast<int>(j)).darker(120));
        for (const auto& user : result.users) {
            set->append(static_cast<qreal>(user.minutes[j]));
        }
        series->append(set);
    }
    series->setLabelsVisible(false);
    chart->addSeries(series);
    auto* left = new QBarCategoryAxis(chart);
    setVerticalTitle(left, QStringLiteral("ユーザー＠ＰＣ"));
    for (const auto& user : result.users) {
        left->append(toQString(user.title));
    }
    chart->addAxis(left, Qt::AlignLeft);
    // A row per user high enough for its name (Japanese names take a taller fallback
    // font); with more users than the page holds, the chart grows and scrolls.
    const int row = QFontMetrics(QFont(japaneseFamily(), left->labelsFont().pointSize())).height() + 8;
    constexpr int titleAndAxis = 160;
    // With a row of 26 pixels, ten users need 160 + 10 * 26 = 420 pixels. Without users the 0
    // lifts the minimum an earlier run had set.
    page_.chartTotal->setMinimumHeight(
        result.users.empty() ? 0 : titleAndAxis + row * static_cast<int>(result.users.size()));
    auto* bottom = new QValueAxis(chart);
    // Counted by licences, a run of eight licences for an hour is 480 licence-minutes.
    bottom->setTitleText(host_.CountLicences() ? QStringLiteral("ライセンス時間（ライセンス×分）")
                                               : QStringLiteral("時間（分）"));
    bottom->setLabelFormat(QStringLiteral("%d"));
    chart->addAxis(bottom, Qt::AlignBottom);
    // Qt attaches an axis only to a series of the same chart, so addSeries() and both addAxis()
    // calls come first.
    series->attachAxis(left);
    series->attachAxis(bottom);
    if (!result.users.empty()) {
        // For a user with 30 and 45 minutes the axis must reach 45 side by side, but 75 when
        // stacked.
        qreal highest = 0;
        for (const auto& user : result.users) {
            qreal sum = 0;
            for (const int64_t m : user.minutes) {
                highest = std::max(highest, static_cast<qreal>(m));
                sum += static_cast<qreal>(m);
            }
            if (page_.comboTotalGraph->currentIndex() == 1) {
                highest = std::max(highest, sum);  // stacked: the bar is the sum
            }
        }
        // The floor of 1 keeps the range from collapsing when all minutes are zero.
        setCountRange(bottom, static_cast<int>(std::max<qreal>(highest, 1)));
    }
    // Comes last because it records the axis ranges as the ones that undoing a zoom returns to.
    finishChart(page_.checkTotal3D->isChecked());
}

QStringList TTotalView::printHeading() const {
    return {QStringLiteral("使用時間累計"), periodText(page_.dtTotalBegin, page_.dtTotalEnd),
            QStringLiteral("絞り込み条件 ") + page_.frameTotal->description()};
}

}  // namespace kova::ui
