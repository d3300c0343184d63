// The service options dialog with real widgets, a real database and a service
// control that keeps the service's state in memory.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimeEdit>
#include <QTimer>
#include <deque>
#include <fstream>
#include <functional>

#include "core/event_sink.h"
#include "core/ini_file.h"
#include "db/tdbmodule.h"
#include "gui/service/fake_service_control.h"
#include "gui/service/fake_systemctl.h"
#include "platform/service_control_systemd.h"
#include "service/service_ui.h"
#include "service/settings/service_settings.h"
#include "service/svoption_dlg.h"
#include "support/fb_test_env.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kova {
namespace {

using service::serviceErrorText;
using service::TsvOptionDlg;

// Text colours the dialog is expected to use: blue for stopped, green for running, maroon for the
// pending and paused states, red for an unreadable status or a failed operation. They are compared
// as exact palette values.
const QColor kBlue(0, 0, 255);
const QColor kMaroon(128, 0, 0);
const QColor kGreen(0, 128, 0);
const QColor kRed(255, 0, 0);

// Answers the dialog's questions from a list and keeps what it was asked and told.
class ScriptedPrompts : public service::OptionPrompts {
  public:
    // Consumed from the front, one entry per question. Answers left over raise no failure here, so
    // a test that cares how often it was asked compares questions.size().
    std::deque<bool> answers;
    std::vector<QString> questions;
    std::vector<QString> notices;
    int beeps = 0;

    bool confirm(QWidget*, const QString& text) override {
        questions.push_back(text);
        // An unplanned question is recorded as a failure and answered with no. Returning here also
        // keeps front() from being called on an empty deque, which is undefined.
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected question: " << text.toStdString();
            return false;
        }
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void notify(QWidget*, const QString& text) override { notices.push_back(text); }
    void beep() override { ++beeps; }
};

// Plays one step each time an options dialog is shown (after its modal loop has
// started); a dialog shown once more than there are steps is cancelled.
class DialogScript : public QObject {
  public:
    using Step = std::function<void(TsvOptionDlg&)>;
    // The filter sits on the application object, so it sees the events of every widget, including
    // dialogs that the code under test creates itself and never hands to the test. A QApplication
    // must therefore exist before a script is built.
    explicit DialogScript(std::vector<Step> steps) : steps_(std::move(steps)) {
        qApp->installEventFilter(this);
    }
    // Unhooked before the steps go away. Two live scripts would both react to the same dialog, so
    // scripts must not overlap while dialogs are shown.
    ~DialogScript() override { qApp->removeEventFilter(this); }

    // Tests compare this with the number of steps. Expectations placed inside a step that never
    // ran would otherwise pass unnoticed.
    size_t shown() const { return shown_; }

  protected:
    // Counts each show of an options dialog and queues the matching step. The same dialog object
    // shown again after a failed save counts again, which is how a second step gets to see the
    // reopened dialog.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show) {
            if (auto* dlg = qobject_cast<TsvOptionDlg*>(watched)) {
                // The step number is fixed at show time, not when the timer fires: the first show
                // takes 0 and leaves shown_ at 1, the second takes 1.
                const size_t step = shown_++;
                // Becomes null if the dialog is destroyed before the queued step runs; the step
                // then does nothing.
                QPointer<TsvOptionDlg> target(dlg);
                // A zero timer fires once control is back in an event loop, which for a modal
                // dialog is its own loop. Clicking a button right here would try to close the
                // dialog while it is still being shown. With this object as context, the call is
                // dropped if the script is destroyed first.
                QTimer::singleShot(0, this, [this, target, step] {
                    if (!target) {
                        return;
                    }
                    if (step < steps_.size()) {
                        steps_[step](*target);
                    } else {
                        ADD_FAILURE() << "the dialog was shown once more than expected";
                        // Cancelling ends the modal loop, so that a dialog nobody planned for
                        // fails the test instead of blocking it for good.
                        target->Button2->click();
                    }
                });
            }
        }
        // The event is only observed; returning true would swallow it and the dialog would not be
        // shown properly.
        return false;
    }

  private:
    std::vector<Step> steps_;
    size_t shown_ = 0;
};

// A database that the dialog's connection check can open, shared by the tests.
const std::string& reachableDatabase() {
    // Declared before the file path, so the folder is there when the database is created in it.
    // Both are function statics: the first caller pays for creating the schema and later tests
    // reuse the file.
    static test::TempDir dir;
    static const std::string file = [] {
        const std::string f = dir.file("KOVADB.FDB");
        test::createSchemaDatabase(test::embeddedParams(f), false);
        return f;
    }();
    return file;
}

QColor textColour(const QLabel* label) {
    return label->palette().color(QPalette::WindowText);
}

// Gives each test its own folder, settings, event list and service in memory. Dialogs work on the
// fixture's control and prompts themselves, so a test can change either one while a dialog is open
// and the dialog sees the change.
class OptionDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The settings file is named but not created. A test that loads without calling
        // writeSettings first therefore runs on the defaults.
        svc.IniFileName = dir.path() / "kova_service.ini";
        logFile = dir.file("lmgrd.log");
        // Opening the stream creates the file. It has to exist, since a missing log file brings a
        // warning on show and a question on save.
        std::ofstream(logFile) << "";
    }

    // A dialog as the service shows it outside installation, not yet shown.
    std::unique_ptr<TsvOptionDlg> dialog() { return std::make_unique<TsvOptionDlg>(control, prompts); }

    // Blocks until one of the steps closes the dialog, so the last step must click a button. The
    // result is true for a saved dialog and false for a cancelled one. The script lives just as
    // long as the call, and its count is copied to shown before it goes.
    bool showOptionDialog(bool install, std::vector<DialogScript::Step> steps) {
        DialogScript script(std::move(steps));
        const bool saved = service::ShowOptionDialog(svc, install, control, events, &prompts);
        shown = script.shown();
        return saved;
    }

    test::TempDir dir;
    std::string logFile;
    MemoryEventSink events;
    db::TDBModule dm;
    // Bound to dm, which must stay declared above it: members are built in order and destroyed in
    // reverse, so the module outlives the settings that refer to it.
    service::ServiceSettings svc{dm};
    test::FakeServiceControl control;
    ScriptedPrompts prompts;
    size_t shown = 0;
};

