/*
 * Runs the options dialog of the collection service: settings go into the widgets, the user edits
 * them, and on saving they are copied back and tried by opening the database connection. While
 * that fails, the same dialog is shown again with the reason, until it succeeds or the user
 * cancels. Separately, a timer polls the service manager while the dialog is open outside
 * installation; the state it stores decides whether the status button starts or stops the service.
 * Start, stop and state queries go through the ServiceControl the dialog was given, questions and
 * notices through OptionPrompts.
 */
#include "service/svoption_dlg.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QShowEvent>
#include <QSpinBox>
#include <QStyle>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>
#include <functional>

#include "core/event_sink.h"
#include "db/tdbmodule.h"
#include "platform/service_control.h"
#include "service/settings/service_settings.h"

namespace kova::service {

namespace {

const QColor kBlue(0, 0, 255);
const QColor kMaroon(128, 0, 0);
const QColor kGreen(0, 128, 0);
const QColor kRed(255, 0, 0);

// Changes only the WindowText role, which a QLabel draws its text in, in a copy of the widget's
// own palette, so the other colours stay.
void setTextColor(QWidget* w, const QColor& c) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    w->setPalette(p);
}

// Letters become capitals as they are typed or set.
class UpperCaseValidator : public QValidator {
  public:
    using QValidator::QValidator;
    // Rewrites the text in place and accepts it whatever it holds: the edit takes the changed
    // string back, so "sysdba" becomes "SYSDBA" and no key is refused.
    State validate(QString& input, int&) const override {
        input = input.toUpper();
        return Acceptable;
    }
};

// "Description|pattern|Description|pattern" into the filters of QFileDialog.
QStringList qtFilters(const QString& filter) {
    // Takes the parts two at a time; a last description without a pattern is dropped.
    const QStringList parts = filter.split('|');
    QStringList out;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString pattern = "(" + parts[i + 1] + ")";
        // Qt reads the pattern from the parentheses at the end of a filter. "Firebird DB (*.FDB)"
        // with "*.FDB" already ends so and is kept; "Text" with "*.txt" becomes "Text (*.txt)".
        out << (parts[i].endsWith(pattern) ? parts[i] : parts[i] + " " + pattern);
    }
    return out;
}

// A browse button at the end of a file name edit. Only mustExist refuses a name that
// is not there (a database file may live on the server, not here).
void addBrowse(QLineEdit* edit, const QString& title, const QString& filter, bool mustExist,
               const std::function<void()>& afterBrowse = {}) {
    QAction* action =
        edit->addAction(edit->style()->standardIcon(QStyle::SP_DirOpenIcon), QLineEdit::TrailingPosition);
    // The action's name is built from the edit's ("editLogFile" gives "editLogFileBrowse"), so the
    // edit must have its object name before this runs.
    action->setObjectName(edit->objectName() + "Browse");
    // Captures by value: title, filter and afterBrowse are references that may end with the
    // caller's statement, while the button is pressed much later. With edit as the context, the
    // connection ends when the edit is destroyed.
    QObject::connect(action, &QAction::triggered, edit, [=] {
        QFileDialog browse(edit->window(), title);
        browse.setAcceptMode(QFileDialog::AcceptOpen);
        browse.setFileMode(mustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
        if (!filter.isEmpty()) {
            browse.setNameFilters(qtFilters(filter));
        }
        if (!edit->text().isEmpty()) {
            browse.selectFile(edit->text());
        }
        if (browse.exec() == QDialog::Accepted && !browse.selectedFiles().isEmpty()) {
            // The new name goes in before afterBrowse runs, because the callback reads it from the
            // edit. A cancelled browse leaves the old name and skips the callback.
            edit->setText(browse.selectedFiles().constFirst());
            if (afterBrowse) {
                afterBrowse();
            }
        }
    });
}

QTimeEdit* timeEdit(const QString& name, QTime design) {
    auto* e = new QTimeEdit(design);
    e->setObjectName(name);
    e->setDisplayFormat("HH:mm");
    return e;
}

// Takes only the hour and minute, the precision the edits show; date and seconds are dropped.
QTime toQTime(TDateTime t) {
    const auto p = t.parts();
    return QTime(p.hour, p.minute);
}

// Builds a bare time of day with no date part: 01:30 gives 1 * msPerHour + 30 * msPerMinute.
TDateTime fromQTime(QTime t) {
    return TDateTime::fromMilliseconds(t.hour() * TDateTime::msPerHour + t.minute() * TDateTime::msPerMinute);
}

// These two convert between std::string and QString as UTF-8, so Japanese paths survive the way
// into the dialog and back.
QString q(const std::string& s) {
    return QString::fromStdString(s);
}
std::string s(const QString& q) {
    return q.toStdString();
}

}  // namespace

