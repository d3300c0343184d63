// The trend, utilisation rate and cumulative time views: computed values in the
// chart series, titles and axes.
#include <QAbstractBarSeries>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateTimeAxis>
#include <QDateTimeEdit>
#include <QGraphicsTextItem>
#include <QHorizontalBarSeries>
#include <QHorizontalPercentBarSeries>
#include <QHorizontalStackedBarSeries>
#include <QImage>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPieSeries>
#include <QPieSlice>
#include <QPrintPreviewDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QTimeEdit>
#include <QValueAxis>
#include <cmath>
#include <cstdlib>

#include "ui/range_frame.h"

#include "ui/chart_helpers.h"
#include "ui/print_helpers.h"
#include "ui/rate_view.h"
#include "ui/report_pages.h"
#include "ui/total_view.h"
#include "ui/trend_view.h"
#include "view_fixture.h"

namespace kova::test {
namespace {

// Copies the set's values in order, so that a whole set compares in one check; an empty set gives
// an empty list.
QList<qreal> values(const QBarSet* set) {
    QList<qreal> out;
    for (qsizetype i = 0; i < set->count(); ++i) {
        out << set->at(i);
    }
    return out;
}

// One product with 3 licences and one session from 10:30 to 11:15 in a period from 10:00 to 12:00,
// so the session touches both hour buckets. Tests add to this or move the period before they click
// btnTransReset.
class TrendViewTest : public ViewTest {
  protected:
    void SetUp() override {
        ViewTest::SetUp();
        page = std::make_unique<ui::TTransPage>();
        view = std::make_unique<ui::TTransView>(*page, *host);
        // The view takes the current time from this hook. 18:00 lies after the period's end, so
        // the sampling covers the whole period whatever the machine's clock says.
        view->clock = [] { return at(18); };
        page->dtTransBegin->setDateTime(ui::toQDateTime(at(10)));
        page->dtTransEnd->setDateTime(ui::toQDateTime(at(12)));
        addProduct("CADPRO", 3);
        addSession({at(10, 30), at(11, 15), "CADPRO", "ann", "PC01"});
    }
    void TearDown() override {
        // The view was built on references to the page and the host, so it goes before the page,
        // and the base class cleans up last.
        view.reset();
        page.reset();
        ViewTest::TearDown();
    }
    std::unique_ptr<ui::TTransPage> page;
    std::unique_ptr<ui::TTransView> view;
};

// The session overlaps both hours, so each bucket's maximum is 1. Two buckets give four points:
// the level at 10:00, the end of the first and start of the second at 11:00, and the end at 12:00.
// The checks follow the click directly, so the view must have queried and drawn before click()
// returns.
TEST_F(TrendViewTest, MaximaPerHourReachTheStairLine) {
    page->btnTransReset->click();
    QChart* chart = page->chartTrans->chart();
    EXPECT_EQ(chart->title(), "使用（借用）数推移");
    // The product's line, then its licences owned (no legend entry of its own).
    ASSERT_EQ(chart->series().size(), 2);
    auto* line = qobject_cast<QLineSeries*>(chart->series()[0]);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->name(), "CADPRO");
    EXPECT_EQ(chart->series()[1]->objectName(), "licencesOwned");
    // The last bucket's level runs on to the end of the sampling, not a bare step.
    EXPECT_EQ(line->points(), QList<QPointF>({{ui::chartTime(at(10)), 1},
                                              {ui::chartTime(at(11)), 1},
                                              {ui::chartTime(at(11)), 1},
                                              {ui::chartTime(at(12)), 1}}));
    auto* bottom = qobject_cast<QDateTimeAxis*>(chart->axes(Qt::Horizontal).first());
    ASSERT_NE(bottom, nullptr);
    EXPECT_EQ(bottom->format(), "(d) h:mm");
    EXPECT_EQ(bottom->titleText(), "時間");
    EXPECT_EQ(bottom->min(), ui::toQDateTime(at(10)));
    EXPECT_EQ(bottom->max(), ui::toQDateTime(at(12)));
    auto* left = qobject_cast<QValueAxis*>(chart->axes(Qt::Vertical).first());
    EXPECT_EQ(left->titleText(), "使用（借用）数");
    // The highest thing drawn is the owned line at 3, not the usage at 1, and the axis ends one
    // above it.
    EXPECT_EQ(left->max(), 4);
    EXPECT_TRUE(host->toolBarWidget.isEnabled());
    EXPECT_TRUE(page->isEnabled());
}

// The session fills 10:30 to 11:00 of the first hour and 11:00 to 11:15 of the second, which gives
// a half and a quarter. The first click builds a line chart, so the later switch to bars has
// something to replace.
TEST_F(TrendViewTest, AveragesAsBarsAfterARebuild) {
    page->btnTransReset->click();
    page->radioTransAve->setChecked(true);
    page->comboTransGraph->setCurrentIndex(1);
    view->TransView(false);  // the kind changes only with a rebuild
    EXPECT_NE(qobject_cast<QLineSeries*>(page->chartTrans->chart()->series().value(0)), nullptr);
    page->btnTransReset->click();
    auto* bars = qobject_cast<QBarSeries*>(page->chartTrans->chart()->series().value(0));
    ASSERT_NE(bars, nullptr);
    ASSERT_EQ(bars->count(), 1);
    // 30 of 60 and 15 of 60 samples, with their decimals.
    EXPECT_EQ(values(bars->barSets()[0]), QList<qreal>({0.5, 0.25}));
    // Bars stand on a category axis rather than a date-time axis. The cast gives null for another
    // type, so the assertion checks the type and guards the use below.
    auto* bottom = qobject_cast<QCategoryAxis*>(page->chartTrans->chart()->axes(Qt::Horizontal).first());
    ASSERT_NE(bottom, nullptr);
    EXPECT_EQ(ui::barLabels(bottom), QStringList({"(14) 10:00", "(14) 11:00"}));
}

// Over more than a month the hour unit's "(d) h:mm" repeats (the 5th of two months);
// labels that read the same would not tell the bars apart, so they then carry the full
// date.
TEST_F(TrendViewTest, BarLabelsCarryTheDateWhereTheUnitRepeats) {
    // The unit chooses the radio button, and first is the label expected on the leftmost bar. In
    // the last case month and day would not be enough either, since 1 December occurs in both 2025
    // and 2026; that is why its label carries the year.
    struct Case {
        const char* name;
        QDateTime begin;
        QDateTime end;
        int unit;  // 1 day, 2 hour
        QString first;
    } cases[] = {
        {"hours over a day", ui::toQDateTime(at(10)), ui::toQDateTime(at(12)), 2, "(14) 10:00"},
        {"hours over six weeks", QDateTime(QDate(2026, 11, 1), QTime(0, 0)),
         QDateTime(QDate(2026, 12, 14), QTime(0, 0)), 2, "11/1 0:00"},
        {"days over a year", QDateTime(QDate(2025, 12, 1), QTime(0, 0)),
         QDateTime(QDate(2026, 12, 14), QTime(0, 0)), 1, "2025/12/1"},
    };
    host->span = 3600;
    page->comboTransGraph->setCurrentIndex(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (c.unit == 1 ? page->radioTransDay : page->radioTransHour)->setChecked(true);
        page->dtTransBegin->setDateTime(c.begin);
        page->dtTransEnd->setDateTime(c.end);
        page->btnTransReset->click();
        auto* bars = qobject_cast<QBarSeries*>(page->chartTrans->chart()->series().value(0));
        ASSERT_NE(bars, nullptr);
        auto* bottom = qobject_cast<QCategoryAxis*>(page->chartTrans->chart()->axes(Qt::Horizontal).first());
        ASSERT_NE(bottom, nullptr);
        const QStringList labels = ui::barLabels(bottom);
        EXPECT_EQ(labels.size(), bars->barSets()[0]->count()) << "one label per bar";
        // The set drops duplicates, so equal sizes mean that no two bars share a label.
        EXPECT_EQ(QSet<QString>(labels.begin(), labels.end()).size(), labels.size()) << "each label once";
        EXPECT_EQ(labels.value(0), c.first);
    }
}

// The value axis reaches above the largest value drawn, whatever the licences owned
// and the chart kind, so that a peak is neither cut to the axis nor hidden under the
// plot's top edge.
TEST_F(TrendViewTest, TheValueAxisRisesAboveThePeaks) {
    // Six at once between 10:40 and 10:50 with 3 owned.
    for (int i = 0; i < 5; ++i) {
        // Together with ann's session from SetUp, which runs from 10:30 to 11:15, these five make
        // six at once.
        addSession({at(10, 40), at(10, 50), "CADPRO", "u" + std::to_string(i), "PC1" + std::to_string(i)});
    }
    // The final -1 marks a refusal, which starts and ends at the same moment. These two count for
    // item 3 and leave the usage peak at 6.
    addSession({at(10, 5), at(10, 5), "CADPRO", "bob", "PC02", -1});
    addSession({at(10, 5), at(10, 5), "CADPRO", "cid", "PC03", -1});
    for (const int kind : {0, 1}) {
        for (const int item : {0, 1, 3}) {
            SCOPED_TRACE("kind " + std::to_string(kind) + ", item " + std::to_string(item));
            page->comboTransGraph->setCurrentIndex(kind);
            page->comboTransKind->setCurrentIndex(item);
            page->btnTransReset->click();
            QChart* chart = page->chartTrans->chart();
            auto* left = qobject_cast<QValueAxis*>(chart->axes(Qt::Vertical).value(0));
            ASSERT_NE(left, nullptr);
            qreal highest = 0;
            // Both kinds of series are scanned in each chart, because a bar chart can also hold
            // the owned licences as a line.
            for (QAbstractSeries* s : chart->series()) {
                if (auto* line = qobject_cast<QLineSeries*>(s)) {
                    for (const QPointF& p : line->points()) {
                        highest = std::max(highest, p.y());
                    }
                } else if (auto* bars = qobject_cast<QBarSeries*>(s)) {
                    for (QBarSet* set : bars->barSets()) {
                        for (const qreal v : values(set)) {
                            highest = std::max(highest, v);
                        }
                    }
                }
            }
            // The owned line at 3 is scanned too, but stays under the six sessions. For the
            // refusals it would lift the result from 2 to 3, so this check also fails if that line
            // is drawn there.
            EXPECT_EQ(highest, item == 3 ? 2 : 6);
            EXPECT_GT(left->max(), highest);
            EXPECT_GE(left->max(), 1);
        }
    }
}

// A raise of the licences owned inside the period steps the dashed owned line on the
// raise's day; the line has no legend entry, and the refusal counts have none.
TEST_F(TrendViewTest, TheOwnedLineStepsWhereTheLicencesOwnedChanged) {
    // The dated rows decide the line's levels: it has to start at 2 although the product was added
    // with 3 licences.
    cacheExec("insert into PRODUCT_LICENCE(PRODUCT, VALIDFROM, LICENCE) values ('CADPRO', '2026-12-01', 2)");
    cacheExec("insert into PRODUCT_LICENCE(PRODUCT, VALIDFROM, LICENCE) values ('CADPRO', '2026-12-15', 3)");
    // The period is about to be stretched to the 16th. With the clock left at 18:00 on the 14th
    // the sampling would stop there, before the raise.
    view->clock = [] { return at(18, 0, 16); };
    page->dtTransEnd->setDateTime(ui::toQDateTime(at(12, 0, 16)));
    page->btnTransReset->click();
    QChart* chart = page->chartTrans->chart();
    QLineSeries* owned = nullptr;
    for (QAbstractSeries* s : chart->series()) {
        // Looked up by object name, since its place in the list depends on how many products are
        // drawn.
        if (s->objectName() == "licencesOwned") {
            owned = qobject_cast<QLineSeries*>(s);
            // The legend makes a marker for each series it knows, so a line is kept out of the
            // legend by hiding its marker.
            for (QLegendMarker* m : chart->legend()->markers(s)) {
                EXPECT_FALSE(m->isVisible());
            }
        }
    }
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(owned->name(), "CADPRO 保有数");
    EXPECT_EQ(owned->pen().style(), Qt::DashLine);
    // Two points share midnight of the 15th, the old level's end and the new level's start, which
    // draws the step as a vertical edge.
    EXPECT_EQ(owned->points(), QList<QPointF>({{ui::chartTime(at(10)), 2},
                                               {ui::chartTime(at(0, 0, 15)), 2},
                                               {ui::chartTime(at(0, 0, 15)), 3},
                                               {ui::chartTime(at(12, 0, 16)), 3}}));
    EXPECT_GE(qobject_cast<QValueAxis*>(chart->axes(Qt::Vertical).first())->max(), 4);

    // A rebuild with the refusals in the same chart view must also remove the owned line left from
    // the first build.
    page->comboTransKind->setCurrentIndex(3);
    page->btnTransReset->click();
    for (QAbstractSeries* s : page->chartTrans->chart()->series()) {
        EXPECT_NE(s->objectName(), "licencesOwned") << "refusals are not measured against the licences owned";
    }
}

// As bars the licences owned run across each bar at the count in force at its bucket's
// start, a raise on the 15th from that day's bar on; refusals have no such line.
TEST_F(TrendViewTest, TheOwnedLineCrossesTheBarsAtTheCountInForce) {
    cacheExec("insert into PRODUCT_LICENCE(PRODUCT, VALIDFROM, LICENCE) values ('CADPRO', '2026-12-01', 2)");
    cacheExec("insert into PRODUCT_LICENCE(PRODUCT, VALIDFROM, LICENCE) values ('CADPRO', '2026-12-15', 3)");
    // Midnight of the 18th lies past the period's end on the 17th, so none of the day bars is cut
    // short.
    view->clock = [] { return at(0, 0, 18); };
    page->radioTransDay->setChecked(true);
    page->comboTransGraph->setCurrentIndex(1);
    page->dtTransBegin->setDateTime(ui::toQDateTime(at(0, 0, 14)));
    page->dtTransEnd->setDateTime(ui::toQDateTime(at(0, 0, 17)));
    page->btnTransReset->click();
    QChart* chart = page->chartTrans->chart();
    auto* bars = qobject_cast<QBarSeries*>(chart->series().value(0));
    ASSERT_NE(bars, nullptr);
    // The end is exclusive: midnight of the 14th to midnight of the 17th gives bars for the 14th,
    // 15th and 16th.
    ASSERT_EQ(bars->barSets()[0]->count(), 3);
    QLineSeries* owned = nullptr;
    for (QAbstractSeries* s : chart->series()) {
        if (s->objectName() == "licencesOwned") {
            owned = qobject_cast<QLineSeries*>(s);
            for (QLegendMarker* m : chart->legend()->markers(s)) {
                EXPECT_FALSE(m->isVisible());
            }
        }
    }
    ASSERT_NE(owned, nullptr);
    EXPECT_EQ(owned->name(), "CADPRO 保有数");
    EXPECT_EQ(owned->pen().style(), Qt::DashLine);
    // Bar number i reaches from i - 0.5 to i + 0.5, and each bar contributes two points. The 14th
    // has 2 licences, the 15th and 16th have 3. The point at 1.5 appears twice because a bar
    // boundary is written even where the level stays the same.
    EXPECT_EQ(owned->points(), QList<QPointF>({{-0.5, 2}, {0.5, 2}, {0.5, 3}, {1.5, 3}, {1.5, 3}, {2.5, 3}}));
    // The points are given in bar positions, not times, so they fit the bars only on the same
    // horizontal axis.
    EXPECT_EQ(owned->attachedAxes().value(0), chart->axes(Qt::Horizontal).value(0)) << "on the bars' axis";
    EXPECT_GE(qobject_cast<QValueAxis*>(chart->axes(Qt::Vertical).first())->max(), 4);

    page->comboTransKind->setCurrentIndex(3);
    page->btnTransReset->click();
    for (QAbstractSeries* s : page->chartTrans->chart()->series()) {
        EXPECT_NE(s->objectName(), "licencesOwned") << "refusals are not measured against the licences owned";
    }
}

// Each line's last level holds to the end of its last bucket: the period's end, or now
// while the period runs on.
TEST_F(TrendViewTest, TheLastStepRunsToTheEndOfTheSampling) {
    // The sampling ends at the earlier of the clock and the period's end. At 18:00 the line runs
    // to 12:00; at 11:40, inside the second bucket, it stops at 11:40.
    for (const auto& [now, end] : {std::pair{at(18), at(12)}, std::pair{at(11, 40), at(11, 40)}}) {
        // The value is copied under its own name, because a structured binding cannot be captured
        // directly before C++20.
        view->clock = [now = now] { return now; };
        page->btnTransReset->click();
        auto* line = qobject_cast<QLineSeries*>(page->chartTrans->chart()->series().value(0));
        ASSERT_NE(line, nullptr);
        const QList<QPointF> points = line->points();
        ASSERT_GE(points.size(), 2);
        EXPECT_EQ(points.last().x(), ui::chartTime(end));
        EXPECT_EQ(points.last().y(), points[points.size() - 2].y()) << "a level, not a step";
        // With the equal heights checked above, this makes the last piece a horizontal line of
        // some length rather than a single point.
        EXPECT_LT(points[points.size() - 2].x(), points.last().x());
    }
}

// The refusal counts scale the axis themselves; small counts still tick on whole
// numbers, so that no label repeats.
TEST_F(TrendViewTest, RefusalAxisTicksOnWholeNumbers) {
    addSession({at(10, 5), at(10, 5), "CADPRO", "bob", "PC02", -1});
    addSession({at(10, 5), at(10, 5), "CADPRO", "cid", "PC03", -1});
    page->comboTransKind->setCurrentIndex(3);
    page->btnTransReset->click();
    auto* left = qobject_cast<QValueAxis*>(page->chartTrans->chart()->axes(Qt::Vertical).value(0));
    ASSERT_NE(left, nullptr);
    EXPECT_GE(left->max(), 2);
    // The tick count includes both ends, so there is one interval fewer: 0 to 2 with three ticks
    // gives a step of 1, while five ticks would give 0.5 and fail.
    const qreal step = (left->max() - left->min()) / (left->tickCount() - 1);
    EXPECT_EQ(step, std::floor(step));
    EXPECT_GE(step, 1);
}

// The licences vanish after the chart was built, and the next redraw comes from the 3D box instead
// of btnTransReset. The series made by the last rebuild stays in the chart under its name but
// loses its points, so no outdated line remains.
TEST_F(TrendViewTest, ASeriesWhoseProductLostItsLicencesIsEmptied) {
    page->btnTransReset->click();
    serverExec("update PRODUCT set LICENCE = 0");
    page->checkTrans3D->click();
    auto* line = qobject_cast<QLineSeries*>(page->chartTrans->chart()->series().value(0));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->name(), "CADPRO");
    EXPECT_TRUE(line->points().isEmpty());
    EXPECT_TRUE(ui::view3D(page->chartTrans->chart()));
}

