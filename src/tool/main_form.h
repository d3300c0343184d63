#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <QRect>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "core/datetime.h"
#include "db/licence_history.h"
#include "db/server_store.h"
#include "ui/report_host.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QComboBox;
class QDateEdit;
class QPlainTextEdit;
class QProgressBar;
class QShortcut;
class QPushButton;
class QRadioButton;
class QTableView;
class QTableWidget;
class QTimer;
class QToolBar;
class QToolButton;
class QGroupBox;
class QMenu;
class QAction;

namespace kova::db {
class AttributeStore;
class MailParamsStore;
class ProductStore;
class TDBModule;
}  // namespace kova::db
namespace kova::engine {
class TNameDictionay;
class TSyncThread;
}  // namespace kova::engine
namespace kova::platform {
class TWindowState;
}
namespace kova::ui {
class TStatePage;
class TTransPage;
class TRatePage;
class TTotalPage;
class TListPage;
}  // namespace kova::ui

namespace kova::tool {

class TableModel;

// Checks the list's items from stored marks, item by item, once the list is filled;
// the marks are used up then.
void applyProductMarks(QListWidget* list, std::vector<bool>& pending);

// The main window of the tool ("ライセンス管理ツール"): the reports area with its five
// pages, the options area with its three pages, the minute timer, the synchronisation
// worker and the window state. Created after the database module has been made; it
// reads the settings, connects both databases and starts the worker itself.
class TMainForm : public QMainWindow, public ui::TReportHost {
    Q_OBJECT
  public:
    explicit TMainForm(db::TDBModule& module, QWidget* parent = nullptr);
    ~TMainForm() override;

    // Page switching; refresh prepares the new page (ShowCurrentPage).
    void SelectMainPanel(int index, bool refresh);
    void SelectSumPanel(unsigned index, bool refresh);
    void SelectOptPanel(unsigned index, bool refresh);
    void ShowCurrentPage();

    void StartSync();
    void StopSync();
    [[nodiscard]] engine::TSyncThread* syncThread() const { return DbSync.get(); }

    void LoadSettings();
    void LoadFormState();
    void SaveFormState();

    // Options pages.
    void OptionView();
    void ShowUserInfo();
    void ShowPCInfo();
    void ShowMailParams();
    void PostMailParams();
    void ApplyDbOptions();
    // Asks whether the edited connection settings are to be saved: yes applies them
    // (ApplyDbOptions, errors to the caller) and gives true; no puts the settings in use
    // back into the fields.
    bool ConfirmDbOptions();
    // The connection fields as the database module holds them.
    void ShowDbOptions();
    // Saves the mail page and sends a test notice to the first recipient, showing the
    // server's answer.
    void btnTestMailClick();
    void btnConnectTestClick();
    void btnCashClearClick();
    void btnGetPCsClick();
    void btnGetUsersClick();
    void popPcInfoDelClick();
    void popUserInfoDelClick();
    void radioSmtpAuthChange();
    void gridPCTitleEditCellDone(int row);
    void gridUserTitleEditCellDone(int row);
    // The licences owned of the product selected in DBAdvGrid1 over time (a database with
    // the history): its changes, a new change from the day in dateLicenceFrom, the
    // correction or removal of the change selected in gridLicenceHistory. Each is one
    // unit of work committed for good; a refused one is shown and changes nothing. A
    // count typed into the grid's 保有数 holds from dateLicenceFrom's day too. Without the
    // history the grid sets the count directly and the history box is hidden.
    void ShowLicenceHistory();
    void btnLicenceSetClick();
    void btnLicenceFixClick();
    void btnLicenceRemoveClick();
    // The day the page counts as today (the clock's, unless a test set another).
    [[nodiscard]] TDateTime licenceToday() const;
    void setLicenceToday(TDateTime day) { licenceToday_ = day; }
    // The licence servers page: the list from the server database, keeping the selected
    // server; adding a server from the fields, saving the fields into the selected one,
    // retiring it (after a question) or bringing it back. Each edit is committed for good
    // before the list is read again; a refused one is shown and changes nothing.
    void ShowLicServers();
    void btnServerAddClick();
    void btnServerSaveClick();
    void setServerRetired(bool retired);

    void timerIntervalTimer();

