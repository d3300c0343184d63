/*
 * Builds the management tool's main window and steers it: a summary and an options area, each with
 * a side menu and one visible panel, a bar for progress and cancelling, and a minute timer. The
 * constructor builds the widgets, restores the last session, connects the databases and starts the
 * background sync; the first show then fills the current page. Page changes swap the visible panel
 * in a Select function and load it through ShowCurrentPage. Showing progress lets window messages
 * run inside a report, so isWorking_ and FormClosing_ keep timer ticks, delayed drawing and close
 * requests from cutting into it. The sync worker is stopped before the databases are disconnected.
 */
#include "tool/main_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>

#include "core/error.h"
#include "core/ini_file.h"
#include "db/attribute_store.h"
#include "db/mail_params_store.h"
#include "db/product_store.h"
#include "db/statement.h"
#include "db/tdbmodule.h"
#include "db/transaction_guard.h"
#include "engine/licence_helpers.h"
#include "engine/name_dictionary.h"
#include "engine/sync_thread.h"
#include "platform/window_state.h"
#include "tool/table_model.h"
#include "ui/chart_helpers.h"
#include "ui/list_view.h"
#include "ui/message_box.h"
#include "ui/range_frame.h"
#include "ui/rate_view.h"
#include "ui/report_pages.h"
#include "ui/state_view.h"
#include "ui/total_view.h"
#include "ui/trend_view.h"

namespace kova::tool {

namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

QToolButton* menuButton(QWidget* parent, const char* text, const char* name, QStyle::StandardPixmap icon) {
    auto* b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setText(QString::fromUtf8(text));
    b->setIcon(parent->style()->standardIcon(icon));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    b->setAutoRaise(true);
    b->setCheckable(true);
    // Qt treats auto-exclusive buttons with the same parent as one group, in which checking one
    // unchecks the others. The parent therefore decides which buttons belong together.
    b->setAutoExclusive(true);
    return b;
}

// A side menu: its buttons stacked at the top.
QWidget* sideMenu(QWidget* parent, const char* name, std::initializer_list<QToolButton*> buttons) {
    auto* menu = new QWidget(parent);
    menu->setObjectName(QString::fromLatin1(name));
    auto* l = new QVBoxLayout(menu);
    l->setContentsMargins(2, 2, 2, 2);
    for (QToolButton* b : buttons) {
        // The buttons were made as children of the window. Moving them here makes each menu an
        // exclusive group of its own, so choosing an options page leaves the summary's choice
        // marked.
        b->setParent(menu);
        l->addWidget(b);
    }
    l->addStretch();
    menu->setFixedWidth(170);
    return menu;
}

// Page area: the side menu and the panels, one of which is shown.
QWidget* pageArea(QWidget* parent, const char* name, QWidget* menu, const std::vector<QWidget*>& panels) {
    auto* area = new QWidget(parent);
    area->setObjectName(QString::fromLatin1(name));
    auto* l = new QHBoxLayout(area);
    l->setContentsMargins(0, 0, 0, 0);
    menu->setParent(area);
    l->addWidget(menu);
    for (QWidget* p : panels) {
        p->setParent(area);
        // Hidden explicitly, as showing the area would otherwise show all of its panels at once. A
        // Select function later shows one, and the stretch gives it the room beside the menu.
        p->hide();
        l->addWidget(p, 1);
    }
    return area;
}

// Text and object name of each summary button. The order is the page number used everywhere: in
// SumPanels, the icons, drawOnShow_ and the switch in ShowCurrentPage, so a change here has to be
// made there too.
constexpr const char* kSumButtons[5][2] = {{"ライセンス使用状況", "btnSummary1"},
                                           {"使用数推移", "btnSummary2"},
                                           {"稼働率", "btnSummary3"},
                                           {"使用時間累計", "btnSummary4"},
                                           {"ユーザー別利用状況", "btnSummary5"}};
// The options buttons in the order of OptPanels and of the options switch in ShowCurrentPage.
constexpr const char* kOptButtons[4][2] = {{"基本オプション", "btnOption1"},
                                           {"ユーザー・PC情報", "btnOption2"},
                                           {"メール送信設定", "btnOption3"},
                                           {"ライセンスサーバー", "btnOption4"}};

}  // namespace

