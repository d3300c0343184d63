// A long report in the window: its progress shows, the window keeps taking input, and
// the operator's cancel (the button or Esc) stops the reading and leaves the page as
// it was.
#include <gtest/gtest.h>

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QDateTimeEdit>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QXYSeries>
#include <algorithm>
#include <functional>

#include "tool_fixture.h"
#include "ui/report_pages.h"

namespace kova::test {
namespace {

// The count of a progress text "集計中・・<count>", or -1 for any other text.
long long progressCount(const QString& text) {
    const QString prefix = QStringLiteral("集計中・・");
    if (!text.startsWith(prefix)) {
        return -1;
    }
    bool ok = false;
    const long long n = text.mid(prefix.size()).toLongLong(&ok);
    return ok ? n : -1;
}

qsizetype chartPoints(QChartView* view) {
    qsizetype n = 0;
    for (QAbstractSeries* s : view->chart()->series()) {
        if (auto* xy = qobject_cast<QXYSeries*>(s)) {
            n += xy->count();
        }
    }
    return n;
}

// What the window showed while a report ran, watched from a zero timer: it fires only
// when the window lets its messages run, so each firing during the run is the window
// being responsive.
struct Watch {
    bool progressBar = false;
    bool cancelButton = false;
    int firings = 0;
    long long highest = 0;      // the largest row count shown
    long long atCancel = -1;    // the count shown when the cancel was given
    long long afterCancel = 0;  // the largest count shown after it
};

class ReportCancelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        now = TDateTime::now();
        // About 21,600 sessions over 360 days of 60 users.
        fillSampleCache(env.cacheFile, now, 360, 60);
        env.serverExec({"delete from PRODUCT",
                        "insert into PRODUCT(PRODUCT, LICENCE) values('CAD-Design', 30)",
                        "insert into PRODUCT(PRODUCT, LICENCE) values('CAD-Viewer', 10)",
                        "insert into PRODUCT(PRODUCT, LICENCE) values('CAM-Mill', 5)"});
    }

    tool::TMainForm& openWindow() {
        tool::TMainForm& form = env.open();
        form.show();
        form.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&form));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !form.FirstShow && !form.isWorking(); }, 10000));
        return form;
    }

    // Clicks `refresh` and watches the run; `cancel` (when set) is given once a row
    // count has shown, or with `atOnce` at the first look during the run.
    Watch runWatched(tool::TMainForm& form, QPushButton* refresh, const std::function<void()>& cancel,
                     bool atOnce = false) {
        Watch w;
        QTimer watcher;
        watcher.setInterval(0);
        QObject::connect(&watcher, &QTimer::timeout, [&] {
            if (!form.isWorking()) {
                return;
            }
            ++w.firings;
            w.progressBar = w.progressBar || form.progressReport->isVisible();
            w.cancelButton = w.cancelButton || form.btnCancelReport->isVisible();
            const long long n = progressCount(form.labelMessage()->text());
            w.highest = std::max(w.highest, n);
            if (w.atCancel >= 0) {
                w.afterCancel = std::max(w.afterCancel, n);
            } else if (cancel && (n > 0 || atOnce)) {
                w.atCancel = std::max(n, 0LL);
                cancel();
            }
        });
        watcher.start();
        QTest::mouseClick(refresh, Qt::LeftButton);
        watcher.stop();
        return w;
    }

    TDateTime now;
    ToolEnv env;
};

struct CancelCase {
    const char* how;
    bool escape;
};

class TrendCancel : public ReportCancelTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(TrendCancel, StopsTheReadingAndKeepsTheChart) {
    tool::TMainForm& form = openWindow();
    form.SelectSumPanel(1, true);
    QChartView* chart = form.transPage->chartTrans;
    ASSERT_TRUE(QTest::qWaitFor([&] { return chartPoints(chart) > 0 && !form.isWorking(); }, 20000));
    const qsizetype weekPoints = chartPoints(chart);
    const QString title = chart->chart()->title();

