#pragma once

#include <QDialog>
#include <QString>
#include <cstdint>
#include <string>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTimeEdit;
class QTimer;

namespace kova {
class EventSink;
}
namespace kova::platform {
class ServiceControl;
}

namespace kova::service {

class ServiceSettings;

// The questions and notices of the options dialog. Message boxes by default; tests
// answer them through a subclass.
class OptionPrompts {
  public:
    virtual ~OptionPrompts();
    // A question with OK and Cancel; true for OK.
    virtual bool confirm(QWidget* parent, const QString& text);
    virtual void notify(QWidget* parent, const QString& text);
    virtual void beep();
};

// The service manager's message for people (systemd's are English), said in Japanese:
// what went wrong, then the message itself in parentheses on the next line.
[[nodiscard]] QString serviceErrorText(const std::string& system);

// The options dialog of the collection service: the log file, the database
// connection, the correction times and the maintenance options, and, outside
// installation, the state of the installed service with a button that starts or
// stops it, refreshed every five seconds.
class TsvOptionDlg : public QDialog {
    Q_OBJECT

  public:
    TsvOptionDlg(platform::ServiceControl& control, OptionPrompts& prompts, QWidget* parent = nullptr);

    QLabel* labelMessage;
    QLineEdit* editLogFile;
    QLineEdit* editServer;
    QLineEdit* editPort;
    QLineEdit* editDbFile;
    QLineEdit* editLib;
    QLineEdit* editUserID;
    QLineEdit* editPassword;
    QLineEdit* editLmUtil;
    QCheckBox* cboxCorrect1;
    QCheckBox* cboxCorrect2;
    QCheckBox* cboxCorrect3;
    QTimeEdit* editCorrect1;
    QTimeEdit* editCorrect2;
    QTimeEdit* editCorrect3;
    QGroupBox* groupMaintenance;
    QCheckBox* checkDBClear;
    QCheckBox* cboxDebug;
    QSpinBox* editLogBuffSize;
    QGroupBox* groupServerStatus;
    QLabel* labelServerStatus;
    QPushButton* btnServerStatus;
    QPushButton* Button1;
    QPushButton* Button2;
    QTimer* Timer;

    // Fixed before the dialog is first shown: the dialog serves the installation (no
    // service state then).
    bool Install = false;
    // The service state last read (platform::ServiceState), 0 when reading failed.
    uint32_t ServerStatus = 0;

    // The reason the dialog is shown again after "save": it stays in labelMessage
    // when the dialog is next shown.
    void showAgainWithMessage(const QString& message);
    // The buffer size as its edit read when the dialog was last closed: closing lets
    // the spin box replace text it cannot take by its last value.
    const QString& logBuffSizeText() const { return logBuffSizeText_; }

    uint32_t QueryServiceState();
    void ShowServiceState(uint32_t state);
    void StartTheService();
    void StopTheService();

  public slots:
    void TimerTimer();
    void btnServerStatusClick();
    void Button1Click();
    void Button2Click();
    void checkDBClearClick();
    void editLogFileDialogExit();
    void cboxCorrect1Click();
    void cboxCorrect2Click();
    void cboxCorrect3Click();

    // Opens the dialog at the size of its content: the paths and the title whole.
    void setVisible(bool visible) override;

  protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

  private:
    // The message line shows only while it has a text.
    void setMessage(const QString& message);
    void fitToContent();
    void FormShow();
    void FormClose();
    void showLogFileMessage();
    void showControlError();

    platform::ServiceControl& control_;
    OptionPrompts& prompts_;
    QString pendingMessage_;
    QString logBuffSizeText_;
};

// Checks that the remote connection of the service's database settings can be
// opened (and closes it again). message: "接続成功" on success, the reason otherwise.
bool ConnectCheck(ServiceSettings& svc, EventSink& events, std::string& message);

// Shows the dialog filled from the service's settings until it is cancelled (false)
// or saved with a database that answers (true, the settings copied back into svc
// and its database module; the caller saves them). prompts: null for message boxes.
bool ShowOptionDialog(ServiceSettings& svc, bool install, platform::ServiceControl& control,
                      EventSink& events, OptionPrompts* prompts = nullptr);

}  // namespace kova::service