// The order matters: the widgets must exist before settings and dates are put into them, and
// LoadFormState must run before restored_ is read. Panels are selected without a refresh, because
// the page is filled later by WMFirstShow. A failed connection does not stop the window from
// opening; it opens on the options page instead.
TMainForm::TMainForm(db::TDBModule& module, QWidget* parent) : QMainWindow(parent), module_(module) {
    // FormCreate
    buildWindow();
    SyncRequest = false;
    labelMessage_->clear();
    FirstShow = true;
    NameDic_ = std::make_unique<engine::TNameDictionay>(module_);
    LoadSettings();
    isWorking_ = false;
    FormClosing_ = false;

    // The period ends at the coming midnight, so today is wholly inside it. Opened on 10 March, it
    // runs from 4 March 00:00 to 11 March 00:00, seven full days.
    const QDateTime end(QDate::currentDate().addDays(1), QTime(0, 0));
    const QDateTime begin = end.addDays(-7);
    for (auto [b, e] : {std::pair{transPage->dtTransBegin, transPage->dtTransEnd},
                        std::pair{ratePage->dtRateBegin, ratePage->dtRateEnd},
                        std::pair{totalPage->dtTotalBegin, totalPage->dtTotalEnd},
                        std::pair{listPage->dtListBegin, listPage->dtListEnd}}) {
        e->setDateTime(end);
        b->setDateTime(begin);
    }

    LoadFormState();

    // The Select functions hide the panel with the current number before they show the new one, so
    // these must be valid indexes before the first call.
    CurMainPanel = 0;
    CurSumPanel = 0;
    CurOptPanel = 0;
    SelectMainPanel(0, false);
    SelectSumPanel(0, false);
    SelectOptPanel(0, false);
    statePage->pcState->setCurrentIndex(0);
    listPage->pcList->setCurrentIndex(0);
    // The page, the list's tab and the maximised window of the last session.
    if (restored_.sumPanel > 0 && restored_.sumPanel < static_cast<int>(SumPanels.size())) {
        // Only a stored number within the range of the pages gets here; anything else leaves page
        // 0, selected above. The check for a positive number also has to come before the cast to
        // unsigned.
        SelectSumPanel(static_cast<unsigned>(restored_.sumPanel), false);
    }
    if (restored_.listTab == 1) {
        // Only shown: the tab computes when the operator changes to it, not before
        // the databases are connected.
        const QSignalBlocker quiet(listPage->pcList);
        listPage->pcList->setCurrentIndex(1);
    }
    if (restored_.maximised) {
        setWindowState(windowState() | Qt::WindowMaximized);
    }

    // The first failure skips all the steps after it, so the timer and the sync worker start only
    // once both databases are connected and the version check has passed.
    try {
        module_.LocalConnect();
        module_.RemoteConnect();
        module_.VersionCheck();
        timerInterval->start();
        StartSync();
    } catch (const std::exception&) {
        SelectMainPanel(1, false);
        SelectSumPanel(0, false);
        SelectOptPanel(0, false);
    }
}

TMainForm::~TMainForm() {
    // FormDestroy; the worker must not outlive the window whose label it writes.
    DbSync.reset();
}

