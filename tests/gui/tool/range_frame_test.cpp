// The range filter panel: its controls, the value it gives and its lists from the cache.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTest>
#include <QTimeEdit>

#include "db/statement.h"
#include "db/tdbmodule.h"
#include "db/transaction.h"
#include "platform/window_state.h"
#include "support/fb_test_env.h"
#include "support/temp_dir.h"
#include "ui/range_frame.h"
#include "ui/report_pages.h"

namespace kova::test {
namespace {

// Exercises the range filter panel against a cache database built afresh in a temporary directory
// for each fixture test. A test writes rows with exec, calls LoadParams or loadServers to bring
// them into the controls, then clicks or sets the controls and compares what filter() gives. Rows
// written after a load show up at the next load, so the order write, load, check matters. The
// tests on stored state pass the controls through a TWindowState into a second frame. The last
// test needs no fixture and checks how two linked date pickers stay in order.
class RangeFrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        cache = dir.file("cache.fdb");
        createSchemaDatabase(embeddedParams(cache), true);
        module.setLocalServer("");
        module.setLocalDBFile(cache);
        module.setLocalUserID("SYSDBA");
        frame.setDatabase(&module);
        // Qt reports a child as not visible while its window is hidden, so without this the check
        // that the server row appears would fail for the wrong reason.
        frame.show();
    }
    // Each statement runs on its own attachment and is committed before the next one starts, so a
    // later load on the module's connection can see the rows.
    void exec(const std::vector<std::string>& sql) {
        for (const std::string& s : sql) {
            db::Attachment att;
            att.attach(embeddedParams(cache));
            db::Transaction tr(att);
            tr.start();
            db::Statement(att, tr, s).execute();
            tr.commit();
        }
    }
    // Keeps the list order, so comparisons check the sorting as well as the content.
    static QStringList items(const QComboBox* c) {
        QStringList out;
        for (int i = 0; i < c->count(); ++i)
            out << c->itemText(i);
        return out;
    }
    // Members are destroyed in reverse order: the frame goes before the module it points to, and
    // the directory holding the cache file goes last.
    TempDir dir;
    std::string cache;
    db::TDBModule module;
    ui::TframeRange frame;
};

TEST_F(RangeFrameTest, StartsWithTheWholeDayAndEverythingOff) {
    EXPECT_EQ(frame.title(), QString("絞り込み条件"));
    EXPECT_TRUE(frame.radioFull->isChecked());
    EXPECT_FALSE(frame.dtBegin->isEnabled());
    EXPECT_EQ(frame.dtBegin->time(), QTime(7, 0));
    EXPECT_EQ(frame.dtEnd->time(), QTime(21, 0));
    EXPECT_EQ(frame.comboUser->currentText(), QString("ユーザー名"));
    EXPECT_EQ(frame.comboPC->currentText(), QString("PC名"));
    EXPECT_FALSE(frame.comboUser->isEnabled());
    const QString captions[7] = {"月", "火", "水", "木", "金", "土", "日"};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(frame.cboxDays[i]->text(), captions[i]);
        EXPECT_FALSE(frame.cboxDays[i]->isEnabled());
    }
    // The disabled pickers show 7:00 and 21:00, yet the filter must still equal a
    // default-constructed one.
    EXPECT_EQ(frame.filter(), engine::TRangeFilter{});
}

TEST_F(RangeFrameTest, ClicksEnableTheirControlsAndShapeTheFilter) {
    QTest::mouseClick(frame.radioRange, Qt::LeftButton);
    EXPECT_TRUE(frame.dtBegin->isEnabled());
    frame.dtBegin->setTime(QTime(9, 30));
    QTest::mouseClick(frame.cboxWeek, Qt::LeftButton);
    EXPECT_TRUE(frame.cboxDays[2]->isEnabled());
    QTest::mouseClick(frame.cboxDays[2], Qt::LeftButton);  // Wednesday
    QTest::mouseClick(frame.cboxDays[5], Qt::LeftButton);  // Saturday
    // The boxes count from 0 at Monday while weekdayBit is given 1 for Monday, so box 2 gives
    // weekdayBit(3) and box 5 gives weekdayBit(6).
    EXPECT_EQ(frame.sWeek, engine::weekdayBit(3) | engine::weekdayBit(6));
    // The set follows the boxes even while the weekday filter is off.
    QTest::mouseClick(frame.cboxWeek, Qt::LeftButton);
    EXPECT_FALSE(frame.cboxDays[2]->isEnabled());
    EXPECT_EQ(frame.sWeek, engine::weekdayBit(3) | engine::weekdayBit(6));

    const engine::TRangeFilter f = frame.filter();
    EXPECT_TRUE(f.timeBand);
    EXPECT_EQ(f.beginTime, 9 * TDateTime::msPerHour + 30 * TDateTime::msPerMinute);
    // sWeek stays filled while the weekday filter is off, so whoever uses the filter must look at
    // weekFilter before applying the days.
    EXPECT_FALSE(f.weekFilter);
    EXPECT_EQ(f.sWeek, engine::weekdayBit(3) | engine::weekdayBit(6));
    QTest::mouseClick(frame.radioFull, Qt::LeftButton);
    EXPECT_FALSE(frame.dtEnd->isEnabled());
}

