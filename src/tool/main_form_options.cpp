// The options area: connection settings and products, user and PC information, mail
// settings.
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <array>
#include <optional>

#include "collector/test_mail.h"
#include "core/error.h"
#include "core/ini_file.h"
#include "db/attribute_store.h"
#include "db/mail_params_store.h"
#include "db/product_store.h"
#include "db/tdbmodule.h"
#include "engine/sync_thread.h"
#include "tool/main_form.h"
#include "tool/table_model.h"
#include "ui/message_box.h"
#include "ui/range_frame.h"
#include "ui/report_pages.h"

namespace kova::tool {

namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

// Columns of a grid that show but do not edit.
class ReadOnlyDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget*, const QStyleOptionViewItem&, const QModelIndex&) const override {
        return nullptr;
    }
};

// Numbers typed into a grid cell: digits only, with an optional sign.
class IntegerDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override {
        auto* editor = new QLineEdit(parent);
        editor->setValidator(new QIntValidator(editor));
        editor->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return editor;
    }
};

QTableView* gridView(QWidget* parent, const char* name, QAbstractItemModel* model) {
    auto* v = new QTableView(parent);
    v->setObjectName(QString::fromLatin1(name));
    v->setModel(model);
    v->setSelectionBehavior(QAbstractItemView::SelectRows);
    v->setSelectionMode(QAbstractItemView::SingleSelection);
    v->horizontalHeader()->setStretchLastSection(true);
    v->verticalHeader()->setDefaultSectionSize(v->fontMetrics().height() + 8);
    return v;
}

QLineEdit* lineEdit(QWidget* parent, const char* name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    return e;
}

QLabel* label(QWidget* parent, const char* text) {
    return new QLabel(QString::fromUtf8(text), parent);
}

std::string text(const QLineEdit* e) {
    return e->text().toStdString();
}

}  // namespace

// ---------------------------------------------------------------------------
// Building the pages