// Creates everything the other methods use, so it has to run first in the constructor. Parts come
// before what holds them: buttons before their menus, pages before their areas, and the timer and
// pages before the report views that take them. Objects created with the window as parent are
// deleted by Qt along with it.
void TMainForm::buildWindow() {
    setWindowTitle(QStringLiteral("ライセンス管理ツール"));
    setObjectName(QStringLiteral("MainForm"));

    W7ToolBar1 = addToolBar(QStringLiteral("ツールバー"));
    W7ToolBar1->setObjectName(QStringLiteral("W7ToolBar1"));
    W7ToolBar1->setMovable(false);
    W7ToolBar1->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    btnSummary = menuButton(W7ToolBar1, "集計", "btnSummary", QStyle::SP_FileDialogDetailedView);
    btnOptions = menuButton(W7ToolBar1, "オプション", "btnOptions", QStyle::SP_FileDialogInfoView);
    for (QToolButton* b : {btnSummary, btnOptions}) {
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        W7ToolBar1->addWidget(b);
    }

    const QStyle::StandardPixmap sumIcons[5] = {QStyle::SP_ComputerIcon, QStyle::SP_ArrowUp,
                                                QStyle::SP_DialogApplyButton, QStyle::SP_BrowserReload,
                                                QStyle::SP_DirIcon};
    for (int i = 0; i < 5; ++i) {
        btnSummaryN[static_cast<size_t>(i)] =
            menuButton(this, kSumButtons[i][0], kSumButtons[i][1], sumIcons[i]);
    }
    const QStyle::StandardPixmap optIcons[4] = {QStyle::SP_DriveNetIcon, QStyle::SP_DirHomeIcon,
                                                QStyle::SP_MessageBoxInformation, QStyle::SP_ComputerIcon};
    for (int i = 0; i < 4; ++i) {
        btnOptionN[static_cast<size_t>(i)] =
            menuButton(this, kOptButtons[i][0], kOptButtons[i][1], optIcons[i]);
    }
    panelSumMenu = sideMenu(this, "panelSumMenu",
                            {btnSummaryN[0], btnSummaryN[1], btnSummaryN[2], btnSummaryN[3], btnSummaryN[4]});
    panelOptMenu =
        sideMenu(this, "panelOptMenu", {btnOptionN[0], btnOptionN[1], btnOptionN[2], btnOptionN[3]});

    statePage = new ui::TStatePage(this);
    transPage = new ui::TTransPage(this);
    ratePage = new ui::TRatePage(this);
    totalPage = new ui::TTotalPage(this);
    listPage = new ui::TListPage(this);
    SumPanels = {statePage, transPage, ratePage, totalPage, listPage};
    // Four of the five summary pages have a range frame; the state page shows the present and has
    // none.
    for (ui::TframeRange* f :
         {transPage->frameTrans, ratePage->frameRate, totalPage->frameTotal, listPage->frameList}) {
        f->setDatabase(&module_);
    }

    // The panels stand in the order of the options buttons, whose number selects them.
    OptPanels = {buildBasicOptions(), buildUserPcOptions(), buildMailOptions(), buildServerOptions()};

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Information bar: the page title on the left, the progress text on the right.
    auto* infoBar = new QWidget(central);
    infoBar->setObjectName(QStringLiteral("infoBar"));
    infoBar->setAutoFillBackground(true);
    auto* infoLayout = new QHBoxLayout(infoBar);
    labelTitleIcon = new QLabel(infoBar);
    labelTitleIcon->setObjectName(QStringLiteral("labelTitleIcon"));
    labelTitle = new QLabel(infoBar);
    labelTitle->setObjectName(QStringLiteral("labelTitle"));
    QFont titleFont = labelTitle->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.2);
    labelTitle->setFont(titleFont);
    labelMessage_ = new QLabel(infoBar);
    labelMessage_->setObjectName(QStringLiteral("labelMessage"));
    labelMessage_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    infoLayout->addWidget(labelTitleIcon);
    infoLayout->addWidget(labelTitle);
    infoLayout->addStretch();
    infoLayout->addWidget(labelMessage_);
    // A running report's progress and its cancel, shown only while it runs.
    progressReport = new QProgressBar(infoBar);
    progressReport->setObjectName(QStringLiteral("progressReport"));
    // An empty range makes Qt draw a moving busy bar instead of a percentage.
    progressReport->setRange(0, 0);
    progressReport->setTextVisible(false);
    progressReport->setFixedWidth(120);
    progressReport->hide();
    btnCancelReport = new QPushButton(QStringLiteral("キャンセル"), infoBar);
    btnCancelReport->setObjectName(QStringLiteral("btnCancelReport"));
    btnCancelReport->setToolTip(QStringLiteral("集計を中止します (Esc)"));
    btnCancelReport->hide();
    // Their room is kept while they are hidden: showing them must not change the
    // height of the bar, which would lay out and repaint the whole page at every run.
    for (QWidget* w : std::initializer_list<QWidget*>{progressReport, btnCancelReport}) {
        QSizePolicy policy = w->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        w->setSizePolicy(policy);
        infoLayout->addWidget(w);
    }
    layout->addWidget(infoBar);
    // Shared by the button and the Esc key. It does nothing without a running report, and nothing
    // again once a cancel is pending, so repeated presses make one request.
    const auto cancel = [this] {
        if (isWorking_ && !cancelRequested()) {
            requestCancel();
            labelMessage_->setText(QStringLiteral("キャンセル中・・・"));
        }
    };
    connect(btnCancelReport, &QPushButton::clicked, this, cancel);
    cancelShortcut = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    cancelShortcut->setContext(Qt::WindowShortcut);
    // Enabled by ShowReportRunning only for the length of a run, so that at other times Esc still
    // reaches the widget that has the focus.
    cancelShortcut->setEnabled(false);
    connect(cancelShortcut, &QShortcut::activated, this, cancel);

    panelSummary = pageArea(central, "panelSummary", panelSumMenu,
                            {statePage, transPage, ratePage, totalPage, listPage});
    panelOptions = pageArea(central, "panelOptions", panelOptMenu,
                            {OptPanels[0], OptPanels[1], OptPanels[2], OptPanels[3]});
    MainPanels = {panelSummary, panelOptions};
    panelSummary->hide();
    panelOptions->hide();
    layout->addWidget(panelSummary, 1);
    layout->addWidget(panelOptions, 1);
    setCentralWidget(central);

    labelNotice = new QLabel(this);
    labelNotice->setObjectName(QStringLiteral("labelNotice"));
    statusBar()->addWidget(labelNotice, 1);

    timerInterval = new QTimer(this);
    timerInterval->setObjectName(QStringLiteral("timerInterval"));
    // One tick a minute. The timer is only set up here; the constructor starts it after the
    // databases are connected.
    timerInterval->setInterval(60000);
    connect(timerInterval, &QTimer::timeout, this, &TMainForm::timerIntervalTimer);

    // The report views compute into the pages; printed reports carry [OPTIONS] Owner.
    auto* stateView = new ui::TStateView(*statePage, *this, this);
    stateView->setMinuteTimer(timerInterval);
    // TMainForm::StateView reaches the view through this function, both when the page is shown and
    // on the minute tick.
    setStateView([stateView](bool rebuild) { stateView->StateView(rebuild); });
    auto* transView = new ui::TTransView(*transPage, *this, this);
    auto* rateView = new ui::TRateView(*ratePage, *this, this);
    auto* totalView = new ui::TTotalView(*totalPage, *this, this);
    // A chart page is drawn when it is first shown, from the settings of the last
    // session, not left blank until 更新.
    drawOnShow_[1] = [transView] { transView->TransView(true); };
    // The index is the summary page's number. Pages 0 and 4 have no entry: the state page is
    // computed at every show, and the list is not drawn by itself.
    drawOnShow_[2] = [rateView] { rateView->RateView(); };
    drawOnShow_[3] = [totalView] { totalView->TotalView(); };
    for (ui::TReportView* view : std::initializer_list<ui::TReportView*>{
             stateView, transView, rateView, totalView, new ui::TListView(*listPage, *this, this)}) {
        // The settings file is read at each call, so a changed owner name is used without a
        // restart.
        view->ownerName = [] {
            return QString::fromStdString(
                IniFile(db::TDBModule::IniFileName()).readString("OPTIONS", "Owner", ""));
        };
    }

    connect(btnSummary, &QToolButton::clicked, this, [this] {
        SelectMainPanel(0, true);
        // The window's own request flag is handed to the worker, if there is one, when the
        // operator goes to the summary. It is cleared afterwards, so one request is handed on
        // once.
        if (DbSync) {
            DbSync->SyncRequest = SyncRequest;
        }
        SyncRequest = false;
    });
    connect(btnOptions, &QToolButton::clicked, this, [this] { SelectMainPanel(1, true); });
    for (unsigned i = 0; i < 5; ++i) {
        // The number is captured by value, so each button keeps its own page.
        connect(btnSummaryN[i], &QToolButton::clicked, this, [this, i] { SelectSumPanel(i, true); });
    }
    for (unsigned i = 0; i < btnOptionN.size(); ++i) {
        connect(btnOptionN[i], &QToolButton::clicked, this, [this, i] { SelectOptPanel(i, true); });
    }
    resize(1100, 760);
}