OptionPrompts::~OptionPrompts() = default;

// Escape or closing the box counts as Cancel and gives false; OK is the default button. Without a
// parent the title is empty.
bool OptionPrompts::confirm(QWidget* parent, const QString& text) {
    return QMessageBox::question(parent, parent ? parent->windowTitle() : QString(), text,
                                 QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok) == QMessageBox::Ok;
}

void OptionPrompts::notify(QWidget* parent, const QString& text) {
    QMessageBox::information(parent, parent ? parent->windowTitle() : QString(), text);
}

void OptionPrompts::beep() {
    QApplication::beep();
}

// Builds the widgets with their initial values, which ShowOptionDialog then replaces by the
// settings. Most are created without a parent; they become the dialog's children, and are deleted
// with it, once the layouts holding them are joined to the top layout.
TsvOptionDlg::TsvOptionDlg(platform::ServiceControl& control, OptionPrompts& prompts, QWidget* parent)
    : QDialog(parent), control_(control), prompts_(prompts) {
    setObjectName("svOptionDlg");
    auto named = [](auto* w, const char* name) {
        w->setObjectName(name);
        return w;
    };

    labelMessage = named(new QLabel, "labelMessage");
    setTextColor(labelMessage, kMaroon);
    QFont bold = labelMessage->font();
    bold.setBold(true);
    labelMessage->setFont(bold);
    labelMessage->setWordWrap(true);
    labelMessage->setVisible(false);  // a line of its own only while it has a message

    editLogFile = named(new QLineEdit, "editLogFile");
    editServer = named(new QLineEdit("localhost"), "editServer");
    // Only a hint shown while the edit is empty; text() still returns an empty string then.
    editServer->setPlaceholderText("STANDALONE");
    editPort = named(new QLineEdit("3060"), "editPort");
    editPort->setAlignment(Qt::AlignRight);
    // Limits the port to digits but not to a range, and an empty port is accepted too.
    editPort->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), editPort));
    editDbFile = named(new QLineEdit, "editDbFile");
    editLib = named(new QLineEdit("fbclient.dll"), "editLib");
    editUserID = named(new QLineEdit, "editUserID");
    editUserID->setValidator(new UpperCaseValidator(editUserID));
    editPassword = named(new QLineEdit, "editPassword");
    editPassword->setEchoMode(QLineEdit::Password);
    // 42 is the character code of the asterisk, shown in place of each password character.
    editPassword->setStyleSheet("lineedit-password-character: 42");
    editLmUtil = named(new QLineEdit, "editLmUtil");

    // Only the log file has a callback, since the message line depends on that name; it is checked
    // again after browsing, not while typing.
    addBrowse(editLogFile, QString(), QString(), false, [this] { editLogFileDialogExit(); });
    addBrowse(editDbFile, QString(), "Firebird DB (*.FDB)|*.FDB|全てのファイル(*.*)|*.*", false);
    addBrowse(editLib, QString(), "DLLファイル (*.DLL)|*.DLL|全てのファイル(*.*)|*.*", false);
    addBrowse(editLmUtil, "lmutil.exeをフルパスで指定してください", QString(), true);

    auto* form = new QFormLayout;
    form->addRow("ログファイル名", editLogFile);
    form->addRow("サーバー名", editServer);
    form->addRow("ポート番号", editPort);
    form->addRow("DBファイル名", editDbFile);
    form->addRow("ライブラリ", editLib);
    form->addRow("ユーザー名", editUserID);
    form->addRow("パスワード", editPassword);
    form->addRow("lmutilの場所", editLmUtil);

    cboxCorrect1 = named(new QCheckBox("補正時間１"), "cboxCorrect1");
    cboxCorrect2 = named(new QCheckBox("補正時間２"), "cboxCorrect2");
    cboxCorrect3 = named(new QCheckBox("補正時間３"), "cboxCorrect3");
    editCorrect1 = timeEdit("editCorrect1", QTime(23, 0));
    editCorrect2 = timeEdit("editCorrect2", QTime(1, 0));
    editCorrect3 = timeEdit("editCorrect3", QTime(3, 0));
    // clicked comes from the user's action, not from setChecked(). Filling the dialog therefore
    // does not reach these slots, and FormShow has to bring the time edits in line with their
    // boxes.
    connect(cboxCorrect1, &QCheckBox::clicked, this, &TsvOptionDlg::cboxCorrect1Click);
    connect(cboxCorrect2, &QCheckBox::clicked, this, &TsvOptionDlg::cboxCorrect2Click);
    connect(cboxCorrect3, &QCheckBox::clicked, this, &TsvOptionDlg::cboxCorrect3Click);
    auto* times = new QGridLayout;
    const std::pair<QCheckBox*, QTimeEdit*> correction[] = {
        {cboxCorrect1, editCorrect1}, {cboxCorrect2, editCorrect2}, {cboxCorrect3, editCorrect3}};
    for (int i = 0; i < 3; ++i) {
        times->addWidget(correction[i].first, i, 0);
        times->addWidget(correction[i].second, i, 1);
    }
    times->setColumnStretch(2, 1);

    editLogBuffSize = named(new QSpinBox, "editLogBuffSize");
    // setValue() clamps to this range, so a larger setting, say 2000, would show as 1024.
    editLogBuffSize->setRange(-1, 1024);
    editLogBuffSize->setValue(4);
    auto* buffer = new QHBoxLayout;
    buffer->addWidget(new QLabel("ログバッファサイズ"));
    buffer->addWidget(editLogBuffSize);
    buffer->addWidget(new QLabel("KB"));
    buffer->addStretch();

    groupMaintenance = named(new QGroupBox("メンテナンス"), "groupMaintenance");
    checkDBClear = named(new QCheckBox("ログデータクリア"), "checkDBClear");
    cboxDebug = named(new QCheckBox("デバッグモード"), "cboxDebug");
    // Because setChecked() does not emit clicked, a flag already set in the settings ticks this
    // box without asking the question.
    connect(checkDBClear, &QCheckBox::clicked, this, &TsvOptionDlg::checkDBClearClick);
    auto* maintenance = new QHBoxLayout(groupMaintenance);
    maintenance->addWidget(checkDBClear);
    maintenance->addWidget(cboxDebug);
    maintenance->addStretch();
    // Hidden until the settings ask for maintenance mode. The boxes inside are filled and read
    // back even while hidden, so their settings pass through a save unchanged.
    groupMaintenance->setVisible(false);

    groupServerStatus = named(new QGroupBox("サーバーステータス"), "groupServerStatus");
    labelServerStatus = named(new QLabel("ステータス取得中・・・"), "labelServerStatus");
    labelServerStatus->setWordWrap(true);
    btnServerStatus = named(new QPushButton("・・・"), "btnServerStatus");
    // Stays disabled until a poll has read a state in which the service can be started or stopped.
    btnServerStatus->setEnabled(false);
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter would press the
    // focused one. Switched off here and on Button2, so Enter stays with Button1, the save button.
    btnServerStatus->setAutoDefault(false);
    connect(btnServerStatus, &QPushButton::clicked, this, &TsvOptionDlg::btnServerStatusClick);
    auto* status = new QHBoxLayout(groupServerStatus);
    status->addWidget(labelServerStatus, 1);
    status->addWidget(btnServerStatus);

    Button1 = named(new QPushButton("保存"), "Button1");
    Button1->setDefault(true);
    Button2 = named(new QPushButton("キャンセル"), "Button2");
    Button2->setAutoDefault(false);
    connect(Button1, &QPushButton::clicked, this, &TsvOptionDlg::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TsvOptionDlg::Button2Click);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);

    Timer = named(new QTimer(this), "Timer");
    Timer->setInterval(5000);
    connect(Timer, &QTimer::timeout, this, &TsvOptionDlg::TimerTimer);

    auto* top = new QVBoxLayout(this);
    top->addWidget(labelMessage);
    top->addLayout(form);
    top->addLayout(times);
    top->addLayout(buffer);
    top->addWidget(groupMaintenance);
    top->addWidget(groupServerStatus);
    top->addLayout(buttons);

    Install = false;  // FormCreate
}

