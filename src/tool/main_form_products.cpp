// The products on the basic options page: the history of the licences owned of the
// selected product, and its changes.
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIntValidator>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>
#include <optional>

#include "core/error.h"
#include "db/product_store.h"
#include "tool/main_form.h"
#include "tool/table_model.h"
#include "ui/message_box.h"

namespace kova::tool {

namespace {

// Only year, month and day are carried over, so a time of day in the argument is dropped.
QDate qdate(TDateTime day) {
    const DateTimeParts p = day.parts();
    return {p.year, p.month, p.day};
}

TDateTime dayOf(const QDate& d) {
    return TDateTime::fromParts(d.year(), d.month(), d.day());
}

// The first change of a product keeps, from this day, the count it had before any change.
const TDateTime kEarliest = TDateTime::fromParts(1900, 1, 1);

// The count typed: a whole number, or a message for the operator.
int32_t typedCount(const QLineEdit* edit) {
    // Text that is empty, holds letters or exceeds the range of int leaves ok false and ends in
    // the same message, while " 12 " is trimmed and gives 12. The callers run this inside their
    // try block, which turns the exception into a message box.
    bool ok = false;
    const int n = edit->text().trimmed().toInt(&ok);
    if (!ok) {
        throw Error("保有数を入力してください");
    }
    return n;
}

}  // namespace

QWidget* TMainForm::buildLicenceHistory(QWidget* parent) {
    groupLicenceHistory = new QGroupBox(QStringLiteral("保有数の履歴"), parent);
    groupLicenceHistory->setObjectName(QStringLiteral("groupLicenceHistory"));
    labelLicenceProduct = new QLabel(groupLicenceHistory);
    labelLicenceProduct->setObjectName(QStringLiteral("labelLicenceProduct"));
    gridLicenceHistory = new QTableWidget(0, 2, groupLicenceHistory);
    gridLicenceHistory->setObjectName(QStringLiteral("gridLicenceHistory"));
    gridLicenceHistory->setHorizontalHeaderLabels({QStringLiteral("適用日"), QStringLiteral("保有数")});
    gridLicenceHistory->horizontalHeader()->setStretchLastSection(true);
    gridLicenceHistory->setColumnWidth(0, 120);
    gridLicenceHistory->setSelectionBehavior(QAbstractItemView::SelectRows);
    gridLicenceHistory->setSelectionMode(QAbstractItemView::SingleSelection);
    gridLicenceHistory->setEditTriggers(QAbstractItemView::NoEditTriggers);
    gridLicenceHistory->verticalHeader()->setVisible(false);

    dateLicenceFrom = new QDateEdit(groupLicenceHistory);
    dateLicenceFrom->setObjectName(QStringLiteral("dateLicenceFrom"));
    dateLicenceFrom->setCalendarPopup(true);
    dateLicenceFrom->setDisplayFormat(QStringLiteral("yyyy/MM/dd"));
    // This is the day that marks a product's initial entry. Selecting that entry can therefore put
    // 1900/01/01 into the field unchanged, and no earlier day can be entered.
    dateLicenceFrom->setMinimumDate(qdate(kEarliest));
    dateLicenceFrom->setDate(qdate(licenceToday()));
    editLicenceCount = new QLineEdit(groupLicenceHistory);
    editLicenceCount->setObjectName(QStringLiteral("editLicenceCount"));
    // The validator filters keystrokes only. An unfinished text such as an empty field or a lone
    // minus sign can still be there when a button is clicked, which is why typedCount parses and
    // checks again.
    editLicenceCount->setValidator(new QIntValidator(editLicenceCount));
    editLicenceCount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    btnLicenceSet = new QPushButton(QStringLiteral("保有数を変更"), groupLicenceHistory);
    btnLicenceSet->setObjectName(QStringLiteral("btnLicenceSet"));
    btnLicenceFix = new QPushButton(QStringLiteral("選択した変更を修正"), groupLicenceHistory);
    btnLicenceFix->setObjectName(QStringLiteral("btnLicenceFix"));
    btnLicenceRemove = new QPushButton(QStringLiteral("選択した変更を削除"), groupLicenceHistory);
    btnLicenceRemove->setObjectName(QStringLiteral("btnLicenceRemove"));

    auto* fields = new QGridLayout;
    fields->addWidget(new QLabel(QStringLiteral("適用日"), groupLicenceHistory), 0, 0);
    fields->addWidget(dateLicenceFrom, 0, 1);
    fields->addWidget(new QLabel(QStringLiteral("保有数"), groupLicenceHistory), 1, 0);
    fields->addWidget(editLicenceCount, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnLicenceSet);
    buttons->addWidget(btnLicenceFix);
    buttons->addWidget(btnLicenceRemove);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(groupLicenceHistory);
    layout->addWidget(labelLicenceProduct);
    layout->addWidget(gridLicenceHistory, 1);
    layout->addLayout(fields);
    layout->addLayout(buttons);

    // The product grid must already have its model here: the selection model belongs to the model
    // set on the view, and setting another one later would replace it and leave this connection
    // behind.
    connect(DBAdvGrid1->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] {
        // A product chosen anew starts from today and its present count.
        dateLicenceFrom->setDate(qdate(licenceToday()));
        ShowLicenceHistory();
    });
    // The signal carries the new and the previous cell, and the lambda takes only the first
    // argument, the new row. It also fires when the current cell moves within a row, which loads
    // the same change into the fields again.
    connect(gridLicenceHistory, &QTableWidget::currentCellChanged, this,
            [this](int row) { licenceHistoryRowSelected(row); });
    connect(btnLicenceSet, &QPushButton::clicked, this, &TMainForm::btnLicenceSetClick);
    connect(btnLicenceFix, &QPushButton::clicked, this, &TMainForm::btnLicenceFixClick);
    connect(btnLicenceRemove, &QPushButton::clicked, this, &TMainForm::btnLicenceRemoveClick);
    return groupLicenceHistory;
}

