// The licence servers page against the server database: listing, adding, editing,
// retiring and bringing back, each edit committed for good; refused edits and database
// errors shown; a server added here offered by the report filters after a pass, and
// the filters' server choice kept from one start of the window to the next.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <chrono>
#include <functional>

#include "db/attachment.h"
#include "engine/sync_thread.h"
#include "support/fb_test_env.h"
#include "tool_fixture.h"
#include "ui/range_frame.h"
#include "ui/report_pages.h"

namespace kova::test {
namespace {

// Drives the licence servers page as an operator would, by filling its boxes and clicking its
// buttons, and checks each result from three sides: the grid, the message boxes and the rows in
// LICSERVER. A test opens the page, selects a row, types, clicks, and then reads the table back
// over another connection, so only committed work counts. Selecting comes before typing, because a
// selected row loads its values into the same edit boxes. Messages pile up in the shared
// environment, so tests clear them before the click they want to judge. The last two tests go on
// to the report filters, which list servers from the cache database and not from the server's.
class ServersPageTest : public ::testing::Test {
  protected:
    // Goes to the page through the two buttons an operator uses, because clicking the page's own
    // button is also what reads the servers into the grid.
    tool::TMainForm& openPage() {
        tool::TMainForm& form = env.open();
        form.show();
        QTest::mouseClick(form.btnOptions, Qt::LeftButton);
        QTest::mouseClick(form.btnOptionN[3], Qt::LeftButton);
        return form;
    }
    // The grid as text: one line a server, its five columns joined by "|".
    static std::vector<std::string> grid(const tool::TMainForm& form) {
        std::vector<std::string> out;
        const QTableWidget* g = form.gridLicServer;
        for (int r = 0; r < g->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < g->columnCount(); ++c) {
                // Each cell must hold an item, even an empty one: QTableWidget::item() returns
                // null for a cell that was never set.
                cells << g->item(r, c)->text();
            }
            out.push_back(cells.join('|').toStdString());
        }
        return out;
    }
    // LICSERVER as a second connection reads it, the way the next sync does.
    std::vector<std::string> stored() {
        // The '-' keeps NULL apart from an empty text. A server never given a time zone or note
        // reads "27000@x|-|-|0", and one saved with those boxes empty reads "27000@x|||0". Rows
        // are ordered by key, so at(1) is the server with the second lowest key.
        return env.serverRows(
            "select SERVERKEY, NAME, coalesce(PORTS, '-'), coalesce(TIMEZONE, '-'), coalesce(NOTE, '-'), "
            "RETIRED from LICSERVER order by SERVERKEY");
    }
    // Write transactions left open on the server by anyone but the reader itself.
    std::vector<std::string> openWriters() {
        // Gives one row holding the count as text. It means something only against an earlier
        // reading: the same count after an edit shows that the edit left no write transaction
        // open.
        return env.serverRows(
            "select count(*) from MON$TRANSACTIONS where MON$ATTACHMENT_ID <> CURRENT_CONNECTION "
            "and MON$READ_ONLY = 0");
    }
    // Replaces the text of all four boxes, so an empty argument blanks a box and does not leave it
    // as it was. Nothing reaches the database until a button is clicked.
    static void fill(tool::TMainForm& form, const char* name, const char* ports, const char* zone,
                     const char* note) {
        form.editServerName->setText(QString::fromUtf8(name));
        form.editServerPorts->setText(QString::fromUtf8(ports));
        form.editServerTimeZone->setText(QString::fromUtf8(zone));
        form.editServerNote->setText(QString::fromUtf8(note));
    }
    // Rows count from 0 while the keys here start at 1, so row 1 is server 2.
    static void select(tool::TMainForm& form, int row) { form.gridLicServer->selectRow(row); }