// The text is kept twice because FormShow clears the label at the next show; pendingMessage_
// carries it past that and is used up there.
void TsvOptionDlg::showAgainWithMessage(const QString& message) {
    setMessage(message);
    pendingMessage_ = message;
}

void TsvOptionDlg::setMessage(const QString& message) {
    labelMessage->setText(message);
    labelMessage->setVisible(!message.isEmpty());
}

// Fits the size only on the way from hidden to visible, before the window appears; a repeated call
// on an open dialog does not resize it.
void TsvOptionDlg::setVisible(bool visible) {
    if (visible && !isVisible()) {
        fitToContent();
    }
    QDialog::setVisible(visible);
}

void TsvOptionDlg::fitToContent() {
    // The paths whole (up to most of the screen) and room for at least 40 characters.
    const QScreen* screen = this->screen();
    // Three fifths of the usable width: 1920 pixels give 1152. Without a screen a fixed 1200
    // stands in.
    const int widest = screen == nullptr ? 1200 : screen->availableGeometry().width() * 3 / 5;
    for (QLineEdit* edit : {editLogFile, editDbFile, editLib, editLmUtil}) {
        const QFontMetrics metrics(edit->font());
        // Say a path is 480 pixels wide and the average character 8: 480 + 16 + 12 = 508, more
        // than the minimum of 40 * 8 = 320, so the edit asks for 508 unless widest is smaller.
        const int text = metrics.horizontalAdvance(edit->text()) + 2 * metrics.averageCharWidth() + 12;
        edit->setMinimumWidth(std::min(widest, std::max(text, 40 * metrics.averageCharWidth())));
    }
    // The title whole beside the window manager's buttons.
    const QFontMetrics title(QApplication::font());
    const int titleWidth = title.horizontalAdvance(windowTitle()) + 160;
    // An explicitly set size is respected and not replaced.
    if (!testAttribute(Qt::WA_Resized)) {
        // The minimum widths have just changed; the layout must be worked out again before
        // sizeHint() is read, or the size would fit the old paths.
        layout()->activate();
        resize(sizeHint().expandedTo(minimumSizeHint()).expandedTo(QSize(std::min(widest, titleWidth), 0)));
        // resize() marks the window as explicitly sized. Taking the mark off lets the test above
        // pass at the next show, when the paths may be longer.
        setAttribute(Qt::WA_Resized, false);
    }
}

