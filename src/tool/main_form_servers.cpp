// The options page of the site's licence servers: lists them, adds, edits, retires and
// brings back. Every edit is one call of the server store, committed before it returns.
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "core/error.h"
#include "db/server_store.h"
#include "db/tdbmodule.h"
#include "tool/main_form.h"
#include "ui/message_box.h"

namespace kova::tool {

namespace {

QString qs(const std::string& s) {
    return QString::fromStdString(s);
}

QLineEdit* lineEdit(QWidget* parent, const char* name, int maxLength) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setMaxLength(maxLength);
    return e;
}

// The caption is read as UTF-8 because it holds Japanese text; the object name is plain ASCII, for
// which Latin-1 is enough.
QPushButton* button(QWidget* parent, const char* text, const char* name) {
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

// A server as the page lists it: the first server of an upgraded database has no name
// until the administrator gives it one.
QString licServerCaption(const db::LicServer& server) {
    return server.name.empty() ? QStringLiteral("(名前未設定)") : qs(server.name);
}

}  // namespace

// Builds the page with an empty grid and reads no servers; ShowLicServers fills it. The other
// server methods use the widgets and the store made here, so this has to run before them.
QWidget* TMainForm::buildServerOptions() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("OptPanel4"));
    serverStore_ = std::make_unique<db::ServerStore>(module_.dbRemote);

    gridLicServer = new QTableWidget(0, 5, page);
    gridLicServer->setObjectName(QStringLiteral("gridLicServer"));
    gridLicServer->setHorizontalHeaderLabels({QStringLiteral("サーバー名"), QStringLiteral("ポート@ホスト"),
                                              QStringLiteral("タイムゾーン"), QStringLiteral("備考"),
                                              QStringLiteral("状態")});
    gridLicServer->setEditTriggers(QAbstractItemView::NoEditTriggers);
    gridLicServer->setSelectionBehavior(QAbstractItemView::SelectRows);
    gridLicServer->setSelectionMode(QAbstractItemView::SingleSelection);
    gridLicServer->verticalHeader()->hide();
    gridLicServer->horizontalHeader()->setStretchLastSection(true);
    gridLicServer->setColumnWidth(0, 160);
    gridLicServer->setColumnWidth(1, 260);
    gridLicServer->setColumnWidth(2, 120);
    gridLicServer->setColumnWidth(3, 220);

    // Column widths of LICSERVER: longer text is not typed rather than refused.
    editServerName = lineEdit(page, "editServerName", 40);
    editServerName->setPlaceholderText(QStringLiteral("(名前未設定)"));
    editServerPorts = lineEdit(page, "editServerPorts", 200);
    editServerPorts->setPlaceholderText(QStringLiteral("27000@licsrv1,27000@licsrv2,27000@licsrv3"));
    editServerTimeZone = lineEdit(page, "editServerTimeZone", 40);
    editServerTimeZone->setPlaceholderText(QStringLiteral("JST (UTC+09:00)"));
    editServerNote = lineEdit(page, "editServerNote", 1000);
    btnServerAdd = button(page, "追加", "btnServerAdd");
    btnServerSave = button(page, "変更を保存", "btnServerSave");
    btnServerRetire = button(page, "廃止", "btnServerRetire");
    btnServerRestore = button(page, "再開", "btnServerRestore");

    auto* form = new QFormLayout;
    form->addRow(new QLabel(QStringLiteral("サーバー名"), page), editServerName);
    form->addRow(new QLabel(QStringLiteral("ポート@ホスト"), page), editServerPorts);
    form->addRow(new QLabel(QStringLiteral("タイムゾーン"), page), editServerTimeZone);
    form->addRow(new QLabel(QStringLiteral("備考"), page), editServerNote);
    auto* bar = new QHBoxLayout;
    for (QPushButton* b : {btnServerAdd, btnServerSave, btnServerRetire, btnServerRestore}) {
        bar->addWidget(b);
    }
    bar->addStretch();
    auto* hint =
        new QLabel(QStringLiteral("時刻は各サーバーのログのとおり (そのサーバーの現地時刻) に表示されます。"
                                  "廃止したサーバーの履歴は残ります。"),
                   page);
    hint->setWordWrap(true);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(QStringLiteral("ライセンスサーバー一覧"), page));
    layout->addWidget(gridLicServer, 1);
    layout->addLayout(form);
    layout->addLayout(bar);
    layout->addWidget(hint);

    // One handler serves every change of selection, by mouse, keyboard or code. fillServerGrid
    // blocks this signal and calls the handler itself.
    connect(gridLicServer, &QTableWidget::itemSelectionChanged, this, &TMainForm::gridLicServerSelect);
    connect(btnServerAdd, &QPushButton::clicked, this, &TMainForm::btnServerAddClick);
    connect(btnServerSave, &QPushButton::clicked, this, &TMainForm::btnServerSaveClick);
    connect(btnServerRetire, &QPushButton::clicked, this, [this] { setServerRetired(true); });
    connect(btnServerRestore, &QPushButton::clicked, this, [this] { setServerRetired(false); });
    // Nothing is selected yet, so this call empties the fields and disables the buttons for
    // saving, retiring and restoring. Only adding is possible from the start.
    gridLicServerSelect();
    return page;
}