    // googletest builds a new fixture object for each test, so no test sees the databases,
    // messages or window of another.
    ToolEnv env;
};

// One story in order: each step starts from the rows the step before it stored, so moving or
// dropping a step changes what the later ones expect.
TEST_F(ServersPageTest, ListsAddsEditsRetiresAndBringsBack) {
    tool::TMainForm& form = openPage();
    EXPECT_EQ(form.btnOptionN[3]->text(), QString("ライセンスサーバー"));
    EXPECT_TRUE(form.OptPanels[3]->isVisible());
    // The upgraded database's first server, still without a name.
    EXPECT_EQ(grid(form), std::vector<std::string>{"(名前未設定)||||運用中"});
    // With no row selected there is nothing to save or retire, so both buttons start disabled.
    EXPECT_FALSE(form.btnServerSave->isEnabled());
    EXPECT_FALSE(form.btnServerRetire->isEnabled());
    // Read once the window is open and taken as the baseline, so that transactions the window
    // itself holds at rest are not blamed on an edit.
    const std::vector<std::string> writersAtRest = openWriters();

    // Naming it.
    select(form, 0);
    EXPECT_EQ(form.editServerName->text(), QString());
    EXPECT_TRUE(form.btnServerSave->isEnabled());
    fill(form, " mlm-tokyo ", "27000@tk1", "JST (UTC+09:00)", "");
    // The name was typed with a space on either side and is stored without them.
    QTest::mouseClick(form.btnServerSave, Qt::LeftButton);
    EXPECT_EQ(stored(), std::vector<std::string>{"1|mlm-tokyo|27000@tk1|JST (UTC+09:00)||0"});
    EXPECT_EQ(openWriters(), writersAtRest);

    // Adding a triad.
    fill(form, "cae-triad", "27000@c1, 27000@c2, 27000@c3", "CET", "解析用'三重化");
    // The spaces after the commas in the port list are dropped on the way in, and the apostrophe
    // in the note must come back unchanged from the database.
    QTest::mouseClick(form.btnServerAdd, Qt::LeftButton);
    EXPECT_EQ(stored(),
              (std::vector<std::string>{"1|mlm-tokyo|27000@tk1|JST (UTC+09:00)||0",
                                        "2|cae-triad|27000@c1,27000@c2,27000@c3|CET|解析用'三重化|0"}));
    EXPECT_EQ(openWriters(), writersAtRest);
    // The new server is listed and selected.
    EXPECT_EQ(grid(form),
              (std::vector<std::string>{"mlm-tokyo|27000@tk1|JST (UTC+09:00)||運用中",
                                        "cae-triad|27000@c1,27000@c2,27000@c3|CET|解析用'三重化|運用中"}));
    EXPECT_EQ(form.gridLicServer->currentRow(), 1);
    EXPECT_EQ(form.editServerName->text(), QString("cae-triad"));
    EXPECT_TRUE(form.SyncRequest);

    // Renaming it keeps its key.
    form.editServerName->setText("cae");
    QTest::mouseClick(form.btnServerSave, Qt::LeftButton);
    EXPECT_EQ(stored().at(1), "2|cae|27000@c1,27000@c2,27000@c3|CET|解析用'三重化|0");

    // Retiring asks first; no leaves it as it was.
    env.messages.clear();
    env.answer = false;
    QTest::mouseClick(form.btnServerRetire, Qt::LeftButton);
    ASSERT_EQ(env.messages.size(), 1);
    EXPECT_TRUE(env.messages[0].startsWith("caeを廃止しますか？")) << env.messages[0].toStdString();
    // RETIRED is the last column of the joined row, so the last character alone tells whether the
    // server is retired.
    EXPECT_EQ(stored().at(1).back(), '0');
    env.answer = true;
    QTest::mouseClick(form.btnServerRetire, Qt::LeftButton);
    EXPECT_EQ(stored().at(1), "2|cae|27000@c1,27000@c2,27000@c3|CET|解析用'三重化|1");
    EXPECT_EQ(grid(form).at(1), "cae|27000@c1,27000@c2,27000@c3|CET|解析用'三重化|廃止");
    EXPECT_FALSE(form.btnServerRetire->isEnabled());
    EXPECT_TRUE(form.btnServerRestore->isEnabled());
    EXPECT_EQ(openWriters(), writersAtRest);

    // Bringing it back.
    QTest::mouseClick(form.btnServerRestore, Qt::LeftButton);
    EXPECT_EQ(stored().at(1).back(), '0');
    EXPECT_EQ(grid(form).at(1), "cae|27000@c1,27000@c2,27000@c3|CET|解析用'三重化|運用中");

    // Another administrator's edit shows when the page is prepared again.
    env.serverExec({"update LICSERVER set NOTE = 'moved' where SERVERKEY = 1"});
    // Going to another options page and back is what makes this page read the table again. The
    // selection has to survive that, so row 1 is still current afterwards.
    QTest::mouseClick(form.btnOptionN[0], Qt::LeftButton);
    QTest::mouseClick(form.btnOptionN[3], Qt::LeftButton);
    EXPECT_EQ(grid(form).at(0), "mlm-tokyo|27000@tk1|JST (UTC+09:00)|moved|運用中");
    EXPECT_EQ(form.gridLicServer->currentRow(), 1);
}

// Each case breaks one rule and must give exactly one error box, leave the table as it was and
// keep the typed name in its box.
TEST_F(ServersPageTest, RefusedEditsAreShownAndChangeNothing) {
    // Inserted before the window opens, so the page lists them from the start. The size check
    // below also shows that no unnamed server is added beside them.
    env.serverExec({"insert into LICSERVER(SERVERKEY, NAME) values(1, 'a')",
                    "insert into LICSERVER(SERVERKEY, NAME) values(2, 'b')"});
    tool::TMainForm& form = openPage();
    const std::vector<std::string> before = stored();
    ASSERT_EQ(before.size(), 2u);

    struct Case {
        const char* what;
        int row;  // the server selected, -1 none
        const char* name;
        const char* ports;
        // A member pointer lets the table name a button without tying it to a window; it is
        // resolved against the form at the click.
        QPushButton* tool::TMainForm::*button;
        const char* message;
    };
    // Each case is wrong in one way only. The last one selects row 0, which is already called "a",
    // so its name is no clash and only the ports can be refused: "licsrv" has no @, just as
    // "27000@" has nothing after it.
    const Case cases[] = {
        {"add a name in use", -1, "a", "", &tool::TMainForm::btnServerAdd,
         "ライセンスサーバー名 \"a\" は既に使われています"},
        {"add without a name", -1, "", "27000@x", &tool::TMainForm::btnServerAdd,
         "ライセンスサーバー名を入力してください"},
        {"add a blank name", -1, "   ", "", &tool::TMainForm::btnServerAdd,
         "ライセンスサーバー名を入力してください"},
        {"rename to another's name", 1, "a", "", &tool::TMainForm::btnServerSave,
         "ライセンスサーバー名 \"a\" は既に使われています"},
        {"take the name away", 1, "", "", &tool::TMainForm::btnServerSave,
         "ライセンスサーバー名を入力してください"},
        {"ports without a host", -1, "c", "27000@", &tool::TMainForm::btnServerAdd,
         "ポート@ホストの形式が正しくありません: \"27000@\""},
        {"ports of a host alone", 0, "a", "licsrv", &tool::TMainForm::btnServerSave,
         "ポート@ホストの形式が正しくありません: \"licsrv\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.row >= 0) {
            select(form, c.row);
        } else {
            // Drops the row a previous case may have selected, so that an add starts with no
            // server chosen.
            form.gridLicServer->clearSelection();
        }
        fill(form, c.name, c.ports, "", "");
        env.messages.clear();
        env.kinds.clear();
        QTest::mouseClick(form.*(c.button), Qt::LeftButton);
        ASSERT_EQ(env.messages.size(), 1);
        EXPECT_EQ(env.messages[0], QString::fromUtf8(c.message));
        EXPECT_EQ(env.kinds[0], ui::TMessageBox::Kind::Error);
        EXPECT_EQ(stored(), before);
        // What was typed stays for the operator to correct.
        EXPECT_EQ(form.editServerName->text(), QString::fromUtf8(c.name));
    }
}

// A save is refused when the stored row no longer matches what the page last read. The page then
// reloads, which replaces the typed "mine" with "theirs", and a second save made from that fresh
// view goes through.
TEST_F(ServersPageTest, AnEditMadeElsewhereMeanwhileIsNotOverwritten) {
    tool::TMainForm& form = openPage();
    select(form, 0);
    // Another administrator names the server while this page shows it unnamed.
    env.serverExec({"update LICSERVER set NAME = 'theirs', PORTS = '27000@x' where SERVERKEY = 1"});
    fill(form, "mine", "", "", "");
    env.messages.clear();
    QTest::mouseClick(form.btnServerSave, Qt::LeftButton);
    ASSERT_EQ(env.messages.size(), 1);
    EXPECT_TRUE(env.messages[0].contains("他で変更されています")) << env.messages[0].toStdString();
    // The time zone and note are still NULL, so the refused save did not write even its empty
    // boxes.
    EXPECT_EQ(stored(), std::vector<std::string>{"1|theirs|27000@x|-|-|0"});
    // The page shows what is stored now, still on the same server.
    EXPECT_EQ(grid(form), std::vector<std::string>{"theirs|27000@x|||運用中"});
    EXPECT_EQ(form.editServerName->text(), QString("theirs"));
    fill(form, "mine", "27000@x", "", "");
    QTest::mouseClick(form.btnServerSave, Qt::LeftButton);
    EXPECT_EQ(stored(), std::vector<std::string>{"1|mine|27000@x|||0"});
}

// A trigger makes the database itself refuse writes, so the text looked for can only have come
// from the server's own error.
TEST_F(ServersPageTest, DatabaseErrorsAreShown) {
    tool::TMainForm& form = openPage();
    // The server database refuses every write of LICSERVER from now on.
    env.serverExec({"create exception E_NO_SERVERS 'licence servers are read-only here'",
                    "create trigger NO_SERVERS for LICSERVER before insert or update as "
                    "begin exception E_NO_SERVERS; end"});
    const std::vector<std::string> before = stored();
    const std::vector<std::function<void()>> edits = {
        [&] {
            form.gridLicServer->clearSelection();
            fill(form, "new", "", "", "");
            QTest::mouseClick(form.btnServerAdd, Qt::LeftButton);
        },
        [&] {
            select(form, 0);
            fill(form, "named", "", "", "");
            QTest::mouseClick(form.btnServerSave, Qt::LeftButton);
        },
        [&] {
            select(form, 0);
            QTest::mouseClick(form.btnServerRetire, Qt::LeftButton);
        },
    };
    for (size_t i = 0; i < edits.size(); ++i) {
        SCOPED_TRACE(i);
        env.messages.clear();
        env.kinds.clear();
        edits[i]();
        ASSERT_FALSE(env.messages.isEmpty());
        // Retiring asks its question first, so the error is the last message and not necessarily
        // the only one.
        EXPECT_TRUE(env.messages.back().contains("licence servers are read-only here"))
            << env.messages.back().toStdString();
        EXPECT_EQ(env.kinds.back(), ui::TMessageBox::Kind::Error);
        EXPECT_EQ(stored(), before);
    }
    EXPECT_EQ(grid(form), std::vector<std::string>{"(名前未設定)||||運用中"});

    // The server database gone: preparing the page shows the error too.
    env.messages.clear();
    // Disconnected first, so that the page has to connect again and meets the path of a file that
    // does not exist.
    env.module->RemoteDisConnect();
    env.module->setRemoteDBFile(env.dir.file("missing.fdb"));
    QTest::mouseClick(form.btnOptionN[3], Qt::LeftButton);
    EXPECT_FALSE(env.messages.isEmpty());
}

// Keeps the window's events running while it polls, for 60 seconds at most. The condition is asked
// once more at the end, so one that came true in the last slice still counts; it must therefore
// bear being called repeatedly.
bool waitUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

// Follows a new server along its whole way: the add stores it in the server database, the sync
// thread copies it to the cache, and the filter reads it from there.
TEST_F(ServersPageTest, AServerAddedHereIsOfferedByTheFiltersAfterAPass) {
    tool::TMainForm& form = openPage();
    ASSERT_NE(form.syncThread(), nullptr);
    fill(form, "mlm-osaka", "27000@os1", "JST", "");
    QTest::mouseClick(form.btnServerAdd, Qt::LeftButton);
    ASSERT_EQ(stored().size(), 2u);

    // The trend page is shown, before or after the pass.
    QTest::mouseClick(form.btnSummary, Qt::LeftButton);
    QTest::mouseClick(form.btnSummaryN[1], Qt::LeftButton);
    ui::TframeRange* frame = form.transPage->frameTrans;
    ASSERT_TRUE(waitUntil([&] { return env.cacheRows("select count(*) from LICSERVER").at(0) == "2"; }));
    // The minute timer brings the new server into the shown filter.
    form.timerIntervalTimer();
    QStringList items;
    for (int i = 0; i < frame->clServer->count(); ++i) {
        items << frame->clServer->item(i)->text();
    }
    // A time zone is shown in brackets after the name; the first server has neither and gets the
    // placeholder alone.
    EXPECT_EQ(items, (QStringList{"(名前未設定)", "mlm-osaka (JST)"}));
    EXPECT_TRUE(frame->cboxServer->isVisible());
}

TEST_F(ServersPageTest, EachReportKeepsItsServerChoiceAcrossStarts) {
    const std::vector<std::string> servers = {"insert into LICSERVER(SERVERKEY, NAME) values(1, 'a')",
                                              "insert into LICSERVER(SERVERKEY, NAME) values(2, 'b')",
                                              "insert into LICSERVER(SERVERKEY, NAME) values(3, 'c')"};
    env.serverExec(servers);
    {
        // The filters read the cache, so the same servers are written there too and no pass has to
        // be waited for. The block ends this attachment before the window opens.
        db::Attachment cache;
        cache.attach(embeddedParams(env.cacheFile));
        for (const std::string& sql : servers) {
            execStatement(cache, sql);
        }
    }
    // LoadParams() has to come first: it fills the list, and item(row) is null while the list is
    // empty.
    auto choose = [](ui::TframeRange* f, std::initializer_list<int> rows) {
        f->LoadParams();
        f->cboxServer->setChecked(true);
        for (int row : rows) {
            f->clServer->item(row)->setCheckState(Qt::Checked);
        }
    };
    {
        tool::TMainForm& form = env.open();
        // Row 2 is the server with key 3, and rows 0 and 1 are keys 1 and 2; the filters after the
        // restart are checked by key.
        choose(form.transPage->frameTrans, {2});
        choose(form.listPage->frameList, {0, 1});
        form.ratePage->frameRate->cboxPC->setChecked(true);  // after the trend's values
        form.show();
        // Closing ends the first start. The inner block keeps its form reference from being used
        // after that.
        env.closeWindow();
    }
    tool::TMainForm& form = env.open();
    EXPECT_EQ(form.transPage->frameTrans->filter().servers, std::vector<int32_t>{3});
    EXPECT_EQ(form.listPage->frameList->filter().servers, (std::vector<int32_t>{1, 2}));
    // The rate report had only its PC box ticked, so an empty server list here shows that the
    // trend's choice did not spill over into it.
    EXPECT_TRUE(form.ratePage->frameRate->filter().servers.empty());
    EXPECT_TRUE(form.ratePage->frameRate->cboxPC->isChecked());
    EXPECT_TRUE(form.totalPage->frameTotal->filter().servers.empty());
    // The list shows the choice once its page is shown.
    form.show();
    QTest::mouseClick(form.btnSummaryN[4], Qt::LeftButton);
    const QListWidget* list = form.listPage->frameList->clServer;
    ASSERT_EQ(list->count(), 3);
    EXPECT_EQ(list->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(list->item(1)->checkState(), Qt::Checked);
    EXPECT_EQ(list->item(2)->checkState(), Qt::Unchecked);
}

}  // namespace
}  // namespace kova::test
