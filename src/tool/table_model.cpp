/*
 * Presents one server table as a flat grid model that keeps its rows in memory and writes each
 * change through to the database. refresh() selects the rows in the read transaction and copies
 * them into rows_, from which data(), value() and findRow() answer without a query. setData() and
 * removeRowAt() build their statement with keyCondition(), run it through execUpdate() in the
 * separate update transaction, and touch rows_ only after it succeeds. Everything relies on one
 * layout: fields_ starts with the shown columns in order, and each row holds its values in the
 * order of fields_.
 */
#include "tool/table_model.h"

#include "core/error.h"
#include "db/statement.h"
#include "db/tdbmodule.h"
#include "ui/message_box.h"

namespace kova::tool {

namespace {

// Shared by data(), value() and findRow(), so a search compares the same text that a cell shows.
QString textOf(const db::Value& v) {
    return QString::fromStdString(db::Field(v).asString());
}

}  // namespace

TTableModel::TTableModel(db::TDBModule& module, QString table, QStringList keyFields,
                         std::vector<TColumn> columns, QObject* parent)
    : QAbstractTableModel(parent),
      module_(module),
      table_(std::move(table)),
      keyFields_(std::move(keyFields)),
      columns_(std::move(columns)) {
    // The columns must come first, since data() and setData() use the column number directly as
    // the index into a row. Columns NAME and PRICE with keys ID and NAME give the fields NAME,
    // PRICE, ID.
    for (const TColumn& c : columns_) {
        fields_ << c.field;
    }
    for (const QString& k : keyFields_) {
        if (!fields_.contains(k)) {
            fields_ << k;
        }
    }
}

// The result is the position both in the select list and in a stored row, or -1 for a field that
// is not read.
int TTableModel::fieldIndex(const QString& field) const {
    return static_cast<int>(fields_.indexOf(field));
}

void TTableModel::open() {
    if (!open_) {
        refresh();
    }
}

void TTableModel::close() {
    beginResetModel();
    rows_.clear();
    open_ = false;
    endResetModel();
}

void TTableModel::refresh() {
    beginResetModel();
    rows_.clear();
    open_ = false;
    // The model counts as closed during the reading; open_ is set only after the commit, so a
    // failure at any step leaves it closed.
    try {
        if (!module_.RemoteConnected()) {
            module_.RemoteConnect();
        }
        module_.transRemoteRead.ensureStarted();
        // Names cannot be bound as parameters, so table, fields and sort order enter the statement
        // as text and must be valid SQL as given.
        QString sql = QStringLiteral("select ") + fields_.join(',') + QStringLiteral(" from ") + table_;
        if (hideDeleted_) {
            sql += QStringLiteral(" where DELETED = 0");
        }
        if (!orderBy_.isEmpty()) {
            sql += QStringLiteral(" order by ") + orderBy_;
        }
        db::Statement q(module_.dbRemote, module_.transRemoteRead, sql.toStdString());
        for (q.execute(); !q.eof(); q.next()) {
            std::vector<db::Value> row;
            row.reserve(static_cast<size_t>(fields_.size()));
            for (int i = 0; i < fields_.size(); ++i) {
                row.push_back(q.field(i).value());
            }
            rows_.push_back(std::move(row));
        }
        q.close();
        module_.transRemoteRead.commitRetaining();
        open_ = true;
    } catch (...) {
        // Rows read before the failure are dropped, and the reset must be ended here too, because
        // attached views wait for the end of a reset that has begun.
        rows_.clear();
        endResetModel();
        throw;
    }
    endResetModel();
}

// Returns the first match. An unknown field makes the loop condition false at once and gives -1,
// the same as a value not found.
int TTableModel::findRow(const QString& field, const QString& value) const {
    const int f = fieldIndex(field);
    for (size_t r = 0; f >= 0 && r < rows_.size(); ++r) {
        if (textOf(rows_[r][static_cast<size_t>(f)]) == value) {
            return static_cast<int>(r);
        }
    }
    return -1;
}

// Unlike data(), this also reaches key fields that are not shown. A null, an unknown field or a
// row out of range gives an invalid QVariant; integers stay numbers and the rest becomes text.
QVariant TTableModel::value(int row, const QString& field) const {
    const int f = fieldIndex(field);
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

void TTableModel::setHeader(int column, const QString& text) {
    if (column >= 0 && column < static_cast<int>(columns_.size())) {
        columns_[static_cast<size_t>(column)].header = text;
        emit headerDataChanged(Qt::Horizontal, column, column);
    }
}

// The table is flat, so a valid parent, which is a cell, has no children.
int TTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant TTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) {
        return {};
    }
    const TColumn& c = columns_[static_cast<size_t>(index.column())];
    const db::Value& v = rows_[static_cast<size_t>(index.row())][static_cast<size_t>(index.column())];
    // Check columns answer only the check state role, which leaves no text beside the box. Any
    // non-zero value shows as checked.
    if (c.kind == TColumn::Kind::Check) {
        if (role == Qt::CheckStateRole) {
            return db::Field(v).asInt64() != 0 ? Qt::Checked : Qt::Unchecked;
        }
        return {};
    }
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
        // For a null the editor starts with an empty string, while the display gets no value at
        // all.
        if (std::holds_alternative<std::monostate>(v)) {
            return role == Qt::EditRole ? QVariant(QString()) : QVariant();
        }
        return textOf(v);
    }
    if (role == Qt::TextAlignmentRole && c.kind == TColumn::Kind::Integer) {
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    }
    return {};
}