TEST_F(OptionDialogTest, EveryServiceStateHasItsTextColourAndButton) {
    struct Case {
        uint32_t state;
        QString text;
        QColor colour;
        bool enabled;
        QString button;  // caption when enabled
    };
    // Makes the later query fail, which leaves this bus message as the control's last error. The
    // rows for states 0 and 8 expect it in their text.
    control.failing = {"query"};
    control.failure = "Failed to connect to bus: Host is down";
    // States 1 to 7 each have a text of their own, while 0 and 8 lie outside that range and give
    // the unreadable-status text. The button works in two states alone: 1 offers to start and 4
    // offers to stop.
    const Case cases[] = {
        {1, "サービスは停止しています", kBlue, true, "開始"},
        {2, "サービスの開始が保留されています", kMaroon, false, ""},
        {3, "サービスの停止が保留されています", kMaroon, false, ""},
        {4, "サービスは実行中です", kGreen, true, "停止"},
        {5, "サービスの続行が保留されています", kMaroon, false, ""},
        {6, "サービスの一時停止が保留されています", kMaroon, false, ""},
        {7, "サービスが一時停止されています", kMaroon, false, ""},
        {0,
         "ステータスを取得できません\r\nsystemd に接続できません\r\n(Failed to connect to bus: Host is down)",
         kRed, false, ""},
        {8,
         "ステータスを取得できません\r\nsystemd に接続できません\r\n(Failed to connect to bus: Host is down)",
         kRed, false, ""},
    };
    auto dlg = dialog();
    // What a dialog shows before it has heard from the service: a waiting text and a button that
    // can't be pressed.
    EXPECT_EQ(dlg->labelServerStatus->text(), "ステータス取得中・・・");
    EXPECT_EQ(dlg->btnServerStatus->text(), "・・・");
    EXPECT_FALSE(dlg->btnServerStatus->isEnabled());
    dlg->QueryServiceState();  // leaves the bus message as the last error
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        // From a state with the opposite button, so that every field must change.
        dlg->ShowServiceState(c.enabled ? 2 : 1);
        dlg->ShowServiceState(c.state);
        EXPECT_EQ(dlg->labelServerStatus->text(), c.text);
        EXPECT_EQ(textColour(dlg->labelServerStatus), c.colour);
        EXPECT_EQ(dlg->btnServerStatus->isEnabled(), c.enabled);
        // A disabled button's caption is left unchecked, so the empty captions in the table are
        // placeholders and not expected values.
        if (c.enabled) {
            EXPECT_EQ(dlg->btnServerStatus->text(), c.button);
        }
    }
}

// systemd's messages are English: the dialog says in Japanese what went wrong and
// keeps the message beside it for the administrator.
TEST(ServiceErrorText, SaysInJapaneseWhatSystemdReported) {
    // A known cause wins over the operation that failed: "Failed to start ...: Access denied" is
    // reported as missing permission, not as a failed start. "No such file or directory" occurs in
    // both a bus row and an execve row with different results, so that phrase alone can't decide.
    // Start and stop failures with no known cause get a text naming the operation, and the last
    // row falls through to the general one.
    const std::pair<const char*, const char*> cases[] = {
        {"Interactive authentication required.", "サービスを操作する権限がありません"},
        {"Failed to start kovaService.service: Access denied", "サービスを操作する権限がありません"},
        {"Unit kovaService.service is masked.", "サービスがマスクされているため操作できません"},
        {"Unit kovaService.service not found.", "サービス kovaService が登録されていません"},
        {"Failed to connect to bus: No such file or directory", "systemd に接続できません"},
        {"/usr/bin/systemctl: Process operation timed out", "systemctl が応答しません"},
        {"/nonexistent/systemctl: execve: No such file or directory", "systemctl を実行できません"},
        {"Failed to start kovaService.service: Unit has a bad unit file setting.",
         "サービスを開始できませんでした"},
        {"Failed to stop kovaService.service: Transaction is destructive.", "サービスを停止できませんでした"},
        {"/usr/bin/systemctl start kovaService.service: exit code 1", "サービスを操作できませんでした"},
    };
    for (const auto& [system, japanese] : cases) {
        EXPECT_EQ(serviceErrorText(system).toStdString(), std::string(japanese) + "\r\n(" + system + ")");
    }
    // With no message from the system there is nothing to quote, so the line break and the
    // parentheses are left out as well.
    EXPECT_EQ(serviceErrorText("").toStdString(), "サービスを操作できませんでした");
}

// The dialog opens as wide as its paths and its title and without an empty line
// above the fields; the message line appears when there is a message.
TEST_F(OptionDialogTest, OpensAtTheSizeOfItsContent) {
    // A long name that has to widen the dialog. The file is created too, because a missing one
    // would bring up the message line that must stay hidden at first.
    const std::string log = dir.file("licsrv-production-lmgrd-debug-2027.log");
    std::ofstream(log) << "\n";
    auto dlg = dialog();
    dlg->setWindowTitle(QStringLiteral("Kestrune ライセンス管理サービス Ver. 1.0.0"));
    dlg->editLogFile->setText(QString::fromStdString(log));
    dlg->editDbFile->setText(QStringLiteral("/var/lib/firebird/data/kova/kova_server_database.fdb"));
    dlg->editLmUtil->setText(QStringLiteral("/opt/flexlm/licsrv-production/bin/lmutil"));
    dlg->show();
    // Lets pending layout and resize events run, so that the widths measured below are the final
    // ones.
    QCoreApplication::processEvents();
    for (QLineEdit* edit : {dlg->editLogFile, dlg->editDbFile, dlg->editLmUtil}) {
        SCOPED_TRACE(edit->objectName().toStdString());
        const QFontMetrics metrics(edit->font());
        // The text has to fit with at least 8 pixels to spare. A text 300 pixels wide, for
        // example, needs a field of 308 or more.
        EXPECT_GE(edit->width(), metrics.horizontalAdvance(edit->text()) + 8) << edit->width();
    }
    const QFontMetrics title(QApplication::font());
    // The window must be at least 100 pixels wider than its title, measured in the application
    // font, while the next check keeps long paths from stretching it past 1200.
    EXPECT_GE(dlg->width(), title.horizontalAdvance(dlg->windowTitle()) + 100) << dlg->width();
    EXPECT_LE(dlg->width(), 1200);
    EXPECT_TRUE(dlg->labelMessage->text().isEmpty());
    EXPECT_FALSE(dlg->labelMessage->isVisible());
    // The fields start at the top margin.
    EXPECT_LE(dlg->editLogFile->mapTo(dlg.get(), QPoint(0, 0)).y(), 20);

    dlg->editLogFile->setText(QString::fromStdString(dir.file("missing.log")));
    // Runs the check that follows browsing without opening a file dialog. The path doesn't exist,
    // so the hidden message line has to appear.
    dlg->editLogFileDialogExit();
    EXPECT_TRUE(dlg->labelMessage->isVisible());
    EXPECT_EQ(dlg->labelMessage->text(), "ログファイルが見つかりません");
    dlg->Button2->click();
}

