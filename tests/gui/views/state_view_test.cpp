// The current usage state view and the manual release from its grid.
#include <QAction>
#include <QAreaSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTimeAxis>
#include <QDateTimeEdit>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QHeaderView>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QMenu>
#include <QMouseEvent>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "engine/licence_release.h"
#include "ui/chart_helpers.h"
#include "ui/print_helpers.h"
#include "ui/report_pages.h"
#include "ui/reset_dialog.h"
#include "ui/state_view.h"
#include "view_fixture.h"

namespace kova::test {
namespace {

using ui::TStatePage;
using ui::TStateView;

// Asked anew for each use, since the plot area can move when the chart is laid out again after a
// zoom.
QRectF plot(const QChart* chart) {
    return chart->plotArea();
}

// Holds one page with its view on the fixture's host. Tests store rows, call StateView and read
// the controls back through the helpers below; the databases, host and collected messages come
// from ViewTest.
class StateViewTest : public ViewTest {
  protected:
    void SetUp() override {
        // First, because the view made below takes the host that the base provides.
        ViewTest::SetUp();
        page = std::make_unique<TStatePage>();
        page->resize(900, 700);
        view = std::make_unique<TStateView>(*page, *host);
        // Now is 15:00 on 2026/12/14 unless a test sets its own clock; elapsed times, the last
        // point of each line and the latest permitted return time depend on it.
        view->clock = [] { return at(15, 0); };
    }
    void TearDown() override {
        // The handlers are static and many capture a test's locals by reference, so they are
        // removed before those can be called again.
        ui::TResetDialog::setHandler({});
        ui::TPrintPreview::setHandler({});
        // The reverse of SetUp: the view refers to the page and the host, so it goes before both.
        view.reset();
        page.reset();
        ViewTest::TearDown();
    }

    // Texts of one column from top to bottom in the present sort order, so a comparison with a
    // list checks the order as well as the content.
    QStringList gridColumn(int column) const {
        QStringList out;
        for (int r = 0; r < page->gridState->rowCount(); ++r) {
            out << page->gridState->item(r, column)->text();
        }
        return out;
    }
    // Finds the row by the state text in column 2; -1 when no session has that state, which
    // callers must check before they select the row.
    int rowOfState(const QString& state) const {
        for (int r = 0; r < page->gridState->rowCount(); ++r) {
            if (page->gridState->item(r, 2)->text() == state) {
                return r;
            }
        }
        return -1;
    }
    // The index counts all series of the chart. The product lines come first in the order of the
    // list, so 0 and 1 are products here; the cast holds for line series but not for the red
    // areas.
    QList<QPointF> points(int series) const {
        return static_cast<QLineSeries*>(page->chartState->chart()->series().at(series))->points();
    }

    std::unique_ptr<TStatePage> page;
    std::unique_ptr<TStateView> view;
};

// Feeds one set of sessions through a whole run and checks all four outputs: the list, the lines,
// the grid and the host's state afterwards.
TEST_F(StateViewTest, FiguresLinesAndOpenSessionsReachTheControls) {
    addProduct("CADPRO", 5, "main seats");
    // A product without licences is left out, so the list has two entries and VIEWER stands
    // directly after CADPRO.
    addProduct("NOLIC", 0);
    addProduct("VIEWER", 2);
    addSession({at(9), {}, "CADPRO", "ann", "PC01"});
    addSession({at(10), {}, "CADPRO", "bob", "PC02"});
    addSession({at(11), {}, "CADPRO", "cid", "PC03"});
    // The 1 marks a borrowed licence: it is counted in the second figure rather than the first,
    // and its state reads 借用中.
    addSession({at(8), {}, "CADPRO", "dan", "PC04", 1});
    // Already returned at 12:00, so it shapes the line between 07:00 and 12:00 but is in neither
    // the grid nor the present figures.
    addSession({at(7), at(12), "CADPRO", "eve", "PC05"});

    view->StateView(true);

    ASSERT_EQ(page->lvState->topLevelItemCount(), 2);
    const QTreeWidgetItem* cad = page->lvState->topLevelItem(0);
    EXPECT_EQ(cad->text(0), "CADPRO");
    // Three ordinary sessions are open; the borrowed one is the separate 1 in the next column, and
    // the last figure is the 5 owned.
    EXPECT_EQ(cad->text(1), "3");
    EXPECT_EQ(cad->text(2), "1");
    EXPECT_EQ(cad->text(3), "5");
    EXPECT_EQ(cad->data(0, Qt::UserRole).toString(), "main seats");
    EXPECT_EQ(page->lvState->topLevelItem(1)->text(1), "0");

    QChart* chart = page->chartState->chart();
    // At least two, because the owned lines and the areas above them are series of the same chart.
    ASSERT_GE(chart->series().size(), 2);
    EXPECT_EQ(chart->series()[0]->name(), "CADPRO");
    EXPECT_EQ(chart->series()[1]->name(), "VIEWER");
    EXPECT_EQ(chart->title(), "ライセンス使用状況");
    // Stair steps: 07:00 1, 08:00 2, 09:00 3, 10:00 4, 11:00 5, 12:00 4, now 4.
    const QList<QPointF> line = points(0);
    ASSERT_FALSE(line.isEmpty());
    EXPECT_EQ(line.first(), QPointF(ui::chartTime(at(7)), 1));
    EXPECT_EQ(line.last(), QPointF(ui::chartTime(at(15)), 4));
    EXPECT_TRUE(line.contains(QPointF(ui::chartTime(at(12)), 5)));  // the corner before the step down
    EXPECT_TRUE(line.contains(QPointF(ui::chartTime(at(12)), 4)));
    // A product without sessions still gets a line, reduced to a single point at now with level 0.
    EXPECT_EQ(points(1), QList<QPointF>({QPointF(ui::chartTime(at(15)), 0)}));

    // The open sessions, ordered by start time.
    EXPECT_EQ(gridColumn(0), QStringList({"dan@PC04", "ann@PC01", "bob@PC02", "cid@PC03"}));
    EXPECT_EQ(gridColumn(2), QStringList({"借用中", "使用中", "使用中", "使用中"}));
    EXPECT_EQ(gridColumn(3).first(), "2026/12/14 08:00:00");
    // From 08:00 to the fixed clock of 15:00. The text is trimmed because the cell may carry
    // padding around it.
    EXPECT_EQ(gridColumn(4).first().trimmed(), "7時間 00分");
    EXPECT_EQ(page->gridState->horizontalHeader()->sortIndicatorSection(), 3);
    EXPECT_TRUE(host->label.text().isEmpty());
    // The columns fit their texts: user@PC and the start whole.
    const QFontMetrics metrics(page->gridState->font());
    for (int c : {0, 3}) {
        EXPECT_GE(page->gridState->columnWidth(c),
                  metrics.horizontalAdvance(page->gridState->item(0, c)->text()));
    }
    // A run that left this flag set would block each later run, as the test of a busy host below
    // shows.
    EXPECT_FALSE(host->working);

    // Without borrowed licences: neither the line, nor the grid, nor the figure.
    page->checkStateRental->click();
    EXPECT_EQ(page->lvState->topLevelItem(0)->text(2), "0");
    EXPECT_EQ(page->gridState->rowCount(), 3);
    EXPECT_EQ(points(0).last(), QPointF(ui::chartTime(at(15)), 3));
}

// The chart shows the day: of the week's steps before it only the last is drawn, which
// gives the level the day begins with; the value axis still reaches the week's highest.
TEST_F(StateViewTest, TheLineDrawsTheDayFromTheLevelItBeginsWith) {
    addProduct("CADPRO", 2);
    const TDateTime midnight = at(0);
    // The next three sessions overlap from 50 to 49 hours before midnight, which makes 3 the
    // week's highest level, while the day itself never goes above 2.
    addSession({midnight.addHours(-50), midnight.addHours(-49), "CADPRO", "ann", "PC01"});
    addSession({midnight.addHours(-50), midnight.addHours(-49), "CADPRO", "bob", "PC02"});
    addSession({midnight.addHours(-50), midnight.addHours(-48), "CADPRO", "cid", "PC03"});
    // Begins and ends before the day, so neither of its steps may be drawn.
    addSession({midnight.addHours(-30), midnight.addHours(-29), "CADPRO", "dan", "PC04"});
    addSession({midnight.addHours(-2), {}, "CADPRO", "eve", "PC05"});  // open across midnight
    addSession({at(9), at(10), "CADPRO", "fay", "PC06"});

    view->StateView(true);

    const QList<QPointF> line = points(0);
    ASSERT_FALSE(line.isEmpty());
    // The first point is the last step before the day: eve's checkout, level 1.
    EXPECT_EQ(line.first(), QPointF(ui::chartTime(midnight.addHours(-2)), 1));
    // Apart from the first point nothing lies before midnight; the earlier steps have been dropped
    // and not merely scrolled out of view.
    for (qsizetype i = 1; i < line.size(); ++i) {
        EXPECT_GE(line[i].x(), ui::chartTime(midnight)) << i;
    }
    // At 09:00 the session open since 22:00 and the new one make 2; from 10:00 on the level is 1
    // again, as the last point shows.
    EXPECT_TRUE(line.contains(QPointF(ui::chartTime(at(9)), 2)));
    EXPECT_EQ(line.last(), QPointF(ui::chartTime(at(15)), 1));
    // Three at once two days ago: the axis keeps room above it.
    const auto* left = qobject_cast<QValueAxis*>(page->chartState->chart()->axes(Qt::Vertical).first());
    ASSERT_NE(left, nullptr);
    // The highest level drawn is 2, so an axis reaching 4 can only come from the week's 3 with
    // room above it.
    EXPECT_GE(left->max(), 4);
}

// A cache of several licence servers: each product's total, and beneath it each
// server's part with the time zone of its times. A cache of one server shows none.
TEST_F(StateViewTest, EachProductListsItsServersBeneathItsTotal) {
    addProduct("CADPRO", 5);
    addProduct("VIEWER", 2);
    addSession({at(9), {}, "CADPRO", "ann", "PC01"});
    addSession({at(10), {}, "CADPRO", "bob", "PC02"});
    addSession({at(11), {}, "CADPRO", "cid", "PC03", 1});
    addSession({at(8), at(9), "VIEWER", "dan", "PC04"});
    // Written as update or insert because the cache may already hold a row for server 1.
    cacheExec(
        "update or insert into LICSERVER (SERVERKEY, NAME, TIMEZONE) values (1, 'alpha', 'Asia/Tokyo') "
        "matching (SERVERKEY)");
    view->StateView(true);
    ASSERT_EQ(page->lvState->topLevelItemCount(), 2);
    EXPECT_EQ(page->lvState->topLevelItem(0)->childCount(), 0) << "one server: no parts beneath";

    cacheExec("insert into LICSERVER (SERVERKEY, NAME, TIMEZONE) values (2, 'beta', 'UTC')");
    // Moves one ordinary and the borrowed session to server 2. CADPRO's total stays 2 and 1, now
    // split as 1 and 0 on alpha, 1 and 1 on beta.
    cacheExec("update LOG_SUMMARY set SERVERKEY = 2 where USERID in ('bob', 'cid')");
    view->StateView(false);
    const QTreeWidgetItem* cad = page->lvState->topLevelItem(0);
    EXPECT_EQ(cad->text(1), "2");
    EXPECT_EQ(cad->text(2), "1");
    ASSERT_EQ(cad->childCount(), 2);
    // The parts must be visible without a click on the branch.
    EXPECT_TRUE(cad->isExpanded());
    struct Part {
        const char* name;
        const char* inUse;
        const char* borrowed;
    };
    // In the order of the server keys used here, 1 then 2; each name carries its time zone in
    // brackets.
    const Part parts[] = {{"alpha (Asia/Tokyo)", "1", "0"}, {"beta (UTC)", "1", "1"}};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(cad->child(i)->text(0), parts[i].name);
        EXPECT_EQ(cad->child(i)->text(1), parts[i].inUse);
        EXPECT_EQ(cad->child(i)->text(2), parts[i].borrowed);
    }
    // A server that served the product in the week, with nothing open now.
    const QTreeWidgetItem* viewer = page->lvState->topLevelItem(1);
    // Server 2 never had a session of VIEWER, so it is not listed there. Server 1 is, though its
    // session ended at 09:00 and its figure is 0.
    ASSERT_EQ(viewer->childCount(), 1);
    EXPECT_EQ(viewer->child(0)->text(0), "alpha (Asia/Tokyo)");
    EXPECT_EQ(viewer->child(0)->text(1), "0");

