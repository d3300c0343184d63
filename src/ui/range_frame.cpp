/*
 * Builds the group box that narrows data by time of day, weekday, user, PC and license server, and
 * turns its state into an engine::TRangeFilter for the query or a line of text for people. Besides
 * the widgets it keeps three things: the weekday mask, the set of chosen server keys, and combo
 * positions waiting for their titles. LoadRegistry puts stored settings into the widgets without
 * touching the database; LoadParams then reads titles and servers and completes what had to wait.
 * User clicks run the slots, while code that sets widgets itself calls the matching slot or update
 * method afterwards.
 */
#include "ui/range_frame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTimeEdit>
#include <algorithm>
#include <array>
#include <map>

#include "core/error.h"
#include "core/text.h"
#include "db/attribute_store.h"
#include "db/server_store.h"
#include "db/tdbmodule.h"
#include "platform/window_state.h"
#include "ui/message_box.h"

namespace kova::ui {

namespace {

// Serve both as object names and as keys of the stored settings, so renaming one loses the stored
// tick. The order, Monday first, gives the weekday number as index + 1.
constexpr const char* kDayNames[7] = {"cboxMon", "cboxTue", "cboxWed", "cboxThu",
                                      "cboxFri", "cboxSat", "cboxSun"};
constexpr const char* kDayCaptions[7] = {"月", "火", "水", "木", "金", "土", "日"};

// Takes milliseconds since midnight, e.g. 32400000 gives 09:00. A time of day stays below
// 86400000, so the cast to int loses nothing.
QTime timeOf(int64_t ms) {
    return QTime::fromMSecsSinceStartOfDay(static_cast<int>(ms));
}

// The attribute number lives in the item data, not in the position: 0 is the name, 1 to 5 are the
// titled attributes. Gives -1 when nothing is selected.
int fieldNumber(const QComboBox* combo) {
    return combo->currentIndex() < 0 ? -1 : combo->currentData().toInt();
}

}  // namespace

TframeRange::TframeRange(QWidget* parent) : QGroupBox(QStringLiteral("絞り込み条件"), parent) {
    // The object names set here are the same words SaveRegistry and LoadRegistry append to their
    // prefix.
    auto make = [this]<typename W>(W* w, const char* name) {
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };
    radioFull = make(new QRadioButton(QStringLiteral("終日"), this), "radioFull");
    radioRange = make(new QRadioButton(QStringLiteral("時間帯"), this), "radioRange");
    dtBegin = make(new QTimeEdit(timeOf(engine::TRangeFilter::defaultBeginTime), this), "dtBegin");
    dtEnd = make(new QTimeEdit(timeOf(engine::TRangeFilter::defaultEndTime), this), "dtEnd");
    cboxWeek = make(new QCheckBox(QStringLiteral("曜日"), this), "cboxWeek");
    for (int i = 0; i < 7; ++i) {
        cboxDays[i] = make(new QCheckBox(QString::fromUtf8(kDayCaptions[i]), this), kDayNames[i]);
    }
    cboxUser = make(new QCheckBox(QStringLiteral("ユーザー情報"), this), "cboxUser");
    comboUser = make(new QComboBox(this), "comboUser");
    comboUserValue = make(new QComboBox(this), "comboUserValue");
    cboxPC = make(new QCheckBox(QStringLiteral("PC情報"), this), "cboxPC");
    comboPC = make(new QComboBox(this), "comboPC");
    comboPCValue = make(new QComboBox(this), "comboPCValue");
    cboxServer = make(new QCheckBox(QStringLiteral("ライセンスサーバー"), this), "cboxServer");
    clServer = make(new QListWidget(this), "clServer");

    radioFull->setChecked(true);
    for (QTimeEdit* t : {dtBegin, dtEnd}) {
        t->setDisplayFormat(QStringLiteral("HH:mm"));
        t->setEnabled(false);
    }
    for (QCheckBox* d : cboxDays) {
        d->setEnabled(false);
    }
    // The name entry carries number 0 and is there before any database is read, so each combo has
    // a valid selection from the start.
    comboUser->addItem(QStringLiteral("ユーザー名"), 0);
    comboPC->addItem(QStringLiteral("PC名"), 0);
    for (QComboBox* c : {comboUserValue, comboPCValue}) {
        c->setEditable(true);
        // Text typed as a pattern stays in the edit line and does not join the list of known
        // values.
        c->setInsertPolicy(QComboBox::NoInsert);
        c->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        c->setMinimumContentsLength(8);
    }
    for (QComboBox* c : {comboUser, comboUserValue, comboPC, comboPCValue}) {
        c->setEnabled(false);
    }
    clServer->setEnabled(false);

    auto* grid = new QGridLayout(this);
    auto* band = new QHBoxLayout;
    band->addWidget(radioFull);
    band->addWidget(radioRange);
    band->addWidget(dtBegin);
    band->addWidget(new QLabel(QStringLiteral("～"), this));
    band->addWidget(dtEnd);
    band->addStretch();
    grid->addLayout(band, 0, 0, 1, 3);
    auto* week = new QHBoxLayout;
    week->addWidget(cboxWeek);
    for (QCheckBox* d : cboxDays) {
        week->addWidget(d);
    }
    week->addStretch();
    grid->addLayout(week, 1, 0, 1, 3);
    grid->addWidget(cboxUser, 2, 0);
    grid->addWidget(comboUser, 2, 1);
    grid->addWidget(comboUserValue, 2, 2);
    grid->addWidget(cboxPC, 3, 0);
    grid->addWidget(comboPC, 3, 1);
    grid->addWidget(comboPCValue, 3, 2);
    grid->addWidget(cboxServer, 4, 0, Qt::AlignTop);
    grid->addWidget(clServer, 4, 1, 1, 2);
    grid->setColumnStretch(2, 1);
    // The list is still empty and the box unticked, so this hides the server row until loadServers
    // or LoadRegistry gives a reason to show it.
    updateServerRow();

    // clicked comes from the user and not from setChecked, which is why LoadRegistry has to run
    // radioClick and cboxWeekClick itself.
    connect(radioFull, &QRadioButton::clicked, this, &TframeRange::radioClick);
    connect(radioRange, &QRadioButton::clicked, this, &TframeRange::radioClick);
    connect(cboxWeek, &QCheckBox::clicked, this, &TframeRange::cboxWeekClick);
    for (QCheckBox* d : cboxDays) {
        connect(d, &QCheckBox::clicked, this, &TframeRange::weekdayClick);
    }
    connect(cboxUser, &QCheckBox::clicked, this, &TframeRange::cboxUserClick);
    connect(cboxPC, &QCheckBox::clicked, this, &TframeRange::cboxPCClick);
    connect(cboxServer, &QCheckBox::clicked, this, &TframeRange::cboxServerClick);
    connect(clServer, &QListWidget::itemChanged, this, &TframeRange::serverItemChanged);
    // activated is likewise sent for the user's choice alone. Setting the index from code, as
    // loadTitles does, therefore does not refill the value list and wipe a pattern.
    connect(comboUser, &QComboBox::activated, this, [this] { guarded([this] { comboUserChange(); }); });
    connect(comboPC, &QComboBox::activated, this, [this] { guarded([this] { comboPCChange(); }); });
}

int64_t TframeRange::BeginTime() const {
    return dtBegin->time().msecsSinceStartOfDay();
}

int64_t TframeRange::EndTime() const {
    return dtEnd->time().msecsSinceStartOfDay();
}

// Values are copied even when their switch is off; the flags timeBand, weekFilter, userFilter and
// pcFilter tell which ones count. Servers have no flag: an empty list stands for the unticked box.
engine::TRangeFilter TframeRange::filter() const {
    engine::TRangeFilter f;
    f.timeBand = radioRange->isChecked();
    f.beginTime = BeginTime();
    f.endTime = EndTime();
    f.weekFilter = cboxWeek->isChecked();
    f.sWeek = sWeek;
    f.userFilter = cboxUser->isChecked();
    // With nothing selected fieldNumber gives -1, which becomes 0, so the pattern goes against the
    // name.
    f.userField = std::max(0, fieldNumber(comboUser));
    f.userPattern = comboUserValue->currentText().toStdString();
    f.pcFilter = cboxPC->isChecked();
    f.pcField = std::max(0, fieldNumber(comboPC));
    f.pcPattern = comboPCValue->currentText().toStdString();
    if (cboxServer->isChecked()) {
        f.servers.assign(chosen_.begin(), chosen_.end());
    }
    return f;
}

// Puts the active conditions into one line, e.g. "時間帯 09:00～18:00 / 曜日 月・水". The text follows the
// widgets and chosen_, so it describes what filter() would return at the same moment.
QString TframeRange::description() const {
    QStringList parts;
    if (radioRange->isChecked()) {
        parts << QStringLiteral("時間帯 ") + dtBegin->time().toString(QStringLiteral("HH:mm")) +
                     QStringLiteral("～") + dtEnd->time().toString(QStringLiteral("HH:mm"));
    }
    if (cboxWeek->isChecked()) {
        QStringList days;
        for (QCheckBox* day : cboxDays) {
            if (day->isChecked()) {
                days << day->text();
            }
        }
        parts << QStringLiteral("曜日 ") + days.join(QStringLiteral("・"));
    }
    if (cboxUser->isChecked()) {
        parts << comboUser->currentText() + QStringLiteral(" ") + comboUserValue->currentText();
    }
    if (cboxPC->isChecked()) {
        parts << comboPC->currentText() + QStringLiteral(" ") + comboPCValue->currentText();
    }
    // A ticked box with no server chosen is left out, since filter() hands over an empty list in
    // that case too.
    if (cboxServer->isChecked() && !chosen_.empty()) {
        QStringList names;
        for (int32_t key : chosen_) {
            const auto known = std::find_if(serverNames_.begin(), serverNames_.end(),
                                            [key](const auto& entry) { return entry.first == key; });
            // A chosen key can lack a name when the list is not loaded or no longer has that
            // server; key 7 then reads "#7".
            names << (known != serverNames_.end() ? known->second
                                                  : QStringLiteral("#") + QString::number(key));
        }
        parts << QStringLiteral("ライセンスサーバー ") + names.join(QStringLiteral("・"));
    }
    return parts.isEmpty() ? QStringLiteral("絞り込みなし") : parts.join(QStringLiteral(" / "));
}

void TframeRange::radioClick() {
    const bool band = radioRange->isChecked();
    dtBegin->setEnabled(band);
    dtEnd->setEnabled(band);
}

// Rebuilds the mask from scratch out of the day boxes. With Monday and Wednesday ticked it is
// weekdayBit(1) | weekdayBit(3). Whether the mask applies is decided by cboxWeek, not here.
void TframeRange::updateWeek() {
    sWeek = 0;
    for (int i = 0; i < 7; ++i) {
        if (cboxDays[i]->isChecked()) {
            sWeek |= engine::weekdayBit(i + 1);
        }
    }
}

// The day boxes are greyed out but keep their ticks, so turning the condition off and on again
// brings back the same days.
void TframeRange::cboxWeekClick() {
    for (QCheckBox* d : cboxDays) {
        d->setEnabled(cboxWeek->isChecked());
    }
    updateWeek();
}

void TframeRange::weekdayClick() {
    updateWeek();
}

// Either direction of the click refills the value list through comboUserChange, which also empties
// the pattern.
void TframeRange::cboxUserClick() {
    const bool on = cboxUser->isChecked();
    comboUser->setEnabled(on);
    comboUserValue->setEnabled(on);
    guarded([this] { comboUserChange(); });
}

void TframeRange::cboxPCClick() {
    const bool on = cboxPC->isChecked();
    comboPC->setEnabled(on);
    comboPCValue->setEnabled(on);
    guarded([this] { comboPCChange(); });
}

void TframeRange::cboxServerClick() {
    updateServerRow();
}

// Goes over all rows instead of the changed one, and touches just the keys that have a row. With 2
// and 9 chosen and rows for 2 and 3, ticking 3 gives 2, 3, 9: the key without a row survives.
void TframeRange::serverItemChanged() {
    for (int i = 0; i < clServer->count(); ++i) {
        const QListWidgetItem* item = clServer->item(i);
        const int32_t key = item->data(Qt::UserRole).toInt();
        if (item->checkState() == Qt::Checked) {
            chosen_.insert(key);
        } else {
            chosen_.erase(key);
        }
    }
}

void TframeRange::setChosen(std::set<int32_t> keys) {
    chosen_ = std::move(keys);
    // Without the blocker the first changed row would run serverItemChanged while later rows still
    // show their old state. Choosing 2 and 3 in an unticked list would tick 2, read 3 as unticked
    // and drop it.
    const QSignalBlocker quiet(clServer);
    for (int i = 0; i < clServer->count(); ++i) {
        QListWidgetItem* item = clServer->item(i);
        item->setCheckState(chosen_.count(item->data(Qt::UserRole).toInt()) != 0 ? Qt::Checked
                                                                                 : Qt::Unchecked);
    }
}

// With one server or none there is nothing to choose, so the row is hidden, unless the box is
// ticked: a restored choice must stay visible to be turned off.
void TframeRange::updateServerRow() {
    const bool shown = clServer->count() > 1 || cboxServer->isChecked();
    cboxServer->setVisible(shown);
    clServer->setVisible(shown);
    clServer->setEnabled(cboxServer->isChecked());
}

// Reads the servers first and rebuilds the list afterwards, so a failing database leaves rows and
// names untouched. A store that is not available is no failure: the list is then emptied.
void TframeRange::loadServers() {
    if (module_ == nullptr) {
        return;
    }
    std::vector<db::LicServer> servers;
    try {
        if (!module_->LocalConnected()) {
            module_->LocalConnect();
        }
        db::ServerStore store(module_->dbLocal);
        if (store.available()) {
            servers = store.servers();
        }
    } catch (const std::exception&) {
        return;  // the list stays as it was; the next load tries again
    }
    {
        // New rows have no check state yet and would count as unticked, so serverItemChanged would
        // erase their keys from chosen_ while the list is being filled.
        const QSignalBlocker quiet(clServer);
        clServer->clear();
        serverNames_.clear();
        for (const db::LicServer& s : servers) {
            const QString name =
                s.name.empty() ? QStringLiteral("(名前未設定)") : QString::fromStdString(s.name);
            QString caption = name;
            if (!s.timeZone.empty()) {
                caption += QStringLiteral(" (") + QString::fromStdString(s.timeZone) + QStringLiteral(")");
            }
            if (s.retired) {
                caption += QStringLiteral(" [廃止]");
            }
            auto* item = new QListWidgetItem(caption, clServer);
            item->setData(Qt::UserRole, s.key);
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setToolTip(QString::fromStdString(s.ports));
            // Keeps the bare name for description(); time zone and retired mark belong to the
            // row's caption.
            serverNames_.emplace_back(s.key, name);
        }
    }
    // Gives the new rows their check boxes and ticks from the keys kept across the reload. Keys
    // without a row stay in chosen_.
    setChosen(chosen_);
    // Up to four servers without a scroll bar; more scroll.
    const int rows = std::clamp(clServer->count(), 1, 4);
    // An empty list has no row to measure, so the font height stands in.
    const int rowHeight =
        clServer->count() > 0 ? clServer->sizeHintForRow(0) : clServer->fontMetrics().height();
    // Six servers with a row height of 17 and a frame of 1 give 4 * 19 + 2 + 2 = 80 pixels.
    clServer->setFixedHeight(rows * (rowHeight + 2) + 2 * clServer->frameWidth() + 2);
    updateServerRow();
}

// Runs a database read from within a slot and shows a std::exception as a message, because an
// exception must not leave a slot into Qt's event loop.
template <typename Refresh>
void TframeRange::guarded(Refresh refresh) {
    try {
        refresh();
    } catch (const std::exception& e) {
        TMessageBox::error(this, QString::fromStdString(e.what()));
    }
}

// Offers the cached values of the selected attribute. The list is emptied first, so old values of
// another attribute never remain, even when there is no selection or the read throws. Exceptions
// go to the caller, which wraps the call in guarded.
void TframeRange::fillValues(const QComboBox* attribute, QComboBox* list, db::AttributeStore::Kind kind) {
    list->clear();
    const int n = fieldNumber(attribute);
    if (n < 0 || module_ == nullptr) {
        return;
    }
    if (!module_->LocalConnected()) {
        module_->LocalConnect();
    }
    db::AttributeStore cache(module_->dbLocal, kind);
    for (const std::string& value : cache.values(n)) {
        list->addItem(QString::fromStdString(value));
    }
    // Adding to an empty combo selects the first item. Undoing that keeps the first value from
    // becoming a pattern nobody chose.
    list->setCurrentIndex(-1);
    list->clearEditText();
}

void TframeRange::comboUserChange() {
    fillValues(comboUser, comboUserValue, db::AttributeStore::Kind::User);
}

void TframeRange::comboPCChange() {
    fillValues(comboPC, comboPCValue, db::AttributeStore::Kind::Pc);
}

// Rebuilds one attribute combo and restores its selection by position. A position left waiting by
// LoadRegistry wins over the current one and is used up here.
void TframeRange::loadTitles(QComboBox* combo, const QString& nameEntry, db::AttributeStore::Kind kind,
                             int& pending) {
    const int keep = pending >= 0 ? pending : combo->currentIndex();
    pending = -1;
    combo->clear();
    combo->addItem(nameEntry, 0);
    try {
        // The titles are reference data edited on the server: read there when it is up,
        // so that a caption just typed is offered before the cache has it.
        db::AttributeStore store(module_->RemoteConnected() ? module_->dbRemote : module_->dbLocal, kind);
        const std::array<std::string, 5> titles = store.titles();
        for (int n = 1; n <= 5; ++n) {
            // Blank titles get no entry, so position and number can differ: with titles 1 and 3
            // alone, position 2 carries number 3.
            const std::string title = kova::trim(titles[static_cast<size_t>(n - 1)]);
            if (!title.empty()) {
                combo->addItem(QString::fromStdString(title), n);
            }
        }
    } catch (const std::exception&) {
        // The list then offers the name entry alone.
    }
    // A position past the end selects nothing. A kept 3 fits the name plus three titles, but not
    // the name plus two.
    combo->setCurrentIndex(keep < combo->count() ? keep : -1);
}

void TframeRange::LoadParams() {
    if (module_ == nullptr) {
        return;
    }
    // loadTitles does not connect by itself, so the local database is opened here before it may
    // fall back to it.
    try {
        if (!module_->LocalConnected()) {
            module_->LocalConnect();
        }
    } catch (const std::exception&) {
        // The lists then offer the name entries alone.
    }
    loadTitles(comboUser, QStringLiteral("ユーザー名"), db::AttributeStore::Kind::User, pendingUser_);
    loadTitles(comboPC, QStringLiteral("PC名"), db::AttributeStore::Kind::Pc, pendingPC_);
    loadServers();
}

// Brings a single edited title into the combo without reading the database. An empty title removes
// the entry.
void TframeRange::setAttributeTitle(bool pc, int n, const QString& title) {
    QComboBox* combo = pc ? comboPC : comboUser;
    if (n < 1 || n > 5 || (pc ? pendingPC_ : pendingUser_) >= 0) {
        return;  // the lists are not loaded yet; LoadParams will read the title
    }
    // Sorted by number, so the name (0) stays first and a new title lands where loadTitles would
    // put it.
    std::map<int, QString> entries;
    for (int i = 0; i < combo->count(); ++i) {
        entries[combo->itemData(i).toInt()] = combo->itemText(i);
    }
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty()) {
        entries.erase(n);
    } else {
        entries[n] = trimmed;
    }
    // Remembered by number because positions shift: with entries 0, 1, 3 and 3 selected, adding
    // title 2 moves it from position 2 to 3. If the selected title was removed, findData gives -1
    // and nothing is selected.
    const int selected = fieldNumber(combo);
    const QSignalBlocker quiet(combo);
    combo->clear();
    for (const auto& [number, text] : entries) {
        combo->addItem(text, number);
    }
    combo->setCurrentIndex(combo->findData(selected));
}