TEST_F(RangeFrameTest, ListsComeFromTheCacheTitlesAndValues) {
    // TITLE1 has blanks around it and TITLE2 is nothing but blanks: the first must come out
    // trimmed and the second must get no entry.
    exec({"insert into USERTITLE(TITLE1, TITLE2, TITLE3) values(' 部署 ', '  ', '内線')",
          "insert into PCTITLE(TITLE5) values('場所')",
          "insert into USERINFO(USERID, INFO3) values('sato', '101')",
          "insert into USERINFO(USERID, INFO3, DELETED) values('kato', '102', 1)",
          "insert into USERINFO(USERID, INFO3) values('abe', '101')",
          "insert into PCINFO(PCID) values('PC-02')", "insert into PCINFO(PCID) values('PC-01')"});
    frame.LoadParams();
    EXPECT_EQ(items(frame.comboUser), (QStringList{"ユーザー名", "部署", "内線"}));
    // Skipped blank titles make position and title number differ, so the number travels as item
    // data: 内線 stands at index 2 but is title 3.
    EXPECT_EQ(frame.comboUser->itemData(2).toInt(), 3);
    EXPECT_EQ(items(frame.comboPC), (QStringList{"PC名", "場所"}));
    EXPECT_EQ(frame.comboPC->itemData(1).toInt(), 5);

    // Checking the user box fills the names, deleted ones included.
    QTest::mouseClick(frame.cboxUser, Qt::LeftButton);
    EXPECT_TRUE(frame.comboUserValue->isEnabled());
    EXPECT_EQ(items(frame.comboUserValue), (QStringList{"abe", "kato", "sato"}));
    EXPECT_EQ(frame.comboUserValue->currentText(), QString());
    // Title number 3 lists the distinct INFO3 values.
    frame.comboUser->setCurrentIndex(2);
    // Called directly, so the refill of the values does not depend on a signal from the index
    // change above.
    frame.comboUserChange();
    // Three users hold 101, 102 and 101, which leaves two values; the deleted user's 102 counts
    // too.
    EXPECT_EQ(items(frame.comboUserValue), (QStringList{"101", "102"}));
    frame.comboUserValue->setEditText("10*");
    const engine::TRangeFilter f = frame.filter();
    EXPECT_TRUE(f.userFilter);
    // The filter carries the title number from the item data, 3, and not the list index, 2.
    EXPECT_EQ(f.userField, 3);
    EXPECT_EQ(f.userPattern, "10*");

    QTest::mouseClick(frame.cboxPC, Qt::LeftButton);
    EXPECT_EQ(items(frame.comboPCValue), (QStringList{"PC-01", "PC-02"}));

    // Reloading keeps a selection that still exists and drops one that does not.
    exec({"update USERTITLE set TITLE1 = NULL, TITLE3 = NULL"});
    frame.LoadParams();
    EXPECT_EQ(items(frame.comboUser), QStringList{"ユーザー名"});
    // The chosen entry, title 3, is gone, so nothing is selected; the choice does not slip to the
    // name entry. The PC list still has its entry 0 and keeps it.
    EXPECT_EQ(frame.comboUser->currentIndex(), -1);
    EXPECT_EQ(frame.comboPC->currentIndex(), 0);
}

TEST_F(RangeFrameTest, LoadParamsWithoutDatabaseKeepsTheNameEntries) {
    module.setLocalDBFile(dir.file("missing.fdb"));
    frame.LoadParams();
    EXPECT_EQ(items(frame.comboUser), QStringList{"ユーザー名"});
    // An unreadable cache must not cost the default choice: entry 0 was selected before the load
    // and still is.
    EXPECT_EQ(frame.comboUser->currentIndex(), 0);
}

TEST_F(RangeFrameTest, StoredTitleEntryBeyondTheListSelectsNothing) {
    platform::TWindowState reg(QString::fromStdString(dir.file("state.ini")));
    exec({"insert into USERTITLE(TITLE2) values('部署')"});
    frame.LoadParams();
    frame.comboUser->setCurrentIndex(1);
    frame.cboxUser->setChecked(true);
    frame.SaveRegistry(reg, "frameX_");
    // What is stored is the position in the list, 1, although the entry there is title number 2.
    EXPECT_EQ(reg.readInteger("frameX_comboUser"), 1);
    ui::TframeRange fresh;
    fresh.LoadRegistry(reg, "frameX_");
    // The fresh frame has no database and so just the name entry at index 0. The stored index 1
    // lies beyond it and gives no selection, while the user box is restored as checked and its
    // controls are enabled.
    EXPECT_EQ(fresh.comboUser->currentIndex(), -1);
    EXPECT_TRUE(fresh.comboUser->isEnabled());
    EXPECT_TRUE(fresh.comboUserValue->isEnabled());
    EXPECT_EQ(fresh.filter().userField, 0);
}