QWidget* TMainForm::toolBar() {
    return W7ToolBar1;
}

// Hides before it shows, so that selecting the current area again leaves it visible; the other way
// round it would end hidden. Callers pass no refresh where loading would come too early or would
// repeat a failure. A number out of range changes nothing.
void TMainForm::SelectMainPanel(int index, bool refresh) {
    if (index < 0 || index > 1) {
        return;
    }
    MainPanels[static_cast<size_t>(CurMainPanel)]->hide();
    MainPanels[static_cast<size_t>(index)]->show();
    CurMainPanel = index;
    (index == 0 ? btnSummary : btnOptions)->setChecked(true);
    if (refresh) {
        ShowCurrentPage();
    }
}

// Works while the options area is in front too: the page is then only made ready for the return to
// the summary. ShowCurrentPage goes by CurMainPanel, so a refresh loads whichever area is showing.
void TMainForm::SelectSumPanel(unsigned index, bool refresh) {
    if (index >= SumPanels.size()) {
        return;
    }
    SumPanels[CurSumPanel]->hide();
    SumPanels[index]->show();
    CurSumPanel = index;
    btnSummaryN[index]->setChecked(true);
    if (refresh) {
        ShowCurrentPage();
    }
}

// The counterpart of SelectSumPanel for the options area, with the same order of hiding and
// showing.
void TMainForm::SelectOptPanel(unsigned index, bool refresh) {
    if (index >= OptPanels.size()) {
        return;
    }
    OptPanels[CurOptPanel]->hide();
    OptPanels[index]->show();
    CurOptPanel = index;
    btnOptionN[index]->setChecked(true);
    if (refresh) {
        ShowCurrentPage();
    }
}