// Spontaneous show events come from the window system, for example on restoring a minimised
// window. They must not run FormShow, which would clear the message and restart the timer.
void TsvOptionDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!event->spontaneous()) {
        FormShow();
    }
}

// Both accept() and reject() end here, so this is the one place that stops the timer. The text
// must be taken before QDialog::done() hides the dialog, as hiding can make the spin box correct
// it.
void TsvOptionDlg::done(int result) {
    logBuffSizeText_ = editLogBuffSize->text();
    FormClose();
    QDialog::done(result);
}

// Brings the dialog in line with its contents at each show, including the repeated ones after a
// failed connection. Install must be set by then: it hides the service state, keeps the timer
// stopped and skips the log file warning.
void TsvOptionDlg::FormShow() {
    editCorrect1->setEnabled(cboxCorrect1->isChecked());
    editCorrect2->setEnabled(cboxCorrect2->isChecked());
    editCorrect3->setEnabled(cboxCorrect3->isChecked());
    setMessage({});
    if (Install) {
        groupServerStatus->setVisible(false);
        Timer->stop();
    } else {
        showLogFileMessage();
        // The first state is read only when the timer first fires, five seconds from now; until
        // then the label keeps its earlier text.
        Timer->start(5000);
    }
    // The reason a "save" was refused outranks the log file warning.
    if (!pendingMessage_.isEmpty()) {
        setMessage(pendingMessage_);
        pendingMessage_.clear();
    }
}

void TsvOptionDlg::FormClose() {
    Timer->stop();
}

// Sets a message only when something is wrong and leaves the line alone for an existing file, so
// callers clear it first.
void TsvOptionDlg::showLogFileMessage() {
    const QString name = editLogFile->text();
    if (name.isEmpty()) {
        setMessage("ログファイルが指定されていません");
    } else if (!QFileInfo::exists(name)) {
        setMessage("ログファイルが見つかりません");
    }
}

void TsvOptionDlg::editLogFileDialogExit() {
    setMessage({});
    showLogFileMessage();
}

void TsvOptionDlg::cboxCorrect1Click() {
    editCorrect1->setEnabled(cboxCorrect1->isChecked());
}
void TsvOptionDlg::cboxCorrect2Click() {
    editCorrect2->setEnabled(cboxCorrect2->isChecked());
}
void TsvOptionDlg::cboxCorrect3Click() {
    editCorrect3->setEnabled(cboxCorrect3->isChecked());
}