    // A second refresh replaces the parts rather than adding to them.
    view->StateView(false);
    EXPECT_EQ(page->lvState->topLevelItem(0)->childCount(), 2);
}

TEST_F(StateViewTest, ElapsedColumnSortsByMinutesNotByText) {
    addProduct("CADPRO", 5);
    addSession({at(13), {}, "CADPRO", "two", "PC01"});         // 2 hours
    // The third argument of at() is the day of the month: 14:00 on the 13th, so 25 hours before
    // now.
    addSession({at(14, 0, 13), {}, "CADPRO", "day", "PC02"});  // 25 hours
    addSession({at(14, 55), {}, "CADPRO", "five", "PC03"});    // 5 minutes
    view->StateView(true);
    // By minutes the rows are 5, 120 and 1500. An order by text would compare the digits and could
    // put 25 hours beside 2 hours whatever their length.
    page->gridState->sortItems(4, Qt::AscendingOrder);
    EXPECT_EQ(gridColumn(0), QStringList({"five@PC03", "two@PC01", "day@PC02"}));
    page->gridState->sortItems(4, Qt::DescendingOrder);
    EXPECT_EQ(gridColumn(0), QStringList({"day@PC02", "two@PC01", "five@PC03"}));
    // Every run leaves them ordered by start time again.
    view->StateView(false);
    EXPECT_EQ(gridColumn(0), QStringList({"day@PC02", "two@PC01", "five@PC03"}));
    EXPECT_EQ(gridColumn(4).first().trimmed(), "25時間 00分");
}

// Compares a product without sessions with no product at all: the value axis must reach 4 in both,
// so an empty chart does not shrink to nothing.
TEST_F(StateViewTest, NoLicensedProductLeavesEverythingEmptyAndKeepsTheAxis) {
    addProduct("CADPRO", 3);
    view->StateView(true);
    auto* left = qobject_cast<QValueAxis*>(page->chartState->chart()->axes(Qt::Vertical).first());
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(left->max(), 4);
    // The licence count is changed on the server's PRODUCT table, and the next run must pick it up
    // from there.
    serverExec("update PRODUCT set LICENCE = 0");
    view->StateView(true);
    EXPECT_EQ(page->lvState->topLevelItemCount(), 0);
    EXPECT_TRUE(page->chartState->chart()->series().isEmpty());
    EXPECT_EQ(page->gridState->rowCount(), 0);
    // Fetched again rather than reused, so the check does not depend on the axis object surviving
    // the run.
    left = qobject_cast<QValueAxis*>(page->chartState->chart()->axes(Qt::Vertical).first());
    EXPECT_EQ(left->max(), 4);
}

TEST_F(StateViewTest, ARunWhileAnotherReportWorksDoesNothing) {
    addProduct("CADPRO", 3);
    // The flag is how reports on the same host keep out of each other's way. The run must leave
    // before it reads or reports progress, and must not clear the flag, which belongs to the other
    // report.
    host->working = true;
    view->StateView(true);
    EXPECT_EQ(page->lvState->topLevelItemCount(), 0);
    EXPECT_TRUE(host->progress.isEmpty());
    EXPECT_TRUE(host->working);
}

TEST_F(StateViewTest, ADatabaseErrorGoesToTheMessageLabel) {
    addProduct("CADPRO", 3);
    view->StateView(true);
    // With the cache closed, the next run fails in its queries.
    module->LocalDisConnect();  // the cache goes away
    view->StateView(false);
    EXPECT_FALSE(host->label.text().isEmpty());
    // The minute timer makes runs without an operator, so an error belongs in the label; a box
    // would have to be closed each time.
    EXPECT_TRUE(messages.isEmpty());
    // The failure must still end the run properly. With the flag left set or the buttons disabled,
    // the recovery tried below could not happen.
    EXPECT_FALSE(host->working);
    EXPECT_TRUE(host->buttonsEnabled);
    module->LocalConnect();
    view->StateView(false);
    // The next successful run has to wipe the old error text.
    EXPECT_TRUE(host->label.text().isEmpty());
}

// Looking closer keeps the minute's refresh: it redraws the lines inside the zoom
// (or the scroll) without undoing it; a double-click or 更新 goes back to the day.
TEST_F(StateViewTest, ZoomKeepsTheAutomaticRefreshAndDoubleClickUndoesIt) {
    addProduct("CADPRO", 3);
    addSession({at(9), {}, "CADPRO", "ann", "PC01"});
    page->show();
    view->StateView(true);
    ASSERT_TRUE(page->checkStateAuto->isChecked());
    const QRectF plot = page->chartState->chart()->plotArea();
    // The plot area is in scene coordinates while the mouse handler takes positions in the view,
    // hence the mapping. The offsets keep both corners inside the plot.
    const QPoint a = page->chartState->mapFromScene(plot.topLeft() + QPointF(40, 20));
    const QPoint b = page->chartState->mapFromScene(plot.topLeft() + QPointF(140, 60));
    view->mouse().zoom(a, b);
    EXPECT_TRUE(view->mouse().zoomed());
    EXPECT_TRUE(page->checkStateAuto->isChecked());
    // The same call that the timer makes; its result must be new data in the zoomed range, not the
    // whole day.
    view->StateView(false);  // the minute timer
    EXPECT_TRUE(view->mouse().zoomed()) << "the refresh keeps the zoom";
    QWidget* vp = page->chartState->viewport();
    // Sent to the viewport, the widget through which a graphics view receives its mouse events;
    // sendEvent delivers it before returning.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(a), vp->mapToGlobal(QPointF(a)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(vp, &dbl);
    EXPECT_FALSE(view->mouse().zoomed());

    // A scroll is also reported by zoomed(), so the checks for the zoom apply to it unchanged.
    view->mouse().pan(a, b);
    EXPECT_TRUE(page->checkStateAuto->isChecked());
    view->StateView(false);
    EXPECT_TRUE(view->mouse().zoomed()) << "the refresh keeps the scroll";
    // The refresh button undoes the scroll.
    QTimer timer;
    // The view gets a stopped timer, so its being active after the click shows that the refresh
    // button starts the minute's wait.
    view->setMinuteTimer(&timer);
    page->btnStateReset->click();
    EXPECT_FALSE(view->mouse().zoomed());
    EXPECT_TRUE(timer.isActive());
}

// A zoom along the time leaves the value axis as it was: whole-number ticks from 0,
// each label at its line; and the owned line and the area above it stay out of the
// legend.
TEST_F(StateViewTest, ZoomKeepsTheValueAxisAndTheLegend) {
    addProduct("CADPRO", 3);
    addProduct("VIEWER", 2);
    // Six sessions starting hourly from 08:00 exceed the 3 licences owned, so the owned line and
    // the red area both have something to draw when the legend is checked.
    for (int i = 0; i < 6; ++i) {
        addSession({at(8 + i), {}, "CADPRO", "u" + std::to_string(i), "PC0" + std::to_string(i)});
    }
    addSession({at(9), at(11), "VIEWER", "ann", "PC10"});
    page->show();
    view->StateView(true);
    QCoreApplication::processEvents();
    QChart* chart = page->chartState->chart();
    auto* left = qobject_cast<QValueAxis*>(chart->axes(Qt::Vertical).value(0));
    ASSERT_NE(left, nullptr);
    // The range and tick count of the first run are the reference for each zoom that follows.
    const qreal min = left->min();
    const qreal max = left->max();
    const int ticks = left->tickCount();
    // Reads the entries that are really shown; legendText gives the name without its check mark,
    // so the list stays the same while a mark changes.
    auto visibleEntries = [&] {
        QStringList out;
        for (QLegendMarker* m : chart->legend()->markers()) {
            if (m->isVisible()) {
                out << ui::legendText(m);
            }
        }
        return out;
    };
    const QStringList entries = visibleEntries();
    EXPECT_EQ(entries, QStringList({"CADPRO", "VIEWER"}));

    // Three spans in fractions of the plot's width. Each zoom starts from the range left by the
    // one before, so errors would add up.
    for (const auto& [x0, x1] : {std::pair{0.1, 0.4}, std::pair{0.37, 0.52}, std::pair{0.5, 0.9}}) {
        // The rectangle stops 13 pixels below the top and 7 above the bottom. A zoom that also
        // acted on the values would therefore give an uneven range.
        const QPoint a = page->chartState->mapFromScene(
            QPointF(plot(chart).left() + plot(chart).width() * x0, plot(chart).top() + 13));
        const QPoint b = page->chartState->mapFromScene(
            QPointF(plot(chart).left() + plot(chart).width() * x1, plot(chart).bottom() - 7));
        view->mouse().zoom(a, b);
        QCoreApplication::processEvents();
        EXPECT_EQ(left->min(), min);
        EXPECT_EQ(left->max(), max);
        EXPECT_EQ(left->tickCount(), ticks);
        // The distance between ticks is the range divided by the intervals, one fewer than the
        // ticks: 0 to 8 with 5 ticks gives 2. A fraction here would put a rounded label beside its
        // line.
        const qreal step = (left->max() - left->min()) / (left->tickCount() - 1);
        EXPECT_EQ(step, std::floor(step)) << "every label a whole number at its own line";
        EXPECT_EQ(visibleEntries(), entries);
        view->StateView(false);
        QCoreApplication::processEvents();
        EXPECT_EQ(visibleEntries(), entries) << "after the minute's refresh";
    }
    // Nor when a line is hidden and shown again from its entry.
    QLegendMarker* cad = chart->legend()->markers(chart->series().first()).first();
    ui::toggleLegendEntry(cad);
    ui::toggleLegendEntry(cad);
    QCoreApplication::processEvents();
    EXPECT_EQ(visibleEntries(), entries) << "after the line was hidden and shown";
}

TEST_F(StateViewTest, LegendCheckBoxHidesAndShowsItsLine) {
    addProduct("CADPRO", 3);
    addProduct("VIEWER", 3);
    page->show();
    view->StateView(true);
    QChart* chart = page->chartState->chart();
    // The second series is VIEWER's line, so hiding it leaves CADPRO as the untouched neighbour.
    QLegendMarker* marker = chart->legend()->markers(chart->series()[1]).first();
    QCoreApplication::processEvents();
    EXPECT_TRUE(marker->label().startsWith("☑"));
    ui::toggleLegendEntry(marker);
    QCoreApplication::processEvents();
    EXPECT_FALSE(chart->series()[1]->isVisible());
    // Qt Charts hides the marker together with its series. The toggle has to bring it back, or
    // there would be nothing left to click to show the line again.
    EXPECT_TRUE(marker->isVisible());
    EXPECT_TRUE(marker->label().startsWith("☐"));
    ui::toggleLegendEntry(marker);
    EXPECT_TRUE(chart->series()[1]->isVisible());
}

// The operator's mouse: a click on a legend entry toggles its line (the pan handler
// must let it through), a drag on the plot still pans.
TEST_F(StateViewTest, ALegendClickTogglesItsLineAndADragOnThePlotPans) {
    addProduct("CADPRO", 3);
    addProduct("VIEWER", 3);
    page->show();
    view->StateView(true);
    QCoreApplication::processEvents();
    QChartView* chartView = page->chartState;
    QChart* chart = chartView->chart();
    QLegendMarker* marker = chart->legend()->markers(chart->series()[1]).first();
    // The entry's text item, where an operator clicks.
    QGraphicsTextItem* entry = nullptr;
    // The marker gives no access to its drawn text, so the scene is searched; the ancestor check
    // leaves out texts with the same word elsewhere in the chart.
    for (QGraphicsItem* item : chartView->scene()->items()) {
        auto* text = dynamic_cast<QGraphicsTextItem*>(item);
        if (text != nullptr && text->toPlainText().contains("VIEWER") &&
            chart->legend()->isAncestorOf(text)) {
            entry = text;
        }
    }
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->toPlainText(), "☑ VIEWER");
    const QPoint where = chartView->mapFromScene(entry->sceneBoundingRect().center());
    // A click through the viewport passes the pan handler first, which calling toggleLegendEntry
    // directly would skip.
    QTest::mouseClick(chartView->viewport(), Qt::LeftButton, {}, where);
    QCoreApplication::processEvents();
    EXPECT_FALSE(chart->series()[1]->isVisible());
    EXPECT_TRUE(marker->label().startsWith("☐"));
    // Drawn, not only set: the mark has the width of the one before, so the legend keeps
    // its size and would not lay the new text out by itself.
    EXPECT_EQ(entry->toPlainText(), "☐ VIEWER");
    // Press and release at one spot must not count as a drag, or each click on the legend would
    // take the chart out of its day view.
    EXPECT_FALSE(view->mouse().zoomed()) << "a click is not a pan";