// The title and icon are taken from the menu button, so the two cannot differ.
void TMainForm::ShowPageTitle(QToolButton* button) {
    labelTitle->setText(button->text());
    labelTitleIcon->setPixmap(button->icon().pixmap(20, 20));
}

// Selects without a refresh, because ShowCurrentPage calls this after a failure: loading again
// from here would meet the same error and call back without end.
void TMainForm::selectOptionsOnError() {
    SelectMainPanel(1, false);
    SelectOptPanel(0, false);
}

// Loads the page now in front. Changed database options are dealt with first, because the
// connections checked next depend on them, and a missing connection is opened before any page
// reads data. Any exception on the way ends in a message and the basic options page.
void TMainForm::ShowCurrentPage() {
    try {
        if (chgDbOptions && ConfirmDbOptions()) {
            QCoreApplication::processEvents();
        }
        if (!module_.LocalConnected()) {
            module_.LocalConnect();
        }
        if (!module_.RemoteConnected()) {
            module_.RemoteConnect();
        }
        // Pending mail edits are posted before a page is loaded, since the mail page would
        // otherwise read its rows again over them.
        PostMailParams();
        if (CurMainPanel == 1) {
            ShowPageTitle(btnOptionN[CurOptPanel]);
            switch (CurOptPanel) {
                case 0:
                    OptionView();
                    break;
                case 1:
                    ShowUserInfo();
                    ShowPCInfo();
                    break;
                case 2:
                    ShowMailParams();
                    break;
                default:
                    ShowLicServers();
                    break;
            }
        } else {
            ShowPageTitle(btnSummaryN[CurSumPanel]);
            switch (CurSumPanel) {
                case 0:
                    StateView(true);
                    break;
                case 1:
                    transPage->frameTrans->LoadParams();
                    break;
                case 2:
                    ratePage->frameRate->LoadParams();
                    break;
                case 3:
                    totalPage->frameTotal->LoadParams();
                    break;
                default:
                    listPage->frameList->LoadParams();
                    // Filled only while empty, so the marks the operator sets survive later
                    // visits. A period without products leaves it empty, and the next show tries
                    // again.
                    if (listPage->clListProduct->count() == 0) {
                        for (const engine::TLicensedProduct& p :
                             GetLicensedProducts(ui::fromQDateTime(listPage->dtListBegin->dateTime()),
                                                 ui::fromQDateTime(listPage->dtListEnd->dateTime()))) {
                            auto* item = new QListWidgetItem(qs(p.name), listPage->clListProduct);
                            item->setData(Qt::UserRole, p.licence);
                            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                            item->setCheckState(Qt::Checked);
                        }
                        // Every product starts checked; the kept marks are applied once all the
                        // items exist.
                        applyProductMarks(listPage->clListProduct, listProductMarks_);
                    }
                    break;
            }
            // Once per page, after the page has been laid out at its size; a page left
            // meanwhile or a report running elsewhere leaves it for the next show.
            if (drawOnShow_[CurSumPanel]) {
                QTimer::singleShot(0, this, [this, page = CurSumPanel] {
                    auto& draw = drawOnShow_[page];
                    if (!draw || isWorking_ || CurMainPanel != 0 || CurSumPanel != page) {
                        return;
                    }
                    // The entry is taken out and cleared before it runs. Drawing lets window
                    // messages through, and a second call queued by another show of the page must
                    // then find nothing left to draw. The local copy keeps the function alive
                    // while it runs, and the explicit null is needed because a moved-from
                    // std::function has no defined content.
                    const auto run = std::move(draw);
                    draw = nullptr;
                    run();
                });
            }
        }
    } catch (const std::exception& e) {
        ui::TMessageBox::error(this, qs(e.what()));
        selectOptionsOnError();
    }
}