TEST_F(TrendViewTest, PrintsTheChartWithTheOwnerRightAligned) {
    page->btnTransReset->click();
    // The owner's name also comes through a hook, so the expected text does not depend on any
    // stored licence data.
    view->ownerName = [] { return QStringLiteral("Owner Ltd."); };
    QString during;
    // The handler stands in for the user at the preview and looks at the chart while printing is
    // under way. If it never ran, the text would stay empty and the check below would fail.
    ui::TPrintPreview::setHandler([&](QPrintPreviewDialog& d) {
        during = ui::chartSubtitle(page->chartTrans);
        EXPECT_EQ(d.windowTitle(), "印刷プレビュー");
    });
    page->btnTransPrint->click();
    // The handler refers to local variables of this test, so it must be gone before they are.
    ui::TPrintPreview::setHandler({});
    EXPECT_EQ(during, "Owner Ltd.");
    // The owner's name is a subtitle for the printout alone; the chart on screen must be without
    // it again afterwards.
    EXPECT_TRUE(ui::chartSubtitle(page->chartTrans).isEmpty());
}

// Two licences over one hour make a capacity of 120 licence minutes. ann's half hour uses 30 of
// them, so the plain case is 25 % used and 75 % unused.
class RateViewTest : public ViewTest {
  protected:
    void SetUp() override {
        ViewTest::SetUp();
        page = std::make_unique<ui::TRatePage>();
        view = std::make_unique<ui::TRateView>(*page, *host);
        view->clock = [] { return at(18); };
        page->dtRateBegin->setDateTime(ui::toQDateTime(at(10)));
        page->dtRateEnd->setDateTime(ui::toQDateTime(at(11)));
        addProduct("CADPRO", 2);
        addSession({at(10), at(10, 30), "CADPRO", "ann", "PC01"});
        page->cboxRateBlank->setChecked(true);
    }
    void TearDown() override {
        view.reset();
        page.reset();
        ViewTest::TearDown();
    }
    std::unique_ptr<ui::TRatePage> page;
    std::unique_ptr<ui::TRateView> view;
};