void TframeRange::SaveRegistry(platform::TWindowState& reg, const QString& prefix) const {
    // The value is the reverse of what the key suggests: 0 means the whole day, 1 the time band.
    // LoadRegistry reads it the same way.
    reg.writeInteger(prefix + "radioFull", radioFull->isChecked() ? 0 : 1);
    reg.writeTime(prefix + "dtBegin", TDateTime::fromMilliseconds(BeginTime()));
    reg.writeTime(prefix + "dtEnd", TDateTime::fromMilliseconds(EndTime()));
    reg.writeBool(prefix + "cboxWeek", cboxWeek->isChecked());
    for (int i = 0; i < 7; ++i) {
        reg.writeBool(prefix + kDayNames[i], cboxDays[i]->isChecked());
    }
    reg.writeBool(prefix + "cboxUser", cboxUser->isChecked());
    // Stores the position in the list, not the attribute number; LoadRegistry and loadTitles treat
    // it as a position too.
    reg.writeInteger(prefix + "comboUser", comboUser->currentIndex());
    reg.writeString(prefix + "comboUserValue", comboUserValue->currentText());
    reg.writeBool(prefix + "cboxPC", cboxPC->isChecked());
    reg.writeInteger(prefix + "comboPC", comboPC->currentIndex());
    reg.writeString(prefix + "comboPCValue", comboPCValue->currentText());
    QStringList keys;
    // The tick of cboxServer has no key of its own. An empty string stands for unticked, so a
    // choice under an unticked box is not stored.
    if (cboxServer->isChecked()) {
        for (int32_t key : chosen_) {
            keys << QString::number(key);
        }
    }
    reg.writeString(prefix + "clServer", keys.join(QLatin1Char(',')));
}