QWidget* TMainForm::buildBasicOptions() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("OptPanel1"));
    editDBServer = lineEdit(page, "editDBServer");
    editDBPort = lineEdit(page, "editDBPort");
    editDBFile = lineEdit(page, "editDBFile");
    editDBUser = lineEdit(page, "editDBUser");
    editDBPasswd = lineEdit(page, "editDBPasswd");
    editDBPasswd->setEchoMode(QLineEdit::Password);
    editDBPasswd->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    editLocalDB = lineEdit(page, "editLocalDB");
    btnConnectTest = new QPushButton(QStringLiteral("接続テスト"), page);
    btnConnectTest->setObjectName(QStringLiteral("btnConnectTest"));
    btnCashClear = new QPushButton(QStringLiteral("キャッシュクリア"), page);
    btnCashClear->setObjectName(QStringLiteral("btnCashClear"));

    auto* server = new QGroupBox(QStringLiteral("サーバーデータベース"), page);
    auto* form = new QFormLayout(server);
    form->addRow(label(server, "サーバー名"), editDBServer);
    form->addRow(label(server, "ポート番号"), editDBPort);
    form->addRow(label(server, "DBファイル名"), editDBFile);
    form->addRow(label(server, "ユーザー名"), editDBUser);
    form->addRow(label(server, "パスワード"), editDBPasswd);
    auto* local = new QGroupBox(QStringLiteral("ローカルデータベース"), page);
    auto* localForm = new QFormLayout(local);
    localForm->addRow(label(local, "ローカルDBファイル名"), editLocalDB);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnConnectTest);
    buttons->addWidget(btnCashClear);
    buttons->addStretch();

    productStore_ = std::make_unique<db::ProductStore>(module_.dbRemote);
    tblProduct = new TableModel(
        *productStore_,
        {{QStringLiteral("PRODUCT"), QStringLiteral("製品名")},
         {QStringLiteral("LICENCE"), QStringLiteral("保有数"), Column::Kind::Integer},
         {QStringLiteral("MEMO"), QStringLiteral("備考")},
         {QStringLiteral("THRESHOLD"), QStringLiteral("しきい値"), Column::Kind::Integer},
         {QStringLiteral("NOTICE"), QStringLiteral("通知"), Column::Kind::Check},
         {QStringLiteral("EMAIL"), QStringLiteral("E-Mail")},
         {QStringLiteral("ISSUED"), QStringLiteral("発行数"), Column::Kind::Integer, false,
          QStringLiteral("LICENCE"), QStringLiteral("保有数とライセンスサーバーの発行数が違います")}},
        this);
    DBAdvGrid1 = gridView(page, "DBAdvGrid1", tblProduct);
    for (int c = 3; c <= 5; ++c) {
        DBAdvGrid1->setColumnHidden(c, true);
    }
    // What the servers issue stands beside what the site owns.
    DBAdvGrid1->horizontalHeader()->moveSection(6, 2);
    DBAdvGrid1->setColumnWidth(0, 220);
    DBAdvGrid1->setItemDelegateForColumn(1, new IntegerDelegate(DBAdvGrid1));
    DBAdvGrid1->setItemDelegateForColumn(6, new ReadOnlyDelegate(DBAdvGrid1));
    tblProduct->setWriter(QStringLiteral("LICENCE"), [this](const db::Value& key, const db::Value& value) {
        if (!productStore_->hasLicenceHistory()) {
            productStore_->setValue(key, "LICENCE", value);
            return value;
        }
        if (std::holds_alternative<std::monostate>(value)) {
            throw Error("保有数を入力してください");
        }
        const QDate from = dateLicenceFrom->date();
        const int32_t written = productStore_->setLicenceFrom(
            db::Field(key).asString(), static_cast<int32_t>(std::get<int64_t>(value)),
            TDateTime::fromParts(from.year(), from.month(), from.day()), licenceToday());
        SyncRequest = true;
        // The history box follows once the grid holds the new count.
        QTimer::singleShot(0, this, [this] { ShowLicenceHistory(); });
        return db::Value{int64_t{written}};
    });

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(server);
    layout->addWidget(local);
    layout->addLayout(buttons);
    layout->addWidget(label(page, "ライセンス情報"));
    auto* products = new QHBoxLayout;
    products->addWidget(DBAdvGrid1, 3);
    products->addWidget(buildLicenceHistory(page), 2);
    layout->addLayout(products, 1);

    for (QLineEdit* e : {editDBServer, editDBPort, editDBFile, editDBUser, editDBPasswd, editLocalDB}) {
        connect(e, &QLineEdit::textEdited, this, [this] { chgDbOptions = true; });
    }
    connect(btnConnectTest, &QPushButton::clicked, this, &TMainForm::btnConnectTestClick);
    connect(btnCashClear, &QPushButton::clicked, this, &TMainForm::btnCashClearClick);
    return page;
}