TEST_F(OptionDialogTest, ButtonsReadJapanese) {
    auto dlg = dialog();
    EXPECT_EQ(dlg->Button1->text(), "保存");
    EXPECT_EQ(dlg->Button2->text().toStdString(), "キャンセル");
}

TEST_F(OptionDialogTest, StatusRefreshesEveryFiveSecondsWhileShown) {
    auto dlg = dialog();
    // The timer belongs to the shown state: it is idle after construction, starts with show() and
    // stops when the dialog closes, so a closed dialog no longer queries the service.
    EXPECT_FALSE(dlg->Timer->isActive());
    dlg->show();
    EXPECT_TRUE(dlg->Timer->isActive());
    EXPECT_EQ(dlg->Timer->interval(), 5000);
    EXPECT_TRUE(dlg->groupServerStatus->isVisible());
    EXPECT_TRUE(control.calls.empty()) << "the first query waits for the timer";

    control.state = platform::kServiceRunning;
    // Calls the timer's handler directly instead of waiting five seconds. The other tests advance
    // the dialog in the same way.
    dlg->TimerTimer();
    EXPECT_EQ(dlg->ServerStatus, platform::kServiceRunning);
    EXPECT_EQ(dlg->labelServerStatus->text(), "サービスは実行中です");

    dlg->Button2->click();
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_FALSE(dlg->Timer->isActive());
}

TEST_F(OptionDialogTest, ButtonStartsAStoppedServiceAndStopsARunningOne) {
    auto dlg = dialog();
    dlg->show();
    // Without this tick the button would still be disabled with its waiting caption, and the click
    // below would have no effect.
    dlg->TimerTimer();
    ASSERT_EQ(dlg->btnServerStatus->text(), "開始");
    QTest::mouseClick(dlg->btnServerStatus, Qt::LeftButton);
    EXPECT_FALSE(dlg->btnServerStatus->isEnabled()) << "until the next tick shows the new state";
    EXPECT_EQ(control.state, platform::kServiceRunning);
    // The first query is the tick's. The click adds the other three: it asks whether the service
    // is disabled, queries the state again and then starts it.
    EXPECT_EQ(control.calls, (std::vector<std::string>{"query", "isDisabled", "query", "start"}));

    dlg->TimerTimer();
    EXPECT_EQ(dlg->labelServerStatus->text(), "サービスは実行中です");
    EXPECT_EQ(textColour(dlg->labelServerStatus), kGreen);
    ASSERT_TRUE(dlg->btnServerStatus->isEnabled());
    EXPECT_EQ(dlg->btnServerStatus->text(), "停止");

    // Drops the calls recorded so far, so that the next comparison holds the click's own calls: a
    // stop doesn't ask whether the service is disabled.
    control.calls.clear();
    QTest::mouseClick(dlg->btnServerStatus, Qt::LeftButton);
    EXPECT_EQ(control.calls, (std::vector<std::string>{"query", "stop"}));
    dlg->TimerTimer();
    EXPECT_EQ(dlg->labelServerStatus->text(), "サービスの停止が保留されています");
    EXPECT_FALSE(dlg->btnServerStatus->isEnabled());
    // The fake stays in the stop-pending state until told otherwise. Setting the state by hand
    // plays the moment when the service has really ended, and the next tick offers to start it
    // again.
    control.state = platform::kServiceStopped;
    dlg->TimerTimer();
    EXPECT_EQ(dlg->btnServerStatus->text(), "開始");
    EXPECT_TRUE(dlg->btnServerStatus->isEnabled());
}

TEST_F(OptionDialogTest, DisabledServiceIsStartedAndDisabledAgain) {
    control.disabled = true;
    auto dlg = dialog();
    dlg->show();
    dlg->TimerTimer();
    dlg->btnServerStatus->click();
    // Order matters: a disabled service refuses to start, so it is unmasked before the start and
    // masked again afterwards. The first query again belongs to the tick.
    EXPECT_EQ(control.calls,
              (std::vector<std::string>{"query", "isDisabled", "unmask", "query", "start", "mask"}));
    EXPECT_EQ(control.state, platform::kServiceRunning);
    EXPECT_TRUE(control.disabled);
    dlg->TimerTimer();
    EXPECT_EQ(dlg->labelServerStatus->text(), "サービスは実行中です");
}