    // The drag starts at the centre of the plot, well away from the legend, and moves 80 pixels to
    // the left.
    const QRectF plot = chart->plotArea();
    const QPoint from = chartView->mapFromScene(plot.center());
    const QPoint to = from + QPoint(-80, 0);
    QTest::mousePress(chartView->viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(chartView->viewport(), to);
    QTest::mouseRelease(chartView->viewport(), Qt::LeftButton, {}, to);
    EXPECT_TRUE(view->mouse().zoomed()) << "the drag moved the axis";
    EXPECT_TRUE(page->checkStateAuto->isChecked());
}

// The axis spans the day from 00:00 with whole-hour ticks; a refresh after midnight
// moves it on, so that the lines still run to now.
TEST_F(StateViewTest, TheAxisShowsTheDayFromMidnightAndFollowsNow) {
    addProduct("CADPRO", 3);
    addSession({at(9), {}, "CADPRO", "ann", "PC01"});
    view->StateView(true);
    QChart* chart = page->chartState->chart();
    auto* bottom = qobject_cast<QDateTimeAxis*>(chart->axes(Qt::Horizontal).value(0));
    ASSERT_NE(bottom, nullptr);
    EXPECT_EQ(bottom->min(), ui::toQDateTime(at(0)));
    // The axis ends at 00:00 on the 15th although now is 15:00, so the rest of the day stays
    // empty.
    EXPECT_EQ(bottom->max(), ui::toQDateTime(at(0, 0, 15)));
    EXPECT_EQ(bottom->min().toString(bottom->format()), "(14) 0:00");
    // The day has 86,400,000 ms. With 9 ticks there are 8 intervals of 3 hours and no remainder; a
    // count such as 8, with 7 intervals, would leave one and put labels between the hours.
    const qint64 span = bottom->min().msecsTo(bottom->max());
    EXPECT_EQ(span % ((bottom->tickCount() - 1) * qint64{3600000}), 0) << "ticks on whole hours";

    // 00:30 on the 15th: the session open since the 14th must still be counted after the change of
    // day.
    view->clock = [] { return at(0, 30, 15); };
    view->StateView(false);  // the minute timer after midnight
    // The same axis object is read as before, so the refresh has to move it and not put another in
    // its place.
    EXPECT_EQ(bottom->min(), ui::toQDateTime(at(0, 0, 15)));
    EXPECT_EQ(points(0).last(), QPointF(ui::chartTime(at(0, 30, 15)), 1));
    // Moving the axis on to the new day must not be taken for a zoom, which later refreshes would
    // then preserve.
    EXPECT_FALSE(view->mouse().zoomed());
}

// A product used beyond the licences owned is marked in the figures.
TEST_F(StateViewTest, UseAboveTheLicencesOwnedIsMarkedRed) {
    addProduct("CADPRO", 2);
    addProduct("VIEWER", 2);
    addSession({at(9), {}, "CADPRO", "ann", "PC01"});
    addSession({at(10), {}, "CADPRO", "bob", "PC02"});
    // Neither 2 ordinary nor 1 borrowed is above 2; their sum of 3 is, which is why both figures
    // turn red.
    addSession({at(11), {}, "CADPRO", "cid", "PC03", 1});
    addSession({at(11), {}, "VIEWER", "dan", "PC04"});
    view->StateView(true);
    const QTreeWidgetItem* cad = page->lvState->topLevelItem(0);
    EXPECT_EQ(cad->foreground(1).color(), QColor(Qt::red));
    EXPECT_EQ(cad->foreground(2).color(), QColor(Qt::red));
    // VIEWER uses one of two, which shows that the colour is decided for each product.
    EXPECT_NE(page->lvState->topLevelItem(1)->foreground(1).color(), QColor(Qt::red));
    // Without borrowed licences CADPRO holds two of two: no longer above.
    page->checkStateRental->click();
    EXPECT_NE(cad->foreground(1).color(), QColor(Qt::red));
}

// The licences owned in force today decide the owned line, the red area and the red
// figures: five in use stand above the 4 owned today although 6 are owned from tomorrow.
TEST_F(StateViewTest, TheLicencesOwnedInForceTodayMarkTheUseAbove) {
    addProduct("CADPRO", 6);
    // Dated entries take precedence over the 6 in the product row: from 1 December 4 are owned,
    // from the 15th 6. Now is the 14th, so 4 is in force.
    cacheExec("insert into PRODUCT_LICENCE(PRODUCT, VALIDFROM, LICENCE) values ('CADPRO', '2026-12-01', 4)");
    cacheExec("insert into PRODUCT_LICENCE(PRODUCT, VALIDFROM, LICENCE) values ('CADPRO', '2026-12-15', 6)");
    // Five sessions starting hourly from 09:00 to 13:00, all still open.
    for (int i = 0; i < 5; ++i) {
        addSession({at(9 + i), {}, "CADPRO", "u" + std::to_string(i), "PC" + std::to_string(i)});
    }
    // The same sessions under two clocks: on the 14th five of 4 is above, on the 15th five of 6 is
    // not.
    struct Case {
        TDateTime now;
        const char* owned;
        qreal level;
        bool red;
    } cases[] = {{at(15), "4", 4, true}, {at(15, 0, 15), "6", 6, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.owned);
        view->clock = [&] { return c.now; };
        view->StateView(true);
        const QTreeWidgetItem* cad = page->lvState->topLevelItem(0);
        EXPECT_EQ(cad->text(3), c.owned);
        EXPECT_EQ(cad->foreground(1).color() == QColor(Qt::red), c.red);
        QLineSeries* owned = nullptr;
        QAreaSeries* over = nullptr;
        for (QAbstractSeries* s : page->chartState->chart()->series()) {
            // The extra series are known by their object names; their position among the series is
            // not something to rely on.
            if (s->objectName() == "licencesOwned") {
                owned = static_cast<QLineSeries*>(s);
            } else if (s->objectName() == "overLicence") {
                over = static_cast<QAreaSeries*>(s);
            }
        }
        ASSERT_NE(owned, nullptr);
        ASSERT_NE(over, nullptr);
        // The line is level across the day at the number in force, with no step towards tomorrow's
        // 6.
        for (const QPointF& p : owned->points()) {
            EXPECT_EQ(p.y(), c.level);
        }
        qreal top = 0;
        for (const QPointF& p : over->upperSeries()->points()) {
            top = std::max(top, p.y());
        }
        // Where use is not above, the area's upper edge lies on the owned line, so the area has no
        // height. Its top is then 6 and not the 5 in use.
        EXPECT_EQ(top, c.red ? 5 : c.level) << "the area rises above the line only where the use does";
    }
}

// Days left to the earliest expiry, reservations and queued requests beside the
// figures of use; a reservation is not in the figures of use.
TEST_F(StateViewTest, TheProductListShowsDaysLeftReservationsAndQueues) {
    addProduct("CADPRO", 3);
    addProduct("VIEWER", 2);
    addProduct("PLOT", 1);
    // The server reports features, the list shows products; these rows connect the two names.
    cacheExec("insert into PRODUCTLIST(CODE, DISPLAY) values ('CADPRO_F', 'CADPRO')");
    cacheExec("insert into PRODUCTLIST(CODE, DISPLAY) values ('VIEWER_F', 'VIEWER')");
    // Expiry on the 21st, seen from the 14th, leaves 7 days. The 2 reserved and 1 queued appear in
    // their own columns, while the use stays at the single session.
    cacheExec(
        "insert into SERVER_FEATURE(SERVERKEY, FEATURE, EXPIRY, PERMANENT, RESERVED, QUEUED, POLLED)"
        " values (1, 'CADPRO_F', '2026-12-21', 0, 2, 1, '2026-12-14 14:00')");
    // A permanent feature has no date and shows 無期限, which is not the same as the empty cell of a
    // product without a polled row.
    cacheExec(
        "insert into SERVER_FEATURE(SERVERKEY, FEATURE, EXPIRY, PERMANENT, RESERVED, QUEUED, POLLED)"
        " values (1, 'VIEWER_F', NULL, 1, 0, 0, '2026-12-14 14:00')");
    addSession({at(9), {}, "CADPRO", "ann", "PC01"});
    view->StateView(true);
    QStringList heads;
    for (int c = 0; c < page->lvState->columnCount(); ++c) {
        heads << page->lvState->headerItem()->text(c);
    }
    EXPECT_EQ(heads, QStringList({"製品名", "使用数", "借用数", "保有数", "残り日数", "予約数", "待ち数"}));
    // Skips column 0, so each expected list starts with the figure of use.
    auto row = [&](int r) {
        QStringList texts;
        for (int c = 1; c < page->lvState->columnCount(); ++c) {
            texts << page->lvState->topLevelItem(r)->text(c);
        }
        return texts;
    };
    EXPECT_EQ(row(0), QStringList({"1", "0", "3", "7", "2", "1"}));
    EXPECT_EQ(row(1), QStringList({"0", "0", "2", "無期限", "0", "0"}));
    EXPECT_EQ(row(2), QStringList({"0", "0", "1", "", "0", "0"})) << "no poll told: empty";
    EXPECT_EQ(page->gridState->rowCount(), 1) << "a reservation is no user's session";
}

// Each server's present health on a strip above the page: red while down, green once
// back, with the time of the change on the label and the change's text as tooltip.
TEST_F(StateViewTest, TheHealthStripTurnsRedThenGreenWithItsTimes) {
    addProduct("CADPRO", 3);
    view->StateView(true);
    // Without health rows the strip takes no room on the page.
    EXPECT_TRUE(page->healthState->isHidden()) << "no health rows yet";

    cacheExec("update or insert into LICSERVER (SERVERKEY, NAME) values (1, 'alpha') matching (SERVERKEY)");
    cacheExec(
        "insert into SERVER_HEALTH(IDKEY, SERVERKEY, CHANGED, ITEM, NAME, UP, TEXT) values "
        "(1, 1, '2026-12-14 08:00', 'SERVER', 'alpha', 1, '')");
    // A change is a new row, not an update: the strip has to take the latest one, here 13:05, and
    // ignore the start at 08:00.
    cacheExec(
        "insert into SERVER_HEALTH(IDKEY, SERVERKEY, CHANGED, ITEM, NAME, UP, TEXT) values "
        "(2, 1, '2026-12-14 13:05', 'SERVER', 'alpha', 0, 'Cannot connect to license server system.')");
    // The first step checks the rows already stored and inserts nothing; the second adds the
    // recovery at 14:40.
    struct Case {
        const char* insert;
        bool up;
        const char* text;
        const char* tip;
    } cases[] = {
        {nullptr, false, "alpha 停止 2026/12/14 13:05:00",
         "SERVER alpha: 停止 2026/12/14 13:05:00 Cannot connect to license server system."},
        {"(3, 1, '2026-12-14 14:40', 'SERVER', 'alpha', 1, 'UP')", true, "alpha 稼働中 2026/12/14 14:40:00",
         "SERVER alpha: 稼働 2026/12/14 14:40:00 UP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.insert != nullptr) {
            cacheExec(
                std::string("insert into SERVER_HEALTH(IDKEY, SERVERKEY, CHANGED, ITEM, NAME, UP, TEXT) "
                            "values ") +
                c.insert);
        }
        view->StateView(false);  // the minute timer
        EXPECT_FALSE(page->healthState->isHidden());
        const QList<QLabel*> labels = page->healthState->findChildren<QLabel*>();
        // Still one label after the second refresh: the label of a server is replaced or updated,
        // not joined by another.
        ASSERT_EQ(labels.size(), 1);
        // The label's name ends in the server's key.
        EXPECT_EQ(labels[0]->objectName(), "healthServer1");
        EXPECT_EQ(labels[0]->property("up").toBool(), c.up);
        EXPECT_EQ(labels[0]->text(), c.text);
        // The tooltip carries the text from the row, which on the label itself would take too much
        // room.
        EXPECT_EQ(labels[0]->toolTip(), c.tip);
        EXPECT_TRUE(labels[0]->styleSheet().contains(c.up ? "#2e9e44" : "#d62020"));
    }
}

// The chart draws the licences owned as a dashed line in the product's colour, and
// the use above them as a red area between that line and the step line; both follow
// their product's legend entry and every refresh.
TEST_F(StateViewTest, TheChartDrawsTheLicencesOwnedAndTheUseAboveThem) {
    addProduct("CADPRO", 2);
    addProduct("NOLIC", 0);
    addProduct("VIEWER", 3);
    addSession({at(9), {}, "CADPRO", "ann", "PC01"});
    addSession({at(10), {}, "CADPRO", "bob", "PC02"});
    // Together with the two open sessions this makes three of 2 from 11:00 to 13:00, the one
    // stretch above the licences owned.
    addSession({at(11), at(13), "CADPRO", "cid", "PC03"});
    addSession({at(9), {}, "VIEWER", "dan", "PC04"});
    page->show();
    view->StateView(true);
    QCoreApplication::processEvents();
    QChart* chart = page->chartState->chart();

    QList<QLineSeries*> owned;
    QList<QAreaSeries*> over;
    QStringList entries;
    // Sorts the series by object name and at the same time gathers all visible legend entries, so
    // a marker of an extra line would show up in the list.
    for (QAbstractSeries* s : chart->series()) {
        if (s->objectName() == "licencesOwned") {
            owned << static_cast<QLineSeries*>(s);
        } else if (s->objectName() == "overLicence") {
            over << static_cast<QAreaSeries*>(s);
        }
        for (QLegendMarker* m : chart->legend()->markers(s)) {
            if (m->isVisible()) {
                entries << ui::legendText(m);
            }
        }
    }
    EXPECT_EQ(entries, QStringList({"CADPRO", "VIEWER"})) << "the extra lines have no legend entry";
    // One owned line and one area for each licensed product; the one with 0 licences has neither.
    ASSERT_EQ(owned.size(), 2);
    ASSERT_EQ(over.size(), 2);
    auto* cadLine = static_cast<QLineSeries*>(chart->series()[0]);
    // The owned line spans the day at 2, dashed, in the product's colour.
    const QList<QPointF> cadOwned = owned[0]->points();
    // Two points are enough for a level line: 00:00 on the 14th and 00:00 on the 15th. It spans
    // the whole axis, beyond now.
    ASSERT_EQ(cadOwned.size(), 2);
    EXPECT_EQ(cadOwned.first(), QPointF(ui::chartTime(at(0)), 2));
    EXPECT_EQ(cadOwned.last(), QPointF(ui::chartTime(at(0, 0, 15)), 2));
    EXPECT_EQ(owned[0]->pen().style(), Qt::DashLine);
    EXPECT_EQ(owned[0]->pen().color(), cadLine->pen().color());
    EXPECT_EQ(owned[1]->points().first().y(), 3);

    // Above it from 11:00 to 13:00 (three of two), nowhere else.
    auto upperMax = [](QAreaSeries* a) {
        qreal m = 0;
        for (const QPointF& p : a->upperSeries()->points()) {
            m = std::max(m, p.y());
        }
        return m;
    };
    const QList<QPointF> cadOver = over[0]->upperSeries()->points();
    EXPECT_TRUE(cadOver.contains(QPointF(ui::chartTime(at(11)), 3)));
    // Two points at 13:00, at 3 and at 2, make the vertical edge; with one of them missing the
    // area would slope.
    EXPECT_TRUE(cadOver.contains(QPointF(ui::chartTime(at(13)), 3)));
    EXPECT_TRUE(cadOver.contains(QPointF(ui::chartTime(at(13)), 2)));
    // Unlike the owned line, the area ends at now, as there is no use to show after it.
    EXPECT_EQ(cadOver.last(), QPointF(ui::chartTime(at(15)), 2));
    for (const QPointF& p : over[0]->lowerSeries()->points()) {
        EXPECT_EQ(p.y(), 2);
    }
    EXPECT_EQ(upperMax(over[0]), 3);
    EXPECT_EQ(upperMax(over[1]), 3) << "VIEWER holds one of three: no area";
    // Checked by its red and green parts, which leaves the exact shade open.
    const QColor red = over[0]->brush().color();
    EXPECT_GT(red.red(), 150);
    EXPECT_LT(red.green(), 100);

    // A refresh follows the new use, and the count axis keeps the highest step in view.
    addSession({at(14), {}, "CADPRO", "eve", "PC05"});
    addSession({at(14), {}, "CADPRO", "fay", "PC06"});
    // The areas and lines collected above are read again after this run, so a refresh has to
    // change the series in place.
    view->StateView(false);
    EXPECT_EQ(upperMax(over[0]), 4);
    auto* left = qobject_cast<QValueAxis*>(chart->axes(Qt::Vertical).first());
    EXPECT_GE(left->max(), 4);

    // Hiding a product hides its owned line and area with it.
    ui::toggleLegendEntry(chart->legend()->markers(cadLine).first());
    EXPECT_FALSE(owned[0]->isVisible());
    EXPECT_FALSE(over[0]->isVisible());
    // The other product's line must not react.
    EXPECT_TRUE(owned[1]->isVisible());
    ui::toggleLegendEntry(chart->legend()->markers(cadLine).first());
    EXPECT_TRUE(owned[0]->isVisible());
    EXPECT_TRUE(over[0]->isVisible());
}

TEST_F(StateViewTest, View3DRecomputesWithoutRebuilding) {
    addProduct("CADPRO", 3);
    view->StateView(true);
    // Kept for comparison by address: the same object after the click means that the chart was
    // updated and not rebuilt.
    QAbstractSeries* before = page->chartState->chart()->series().first();
    // Stored between the two runs, so the figure 1 at the end shows that the click also read the
    // sessions again.
    addSession({at(9), {}, "CADPRO", "ann", "PC01"});
    page->checkState3D->click();
    EXPECT_EQ(page->chartState->chart()->series().first(), before);
    EXPECT_TRUE(ui::view3D(page->chartState->chart()));
    EXPECT_EQ(page->lvState->topLevelItem(0)->text(1), "1");
}

TEST_F(StateViewTest, PlaceholderUserShowsTheLastRealUserOfThePc) {
    addProduct("CADPRO", 3);
    // An earlier checkout on PC07 by a named user; this is where the name for the placeholder
    // session has to come from.
    cacheExec(
        "insert into LM_LOG(LOGKEY, LOGTIME, STATUS, COUNTER, PRODUCT, USERPC, USERID, PCID)"
        " values (1, '2026-12-14 08:00:00', 'OUT', 1, 'CADPRO', 'kim@PC07', 'kim', 'PC07')");
    addSession({at(9), {}, "CADPRO", "LICENSE(S)", "PC07"});
    // PC99 has no such record, so its user part stays empty and the cell reads "@PC99".
    addSession({at(10), {}, "CADPRO", "LICENSE(S)", "PC99"});
    // The alias replaces the PC's name for display only; the lookup of the last user still has to
    // work with PC07.
    host->aliases = {{"PC07", "Room A"}};
    view->StateView(true);
    EXPECT_EQ(gridColumn(0), QStringList({"kim@Room A", "@PC99"}));
}

TEST_F(StateViewTest, ReleaseMenuItemOnlyForHeldLicences) {
    addProduct("CADPRO", 3);
    view->StateView(true);
    // The item is enabled or disabled when the menu opens. With an empty grid there is no row to
    // release.
    view->popupStatePopup();
    EXPECT_FALSE(page->popupStateReset->isEnabled());
    addSession({at(9), {}, "CADPRO", "ann", "PC01"});
    view->StateView(false);
    page->gridState->setCurrentCell(0, 0);
    view->popupStatePopup();
    EXPECT_TRUE(page->popupStateReset->isEnabled());
    // Changes the state text in the cell and nothing in the databases, which is enough to disable
    // the item.
    page->gridState->item(0, 2)->setText("使用済");
    view->popupStatePopup();
    EXPECT_FALSE(page->popupStateReset->isEnabled());
    // The handler checks again and writes nothing.
    bool asked = false;
    ui::TResetDialog::setHandler([&](ui::TResetDialog&) {
        asked = true;
        return QDialog::Accepted;
    });
    // Called directly, as a disabled action would not fire; the handler has to test the row
    // itself, before it asks.
    view->popupStateResetClick();
    EXPECT_FALSE(asked);
}

// An ordinary and a borrowed licence take the same path and differ in the state shown and in the
// CONTENT of the record written.
struct ReleaseCase {
    int rental;
    const char* state;
    const char* content;
};

void PrintTo(const ReleaseCase& c, std::ostream* os) {
    *os << (c.rental == 1 ? "borrowed" : "ordinary");
}

class ReleaseTest : public StateViewTest, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ReleaseTest, WritesTheCheckInToServerAndCacheUnderOneKey) {
    const ReleaseCase c = GetParam();
    addProduct("CADPRO", 3);
    // 501 is the key of the checkout record, from which the release takes the product code, server
    // and process for its own row.
    addSession({at(9), {}, "CADPRO", "ann", "PC01", c.rental, 501});
    // Makes the key drawn from the sequence predictable: the record must get 7001.
    serverExec("alter sequence SEQ_LOGKEY restart with 7000");
    view->StateView(true);
    const int row = rowOfState(c.state);
    ASSERT_GE(row, 0);
    page->gridState->setCurrentCell(row, 0);

