// The window while its worker copies a large table: closing it, the connection test and
// new connection settings do not wait for the copy to end.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <chrono>
#include <thread>

#include "engine/sync_thread.h"
#include "tool_fixture.h"

namespace kova::test {
namespace {

using namespace std::chrono_literals;

constexpr int kRecords = 100000;

std::string fillRecords() {
    return "execute block as declare i integer = 0; begin\n"
           "  while (i < " +
           std::to_string(kRecords) +
           ") do begin\n"
           "    insert into LM_LOG(LOGKEY, LOGTIME, STATUS, COUNTER, PRODUCTCODE, PRODUCT, USERPC, USERID, "
           "PCID)\n"
           "    values (gen_id(SEQ_LOGKEY, 1), dateadd(:i second to timestamp '2024-04-01 09:00:00'), 'OUT', "
           "1,\n"
           "            'ZEPRA_F', 'ZEPRA', 'u@PC' || mod(:i, 50), 'u', 'PC' || mod(:i, 50));\n"
           "    i = i + 1;\n"
           "  end\n"
           "end";
}

class SyncWindowTest : public ::testing::Test {
  protected:
    void SetUp() override { env.serverExec({fillRecords()}); }

    // Opens the window and runs its event loop until the worker is copying rows.
    tool::TMainForm& openWhileCopying() {
        tool::TMainForm& form = env.open();
        form.show();
        EXPECT_NE(form.syncThread(), nullptr);
        form.syncThread()->SyncRequest = true;
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (form.labelNotice->text() != "同期処理中・・・" && std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(5ms);
        }
        EXPECT_EQ(form.labelNotice->text(), "同期処理中・・・");
        // Well into the copy of the usage records (they are committed when it ends).
        while (form.syncThread()->rowsCopied < 2000 && std::chrono::steady_clock::now() < until) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(2ms);
        }
        EXPECT_GE(form.syncThread()->rowsCopied, 2000u);
        EXPECT_EQ(form.syncThread()->passCount, 0u);
        return form;
    }
    int cachedRows() { return std::stoi(env.cacheRows("select count(*) from LM_LOG").front()); }

    ToolEnv env;
};

TEST_F(SyncWindowTest, ConnectionTestDoesNotStopTheCopy) {
    tool::TMainForm& form = openWhileCopying();
    engine::TSyncThread* worker = form.syncThread();
    form.btnOptions->click();
    QTest::mouseClick(form.btnConnectTest, Qt::LeftButton);
    EXPECT_EQ(env.messages, QStringList({"localhostに接続しました\nローカルDBに接続しました"}));
    // The worker was neither stopped nor waited for: the same one, its pass still going.
    EXPECT_EQ(form.syncThread(), worker);
    EXPECT_EQ(worker->passCount, 0u);
    EXPECT_LT(cachedRows(), kRecords);
}

TEST_F(SyncWindowTest, NewSettingsStopTheCopyAtARowAndANewWorkerFinishesIt) {
    tool::TMainForm& form = openWhileCopying();
    // A mark only the old worker carries: the new one may well be allocated at the
    // address the old one was freed from, so the pointers alone prove nothing.
    form.syncThread()->errTotal = 4242;
    form.editDBUser->setText("SYSDBA");
    form.chgDbOptions = true;
    form.ApplyDbOptions();
    ASSERT_NE(form.syncThread(), nullptr);
    EXPECT_EQ(form.syncThread()->errTotal, 0u);
    EXPECT_LT(cachedRows(), kRecords);
    form.syncThread()->SyncRequest = true;
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (form.syncThread()->passCount == 0 && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(cachedRows(), kRecords);
}

TEST_F(SyncWindowTest, CloseStopsTheCopyAtARow) {
    tool::TMainForm& form = openWhileCopying();
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(form.isVisible());
    EXPECT_LT(cachedRows(), kRecords);
    // The worker's last text reaches the label through the window's event loop.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (form.labelNotice->text() != "同期スレッド終了" && std::chrono::steady_clock::now() < until) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(form.labelNotice->text(), "同期スレッド終了");
}

}  // namespace
}  // namespace kova::test