TEST_F(RateViewTest, OverallBandSharesTheCapacityWithPercentagesInTheLegend) {
    page->btnRateReset->click();
    QChart* chart = page->chartRate->chart();
    EXPECT_EQ(chart->title(), "稼働率－全体");
    auto* bars = qobject_cast<QHorizontalPercentBarSeries*>(chart->series().value(0));
    ASSERT_NE(bars, nullptr);
    ASSERT_EQ(bars->count(), 2);
    EXPECT_EQ(bars->barSets()[0]->label(), "ann@PC01");
    EXPECT_EQ(bars->barSets()[1]->label(), "未使用");
    const qreal used = bars->barSets()[0]->at(0);
    const qreal unused = bars->barSets()[1]->at(0);
    // A percent bar scales its values itself, so the check is on their ratio and holds whatever
    // unit the view feeds in.
    EXPECT_DOUBLE_EQ(used * 4, used + unused);  // 25 % used
    // A bar series has one marker per bar set, in the order of the sets, so the indexes here match
    // those above.
    const auto markers = chart->legend()->markers(bars);
    EXPECT_EQ(ui::legendText(markers[0]), "ann@PC01 25.0%");
    EXPECT_EQ(ui::legendText(markers[1]), "未使用 75.0%");
    EXPECT_EQ(qobject_cast<QValueAxis*>(chart->axes(Qt::Horizontal).first())->titleText(), "％");
}