QWidget* TMainForm::buildInfoHalf(bool pc) {
    auto* half = new QWidget(this);
    half->setObjectName(pc ? QStringLiteral("OptPanel22") : QStringLiteral("OptPanel21"));
    auto* titles = new QTableWidget(5, 1, half);
    titles->setObjectName(pc ? QStringLiteral("gridPCTitle") : QStringLiteral("gridUserTitle"));
    titles->setHorizontalHeaderLabels({QStringLiteral("タイトル一覧")});
    titles->horizontalHeader()->setStretchLastSection(true);
    titles->setFixedWidth(200);
    for (int r = 0; r < 5; ++r) {
        titles->setItem(r, 0, new QTableWidgetItem);
        titles->setVerticalHeaderItem(r, new QTableWidgetItem(QString::number(r + 1)));
    }

    auto& store = pc ? pcStore_ : userStore_;
    store = std::make_unique<db::AttributeStore>(
        module_.dbRemote, pc ? db::AttributeStore::Kind::Pc : db::AttributeStore::Kind::User);
    const QString key = pc ? QStringLiteral("PCID") : QStringLiteral("USERID");
    std::vector<Column> columns{{key, pc ? QStringLiteral("PC名") : QStringLiteral("ユーザー名")}};
    for (int n = 1; n <= 5; ++n) {
        columns.push_back({QStringLiteral("INFO") + QString::number(n), QString()});
    }
    auto* model = new TableModel(*store, columns, this);
    auto* info = gridView(half, pc ? "gridPCInfo" : "gridUserInfo", model);
    info->setColumnWidth(0, 160);
    auto* get = new QPushButton(QStringLiteral("ログ情報から取得"), half);
    get->setObjectName(pc ? QStringLiteral("btnGetPCs") : QStringLiteral("btnGetUsers"));
    auto* menu = new QMenu(info);
    menu->setObjectName(pc ? QStringLiteral("popPcInfo") : QStringLiteral("popUserInfo"));
    QAction* del = menu->addAction(pc ? QStringLiteral("PC情報削除") : QStringLiteral("ユーザー情報削除"));
    del->setObjectName(pc ? QStringLiteral("popPcInfoDel") : QStringLiteral("popUserInfoDel"));
    info->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(info, &QWidget::customContextMenuRequested, this,
            [info, menu](const QPoint& pos) { menu->popup(info->viewport()->mapToGlobal(pos)); });

    auto* right = new QVBoxLayout;
    auto* bar = new QHBoxLayout;
    bar->addWidget(get);
    bar->addStretch();
    right->addLayout(bar);
    right->addWidget(info, 1);
    auto* layout = new QHBoxLayout(half);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(titles);
    layout->addLayout(right, 1);

    connect(titles, &QTableWidget::itemChanged, this,
            [this, pc](QTableWidgetItem* item) { titleEdited(pc, item->row()); });
    connect(model, &TableModel::posted, this, [this] { SyncRequest = true; });
    if (pc) {
        gridPCTitle = titles;
        gridPCInfo = info;
        tblPcInfo = model;
        btnGetPCs = get;
        popPcInfo = menu;
        popPcInfoDel = del;
        connect(get, &QPushButton::clicked, this, &TMainForm::btnGetPCsClick);
        connect(del, &QAction::triggered, this, &TMainForm::popPcInfoDelClick);
    } else {
        gridUserTitle = titles;
        gridUserInfo = info;
        tblUserInfo = model;
        btnGetUsers = get;
        popUserInfo = menu;
        popUserInfoDel = del;
        connect(get, &QPushButton::clicked, this, &TMainForm::btnGetUsersClick);
        connect(del, &QAction::triggered, this, &TMainForm::popUserInfoDelClick);
    }
    return half;
}

QWidget* TMainForm::buildUserPcOptions() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("OptPanel2"));
    OptPanel21 = buildInfoHalf(false);
    OptPanel22 = buildInfoHalf(true);
    OptPanel21->setParent(page);
    OptPanel22->setParent(page);
    // Two halves of equal height, whatever the window's size.
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(OptPanel21, 1);
    layout->addWidget(OptPanel22, 1);
    return page;
}

