// The options pages against the server database: products, titles and attributes,
// names taken from the log, soft delete, mail settings, the connection test.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QToolButton>
#include <QValidator>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "core/password.h"
#include "db/attachment.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "engine/sync_thread.h"
#include "support/child_process.h"
#include "support/fb_test_env.h"
#include "support/temp_dir.h"
#include "tool/table_model.h"
#include "tool_fixture.h"

namespace kova::test {
namespace {

// Common ground for the tests of the options pages. Googletest builds a new fixture object for
// each test, so the env member, with its databases, its collected messages and its prepared
// answer, is not carried from one test to the next. A test drives the form by clicks, key presses
// or model edits and then reads the tables with env.serverRows, which joins the columns of a row
// with '|'.
class OptionsTest : public ::testing::Test {
  protected:
    // Opens a form through env, goes to the options area and then to one page, as a user would.
    // The page button is looked up by object name at run time, so renaming it in the form still
    // compiles and shows up here as a failed expectation. EXPECT is used because the ASSERT macros
    // return without a value and cannot stand in a function that returns the form.
    tool::TMainForm& openOn(const char* button) {
        tool::TMainForm& form = env.open();
        form.show();
        QTest::mouseClick(form.btnOptions, Qt::LeftButton);
        auto* b = form.findChild<QAbstractButton*>(button);
        EXPECT_NE(b, nullptr);
        QTest::mouseClick(b, Qt::LeftButton);
        return form;
    }
    // Searches the shown text of column 0 from the top and returns the first match, or -1 when the
    // name is not in the grid. Row numbers hold only until the model is filled again, so callers
    // look the row up right before using it. The delete test also uses the -1 to prove that a row
    // has gone.
    static int rowOf(QTableView* grid, const QString& name) {
        for (int r = 0; r < grid->model()->rowCount(); ++r) {
            if (grid->model()->index(r, 0).data().toString() == name) {
                return r;
            }
        }
        return -1;
    }
    ToolEnv env;
};

TEST_F(OptionsTest, ProductEditsReachTheServer) {
    env.serverExec({"delete from PRODUCT",
                    "insert into PRODUCT(PRODUCT, LICENCE, THRESHOLD, NOTICE) values('CAD-A', 3, 2, 0)"});
    tool::TMainForm& form = openOn("btnOption1");
    QAbstractItemModel* m = form.DBAdvGrid1->model();
    ASSERT_EQ(m->rowCount(), 1);
    EXPECT_EQ(m->headerData(0, Qt::Horizontal).toString(), QString("製品名"));
    // Licences owned read "保有数" as everywhere else in the tool, on both pages that show them.
    EXPECT_EQ(m->headerData(1, Qt::Horizontal).toString(), QString("保有数"));
    EXPECT_EQ(form.DBAdvGrid2->model()->headerData(1, Qt::Horizontal).toString(), QString("保有数"));
    EXPECT_EQ(m->headerData(2, Qt::Horizontal).toString(), QString("備考"));
    EXPECT_TRUE(m->setData(m->index(0, 1), "12", Qt::EditRole));
    EXPECT_TRUE(m->setData(m->index(0, 2), QString("設計部'用"), Qt::EditRole));
    EXPECT_FALSE(m->setData(m->index(0, 1), "twelve", Qt::EditRole));
    // The grids offer numbers only in the number columns, and no editor where they only show.
    QStyleOptionViewItem option;
    std::unique_ptr<QWidget> editor(
        form.DBAdvGrid1->itemDelegateForColumn(1)->createEditor(form.DBAdvGrid1, option, m->index(0, 1)));
    auto* numberEdit = qobject_cast<QLineEdit*>(editor.get());
    ASSERT_NE(numberEdit, nullptr);
    QString typed = "1x2";
    int pos = 0;
    EXPECT_EQ(numberEdit->validator()->validate(typed, pos), QValidator::Invalid);
    EXPECT_EQ(
        form.DBAdvGrid2->itemDelegateForColumn(0)->createEditor(form.DBAdvGrid2, option, m->index(0, 0)),
        nullptr);
    EXPECT_EQ(env.serverRows("select LICENCE, MEMO from PRODUCT"), std::vector<std::string>{"12|設計部'用"});

    // The mail page edits threshold, notice flag and address of the same rows.
    QTest::mouseClick(form.btnOptionN[2], Qt::LeftButton);
    QAbstractItemModel* m2 = form.DBAdvGrid2->model();
    EXPECT_EQ(m2->headerData(3, Qt::Horizontal).toString(), QString("しきい値"));
    EXPECT_EQ(m2->headerData(4, Qt::Horizontal).toString(), QString("通知"));
    EXPECT_EQ(m2->headerData(5, Qt::Horizontal).toString(), QString("E-Mail"));
    EXPECT_TRUE(form.DBAdvGrid2->isColumnHidden(2));
    EXPECT_TRUE(m2->setData(m2->index(0, 3), "5", Qt::EditRole));
    EXPECT_TRUE(m2->setData(m2->index(0, 4), Qt::Checked, Qt::CheckStateRole));
    EXPECT_TRUE(m2->setData(m2->index(0, 5), "a@example.com,b@example.com", Qt::EditRole));
    EXPECT_EQ(env.serverRows("select THRESHOLD, NOTICE, EMAIL from PRODUCT"),
              std::vector<std::string>{"5|1|a@example.com,b@example.com"});
    // Renaming the key updates the row it came from.
    EXPECT_TRUE(m->setData(m->index(0, 0), "CAD-B", Qt::EditRole));
    EXPECT_EQ(env.serverRows("select PRODUCT, LICENCE from PRODUCT"), std::vector<std::string>{"CAD-B|12"});
}

TEST_F(OptionsTest, RefusedPostIsShownAndLeavesTheRowAsItWas) {
    env.serverExec({"delete from PRODUCT", "insert into PRODUCT(PRODUCT, LICENCE) values('CAD-A', 3)",
                    "insert into PRODUCT(PRODUCT, LICENCE) values('CAD-B', 1)"});
    tool::TMainForm& form = openOn("btnOption1");
    QAbstractItemModel* m = form.DBAdvGrid1->model();
    ASSERT_EQ(m->index(0, 0).data().toString(), QString("CAD-A"));
    // Clearing the list here makes the count of 1 below stand for this refusal alone, whatever was
    // reported while the form opened.
    env.messages.clear();
    // The key of another row: the database refuses, the grid keeps the old value.
    EXPECT_FALSE(m->setData(m->index(0, 0), "CAD-B", Qt::EditRole));
    ASSERT_EQ(env.messages.size(), 1);
    EXPECT_EQ(m->index(0, 0).data().toString(), QString("CAD-A"));
    // The update transaction is usable again for the next edit.
    EXPECT_TRUE(m->setData(m->index(0, 1), "4", Qt::EditRole));
    // The extra parentheses around the vector are needed because the preprocessor splits macro
    // arguments at commas inside braces. Lists with one element do without them.
    EXPECT_EQ(env.serverRows("select PRODUCT, LICENCE from PRODUCT order by PRODUCT"),
              (std::vector<std::string>{"CAD-A|4", "CAD-B|1"}));
}

// Waits, running the window's events, until the worker has completed `passes` passes.
bool waitForPasses(tool::TMainForm& form, uint64_t passes) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (form.syncThread() != nullptr && form.syncThread()->passCount < passes &&
           std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return form.syncThread() != nullptr && form.syncThread()->passCount >= passes;
}

// An attribute typed on the page is in the cache after the next pass: the edit ends
// its transaction, so the worker has no open writer on the server to wait for.
TEST_F(OptionsTest, AttributeEditReachesTheCacheWithinOnePass) {
    env.serverExec(
        {"insert into PCINFO(PCID) values('PC-01')", "insert into USERINFO(USERID) values('sato')"});
    tool::TMainForm& form = openOn("btnOption2");
    ASSERT_NE(form.syncThread(), nullptr);
    form.syncThread()->SyncRequest = true;
    ASSERT_TRUE(waitForPasses(form, 1));
    ASSERT_EQ(env.cacheRows("select PCID, coalesce(INFO1, '-') from PCINFO"),
              std::vector<std::string>{"PC-01|-"});

    QAbstractItemModel* pcs = form.gridPCInfo->model();
    QAbstractItemModel* users = form.gridUserInfo->model();
    ASSERT_EQ(pcs->rowCount(), 1);
    EXPECT_TRUE(pcs->setData(pcs->index(0, 1), "2F", Qt::EditRole));
    EXPECT_TRUE(users->setData(users->index(0, 2), "設計部", Qt::EditRole));
    form.gridPCTitle->item(0, 0)->setText("設置場所");
    // Back to the reports: the window hands its request to the worker.
    const uint64_t before = form.syncThread()->passCount;
    QTest::mouseClick(form.btnSummary, Qt::LeftButton);
    ASSERT_TRUE(waitForPasses(form, before + 1));
    EXPECT_EQ(env.cacheRows("select INFO1 from PCINFO where PCID = 'PC-01'"), std::vector<std::string>{"2F"});
    EXPECT_EQ(env.cacheRows("select INFO2 from USERINFO where USERID = 'sato'"),
              std::vector<std::string>{"設計部"});
    EXPECT_EQ(env.cacheRows("select TITLE1 from PCTITLE"), std::vector<std::string>{"設置場所"});
}

// An edit the server refuses (another program holds the row) shows the database's
// message and changes nothing: not the row, not the grid, not the rest of the unit.
TEST_F(OptionsTest, RefusedEditsShowTheirErrorAndLeaveTheTableAsItWas) {
    env.serverExec({"insert into LM_LOG(LOGKEY, STATUS, USERID, PCID) values(1, 'OUT', 'sato', 'PC-01')",
                    "insert into LM_LOG(LOGKEY, STATUS, USERID, PCID) values(2, 'OUT', 'kato', 'PC-02')",
                    "insert into PCINFO(PCID, INFO1, DELETED) values('PC-02', 'old', 1)",
                    "insert into PCINFO(PCID, INFO1) values('PC-03', '3F')"});
    tool::TMainForm& form = openOn("btnOption2");
    QAbstractItemModel* pcs = form.gridPCInfo->model();
    ASSERT_EQ(pcs->rowCount(), 1);

    db::Attachment other;
    other.attach(serverParams(env.serverFile));
    db::Transaction holder(other);
    holder.start();
    db::Statement(other, holder, "update PCINFO set INFO5 = 'held' where PCID in ('PC-02', 'PC-03')")
        .execute();

    const auto before =
        env.serverRows("select PCID, coalesce(INFO1, '-'), DELETED from PCINFO order by PCID");
    env.messages.clear();
    EXPECT_FALSE(pcs->setData(pcs->index(0, 1), "4F", Qt::EditRole));
    ASSERT_EQ(env.messages.size(), 1);
    EXPECT_EQ(pcs->index(0, 1).data().toString(), QString("3F"));
    // PC-01 would be added and PC-02 brought back in one unit: the refused revive undoes both.
    QTest::mouseClick(form.btnGetPCs, Qt::LeftButton);
    ASSERT_EQ(env.messages.size(), 2);
    EXPECT_NE(env.messages[1].indexOf("lock"), -1) << env.messages[1].toStdString();
    EXPECT_EQ(env.serverRows("select PCID, coalesce(INFO1, '-'), DELETED from PCINFO order by PCID"), before);
    EXPECT_EQ(pcs->rowCount(), 1);

    holder.rollback();
    // Once the row is free, the same edits go through.
    EXPECT_TRUE(pcs->setData(pcs->index(0, 1), "4F", Qt::EditRole));
    QTest::mouseClick(form.btnGetPCs, Qt::LeftButton);
    EXPECT_EQ(env.messages.size(), 2);
    EXPECT_EQ(env.serverRows("select PCID, coalesce(INFO1, '-'), DELETED from PCINFO order by PCID"),
              (std::vector<std::string>{"PC-01|-|0", "PC-02|-|0", "PC-03|4F|0"}));
    EXPECT_EQ(pcs->rowCount(), 3);
}

TEST_F(OptionsTest, UserAndPcHalvesShareTheHeight) {
    tool::TMainForm& form = openOn("btnOption2");
    // A wide, a tall and a flat window are tried. The tolerance of 1 is for odd heights, where 501
    // pixels can only be split into 250 and 251. processEvents lets the layout take up the new
    // size before the heights are read.
    for (QSize size : {QSize(1000, 700), QSize(800, 1000), QSize(1200, 500)}) {
        form.resize(size);
        QCoreApplication::processEvents();
        EXPECT_LE(std::abs(form.OptPanel21->height() - form.OptPanel22->height()), 1) << size.height();
    }
}

TEST_F(OptionsTest, TitleEditsRenameColumnsAndReachTheServer) {
    tool::TMainForm& form = openOn("btnOption2");
    EXPECT_TRUE(form.OptPanel21->isVisible());
    EXPECT_TRUE(form.OptPanel22->isVisible());
    EXPECT_EQ(form.gridPCInfo->model()->headerData(0, Qt::Horizontal).toString(), QString("PC名"));
    EXPECT_EQ(form.gridUserInfo->model()->headerData(0, Qt::Horizontal).toString(), QString("ユーザー名"));
    EXPECT_EQ(form.gridPCTitle->horizontalHeaderItem(0)->text(), QString("タイトル一覧"));
    // The flag has to be clear before the first edit, otherwise finding it set further down would
    // prove nothing.
    EXPECT_FALSE(form.SyncRequest);
    // Row 3 (TITLE3) names the fourth info column (INFO3), on a table without a row yet.
    form.gridPCTitle->item(2, 0)->setText("設置場所");
    // An aggregate query returns one row even for an empty table, so count(*) tells whether the
    // first edit inserted the record. The same query after the second edit must still count 1,
    // which shows an update of that record and an untouched TITLE3.
    EXPECT_EQ(env.serverRows("select count(*), max(TITLE3) from PCTITLE"),
              std::vector<std::string>{"1|設置場所"});
    EXPECT_EQ(form.gridPCInfo->model()->headerData(3, Qt::Horizontal).toString(), QString("設置場所"));
    EXPECT_TRUE(form.SyncRequest);
    form.gridPCTitle->item(0, 0)->setText("部署");
    EXPECT_EQ(env.serverRows("select count(*), max(TITLE1), max(TITLE3) from PCTITLE"),
              std::vector<std::string>{"1|部署|設置場所"});
    // Title rows count from 0 and the first info column holds the name, so grid row r belongs to
    // TITLE(r+1) and to header section r+1. Here row 4 gives TITLE5, and the new window below
    // shows the text in section 5.
    form.gridUserTitle->item(4, 0)->setText("内線");
    EXPECT_EQ(env.serverRows("select TITLE5 from USERTITLE"), std::vector<std::string>{"内線"});

    // A new window shows the stored titles as headers.
    tool::TMainForm& again = openOn("btnOption2");
    EXPECT_EQ(again.gridPCTitle->item(2, 0)->text(), QString("設置場所"));
    EXPECT_EQ(again.gridPCInfo->model()->headerData(1, Qt::Horizontal).toString(), QString("部署"));
    EXPECT_EQ(again.gridUserInfo->model()->headerData(5, Qt::Horizontal).toString(), QString("内線"));
    // Filling the title grids on opening changes their items just as an edit does. The clear flag
    // shows that loading is not mistaken for an edit and requests no synchronisation.
    EXPECT_FALSE(again.SyncRequest);
}

TEST_F(OptionsTest, NamesFromTheLogDeleteAndRevive) {
    // The log names PC-01 twice, which must give one entry, and PC-02 once. NULL, empty and blank
    // names must give none. PC-02 is already in PCINFO with INFO1 '2F', so the import also has to
    // leave the attributes of a known PC alone.
    env.serverExec({
        "insert into LM_LOG(LOGKEY, STATUS, USERID, PCID) values(1, 'OUT', 'sato', 'PC-01')",
        "insert into LM_LOG(LOGKEY, STATUS, USERID, PCID) values(2, 'IN', 'sato', 'PC-01')",
        "insert into LM_LOG(LOGKEY, STATUS, USERID, PCID) values(3, 'OUT', 'kato', 'PC-02')",
        "insert into LM_LOG(LOGKEY, STATUS, USERID, PCID) values(4, '', NULL, NULL)",
        // Lines without a user or PC carry empty texts: they name nobody.
        "insert into LM_LOG(LOGKEY, STATUS, USERID, PCID) values(5, 'DENIED', '', '')",
        "insert into LM_LOG(LOGKEY, STATUS, USERID, PCID) values(6, 'OUT', ' ', ' ')",
        "insert into PCINFO(PCID, INFO1) values('PC-02', '2F')",
    });
    tool::TMainForm& form = openOn("btnOption2");
    QTest::mouseClick(form.btnGetPCs, Qt::LeftButton);
    EXPECT_EQ(env.serverRows("select PCID, INFO1, DELETED from PCINFO order by PCID"),
              (std::vector<std::string>{"PC-01||0", "PC-02|2F|0"}));
    EXPECT_EQ(form.gridPCInfo->model()->rowCount(), 2);
    QTest::mouseClick(form.btnGetUsers, Qt::LeftButton);
    EXPECT_EQ(env.serverRows("select USERID from USERINFO order by USERID"),
              (std::vector<std::string>{"kato", "sato"}));
    // A second time adds nothing.
    QTest::mouseClick(form.btnGetPCs, Qt::LeftButton);
    EXPECT_EQ(env.serverRows("select count(*) from PCINFO"), std::vector<std::string>{"2"});

    // An attribute edit goes to the server and asks for a synchronisation.
    QAbstractItemModel* pcs = form.gridPCInfo->model();
    const int row1 = rowOf(form.gridPCInfo, "PC-01");
    ASSERT_GE(row1, 0);
    // Reset by hand, so that the flag found set after the edit can only come from that edit and
    // not from the imports before it.
    form.SyncRequest = false;
    EXPECT_TRUE(pcs->setData(pcs->index(row1, 2), "会議室", Qt::EditRole));
    EXPECT_TRUE(form.SyncRequest);
    EXPECT_EQ(env.serverRows("select INFO2 from PCINFO where PCID = 'PC-01'"),
              std::vector<std::string>{"会議室"});

    // Cancelled delete keeps the row; confirmed delete marks it.
    const int row2 = rowOf(form.gridPCInfo, "PC-02");
    form.gridPCInfo->setCurrentIndex(pcs->index(row2, 0));
    // env.answer is the reply that the confirmation question gets. With false the question is
    // still recorded in env.messages, but the row must stay. The count of 1 also shows that the
    // imports above reported nothing.
    env.answer = false;
    form.popPcInfoDel->trigger();
    ASSERT_EQ(env.messages.size(), 1);
    EXPECT_EQ(env.messages.last(), QString("PC-02の情報を削除しますか？"));
    EXPECT_EQ(env.serverRows("select DELETED from PCINFO where PCID = 'PC-02'"),
              std::vector<std::string>{"0"});
    env.answer = true;
    form.popPcInfoDel->trigger();
    // Deleting only sets DELETED to 1 and keeps INFO1 in the table, while the grid no longer lists
    // the row. That is why the import below meets an existing key and has to revive the row
    // instead of inserting it.
    EXPECT_EQ(env.serverRows("select DELETED, INFO1 from PCINFO where PCID = 'PC-02'"),
              std::vector<std::string>{"1|2F"});
    EXPECT_EQ(pcs->rowCount(), 1);
    EXPECT_EQ(rowOf(form.gridPCInfo, "PC-02"), -1);

    // Taken from the log again, it comes back with empty attributes.
    QTest::mouseClick(form.btnGetPCs, Qt::LeftButton);
    // coalesce turns NULL into '-', so this expects INFO1 to be NULL again and not merely an empty
    // text. The '2F' from before the delete must not return with the name.
    EXPECT_EQ(env.serverRows("select DELETED, coalesce(INFO1, '-') from PCINFO where PCID = 'PC-02'"),
              std::vector<std::string>{"0|-"});
    EXPECT_EQ(pcs->rowCount(), 2);

    // User rows are deleted the same way.
    const int userRow = rowOf(form.gridUserInfo, "kato");
    form.gridUserInfo->setCurrentIndex(form.gridUserInfo->model()->index(userRow, 0));
    // env.answer is still true from the PC part, so this delete is confirmed at once.
    form.popUserInfoDel->trigger();
    EXPECT_EQ(env.messages.last(), QString("katoの情報を削除しますか？"));
    EXPECT_EQ(env.serverRows("select DELETED from USERINFO where USERID = 'kato'"),
              std::vector<std::string>{"1"});
}

// Follows the mail settings from an empty MAILPARAMS table through the first save, a return to the
// page and a second save. The password must be readable in the field but not in the table.
TEST_F(OptionsTest, MailPageCreatesTheRowAndStoresThePasswordProtected) {
    tool::TMainForm& form = openOn("btnOption3");
    EXPECT_FALSE(form.editSmtpUserName->isEnabled());
    EXPECT_FALSE(form.editSmtpPassword->isEnabled());
    EXPECT_EQ(form.editSmtpPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(form.comboSmtpPort->count(), 3);
    form.editSmtpServer->setText("mail.example.com");
    form.comboSmtpPort->setEditText("2525");
    QTest::mouseClick(form.radioSmtpAuthItems[1], Qt::LeftButton);
    EXPECT_TRUE(form.editSmtpUserName->isEnabled());
    EXPECT_TRUE(form.editSmtpPassword->isEnabled());
    form.editSmtpUserName->setText("notice");
    form.editSmtpPassword->setText("p@ss'ワード");
    form.editMailAddress->setText("kova@example.com");
    form.editMailSubject->setText("%PRODUCT% 使用数超過");
    form.memoMailBody->setPlainText("一行目\n二行目");
    // Filling the fields alone writes nothing. The record appears only when the page is left.
    EXPECT_EQ(env.serverRows("select count(*) from MAILPARAMS"), std::vector<std::string>{"0"});
    // Leaving the page saves it.
    QTest::mouseClick(form.btnOptionN[0], Qt::LeftButton);
    // PASSWD is selected last so that the final '|' separates it from the other columns. This
    // works as long as the protected form contains no '|' itself.
    const auto rows = env.serverRows(
        "select IDKEY, SMTPSERVER, PORTNO, USERAUTH, USERID, SENDER, SUBJECT, BODY, PASSWD from MAILPARAMS");
    ASSERT_EQ(rows.size(), 1u);
    const std::string stored = rows[0].substr(rows[0].rfind('|') + 1);
    EXPECT_EQ(rows[0].substr(0, rows[0].rfind('|')),
              "1|mail.example.com|2525|1|notice|kova@example.com|%PRODUCT% 使用数超過|一行目\n二行目");
    EXPECT_NE(stored, "p@ss'ワード");
    // The comparison relies on EncryptString giving the same result each time for the same text.
    // The decryption below checks the way back, including the apostrophe and the non-ASCII
    // characters.
    EXPECT_EQ(stored, EncryptString("p@ss'ワード"));
    EXPECT_EQ(DecryptPassword(stored), "p@ss'ワード");

    // Back on the page the field shows the password itself; "認証なし" keeps the values.
    QTest::mouseClick(form.btnOptionN[2], Qt::LeftButton);
    EXPECT_EQ(form.editSmtpPassword->text(), QString("p@ss'ワード"));
    QTest::mouseClick(form.radioSmtpAuthItems[0], Qt::LeftButton);
    EXPECT_FALSE(form.editSmtpUserName->isEnabled());
    EXPECT_FALSE(form.editSmtpPassword->isEnabled());
    // Going to the summary leaves the page too and must save like a change of option page.
    // USERAUTH becomes 0, while user name and password stay stored although their fields are
    // disabled. An unchanged stored value also shows that the password was not encrypted a second
    // time.
    QTest::mouseClick(form.btnSummary, Qt::LeftButton);
    EXPECT_EQ(env.serverRows("select USERAUTH, USERID, PASSWD from MAILPARAMS"),
              std::vector<std::string>{"0|notice|" + stored});
}

// The SMTP server of the mail tests (Debian's aiosmtpd), on a free port of 127.0.0.1.
class MailServer {
  public:
    explicit MailServer(const std::vector<std::string>& options = {}) {
        std::vector<std::string> argv{"/usr/bin/python3", KOVA_SMTP_SERVER, "--out", dir_.path().string()};
        argv.insert(argv.end(), options.begin(), options.end());
        child_ = std::make_unique<ChildProcess>(argv);
        port = std::stoi(child_->readLine(30000));
    }
    ~MailServer() {
        child_->closeInput();
        child_->wait(30000);
    }
    // The envelope recipients of each message received, as the server wrote them.
    std::vector<std::string> recipients() const {
        std::vector<std::string> out;
        for (int i = 1; std::filesystem::exists(dir_.path() / (std::to_string(i) + ".json")); ++i) {
            std::ifstream f(dir_.path() / (std::to_string(i) + ".json"));
            const std::string json((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            const size_t from = json.find('[', json.find("\"rcpt_tos\""));
            out.push_back(json.substr(from, json.find(']', from) - from + 1));
        }
        return out;
    }
    int port = 0;

  private:
    TempDir dir_;
    std::unique_ptr<ChildProcess> child_;
};

// The test mail goes, with what the page holds (saved first), to the first recipient
// of the first product that has one, and the box shows the server's answer.
TEST_F(OptionsTest, TestMailGoesToTheFirstRecipientAndShowsTheServersAnswer) {
    struct Case {
        const char* name;
        std::vector<std::string> serverOptions;
        const char* email;
        bool sent;
        QString shown;   // the start of the box's text
        QString answer;  // in the box's text
    };
    const Case cases[] = {
        {"accepted",
         {},
         "first@example.com, second@example.com",
         true,
         "テストメールを送信しました To:first@example.com\n",
         "\n250 Message accepted"},
        {"sender refused",
         {"--refuse-sender", "kova@example.com"},
         "first@example.com",
         false,
         "テストメールを送信出来ませんでした To:first@example.com\n",
         "\n550 5.7.1 sender refused"},
        {"no recipient", {}, nullptr, false, "通知先のメールアドレスがありません", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MailServer server(c.serverOptions);
        env.serverExec({"delete from PRODUCT", "delete from MAILPARAMS",
                        "insert into PRODUCT(PRODUCT, LICENCE, THRESHOLD) values('CAD-A', 3, 2)"});
        if (c.email != nullptr) {
            env.serverExec(
                {std::string("insert into PRODUCT(PRODUCT, LICENCE, THRESHOLD, EMAIL) values('CAD-B', "
                             "4, 3, '") +
                 c.email + "')"});
        }
        tool::TMainForm& form = openOn("btnOption3");
        form.editSmtpServer->setText("127.0.0.1");
        form.comboSmtpPort->setEditText(QString::number(server.port));
        form.editMailAddress->setText("kova@example.com");
        form.editMailSubject->setText("%PRODUCT% テスト");
        env.messages.clear();
        env.kinds.clear();
        QTest::mouseClick(form.btnTestMail, Qt::LeftButton);
        ASSERT_EQ(env.messages.size(), 1);
        EXPECT_TRUE(env.messages[0].startsWith(c.shown)) << env.messages[0].toStdString();
        EXPECT_TRUE(env.messages[0].contains(c.answer)) << env.messages[0].toStdString();
        EXPECT_EQ(env.kinds[0], c.sent ? ui::TMessageBox::Kind::Information : ui::TMessageBox::Kind::Error);
        EXPECT_EQ(server.recipients(),
                  c.sent ? std::vector<std::string>{"[\"first@example.com\"]"} : std::vector<std::string>{});
        // The page was saved before the mail went.
        EXPECT_EQ(env.serverRows("select SMTPSERVER, PORTNO from MAILPARAMS"),
                  std::vector<std::string>{"127.0.0.1|" + std::to_string(server.port)});
    }
}

// A value in square brackets is a password in plain form, so '[secret]' must appear in the field
// as "secret", without the brackets.
TEST_F(OptionsTest, MailPasswordStoredInThePlainFormIsAccepted) {
    env.serverExec(
        {"insert into MAILPARAMS(IDKEY, SMTPSERVER, USERAUTH, PASSWD) values(1, 'smtp', 1, '[secret]')"});
    tool::TMainForm& form = openOn("btnOption3");
    EXPECT_EQ(form.editSmtpPassword->text(), QString("secret"));
    EXPECT_TRUE(form.editSmtpPassword->isEnabled());
    // Unchanged, nothing is written; the first change stores the protected form.
    QTest::mouseClick(form.btnOptionN[0], Qt::LeftButton);
    EXPECT_EQ(env.serverRows("select PASSWD from MAILPARAMS"), std::vector<std::string>{"[secret]"});
    QTest::mouseClick(form.btnOptionN[2], Qt::LeftButton);
    form.editSmtpServer->setText("smtp2");
    // Closing the window is a further way to leave the page and has to save as well. Only the
    // server name was changed, yet the whole record is written, which moves the password to the
    // protected form.
    form.close();
    EXPECT_EQ(env.serverRows("select SMTPSERVER, PASSWD from MAILPARAMS"),
              std::vector<std::string>{"smtp2|" + EncryptString("secret")});
}

// The test tries the settings typed in the fields on connections of its own and says
// how each database answered in one box, a warning when either failed. A failed test
// saves nothing and leaves the running worker and the reports alone; a passed one
// with changed settings saves them once the operator confirms.
TEST_F(OptionsTest, ConnectionTestMessages) {
    struct Case {
        const char* name;
        QString server, file, local;
        QStringList expected;
        bool ok;
    };
    const QString server = QString::fromStdString(env.serverFile);
    const QString cache = QString::fromStdString(env.cacheFile);
    const QString missing = QString::fromStdString(env.dir.file("none.fdb"));
    const QString badLocal = QString::fromStdString(env.dir.file("no/such/folder/cache.fdb"));
    const QString embedded = QString::fromStdString(env.dir.file("embedded.fdb"));
    createSchemaDatabase(embeddedParams(embedded.toStdString()), true);
    const Case cases[] = {
        {"both connect",
         "localhost",
         server,
         cache,
         {"localhostに接続しました", "ローカルDBに接続しました"},
         true},
        // No server name: the embedded engine opens the file, as the README sets it up.
        {"no server name",
         "",
         embedded,
         cache,
         {embedded + "に接続しました", "ローカルDBに接続しました"},
         true},
        {"no server name, file missing",
         "",
         missing,
         cache,
         {missing + "に接続できません", "ローカルDBに接続しました"},
         false},
        {"no file",
         "localhost",
         "",
         cache,
         {"DBファイル名が指定されていません", "ローカルDBに接続しました"},
         false},
        {"server file missing",
         "localhost",
         missing,
         cache,
         {"localhostに接続できません", "ローカルDBに接続しました"},
         false},
        {"no local file",
         "localhost",
         server,
         "",
         {"localhostに接続しました", "ローカルDBファイル名が指定されていません"},
         false},
        {"local file missing",
         "localhost",
         server,
         badLocal,
         {"localhostに接続しました", "データベースの接続に失敗しました"},
         false},
    };
    auto settingsFile = [&] {
        std::ifstream ini(env.iniPath());
        return std::string((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env.writeSettings();
        tool::TMainForm& form = openOn("btnOption1");
        const std::string saved = settingsFile();  // as the window left it (passwords protected)
        engine::TSyncThread* worker = form.syncThread();
        ASSERT_NE(worker, nullptr);
        env.messages.clear();
        env.kinds.clear();
        for (auto [edit, value] : {std::pair{form.editDBServer, c.server}, std::pair{form.editDBFile, c.file},
                                   std::pair{form.editLocalDB, c.local}}) {
            edit->selectAll();
            QTest::keyClick(edit, Qt::Key_Delete);
            QTest::keyClicks(edit, value);
        }
        EXPECT_TRUE(form.chgDbOptions);
        QTest::mouseClick(form.btnConnectTest, Qt::LeftButton);
        QStringList expected{c.expected.join('\n')};
        if (c.ok) {
            expected << "この接続設定を保存しますか？";
        }
        EXPECT_EQ(env.messages, expected);
        ASSERT_FALSE(env.kinds.isEmpty());
        EXPECT_EQ(env.kinds.front(),
                  c.ok ? ui::TMessageBox::Kind::Information : ui::TMessageBox::Kind::Warning);
        EXPECT_TRUE(form.btnSummary->isEnabled());
        ASSERT_NE(form.syncThread(), nullptr);
        if (c.ok) {
            // Confirmed: saved, and a worker on the new settings.
            EXPECT_FALSE(form.chgDbOptions);
            EXPECT_NE(settingsFile().find("RemoteDBFile=" + c.file.toStdString()), std::string::npos);
        } else {
            EXPECT_EQ(settingsFile(), saved);
            EXPECT_EQ(form.syncThread(), worker);
            EXPECT_FALSE(worker->ThreadTerminated);
            EXPECT_TRUE(env.module->RemoteConnected());
            EXPECT_EQ(env.module->RemoteDBFile(), env.serverFile);
        }
    }
}

// A passed test whose settings the operator does not confirm saves nothing and puts
// the settings in use back into the fields.
TEST_F(OptionsTest, UnconfirmedSettingsAreNotSaved) {
    const std::string embedded = env.dir.file("embedded.fdb");
    createSchemaDatabase(embeddedParams(embedded), true);
    tool::TMainForm& form = openOn("btnOption1");
    std::ifstream before(env.iniPath());
    const std::string saved((std::istreambuf_iterator<char>(before)), std::istreambuf_iterator<char>());
    form.editDBServer->clear();
    form.editDBFile->setText(QString::fromStdString(embedded));
    form.chgDbOptions = true;
    env.answer = false;
    QTest::mouseClick(form.btnConnectTest, Qt::LeftButton);
    EXPECT_EQ(env.messages.last(), QString("この接続設定を保存しますか？"));
    EXPECT_FALSE(form.chgDbOptions);
    EXPECT_EQ(form.editDBFile->text().toStdString(), env.serverFile);
    EXPECT_EQ(form.editDBServer->text(), QString("localhost"));
    // Leaving the page saves nothing either.
    QTest::mouseClick(form.btnOptionN[1], Qt::LeftButton);
    std::ifstream after(env.iniPath());
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), std::istreambuf_iterator<char>()), saved);
    EXPECT_EQ(env.module->RemoteDBFile(), env.serverFile);
}

// The test of the embedded default passes and leaves the running worker and the
// reports as they were.
TEST_F(OptionsTest, ConnectionTestOfTheEmbeddedEngineLeavesTheWorkerAlone) {
    const std::string embedded = env.dir.file("embedded.fdb");
    createSchemaDatabase(embeddedParams(embedded), true);
    env.writeSettings();
    {
        // The README's set-up: no server name, the server database a file of its own.
        std::ofstream ini(env.iniPath());
        ini << "[DBModule]\nRemoteServer=\nRemoteDBFile=" << embedded << "\nRemoteUserID=SYSDBA\n"
            << "LocalServer=\nLocalDBFile=" << env.cacheFile << "\nLocalUserID=SYSDBA\n";
    }
    tool::TMainForm& form = openOn("btnOption1");
    engine::TSyncThread* worker = form.syncThread();
    ASSERT_NE(worker, nullptr);
    env.messages.clear();
    QTest::mouseClick(form.btnConnectTest, Qt::LeftButton);
    EXPECT_EQ(env.messages,
              QStringList({QString::fromStdString(embedded) + "に接続しました\nローカルDBに接続しました"}));
    EXPECT_EQ(form.syncThread(), worker);
    EXPECT_FALSE(worker->ThreadTerminated);
    EXPECT_TRUE(form.btnSummary->isEnabled());
}

TEST_F(OptionsTest, AppliedSettingsAreSavedWithTheProtectedPassword) {
    tool::TMainForm& form = openOn("btnOption1");
    form.editDBPort->setText("3050");
    form.editDBUser->setText("SYSDBA");
    // setText does not count as typing, so the flag is set by hand to give ApplyDbOptions
    // something to apply. It must be clear afterwards.
    form.chgDbOptions = true;
    form.ApplyDbOptions();
    EXPECT_FALSE(form.chgDbOptions);
    EXPECT_TRUE(env.module->LocalConnected());
    EXPECT_TRUE(env.module->RemoteConnected());
    std::ifstream ini(env.iniPath());
    const std::string content((std::istreambuf_iterator<char>(ini)), std::istreambuf_iterator<char>());
    EXPECT_NE(content.find("RemotePassword=" + EncryptString(env.password)), std::string::npos);
    // The bracketed text would be the password in plain form, so it must not appear anywhere in
    // the saved file.
    EXPECT_EQ(content.find("[" + env.password + "]"), std::string::npos);
    EXPECT_NE(content.find("RemoteDBFile=" + env.serverFile), std::string::npos);
}

TEST_F(OptionsTest, CacheClearIsScheduledOnce) {
    tool::TMainForm& form = openOn("btnOption1");
    ASSERT_NE(form.syncThread(), nullptr);
    form.syncThread()->Terminate();  // keep the worker from taking the request
    // The worker has to be at its end before the first click, or it could take the request between
    // the clicks and the second click would schedule a new one. The thread object stays available,
    // because the request is kept in its ClearRequest.
    form.syncThread()->WaitFor();
    QTest::mouseClick(form.btnCashClear, Qt::LeftButton);
    QTest::mouseClick(form.btnCashClear, Qt::LeftButton);
    // Two clicks give one message: the second finds the request still pending and stays silent.
    ASSERT_EQ(env.messages.size(), 1);
    EXPECT_EQ(env.messages[0], QString("キャッシュクリアをスケジューリングしました。\n\r"
                                       "最初の同期が完了するまで時間がかかる場合があります。"));
    EXPECT_TRUE(form.syncThread()->ClearRequest);
}

}  // namespace
}  // namespace kova::test