// Returns a pointer into servers_, or null without a selection. It is valid only until
// fillServerGrid replaces the vector, so callers copy the key before anything that may refill the
// list.
const db::LicServer* TMainForm::selectedServer() const {
    const int row = gridLicServer->currentRow();
    // The current cell can outlive the selection, for example after a Ctrl+click that deselects
    // the row. Requiring both keeps the buttons from acting on a row that is not highlighted.
    if (row < 0 || !gridLicServer->item(row, 0)->isSelected()) {
        return nullptr;
    }
    // The server is found by the key stored in the cell, not by its row number, so the lookup does
    // not depend on the order of the grid.
    const int32_t key = gridLicServer->item(row, 0)->data(Qt::UserRole).toInt();
    const auto found = std::find_if(servers_.begin(), servers_.end(),
                                    [key](const db::LicServer& s) { return s.key == key; });
    return found == servers_.end() ? nullptr : &*found;
}

void TMainForm::ShowLicServers() {
    const db::LicServer* current = selectedServer();
    // The key is passed by value, so the selection survives the replacement of servers_ that
    // current points into.
    fillServerGrid(current != nullptr ? current->key : 0);
}

void TMainForm::fillServerGrid(int32_t selectKey) {
    if (!module_.RemoteConnected()) {
        module_.RemoteConnect();
    }
    // Read into a local before the grid is touched: if connecting or reading throws, the old rows
    // and the old servers_ remain and still match each other.
    std::vector<db::LicServer> servers = serverStore_->servers();
    {
        // Filling is not a choice of the operator's: the fields follow once, below.
        const QSignalBlocker quiet(gridLicServer);
        servers_ = std::move(servers);
        // From here until the rows are filled, the current row may have no item in column 0, which
        // selectedServer relies on. The blocker keeps the selection handler from running in that
        // gap.
        gridLicServer->clearContents();
        gridLicServer->setRowCount(static_cast<int>(servers_.size()));
        int selectRow = -1;
        for (size_t i = 0; i < servers_.size(); ++i) {
            const db::LicServer& s = servers_[i];
            const int row = static_cast<int>(i);
            const QString cells[5] = {licServerCaption(s), qs(s.ports), qs(s.timeZone), qs(s.note),
                                      s.retired ? QStringLiteral("廃止") : QStringLiteral("運用中")};
            for (int c = 0; c < 5; ++c) {
                auto* item = new QTableWidgetItem(cells[c]);
                item->setData(Qt::UserRole, s.key);
                // A retired server is greyed in all five cells; one without a name only in the
                // first, where the substitute caption stands.
                if (s.retired || (c == 0 && s.name.empty())) {
                    item->setForeground(palette().brush(QPalette::Disabled, QPalette::Text));
                }
                gridLicServer->setItem(row, c, item);
            }
            if (s.key == selectKey) {
                selectRow = row;
            }
        }
        // With selectKey 7 and that server in the third row, selectRow is 2. If no server has the
        // key, selection and current cell are both cleared, since either could otherwise stay on a
        // row that now shows another server.
        if (selectRow >= 0) {
            gridLicServer->selectRow(selectRow);
        } else {
            gridLicServer->clearSelection();
            gridLicServer->setCurrentCell(-1, -1);
        }
    }
    // Called directly because the grid's signal was blocked. This also brings stored values into
    // the fields when the same row stays selected.
    gridLicServerSelect();
}