QWidget* TMainForm::buildMailOptions() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("OptPanel3"));
    editSmtpServer = lineEdit(page, "editSmtpServer");
    comboSmtpPort = new QComboBox(page);
    comboSmtpPort->setObjectName(QStringLiteral("comboSmtpPort"));
    comboSmtpPort->setEditable(true);
    comboSmtpPort->addItems({QStringLiteral("25"), QStringLiteral("465"), QStringLiteral("587")});
    comboSmtpPort->setValidator(new QIntValidator(0, 65535, comboSmtpPort));
    radioSmtpAuth = new QGroupBox(QStringLiteral("ユーザー認証"), page);
    radioSmtpAuth->setObjectName(QStringLiteral("radioSmtpAuth"));
    auto* authGroup = new QButtonGroup(radioSmtpAuth);
    auto* authLayout = new QHBoxLayout(radioSmtpAuth);
    const char* authItems[2] = {"認証なし", "SASL認証"};
    for (int i = 0; i < 2; ++i) {
        auto* r = new QRadioButton(QString::fromUtf8(authItems[i]), radioSmtpAuth);
        r->setObjectName(QStringLiteral("radioSmtpAuth%1").arg(i));
        authGroup->addButton(r, i);
        authLayout->addWidget(r);
        radioSmtpAuthItems[static_cast<size_t>(i)] = r;
    }
    authLayout->addStretch();
    radioSmtpAuthItems[0]->setChecked(true);
    editSmtpUserName = lineEdit(page, "editSmtpUserName");
    editSmtpPassword = lineEdit(page, "editSmtpPassword");
    editSmtpPassword->setEchoMode(QLineEdit::Password);
    editSmtpPassword->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    editMailAddress = lineEdit(page, "editMailAddress");
    editMailSubject = lineEdit(page, "editMailSubject");
    memoMailBody = new QPlainTextEdit(page);
    memoMailBody->setObjectName(QStringLiteral("memoMailBody"));
    mailStore_ = std::make_unique<db::MailParamsStore>(module_.dbRemote);
    btnTestMail = new QPushButton(QStringLiteral("テストメール送信"), page);
    btnTestMail->setObjectName(QStringLiteral("btnTestMail"));

    DBAdvGrid2 = gridView(page, "DBAdvGrid2", tblProduct);
    DBAdvGrid2->setColumnHidden(2, true);
    DBAdvGrid2->setColumnHidden(6, true);
    DBAdvGrid2->setItemDelegateForColumn(0, new ReadOnlyDelegate(DBAdvGrid2));
    DBAdvGrid2->setItemDelegateForColumn(1, new ReadOnlyDelegate(DBAdvGrid2));
    DBAdvGrid2->setItemDelegateForColumn(3, new IntegerDelegate(DBAdvGrid2));
    DBAdvGrid2->setColumnWidth(0, 150);
    DBAdvGrid2->setColumnWidth(1, 90);
    DBAdvGrid2->setColumnWidth(3, 70);
    DBAdvGrid2->setColumnWidth(4, 40);

    auto* form = new QFormLayout;
    form->addRow(label(page, "SMTPサーバー"), editSmtpServer);
    form->addRow(label(page, "ポート番号"), comboSmtpPort);
    form->addRow(radioSmtpAuth);
    form->addRow(label(page, "ユーザー名"), editSmtpUserName);
    form->addRow(label(page, "パスワード"), editSmtpPassword);
    form->addRow(label(page, "送信者アドレス"), editMailAddress);
    form->addRow(label(page, "件名"), editMailSubject);
    form->addRow(label(page, "本文"), memoMailBody);
    auto* testBar = new QHBoxLayout;
    testBar->addWidget(btnTestMail);
    testBar->addStretch();
    form->addRow(testBar);
    auto* layout = new QHBoxLayout(page);
    layout->addLayout(form, 1);
    layout->addWidget(DBAdvGrid2, 1);

    connect(authGroup, &QButtonGroup::idClicked, this, [this](int id) {
        mailUserAuth_ = id;
        radioSmtpAuthChange();
    });
    radioSmtpAuthChange();
    connect(btnTestMail, &QPushButton::clicked, this, &TMainForm::btnTestMailClick);
    return page;
}

// ---------------------------------------------------------------------------
// Preparing the pages

void TMainForm::OptionView() {
    if (module_.RemoteDBFile().empty()) {
        return;
    }
    try {
        if (!module_.RemoteConnected()) {
            module_.RemoteConnect();
        }
        // Read each time the page is shown: the servers' issued counts change with their polls.
        const bool history = productStore_->hasLicenceHistory();
        groupLicenceHistory->setVisible(history);
        DBAdvGrid1->setColumnHidden(6, !history);
        licenceWritten(selectedProduct());
    } catch (const std::exception&) {
        // The page shows an empty grid; the connection test tells what is wrong.
    }
}

void TMainForm::fillTitleGrid(bool pc) {
    QTableWidget* grid = pc ? gridPCTitle : gridUserTitle;
    TableModel* info = pc ? tblPcInfo : tblUserInfo;
    const std::array<std::string, 5> titles = (pc ? pcStore_ : userStore_)->titles();
    info->setHeader(0, pc ? QStringLiteral("PC名") : QStringLiteral("ユーザー名"));
    for (int n = 1; n <= 5; ++n) {
        const QString title = qs(titles[static_cast<size_t>(n - 1)]);
        {
            // Filling the grid is not an edit.
            const QSignalBlocker quiet(grid);
            grid->item(n - 1, 0)->setText(title);
        }
        info->setHeader(n, title);
    }
}

void TMainForm::ShowUserInfo() {
    fillTitleGrid(false);
    tblUserInfo->open();
}

void TMainForm::ShowPCInfo() {
    fillTitleGrid(true);
    tblPcInfo->open();
}

