// The main window: page switching, settings, window state, the worker and closing.
#include <gtest/gtest.h>

#include <QAbstractBarSeries>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCalendarWidget>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineEdit>
#include <QListWidget>
#include <QLocalServer>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>
#include <QTranslator>
#include <QTreeWidget>
#include <QXYSeries>
#include <algorithm>
#include <fstream>
#include <functional>

#include <xcb/xcb.h>

#include "engine/sync_thread.h"
#include "platform/window_state.h"
#include "tool/tool_start.h"
#include "tool_fixture.h"
#include "ui/chart_helpers.h"
#include "ui/range_frame.h"
#include "ui/report_host.h"
#include "ui/report_pages.h"

namespace kova::test {
namespace {

// Drives the real main window through its widgets, found by object name or reached through its
// public members, and compares what it shows, stores and leaves running. Tests about stored values
// change a window, close it and open another, since closing is what writes the store. Work that
// continues in the event loop, such as the first show, the worker's passes and chart layout, is
// awaited by polling. The last part reads the text items in the chart scenes to find labels that
// are missing or cut short.
template <typename W>
W* find(QWidget& root, const char* name) {
    W* w = root.findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
}

// Looking the button up by its base class lets one helper serve push buttons and tool buttons
// alike. The fatal check leaves this helper but not the calling test, which goes on with its next
// line.
void click(QWidget& root, const char* name) {
    auto* b = find<QAbstractButton>(root, name);
    ASSERT_NE(b, nullptr);
    QTest::mouseClick(b, Qt::LeftButton);
}

// Polling runs the event loop, so timers, queued calls and painting go on meanwhile. The result is
// false when the time runs out, and callers assert it where later lines depend on it.
bool waitFor(const std::function<bool()>& done, int ms = 10000) {
    return QTest::qWaitFor(done, ms);
}

// Declared ahead because the fixture below calls it before its definition.
void changeEverything(tool::TMainForm& form);

class MainFormTest : public ::testing::Test {
  protected:
    // A window whose stored controls were all changed, closed so that it saved them.
    void saveChangedState() {
        tool::TMainForm& form = env.open();
        form.show();
        changeEverything(form);
        form.close();
        EXPECT_FALSE(form.isVisible());
    }
    // A test may call open() again for a further window; the reference from the earlier call is
    // not used after that.
    ToolEnv env;
};

TEST_F(MainFormTest, ButtonsSwitchPagesAndShowTheirTitle) {
    tool::TMainForm& form = env.open();
    form.show();
    ASSERT_TRUE(waitFor([&] { return !form.FirstShow; }));
    EXPECT_TRUE(find<QWidget>(form, "panelSummary")->isVisible());
    EXPECT_TRUE(find<QWidget>(form, "SumPanel1")->isVisible());
    EXPECT_EQ(find<QLabel>(form, "labelTitle")->text(), QString("ライセンス使用状況"));

    struct Case {
        const char* button;
        int main;
        const char* panel;
        const char* title;
    };
    const Case cases[] = {
        {"btnOptions", 1, "OptPanel1", "基本オプション"},
        {"btnOption2", 1, "OptPanel2", "ユーザー・PC情報"},
        {"btnOption3", 1, "OptPanel3", "メール送信設定"},
        {"btnOption4", 1, "OptPanel4", "ライセンスサーバー"},
        {"btnOption1", 1, "OptPanel1", "基本オプション"},
        {"btnSummary", 0, "SumPanel1", "ライセンス使用状況"},
        {"btnSummary2", 0, "SumPanel2", "使用数推移"},
        {"btnSummary3", 0, "SumPanel3", "稼働率"},
        {"btnSummary4", 0, "SumPanel4", "使用時間累計"},
        {"btnSummary5", 0, "SumPanel5", "ユーザー別利用状況"},
        {"btnSummary1", 0, "SumPanel1", "ライセンス使用状況"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        click(form, c.button);
        EXPECT_EQ(form.CurMainPanel, c.main);
        EXPECT_TRUE(find<QWidget>(form, c.panel)->isVisible());
        EXPECT_EQ(find<QWidget>(form, "panelSummary")->isVisible(), c.main == 0);
        EXPECT_EQ(find<QWidget>(form, "panelOptions")->isVisible(), c.main == 1);
        EXPECT_EQ(find<QLabel>(form, "labelTitle")->text(), QString::fromUtf8(c.title));
        int shown = 0;
        for (QWidget* p : form.SumPanels)
            shown += p->isVisible() ? 1 : 0;
        for (QWidget* p : form.OptPanels)
            shown += p->isVisible() ? 1 : 0;
        EXPECT_EQ(shown, 1);
    }
    EXPECT_TRUE(env.messages.isEmpty()) << env.messages.join('\n').toStdString();
}

TEST_F(MainFormTest, ListPageFillsItsProductsOnceAllChecked) {
    // CAD-B has no licences and is the row that the list must leave out; the other two must
    // appear.
    env.serverExec({"delete from PRODUCT",
                    "update or insert into PRODUCT(PRODUCT, LICENCE) values('CAD-A', 3)",
                    "update or insert into PRODUCT(PRODUCT, LICENCE) values('CAD-B', 0)",
                    "update or insert into PRODUCT(PRODUCT, LICENCE) values('CAD-C', 1)"});
    tool::TMainForm& form = env.open();
    form.show();
    click(form, "btnSummary5");
    auto* list = find<QListWidget>(form, "clListProduct");
    ASSERT_NE(list, nullptr);
    QStringList names;
    for (int i = 0; i < list->count(); ++i) {
        names << list->item(i)->text();
        EXPECT_EQ(list->item(i)->checkState(), Qt::Checked);
    }
    EXPECT_TRUE(names.contains("CAD-A"));
    EXPECT_TRUE(names.contains("CAD-C"));
    EXPECT_FALSE(names.contains("CAD-B"));
    // Clearing a mark and coming back to the page tells a first fill from a repeated one: filling
    // the list again would check the entry again.
    list->item(0)->setCheckState(Qt::Unchecked);
    click(form, "btnSummary1");
    click(form, "btnSummary5");
    EXPECT_EQ(list->item(0)->checkState(), Qt::Unchecked);
}

// The marks are stored one per product; at start the list is still empty, so they
// wait until the page fills it.
TEST_F(MainFormTest, ListProductMarksSurviveARestart) {
    env.serverExec({"delete from PRODUCT",
                    "update or insert into PRODUCT(PRODUCT, LICENCE) values('CAD-A', 3)",
                    "update or insert into PRODUCT(PRODUCT, LICENCE) values('CAD-C', 1)"});
    {
        tool::TMainForm& form = env.open();
        form.show();
        click(form, "btnSummary5");
        // Fatal, since item(1) on a shorter list would be a null pointer.
        ASSERT_EQ(form.listPage->clListProduct->count(), 2);
        form.listPage->clListProduct->item(1)->setCheckState(Qt::Unchecked);
        form.close();
    }
    {
        // A session that never opens the page keeps the marks for the next one.
        tool::TMainForm& form = env.open();
        // Closing saves the window state while this session's list is still empty. The marks read
        // at start have to be written back then, or the third session would find none.
        form.close();
    }
    tool::TMainForm& form = env.open();
    form.show();
    click(form, "btnSummary5");
    auto* list = form.listPage->clListProduct;
    ASSERT_EQ(list->count(), 2);
    // One entry checked and one not shows that the marks return to their own products and not as
    // one common value.
    EXPECT_EQ(list->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(list->item(1)->checkState(), Qt::Unchecked);
}

// A filter on an attribute (entry 1 or later) comes back on that attribute, not as a
// pattern on the user name.
TEST_F(MainFormTest, AStoredAttributeFilterIsRestored) {
    env.serverExec({"delete from USERTITLE", "insert into USERTITLE(TITLE1, TITLE2) values('', '部署')"});
    {
        tool::TMainForm& form = env.open();
        form.show();
        ASSERT_TRUE(waitFor([&] { return !form.FirstShow; }));
        click(form, "btnSummary2");
        auto* f = form.transPage->frameTrans;
        // With two entries, the one at index 1 belongs to the second attribute, so list position
        // and field number differ. That is why the restored filter below expects index 1 together
        // with userField 2.
        ASSERT_EQ(f->comboUser->count(), 2);
        f->cboxUser->setChecked(true);
        f->comboUser->setCurrentIndex(1);
        f->comboUserValue->setEditText("開発*");
        form.close();
    }
    tool::TMainForm& form = env.open();
    form.show();
    ASSERT_TRUE(waitFor([&] { return !form.FirstShow; }));
    click(form, "btnSummary2");
    auto* f = form.transPage->frameTrans;
    EXPECT_EQ(f->comboUser->currentIndex(), 1);
    EXPECT_EQ(f->comboUser->currentText(), "部署");
    const engine::TRangeFilter filter = f->filter();
    // The filter object is checked as well as the controls, because a restored caption alone would
    // not show which field the pattern is applied to.
    EXPECT_TRUE(filter.userFilter);
    EXPECT_EQ(filter.userField, 2) << "UINFO2, not USERID";
    EXPECT_EQ(filter.userPattern, "開発*");
}

// A caption typed on the options page is offered by the filters at once.
TEST_F(MainFormTest, ANewAttributeCaptionShowsInTheFiltersAtOnce) {
    tool::TMainForm& form = env.open();
    form.show();
    click(form, "btnSummary3");
    click(form, "btnOptions");
    click(form, "btnOption2");
    // Row 2 is the third attribute, so its entry carries the number 3 as data while it stands at
    // index 1 in the filter, directly behind the fixed first entry. Code that uses a filter choice
    // has to take the data and not the index.
    form.gridUserTitle->item(2, 0)->setText("内線");
    form.gridPCTitle->item(0, 0)->setText("設置場所");
    for (ui::TframeRange* f : {form.transPage->frameTrans, form.ratePage->frameRate,
                               form.totalPage->frameTotal, form.listPage->frameList}) {
        EXPECT_EQ(f->comboUser->findText("内線"), 1) << f->objectName().toStdString();
        EXPECT_EQ(f->comboUser->itemData(1).toInt(), 3);
        EXPECT_EQ(f->comboPC->findText("設置場所"), 1);
    }
    // Also after the reports page reloads its lists, before any synchronisation.
    form.StopSync();
    // Leaving for the reports and opening another report page makes the lists load again. The
    // caption has to survive that although the worker has been stopped and cannot have carried it
    // anywhere.
    click(form, "btnSummary");
    click(form, "btnSummary4");
    EXPECT_EQ(form.totalPage->frameTotal->comboUser->findText("内線"), 1);
    // An emptied caption leaves the lists.
    click(form, "btnOptions");
    form.gridUserTitle->item(2, 0)->setText("");
    // findText() gives -1 for a text that is not in the list.
    EXPECT_EQ(form.transPage->frameTrans->comboUser->findText("内線"), -1);
}

TEST_F(MainFormTest, FailedConnectOpensOnConnectionSettingsWithoutMessage) {
    {
        // The same file with the server database replaced by one that is not there.
        std::ofstream ini(env.iniPath());
        ini << "[DBModule]\nRemoteServer=localhost\nRemotePort=3050\nRemoteDBFile="
            << env.dir.file("missing.fdb") << "\nRemoteUserID=SYSDBA\nRemotePassword=[" << env.password
            << "]\nLocalServer=\nLocalDBFile=" << env.cacheFile << "\n";
    }
    tool::TMainForm& form = env.open();
    EXPECT_EQ(form.CurMainPanel, 1);
    EXPECT_EQ(form.CurOptPanel, 0u);
    EXPECT_EQ(form.syncThread(), nullptr);
    EXPECT_TRUE(env.messages.isEmpty());
    EXPECT_EQ(find<QLineEdit>(form, "editDBFile")->text().toStdString(), env.dir.file("missing.fdb"));
    EXPECT_FALSE(form.timerInterval->isActive());

    // Corrected and tested, the window runs as if it had started connected.
    form.show();
    auto* file = find<QLineEdit>(form, "editDBFile");
    file->selectAll();
    QTest::keyClicks(file, QString::fromStdString(env.serverFile));
    QTest::mouseClick(find<QPushButton>(form, "btnConnectTest"), Qt::LeftButton);
    EXPECT_EQ(env.messages, (QStringList{"localhostに接続しました\nローカルDBに接続しました",
                                         "この接続設定を保存しますか？"}));
    EXPECT_NE(form.syncThread(), nullptr);
    EXPECT_TRUE(form.timerInterval->isActive());
    EXPECT_TRUE(form.btnSummary->isEnabled());
}

TEST_F(MainFormTest, TransitionSpanAndAliasesComeFromTheSettingsFile) {
    struct Case {
        const char* line;
        int span;
    };
    // The span has a lower bound of 2: 1, 0 and -5 all give 2, while 90 is taken as it stands.
    // Without the line the span is 60.
    const Case cases[] = {{"", 60},
                          {"TransitionSpan=1\n", 2},
                          {"TransitionSpan=0\n", 2},
                          {"TransitionSpan=-5\n", 2},
                          {"TransitionSpan=90\n", 90}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // The span line has to come before the [ALIASES] header to belong to [OPTIONS].
        env.writeSettings(std::string("[OPTIONS]\n") + c.line + "[ALIASES]\nCAD-A=Design A\nCAD-B=\n");
        tool::TMainForm& form = env.open();
        EXPECT_EQ(form.TransitionSpan(), c.span);
        EXPECT_EQ(form.ProductAlias("CAD-A"), QString("Design A"));
        // An alias without text falls back to the product's own name, as does a product with no
        // alias line. The entry still counts in AliasList(), which therefore has two elements.
        EXPECT_EQ(form.ProductAlias("CAD-B"), QString("CAD-B"));
        EXPECT_EQ(form.ProductAlias("CAD-Z"), QString("CAD-Z"));
        ASSERT_EQ(form.AliasList().size(), 2u);
        EXPECT_EQ(form.AliasList()[0].first, QString("CAD-A"));
    }
}

// Sets every stored control to a value other than its default.
void changeEverything(tool::TMainForm& form) {
    form.statePage->checkStateAuto->setChecked(false);
    form.statePage->checkState3D->setChecked(true);
    form.statePage->checkStateRental->setChecked(false);
    auto& t = *form.transPage;
    // Radio buttons of a group exclude one another, so checking the day button takes the hour
    // button, the default, out.
    t.radioTransDay->setChecked(true);
    t.radioTransAve->setChecked(true);
    t.dtTransBegin->setDateTime(QDateTime(QDate(2026, 3, 1), QTime(8, 30)));
    t.dtTransEnd->setDateTime(QDateTime(QDate(2026, 3, 9), QTime(17, 45)));
    t.comboTransKind->setCurrentIndex(3);
    t.comboTransGraph->setCurrentIndex(1);
    t.checkTrans3D->setChecked(true);
    // Choosing the range is what makes the two time fields usable; after a restore they must be
    // enabled again along with their values.
    t.frameTrans->radioRange->setChecked(true);
    t.frameTrans->dtBegin->setTime(QTime(9, 15));
    t.frameTrans->dtEnd->setTime(QTime(18, 5));
    t.frameTrans->cboxWeek->setChecked(true);
    // Index 0 is weekday 1 and index 6 is weekday 7. Taking both ends of the week shows a shift by
    // one in either direction.
    t.frameTrans->cboxDays[0]->setChecked(true);
    t.frameTrans->cboxDays[6]->setChecked(true);
    t.frameTrans->cboxUser->setChecked(true);
    t.frameTrans->comboUserValue->setEditText("yama*");
    auto& r = *form.ratePage;
    r.dtRateBegin->setDateTime(QDateTime(QDate(2025, 12, 1), QTime(0, 0)));
    r.cboxRateRental->setChecked(false);
    r.cboxRateBlank->setChecked(true);
    r.comboRateGraph->setCurrentIndex(2);
    // This frame gets a PC filter but no time range, unlike the one on the transition page, so
    // values stored under the wrong frame's name would be noticed.
    r.frameRate->cboxPC->setChecked(true);
    r.frameRate->comboPCValue->setEditText("PC-0?");
    auto& c = *form.totalPage;
    c.comboTotalKind->setCurrentIndex(2);
    c.comboTotalGraph->setCurrentIndex(1);
    c.checkTotal3D->setChecked(true);
    auto& l = *form.listPage;
    l.checkListUse->setChecked(false);
    l.checkListDeny->setChecked(true);
    l.dtListEnd->setDateTime(QDateTime(QDate(2026, 1, 2), QTime(21, 30)));
    // Differs from the size of a fresh window, 1100 by 760, in both directions.
    form.resize(900, 640);
}

TEST_F(MainFormTest, WindowStateRoundTripsThroughClose) {
    saveChangedState();
    tool::TMainForm& form = env.open();
    EXPECT_FALSE(form.statePage->checkStateAuto->isChecked());
    EXPECT_TRUE(form.statePage->checkState3D->isChecked());
    EXPECT_FALSE(form.statePage->checkStateRental->isChecked());
    auto& t = *form.transPage;
    EXPECT_TRUE(t.radioTransDay->isChecked());
    EXPECT_TRUE(t.radioTransAve->isChecked());
    EXPECT_EQ(t.dtTransBegin->dateTime(), QDateTime(QDate(2026, 3, 1), QTime(8, 30)));
    EXPECT_EQ(t.dtTransEnd->dateTime(), QDateTime(QDate(2026, 3, 9), QTime(17, 45)));
    EXPECT_EQ(t.comboTransKind->currentIndex(), 3);
    EXPECT_EQ(t.comboTransGraph->currentIndex(), 1);
    EXPECT_TRUE(t.checkTrans3D->isChecked());
    EXPECT_TRUE(t.frameTrans->radioRange->isChecked());
    // Beyond the values, the controls that depend on a choice must be enabled again. Restoring a
    // checked state without its consequences would leave the time fields locked.
    EXPECT_TRUE(t.frameTrans->dtBegin->isEnabled());
    EXPECT_EQ(t.frameTrans->dtBegin->time(), QTime(9, 15));
    EXPECT_EQ(t.frameTrans->dtEnd->time(), QTime(18, 5));
    EXPECT_TRUE(t.frameTrans->cboxWeek->isChecked());
    // The mask combines the bits of the two days that were checked, at indexes 0 and 6. It must be
    // rebuilt from the restored check boxes, because filters work from it.
    EXPECT_EQ(t.frameTrans->sWeek, engine::weekdayBit(1) | engine::weekdayBit(7));
    EXPECT_TRUE(t.frameTrans->cboxDays[0]->isEnabled());
    EXPECT_TRUE(t.frameTrans->comboUser->isEnabled());
    EXPECT_EQ(t.frameTrans->comboUserValue->currentText(), QString("yama*"));
    auto& r = *form.ratePage;
    EXPECT_EQ(r.dtRateBegin->dateTime(), QDateTime(QDate(2025, 12, 1), QTime(0, 0)));
    EXPECT_FALSE(r.cboxRateRental->isChecked());
    EXPECT_TRUE(r.cboxRateBlank->isChecked());
    EXPECT_EQ(r.comboRateGraph->currentIndex(), 2);
    EXPECT_TRUE(r.frameRate->cboxPC->isChecked());
    EXPECT_EQ(r.frameRate->comboPCValue->currentText(), QString("PC-0?"));
    // No range was chosen on this page, so its time fields stay locked: one frame's restored state
    // does not spill into another.
    EXPECT_FALSE(r.frameRate->dtBegin->isEnabled());
    auto& c = *form.totalPage;
    EXPECT_EQ(c.comboTotalKind->currentIndex(), 2);
    EXPECT_EQ(c.comboTotalGraph->currentIndex(), 1);
    EXPECT_TRUE(c.checkTotal3D->isChecked());
    auto& l = *form.listPage;
    EXPECT_FALSE(l.checkListUse->isChecked());
    EXPECT_TRUE(l.checkListDeny->isChecked());
    EXPECT_EQ(l.dtListEnd->dateTime(), QDateTime(QDate(2026, 1, 2), QTime(21, 30)));
    EXPECT_EQ(form.width(), 900);
    EXPECT_EQ(form.height(), 640);
}

// The page last shown, the usage list's tab and a maximised window come back at the
// next start; the size stored is the one the window returns to.
TEST_F(MainFormTest, ThePageTheListTabAndTheMaximisedWindowAreRestored) {
    QSize normal;
    {
        tool::TMainForm& form = env.open();
        form.resize(1050, 740);
        form.show();
        form.SelectSumPanel(4, true);
        form.listPage->pcList->setCurrentIndex(1);
        QCoreApplication::processEvents();
        normal = form.size();
        form.showMaximized();
        QCoreApplication::processEvents();
        ASSERT_TRUE(form.isMaximized());
        form.close();
    }
    env.closeWindow();
    tool::TMainForm& form = env.open();
    EXPECT_TRUE(form.windowState().testFlag(Qt::WindowMaximized));
    EXPECT_TRUE(form.btnSummaryN[4]->isChecked());
    EXPECT_TRUE(form.SumPanels[4]->isVisibleTo(form.panelSummary));
    EXPECT_FALSE(form.SumPanels[0]->isVisibleTo(form.panelSummary));
    EXPECT_EQ(form.listPage->pcList->currentIndex(), 1);
    form.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(form.isMaximized());
    EXPECT_TRUE(env.messages.isEmpty()) << env.messages.join(',').toStdString();
    QSettings raw(QSettings::NativeFormat, QSettings::UserScope, "Tovimark", "kova_tool");
    EXPECT_EQ(raw.value("MainFormWith").toInt(), normal.width());
    EXPECT_EQ(raw.value("MainFormHeight").toInt(), normal.height());
    EXPECT_EQ(normal, QSize(1050, 740));
}

TEST_F(MainFormTest, ValuesAreStoredWithTheirNamesAndKinds) {
    saveChangedState();
    // Opens the same store directly, under the organisation and application names that the window
    // uses, so the keys are checked as they are written and not through the code that reads them
    // back.
    QSettings raw(QSettings::NativeFormat, QSettings::UserScope, "Tovimark", "kova_tool");
    // A control inside a range frame is stored under the frame's name, an underscore and its own
    // name, which keeps the same control of different frames apart.
    for (const char* name : {"checkStateAuto", "radioTransUnit", "comboTransGraph", "frameTrans_radioFull",
                             "frameTrans_cboxSun", "frameTrans_comboUserValue", "frameList_comboPC",
                             "MainFormTop", "MainFormLeft", "MainFormHeight", "MainFormWith"}) {
        EXPECT_TRUE(raw.contains(name)) << name;
    }
    // The width is kept under the key MainFormWith, as in the list above. Settings already stored
    // use that spelling, so changing it would lose their width.
    EXPECT_FALSE(raw.contains("MainFormWidth"));
    // A radio group is stored as one number, the position of the chosen button. The day unit gives
    // 1, the chosen range in frameTrans gives 1, and the untouched frameRate gives 0.
    EXPECT_EQ(raw.value("radioTransUnit").toInt(), 1);
    EXPECT_EQ(raw.value("frameTrans_radioFull").toInt(), 1);
    EXPECT_EQ(raw.value("frameRate_radioFull").toInt(), 0);
    // A date with time is stored as eight raw bytes and not as text, so a reader must expect that
    // length.
    EXPECT_EQ(raw.value("dtTransBegin").toByteArray().size(), 8);
}

// A store that lacks one value keeps everything after it at its default.
TEST_F(MainFormTest, ReadingStopsAtTheFirstMissingValue) {
    saveChangedState();
    {
        // The inner block matters: QSettings writes pending changes at the latest when it is
        // destroyed, which has to happen before the next window reads the store.
        QSettings raw(QSettings::NativeFormat, QSettings::UserScope, "Tovimark", "kova_tool");
        raw.remove("comboTransGraph");
    }
    tool::TMainForm& form = env.open();
    // Before the gap: restored.
    EXPECT_FALSE(form.statePage->checkStateAuto->isChecked());
    EXPECT_TRUE(form.statePage->checkState3D->isChecked());
    EXPECT_TRUE(form.transPage->radioTransDay->isChecked());
    EXPECT_TRUE(form.transPage->radioTransAve->isChecked());
    EXPECT_EQ(form.transPage->dtTransBegin->dateTime(), QDateTime(QDate(2026, 3, 1), QTime(8, 30)));
    // The last value ahead of the removed one. The lines up to here also pin the reading order, so
    // moving a control in that order changes what a store with a gap restores.
    EXPECT_EQ(form.transPage->comboTransKind->currentIndex(), 3);
    // From the gap on: defaults, although stored.
    EXPECT_EQ(form.transPage->comboTransGraph->currentIndex(), 0);
    EXPECT_FALSE(form.transPage->checkTrans3D->isChecked());
    EXPECT_TRUE(form.transPage->frameTrans->radioFull->isChecked());
    EXPECT_TRUE(form.ratePage->cboxRateRental->isChecked());
    EXPECT_EQ(form.totalPage->comboTotalKind->currentIndex(), 0);
    // A width of 900 was stored, but the window size is read after the gap and so keeps its first
    // value.
    EXPECT_EQ(form.width(), 1100);
}

TEST_F(MainFormTest, ReadingStopsInsideARangeFilter) {
    saveChangedState();
    {
        QSettings raw(QSettings::NativeFormat, QSettings::UserScope, "Tovimark", "kova_tool");
        // The gap lies in the middle of a frame: its range and weekdays come before it and are
        // restored, while its user filter comes after.
        raw.remove("frameTrans_cboxUser");
    }
    tool::TMainForm& form = env.open();
    auto& f = *form.transPage->frameTrans;
    EXPECT_TRUE(f.radioRange->isChecked());
    EXPECT_TRUE(f.dtBegin->isEnabled());
    EXPECT_EQ(f.sWeek, engine::weekdayBit(1) | engine::weekdayBit(7));
    EXPECT_FALSE(f.cboxUser->isChecked());
    EXPECT_EQ(f.comboUserValue->currentText(), QString());
    // False was stored here. Seeing the default shows that the gap ends the whole reading and not
    // just that of the frame it lies in.
    EXPECT_TRUE(form.ratePage->cboxRateRental->isChecked());
}

TEST_F(MainFormTest, NoStoreKeepsDefaults) {
    tool::TMainForm& form = env.open();
    EXPECT_TRUE(form.statePage->checkStateAuto->isChecked());
    EXPECT_TRUE(form.transPage->radioTransHour->isChecked());
    // The period ends at the coming midnight, so today is fully inside it, and it begins seven
    // days earlier. On 10 March it runs from 4 March 0:00 to 11 March 0:00.
    const QDateTime end(QDate::currentDate().addDays(1), QTime(0, 0));
    EXPECT_EQ(form.listPage->dtListEnd->dateTime(), end);
    EXPECT_EQ(form.listPage->dtListBegin->dateTime(), end.addDays(-7));
    EXPECT_EQ(form.transPage->frameTrans->dtBegin->time(), QTime(7, 0));
    EXPECT_EQ(form.transPage->frameTrans->dtEnd->time(), QTime(21, 0));
}

TEST_F(MainFormTest, WorkerRunsOnlyForTwoDistinctDatabasesAndIsReplacedWhenItEnded) {
    tool::TMainForm& form = env.open();
    engine::TSyncThread* first = form.syncThread();
    ASSERT_NE(first, nullptr);
    // A run that ended by itself: the minute timer replaces it.
    first->Terminate();
    first->WaitFor();
    ASSERT_TRUE(first->ThreadTerminated);
    EXPECT_TRUE(
        waitFor([&] { return find<QLabel>(form, "labelNotice")->text() == QString("同期スレッド終了"); }));
    form.timerIntervalTimer();
    ASSERT_NE(form.syncThread(), nullptr);
    EXPECT_FALSE(form.syncThread()->ThreadTerminated);
    // Not after a close was asked for.
    form.syncThread()->Terminate();
    form.syncThread()->WaitFor();
    engine::TSyncThread* ended = form.syncThread();
    form.CurMainPanel = 1;
    form.setFormClosing(true);
    form.timerIntervalTimer();
    EXPECT_EQ(form.syncThread(), ended);
    form.StopSync();
    EXPECT_EQ(form.syncThread(), nullptr);
    EXPECT_EQ(find<QLabel>(form, "labelNotice")->text(), QString("同期スレッド終了処理中・・・"));

    // Cache and server the same database: no worker.
    std::ofstream ini(env.iniPath());
    ini << "[DBModule]\nRemoteServer=localhost\nRemotePort=3050\nRemoteDBFile=" << env.serverFile
        << "\nRemoteUserID=SYSDBA\nRemotePassword=[" << env.password
        << "]\nLocalServer=localhost\nLocalPort=3050\n"
        << "LocalDBFile=" << env.serverFile << "\nLocalPassword=[" << env.password << "]\n";
    ini.close();
    tool::TMainForm& same = env.open();
    EXPECT_EQ(same.CurMainPanel, 0);
    EXPECT_EQ(same.syncThread(), nullptr);
}

TEST_F(MainFormTest, WorkerCopiesServerRowsIntoTheCache) {
    env.serverExec(
        {"delete from PRODUCT", "update or insert into PRODUCT(PRODUCT, LICENCE) values('CAD-A', 3)"});
    tool::TMainForm& form = env.open();
    form.show();
    ASSERT_NE(form.syncThread(), nullptr);
    // Returning to the reports after an edit asks for a pass at the next tick.
    form.SyncRequest = true;
    click(form, "btnOptions");
    click(form, "btnSummary");
    EXPECT_FALSE(form.SyncRequest);
    ASSERT_TRUE(waitFor([&] { return form.syncThread()->passCount > 0; }, 30000));
    EXPECT_EQ(env.cacheRows("select PRODUCT, LICENCE from PRODUCT where PRODUCT = 'CAD-A'"),
              std::vector<std::string>{"CAD-A|3"});
    // The pass's last text reaches the label through the window's event loop.
    EXPECT_TRUE(waitFor([&] { return find<QLabel>(form, "labelNotice")->text().startsWith("同期時間: "); }));
}

// A report that reads rows until the window asks it to stop.
void slowReport(tool::TMainForm& form, int& rowsRead, bool& visibleWhileRunning) {
    // The run object marks the window as working for as long as it exists and locks the widgets
    // passed to it. Its end, at the return from this function, unlocks them.
    ui::TReportRun run(form, {form.toolBar(), form.summaryMenu()});
    // A run is refused while another one is active; the report must then read nothing.
    if (!run.started()) {
        return;
    }
    // The limit ends the loop after about two seconds (400 turns of at least 5 milliseconds) if no
    // stop request arrives. Reaching it makes the caller's rowsRead check fail instead of hanging
    // the test.
    for (int i = 0; i < 400 && !run.stopRequested(); ++i) {
        // Waiting runs the event loop, which lets the caller's timer fire and close the window in
        // the middle of the report.
        QTest::qWait(5);
        run.countRow(10);
        ++rowsRead;
    }
    // Read while the run object still exists, so it tells whether the close request left the
    // window open during the report.
    visibleWhileRunning = form.isVisible();
}

TEST_F(MainFormTest, CloseWaitsForTheRunningReport) {
    tool::TMainForm& form = env.open();
    form.show();
    ASSERT_TRUE(waitFor([&] { return !form.FirstShow; }));
    int rowsRead = 0;
    bool visibleWhileRunning = false;
    bool secondStarted = false;
    form.setStateView([&](bool) { slowReport(form, rowsRead, visibleWhileRunning); });
    // The timer fires inside the StateView() call below, when the report waits between rows. The
    // checks in it therefore see the window while it is working.
    QTimer::singleShot(100, &form, [&] {
        EXPECT_TRUE(form.isWorking());
        EXPECT_FALSE(form.btnSummaryN[0]->isEnabled());
        EXPECT_FALSE(form.toolBar()->isEnabled());
        // A second report is refused while the first runs.
        ui::TReportRun second(form);
        secondStarted = second.started();
        // During a report this is a request and not yet a close: the window stays visible and the
        // report is told to stop.
        form.close();
    });
    // Returns when the report has ended, so the checks below see the window after the run.
    form.StateView(true);
    EXPECT_FALSE(secondStarted);
    EXPECT_TRUE(visibleWhileRunning);
    EXPECT_GT(rowsRead, 0);
    // Fewer than 400 rows means that the request ended the report and not its own limit; more than
    // none means that it had begun.
    EXPECT_LT(rowsRead, 400);
    EXPECT_FALSE(form.isWorking());
    EXPECT_TRUE(form.btnSummaryN[0]->isEnabled());
    EXPECT_TRUE(form.toolBar()->isEnabled());
    // The report closes the window once it has stopped.
    ASSERT_TRUE(waitFor([&] { return !form.isVisible(); }));
    // The postponed close has to do the same work as a direct one: stop the worker and disconnect
    // both databases.
    EXPECT_EQ(form.syncThread(), nullptr);
    EXPECT_FALSE(env.module->LocalConnected());
    EXPECT_FALSE(env.module->RemoteConnected());
}

// The minute timer fires inside a long report (which lets window messages run); a
// close asked for meanwhile must still close the window when the report ends.
TEST_F(MainFormTest, MinuteTimerKeepsACloseRequestMadeWhileAReportRuns) {
    tool::TMainForm& form = env.open();
    form.show();
    ASSERT_TRUE(waitFor([&] { return !form.FirstShow; }));
    int timerRuns = 0;
    // The argument tells the two callers apart: the test passes true, and the timer's refresh
    // passes false.
    form.setStateView([&](bool rebuild) {
        if (!rebuild) {
            ++timerRuns;  // the timer's own refresh is refused by the running report
            return;
        }
        ui::TReportRun run(form);
        ASSERT_TRUE(run.started());
        form.close();
        EXPECT_TRUE(form.FormClosing());
        // A tick with no report running clears FormClosing. Here the run object is still alive, so
        // the same tick has to leave the request standing.
        form.timerIntervalTimer();
        EXPECT_TRUE(form.FormClosing()) << "the close request survives the timer";
    });
    form.StateView(true);
    // The window closes by itself once the run object is gone; nothing in the test calls close()
    // again.
    EXPECT_TRUE(waitFor([&] { return !form.isVisible(); }));
    EXPECT_EQ(form.syncThread(), nullptr);
}

// A close whose mail post fails (server unreachable) still stops the worker,
// disconnects and saves the window state.
TEST_F(MainFormTest, AFailedMailPostOnCloseStillEndsEverything) {
    tool::TMainForm& form = env.open();
    form.show();
    QTest::mouseClick(form.btnOptions, Qt::LeftButton);
    QTest::mouseClick(form.btnOptionN[2], Qt::LeftButton);
    form.editSmtpServer->setText("smtp.example");
    ASSERT_NE(form.syncThread(), nullptr);
    // The worker keeps connections of its own; the window's goes to a port where
    // nothing listens.
    env.module->RemoteDisConnect();
    env.module->setRemotePort("1");
    env.messages.clear();
    form.resize(1000, 700);
    form.close();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(env.messages.size(), 1) << env.messages.join('|').toStdString();
    EXPECT_EQ(form.syncThread(), nullptr);
    EXPECT_FALSE(env.module->LocalConnected());
    QSettings raw(QSettings::NativeFormat, QSettings::UserScope, "Tovimark", "kova_tool");
    EXPECT_EQ(raw.value("MainFormWith").toInt(), 1000);
}

// Hands the window system's "window destroyed" event for a window to the event filters,
// as the X11 platform does when another program destroys one of the tool's windows.
void deliverDestroyNotify(WId window) {
    // Zeroed first, so the fields that are not set below have a defined value.
    xcb_destroy_notify_event_t ev{};
    ev.response_type = XCB_DESTROY_NOTIFY;
    // Both fields name the same window, as when a window is told of its own end.
    ev.event = static_cast<xcb_window_t>(window);
    ev.window = static_cast<xcb_window_t>(window);
    qintptr result = 0;
    // The filters are called directly with the event type name that Qt's xcb platform uses. The
    // real window goes on existing, so the tests can still ask whether it is visible.
    QAbstractEventDispatcher::instance()->filterNativeEvent("xcb_generic_event_t", &ev, &result);
}

// A window destroyed from outside (no close request, only the destroy event) ends as a
// close by the operator does: the worker stopped, both databases disconnected and the
// window state saved, so that nothing is left holding the single-instance lock.
TEST_F(MainFormTest, AWindowDestroyedFromOutsideClosesAsTheOperatorWould) {
    tool::TMainForm& form = env.open();
    // The handler is installed by the test itself and has to be in place before the event is
    // delivered.
    tool::closeWhenDestroyedFromOutside(form);
    form.show();
    form.resize(1000, 700);
    ASSERT_NE(form.syncThread(), nullptr);
    // Another window's end is none of the main window's business.
    deliverDestroyNotify(form.winId() + 1000);
    // A close might be queued and not run at once, so the event loop gets some time before the
    // window is found still open.
    QTest::qWait(50);
    EXPECT_TRUE(form.isVisible());
    EXPECT_NE(form.syncThread(), nullptr);

    deliverDestroyNotify(form.winId());
    // The close is awaited and not expected at once, since it may be carried out from the event
    // loop.
    EXPECT_TRUE(waitFor([&] { return !form.isVisible(); }));
    EXPECT_EQ(form.syncThread(), nullptr);
    EXPECT_FALSE(env.module->LocalConnected());
    EXPECT_FALSE(env.module->RemoteConnected());
    QSettings raw(QSettings::NativeFormat, QSettings::UserScope, "Tovimark", "kova_tool");
    EXPECT_EQ(raw.value("MainFormWith").toInt(), 1000);
}

// While a report runs, the destroyed window waits for the report like any close, then ends.
TEST_F(MainFormTest, AWindowDestroyedFromOutsideDuringAReportEndsWhenTheReportStops) {
    tool::TMainForm& form = env.open();
    tool::closeWhenDestroyedFromOutside(form);
    form.show();
    // Sets the working state by hand in place of a running report, so the test decides when the
    // report ends.
    form.setWorking(true);
    deliverDestroyNotify(form.winId());
    QTest::qWait(50);
    EXPECT_TRUE(form.FormClosing());
    // The working state has to be dropped first: a close that arrives while it is set is merely
    // noted. The call after it then carries out the noted one.
    form.setWorking(false);
    form.closeAfterReport();
    EXPECT_TRUE(waitFor([&] { return !form.isVisible(); }));
    EXPECT_EQ(form.syncThread(), nullptr);
}

// Qt's own texts (standard buttons, file and print dialogs) and the calendar read
// Japanese like the rest, whatever the process's locale.
TEST(ToolTranslations, StandardButtonsDialogsAndCalendarReadJapanese) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    const QLocale before;
    QLocale::setDefault(QLocale::c());  // as under LANG=C.UTF-8
    ASSERT_TRUE(tool::installJapaneseTranslations(*app)) << "qt6-translations-l10n is installed";
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text(), "キャンセル");
    QFileDialog files(nullptr, QStringLiteral("x"));
    files.setOption(QFileDialog::DontUseNativeDialog);
    auto* lookIn = files.findChild<QLabel*>(QStringLiteral("lookInLabel"));
    ASSERT_NE(lookIn, nullptr);
    EXPECT_EQ(lookIn->text(), "アドレス:");
    // Texts of the print dialog that Qt's catalogue leaves in English.
    EXPECT_EQ(QCoreApplication::translate("QPrintSettingsOutput", "Pages").toStdString(), "ページ指定");
    EXPECT_EQ(QCoreApplication::translate("QPrintSettingsOutput", "Double Sided Printing").toStdString(),
              "両面印刷");
    QCalendarWidget calendar;
    calendar.setSelectedDate(QDate(2027, 1, 4));
    auto* month = calendar.findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton"));
    ASSERT_NE(month, nullptr);
    EXPECT_EQ(month->text().toStdString(), "1月");
    EXPECT_EQ(QLocale().toString(QDate(2027, 1, 4), QStringLiteral("MMMM")).toStdString(), "1月");
    for (QTranslator* t : app->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(t);
        delete t;
    }
    QLocale::setDefault(before);
}

TEST_F(MainFormTest, MinuteTimerRefreshesTheStateViewOnlyWhenAutomatic) {
    tool::TMainForm& form = env.open();
    std::vector<bool> calls;
    form.setStateView([&](bool rebuild) { calls.push_back(rebuild); });
    // Set beforehand to show that a tick takes back a close request when no report is running.
    form.setFormClosing(true);
    form.timerIntervalTimer();
    EXPECT_FALSE(form.FormClosing());
    // The tick asks for a refresh and not for a rebuild, hence one call with false.
    ASSERT_EQ(calls, std::vector<bool>{false});
    form.statePage->checkStateAuto->setChecked(false);
    form.timerIntervalTimer();
    EXPECT_EQ(calls.size(), 1u);
    form.statePage->checkStateAuto->setChecked(true);
    // Automatic refresh is on again, but another report page is selected, so the count stays at
    // one. Both conditions are needed for a refresh.
    form.SelectSumPanel(1, false);
    form.timerIntervalTimer();
    EXPECT_EQ(calls.size(), 1u);
}

}  // namespace
}  // namespace kova::test