// Asks only when the box is being ticked. Nothing is deleted here: the tick reaches DbClearFlag
// through readDialog when the dialog is saved.
void TsvOptionDlg::checkDBClearClick() {
    if (!checkDBClear->isChecked()) {
        return;
    }
    if (prompts_.confirm(this, "ログデータをすべて削除しますか？")) {
        prompts_.notify(this,
                        "「保存」ボタンでログデータの削除をスケジューリングします。\r\n"
                        "削除完了までに数分かかる場合があります。\r\n"
                        "クライアントでは「キャッシュクリア」を実行して下さい");
    } else {
        checkDBClear->setChecked(false);
    }
}

// An empty name takes the same path as a missing file: the user must confirm. Refusing leaves the
// dialog open with its contents.
void TsvOptionDlg::Button1Click() {
    const QString name = editLogFile->text();
    if (!name.isEmpty() && QFileInfo::exists(name)) {
        accept();
        return;
    }
    if (prompts_.confirm(this, "ログファイル " + name + " が見つかりません。設定を保存しますか？")) {
        accept();
    }
}

// The first match wins, so the tests for a cause come before those for the failed action: "Failed
// to start x.service: Access denied" is reported as missing permission, not as a failed start.
QString serviceErrorText(const std::string& system) {
    const QString text = QString::fromStdString(system);
    auto has = [&text](const char* part) { return text.contains(QLatin1String(part), Qt::CaseInsensitive); };
    QString japanese;
    if (has("authentication") || has("access denied") || has("permission denied") || has("not authorized")) {
        japanese = QStringLiteral("サービスを操作する権限がありません");
    } else if (has("masked")) {
        japanese = QStringLiteral("サービスがマスクされているため操作できません");
    } else if (has("not found") || has("not loaded") || has("NoSuchUnit")) {
        japanese = QStringLiteral("サービス kovaService が登録されていません");
    } else if (has("bus")) {
        // Must be tested before "no such file": "Failed to connect to bus: No such file or
        // directory" means systemd cannot be reached, not that systemctl is missing.
        japanese = QStringLiteral("systemd に接続できません");
    } else if (has("timed out")) {
        japanese = QStringLiteral("systemctl が応答しません");
    } else if (has("execve") || has("no such file")) {
        japanese = QStringLiteral("systemctl を実行できません");
    } else if (text.startsWith(QLatin1String("Failed to start"))) {
        // Reached only when no known cause was found in the text, as are the two cases after it.
        japanese = QStringLiteral("サービスを開始できませんでした");
    } else if (text.startsWith(QLatin1String("Failed to stop"))) {
        japanese = QStringLiteral("サービスを停止できませんでした");
    } else {
        japanese = QStringLiteral("サービスを操作できませんでした");
    }
    // With no system text the Japanese sentence stands alone, without empty parentheses.
    return text.isEmpty() ? japanese : japanese + QStringLiteral("\r\n(") + text + QLatin1Char(')');
}

void TsvOptionDlg::Button2Click() {
    reject();
}

void TsvOptionDlg::TimerTimer() {
    // Stored as well as shown, because btnServerStatusClick chooses between start and stop by this
    // value.
    ServerStatus = QueryServiceState();
    ShowServiceState(ServerStatus);
}

uint32_t TsvOptionDlg::QueryServiceState() {
    return control_.queryState();
}

void TsvOptionDlg::ShowServiceState(uint32_t state) {
    struct Row {
        const char* text;
        QColor colour;
        const char* button;  // null: disabled
    };
    // Ordered by state number, counted from 1: state 4 takes rows[3], running, in green with the
    // stop button. A new state needs its row at the matching place, or the texts shift.
    static const Row rows[] = {
        {"サービスは停止しています", kBlue, "開始"},
        {"サービスの開始が保留されています", kMaroon, nullptr},
        {"サービスの停止が保留されています", kMaroon, nullptr},
        {"サービスは実行中です", kGreen, "停止"},
        {"サービスの続行が保留されています", kMaroon, nullptr},
        {"サービスの一時停止が保留されています", kMaroon, nullptr},
        {"サービスが一時停止されています", kMaroon, nullptr},
    };
    if (state >= platform::kServiceStopped && state <= platform::kServicePaused) {
        const Row& row = rows[state - 1];
        labelServerStatus->setText(row.text);
        setTextColor(labelServerStatus, row.colour);
        // States in transition, and paused, offer no action; the disabled button keeps its last
        // caption.
        btnServerStatus->setEnabled(row.button != nullptr);
        if (row.button != nullptr) {
            btnServerStatus->setText(row.button);
        }
        return;
    }
    // Values outside the table, such as the 0 of a failed query, end here with the reason from the
    // service control.
    labelServerStatus->setText("ステータスを取得できません\r\n" + serviceErrorText(control_.lastError()));
    setTextColor(labelServerStatus, kRed);
    btnServerStatus->setEnabled(false);
}