TEST_F(RateViewTest, PieAndPerProductKinds) {
    page->comboRateGraph->setCurrentIndex(1);
    page->btnRateReset->click();
    auto* pie = qobject_cast<QPieSeries*>(page->chartRate->chart()->series().value(0));
    ASSERT_NE(pie, nullptr);
    ASSERT_EQ(pie->count(), 2);
    EXPECT_EQ(pie->slices()[1]->label(), "未使用");
    // 30 used against 90 unused minutes, hence the factor of three.
    EXPECT_DOUBLE_EQ(pie->slices()[0]->value() * 3, pie->slices()[1]->value());

    addProduct("VIEWER", 1);
    page->comboRateGraph->setCurrentIndex(2);
    page->btnRateReset->click();
    QChart* chart = page->chartRate->chart();
    EXPECT_EQ(chart->title(), "稼働率－製品別");
    auto* bars = qobject_cast<QHorizontalPercentBarSeries*>(chart->series().value(0));
    // In this kind a bar set is a user and the index within it is a product, so at(1) means
    // VIEWER. A user without minutes there holds a 0, which keeps the indexes of all sets in line.
    ASSERT_NE(bars, nullptr);
    ASSERT_EQ(bars->barSets()[0]->count(), 2);  // one band per product
    EXPECT_EQ(bars->barSets()[0]->at(1), 0);    // ann did not use VIEWER
    EXPECT_GT(bars->barSets()[1]->at(1), 0);    // all of VIEWER stayed unused
    EXPECT_EQ(qobject_cast<QBarCategoryAxis*>(chart->axes(Qt::Vertical).first())->categories(),
              QStringList({"CADPRO", "VIEWER"}));
}