TMainForm::MailRow TMainForm::mailFromControls() const {
    MailRow m;
    m.server = editSmtpServer->text();
    m.port = comboSmtpPort->currentText();
    m.auth = mailUserAuth_;
    m.user = editSmtpUserName->text();
    m.password = editSmtpPassword->text();
    m.sender = editMailAddress->text();
    m.subject = editMailSubject->text();
    m.body = memoMailBody->toPlainText();
    return m;
}

void TMainForm::ShowMailParams() {
    tblProduct->open();
    if (mailState_ != 0) {
        return;
    }
    const std::optional<db::MailParams> stored = mailStore_->read();
    MailRow m;
    if (!stored) {
        mailState_ = 2;
    } else {
        mailState_ = 1;
        m.server = qs(stored->server);
        m.port = stored->port ? QString::number(*stored->port) : QString();
        m.auth = stored->userAuth;
        m.user = qs(stored->user);
        // The store gives the password itself; the column holds the protected form.
        m.password = qs(stored->password);
        m.sender = qs(stored->sender);
        m.subject = qs(stored->subject);
        m.body = qs(stored->body);
    }
    mailLoaded_ = m;
    editSmtpServer->setText(m.server);
    comboSmtpPort->setEditText(m.port);
    mailUserAuth_ = m.auth;
    radioSmtpAuthItems[m.auth == 0 ? 0 : 1]->setChecked(true);
    editSmtpUserName->setText(m.user);
    editSmtpPassword->setText(m.password);
    editMailAddress->setText(m.sender);
    editMailSubject->setText(m.subject);
    memoMailBody->setPlainText(m.body);
    radioSmtpAuthChange();
}

void TMainForm::PostMailParams() {
    if (mailState_ == 0) {
        return;
    }
    const MailRow m = mailFromControls();
    if (mailState_ == 1 && m == mailLoaded_) {
        mailState_ = 0;
        return;
    }
    if (!module_.RemoteConnected()) {
        module_.RemoteConnect();
    }
    db::MailParams p;
    p.server = m.server.toStdString();
    bool portOk = false;
    const int port = m.port.trimmed().toInt(&portOk);
    if (portOk) {
        p.port = port;
    }
    p.userAuth = m.auth;
    p.user = m.user.toStdString();
    p.password = m.password.toStdString();
    p.sender = m.sender.toStdString();
    p.subject = m.subject.toStdString();
    p.body = m.body.toStdString();
    // One row, key 1, whether it was there when the page opened or not.
    mailStore_->write(p);
    mailState_ = 0;
}

void TMainForm::btnTestMailClick() {
    try {
        if (!module_.RemoteConnected()) {
            module_.RemoteConnect();
        }
        // The test goes out with what is stored: the page is saved first.
        PostMailParams();
        ShowMailParams();
    } catch (const std::exception& e) {
        ui::TMessageBox::error(this, qs(e.what()));
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        const collector::TestMailResult sent = collector::SendTestMail(module_.dbRemote);
        QApplication::restoreOverrideCursor();
        ui::TMessageBox::information(this, QStringLiteral("テストメールを送信しました To:") +
                                               qs(sent.recipient) + QLatin1Char('\n') +
                                               qs(sent.serverAnswer));
    } catch (const std::exception& e) {
        QApplication::restoreOverrideCursor();
        ui::TMessageBox::error(this, qs(e.what()));
    }
}

void TMainForm::radioSmtpAuthChange() {
    const bool auth = !radioSmtpAuthItems[0]->isChecked();
    editSmtpUserName->setEnabled(auth);
    editSmtpPassword->setEnabled(auth);
}

// ---------------------------------------------------------------------------
// Titles and attributes

void TMainForm::gridPCTitleEditCellDone(int row) {
    titleEdited(true, row);
}

void TMainForm::gridUserTitleEditCellDone(int row) {
    titleEdited(false, row);
}