// A default-constructed licenceToday_ means that no day has been set, and the clock decides.
// Otherwise the day set counts as today for the whole group. Both ways the time is cut off, so the
// store is handed a plain day.
TDateTime TMainForm::licenceToday() const {
    return licenceToday_ == TDateTime{} ? TDateTime::now().date() : licenceToday_.date();
}

// The view's row is used directly as a row of tblProduct, so the grid must show that model without
// sorting or filtering in between. No current row gives an empty string, which the callers treat
// as no product.
QString TMainForm::selectedProduct() const {
    const int row = DBAdvGrid1->currentIndex().row();
    return row < 0 ? QString() : tblProduct->value(row, QStringLiteral("PRODUCT")).toString();
}

// Rebuilds the group for the current product: the old rows, licenceChanges_ and licenceProduct_
// are replaced first, then the history is read. If reading fails, grid and licenceChanges_ both
// stay empty, so no row of the previous product can be corrected or removed under the new name.
void TMainForm::ShowLicenceHistory() {
    const QString product = selectedProduct();
    {
        // Removing the current row would otherwise report a cell change to
        // licenceHistoryRowSelected while licenceChanges_ still holds the previous product's
        // entries.
        const QSignalBlocker quiet(gridLicenceHistory);
        gridLicenceHistory->setRowCount(0);
    }
    licenceChanges_.clear();
    licenceProduct_ = product;
    labelLicenceProduct->setText(product.isEmpty() ? QStringLiteral("製品を選択してください") : product);
    // The count comes from the rows tblProduct has in memory, so after a write the table must be
    // refreshed before this runs. No product or a NULL count gives an invalid variant and empties
    // the field.
    const QVariant present =
        product.isEmpty() ? QVariant()
                          : tblProduct->value(DBAdvGrid1->currentIndex().row(), QStringLiteral("LICENCE"));
    editLicenceCount->setText(present.isValid() ? present.toString() : QString());
    // Asks whether the group itself is hidden, not whether its page is on screen. The history is
    // thus loaded behind another page too, but a hidden group causes no query.
    if (product.isEmpty() || !groupLicenceHistory->isVisibleTo(groupLicenceHistory->parentWidget())) {
        return;
    }
    try {
        licenceChanges_ = productStore_->licenceChanges(product.toStdString());
    } catch (const std::exception& e) {
        ui::TMessageBox::error(this, QString::fromStdString(e.what()));
        return;
    }
    const QSignalBlocker quiet(gridLicenceHistory);
    // Row i of the grid is entry i of licenceChanges_. Selecting, correcting and removing all
    // index the vector by grid row, so the grid must not be sorted or filtered on its own.
    gridLicenceHistory->setRowCount(static_cast<int>(licenceChanges_.size()));
    for (size_t i = 0; i < licenceChanges_.size(); ++i) {
        const db::LicenceChange& c = licenceChanges_[i];
        // An entry from 1900/01/01 is shown as the initial count instead of as a date; one from
        // 2024/04/01 is shown as 2024/04/01.
        const QString day = c.validFrom <= kEarliest
                                ? QStringLiteral("（当初）")
                                : qdate(c.validFrom).toString(QStringLiteral("yyyy/MM/dd"));
        auto* count = new QTableWidgetItem(QString::number(c.licence));
        count->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        gridLicenceHistory->setItem(static_cast<int>(i), 0, new QTableWidgetItem(day));
        gridLicenceHistory->setItem(static_cast<int>(i), 1, count);
    }
    // Leaves no current row, so correcting or removing needs a deliberate choice. The blocker is
    // still active, and the fields keep the present count set above.
    gridLicenceHistory->setCurrentCell(-1, -1);
}