    // The current usage state report; does nothing until a view is set.
    using ReportView = std::function<void(bool rebuild)>;
    void setStateView(ReportView view) { stateView_ = std::move(view); }
    void StateView(bool rebuild);

    // TReportHost
    db::TDBModule& DBModule() override { return module_; }
    [[nodiscard]] bool isWorking() const override { return isWorking_; }
    void setWorking(bool working) override { isWorking_ = working; }
    [[nodiscard]] bool FormClosing() const override { return FormClosing_; }
    void setFormClosing(bool closing) override { FormClosing_ = closing; }
    void closeAfterReport() override;
    void EnableSummaryButtons(bool enabled) override;
    void ShowProgress(const QString& text) override;
    // A running report shows a moving progress bar and "キャンセル" beside the progress
    // text; the button and Esc cancel the report.
    void ShowReportRunning(bool running) override;
    QLabel* labelMessage() override { return labelMessage_; }
    QWidget* toolBar() override;
    QWidget* summaryMenu() override { return panelSumMenu; }
    [[nodiscard]] QString ProductAlias(const QString& name) const override;
    [[nodiscard]] const std::vector<std::pair<QString, QString>>& AliasList() const override {
        return AliasList_;
    }
    std::vector<engine::TLicensedProduct> GetLicensedProducts(TDateTime begin, TDateTime end) override;
    int32_t FindRestartLogKey(TDateTime time) override;
    [[nodiscard]] int TransitionSpan() const override { return TransitionSpan_; }
    [[nodiscard]] bool CountLicences() const override { return CountLicences_; }
    engine::TNameDictionay& NameDic() override { return *NameDic_; }

    // State that the pages and tests look at.
    int CurMainPanel = 0;
    unsigned CurSumPanel = 0;
    unsigned CurOptPanel = 0;
    bool chgDbOptions = false;
    bool SyncRequest = false;
    bool FirstShow = true;

    // Report pages.
    ui::TStatePage* statePage;
    ui::TTransPage* transPage;
    ui::TRatePage* ratePage;
    ui::TTotalPage* totalPage;
    ui::TListPage* listPage;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

  private:
    void buildWindow();
    QWidget* buildBasicOptions();
    QWidget* buildUserPcOptions();
    QWidget* buildMailOptions();
    QWidget* buildServerOptions();
    QWidget* buildLicenceHistory(QWidget* parent);
    [[nodiscard]] QString selectedProduct() const;
    // Shows LICENCE as written for the product, keeps it selected, and its history.
    void licenceWritten(const QString& product);
    void licenceHistoryRowSelected(int row);
    void fillServerGrid(int32_t selectKey);
    void gridLicServerSelect();
    void serverEdited(int32_t key);
    [[nodiscard]] const db::LicServer* selectedServer() const;
    [[nodiscard]] db::LicServer serverFromFields() const;
    QWidget* buildInfoHalf(bool pc);
    void WMFirstShow();
    void ShowPageTitle(QToolButton* button);
    void selectOptionsOnError();
    void fillTitleGrid(bool pc);
    void takeNamesFromLog(bool pc);
    void deleteInfo(bool pc);
    void titleEdited(bool pc, int row);

  public:
    struct StateIO;

  private:
    // Visits every stored value of the window state in the order of the store.
    void visitState(StateIO& io);

    db::TDBModule& module_;
    std::unique_ptr<engine::TSyncThread> DbSync;
    std::unique_ptr<engine::TNameDictionay> NameDic_;
    std::vector<std::pair<QString, QString>> AliasList_;
    int TransitionSpan_ = 60;
    bool CountLicences_ = true;
    bool isWorking_ = false;
    bool FormClosing_ = false;
    QElapsedTimer progressEvents_;  // since ShowProgress last let window messages run
    ReportView stateView_;
    // The chart reports' first computation, from the settings restored at start, when
    // their page is first shown (trend, rate, cumulative time).
    std::array<std::function<void()>, 5> drawOnShow_{};
    // Window state that is applied once the pages exist (see visitState).
    struct Restored {
        bool maximised = false;
        int sumPanel = 0;
        int listTab = 0;
    } restored_;
    // The place and size of the window while it is neither maximised nor full screen.
    QRect normalRect_;
    // Usage-list product marks restored before the list was filled (see visitState).
    std::vector<bool> listProductMarks_;