QVariant TTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) {
        return {};
    }
    if (orientation == Qt::Horizontal && section >= 0 && section < static_cast<int>(columns_.size())) {
        return columns_[static_cast<size_t>(section)].header;
    }
    // Row headers count from 1: section 0 shows 1.
    return orientation == Qt::Vertical ? QVariant(section + 1) : QVariant();
}

Qt::ItemFlags TTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    const TColumn& c = columns_[static_cast<size_t>(index.column())];
    // A check column that is not editable still shows its box but cannot be toggled. setData()
    // tests these same flags before it accepts a value.
    if (c.editable) {
        f |= c.kind == TColumn::Kind::Check ? Qt::ItemIsUserCheckable : Qt::ItemIsEditable;
    }
    return f;
}

// Keys ID and SEQ give "ID = :KEY0 and SEQ = :KEY1". The values are appended, so parameters
// already in params stay. The constructor puts every key into fields_, so the lookup finds each
// one; at least one key is needed, or the caller's statement ends in a bare "where".
std::string TTableModel::keyCondition(const std::vector<db::Value>& row,
                                      std::vector<std::pair<std::string, db::Value>>& params) const {
    std::string condition;
    for (int k = 0; k < keyFields_.size(); ++k) {
        const std::string name = "KEY" + std::to_string(k);
        condition += (k ? " and " : "") + keyFields_[k].toStdString() + " = :" + name;
        params.emplace_back(name, row[static_cast<size_t>(fieldIndex(keyFields_[k]))]);
    }
    return condition;
}

void TTableModel::execUpdate(const std::string& sql,
                             const std::vector<std::pair<std::string, db::Value>>& params) {
    if (!module_.RemoteConnected()) {
        module_.RemoteConnect();
    }
    module_.transRemoteUpdate.ensureStarted();
    try {
        db::Statement q(module_.dbRemote, module_.transRemoteUpdate, sql);
        for (const auto& [name, v] : params) {
            q.set(name, v);
        }
        q.execute();
        q.close();
        // With autoCommit off the change stays in the open update transaction until other code
        // commits it.
        if (autoCommit_) {
            module_.transRemoteUpdate.commitRetaining();
        }
    } catch (...) {
        // A failing rollback is swallowed so that the caller gets the error of the statement
        // itself.
        try {
            if (module_.transRemoteUpdate.active()) {
                module_.transRemoteUpdate.rollbackRetaining();
            }
        } catch (...) {
        }
        throw;
    }
}

bool TTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || !(flags(index) & (Qt::ItemIsEditable | Qt::ItemIsUserCheckable))) {
        return false;
    }
    const size_t col = static_cast<size_t>(index.column());
    const TColumn& c = columns_[col];
    db::Value v;
    if (c.kind == TColumn::Kind::Check) {
        if (role != Qt::CheckStateRole) {
            return false;
        }
        // Only a full check stores 1; a partial check stores 0 like an unchecked box.
        v = int64_t{value.value<Qt::CheckState>() == Qt::Checked ? 1 : 0};
    } else {
        if (role != Qt::EditRole) {
            return false;
        }
        const QString text = value.toString();
        if (c.kind == TColumn::Kind::Integer) {
            // Blank input becomes null, " 12 " becomes 12, and "12a" or a number beyond the range
            // of int is refused without a message.
            if (text.trimmed().isEmpty()) {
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
    // An unchanged value counts as success but runs no statement and emits no signal.
    if (row[col] == v) {
        return true;
    }
    // The row as read identifies it, also when its key column is the one edited.
    std::vector<std::pair<std::string, db::Value>> params{{"NEWVALUE", v}};
    // For a column NAME with key ID this ends in "set NAME = :NEWVALUE where ID = :KEY0". It must
    // be built before the row is changed below, since the key values come from that row.
    const std::string sql = "update " + table_.toStdString() + " set " + c.field.toStdString() +
                            " = :NEWVALUE where " + keyCondition(row, params);
    try {
        // The database comes first: if it refuses, the cell keeps its old value.
        execUpdate(sql, params);
    } catch (const std::exception& e) {
        ui::TMessageBox::error(nullptr, QString::fromStdString(e.what()));
        return false;
    }
    row[col] = v;
    // A key column may appear twice (shown and as the row's identity).
    const int keyCopy = static_cast<int>(fields_.lastIndexOf(c.field));
    row[static_cast<size_t>(keyCopy)] = v;
    emit dataChanged(index, index);
    emit posted();
    return true;
}

bool TTableModel::removeRowAt(int r) {
    if (r < 0 || r >= rowCount()) {
        return false;
    }
    const auto& row = rows_[static_cast<size_t>(r)];
    std::vector<std::pair<std::string, db::Value>> params;
    // With hideDeleted the row stays in the table and is only marked, so the filter in refresh()
    // leaves it out from then on; otherwise it is really deleted.
    const std::string sql = (hideDeleted_ ? "update " + table_.toStdString() + " set DELETED = 1 where "
                                          : "delete from " + table_.toStdString() + " where ") +
                            keyCondition(row, params);
    try {
        execUpdate(sql, params);
    } catch (const std::exception& e) {
        ui::TMessageBox::error(nullptr, QString::fromStdString(e.what()));
        return false;
    }
    // The views are told only after the database has accepted the removal. The erase must stand
    // between the begin and end calls, and the reference row must not be used after it.
    beginRemoveRows({}, r, r);
    rows_.erase(rows_.begin() + r);
    endRemoveRows();
    emit posted();
    return true;
}

}  // namespace kova::tool