void TMainForm::gridLicServerSelect() {
    const db::LicServer* s = selectedServer();
    // The field gets the stored name, not the caption of the list. A server without a name thus
    // shows an empty field with its placeholder, and the caption cannot be saved as a name.
    editServerName->setText(s != nullptr ? qs(s->name) : QString());
    editServerPorts->setText(s != nullptr ? qs(s->ports) : QString());
    editServerTimeZone->setText(s != nullptr ? qs(s->timeZone) : QString());
    editServerNote->setText(s != nullptr ? qs(s->note) : QString());
    btnServerSave->setEnabled(s != nullptr);
    // Retiring and restoring exclude each other: the selected server's state enables one of the
    // two, and without a selection neither.
    btnServerRetire->setEnabled(s != nullptr && !s->retired);
    btnServerRestore->setEnabled(s != nullptr && s->retired);
}

// Fills in only what the operator can type. The key and the retired flag keep their defaults, so
// saving an existing server has to set both. Both callers run this inside their try block, so an
// exception from normalising the ports becomes a message.
db::LicServer TMainForm::serverFromFields() const {
    db::LicServer s;
    s.name = editServerName->text().trimmed().toStdString();
    s.ports = db::normalizeServerPorts(editServerPorts->text().toStdString());
    s.timeZone = editServerTimeZone->text().trimmed().toStdString();
    s.note = editServerNote->text().trimmed().toStdString();
    return s;
}

void TMainForm::btnServerAddClick() {
    int32_t key = 0;
    try {
        // The fields are read before connecting, so input that throws is reported without opening
        // a connection.
        db::LicServer s = serverFromFields();
        if (!module_.RemoteConnected()) {
            module_.RemoteConnect();
        }
        key = serverStore_->add(s);
    } catch (const std::exception& e) {
        ui::TMessageBox::error(this, qs(e.what()));
        return;
    }
    // The key returned by the store selects the new row after the reload. A failed add returns
    // earlier, without refilling the grid, and the typed text stays.
    serverEdited(key);
}

void TMainForm::btnServerSaveClick() {
    const db::LicServer* current = selectedServer();
    if (current == nullptr) {
        return;
    }
    // Copied because serverEdited refills servers_, after which current no longer points to a
    // valid entry.
    const int32_t key = current->key;
    try {
        db::LicServer s = serverFromFields();
        if (s.name.empty()) {
            // Naming the first server is what this page is for; no server is left
            // without a name by an edit.
            throw kova::Error("ライセンスサーバー名を入力してください");
        }
        s.key = key;
        // The fields do not hold this flag; without the line, editing a retired server would pass
        // the default instead of its state.
        s.retired = current->retired;
        if (!module_.RemoteConnected()) {
            module_.RemoteConnect();
        }
        // The store receives the new values together with the row as this page last read it, so it
        // has both to compare with what is stored. Its ServerChanged is caught ahead of the
        // general handler, because only that case reloads the list.
        serverStore_->update(s, *current);
    } catch (const db::ServerChanged& e) {
        // The list shows what is stored now; the operator edits that again.
        ui::TMessageBox::error(this, qs(e.what()));
        serverEdited(key);
        return;
    } catch (const std::exception& e) {
        // Other failures do not reload, so the operator's text stays in the fields and can be
        // corrected.
        ui::TMessageBox::error(this, qs(e.what()));
        return;
    }
    serverEdited(key);
}

void TMainForm::setServerRetired(bool retired) {
    const db::LicServer* current = selectedServer();
    if (current == nullptr) {
        return;
    }
    const int32_t key = current->key;
    // Only retiring asks first; restoring skips the question because the condition stops at the
    // flag.
    if (retired && !ui::TMessageBox::confirm(
                       this, licServerCaption(*current) + QStringLiteral("を廃止しますか？\n"
                                                                         "廃止しても履歴は残ります。"))) {
        return;
    }
    try {
        if (!module_.RemoteConnected()) {
            module_.RemoteConnect();
        }
        serverStore_->setRetired(key, retired);
    } catch (const std::exception& e) {
        ui::TMessageBox::error(this, qs(e.what()));
        return;
    }
    serverEdited(key);
}

// The last step of every edit, reached after the store call has returned. It also serves a save
// that met a changed row, where the reload replaces the typed text.
void TMainForm::serverEdited(int32_t key) {
    // The report filters list the cache's servers: the next pass brings the change.
    SyncRequest = true;
    // A failed reload gets its own message and does not undo the edit. The sync request is already
    // set, and the previous rows stay in the grid.
    try {
        fillServerGrid(key);
    } catch (const std::exception& e) {
        ui::TMessageBox::error(this, qs(e.what()));
    }
}

}  // namespace kova::tool