void TMainForm::licenceHistoryRowSelected(int row) {
    // Clearing the current cell arrives here as row -1; the fields then keep what they show.
    if (row < 0 || row >= static_cast<int>(licenceChanges_.size())) {
        return;
    }
    const db::LicenceChange& c = licenceChanges_[static_cast<size_t>(row)];
    dateLicenceFrom->setDate(qdate(c.validFrom));
    editLicenceCount->setText(QString::number(c.licence));
}

// The refresh resets the model, which drops the grid's current row, so the product is looked up
// again by name. The argument can be licenceProduct_ itself, which ShowLicenceHistory overwrites;
// it is therefore read only before that call.
void TMainForm::licenceWritten(const QString& product) {
    tblProduct->refresh();
    const int row = product.isEmpty() ? -1 : tblProduct->findRow(QStringLiteral("PRODUCT"), product);
    if (row >= 0) {
        DBAdvGrid1->setCurrentIndex(tblProduct->index(row, 0));
    }
    // Needed when the product is no longer found: no row is current then, and the group has to be
    // emptied.
    ShowLicenceHistory();
}

void TMainForm::btnLicenceSetClick() {
    const QString product = selectedProduct();
    try {
        if (product.isEmpty()) {
            throw Error("製品を選択してください");
        }
        // A missing product, a bad count and a refusal by the store all end in the same handler,
        // which leaves the typed values in place for another try.
        productStore_->setLicenceFrom(product.toStdString(), typedCount(editLicenceCount),
                                      dayOf(dateLicenceFrom->date()), licenceToday());
    } catch (const std::exception& e) {
        ui::TMessageBox::error(this, QString::fromStdString(e.what()));
        return;
    }
    SyncRequest = true;
    licenceWritten(product);
}

void TMainForm::btnLicenceFixClick() {
    const int row = gridLicenceHistory->currentRow();
    try {
        if (row < 0 || row >= static_cast<int>(licenceChanges_.size())) {
            throw Error("修正する変更を選択してください");
        }
        const db::LicenceChange c = licenceChanges_[static_cast<size_t>(row)];
        // The change is identified by its product and its day as loaded, and the date field
        // supplies the new day. With the entry of 2024/04/01 selected and 2024/05/01 in the field,
        // both days are passed.
        productStore_->correctLicenceChange(c.product, c.validFrom, dayOf(dateLicenceFrom->date()),
                                            typedCount(editLicenceCount), licenceToday());
    } catch (const std::exception& e) {
        ui::TMessageBox::error(this, QString::fromStdString(e.what()));
        return;
    }
    SyncRequest = true;
    // Returns to the product whose history is listed, the one the corrected change was read for.
    licenceWritten(licenceProduct_);
}

void TMainForm::btnLicenceRemoveClick() {
    const int row = gridLicenceHistory->currentRow();
    if (row < 0 || row >= static_cast<int>(licenceChanges_.size())) {
        ui::TMessageBox::error(this, QStringLiteral("削除する変更を選択してください"));
        return;
    }
    // A copy, so that the change named in the question is the one removed, even if licenceChanges_
    // is rebuilt before the answer.
    const db::LicenceChange c = licenceChanges_[static_cast<size_t>(row)];
    // Taken from the grid so that the question names the initial entry the way the list does, not
    // as 1900/01/01.
    const QString day = gridLicenceHistory->item(row, 0)->text();
    if (!ui::TMessageBox::confirm(this, QString::fromStdString(c.product) + QStringLiteral(" の ") + day +
                                            QStringLiteral(" からの保有数 ") + QString::number(c.licence) +
                                            QStringLiteral(" を削除しますか？"))) {
        return;
    }
    try {
        productStore_->removeLicenceChange(c.product, c.validFrom, licenceToday());
    } catch (const std::exception& e) {
        ui::TMessageBox::error(this, QString::fromStdString(e.what()));
        return;
    }
    SyncRequest = true;
    licenceWritten(licenceProduct_);
}

}  // namespace kova::tool