TEST_F(RateViewTest, TheLegendListsTheUsersWithMinutesAndTheUnusedShare) {
    addSession({at(5), at(6), "CADPRO", "dan", "PC02"});       // outside the period: not a user of it
    addSession({at(10), at(10, 5), "CADPRO", "eve", "PC04"});  // before the band: 0 minutes
    // The empty end leaves the session open. It counts as use up to the end of the period, so cid
    // belongs in the legend.
    addSession({at(10), {}, "CADPRO", "cid", "PC03", 0});
    addProduct("VIEWER", 1);
    addSession({at(10, 5), at(10, 50), "VIEWER", "fay", "PC05"});
    page->frameRate->radioRange->setChecked(true);  // 07:00 to 21:00
    // The daily band now starts at 10:10. ann still has 20 minutes until 10:30 and fay 40 until
    // 10:50, while eve, who stopped at 10:05, has none left.
    page->frameRate->dtBegin->setTime(QTime(10, 10));
    page->show();
    for (const int kind : {0, 2}) {
        SCOPED_TRACE(kind);
        page->comboRateGraph->setCurrentIndex(kind);
        page->btnRateReset->click();
        QCoreApplication::processEvents();  // the legend lays its entries out
        auto* bars = qobject_cast<QHorizontalPercentBarSeries*>(page->chartRate->chart()->series().value(0));
        ASSERT_NE(bars, nullptr);
        // ann, eve, cid, fay and the unused share. eve used the product within the period and so
        // keeps a set, although it holds 0 minutes and its entry is hidden; dan has no set at all.
        ASSERT_EQ(bars->count(), 5);
        QStringList listed;
        for (QLegendMarker* m : page->chartRate->chart()->legend()->markers(bars)) {
            if (m->isVisible()) {
                // Keeps the part before the first space, which drops the percentage: "ann@PC01
                // 25.0%" becomes "ann@PC01".
                listed << ui::legendText(m).section(QLatin1Char(' '), 0, 0);
            }
        }
        // Every user with minutes in any product is listed (ann and cid used only the
        // product drawn first), and the unused share that the bands show.
        EXPECT_EQ(listed, QStringList({"ann@PC01", "cid@PC03", "fay@PC05", "未使用"}));
    }
}

// Every entry of the legend is drawn inside the legend, none cut off at its bottom,
// also with more users than a legend in the chart's font has room for.
TEST_F(RateViewTest, TheLegendShowsEveryEntryAtTheWindowsSize) {
    for (int i = 0; i < 24; ++i) {
        // The sessions start a minute apart, the last running from 10:23 to 10:53, so each user
        // has minutes in the period and the final seven minutes are free of sessions.
        addSession(
            {at(10, i), at(10, 30 + i), "CADPRO", "user" + std::to_string(i), "PC-" + std::to_string(i)});
    }
    page->resize(880, 620);  // the report's room in a window of 1100 x 760
    page->show();
    for (const int kind : {0, 1}) {
        SCOPED_TRACE(kind);
        page->comboRateGraph->setCurrentIndex(kind);
        page->btnRateReset->click();
        // Laying out can itself queue more events, so one round might leave the legend half
        // arranged.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();  // the legend lays its entries out
        }
        QLegend* legend = page->chartRate->chart()->legend();
        // The legend's rectangle is in its own coordinates and the texts below are measured in the
        // scene's, so it is converted before they are compared.
        const QRectF room = legend->mapRectToScene(legend->contentsRect());
        QStringList drawn;
        const QList<QGraphicsItem*> top = legend->childItems();
        std::vector<const QGraphicsItem*> todo(top.begin(), top.end());
        // Walks the whole tree under the legend with a stack of its own, because the texts sit
        // below the markers and not directly under the legend. Only a text lying completely inside
        // the legend counts as drawn; one cut at the edge does not.
        while (!todo.empty()) {
            const QGraphicsItem* item = todo.back();
            todo.pop_back();
            // QGraphicsItem is not a QObject, so qobject_cast cannot be used here.
            if (const auto* text = dynamic_cast<const QGraphicsTextItem*>(item);
                text != nullptr && text->isVisible() && room.contains(text->sceneBoundingRect())) {
                drawn << text->toPlainText();
            }
            for (const QGraphicsItem* child : item->childItems()) {
                todo.push_back(child);
            }
        }
        QStringList missing;
        int listed = 0;
        for (QLegendMarker* m : legend->markers()) {
            if (m->isVisible()) {
                ++listed;
                // Compares with the full label, including a check mark if it has one, since that
                // is what gets painted. A text shortened to fit would therefore count as missing
                // too.
                if (!drawn.contains(m->label())) {
                    missing << ui::legendText(m);
                }
            }
        }
        EXPECT_EQ(listed, 26);  // ann, the 24 users and "未使用"
        EXPECT_TRUE(missing.isEmpty()) << missing.join(QStringLiteral(", ")).toStdString();
    }
}

