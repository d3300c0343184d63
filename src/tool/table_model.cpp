/*
 * Presents a database reference table to Qt views as an editable grid. All rows are read into
 * memory at once, and display, lookup and comparison work on that copy, while an edit or removal
 * goes to the store first and changes the copy only when the store accepts it. Each shown column
 * is tied at construction to a position in the store's row, so rows keep all store columns,
 * including those not shown. The first store column is the key that identifies a row for writing.
 * Listeners learn of a successful change through posted().
 */
#include "tool/table_model.h"

#include <QBrush>
#include <QColor>

#include "core/error.h"
#include "db/reference_table.h"
#include "ui/message_box.h"

namespace kova::tool {

namespace {

QString textOf(const db::Value& v) {
    return QString::fromStdString(db::Field(v).asString());
}

}  // namespace

// Translates shown columns into store positions: if the store has PRODUCT, NAME, LICENCE and only
// LICENCE is shown, storeColumn_ is {2}. A field the store lacks throws here, so data and setData
// can use the positions unchecked. The store is held by reference and must outlive the model.
TableModel::TableModel(db::ReferenceTable& store, std::vector<Column> columns, QObject* parent)
    : QAbstractTableModel(parent), store_(store), columns_(std::move(columns)) {
    for (const Column& c : columns_) {
        const int i = storeIndex(c.field);
        if (i < 0) {
            throw Error("The store has no column " + c.field.toStdString());
        }
        storeColumn_.push_back(i);
    }
}

int TableModel::storeIndex(const QString& field) const {
    const auto& names = store_.columns();
    for (size_t i = 0; i < names.size(); ++i) {
        if (QString::fromStdString(names[i]) == field) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Reads only if nothing is loaded; refresh reads again each time.
void TableModel::open() {
    if (!open_) {
        refresh();
    }
}

void TableModel::close() {
    beginResetModel();
    rows_.clear();
    open_ = false;
    endResetModel();
}

void TableModel::refresh() {
    beginResetModel();
    rows_.clear();
    open_ = false;
    // The reset has to be ended on failure too, or attached views would stay in the middle of it.
    // A failed read leaves no rows and open_ false, so the next open tries again.
    try {
        rows_ = store_.rows();
        open_ = true;
    } catch (...) {
        rows_.clear();
        endResetModel();
        throw;
    }
    endResetModel();
}

// Compares as text, so an integer 12 matches "12", and returns the first match. An unknown field
// gives -1 without looking at a row.
int TableModel::findRow(const QString& field, const QString& value) const {
    const int f = storeIndex(field);
    for (size_t r = 0; f >= 0 && r < rows_.size(); ++r) {
        if (textOf(rows_[r][static_cast<size_t>(f)]) == value) {
            return static_cast<int>(r);
        }
    }
    return -1;
}

// Reaches store columns that are not shown as well. NULL, an unknown field and a row out of range
// all give an invalid variant, so the caller cannot tell them apart.
QVariant TableModel::value(int row, const QString& field) const {
    const int f = storeIndex(field);
    if (row < 0 || row >= rowCount() || f < 0) {
        return {};
    }
    const db::Value& v = rows_[static_cast<size_t>(row)][static_cast<size_t>(f)];
    if (std::holds_alternative<std::monostate>(v)) {
        return {};
    }
    if (std::holds_alternative<int64_t>(v)) {
        return QVariant::fromValue(std::get<int64_t>(v));
    }
    return textOf(v);
}

void TableModel::setHeader(int column, const QString& text) {
    if (column >= 0 && column < static_cast<int>(columns_.size())) {
        columns_[static_cast<size_t>(column)].header = text;
        emit headerDataChanged(Qt::Horizontal, column, column);
    }
}

int TableModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant TableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return {};
    }
    const Column& c = columns_[static_cast<size_t>(index.column())];
    const db::Value& v = rows_[static_cast<size_t>(index.row())]
                              [static_cast<size_t>(storeColumn_[static_cast<size_t>(index.column())])];
    if (c.kind == Column::Kind::Check) {
        if (role == Qt::CheckStateRole) {
            return db::Field(v).asInt64() != 0 ? Qt::Checked : Qt::Unchecked;
        }
        // A check column answers no other role, so its 0 or 1 does not appear as text beside the
        // box.
        return {};
    }
    // The cell is coloured and given its note when its number differs from the one in the compared
    // column: 5 against 7 is marked, 5 against 5 is not. NULL on either side counts as nothing to
    // compare.
    if ((role == Qt::BackgroundRole || role == Qt::ToolTipRole) && !c.comparedWith.isEmpty()) {
        const int other = storeIndex(c.comparedWith);
        if (other < 0 || std::holds_alternative<std::monostate>(v)) {
            return {};
        }
        const db::Value& w = rows_[static_cast<size_t>(index.row())][static_cast<size_t>(other)];
        if (std::holds_alternative<std::monostate>(w) || db::Field(v).asInt64() == db::Field(w).asInt64()) {
            return {};
        }
        return role == Qt::BackgroundRole ? QVariant(QBrush(QColor(255, 214, 196))) : QVariant(c.differsNote);
    }
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        if (std::holds_alternative<std::monostate>(v)) {
            // An editor opened on NULL starts with empty text, and setData turns blank text in an
            // integer column back into NULL.
            return role == Qt::EditRole ? QVariant(QString()) : QVariant();
        }
        return textOf(v);
    }
    if (role == Qt::TextAlignmentRole && c.kind == Column::Kind::Integer) {
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    }
    return {};
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) {
        return {};
    }
    if (orientation == Qt::Horizontal && section >= 0 && section < static_cast<int>(columns_.size())) {
        return columns_[static_cast<size_t>(section)].header;
    }
    return orientation == Qt::Vertical ? QVariant(section + 1) : QVariant();
}