// Does nothing as long as no view function is set. Showing the page asks for a rebuild; the minute
// tick doesn't.
void TMainForm::StateView(bool rebuild) {
    if (stateView_) {
        stateView_(rebuild);
    }
}

void TMainForm::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // The rectangle of a maximised or full-screen window is left out, so normalRect_ keeps the
    // place and size the window had before. x() and y() include the window frame while width() and
    // height() do not, which is what Qt's move() and resize() expect.
    if (!isMaximized() && !isFullScreen()) {
        normalRect_ = QRect(x(), y(), width(), height());
    }
}

void TMainForm::moveEvent(QMoveEvent* event) {
    QMainWindow::moveEvent(event);
    // A move without a change of size sends no resize event, so the position has to be followed
    // here as well.
    if (!isMaximized() && !isFullScreen()) {
        normalRect_ = QRect(x(), y(), width(), height());
    }
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Queued, so that loading begins after the show event has been handled. Every show queues a
    // call, but FirstShow lets only the first one do anything.
    QMetaObject::invokeMethod(this, &TMainForm::WMFirstShow, Qt::QueuedConnection);
}

void TMainForm::WMFirstShow() {
    if (!FirstShow) {
        return;
    }
    // Cleared before the page is loaded, because loading can let messages run or open a message
    // box, and another queued call could then enter here.
    FirstShow = false;
    try {
        ShowCurrentPage();
    } catch (const std::exception&) {
        selectOptionsOnError();
    }
}