TEST_F(RateViewTest, EverySegmentAndSliceTellsItsFiguresOnHover) {
    addProduct("VIEWER", 1);
    addSession({at(10), at(10, 15), "VIEWER", "bob", "PC02"});
    page->comboRateGraph->setCurrentIndex(2);
    page->btnRateReset->click();
    auto* bars = qobject_cast<QHorizontalPercentBarSeries*>(page->chartRate->chart()->series().value(0));
    ASSERT_NE(bars, nullptr);
    ASSERT_EQ(bars->count(), 3);  // ann, bob, 未使用
    // The signal is sent directly, so no pointer has to be placed on a segment. Its arguments are
    // entering or leaving, the product's index and the user's set.
    emit bars->hovered(true, 0, bars->barSets()[0]);
    // ann: 30 of CADPRO's 120 minutes.
    EXPECT_EQ(page->chartRate->toolTip(), "ユーザー: ann@PC01\n製品: CADPRO\n時間: 30分\n割合: 25.0%");
    // VIEWER's single licence gives 60 minutes, of which bob used 15, so 45 minutes or 75 %
    // remain.
    emit bars->hovered(true, 1, bars->barSets()[2]);
    EXPECT_EQ(page->chartRate->toolTip(), "ユーザー: 未使用\n製品: VIEWER\n時間: 45分\n割合: 75.0%");
    emit bars->hovered(false, 1, bars->barSets()[2]);
    EXPECT_TRUE(page->chartRate->toolTip().isEmpty());

    page->comboRateGraph->setCurrentIndex(1);
    page->btnRateReset->click();
    auto* pie = qobject_cast<QPieSeries*>(page->chartRate->chart()->series().value(0));
    ASSERT_NE(pie, nullptr);
    ASSERT_EQ(pie->count(), 3);
    // The pie adds the products up: 2 x 60 minutes for CADPRO and 1 x 60 for VIEWER. A slice
    // belongs to no single product, so its tip names all of them.
    emit pie->slices()[1]->hovered(true);
    // bob: 15 of the 180 minutes of both products.
    EXPECT_EQ(page->chartRate->toolTip(), "ユーザー: bob@PC02\n製品: 全製品\n時間: 15分\n割合: 8.3%");
}

// Small counts gave ticks at halves, labelled "0, 0, 1, 1, 2" by "%d".
TEST(CountAxis, WholeNumberTicksWithoutRepeatedLabels) {
    // 20 and 21 stand on either side of the tick limit: 0 to 20 in ones takes exactly 21 ticks,
    // and one more needs a wider step.
    for (const int max : {1, 2, 3, 7, 20, 21, 57, 100, 1440, 9999}) {
        SCOPED_TRACE(max);
        QValueAxis axis;
        ui::setCountRange(&axis, max);
        EXPECT_EQ(axis.min(), 0);
        // The end may lie above the requested maximum, because it has to fall on a whole multiple
        // of the step.
        EXPECT_GE(axis.max(), max);
        EXPECT_LE(axis.tickCount(), 21);
        const qreal step = (axis.max() - axis.min()) / (axis.tickCount() - 1);
        EXPECT_EQ(step, std::floor(step)) << "ticks on whole numbers";
        EXPECT_GE(step, 1);
        EXPECT_EQ(axis.labelFormat(), "%d");
    }
}

// A zoomed count axis: whole-number ticks around the zoomed range, a hair off a whole
// number counting as it.
TEST(CountAxis, AZoomedRangeWidensToWholeNumberTicks) {
    // 1.3 to 4.2 widens outwards to 1 and 5. -0.0001 and 6.9999 snap to 0 and 7, where plain
    // rounding down would have given -1. 0.5 to 57.5 would need 59 ticks in ones, so the step
    // grows and the end moves to 60. The last case covers a range that starts below zero.
    const struct {
        qreal low, high, min, max;
    } cases[] = {{-0.0001, 6.9999, 0, 7},
                 {1.3, 4.2, 1, 5},
                 {2.0000001, 2.4, 2, 3},
                 {0.5, 57.5, 0, 60},
                 {-3.5, 2, -4, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.low << ".." << c.high);
        QValueAxis axis;
        ui::setWholeRange(&axis, c.low, c.high);
        EXPECT_EQ(axis.min(), c.min);
        EXPECT_EQ(axis.max(), c.max);
        const qreal step = (axis.max() - axis.min()) / (axis.tickCount() - 1);
        EXPECT_EQ(step, std::floor(step)) << "ticks on whole numbers";
        EXPECT_GE(step, 1);
        EXPECT_LE(axis.tickCount(), 21);
    }
}

// The kinds differ in what a legend entry stands for: a whole series for lines, a bar set for bars
// and a slice for the pie.
enum class LegendKind { Lines, Bars, Pie };