void TframeRange::LoadRegistry(const platform::TWindowState& reg, const QString& prefix) {
    // Whatever happens below, the pickers follow the radio buttons.
    struct Finish {
        TframeRange* f;
        ~Finish() { f->radioClick(); }
    } finish{this};

    if (reg.readInteger(prefix + "radioFull") != 0) {
        radioRange->setChecked(true);
    } else {
        radioFull->setChecked(true);
    }
    // Times of day only, whatever date the stored value carries.
    dtBegin->setTime(timeOf(reg.readTime(prefix + "dtBegin").timeOfDayMs()));
    dtEnd->setTime(timeOf(reg.readTime(prefix + "dtEnd").timeOfDayMs()));
    cboxWeek->setChecked(reg.readBool(prefix + "cboxWeek"));
    for (int i = 0; i < 7; ++i) {
        cboxDays[i]->setChecked(reg.readBool(prefix + kDayNames[i]));
    }
    // Must come after the day boxes are set, as it computes sWeek from them and enables them to
    // match cboxWeek.
    cboxWeekClick();
    // Restores one attribute condition without calling its click slot, which would refill the list
    // and wipe the stored pattern. Before LoadParams the combo has one entry, so a stored position
    // 3 selects nothing and waits in the pending field.
    auto restore = [&](QCheckBox* box, QComboBox* combo, QComboBox* value, const char* boxName,
                       const char* comboName, const char* valueName) {
        box->setChecked(reg.readBool(prefix + boxName));
        combo->setEnabled(box->isChecked());
        const int index = reg.readInteger(prefix + comboName);
        combo->setCurrentIndex(index >= 0 && index < combo->count() ? index : -1);
        // A title entry waits for the titles: selecting nothing now would match the
        // pattern against the name instead.
        (combo == comboPC ? pendingPC_ : pendingUser_) = index >= combo->count() ? index : -1;
        value->setEnabled(box->isChecked());
        value->setEditText(reg.readString(prefix + valueName));
    };
    restore(cboxUser, comboUser, comboUserValue, "cboxUser", "comboUser", "comboUserValue");
    restore(cboxPC, comboPC, comboPCValue, "cboxPC", "comboPC", "comboPCValue");
    std::set<int32_t> keys;
    for (const QString& part :
         reg.readString(prefix + "clServer").split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const int key = part.trimmed().toInt(&ok);
        // Parts that are not positive numbers are skipped: "2, 5,x,0" gives 2 and 5.
        if (ok && key > 0) {
            keys.insert(key);
        }
    }
    // Has to read keys before the next line moves them away. The keys may have no rows yet;
    // loadServers ticks them once the list is there.
    cboxServer->setChecked(!keys.empty());
    setChosen(std::move(keys));
    updateServerRow();
}

}  // namespace kova::ui