    QString question;
    QDateTime shownTime;
    // Takes the place of the modal dialog: notes what it proposed, then chooses 12:30 as an
    // operator might.
    ui::TResetDialog::setHandler([&](ui::TResetDialog& d) {
        question = d.labelMessage->text();
        shownTime = d.ResetTime->dateTime();
        d.ResetTime->setDateTime(ui::toQDateTime(at(12, 30)));
        return QDialog::Accepted;
    });
    page->popupStateReset->trigger();

    EXPECT_EQ(question, "ann@PC01が使用中のライセンス(CADPRO)をリセットしますか？");
    // The proposal is the view's clock, not the machine's time.
    EXPECT_EQ(shownTime, ui::toQDateTime(at(15)));
    // REPLTIME is last on purpose, so the comparisons can cut it off at the final bar: the
    // server's value is not known in advance.
    const std::string columns =
        "select LOGKEY, LOGTIME, L_YEAR, L_MONTH, L_DAY, L_WEEK, L_HOUR, L_MINUTE, L_SECOND, TIMEOFDAY,"
        " SERVERID, PROCID, STATUS, COUNTER, PRODUCTCODE, PRODUCT, USERPC, USERID, PCID, CONTENT, REPLTIME"
        " from LM_LOG where STATUS = 'IN'";
    const auto server = serverRows(columns);
    ASSERT_EQ(server.size(), 1u);
    // The parts of the date must agree with LOGTIME: 14 December 2026 is a Monday, so the week day
    // is 1. TIMEOFDAY holds the time on the zero date 1899/12/30. The counter -1 takes back the
    // checkout.
    EXPECT_EQ(
        server[0].substr(0, server[0].rfind('|')),
        std::string("7001|2026/12/14 12:30:00|2026|12|14|1|12|30|0|1899/12/30 12:30:00|srv1|lmgrd|IN|-1|"
                    "CADPRO_F|CADPRO|ann@PC01|ann|PC01|") +
            c.content)
        << server[0];
    // The cache holds the same record; its REPLTIME is the zero date-time, so that it
    // cannot move the point up to which the replication has copied the server.
    const auto cache = cacheRows(columns);
    ASSERT_EQ(cache.size(), 1u);
    // Same key and same content in both databases, so the row copied later from the server is
    // recognised as this one.
    EXPECT_EQ(cache[0].substr(0, cache[0].rfind('|')), server[0].substr(0, server[0].rfind('|')));
    EXPECT_EQ(cache[0].substr(cache[0].rfind('|') + 1), "1899/12/30 00:00:00");
    EXPECT_TRUE(messages.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(States, ReleaseTest,
                         ::testing::Values(ReleaseCase{0, "使用中", "MANUAL RESET"},
                                           ReleaseCase{1, "借用中", "ACTIVATED"}));

// A return time the dialog has to refuse, with the exact reason it shows.
struct RefusedReturnCase {
    const char* name;
    TDateTime chosen;
    const char* problem;
};

void PrintTo(const RefusedReturnCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedReturnTest : public StateViewTest, public ::testing::WithParamInterface<RefusedReturnCase> {};

// A return before the checkout would leave a session of negative length that every
// report counts one lower over the gap; one after now would close it in the future.
TEST_P(RefusedReturnTest, TheDialogSaysWhyAndNothingIsWritten) {
    const RefusedReturnCase c = GetParam();
    addProduct("CADPRO", 3);
    addSession({at(9), {}, "CADPRO", "ann", "PC01", 0, 501});
    view->StateView(true);
    page->gridState->setCurrentCell(0, 0);

    QString problem;
    bool okEnabled = true;
    bool stillOpen = false;
    ui::TResetDialog::setHandler([&](ui::TResetDialog& d) {
        // Setting the time is enough to bring up the reason and disable the button; no attempt to
        // confirm is needed.
        d.ResetTime->setDateTime(ui::toQDateTime(c.chosen));
        problem = d.labelProblem->text();
        okEnabled = d.W7SpeedButton1->isEnabled();
        d.accept();  // as "OK" would: refused, the dialog keeps its answer open
        stillOpen = d.result() != QDialog::Accepted;
        return QDialog::Accepted;
    });
    view->popupStateResetClick();

    EXPECT_EQ(problem, QString::fromUtf8(c.problem));
    EXPECT_FALSE(okEnabled);
    EXPECT_TRUE(stillOpen);
    // The reason is given in the dialog itself, so no box follows.
    EXPECT_TRUE(messages.isEmpty()) << messages.join(',').toStdString();
    EXPECT_TRUE(serverRows("select LOGKEY from LM_LOG").empty());
    // Counts the returns alone, because the cache holds the checkout record 501 in the same table.
    EXPECT_EQ(cacheRows("select count(*) from LM_LOG where STATUS = 'IN'"), std::vector<std::string>({"0"}));
    EXPECT_EQ(gridColumn(0), QStringList({"ann@PC01"}));
}

// One minute past now is already refused, and a time two days back gets the same reason as one
// half an hour before the checkout.
INSTANTIATE_TEST_SUITE_P(
    Times, RefusedReturnTest,
    ::testing::Values(RefusedReturnCase{"beforeCheckout", at(8, 30),
                                        "返却日時が開始日時 (2026/12/14 09:00:00) より前です。"},
                      RefusedReturnCase{"twoDaysBack", at(9).addDays(-2),
                                        "返却日時が開始日時 (2026/12/14 09:00:00) より前です。"},
                      RefusedReturnCase{"afterNow", at(15, 1),
                                        "返却日時が現在日時 (2026/12/14 15:00:00) より後です。"}),
    [](const auto& info) { return std::string(info.param.name); });

// The limits themselves are allowed: a session may have length zero and may end exactly now.
TEST_F(StateViewTest, TheReturnMayFallOnTheCheckoutOrOnNow) {
    addProduct("CADPRO", 3);
    addSession({at(9), {}, "CADPRO", "ann", "PC01", 0, 501});
    addSession({at(10), {}, "CADPRO", "bob", "PC02", 0, 502});
    view->StateView(true);
    for (const TDateTime t : {at(9), at(15)}) {
        // Row 0 both times: after the first release that session has left the grid and the second
        // has moved up.
        page->gridState->setCurrentCell(0, 0);
        ui::TResetDialog::setHandler([&](ui::TResetDialog& d) {
            d.ResetTime->setDateTime(ui::toQDateTime(t));
            EXPECT_TRUE(d.labelProblem->isHidden());
            EXPECT_TRUE(d.W7SpeedButton1->isEnabled());
            return QDialog::Accepted;
        });
        view->popupStateResetClick();
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join(',').toStdString();
    EXPECT_EQ(serverRows("select LOGTIME from LM_LOG order by LOGKEY"),
              std::vector<std::string>({"2026/12/14 09:00:00", "2026/12/14 15:00:00"}));
}

// The engine refuses such a time whoever asks, before anything is written.
TEST_F(StateViewTest, TheReleaseItselfRefusesATimeOutsideTheSession) {
    addProduct("CADPRO", 3);
    addSession({at(9), {}, "CADPRO", "ann", "PC01", 0, 501});
    // The arguments give the checkout key, the return time and the present time. One hour before
    // the checkout at 09:00 is refused by exception, not by a false result.
    EXPECT_THROW(ui::ReleaseLicence(*module, 501, at(8), false, at(15)), engine::ReleaseTimeError);
    // One second past now, the smallest step beyond the upper limit.
    EXPECT_THROW(ui::ReleaseLicence(*module, 501, at(15).addSeconds(1), false, at(15)),
                 engine::ReleaseTimeError);
    EXPECT_TRUE(serverRows("select LOGKEY from LM_LOG").empty());
    EXPECT_EQ(cacheRows("select count(*) from LM_LOG where STATUS = 'IN'"), std::vector<std::string>({"0"}));
    // The refusals have left no trace, so the same session can still be returned at a time inside
    // it.
    EXPECT_TRUE(ui::ReleaseLicence(*module, 501, at(14), false, at(15)));
}

TEST_F(StateViewTest, CancelledOrUnknownReleaseWritesNothing) {
    addProduct("CADPRO", 3);
    addSession({at(9), {}, "CADPRO", "ann", "PC01", 0, 501});
    addSession({at(10), {}, "CADPRO", "bob", "PC02"});  // no checkout record in the cache
    view->StateView(true);
    // A cancelled dialog ends the matter without any message.
    ui::TResetDialog::setHandler([](ui::TResetDialog&) { return QDialog::Rejected; });
    page->gridState->setCurrentCell(0, 0);
    view->popupStateResetClick();
    EXPECT_TRUE(messages.isEmpty());

    ui::TResetDialog::setHandler([](ui::TResetDialog&) { return QDialog::Accepted; });
    // Row 1 is the later start, the session without a checkout key. There is nothing to copy the
    // record from, so the release fails after the operator has agreed.
    page->gridState->setCurrentCell(1, 0);
    view->popupStateResetClick();
    EXPECT_EQ(messages, QStringList({"リセットに失敗しました"}));
    EXPECT_TRUE(serverRows("select LOGKEY from LM_LOG").empty());
    EXPECT_EQ(cacheRows("select count(*) from LM_LOG where STATUS = 'IN'"), std::vector<std::string>({"0"}));
}

TEST_F(StateViewTest, AFailedServerInsertLeavesBothDatabasesUnchanged) {
    addProduct("CADPRO", 3);
    addSession({at(9), {}, "CADPRO", "ann", "PC01", 0, 501});
    serverExec("create exception E_REFUSED 'no writes'");
    // Lets the server refuse each insert into the log, so the release fails in the middle of its
    // work.
    serverExec("create trigger LM_LOG_REFUSE for LM_LOG before insert as begin exception E_REFUSED; end");
    view->StateView(true);
    page->gridState->setCurrentCell(0, 0);
    ui::TResetDialog::setHandler([](ui::TResetDialog&) { return QDialog::Accepted; });
    // All keys and states before the attempt; the comparison afterwards shows that the cache did
    // not keep a return the server never got.
    const auto cacheBefore = cacheRows("select LOGKEY, STATUS from LM_LOG order by LOGKEY");
    view->popupStateResetClick();
    ASSERT_EQ(messages.size(), 1);
    // The database's own text has to reach the operator.
    EXPECT_TRUE(messages[0].contains("no writes")) << messages[0].toStdString();
    EXPECT_TRUE(serverRows("select LOGKEY from LM_LOG").empty());
    EXPECT_EQ(cacheRows("select LOGKEY, STATUS from LM_LOG order by LOGKEY"), cacheBefore);
    // Both update transactions are usable again: a release after the fault works.
    serverExec("drop trigger LM_LOG_REFUSE");
    page->gridState->setCurrentCell(0, 0);
    // Would fail if the first attempt had left a transaction open or broken on either side.
    view->popupStateResetClick();
    EXPECT_EQ(serverRows("select count(*) from LM_LOG").front(), "1");
    EXPECT_EQ(cacheRows("select count(*) from LM_LOG where STATUS = 'IN'").front(), "1");
}

// The release reaches the session records only with the next synchronisation; until
// then the view shows the session returned from what the release wrote.
TEST_F(StateViewTest, AReleasedSessionShowsAsReturnedAtOnce) {
    addProduct("CADPRO", 3);
    addSession({at(9), {}, "CADPRO", "ann", "PC01", 0, 501});
    addSession({at(10), {}, "CADPRO", "bob", "PC02", 0, 502});
    view->StateView(true);
    ASSERT_EQ(page->gridState->rowCount(), 2);
    EXPECT_EQ(page->lvState->topLevelItem(0)->text(1), "2");
    page->gridState->setCurrentCell(0, 0);  // ann, the earlier start
    ui::TResetDialog::setHandler([](ui::TResetDialog& d) {
        d.ResetTime->setDateTime(ui::toQDateTime(at(14)));
        return QDialog::Accepted;
    });
    view->popupStateResetClick();
    ASSERT_TRUE(messages.isEmpty()) << messages.join(',').toStdString();

    // The same picture is demanded at three stages: after the release, after a refresh and after
    // the session record is closed. An ASSERT in here leaves this lambda but not the test.
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(gridColumn(0), QStringList({"bob@PC02"}));
        EXPECT_EQ(page->lvState->topLevelItem(0)->text(1), "1");
        const QList<QPointF> line = points(0);
        ASSERT_FALSE(line.isEmpty());
        EXPECT_EQ(line.last().y(), 1) << "the level at now";
        // The line steps down at the return time.
        EXPECT_TRUE(std::any_of(line.begin(), line.end(), [](const QPointF& p) {
            return p.x() == ui::chartTime(at(14)) && p.y() == 1;
        }));
    };
    check("right after the release");
    view->StateView(false);  // the minute timer, before any synchronisation
    check("after a refresh");
    // The summary builder closes the session; the view reads it from the records.
    cacheExec("update LOG_SUMMARY set INKEY = 9001, INTIME = :T, COUNTER = 0 where OUTKEY = 501",
              [](db::Statement& q) { q.set("T", at(14)); });
    view->StateView(true);
    check("once the session is closed");
}

TEST_F(StateViewTest, AConnectionErrorInTheReleaseIsShownNotThrown) {
    addProduct("CADPRO", 3);
    addSession({at(9), {}, "CADPRO", "ann", "PC01", 0, 501});
    view->StateView(true);
    page->gridState->setCurrentCell(0, 0);
    ui::TResetDialog::setHandler([](ui::TResetDialog&) { return QDialog::Accepted; });
    // Closed after the row is selected, so the failure arises inside the release and not in the
    // run before.
    module->LocalDisConnect();
    // In the program this runs as a menu action, and Qt does not support exceptions leaving a
    // slot, so the fault has to end as one message.
    EXPECT_NO_THROW(view->popupStateResetClick());
    EXPECT_EQ(messages.size(), 1);
    module->LocalConnect();
    // With the cache unreachable, the server must not be given a return that the cache lacks.
    EXPECT_TRUE(serverRows("select LOGKEY from LM_LOG").empty());
}

TEST_F(StateViewTest, PrintsTheGridOrTheChartWithTheOwnerName) {
    addProduct("CADPRO", 3);
    addSession({at(9), {}, "CADPRO", "ann", "PC01"});
    view->ownerName = [] { return QStringLiteral("Kestrune Works"); };
    view->StateView(true);

    QString title;
    QSize size;
    QPageLayout::Orientation orientation{};
    QString subtitle;
    // Runs while the preview is open, the moment at which the owner's name may stand on the chart;
    // the values are kept for the checks after the click.
    ui::TPrintPreview::setHandler([&](QPrintPreviewDialog& d) {
        title = d.windowTitle();
        size = d.size();
        orientation = d.printer()->pageLayout().orientation();
        subtitle = ui::chartSubtitle(page->chartState);
    });
    // The tab in front decides what is printed, so the same button is tried with each of the two.
    page->pcState->setCurrentWidget(page->gridState);
    page->btmStatePrint->click();
    EXPECT_EQ(title, "印刷プレビュー");
    EXPECT_EQ(size, QSize(600, 800));
    EXPECT_EQ(orientation, QPageLayout::Portrait);
    // Printing the grid leaves the chart alone, so it has no subtitle even during the preview.
    EXPECT_TRUE(subtitle.isEmpty());

    page->pcState->setCurrentWidget(page->chartState);
    page->btmStatePrint->click();
    EXPECT_EQ(subtitle, "Kestrune Works");
    // The name was put on the chart for printing and has to be off the screen again afterwards.
    EXPECT_TRUE(ui::chartSubtitle(page->chartState).isEmpty());

    // The pages paint: a PDF of the grid holds its title.
    QPrinter pdf(QPrinter::HighResolution);
    pdf.setOutputFormat(QPrinter::PdfFormat);
    pdf.setOutputFileName(QString::fromStdString(dir.file("grid.pdf")));
    // Painted directly to a PDF, without the preview; the size check below tells a page with
    // content from a file that is empty or nearly so.
    ui::paintGrid(page->gridState, "ライセンス使用状況 : Kestrune Works", &pdf);
    EXPECT_GT(std::filesystem::file_size(dir.file("grid.pdf")), 500u);
}

// Needs neither database nor view: the texts have to be right as soon as the dialog is
// constructed.
TEST(ResetDialogTest, ButtonsReadJapanese) {
    ui::TResetDialog dialog;
    EXPECT_EQ(dialog.W7SpeedButton1->text(), "OK");
    EXPECT_EQ(dialog.W7SpeedButton2->text().toStdString(), "キャンセル");
}

}  // namespace
}  // namespace kova::test