// A chart of a dozen entries, "ZEPRA" first, in the legend; `prefix` comes before each
// entry's text, `checks` gives the legend its check boxes.
std::unique_ptr<QChartView> legendChart(LegendKind kind, bool checks, const QString& prefix = {}) {
    // The chart owns the series added to it and the view takes over the chart, so the returned
    // pointer frees everything.
    auto* chart = new QChart;
    // Order, values and colours are fixed, so two charts of one kind differ by nothing but the
    // prefix and the check boxes. The picture comparison depends on that.
    const QStringList names = {"ZEPRA",  "VIEWER", "CADPRO", "SOLVER", "MESHER", "PLOTTER",
                               "TRACER", "MAPPER", "LINKER", "PARSER", "RENDER", "SCANNER"};
    if (kind == LegendKind::Pie) {
        auto* pie = new QPieSeries;
        for (qsizetype i = 0; i < names.size(); ++i) {
            pie->append(prefix + names[i], static_cast<qreal>(i + 1))
                ->setColor(ui::paletteColor(static_cast<int>(i)));
        }
        chart->addSeries(pie);
    } else if (kind == LegendKind::Bars) {
        auto* bars = new QBarSeries;
        for (qsizetype i = 0; i < names.size(); ++i) {
            auto* set = new QBarSet(prefix + names[i]);
            *set << static_cast<qreal>(i + 1) << static_cast<qreal>(names.size() - i);
            set->setColor(ui::paletteColor(static_cast<int>(i)));
            bars->append(set);
        }
        chart->addSeries(bars);
    } else {
        for (qsizetype i = 0; i < names.size(); ++i) {
            auto* line = new QLineSeries;
            line->setName(prefix + names[i]);
            line->setColor(ui::paletteColor(static_cast<int>(i)));
            line->append(0, static_cast<qreal>(i));
            line->append(1, static_cast<qreal>(names.size() - i));
            chart->addSeries(line);
        }
    }
    // Must follow the adding of the series, because the axes are made to suit those present; a pie
    // gets none.
    chart->createDefaultAxes();
    if (checks) {
        ui::enableLegendCheckBoxes(chart);
    }
    auto view = std::make_unique<QChartView>(chart);
    view->resize(900, 500);
    // Showing the view and running the event loop lets the legend settle at its final size before
    // a picture is taken.
    view->show();
    QCoreApplication::processEvents();
    return view;
}

// A picture of a chart (kova_report --format png) shows its legend as a print does:
// the entries without check marks, drawn as a chart without check boxes draws them;
// the view keeps its check boxes afterwards.
TEST(ChartPicture, TheLegendShowsPlainEntries) {
    const QSize size(1200, 700);
    for (const auto kind : {LegendKind::Lines, LegendKind::Bars, LegendKind::Pie}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const auto checked = legendChart(kind, true);
        const auto plain = legendChart(kind, false);
        // The control chart: it has no check boxes but carries the same mark typed into its names,
        // which shows that a mark left in a picture would be noticed.
        const auto marked = legendChart(kind, false, QStringLiteral("☑ "));
        const QImage picture = ui::chartPicture(checked.get(), size);
        ASSERT_EQ(picture.size(), size);
        const QImage expected = ui::chartPicture(plain.get(), size);
        // Every pixel has to match, so not just the texts but also their positions and the room
        // left for the plot must equal those of the plain chart.
        EXPECT_TRUE(picture == expected) << "the picture differs from a legend of plain entries";
        // The comparison sees the marks.
        EXPECT_FALSE(ui::chartPicture(marked.get(), size) == expected);
        // The picture is made from the live view, so its markers must carry their marks again
        // afterwards, or the user would lose the check boxes.
        for (const QLegendMarker* m : checked->chart()->legend()->markers()) {
            EXPECT_TRUE(m->label().startsWith(QStringLiteral("☑ "))) << m->label().toStdString();
        }
    }
}

TEST(ChartPalette, ThirtySeriesInDistinctColoursAndTheUnusedShareInGrey) {
    std::vector<QColor> colours;
    for (int i = 0; i < 30; ++i) {
        colours.push_back(ui::paletteColor(i));
    }
    // The grey joins the thirty, so the pairs below also compare it with each series colour.
    colours.push_back(ui::unusedColor());
    const QColor grey = ui::unusedColor();
    EXPECT_EQ(grey.red(), grey.green());
    EXPECT_EQ(grey.green(), grey.blue());
    for (size_t a = 0; a < colours.size(); ++a) {
        for (size_t b = a + 1; b < colours.size(); ++b) {
            // Adds up the differences of the three channels: (200,100,50) and (190,120,60) are 10
            // + 20 + 10 = 40 apart, which just passes.
            const int distance = std::abs(colours[a].red() - colours[b].red()) +
                                 std::abs(colours[a].green() - colours[b].green()) +
                                 std::abs(colours[a].blue() - colours[b].blue());
            EXPECT_GE(distance, 40) << a << " and " << b;
        }
    }
}

// Both of ann's sessions stick out of the period from 10:00 to 12:00, one at each end. Cut to the
// period, 9:00 to 11:00 gives 60 minutes and 11:30 to 13:00 gives 30.
class TotalViewTest : public ViewTest {
  protected:
    void SetUp() override {
        ViewTest::SetUp();
        page = std::make_unique<ui::TTotalPage>();
        view = std::make_unique<ui::TTotalView>(*page, *host);
        view->clock = [] { return at(18); };
        page->dtTotalBegin->setDateTime(ui::toQDateTime(at(10)));
        page->dtTotalEnd->setDateTime(ui::toQDateTime(at(12)));
        addProduct("CADPRO", 2);
        addProduct("VIEWER", 2);
        addSession({at(9), at(11), "CADPRO", "ann", "PC01"});
        addSession({at(11, 30), at(13), "VIEWER", "ann", "PC01"});
        addSession({at(10), at(10), "VIEWER", "bob", "PC02"});  // no minutes: not shown
    }
    void TearDown() override {
        view.reset();
        page.reset();
        ViewTest::TearDown();
    }
    std::unique_ptr<ui::TTotalPage> page;
    std::unique_ptr<ui::TTotalView> view;
};