// The items of the server list with their check marks ("+" checked, "-" not).
QStringList serverItems(const ui::TframeRange& f) {
    QStringList out;
    for (int i = 0; i < f.clServer->count(); ++i) {
        const QListWidgetItem* item = f.clServer->item(i);
        out << (item->checkState() == Qt::Checked ? "+" : "-") + item->text();
    }
    return out;
}

// The caption must be the whole text shown, with time zone and retired mark. A failed ASSERT
// leaves this helper alone; the calling test runs on.
void check(ui::TframeRange& f, const QString& caption, bool on) {
    const auto found = f.clServer->findItems(caption, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1) << caption.toStdString();
    found.front()->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

TEST_F(RangeFrameTest, ServerChoiceListsTheCacheServersAndShapesTheFilter) {
    // One server, as every site had before: nothing to choose, no row.
    exec({"insert into LICSERVER(SERVERKEY, NAME) values(1, '')"});
    frame.LoadParams();
    EXPECT_EQ(serverItems(frame), QStringList{"-(名前未設定)"});
    EXPECT_FALSE(frame.cboxServer->isVisible());
    EXPECT_TRUE(frame.filter().servers.empty());

    // Server 3 is written before server 2, so the expected order 1, 2, 3 cannot come from the
    // order of insertion.
    exec({"update LICSERVER set NAME = 'mlm-tokyo', TIMEZONE = 'JST' where SERVERKEY = 1",
          "insert into LICSERVER(SERVERKEY, NAME, TIMEZONE, RETIRED) values(3, 'old-cae', 'CET', 1)",
          "insert into LICSERVER(SERVERKEY, NAME, PORTS) values(2, 'mlm-osaka', '27000@os1')"});
    frame.LoadParams();
    EXPECT_EQ(serverItems(frame), (QStringList{"-mlm-tokyo (JST)", "-mlm-osaka", "-old-cae (CET) [廃止]"}));
    EXPECT_TRUE(frame.cboxServer->isVisible());
    EXPECT_EQ(frame.cboxServer->text(), QString("ライセンスサーバー"));
    EXPECT_FALSE(frame.clServer->isEnabled());
    EXPECT_EQ(frame.clServer->item(1)->toolTip(), QString("27000@os1"));

    QTest::mouseClick(frame.cboxServer, Qt::LeftButton);
    EXPECT_TRUE(frame.clServer->isEnabled());
    // Checked with no server chosen: every server still counts.
    EXPECT_TRUE(frame.filter().servers.empty());
    EXPECT_EQ(frame.description(), QString("絞り込みなし"));
    check(frame, "old-cae (CET) [廃止]", true);
    check(frame, "mlm-tokyo (JST)", true);
    // Server 3 was checked first, yet the keys come out as 1, 3: they do not follow the order of
    // the clicks.
    EXPECT_EQ(frame.filter().servers, (std::vector<int32_t>{1, 3}));
    // The description uses the bare names, without the time zone or retired mark of the list
    // captions.
    EXPECT_EQ(frame.description(), QString("ライセンスサーバー mlm-tokyo・old-cae"));
    check(frame, "old-cae (CET) [廃止]", false);
    EXPECT_EQ(frame.filter().servers, std::vector<int32_t>{1});
    // Off again: all servers, the marks kept for the next time it is checked.
    QTest::mouseClick(frame.cboxServer, Qt::LeftButton);
    EXPECT_TRUE(frame.filter().servers.empty());
    // chosenServers() gives the marks whether or not the box is checked; filter() leaves them out
    // while it is off.
    EXPECT_EQ(frame.chosenServers(), std::vector<int32_t>{1});
    QTest::mouseClick(frame.cboxServer, Qt::LeftButton);
    EXPECT_EQ(frame.filter().servers, std::vector<int32_t>{1});
}

TEST_F(RangeFrameTest, ServerChoiceFollowsServersAddedLater) {
    exec({"insert into LICSERVER(SERVERKEY, NAME) values(1, 'a')",
          "insert into LICSERVER(SERVERKEY, NAME) values(2, 'b')"});
    frame.LoadParams();
    QTest::mouseClick(frame.cboxServer, Qt::LeftButton);
    check(frame, "b", true);
    // A pass brings a new server and a renamed one into the cache.
    exec({"insert into LICSERVER(SERVERKEY, NAME, TIMEZONE) values(4, 'c', 'PST')",
          "update LICSERVER set NAME = 'b2' where SERVERKEY = 2"});
    frame.loadServers();
    // Marks are carried over by server key and not by caption: key 2 stays checked under its new
    // name b2, and the new key 4 starts unchecked.
    EXPECT_EQ(serverItems(frame), (QStringList{"-a", "+b2", "-c (PST)"}));
    check(frame, "c (PST)", true);
    EXPECT_EQ(frame.filter().servers, (std::vector<int32_t>{2, 4}));
    // A cache that cannot be read keeps the list and the choice.
    module.LocalDisConnect();
    module.setLocalDBFile(dir.file("missing.fdb"));
    frame.loadServers();
    EXPECT_EQ(serverItems(frame), (QStringList{"-a", "+b2", "+c (PST)"}));
}

TEST_F(RangeFrameTest, ServerChoiceSurvivesReopening) {
    exec({"insert into LICSERVER(SERVERKEY, NAME) values(1, 'a')",
          "insert into LICSERVER(SERVERKEY, NAME) values(2, 'b')",
          "insert into LICSERVER(SERVERKEY, NAME) values(3, 'c')"});
    const QString store = QString::fromStdString(dir.file("state.ini"));
    {
        // This store goes out of scope after the flush, so the checks below read the state back
        // from the file through a second object.
        platform::TWindowState reg(store);
        frame.LoadParams();
        QTest::mouseClick(frame.cboxServer, Qt::LeftButton);
        check(frame, "c", true);
        check(frame, "a", true);
        frame.SaveRegistry(reg, "frameX_");
        // A frame with no server chosen stores an empty string, which must read back as all
        // servers.
        ui::TframeRange off;
        off.SaveRegistry(reg, "frameOff_");
        reg.flush();
    }
    platform::TWindowState reg(store);
    EXPECT_EQ(reg.readString("frameX_clServer"), QString("1,3"));
    EXPECT_EQ(reg.readString("frameOff_clServer"), QString());

    // Restored at start, before the list is read: the filter has the choice already,
    // and the list shows it once read.
    ui::TframeRange fresh;
    fresh.setDatabase(&module);
    fresh.LoadRegistry(reg, "frameX_");
    EXPECT_TRUE(fresh.cboxServer->isChecked());
    // The keys are held from the stored text "1,3" although no list item exists yet to carry a
    // mark. A filter built before the first LoadParams would otherwise cover all servers.
    EXPECT_EQ(fresh.filter().servers, (std::vector<int32_t>{1, 3}));
    fresh.LoadParams();
    EXPECT_EQ(serverItems(fresh), (QStringList{"+a", "-b", "+c"}));
    EXPECT_TRUE(fresh.clServer->isEnabled());

    // A store written before servers could be chosen, and one with all servers: all.
    reg.remove("frameX_clServer");
    for (const char* prefix : {"frameX_", "frameOff_"}) {
        SCOPED_TRACE(prefix);
        ui::TframeRange again;
        again.setDatabase(&module);
        again.LoadRegistry(reg, prefix);
        again.LoadParams();
        // The frame saved under frameX_ had its server box checked, but without a stored choice
        // the box comes back unchecked.
        EXPECT_FALSE(again.cboxServer->isChecked());
        EXPECT_TRUE(again.filter().servers.empty());
        EXPECT_EQ(serverItems(again), (QStringList{"-a", "-b", "-c"}));
    }
}

// The picker just left wins and the other one moves onto it. Setting a date in code does not emit
// editingFinished, so the test emits it to stand for the user leaving the field.
TEST(PeriodPickers, LeavingOnePickerKeepsBeginNotAfterEnd) {
    QDateTimeEdit begin;
    QDateTimeEdit end;
    ui::linkPeriodPickers(&begin, &end);
    const QDateTime day1(QDate(2026, 5, 1), QTime(9, 0));
    const QDateTime day3(QDate(2026, 5, 3), QTime(9, 0));
    begin.setDateTime(day1);
    end.setDateTime(day3);
    emit begin.editingFinished();
    EXPECT_EQ(end.dateTime(), day3);  // in order: nothing moves
    // Begin goes to 5 May, past the end on 3 May, so the end is pulled up to 5 May. Below, the end
    // set to 1 May pulls the begin back to 1 May.
    begin.setDateTime(day3.addDays(2));
    emit begin.editingFinished();
    EXPECT_EQ(end.dateTime(), day3.addDays(2));
    end.setDateTime(day1);
    emit end.editingFinished();
    EXPECT_EQ(begin.dateTime(), day1);
}

}  // namespace
}  // namespace kova::test