    // Mail row being edited: 0 none, 1 edit, 2 insert.
    int mailState_ = 0;
    int mailUserAuth_ = 0;
    struct MailRow {
        QString server, port, user, password, sender, subject, body;
        int auth = 0;
        bool operator==(const MailRow&) const = default;
    } mailLoaded_;
    MailRow mailFromControls() const;
    // The stores of the reference tables the options pages edit, on the server connection.
    std::unique_ptr<db::ProductStore> productStore_;
    std::unique_ptr<db::AttributeStore> pcStore_;
    std::unique_ptr<db::AttributeStore> userStore_;
    std::unique_ptr<db::MailParamsStore> mailStore_;
    std::unique_ptr<db::ServerStore> serverStore_;
    // The servers the page lists, in its row order.
    std::vector<db::LicServer> servers_;
    // The changes gridLicenceHistory lists, in its row order; the product they are of.
    std::vector<db::LicenceChange> licenceChanges_;
    QString licenceProduct_;
    TDateTime licenceToday_{};

  public:
    // Window parts, named as the pages and the tests know them.
    QToolBar* W7ToolBar1;
    QToolButton* btnSummary;
    QToolButton* btnOptions;
    QWidget* panelSummary;
    QWidget* panelOptions;
    QWidget* panelSumMenu;
    QWidget* panelOptMenu;
    std::array<QToolButton*, 5> btnSummaryN{};
    std::array<QToolButton*, 4> btnOptionN{};
    std::array<QWidget*, 2> MainPanels{};
    std::array<QWidget*, 5> SumPanels{};
    std::array<QWidget*, 4> OptPanels{};
    QLabel* labelTitleIcon;
    QLabel* labelTitle;
    QLabel* labelMessage_;
    QProgressBar* progressReport;
    QPushButton* btnCancelReport;
    QShortcut* cancelShortcut;
    QLabel* labelNotice;
    QTimer* timerInterval;

    // Basic options.
    QLineEdit* editDBServer;
    QLineEdit* editDBPort;
    QLineEdit* editDBFile;
    QLineEdit* editDBUser;
    QLineEdit* editDBPasswd;
    QLineEdit* editLocalDB;
    QPushButton* btnConnectTest;
    QPushButton* btnCashClear;
    QTableView* DBAdvGrid1;
    TableModel* tblProduct;
    QGroupBox* groupLicenceHistory;
    QLabel* labelLicenceProduct;
    QTableWidget* gridLicenceHistory;
    QDateEdit* dateLicenceFrom;
    QLineEdit* editLicenceCount;
    QPushButton* btnLicenceSet;
    QPushButton* btnLicenceFix;
    QPushButton* btnLicenceRemove;

    // User and PC information.
    QWidget* OptPanel21;
    QWidget* OptPanel22;
    QTableWidget* gridUserTitle;
    QTableWidget* gridPCTitle;
    QTableView* gridUserInfo;
    QTableView* gridPCInfo;
    QPushButton* btnGetUsers;
    QPushButton* btnGetPCs;
    QMenu* popUserInfo;
    QMenu* popPcInfo;
    QAction* popUserInfoDel;
    QAction* popPcInfoDel;
    TableModel* tblUserInfo;
    TableModel* tblPcInfo;

    // Mail settings.
    QLineEdit* editSmtpServer;
    QComboBox* comboSmtpPort;
    QGroupBox* radioSmtpAuth;
    std::array<QRadioButton*, 2> radioSmtpAuthItems{};
    QLineEdit* editSmtpUserName;
    QLineEdit* editSmtpPassword;
    QLineEdit* editMailAddress;
    QLineEdit* editMailSubject;
    QPlainTextEdit* memoMailBody;
    QPushButton* btnTestMail;
    QTableView* DBAdvGrid2;

    // Licence servers.
    QTableWidget* gridLicServer;
    QLineEdit* editServerName;
    QLineEdit* editServerPorts;
    QLineEdit* editServerTimeZone;
    QLineEdit* editServerNote;
    QPushButton* btnServerAdd;
    QPushButton* btnServerSave;
    QPushButton* btnServerRetire;
    QPushButton* btnServerRestore;
};

}  // namespace kova::tool
