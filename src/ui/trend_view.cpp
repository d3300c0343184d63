#include "ui/trend_view.h"

#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeAxis>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLegend>
#include <QLineSeries>
#include <QPushButton>
#include <QRadioButton>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <map>

#include "db/tdbmodule.h"
#include "db/transaction_guard.h"
#include "engine/name_dictionary.h"
#include "engine/report_trend.h"
#include "tables/report_tables.h"
#include "ui/chart_helpers.h"
#include "ui/print_helpers.h"
#include "ui/range_frame.h"
#include "ui/report_host.h"
#include "ui/report_pages.h"

namespace kova::ui {

namespace {

// The title is read as UTF-8 but the formats as Latin-1, so the formats must stay free of Japanese
// text. Several full formats are separated by '|' and split in compute.
struct UnitAxis {
    const char* title;
    const char* format;
    int64_t incrementMs;
    // Bar labels that carry the full date, for periods over which the unit's own
    // label repeats (the same day of the month in two months, the same month day).
    const char* fullFormats;
};

UnitAxis unitAxis(engine::TTrendUnit unit) {
    switch (unit) {
        case engine::TTrendUnit::Month:
            // The 30 days serve only to work out the number of ticks on the line chart's axis. No
            // full format is needed, since year and month already tell the buckets apart.
            return {"月", "yyyy/MM", 30 * TDateTime::msPerDay, ""};
        case engine::TTrendUnit::Day:
            return {"日", "M/d", TDateTime::msPerDay, "yyyy/M/d"};
        case engine::TTrendUnit::Hour:
        default:
            return {"時間", "(d) h:mm", TDateTime::msPerHour, "M/d h:mm|yyyy/M/d h:mm"};
    }
}

}  // namespace

TTransView::TTransView(TTransPage& page, TReportHost& host, QObject* parent)
    : TChartReportView(host, page.chartTrans, Qt::Horizontal, parent), page_(page) {
    connectControls(
        page_.btnTransReset, page_.btnTransPrint, page_.checkTrans3D, [this] { TransView(true); },
        [this] { TransView(false); });
    connectSave(page_.btnTransSave, page_.chartTrans, [this] {
        return reportFileStem(QStringLiteral("使用数推移"), page_.dtTransBegin->dateTime(),
                              page_.dtTransEnd->dateTime());
    });
}

void TTransView::TransView(bool rebuild) {
    runReport(&page_, [this, rebuild] { compute(rebuild); });
}

void TTransView::compute(bool rebuild) {
    db::TDBModule& dm = host_.DBModule();
    QChart* chart = page_.chartTrans->chart();
    engine::TTrendSettings settings;
    settings.unit = page_.radioTransMonth->isChecked() ? engine::TTrendUnit::Month
                    : page_.radioTransDay->isChecked() ? engine::TTrendUnit::Day
                                                       : engine::TTrendUnit::Hour;
    settings.method =
        page_.radioTransAve->isChecked() ? engine::TTrendMethod::Average : engine::TTrendMethod::Maximum;
    const std::vector<engine::TLicensedProduct> licensed = host_.GetLicensedProducts(
        fromQDateTime(page_.dtTransBegin->dateTime()), fromQDateTime(page_.dtTransEnd->dateTime()));
    if (rebuild) {
        item_ = std::max(0, page_.comboTransKind->currentIndex());
        bars_ = page_.comboTransGraph->currentIndex() == 1;
        products_.clear();
        largest_ = 0;
        for (const auto& p : licensed) {
            products_.push_back(p.name);
            largest_ = std::max(largest_, p.licence);
        }
    }
    settings.item = item_;
    settings.products = products_;
    settings.licensed.emplace();
    for (const auto& p : licensed) {
        settings.licensed->push_back(p.name);
    }
    // The owned lines follow the products' present counts, looked up by name as the
    // series were made at the last rebuild.
    for (const std::string& name : products_) {
        const auto found = std::find_if(licensed.begin(), licensed.end(),
                                        [&](const engine::TLicensedProduct& p) { return p.name == name; });
        settings.owned.push_back(found == licensed.end() ? 0 : found->licence);
    }
    settings.begin = fromQDateTime(page_.dtTransBegin->dateTime());
    settings.end = fromQDateTime(page_.dtTransEnd->dateTime());
    settings.now = clock();
    settings.stepSeconds = std::max(2, host_.TransitionSpan());
    settings.frame = page_.frameTrans->filter();
    const engine::TTrendItem& item = engine::TrendItem(settings.item);
    const UnitAxis axis = unitAxis(settings.unit);

    // The figures first: a cancelled run leaves the chart of the last one.
    db::TransactionGuard work(dm.dbLocal, readOnly());
    const engine::TTrendResult result = engine::TransView(settings, source(work.transaction()));
    work.commit();
    throwIfCancelled();
    lastTable_ = report::TrendTable(result, report::THeaders::Japanese);

    // The chart is rebuilt with every run: series, titles and axes follow the
    // last rebuild's choices, the bottom axis the current period.
    clearChart(chart);
    chart->setTitle(QString::fromUtf8(item.chartTitle));
    auto* left = new QValueAxis(chart);
    setVerticalTitle(left, QString::fromUtf8(item.axisTitle));
    left->setLabelFormat(QStringLiteral("%d"));
    chart->addAxis(left, Qt::AlignLeft);

    double highest = 0;
    int ownedTop = 0;  // the most licences owned at any moment of the period
    for (const auto& s : result.series) {
        for (const auto& p : s.points) {
            highest = std::max(highest, p.value);
        }
        for (const auto& p : s.owned) {
            ownedTop = std::max(ownedTop, static_cast<int>(p.value));
        }
    }
    // A product's licences owned as a dashed line in its colour, without a legend entry.
    auto addOwnedLine = [&](size_t i, const QList<QPointF>& points, QAbstractAxis* bottom) {
        auto* series = new QLineSeries(chart);
        series->setObjectName(QStringLiteral("licencesOwned"));
        series->setName(toQString(result.series[i].product) + QStringLiteral(" 保有数"));
        series->setPen(QPen(paletteColor(static_cast<int>(i)), 1.5, Qt::DashLine));
        series->replace(points);
        chart->addSeries(series);
        series->attachAxis(bottom);
        series->attachAxis(left);
        hideLegendEntries(chart, series);
        return series;
    };
    if (bars_) {
        // Bars stand on categories: every bucket start that any product has.
        std::map<int64_t, TDateTime> buckets;
        for (const auto& s : result.series) {
            for (const auto& p : s.points) {
                buckets.emplace(p.time.milliseconds(), p.time);
            }
        }
        std::vector<QDateTime> starts;
        for (const auto& [ms, time] : buckets) {
            starts.push_back(toQDateTime(time));
        }
        QStringList formats{QString::fromLatin1(axis.format)};
        if (*axis.fullFormats != '\0') {
            formats += QString::fromLatin1(axis.fullFormats).split(QLatin1Char('|'));
        }
        const QStringList labels = distinctTimeLabels(starts, formats);
        auto* series = new QBarSeries(chart);
        for (size_t i = 0; i < result.series.size(); ++i) {
            auto* set = new QBarSet(toQString(result.series[i].product));
            set->setColor(paletteColor(static_cast<int>(i)));
            set->setPen(Qt::NoPen);
            std::map<int64_t, qreal> values;
            for (const auto& p : result.series[i].points) {
                values[p.time.milliseconds()] = static_cast<qreal>(p.value);
            }
            for (const auto& [ms, time] : buckets) {
                const auto v = values.find(ms);
                set->append(v == values.end() ? 0 : v->second);
            }
            series->append(set);
        }
        chart->addSeries(series);
        auto* bottom = newBarLabelAxis(chart, labels);
        bottom->setTitleText(QString::fromUtf8(axis.title));
        chart->addAxis(bottom, Qt::AlignBottom);
        series->attachAxis(bottom);
        series->attachAxis(left);
        // Across the bars the licences owned step from bar to bar: each bar's width at
        // the count in force at its bucket's start.
        if (!item.refusalRule) {
            for (size_t i = 0; i < result.series.size(); ++i) {
                const auto& owned = result.series[i].owned;
                if (owned.empty()) {
                    continue;
                }
                QList<QPointF> points;
                qreal x = 0;
                for (const auto& [ms, time] : buckets) {
                    const auto after = std::upper_bound(
                        owned.begin(), owned.end(), time,
                        [](TDateTime t, const engine::TTrendPoint& p) { return t < p.time; });
                    const qreal v = static_cast<qreal>(after == owned.begin() ? owned.front().value
                                                                              : std::prev(after)->value);
                    points.append({x - 0.5, v});
                    points.append({x + 0.5, v});
                    x += 1;
                }
                if (!points.isEmpty()) {
                    addOwnedLine(i, points, bottom);
                }
            }
        }
    } else {
        auto* bottom = new QDateTimeAxis(chart);
        bottom->setTitleText(QString::fromUtf8(axis.title));
        bottom->setFormat(QString::fromLatin1(axis.format));
        const int64_t span = TDateTime::millisecondsBetween(settings.begin, settings.end);
        bottom->setTickCount(dateTickCount(span, axis.incrementMs));
        bottom->setRange(toQDateTime(settings.begin), toQDateTime(settings.end));
        chart->addAxis(bottom, Qt::AlignBottom);
        const qreal sampledTo = chartTime(settings.end < settings.now ? settings.end : settings.now);
        for (size_t i = 0; i < result.series.size(); ++i) {
            auto* series = new QLineSeries(chart);
            series->setName(toQString(result.series[i].product));
            series->setPen(QPen(paletteColor(static_cast<int>(i)), 2, Qt::SolidLine));
            std::vector<TStepPoint> points;
            for (const auto& p : result.series[i].points) {
                points.push_back({chartTime(p.time), static_cast<qreal>(p.value)});
            }
            setStairPoints(series, points);
            // The last bucket's level holds to the end of the sampling, so that the
            // line does not end in a bare step.
            if (!points.empty() && points.back().x < sampledTo) {
                series->append(sampledTo, points.back().y);
            }
            chart->addSeries(series);
            series->attachAxis(bottom);
            series->attachAxis(left);
        }
        // The licences owned of each product as a dashed line in its colour, stepping
        // where a change of the count falls inside the period, coming and going with its
        // product's line.
        if (!item.refusalRule) {
            const auto lines = chart->series();
            for (size_t i = 0; i < result.series.size() && i < static_cast<size_t>(lines.size()); ++i) {
                const auto& owned = result.series[i].owned;
                if (owned.empty()) {
                    continue;
                }
                QList<QPointF> points;
                for (const auto& p : owned) {
                    if (!points.isEmpty()) {
                        points.append({chartTime(p.time), points.last().y()});
                    }
                    points.append({chartTime(p.time), static_cast<qreal>(p.value)});
                }
                points.append({chartTime(settings.end), points.last().y()});
                auto* line = lines[static_cast<qsizetype>(i)];
                QLineSeries* series = addOwnedLine(i, points, bottom);
                connect(line, &QAbstractSeries::visibleChanged, series, [chart, line, series] {
                    series->setVisible(line->isVisible());
                    hideLegendEntries(chart, series);
                });
            }
        }
    }
    // Whole-number ticks, each label once, one above the largest value drawn: a peak
    // above the licences owned is not cut to the axis, and a line at the top is not
    // hidden under the plot's edge. For the counts of use the licences owned stay in
    // view too, so that the scale does not jump between quiet and busy periods.
    int top = static_cast<int>(std::ceil(highest)) + 1;
    if (!item.refusalRule && std::max(largest_, ownedTop) > 0) {
        top = std::max(top, std::max(largest_, ownedTop) + 1);
    }
    setCountRange(left, top);
    finishChart(page_.checkTrans3D->isChecked());
}

// Reads period and filter from the page when called, not from the last run's settings.
QStringList TTransView::printHeading() const {
    return {QStringLiteral("使用数推移"), periodText(page_.dtTransBegin, page_.dtTransEnd),
            QStringLiteral("絞り込み条件 ") + page_.frameTrans->description()};
}

}  // namespace kova::ui