void TMainForm::titleEdited(bool pc, int row) {
    if (row < 0 || row > 4) {
        return;
    }
    const QString title = (pc ? gridPCTitle : gridUserTitle)->item(row, 0)->text();
    try {
        if (!module_.RemoteConnected()) {
            module_.RemoteConnect();
        }
        (pc ? pcStore_ : userStore_)->setTitle(row + 1, title.toStdString());
    } catch (const std::exception& e) {
        ui::TMessageBox::error(this, qs(e.what()));
        return;
    }
    (pc ? tblPcInfo : tblUserInfo)->setHeader(row + 1, title);
    // The filters offer the caption at once; the cache gets it with the next pass.
    for (ui::TframeRange* f :
         {transPage->frameTrans, ratePage->frameRate, totalPage->frameTotal, listPage->frameList}) {
        f->setAttributeTitle(pc, row + 1, title);
    }
    SyncRequest = true;
}

void TMainForm::btnGetPCsClick() {
    takeNamesFromLog(true);
}

void TMainForm::btnGetUsersClick() {
    takeNamesFromLog(false);
}

void TMainForm::takeNamesFromLog(bool pc) {
    QTableView* grid = pc ? gridPCInfo : gridUserInfo;
    TableModel* model = pc ? tblPcInfo : tblUserInfo;
    grid->setUpdatesEnabled(false);
    try {
        if (!module_.RemoteConnected()) {
            module_.RemoteConnect();
        }
        if ((pc ? pcStore_ : userStore_)->takeNamesFromLog() > 0) {
            SyncRequest = true;
        }
    } catch (const std::exception& e) {
        // Nothing was taken; the operator learns why.
        ui::TMessageBox::error(this, qs(e.what()));
    }
    try {
        model->refresh();
    } catch (const std::exception& e) {
        ui::TMessageBox::error(this, qs(e.what()));
    }
    grid->setUpdatesEnabled(true);
}

void TMainForm::popPcInfoDelClick() {
    deleteInfo(true);
}

void TMainForm::popUserInfoDelClick() {
    deleteInfo(false);
}

void TMainForm::deleteInfo(bool pc) {
    QTableView* grid = pc ? gridPCInfo : gridUserInfo;
    TableModel* model = pc ? tblPcInfo : tblUserInfo;
    const int row = grid->currentIndex().row();
    if (row < 0) {
        return;
    }
    const QString name = model->value(row, pc ? QStringLiteral("PCID") : QStringLiteral("USERID")).toString();
    if (ui::TMessageBox::confirm(this, name + QStringLiteral("の情報を削除しますか？"))) {
        model->removeRowAt(row);
    }
}

// ---------------------------------------------------------------------------
// Connection settings

void TMainForm::btnCashClearClick() {
    if (DbSync && !DbSync->ClearRequest) {
        DbSync->ClearRequest = true;
        ui::TMessageBox::information(this,
                                     QStringLiteral("キャッシュクリアをスケジューリングしました。\n\r"
                                                    "最初の同期が完了するまで時間がかかる場合があります。"));
    }
}