// During a report the close is refused but FormClosing_ stays set; the report's end brings a
// second close, which goes through. Otherwise the steps run in order: mail edits are posted while
// the databases are connected, the sync worker stops before its connections go, and the window
// state is saved last. FormClosing_ also keeps the timer from starting a new worker meanwhile.
void TMainForm::closeEvent(QCloseEvent* event) {
    // FormCloseQuery
    FormClosing_ = true;
    if (isWorking_) {
        // The running report sees FormClosing and closes the window when it has stopped.
        event->ignore();
        return;
    }
    // Each step runs whatever the one before it did: a mail row that cannot be posted
    // (server gone) must not keep the worker running or the window state unsaved.
    for (const auto& step : std::initializer_list<std::function<void()>>{
             [this] { PostMailParams(); }, [this] { StopSync(); }, [this] { module_.LocalDisConnect(); },
             [this] { module_.RemoteDisConnect(); }, [this] { SaveFormState(); }}) {
        try {
            step();
        } catch (const std::exception& e) {
            ui::TMessageBox::error(this, qs(e.what()));
        }
    }
    // Accepted even after a failed step: errors are shown but do not hold the window open.
    event->accept();
}

void TMainForm::closeAfterReport() {
    // Queued, so that the window is not closed beneath the report that is still calling this.
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

void TMainForm::timerIntervalTimer() {
    // A worker that has ended by itself is noticed at the next tick, so within about a minute.
    // StopSync has to come first: StartSync returns at once while DbSync still holds the old
    // worker.
    if (!FormClosing_ && DbSync && DbSync->ThreadTerminated) {
        StopSync();
        StartSync();
    }
    // The timer fires inside a long report too (the report lets window messages run);
    // a close request made meanwhile must reach the report, not be cleared.
    if (CurMainPanel == 0 && !isWorking_) {
        FormClosing_ = false;
        // The tick refreshes the open sessions without a rebuild, and only while the operator has
        // the automatic update checked.
        if (CurSumPanel == 0 && statePage->checkStateAuto->isChecked()) {
            StateView(false);
        }
        // A server that a pass brought into the cache is offered without leaving the page.
        const std::array<ui::TframeRange*, 5> frames{nullptr, transPage->frameTrans, ratePage->frameRate,
                                                     totalPage->frameTotal, listPage->frameList};
        // Indexed by the summary page's number; the entry for the state page is null because it
        // has no range frame.
        if (frames[CurSumPanel] != nullptr) {
            frames[CurSumPanel]->loadServers();
        }
    }
}

void TMainForm::StartSync() {
    if (DbSync) {
        return;
    }
    // When both connections name the same server and file there is nothing to copy between them,
    // so no worker is made and DbSync stays empty. The other methods therefore test it before use.
    if (module_.RemoteServer() == module_.LocalServer() && module_.RemoteDBFile() == module_.LocalDBFile()) {
        return;
    }
    engine::SyncHandlers handlers;
    // The worker goes on at once; the label changes on the window's thread.
    handlers.PostNotice = [this](std::string text) {
        // The text is moved into the queued call and so outlives the worker's own call. With the
        // window as receiver, Qt drops calls still waiting when the window is destroyed.
        QMetaObject::invokeMethod(
            this, [this, text = std::move(text)] { labelNotice->setText(qs(text)); }, Qt::QueuedConnection);
    };
    DbSync = std::make_unique<engine::TSyncThread>(module_, std::move(handlers));
}

// Asks the worker to end, waits for it and frees it. The wait blocks the window's thread, which is
// why PostNotice may only queue its text: a worker waiting for the label to change would wait for
// this thread, and this thread for it.
void TMainForm::StopSync() {
    if (!DbSync) {
        return;
    }
    labelNotice->setText(QStringLiteral("同期スレッド終了処理中・・・"));
    try {
        DbSync->Terminate();
        DbSync->WaitFor();
        DbSync.reset();
    } catch (const std::exception& e) {
        // A failure becomes the notice text and the worker is dropped all the same, so DbSync is
        // empty after every return and StartSync can make a new one.
        labelNotice->setText(qs(e.what()));
        DbSync.reset();
    }
}

void TMainForm::LoadSettings() {
    IniFile ini(db::TDBModule::IniFileName());
    module_.LoadIni(ini, {});
    ShowDbOptions();
    // A missing entry gives 60, and anything below 2 is raised to 2.
    TransitionSpan_ = std::max(2, ini.readInteger("OPTIONS", "TransitionSpan", 60));
    CountLicences_ = ini.readInteger("OPTIONS", "CountLicences", 1) != 0;
    // Emptied first, so that loading the settings again does not add the aliases twice.
    AliasList_.clear();
    for (const std::string& key : ini.readSection("ALIASES")) {
        AliasList_.emplace_back(qs(key), qs(ini.readString("ALIASES", key, "")));
    }
}

// The first entry with exactly this name counts. A product without an entry, or with an empty one,
// is shown under its own name.
QString TMainForm::ProductAlias(const QString& name) const {
    for (const auto& [key, value] : AliasList_) {
        if (key == name) {
            return value.isEmpty() ? name : value;
        }
    }
    return name;
}

// Each question reads in transactions of its own, ended before it returns, so no
// reader keeps one open between two refreshes.
std::vector<engine::TLicensedProduct> TMainForm::GetLicensedProducts(TDateTime begin, TDateTime end) {
    // Connects by itself, since report code may ask outside ShowCurrentPage, where the connection
    // is otherwise checked.
    if (!module_.RemoteConnected()) {
        module_.RemoteConnect();
    }
    const db::TransactionOptions readOnly{db::Access::Read, false, true, true};
    db::TransactionGuard local(module_.dbLocal, readOnly);
    // The licence history comes from the local database and the products from the remote one. The
    // history is held in memory, so the local transaction can end before the remote one begins and
    // the two are never open together.
    const db::LicenceHistory history = db::LicenceHistory::read(module_.dbLocal, local.transaction());
    local.commit();
    db::TransactionGuard remote(module_.dbRemote, readOnly);
    std::vector<engine::TLicensedProduct> products =
        engine::GetLicensedProducts(module_.dbRemote, remote.transaction(), history, begin, end);
    remote.commit();
    return products;
}

// Looks the key up in the local database. The result is a plain number, so it stays usable after
// the transaction has ended.
int32_t TMainForm::FindRestartLogKey(TDateTime time) {
    db::TransactionGuard work(module_.dbLocal, {db::Access::Read, false, true, true});
    const int32_t key = engine::FindRestartLogKey(module_.dbLocal, work.transaction(), time);
    work.commit();
    return key;
}

// Locks the summary's side menu and explains this in its tooltip. The toolbar's two main buttons
// are not touched here.
void TMainForm::EnableSummaryButtons(bool enabled) {
    for (QToolButton* b : btnSummaryN) {
        b->setEnabled(enabled);
    }
    panelSumMenu->setToolTip(enabled ? QString() : QStringLiteral("集計中は操作できません"));
}

void TMainForm::ShowReportRunning(bool running) {
    // The first text of a run is shown at once.
    progressEvents_.invalidate();
    // The bar, the button and the Esc key are switched together, so a cancel is offered exactly
    // while a report runs.
    progressReport->setVisible(running);
    btnCancelReport->setVisible(running);
    btnCancelReport->setEnabled(running);
    cancelShortcut->setEnabled(running);
}

void TMainForm::ShowProgress(const QString& text) {
    labelMessage_->setText(text);
    // A trend over a year counts tens of thousands of thousand-step progress texts; the
    // window lays out and paints only every 50 ms of them, which is as often as an eye
    // follows the count (and as often as the reading's stop checks let messages run).
    if (!progressEvents_.isValid() || progressEvents_.elapsed() >= 50) {
        // This handles every waiting event, not only painting: clicks, the minute timer and close
        // requests arrive here in the middle of a report, which is why their handlers check
        // isWorking_. The clock restarts after the events are done. With texts at 0, 20, 40 and 60
        // ms, the window is painted at 0 and 60, and the two between are simply replaced.
        QCoreApplication::processEvents();
        progressEvents_.start();
    }
}

}  // namespace kova::tool