// The text lasts until the next poll, at most about five seconds, when ShowServiceState writes the
// label again.
void TsvOptionDlg::showControlError() {
    labelServerStatus->setText(serviceErrorText(control_.lastError()));
    setTextColor(labelServerStatus, kRed);
}

void TsvOptionDlg::btnServerStatusClick() {
    // Prevents a second click while the service changes state; the next poll enables the button
    // again if the new state allows an action.
    btnServerStatus->setEnabled(false);
    if (ServerStatus == platform::kServiceStopped) {
        StartTheService();
    } else if (ServerStatus == platform::kServiceRunning) {
        StopTheService();
    }
}

// Starts the service even if it is disabled, by enabling it for the start and disabling it again
// afterwards. An error is shown but does not end the sequence, so a later one replaces it in the
// label.
void TsvOptionDlg::StartTheService() {
    bool wasDisabled = false;
    // An empty result means the setting could not be read; the start is still tried, and nothing
    // is restored at the end.
    if (const auto disabled = control_.isDisabled()) {
        if (*disabled) {
            wasDisabled = true;
            if (!control_.setDisabled(false)) {
                showControlError();
            }
        }
    } else {
        showControlError();
    }
    // Asked afresh, since the state behind the click may be seconds old. If the service is already
    // running or changing state, start() is not called.
    const uint32_t state = control_.queryState();
    if (state == platform::kServiceUnknown) {
        showControlError();
    } else if (state == platform::kServiceStopped || state == platform::kServicePaused) {
        if (!control_.start()) {
            showControlError();
        }
    }
    // Runs whether or not the start succeeded, so that the service is left disabled as it was
    // found.
    if (wasDisabled && !control_.setDisabled(true)) {
        showControlError();
    }
}

void TsvOptionDlg::StopTheService() {
    // Queried again for the same reason as in StartTheService; a service that has stopped
    // meanwhile is left alone.
    const uint32_t state = control_.queryState();
    if (state == platform::kServiceUnknown) {
        showControlError();
    } else if (state == platform::kServiceRunning || state == platform::kServicePaused) {
        if (!control_.stop()) {
            showControlError();
        }
    }
}

bool ConnectCheck(ServiceSettings& svc, EventSink& events, std::string& message) {
    db::TDBModule& dm = svc.dm();
    message.clear();
    if (dm.RemoteDBFile().empty()) {
        // An empty file name is answered here, without trying a connection.
        message = "データベースファイルが指定されていません";
        if (svc.DebugMode) {
            events.error("ConnectCheck: " + message);
        }
        return false;
    }
    try {
        dm.RemoteConnect();
        if (dm.RemoteConnected()) {
            // The connection was opened only as a test. It is closed inside the try block, so an
            // exception from closing also counts as a failed check.
            dm.RemoteDisConnect();
            message = "接続成功";
            return true;
        }
        return false;
    } catch (const std::exception& e) {
        // The user gets a general sentence; the exception's own text goes to the events, and only
        // in debug mode.
        message = "データベースに接続できませんでした";
        if (svc.DebugMode) {
            events.error(std::string("ConnectCheck: ") + e.what());
        }
        return false;
    }
}