namespace kova::test {
namespace {

// The texts of the bottom axis's labels that the chart shows, cut ones included.
QStringList bottomAxisLabels(QChartView* view) {
    QStringList out;
    const QRectF plot = view->chart()->plotArea();
    for (QGraphicsItem* item : view->scene()->items()) {
        // The scene holds lines, bars and other items as well; the cast gives null for those.
        // Legend texts are skipped because they may lie in the same area.
        auto* text = dynamic_cast<QGraphicsTextItem*>(item);
        if (text == nullptr || !text->isVisible() || view->chart()->legend()->isAncestorOf(text)) {
            continue;
        }
        // The rectangle in scene coordinates takes rotation into account, so upright labels are
        // measured correctly too. With the plot ending at 500, a label counts if its top lies from
        // 500 up to, but not including, 512.
        const QRectF box = text->sceneBoundingRect();
        // Under the plot and beside no other label: the axis title sits lower down alone.
        if (box.top() >= plot.bottom() && box.top() < plot.bottom() + 12 && !text->toPlainText().isEmpty()) {
            out << text->toPlainText();
        }
    }
    return out;
}

// The texts the chart's legend draws.
QStringList legendTexts(QChartView* view) {
    QStringList out;
    for (QGraphicsItem* item : view->scene()->items()) {
        auto* text = dynamic_cast<QGraphicsTextItem*>(item);
        // Belonging to the legend is decided by the item tree and not by position, so the legend
        // may be placed on any side of the chart.
        if (text != nullptr && text->isVisible() && view->chart()->legend()->isAncestorOf(text)) {
            out << text->toPlainText();
        }
    }
    return out;
}

// Waits until the legend draws `count` entries (any number when -1), each checked and
// none cut to "...". The legend lays its entries out from the event loop.
bool waitForWholeLegend(QChartView* view, qsizetype count = -1) {
    return QTest::qWaitFor(
        [&] {
            const QStringList entries = legendTexts(view);
            // The count is tested first because all_of is true for an empty list: a legend not yet
            // laid out would otherwise pass as whole.
            return (count < 0 ? !entries.isEmpty() : entries.size() == count) &&
                   std::all_of(entries.begin(), entries.end(), [](const QString& e) {
                       // An entry counts as ready when it starts with the check mark and does not
                       // end in the dots that mark a shortened text.
                       return e.startsWith(QStringLiteral("☑ ")) && !e.endsWith(QStringLiteral("..."));
                   });
        },
        5000);
}

// A second start brings the running window forward: un-minimised and active.
TEST_F(MainFormTest, ASecondStartRaisesTheRunningWindow) {
    tool::TMainForm& form = env.open();
    form.show();
    QLocalServer server;
    const QString name = QString::fromStdString(env.dir.file("kova_tool.raise"));
    tool::listenForRaise(server, name, form);
    ASSERT_TRUE(server.isListening());
    form.setWindowState(Qt::WindowMinimized);
    QCoreApplication::processEvents();
    ASSERT_TRUE(form.isMinimized());
    EXPECT_TRUE(tool::askToRaise(name));
    EXPECT_TRUE(waitFor([&] { return !form.isMinimized(); }));
    EXPECT_TRUE(form.isVisible());
    // Nobody listening: the second start says so itself.
    server.close();
    EXPECT_FALSE(tool::askToRaise(name));
}

// At the window's first size the pages fit it: the list page does not widen the
// window, and the state list shows all its open sessions without scrolling.
TEST_F(MainFormTest, PagesFitTheFirstWindowSize) {
    const TDateTime now = TDateTime::now();
    fillSampleCache(env.cacheFile, now, 1, 20);
    env.serverExec({"delete from PRODUCT", "insert into PRODUCT(PRODUCT, LICENCE) values('CAD-Design', 10)",
                    "insert into PRODUCT(PRODUCT, LICENCE) values('CAD-Viewer', 4)",
                    "insert into PRODUCT(PRODUCT, LICENCE) values('CAM-Mill', 2)"});
    tool::TMainForm& form = env.open();
    form.show();
    ASSERT_EQ(form.size(), QSize(1100, 760));
    for (unsigned page = 0; page < 5; ++page) {
        form.SelectSumPanel(page, true);
        for (int tab : {0, 1}) {
            if (page == 4) {
                form.listPage->pcList->setCurrentIndex(tab);
            }
            QCoreApplication::processEvents();
            EXPECT_EQ(form.size(), QSize(1100, 760)) << "page " << page << ", tab " << tab;
        }
    }
    // 更新, 印刷, 保存 from left to right on every page, the list's two tabs too.
    for (const auto& [reset, print, save] :
         {std::tuple{form.transPage->btnTransReset, form.transPage->btnTransPrint,
                     form.transPage->btnTransSave},
          std::tuple{form.listPage->btnUseReset, form.listPage->btnUsePrint, form.listPage->btnUseSave},
          std::tuple{form.listPage->btnSumReset, form.listPage->btnSumPrint, form.listPage->btnSumSave}}) {
        EXPECT_LT(reset->geometry().x(), print->geometry().x()) << reset->objectName().toStdString();
        EXPECT_LT(print->geometry().x(), save->geometry().x()) << save->objectName().toStdString();
    }

    form.SelectSumPanel(0, true);
    form.statePage->pcState->setCurrentWidget(form.statePage->gridState);
    QCoreApplication::processEvents();
    // The product list takes the height of its three rows, the rest goes to the list.
    QTreeWidget* products = form.statePage->lvState;
    ASSERT_EQ(products->topLevelItemCount(), 3);
    const QRect third = products->visualItemRect(products->topLevelItem(2));
    EXPECT_LE(products->viewport()->height(), third.bottom() + third.height())
        << "no more than a row's height left empty";
    EXPECT_GE(products->viewport()->height(), third.bottom()) << "every product in view";
    QTableWidget* grid = form.statePage->gridState;
    ASSERT_GE(grid->rowCount(), 10);
    const int last = std::min(grid->rowCount(), 12) - 1;
    const QRect lastRow = grid->visualRect(grid->model()->index(last, 0));
    EXPECT_LE(lastRow.bottom(), grid->viewport()->height())
        << "row " << last + 1 << " of " << grid->rowCount() << " in " << grid->viewport()->height()
        << " pixels";
}

// After a restart the chart pages are drawn from the stored settings when they are
// first shown, not left blank until 更新; showing them again keeps what is drawn.
TEST_F(MainFormTest, ChartPagesAreDrawnWhenFirstShown) {
    const TDateTime now = TDateTime::now();
    fillSampleCache(env.cacheFile, now, 3, 4);
    env.serverExec({"delete from PRODUCT", "insert into PRODUCT(PRODUCT, LICENCE) values('CAD-Design', 10)",
                    "insert into PRODUCT(PRODUCT, LICENCE) values('CAD-Viewer', 4)",
                    "insert into PRODUCT(PRODUCT, LICENCE) values('CAM-Mill', 2)"});
    tool::TMainForm& form = env.open();
    form.show();
    auto drawn = [](QChartView* view) {
        const auto series = view->chart()->series();
        return !series.isEmpty() && std::any_of(series.begin(), series.end(), [](QAbstractSeries* s) {
            if (auto* line = qobject_cast<QXYSeries*>(s)) {
                return line->count() > 0;
            }
            if (auto* bars = qobject_cast<QAbstractBarSeries*>(s)) {
                return bars->count() > 0;
            }
            return false;
        });
    };
    EXPECT_FALSE(drawn(form.transPage->chartTrans));
    form.SelectSumPanel(1, true);
    EXPECT_TRUE(waitFor([&] { return drawn(form.transPage->chartTrans); })) << "trend";
    form.SelectSumPanel(2, true);
    EXPECT_TRUE(waitFor([&] { return drawn(form.ratePage->chartRate); })) << "utilisation";
    form.SelectSumPanel(3, true);
    EXPECT_TRUE(waitFor([&] { return drawn(form.totalPage->chartTotal); })) << "cumulative time";
    // Back on the trend page with other settings: the chart stays as it was until 更新.
    const QString title = form.transPage->chartTrans->chart()->title();
    form.transPage->comboTransKind->setCurrentIndex(3);
    form.SelectSumPanel(1, true);
    QCoreApplication::processEvents();  // where the first show's drawing would run
    EXPECT_EQ(form.transPage->chartTrans->chart()->title(), title);
}

// At the window's first size, with two weeks of 25 users, every chart's bottom labels
// are whole: level where they fit, upright where they do not, and on a bar chart with
// more bars than upright labels fit under, on every n-th bar at the same hours.
TEST_F(MainFormTest, AxisLabelsAreWholeAtTheFirstWindowSize) {
    const TDateTime now = TDateTime::now();
    fillSampleCache(env.cacheFile, now, 13, 25);
    env.serverExec({"delete from PRODUCT", "insert into PRODUCT(PRODUCT, LICENCE) values('CAD-Design', 10)",
                    "insert into PRODUCT(PRODUCT, LICENCE) values('CAD-Viewer', 4)",
                    "insert into PRODUCT(PRODUCT, LICENCE) values('CAM-Mill', 2)"});
    tool::TMainForm& form = env.open();
    form.show();
    // The expected label counts depend on the width, so a different first size ends the test here
    // instead of failing further down for an unclear reason.
    ASSERT_EQ(form.size(), QSize(1100, 760));
    // Collects the shortened labels of the charts and is checked once near the end, so one run
    // names them together.
    QStringList cut;
    auto check = [&](const QString& what, QChartView* view, int atLeast) {
        QTest::qWait(20);  // the chart lays itself out from the event loop
        QStringList shown = bottomAxisLabels(view);
        for (const QString& label : shown) {
            // A text can be shortened with three dots or with the single ellipsis character, so
            // both are looked for.
            if (label.contains(QStringLiteral("...")) || label.contains(QChar(0x2026))) {
                cut << what + ": " + label;
            }
        }
        // The lower bound keeps an empty axis from passing, since a chart that shows no labels has
        // none that are cut.
        EXPECT_GE(shown.size(), atLeast) << qPrintable(what) << ": " << qPrintable(shown.join(", "));
    };
    form.SelectSumPanel(0, true);
    check(QStringLiteral("state"), form.statePage->chartState, 5);

    struct Case {
        const char* name;
        int graph;  // 0 lines, 1 bars
        bool hours;
        int days;
        int atLeast;  // labels shown
    } cases[] = {
        {"lines, days of a week", 0, false, 7, 5}, {"lines, days of two weeks", 0, false, 14, 5},
        {"lines, hours of a day", 0, true, 1, 5},  {"lines, hours of a week", 0, true, 7, 5},
        {"bars, days of a week", 1, false, 7, 7},  {"bars, days of two weeks", 1, false, 14, 7},
        {"bars, hours of a week", 1, true, 7, 7},  {"bars, hours of two weeks", 1, true, 14, 7},
    };
    form.SelectSumPanel(1, true);
    auto* t = form.transPage;
    for (const Case& c : cases) {
        t->comboTransGraph->setCurrentIndex(c.graph);
        (c.hours ? t->radioTransHour : t->radioTransDay)->setChecked(true);
        // The end is the midnight after today, so the period holds whole days. For 7 days it
        // begins six days before today, and for 1 day it begins today.
        t->dtTransBegin->setDateTime(ui::toQDateTime(now.date().addDays(1 - c.days)));
        t->dtTransEnd->setDateTime(ui::toQDateTime(now.date().addDays(1)));
        // The button builds the chart from the settings made above, so it comes after them.
        QTest::mouseClick(t->btnTransReset, Qt::LeftButton);
        check(QString::fromUtf8(c.name), t->chartTrans, c.atLeast);
        // The legend draws its check marks once the chart has laid it out for them.
        EXPECT_TRUE(waitForWholeLegend(t->chartTrans))
            << c.name << ": " << qPrintable(legendTexts(t->chartTrans).join(", "));
        // With an hour per bar there is no room for a label under each one. Those kept must fall
        // on the same hours of each day, here midnight and noon, and not drift from day to day.
        if (c.graph == 1 && c.hours) {
            for (const QString& label : bottomAxisLabels(t->chartTrans)) {
                EXPECT_TRUE(label.endsWith(QStringLiteral(" 0:00")) ||
                            label.endsWith(QStringLiteral(" 12:00")))
                    << c.name << ": " << qPrintable(label);
            }
        }
    }

    // Utilisation: a legend entry per user with its share, each whole.
    form.SelectSumPanel(2, true);
    auto* rate = form.ratePage;
    // Thirteen days back up to the coming midnight gives fourteen days, the span used for the
    // two-week cases above.
    rate->dtRateBegin->setDateTime(ui::toQDateTime(now.date().addDays(-13)));
    rate->dtRateEnd->setDateTime(ui::toQDateTime(now.date().addDays(1)));
    QTest::mouseClick(rate->btnRateReset, Qt::LeftButton);
    // The cache was filled for 25 users, so fewer entries would mean that users had been left out
    // of the legend.
    EXPECT_TRUE(waitForWholeLegend(rate->chartRate, 25))
        << qPrintable(legendTexts(rate->chartRate).join(", "));

    // Cumulative time: a row per user on the left, minutes under the plot.
    form.SelectSumPanel(3, true);
    auto* total = form.totalPage;
    total->dtTotalBegin->setDateTime(ui::toQDateTime(now.date().addDays(-13)));
    total->dtTotalEnd->setDateTime(ui::toQDateTime(now.date().addDays(1)));
    QTest::mouseClick(total->btnTotalReset, Qt::LeftButton);
    check(QStringLiteral("cumulative time"), total->chartTotal, 4);
    QStringList rows;
    const QRectF plot = total->chartTotal->chart()->plotArea();
    for (QGraphicsItem* item : total->chartTotal->scene()->items()) {
        auto* text = dynamic_cast<QGraphicsTextItem*>(item);
        // A row label ends at or before the left edge of the plot and starts no more than 10 above
        // its top. The '@' picks out the user names, so an axis title in the same area is not
        // counted.
        if (text != nullptr && text->isVisible() && text->sceneBoundingRect().right() <= plot.left() &&
            text->sceneBoundingRect().top() >= plot.top() - 10 && text->toPlainText().contains('@')) {
            rows << text->toPlainText();
            if (text->toPlainText().contains(QStringLiteral("..."))) {
                cut << QStringLiteral("cumulative time: ") + text->toPlainText();
            }
        }
    }
    // An exact count: a row without its label would not show up among the shortened texts.
    EXPECT_EQ(rows.size(), 25) << qPrintable(rows.join(", "));
    EXPECT_TRUE(waitForWholeLegend(total->chartTotal, 3))
        << qPrintable(legendTexts(total->chartTotal).join(", "));
    EXPECT_TRUE(cut.isEmpty()) << qPrintable(cut.join(QStringLiteral("\n")));

    // A wider window gives the bars their labels back level, one under each bar.
    t->comboTransGraph->setCurrentIndex(1);
    t->radioTransDay->setChecked(true);
    // The end date is still the midnight after today from the last case, so starting two days back
    // leaves three days and thus three bars.
    t->dtTransBegin->setDateTime(ui::toQDateTime(now.date().addDays(-2)));
    QTest::mouseClick(t->btnTransReset, Qt::LeftButton);
    form.resize(1800, 900);
    // The new size reaches the chart through the event loop; angle and labels are read after that.
    QTest::qWait(50);
    auto* bottom = t->chartTrans->chart()->axes(Qt::Horizontal).value(0);
    // value(0) gives a null pointer when the chart has no horizontal axis, so this is checked
    // before the angle is read.
    ASSERT_NE(bottom, nullptr);
    // An angle of 0 means level text, and three labels for three bars means that none was left out
    // for lack of room.
    EXPECT_EQ(bottom->labelsAngle(), 0);
    EXPECT_EQ(bottomAxisLabels(t->chartTrans).size(), 3);
}

}  // namespace
}  // namespace kova::test