TEST_F(OptionDialogTest, ControlFailuresShowTheSystemsMessageInRed) {
    struct Case {
        const char* name;
        uint32_t state;
        bool disabled;
        std::set<std::string> failing;
        std::string shown;  // empty: the failure message
        // Whether the state changed, which is independent of whether an error is shown: in the row
        // where masking again fails, the service runs although the dialog reports an error.
        bool startedOrStopped;
        bool disabledAfter;
    };
    // An unreadable start type doesn't prevent the start. In the refused unmask row the start is
    // still tried: unmask first sets the authentication message, then start finds the service
    // disabled and replaces it with "Unit kovaService.service is masked.", which is the one shown.
    // When masking again fails, the service is left running and no longer disabled.
    const Case cases[] = {
        {"start refused", 1, false, {"start"}, "", false, false},
        {"start type unreadable, start goes on",
         1,
         false,
         {"isDisabled"},
         "サービスは実行中です",
         true,
         false},
        {"unmask refused: systemd names the mask",
         1,
         true,
         {"unmask"},
         "サービスがマスクされているため操作できません\r\n(Unit kovaService.service is masked.)",
         false,
         true},
        {"mask again refused", 1, true, {"mask"}, "", true, false},
        {"stop refused", 4, false, {"stop"}, "", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Assigning a fresh fake clears the recorded calls, the failures and the last error of the
        // previous row, while the object that the dialog uses stays the same.
        control = test::FakeServiceControl();
        control.state = c.state;
        control.disabled = c.disabled;
        control.failure = "Interactive authentication required.";
        auto dlg = dialog();
        dlg->show();
        dlg->TimerTimer();
        // Failures are switched on after the tick, so that the dialog has read the state normally
        // and it is the click that meets them.
        control.failing = c.failing;
        dlg->btnServerStatusClick();
        const uint32_t after = control.state;
        // A successful click shows the new state at the next tick, so that row needs one more. The
        // error texts are read straight after the click, before any further tick.
        if (c.shown == "サービスは実行中です") {
            dlg->TimerTimer();
        }
        EXPECT_EQ(dlg->labelServerStatus->text().toStdString(),
                  c.shown.empty()
                      ? "サービスを操作する権限がありません\r\n(Interactive authentication required.)"
                      : c.shown);
        EXPECT_EQ(textColour(dlg->labelServerStatus), c.shown == "サービスは実行中です" ? kGreen : kRed);
        // Any difference counts as started or stopped: 1 becoming 4 does, while the refused stop
        // leaves 4 at 4.
        EXPECT_EQ(after != c.state, c.startedOrStopped);
        EXPECT_EQ(control.disabled, c.disabledAfter);
    }
}

TEST_F(OptionDialogTest, InstallationHidesTheServerStatusAndAsksNothing) {
    auto dlg = dialog();
    // Set before show(), because showing is when the timer would start and the status group would
    // appear.
    dlg->Install = true;
    dlg->show();
    EXPECT_FALSE(dlg->groupServerStatus->isVisible());
    EXPECT_FALSE(dlg->Timer->isActive());
    EXPECT_TRUE(dlg->labelMessage->text().isEmpty()) << "no log file warning during installation";
    dlg->Button2->click();
    EXPECT_TRUE(control.calls.empty());
}

TEST_F(OptionDialogTest, LogFileWarnings) {
    struct Case {
        std::string file;
        QString message;
    };
    const Case cases[] = {
        {"", "ログファイルが指定されていません"},
        {dir.file("missing.log"), "ログファイルが見つかりません"},
        {logFile, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        auto dlg = dialog();
        // A leftover text shows that the label is really rewritten. For the existing file the
        // expected message is empty, which an untouched label would satisfy by accident. The same
        // is done again before the check after browsing.
        dlg->labelMessage->setText("old");
        dlg->editLogFile->setText(QString::fromStdString(c.file));
        dlg->show();
        EXPECT_EQ(dlg->labelMessage->text(), c.message);
        dlg->labelMessage->setText("old");
        dlg->editLogFileDialogExit();
        EXPECT_EQ(dlg->labelMessage->text(), c.message) << "after browsing";
        dlg->Button2->click();
    }
}

TEST_F(OptionDialogTest, SaveWithAMissingLogFileAsksFirst) {
    struct Case {
        std::string file;
        std::vector<bool> answers;
        bool accepted;
    };
    const std::string missing = dir.file("missing.log");
    const Case cases[] = {
        {logFile, {}, true},
        {missing, {true}, true},
        {missing, {false}, false},
        {"", {true}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Assigned in place, since the dialogs hold on to the fixture's object. It also empties
        // the list of questions, so the count below covers this row alone.
        prompts = ScriptedPrompts();
        prompts.answers.assign(c.answers.begin(), c.answers.end());
        auto dlg = dialog();
        dlg->editLogFile->setText(QString::fromStdString(c.file));
        dlg->show();
        dlg->Button1->click();
        // Declining the question keeps the dialog open with its fields, so the path can still be
        // corrected. Its result is therefore checked just for accepted rows.
        EXPECT_EQ(dlg->isVisible(), !c.accepted);
        if (c.accepted) {
            EXPECT_EQ(dlg->result(), QDialog::Accepted);
        }
        if (c.answers.empty()) {
            EXPECT_TRUE(prompts.questions.empty());
        } else {
            ASSERT_EQ(prompts.questions.size(), 1u);
            // The path is inserted as it is. For the row with an empty path this leaves two spaces
            // in a row in the expected question.
            EXPECT_EQ(
                prompts.questions[0],
                QString::fromStdString("ログファイル " + c.file + " が見つかりません。設定を保存しますか？"));
        }
    }
}

TEST_F(OptionDialogTest, LogDataClearAsksAndExplains) {
    auto dlg = dialog();
    // The group with this check box is hidden unless maintenance mode is set, so the test shows it
    // by hand.
    dlg->groupMaintenance->setVisible(true);
    dlg->show();

    prompts.answers = {false};
    // The click first checks the box, then the question is asked, and the answer no takes the
    // check away again. No explanation is given in that case.
    dlg->checkDBClear->click();
    EXPECT_FALSE(dlg->checkDBClear->isChecked()) << "a cancelled clear is unchecked again";
    ASSERT_EQ(prompts.questions.size(), 1u);
    EXPECT_EQ(prompts.questions[0], "ログデータをすべて削除しますか？");
    EXPECT_TRUE(prompts.notices.empty());

    prompts.answers = {true};
    dlg->checkDBClear->click();
    EXPECT_TRUE(dlg->checkDBClear->isChecked());
    ASSERT_EQ(prompts.notices.size(), 1u);
    EXPECT_EQ(prompts.notices[0],
              "「保存」ボタンでログデータの削除をスケジューリングします。\r\n"
              "削除完了までに数分かかる場合があります。\r\n"
              "クライアントでは「キャッシュクリア」を実行して下さい");

    // The answers are used up by now, so a question on unchecking would fail the test by itself.
    // The total of two comes from the two earlier clicks.
    dlg->checkDBClear->click();
    EXPECT_FALSE(dlg->checkDBClear->isChecked());
    EXPECT_EQ(prompts.questions.size(), 2u) << "unchecking asks nothing";
}

TEST_F(OptionDialogTest, BrowseButtonsOfferTheirFiltersAndTitles) {
    struct Case {
        // The object name of the line edit. The browse action is a child of that edit, and its
        // name is the edit's name followed by "Browse", as in editLogFileBrowse.
        const char* edit;
        QString title;  // empty: the toolkit's own
        QStringList filters;
        bool mustExist;
    };
    const Case cases[] = {
        {"editLogFile", "", {}, false},
        {"editDbFile", "", {"Firebird DB (*.FDB)", "全てのファイル(*.*)"}, false},
        {"editLib", "", {"DLLファイル (*.DLL)", "全てのファイル(*.*)"}, false},
        {"editLmUtil", "lmutil.exeをフルパスで指定してください", {}, true},
    };
    auto dlg = dialog();
    dlg->show();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.edit);
        auto* edit = dlg->findChild<QLineEdit*>(c.edit);
        ASSERT_NE(edit, nullptr);
        auto* browse = edit->findChild<QAction*>(QString(c.edit) + "Browse");
        ASSERT_NE(browse, nullptr);
        const QString chosen = QString::fromStdString(dir.file(std::string(c.edit) + ".txt"));
        bool answered = false;
        // Must be queued before the action is triggered: trigger() blocks in the file dialog's
        // modal loop, and this call runs inside that loop. The captured references stay valid
        // because the dialog is closed before trigger() returns.
        QTimer::singleShot(0, [&] {
            auto* files = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(files, nullptr);
            // A failed ASSERT inside the lambda leaves the lambda alone, not the test. This flag
            // tells the test body that a file dialog was really found.
            answered = true;
            if (!c.title.isEmpty()) {
                EXPECT_EQ(files->windowTitle(), c.title);
            }
            if (!c.filters.isEmpty()) {
                EXPECT_EQ(files->nameFilters(), c.filters);
            }
            EXPECT_EQ(files->fileMode(), c.mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
            // The chosen file doesn't exist, so a dialog that demands an existing file is
            // cancelled instead. The edit then has to keep its empty text.
            if (c.mustExist) {
                files->reject();
                return;
            }
            files->selectFile(chosen);
            // QFileDialog declares accept() as protected, while QDialog has it public. The call is
            // virtual, so the file dialog's own version still runs.
            static_cast<QDialog*>(files)->accept();
        });
        // Emptied so that the warning checked below can come from this round of browsing and
        // nothing earlier.
        dlg->labelMessage->clear();
        browse->trigger();
        EXPECT_TRUE(answered);
        EXPECT_EQ(edit->text(), c.mustExist ? QString() : chosen);
        if (edit == dlg->editLogFile) {
            EXPECT_EQ(dlg->labelMessage->text(), "ログファイルが見つかりません") << "checked after browsing";
        }
    }
    dlg->Button2->click();
}

TEST_F(OptionDialogTest, EditsBehaveAsTheirKindsDo) {
    auto dlg = dialog();
    dlg->show();
    // Correction times follow their check boxes.
    const std::pair<QCheckBox*, QTimeEdit*> slots_[] = {{dlg->cboxCorrect1, dlg->editCorrect1},
                                                        {dlg->cboxCorrect2, dlg->editCorrect2},
                                                        {dlg->cboxCorrect3, dlg->editCorrect3}};
    // Each time starts disabled, is enabled by the first click on its box and disabled again by
    // the second.
    for (const auto& [box, edit] : slots_) {
        EXPECT_FALSE(edit->isEnabled());
        box->click();
        EXPECT_TRUE(edit->isEnabled());
        box->click();
        EXPECT_FALSE(edit->isEnabled());
    }
    // Times of a dialog that no settings have been loaded into. After loading, a time without a
    // key in the file reads 0:00 instead.
    EXPECT_EQ(dlg->editCorrect1->time(), QTime(23, 0));
    EXPECT_EQ(dlg->editCorrect2->time(), QTime(1, 0));
    EXPECT_EQ(dlg->editCorrect3->time(), QTime(3, 0));

    dlg->editUserID->clear();
    // Typed in lower case to show that the field turns input into capitals.
    QTest::keyClicks(dlg->editUserID, "sysdba");
    EXPECT_EQ(dlg->editUserID->text(), "SYSDBA");
    dlg->editPort->clear();
    // The letters are refused one by one while typing goes on: from "30x5a0" the digits 3, 0, 5
    // and 0 remain.
    QTest::keyClicks(dlg->editPort, "30x5a0");
    EXPECT_EQ(dlg->editPort->text(), "3050");
    EXPECT_EQ(dlg->editPassword->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dlg->editServer->placeholderText(), "STANDALONE");
    EXPECT_EQ(dlg->editLogBuffSize->minimum(), -1);
    EXPECT_EQ(dlg->editLogBuffSize->maximum(), 1024);
    dlg->Button2->click();
}

// Settings as an installation has them, read by the service.
void writeSettings(const std::filesystem::path& ini, const std::string& db, const std::string& log) {
    IniFile f(ini);
    f.writeString("Log", "LogFile", log);
    f.writeString("Log", "Interval", "3");
    f.writeString("Log", "BufferSize", "64");
    // A clear that is still pending. The dialog must not show it as checked, or saving would
    // schedule it again without a question.
    f.writeString("Log", "DbClear", "1");
    f.writeString("Log", "MaintenanceMode", "1");
    f.writeString("Correction", "lmutil", "/opt/flexlm/lmutil");
    // Enables just the second correction time. The first and third have no keys at all, which
    // shows how missing ones are read.
    f.writeString("Correction", "Enabled2", "1");
    f.writeString("Correction", "Time2", "01:30:00");
    // The placeholder is stored unexpanded and is expected back in the same form after saving.
    f.writeString("Correction", "Command", "\"%LMUTIL%\" lmstat -a -c 27000@lic1");
    f.writeString("Correction", "Port", "27000");
    f.writeString("DBModule", "RemoteServer", "");
    f.writeString("DBModule", "RemoteDBFile", db);
    // Stored in square brackets; the dialog's field shows the text without them. No port or user
    // is written for either side, so those fields show 3060 and SYSDBA.
    f.writeString("DBModule", "RemotePassword", "[s3cret]");
    f.writeString("DBModule", "LocalServer", "");
    f.writeString("DBModule", "LocalDBFile", db);
}

TEST_F(OptionDialogTest, FieldsAreFilledFromTheSettings) {
    writeSettings(svc.IniFileName, reachableDatabase(), logFile);
    svc.LoadIniFile(events);
    // False is expected because the step ends with the cancel button. The comparisons happen
    // inside the step, while the dialog is visible, since visibility can't be judged once it has
    // closed.
    EXPECT_FALSE(showOptionDialog(
        false, {[&](TsvOptionDlg& dlg) {
            EXPECT_EQ(dlg.windowTitle().toStdString(), service::ServiceSettings::DisplayName());
            EXPECT_EQ(dlg.editLogFile->text().toStdString(), logFile);
            EXPECT_EQ(dlg.editServer->text(), "");
            EXPECT_EQ(dlg.editPort->text(), "3060");
            EXPECT_EQ(dlg.editDbFile->text().toStdString(), reachableDatabase());
            EXPECT_EQ(dlg.editUserID->text(), "SYSDBA");
            EXPECT_EQ(dlg.editPassword->text(), "s3cret");
            EXPECT_EQ(dlg.editLmUtil->text(), "/opt/flexlm/lmutil");
            EXPECT_FALSE(dlg.cboxCorrect1->isChecked());
            EXPECT_TRUE(dlg.cboxCorrect2->isChecked());
            EXPECT_TRUE(dlg.editCorrect2->isEnabled());
            EXPECT_FALSE(dlg.editCorrect1->isEnabled());
            EXPECT_EQ(dlg.editCorrect2->time(), QTime(1, 30));
            EXPECT_EQ(dlg.editCorrect1->time(), QTime(0, 0));
            EXPECT_EQ(dlg.editLogBuffSize->value(), 64);
            EXPECT_TRUE(dlg.groupMaintenance->isVisible());
            EXPECT_FALSE(dlg.checkDBClear->isChecked()) << "a pending clear is not read back";
            EXPECT_EQ(dlg.labelMessage->text(), "");
            dlg.Button2->click();
        }}));
    // Confirms that the step with all the comparisons above has run.
    EXPECT_EQ(shown, 1u);
}

TEST_F(OptionDialogTest, MaintenanceGroupIsHiddenByDefault) {
    // There is no settings file yet, so the dialog is filled with defaults, among them a buffer
    // size of 100.
    svc.LoadIniFile(events);
    EXPECT_FALSE(showOptionDialog(false, {[](TsvOptionDlg& dlg) {
                                      EXPECT_FALSE(dlg.groupMaintenance->isVisible());
                                      EXPECT_EQ(dlg.editLogBuffSize->value(), 100);
                                      dlg.Button2->click();
                                  }}));
}

TEST_F(OptionDialogTest, SaveWithoutADatabaseFileKeepsTheDialogOpen) {
    svc.LoadIniFile(events);
    // Debug mode is off at first and is switched on in the dialog. The error event expected at the
    // end is written in debug mode only, so it also shows that the new setting takes effect before
    // the connection is checked.
    svc.DebugMode = false;
    prompts.answers = {true};  // the log file is not there: save anyway
    const bool saved = showOptionDialog(false, {
                                                   [](TsvOptionDlg& dlg) {
                                                       dlg.editDbFile->clear();
                                                       dlg.cboxDebug->setChecked(true);
                                                       dlg.Button1->click();
                                                   },
                                                   [](TsvOptionDlg& dlg) {
                                                       // The second show comes after the failed check: the
                                                       // reason is in the message line, the emptied field
                                                       // is kept as the user left it and the status timer
                                                       // runs again.
                                                       EXPECT_TRUE(dlg.isVisible());
                                                       EXPECT_EQ(dlg.labelMessage->text(),
                                                                 "データベースファイルが指定されていません");
                                                       EXPECT_EQ(dlg.editDbFile->text(), "");
                                                       EXPECT_TRUE(dlg.Timer->isActive());
                                                       dlg.Button2->click();
                                                   },
                                               });
    EXPECT_FALSE(saved);
    EXPECT_EQ(shown, 2u);
    // One beep for the one failed check; the cancel in the second step adds none.
    EXPECT_EQ(prompts.beeps, 1);
    EXPECT_EQ(events.errors(),
              std::vector<std::string>{"ConnectCheck: データベースファイルが指定されていません"});
}

TEST_F(OptionDialogTest, UnreachableDatabaseThenCorrectedSettingsSave) {
    writeSettings(svc.IniFileName, dir.file("missing.fdb"), logFile);
    svc.LoadIniFile(events);
    // Runs as an installation. The log file exists, so no question is asked. The first step saves
    // with a database file that is missing, and the second step repairs the path in the reopened
    // dialog and saves again.
    const bool saved = showOptionDialog(
        true, {
                  [](TsvOptionDlg& dlg) { dlg.Button1->click(); },
                  [&](TsvOptionDlg& dlg) {
                      EXPECT_EQ(dlg.labelMessage->text(), "データベースに接続できませんでした");
                      EXPECT_FALSE(dlg.Timer->isActive());
                      dlg.editDbFile->setText(QString::fromStdString(reachableDatabase()));
                      dlg.Button1->click();
                  },
              });
    EXPECT_TRUE(saved);
    EXPECT_EQ(shown, 2u);
    EXPECT_EQ(prompts.beeps, 1);
    EXPECT_TRUE(events.errors().empty()) << "no error event outside debug mode";
    // The dialog has a single database field, and its value also goes to the local side.
    EXPECT_EQ(svc.dm().LocalDBFile(), reachableDatabase());
    EXPECT_FALSE(svc.dm().RemoteConnected()) << "the check closes what it opened";
    EXPECT_TRUE(control.calls.empty()) << "no service query during installation";
}

TEST_F(OptionDialogTest, SavedSettingsAreWrittenAsSpecified) {
    writeSettings(svc.IniFileName, reachableDatabase(), logFile);
    svc.LoadIniFile(events);
    const std::string db = reachableDatabase();
    const bool saved = showOptionDialog(false, {[&](TsvOptionDlg& dlg) {
                                            dlg.editLmUtil->setText("/usr/local/bin/lmutil");
                                            // Entered in lower case through setText, and expected
                                            // in the file in capitals.
                                            dlg.editUserID->setText("kova");
                                            dlg.editPassword->setText("n3w");
                                            dlg.editPort->setText("3050");
                                            dlg.cboxCorrect1->click();
                                            dlg.editCorrect1->setTime(QTime(22, 45));
                                            // This one was enabled by the settings, so the click
                                            // switches it off, whereas the clicks on the first and
                                            // third switch them on.
                                            dlg.cboxCorrect2->click();
                                            dlg.cboxCorrect3->click();
                                            dlg.editCorrect3->setTime(QTime(4, 5));
                                            dlg.cboxDebug->setChecked(true);
                                            // The answer is supplied just before the click that
                                            // asks for it.
                                            prompts.answers = {true};
                                            dlg.checkDBClear->click();
                                            // Typed text the spin box would not take: saved as 4 KB.
                                            dlg.editLogBuffSize->findChild<QLineEdit*>()->setText("abc");
                                            dlg.Button1->click();
                                        }});
    ASSERT_TRUE(saved);
    // The dialog puts its values into the settings object. The test has to write them to the file
    // itself before reading them back.
    svc.SaveIniFile();

    const IniFile ini(svc.IniFileName);
    // Interval and MaintenanceMode have no change in the step above and must survive the save. A
    // value of "?" is the fallback for a missing key, so it can't be confused with a key that is
    // present but empty.
    const std::pair<const char*, const char*> log[] = {{"LogFile", logFile.c_str()},
                                                       {"Interval", "3"},
                                                       {"BufferSize", "4"},
                                                       {"Debug", "1"},
                                                       {"DbClear", "1"},
                                                       {"MaintenanceMode", "1"}};
    for (const auto& [key, value] : log) {
        EXPECT_EQ(ini.readString("Log", key, "?"), value) << key;
    }
    // Switching the second time off keeps its 01:30:00. Command and Port pass through unchanged,
    // and "?" for Server means that no such key is written.
    const std::pair<const char*, const char*> correction[] = {
        {"lmutil", "/usr/local/bin/lmutil"},
        {"Enabled1", "1"},
        {"Time1", "22:45:00"},
        {"Enabled2", "0"},
        {"Time2", "01:30:00"},
        {"Enabled3", "1"},
        {"Time3", "04:05:00"},
        {"Command", "\"%LMUTIL%\" lmstat -a -c 27000@lic1"},
        {"Port", "27000"},
        {"Server", "?"},
    };
    for (const auto& [key, value] : correction) {
        EXPECT_EQ(ini.readString("Correction", key, "?"), value) << key;
    }
    // Both sides receive the same values from the dialog's one set of fields.
    for (const char* side : {"Remote", "Local"}) {
        const std::string p(side);
        EXPECT_EQ(ini.readString("DBModule", p + "Server", "?"), "") << side;
        EXPECT_EQ(ini.readString("DBModule", p + "DBFile", "?"), db) << side;
        EXPECT_EQ(ini.readString("DBModule", p + "Port", "?"), "3050") << side;
        EXPECT_EQ(ini.readString("DBModule", p + "UserID", "?"), "KOVA") << side;
        // The file holds the encrypted form. Comparing with a second call works because encrypting
        // the same text gives the same result.
        EXPECT_EQ(ini.readString("DBModule", p + "Password", "?"), db::TDBModule::EncryptString("n3w"))
            << side;
        EXPECT_EQ(ini.readString("DBModule", p + "CharSet", "?"), "UTF8") << side;
        EXPECT_EQ(ini.readString("DBModule", p + "ClientLib", "?"), "?") << "never written";
    }
}

TEST_F(OptionDialogTest, ConnectCheckReportsEachOutcome) {
    struct Case {
        std::string file;
        bool debug;
        bool ok;
        std::string message;
        size_t errorEvents;
    };
    svc.LoadIniFile(events);  // the module's defaults: user SYSDBA
    // An error event is written just for a failure in debug mode, while the message is returned in
    // every case, including success.
    const Case cases[] = {
        {"", false, false, "データベースファイルが指定されていません", 0},
        {"", true, false, "データベースファイルが指定されていません", 1},
        {dir.file("missing.fdb"), false, false, "データベースに接続できませんでした", 0},
        {dir.file("missing.fdb"), true, false, "データベースに接続できませんでした", 1},
        {reachableDatabase(), true, true, "接続成功", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + (c.debug ? " debug" : ""));
        events.clear();
        svc.DebugMode = c.debug;
        svc.dm().setRemoteServer("");
        svc.dm().setRemoteDBFile(c.file);
        // A text that matches no row, so a check that forgot to set the message would be noticed.
        std::string message = "stale";
        EXPECT_EQ(service::ConnectCheck(svc, events, message), c.ok);
        EXPECT_EQ(message, c.message);
        // Stops the test on a wrong count, because the first event is indexed below.
        ASSERT_EQ(events.errors().size(), c.errorEvents);
        if (c.errorEvents != 0) {
            // A search backwards from position 0 can match at the very start alone, so this tests
            // for the prefix.
            EXPECT_EQ(events.errors()[0].rfind("ConnectCheck: ", 0), 0u) << events.errors()[0];
        }
        // With an empty path no connection is tried, so there is no text from the database to look
        // for.
        if (c.debug && !c.ok && !c.file.empty()) {
            EXPECT_NE(events.errors()[0].find("データベースに接続できません:"), std::string::npos)
                << "the event carries the database's own text: " << events.errors()[0];
        }
        // Holds after the successful row too: the check closes the connection it opened.
        EXPECT_FALSE(svc.dm().RemoteConnected());
    }
}

TEST_F(OptionDialogTest, InstallHookSavesWhatTheDialogReturns) {
    writeSettings(svc.IniFileName, reachableDatabase(), logFile);
    {
        // The inner block ends this script before the next one is installed. If it were still
        // alive, it would see the second dialog as one too many, report a failure and cancel it.
        DialogScript script({[](TsvOptionDlg& dlg) {
            EXPECT_TRUE(dlg.Install);
            EXPECT_FALSE(dlg.groupServerStatus->isVisible());
            dlg.editLmUtil->setText("/srv/lmutil");
            dlg.Button1->click();
        }});
        // The hook takes no prompts, so no question can be answered from a script here. The
        // existing log file and the reachable database keep the save from needing one.
        EXPECT_TRUE(service::ServiceBeforeInstall(svc, events));
        EXPECT_EQ(script.shown(), 1u);
    }
    EXPECT_EQ(IniFile(svc.IniFileName).readString("Correction", "lmutil", ""), "/srv/lmutil");
    EXPECT_TRUE(events.errors().empty());

    DialogScript cancel({[](TsvOptionDlg& dlg) {
        dlg.editLmUtil->setText("/elsewhere/lmutil");
        dlg.Button2->click();
    }});
    // Cancelling makes the hook return false and write one error event, and the edited path must
    // not reach the file.
    EXPECT_FALSE(service::ServiceBeforeInstall(svc, events));
    EXPECT_EQ(events.errors(),
              std::vector<std::string>{"ServiceBeforeInstall: インストール出来ませんでした"});
    EXPECT_EQ(IniFile(svc.IniFileName).readString("Correction", "lmutil", ""), "/srv/lmutil")
        << "a cancelled installation saves nothing";
}

TEST(StatusSwitchText, SlashOrDashThenStatusInAnyCase) {
    for (const char* yes : {"/STATUS", "-STATUS", "/status", "-Status", "/sTaTuS"}) {
        EXPECT_TRUE(service::isStatusSwitch(yes)) << yes;
    }
    // Exactly one leading slash or dash is accepted, and the whole rest must match: a second dash,
    // a trailing character, a shortened word or another leading sign is refused.
    for (const char* no : {"STATUS", "--status", "/STATUS2", "/STAT", "+STATUS", "", "/", "\\STATUS"}) {
        EXPECT_FALSE(service::isStatusSwitch(no)) << no;
    }
}

TEST(DisplayCheck, PlatformDecidesWhenSetDisplaysOtherwise) {
    struct Case {
        std::optional<std::string> platform;
        std::optional<std::string> display;
        std::optional<std::string> wayland;
        bool available;
    };
    const std::nullopt_t unset = std::nullopt;
    // A platform that is set and not empty decides by itself: "xcb" counts as available without
    // any display, while "offscreen" and "minimal" don't even with one, also when options follow a
    // colon. An empty platform counts as unset, and so does an empty display, which is why ":0" is
    // enough in the last row and two empty displays are not.
    const Case cases[] = {
        {unset, unset, unset, false},      {unset, ":0", unset, true},
        {unset, unset, "wayland-0", true}, {unset, "", "", false},
        {"xcb", unset, unset, true},       {"offscreen", ":0", "wayland-0", false},
        {"minimal", ":0", unset, false},   {"offscreen:fontengine=freetype", ":0", unset, false},
        {"", ":0", unset, true},
    };
    for (const auto& c : cases) {
        test::ScopedEnv env(
            {{"QT_QPA_PLATFORM", c.platform}, {"DISPLAY", c.display}, {"WAYLAND_DISPLAY", c.wayland}});
        EXPECT_EQ(service::displayAvailable(), c.available)
            << c.platform.value_or("-") << " " << c.display.value_or("-") << " " << c.wayland.value_or("-");
    }
}

// The dialog and systemd's control together: a masked unit started from the dialog.
TEST(OptionDialogSystemd, MaskedUnitStartsFromTheDialogAndIsMaskedAgain) {
    test::FakeSystemctl systemctl;
    // The unit's state is a file in the fake program's folder, so it can be prepared here and read
    // back after the program has changed it.
    systemctl.set("filestate", "masked");
    platform::SystemdServiceControl control("kovaService.service", systemctl.program());
    ScriptedPrompts prompts;
    // Declared after the control and the prompts it uses, so it is destroyed before them.
    TsvOptionDlg dlg(control, prompts);
    dlg.show();
    dlg.TimerTimer();
    EXPECT_EQ(dlg.labelServerStatus->text(), "サービスは停止しています");
    dlg.btnServerStatus->click();
    dlg.TimerTimer();
    EXPECT_EQ(dlg.labelServerStatus->text(), "サービスは実行中です");
    // The start has to lift the mask, and this shows that it was put back afterwards while the
    // service keeps running.
    EXPECT_EQ(systemctl.get("filestate"), "masked");

    // Makes the next stop fail with this message. It is read right after the click, without a tick
    // in between.
    systemctl.set("fail-stop", "Failed to stop kovaService.service: Access denied");
    dlg.btnServerStatus->click();
    EXPECT_EQ(dlg.labelServerStatus->text().toStdString(),
              "サービスを操作する権限がありません\r\n(Failed to stop kovaService.service: Access denied)");
    EXPECT_EQ(textColour(dlg.labelServerStatus), kRed);
    dlg.Button2->click();
}

}  // namespace
}  // namespace kova