TEST_F(TotalViewTest, MinutesPerUserAndProductSideBySideOrStacked) {
    // The key joins user and PC the way the view labels them, and the alias replaces the whole
    // text on the axis.
    host->aliases = {{"ann@PC01", "Ann"}};
    page->btnTotalReset->click();
    QChart* chart = page->chartTotal->chart();
    EXPECT_EQ(chart->title(), "使用（借用）時間累計");
    auto* bars = qobject_cast<QHorizontalBarSeries*>(chart->series().value(0));
    ASSERT_NE(bars, nullptr);
    ASSERT_EQ(bars->count(), 2);
    EXPECT_EQ(bars->barSets()[0]->label(), "CADPRO");
    EXPECT_EQ(values(bars->barSets()[0]), QList<qreal>({60}));
    EXPECT_EQ(values(bars->barSets()[1]), QList<qreal>({30}));
    auto* left = qobject_cast<QBarCategoryAxis*>(chart->axes(Qt::Vertical).first());
    EXPECT_EQ(left->titleText(), "ユーザー＠ＰＣ");
    // bob's session has no length, so the axis has no row for him either.
    EXPECT_EQ(left->categories(), QStringList({"Ann"}));
    EXPECT_EQ(qobject_cast<QValueAxis*>(chart->axes(Qt::Horizontal).first())->titleText(),
              "ライセンス時間（ライセンス×分）");

    page->comboTotalGraph->setCurrentIndex(1);
    page->comboTotalKind->setCurrentIndex(2);
    // btnTotalReset is not clicked again: when this click returns, the chart type and the kind of
    // time must both have taken effect.
    page->checkTotal3D->click();
    // Asked for again, so the test holds whether the redraw reused the chart or put in a new one.
    chart = page->chartTotal->chart();
    EXPECT_EQ(chart->title(), "借用時間累計");
    auto* stacked = qobject_cast<QHorizontalStackedBarSeries*>(chart->series().value(0));
    ASSERT_NE(stacked, nullptr);
    // The product's set still exists but holds no values, as there is no user with borrowed time
    // to make a row.
    EXPECT_EQ(values(stacked->barSets()[0]), QList<qreal>());  // nothing borrowed
    EXPECT_TRUE(ui::view3D(chart));
}

TEST_F(TotalViewTest, LegendEntryHidesAProductsBars) {
    page->btnTotalReset->click();
    QChart* chart = page->chartTotal->chart();
    auto* bars = qobject_cast<QAbstractBarSeries*>(chart->series().value(0));
    ASSERT_NE(bars, nullptr);
    QLegendMarker* marker = chart->legend()->markers(bars).first();
    ui::toggleLegendEntry(marker);
    // Hiding turns the value into 0 and keeps its place, so the other products' bars stay with
    // their users. The real value has to be remembered for the second toggle, which brings back
    // 60.
    EXPECT_EQ(values(bars->barSets()[0]), QList<qreal>({0}));
    ui::toggleLegendEntry(marker);
    EXPECT_EQ(values(bars->barSets()[0]), QList<qreal>({60}));
}

TEST_F(TotalViewTest, ADatabaseErrorLeavesAnEmptyChartAndTheMessage) {
    page->btnTotalReset->click();
    // Cuts the connection after a first good draw, so the next click fails in its query while a
    // filled chart is on show.
    module->LocalDisConnect();
    page->btnTotalReset->click();
    EXPECT_FALSE(host->label.text().isEmpty());
    // The failing path has to undo the busy state as well: a page left disabled or a host left
    // working would lock the user out after one error.
    EXPECT_TRUE(page->isEnabled());
    EXPECT_FALSE(host->working);
    // Restores what the test took away before the fixture is torn down.
    module->LocalConnect();
}

}  // namespace
}  // namespace kova::test

namespace kova::test {
namespace {

// The X value of a time is the epoch milliseconds of that local time, on ordinary days
// and on the days the zone's offset changes (an hour, and Lord Howe's half hour), in
// both directions.
TEST(ChartTime, IsTheLocalTimesEpochMillisecondsAcrossOffsetChanges) {
    const QByteArray saved = qgetenv("TZ");
    // qgetenv returns an empty value both for an empty and for an unset variable, so whether it
    // was set is kept separately.
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    struct Case {
        const char* zone;
        TDateTime from;
    };
    // Each start lies two days before a Sunday on which the clocks change, and the four days
    // sampled run across it. Tokyo has no change and is the ordinary case.
    const Case cases[] = {
        {"Europe/Berlin", TDateTime::fromParts(2026, 3, 27)},
        {"Europe/Berlin", TDateTime::fromParts(2026, 10, 23)},
        {"Australia/Lord_Howe", TDateTime::fromParts(2026, 4, 3)},
        {"Australia/Lord_Howe", TDateTime::fromParts(2026, 10, 2)},
        {"Asia/Tokyo", TDateTime::fromParts(2026, 1, 1)},
    };
    for (const Case& c : cases) {
        qputenv("TZ", c.zone);
        // The C library takes over a changed TZ when tzset() is called, so setting the variable
        // alone is not enough.
        tzset();
        // A day far from the others first, so that no day of the zone before is reused.
        (void)ui::chartTime(TDateTime::fromParts(1990, 1, 1));
        // Steps of 13 minutes share no factor with 60, so the samples reach every minute of the
        // hour, including those around a change. The added milliseconds vary as well: minute 13 is
        // tested as 0:13:00.013.
        for (int64_t minute = 0; minute < 4 * 24 * 60; minute += 13) {
            const TDateTime t = c.from.addMinutes(minute).addMilliseconds(minute % 1000);
            // Exact equality is possible because epoch milliseconds of these years are far below
            // 2^53 and fit a double without rounding.
            ASSERT_EQ(ui::chartTime(t), static_cast<qreal>(ui::toQDateTime(t).toMSecsSinceEpoch()))
                << c.zone << " " << ui::toQDateTime(t).toString(Qt::ISODateWithMs).toStdString();
        }
    }
    // A variable that was unset is removed again, because an empty TZ is not the same as none: it
    // would mean UTC instead of the system's zone.
    if (hadZone) {
        qputenv("TZ", saved);
    } else {
        qunsetenv("TZ");
    }
    // The later tests of this program share the process, so the zone is reloaded, and the distant
    // day after it replaces the last day remembered in a test zone.
    tzset();
    (void)ui::chartTime(TDateTime::fromParts(1990, 1, 1));
}

}  // namespace
}  // namespace kova::test