void TMainForm::ApplyDbOptions() {
    // The worker has connections of its own, made with the old settings: it stops (at
    // its next row) and a new one starts on the new settings.
    const bool syncing = DbSync != nullptr;
    StopSync();
    if (module_.LocalConnected()) {
        module_.LocalDisConnect();
    }
    if (module_.RemoteConnected()) {
        module_.RemoteDisConnect();
    }
    std::exception_ptr failure;
    try {
        IniFile ini(db::TDBModule::IniFileName());
        module_.setRemoteServer(text(editDBServer));
        module_.setRemotePort(text(editDBPort));
        module_.setRemoteDBFile(text(editDBFile));
        module_.setRemoteUserID(text(editDBUser));
        module_.setRemotePassword(text(editDBPasswd));
        module_.setLocalDBFile(text(editLocalDB));
        module_.SaveIni(ini, {});
        chgDbOptions = false;
    } catch (...) {
        failure = std::current_exception();
    }
    // Cached rows belong to the connection they were read from.
    tblProduct->close();
    tblUserInfo->close();
    tblPcInfo->close();
    // Both connections are tried; the first failure goes to the caller.
    for (auto connect : {&db::TDBModule::LocalConnect, &db::TDBModule::RemoteConnect}) {
        try {
            (module_.*connect)();
        } catch (...) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (syncing) {
        StartSync();
    }
}

void TMainForm::ShowDbOptions() {
    editDBServer->setText(qs(module_.RemoteServer()));
    editDBPort->setText(qs(module_.RemotePort()));
    editDBFile->setText(qs(module_.RemoteDBFile()));
    editDBUser->setText(qs(module_.RemoteUserID()));
    editDBPasswd->setText(qs(module_.RemotePassword()));
    editLocalDB->setText(qs(module_.LocalDBFile()));
}

bool TMainForm::ConfirmDbOptions() {
    if (ui::TMessageBox::confirm(this, QStringLiteral("この接続設定を保存しますか？"))) {
        ApplyDbOptions();
        return true;
    }
    ShowDbOptions();
    chgDbOptions = false;
    return false;
}

void TMainForm::btnConnectTestClick() {
    // The settings in the fields are tried on connections of their own: the window's
    // connections, its worker and the settings file stay as they are until the operator
    // confirms the new settings.
    db::TDBModule probe;
    probe.setRemoteRoleName(module_.RemoteRoleName());
    probe.setRemoteCharSet(module_.RemoteCharSet());
    probe.setRemoteClientLib(module_.RemoteClientLib());
    probe.setRemoteServer(text(editDBServer));
    probe.setRemotePort(text(editDBPort));
    probe.setRemoteDBFile(text(editDBFile));
    probe.setRemoteUserID(text(editDBUser));
    probe.setRemotePassword(text(editDBPasswd));
    probe.setLocalServer(module_.LocalServer());
    probe.setLocalPort(module_.LocalPort());
    probe.setLocalUserID(module_.LocalUserID());
    probe.setLocalPassword(module_.LocalPassword());
    probe.setLocalRoleName(module_.LocalRoleName());
    probe.setLocalCharSet(module_.LocalCharSet());
    probe.setLocalClientLib(module_.LocalClientLib());
    probe.setLocalDBFile(text(editLocalDB));

    QStringList lines;
    bool serverOk = false;
    // An empty server name is the embedded engine opening the file itself, the
    // set-up the README describes: it is tested like any server.
    const QString serverName = editDBServer->text().isEmpty() ? editDBFile->text() : editDBServer->text();
    if (editDBFile->text().isEmpty()) {
        lines << QStringLiteral("DBファイル名が指定されていません");
    } else {
        try {
            probe.RemoteConnect();
            serverOk = probe.RemoteConnected();
        } catch (const std::exception&) {
            serverOk = false;
        }
        lines << serverName +
                     (serverOk ? QStringLiteral("に接続しました") : QStringLiteral("に接続できません"));
    }
    bool localOk = false;
    if (editLocalDB->text().isEmpty()) {
        lines << QStringLiteral("ローカルDBファイル名が指定されていません");
    } else {
        try {
            probe.LocalConnect();
            localOk = probe.LocalConnected();
            lines << (localOk ? QStringLiteral("ローカルDBに接続しました")
                              : QStringLiteral("ローカルDBに接続できません"));
        } catch (const std::exception&) {
            lines << QStringLiteral("データベースの接続に失敗しました");
        }
    }
    probe.LocalDisConnect();
    probe.RemoteDisConnect();
    const bool ok = serverOk && localOk;
    ui::TMessageBox::show(this, ok ? ui::TMessageBox::Kind::Information : ui::TMessageBox::Kind::Warning,
                          lines.join(QLatin1Char('\n')));
    if (!ok) {
        // A failed test changes nothing: the settings in use keep working.
        return;
    }
    if (chgDbOptions) {
        try {
            if (!ConfirmDbOptions()) {
                return;
            }
        } catch (const std::exception& e) {
            ui::TMessageBox::error(this, qs(e.what()));
            return;
        }
    }
    try {
        if (!module_.LocalConnected()) {
            module_.LocalConnect();
        }
        if (!module_.RemoteConnected()) {
            module_.RemoteConnect();
        }
    } catch (const std::exception& e) {
        ui::TMessageBox::error(this, qs(e.what()));
        return;
    }
    OptionView();
    StartSync();
    btnSummary->setEnabled(true);
    // A window that started without its databases has its minute timer still off.
    if (!timerInterval->isActive()) {
        timerInterval->start();
    }
}

}  // namespace kova::tool