Qt::ItemFlags TableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const Column& c = columns_[static_cast<size_t>(index.column())];
    if (c.editable) {
        f |= c.kind == Column::Kind::Check ? Qt::ItemIsUserCheckable : Qt::ItemIsEditable;
    }
    return f;
}

// Converts the input, writes it to the store, then updates the row in memory and notifies. Each
// refusal returns false before the row is touched, so the view goes on showing the stored value.
bool TableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || !(flags(index) & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable))) {
        return false;
    }
    const Column& c = columns_[static_cast<size_t>(index.column())];
    db::Value v;
    if (c.kind == Column::Kind::Check) {
        if (role != Qt::CheckStateRole) {
            return false;
        }
        v = int64_t{value.value<Qt::CheckState>() == Qt::Checked ? 1 : 0};
    } else {
        if (role != Qt::EditRole) {
            return false;
        }
        const QString text = value.toString();
        if (c.kind == Column::Kind::Integer) {
            if (text.trimmed().isEmpty()) {
                // Blank text clears the number to NULL, " 12 " becomes 12, and "abc" is refused
                // below without a message.
                v = std::monostate{};
            } else {
                bool ok = false;
                const int n = text.trimmed().toInt(&ok);
                if (!ok) {
                    return false;
                }
                v = int64_t{n};
            }
        } else {
            v = text.toStdString();
        }
    }
    auto& row = rows_[static_cast<size_t>(index.row())];
    const auto col = static_cast<size_t>(storeColumn_[static_cast<size_t>(index.column())]);
    // An unchanged value counts as success but causes no write and no posted().
    if (row[col] == v) {
        return true;
    }
    try {
        // The key as read identifies the row, also when the key column is the one edited.
        const auto writer = writers_.find(c.field);
        if (writer != writers_.end()) {
            // A writer set for the field replaces the plain store call. It receives the key and
            // the new value, and what it returns is kept in the row, which may differ from what
            // was typed.
            v = writer->second(row.front(), v);
        } else {
            store_.setValue(row.front(), c.field.toStdString(), v);
        }
    } catch (const std::exception& e) {
        ui::TMessageBox::error(nullptr, QString::fromStdString(e.what()));
        return false;
    }
    row[col] = v;
    // Marks that compare with the column change with it.
    emit dataChanged(this->index(index.row(), 0), this->index(index.row(), columnCount() - 1));
    emit posted();
    return true;
}

void TableModel::setWriter(const QString& field, Writer writer) {
    writers_[field] = std::move(writer);
}

bool TableModel::removeRowAt(int r) {
    if (r < 0 || r >= rowCount()) {
        return false;
    }
    try {
        // The store goes first: if it refuses, the row stays in the view. The erase must stay
        // between beginRemoveRows and endRemoveRows so that views keep their indexes in step.
        store_.remove(rows_[static_cast<size_t>(r)].front());
    } catch (const std::exception& e) {
        ui::TMessageBox::error(nullptr, QString::fromStdString(e.what()));
        return false;
    }
    beginRemoveRows({}, r, r);
    rows_.erase(rows_.begin() + r);
    endRemoveRows();
    emit posted();
    return true;
}

}  // namespace kova::tool