namespace {

// Shows the remote database settings only; the local ones have no edits of their own. Enabling the
// time edits is left to FormShow.
void fillDialog(TsvOptionDlg& dlg, const ServiceSettings& svc, db::TDBModule& dm) {
    dlg.editLogFile->setText(q(svc.LogFileName));
    dlg.editServer->setText(q(dm.RemoteServer()));
    dlg.editPort->setText(q(dm.RemotePort()));
    dlg.editDbFile->setText(q(dm.RemoteDBFile()));
    dlg.editLib->setText(q(dm.RemoteClientLib()));
    dlg.editUserID->setText(q(dm.RemoteUserID()));
    dlg.editPassword->setText(q(dm.RemotePassword()));
    dlg.editLmUtil->setText(q(svc.LmutilName));
    dlg.cboxCorrect1->setChecked(svc.CorrectEnabled1);
    dlg.cboxCorrect2->setChecked(svc.CorrectEnabled2);
    dlg.cboxCorrect3->setChecked(svc.CorrectEnabled3);
    dlg.editCorrect1->setTime(toQTime(svc.CorrectTime1));
    dlg.editCorrect2->setTime(toQTime(svc.CorrectTime2));
    dlg.editCorrect3->setTime(toQTime(svc.CorrectTime3));
    dlg.checkDBClear->setChecked(svc.DbClearFlag);
    dlg.cboxDebug->setChecked(svc.DebugMode);
    dlg.editLogBuffSize->setValue(svc.LogBuffSize);
    dlg.groupMaintenance->setVisible(svc.MaintenanceMode);
}

void readDialog(const TsvOptionDlg& dlg, ServiceSettings& svc, db::TDBModule& dm) {
    svc.LogFileName = s(dlg.editLogFile->text());
    const std::string server = s(dlg.editServer->text());
    const std::string port = s(dlg.editPort->text());
    const std::string file = s(dlg.editDbFile->text());
    const std::string lib = s(dlg.editLib->text());
    const std::string user = s(dlg.editUserID->text());
    const std::string password = s(dlg.editPassword->text());
    // One set of edits serves both connections: the same six values go to the remote and the local
    // settings, so a field added here needs both setters.
    dm.setRemoteServer(server);
    dm.setRemotePort(port);
    dm.setRemoteDBFile(file);
    dm.setRemoteClientLib(lib);
    dm.setRemoteUserID(user);
    dm.setRemotePassword(password);
    dm.setLocalServer(server);
    dm.setLocalPort(port);
    dm.setLocalDBFile(file);
    dm.setLocalClientLib(lib);
    dm.setLocalUserID(user);
    dm.setLocalPassword(password);
    svc.LmutilName = s(dlg.editLmUtil->text());
    svc.CorrectEnabled1 = dlg.cboxCorrect1->isChecked();
    svc.CorrectEnabled2 = dlg.cboxCorrect2->isChecked();
    svc.CorrectEnabled3 = dlg.cboxCorrect3->isChecked();
    // The times are stored even when their boxes are not ticked, so a switched-off correction
    // keeps its time.
    svc.CorrectTime1 = fromQTime(dlg.editCorrect1->time());
    svc.CorrectTime2 = fromQTime(dlg.editCorrect2->time());
    svc.CorrectTime3 = fromQTime(dlg.editCorrect3->time());
    svc.DbClearFlag = dlg.checkDBClear->isChecked();
    svc.DebugMode = dlg.cboxDebug->isChecked();
    // The text as typed: anything that is not a whole number counts as 4 KB.
    bool ok = false;
    // Takes the text saved by done(), not the spin box's value: " 12 " gives 12, while an emptied
    // edit or a lone "-" gives 4.
    const int size = dlg.logBuffSizeText().trimmed().toInt(&ok);
    svc.LogBuffSize = ok ? size : 4;
}

}  // namespace

bool ShowOptionDialog(ServiceSettings& svc, bool install, platform::ServiceControl& control,
                      EventSink& events, OptionPrompts* prompts) {
    // Declared before dlg, which keeps a reference to the prompts; it is therefore destroyed after
    // the dialog.
    OptionPrompts messageBoxes;
    OptionPrompts& ask = prompts != nullptr ? *prompts : messageBoxes;
    TsvOptionDlg dlg(control, ask);
    dlg.setWindowTitle(q(ServiceSettings::DisplayName()));
    // Must be set before exec(), because FormShow reads it at the first show.
    dlg.Install = install;
    fillDialog(dlg, svc, svc.dm());
    while (dlg.exec() == QDialog::Accepted) {
        // Has to come before the check, since ConnectCheck connects with the settings held by the
        // database module, not with the dialog's.
        readDialog(dlg, svc, svc.dm());
        std::string message;
        if (ConnectCheck(svc, events, message)) {
            return true;
        }
        // Stores the reason before the loop calls exec() again. The dialog object is reused, so
        // what the user typed is still in the edits.
        dlg.showAgainWithMessage(q(message));
        ask.beep();
    }
    return false;
}

}  // namespace kova::service