    form.transPage->dtTransBegin->setDateTime(form.transPage->dtTransEnd->dateTime().addDays(-361));
    const Watch w = runWatched(form, form.transPage->btnTransReset, [&] {
        if (GetParam().escape) {
            QTest::keyClick(&form, Qt::Key_Escape);
        } else {
            QTest::mouseClick(form.btnCancelReport, Qt::LeftButton);
        }
    });
    EXPECT_TRUE(w.progressBar);
    EXPECT_TRUE(w.cancelButton);
    ASSERT_GT(w.atCancel, 0) << "a row count was shown";
    EXPECT_EQ(w.afterCancel, 0) << "no row was counted after the cancel";
    EXPECT_FALSE(form.isWorking());
    EXPECT_FALSE(form.progressReport->isVisible());
    EXPECT_FALSE(form.btnCancelReport->isVisible());
    EXPECT_EQ(form.labelMessage()->text(), QStringLiteral("キャンセルしました"));
    EXPECT_EQ(chartPoints(chart), weekPoints) << "the week's chart stays";
    EXPECT_EQ(chart->chart()->title(), title);
    EXPECT_TRUE(form.transPage->isEnabled());
    EXPECT_TRUE(form.btnSummaryN[1]->isEnabled());

    // The next run is not cancelled: it reads every row and draws the whole period.
    const Watch full = runWatched(form, form.transPage->btnTransReset, {});
    // It counts on where the cancelled one showed no count after the cancel.
    EXPECT_GT(full.highest, 0);
    EXPECT_GT(full.firings, 1) << "the window took its messages during the run";
    EXPECT_GT(chartPoints(chart), weekPoints);
    EXPECT_TRUE(form.labelMessage()->text().isEmpty()) << form.labelMessage()->text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(ByButtonAndKey, TrendCancel,
                         ::testing::Values(CancelCase{"button", false}, CancelCase{"escape", true}),
                         [](const auto& info) { return std::string(info.param.how); });

TEST_F(ReportCancelTest, ACancelledListKeepsItsRows) {
    tool::TMainForm& form = openWindow();
    form.SelectSumPanel(4, true);
    const ui::TModelGrid* grid = form.listPage->gridUseList;
    QTest::mouseClick(form.listPage->btnUseReset, Qt::LeftButton);
    const int weekRows = grid->rowCount();
    ASSERT_GT(weekRows, 0);
    const QString firstUser = grid->text(0, 1);

    form.listPage->dtListBegin->setDateTime(form.listPage->dtListEnd->dateTime().addDays(-361));
    // The list counts every 10,000 rows: cancelled as soon as it runs, it never counts.
    const Watch w = runWatched(
        form, form.listPage->btnUseReset, [&] { QTest::mouseClick(form.btnCancelReport, Qt::LeftButton); },
        true);
    ASSERT_GE(w.atCancel, 0) << "the window took the cancel during the run";
    EXPECT_EQ(w.afterCancel, 0);
    EXPECT_EQ(form.labelMessage()->text(), QStringLiteral("キャンセルしました"));
    EXPECT_EQ(grid->rowCount(), weekRows) << "the week's rows stay";
    EXPECT_EQ(grid->text(0, 1), firstUser);

    // Not cancelled, the same run fills the year's rows.
    QTest::mouseClick(form.listPage->btnUseReset, Qt::LeftButton);
    EXPECT_GT(grid->rowCount(), 20000);
}

// A cancel asked for while no report runs does not stop the next one.
TEST_F(ReportCancelTest, EscapeWithoutARunningReportDoesNothing) {
    tool::TMainForm& form = openWindow();
    form.SelectSumPanel(1, true);
    QChartView* chart = form.transPage->chartTrans;
    ASSERT_TRUE(QTest::qWaitFor([&] { return chartPoints(chart) > 0 && !form.isWorking(); }, 20000));
    QTest::keyClick(&form, Qt::Key_Escape);
    EXPECT_FALSE(form.cancelRequested());
    const qsizetype before = chartPoints(chart);
    QTest::mouseClick(form.transPage->btnTransReset, Qt::LeftButton);
    EXPECT_EQ(chartPoints(chart), before);
    EXPECT_NE(form.labelMessage()->text(), QStringLiteral("キャンセルしました"));
}

}  // namespace
}  // namespace kova::test
