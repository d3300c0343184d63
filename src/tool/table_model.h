#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <QStringList>
#include <vector>

#include "db/value.h"

namespace kova::db {
class TDBModule;
}

namespace kova::tool {

// One column of a table shown in a grid.
struct TColumn {
    enum class Kind { Text, Integer, Check };
    QString field;
    QString header;
    Kind kind = Kind::Text;
    bool editable = true;
};

// An editable grid over one table of the server database: rows are read in the
// module's server read transaction, every edit is written at once with bound
// parameters in the server update transaction and, with autoCommit on, committed
// (retaining) right after. The stand-in for a data-aware grid with its dataset.
//
// Rows are found again by their key columns as read, so an edit of a key column
// updates the row it came from. With hideDeleted, rows with DELETED = 1 are not
// shown and removeRow() marks the row DELETED = 1 instead of deleting it.
class TTableModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    TTableModel(db::TDBModule& module, QString table, QStringList keyFields, std::vector<TColumn> columns,
                QObject* parent = nullptr);

    void setOrderBy(QString orderBy) { orderBy_ = std::move(orderBy); }
    void setHideDeleted(bool hide) { hideDeleted_ = hide; }
    [[nodiscard]] bool hideDeleted() const { return hideDeleted_; }
    void setAutoCommit(bool on) { autoCommit_ = on; }
    [[nodiscard]] bool autoCommit() const { return autoCommit_; }

    // Reads the rows when the model is closed (Open) or always (refresh). Errors
    // propagate; the model is then closed and empty.
    void open();
    void refresh();
    void close();
    [[nodiscard]] bool isOpen() const { return open_; }

    [[nodiscard]] const QString& table() const { return table_; }
    [[nodiscard]] int findRow(const QString& field, const QString& value) const;
    [[nodiscard]] QVariant value(int row, const QString& field) const;
    void setHeader(int column, const QString& text);

    // Soft delete (hideDeleted) or delete of one row, committed like an edit. The
    // failure's message is shown; false then.
    bool removeRowAt(int row);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  signals:
    // A change reached the database.
    void posted();

  private:
    int fieldIndex(const QString& field) const;
    // "KEY0 = :KEY0 and ..." for the row as read, its values appended to params.
    std::string keyCondition(const std::vector<db::Value>& row,
                             std::vector<std::pair<std::string, db::Value>>& params) const;
    void execUpdate(const std::string& sql, const std::vector<std::pair<std::string, db::Value>>& params);

    db::TDBModule& module_;
    QString table_;
    QStringList keyFields_;
    std::vector<TColumn> columns_;
    QStringList fields_;  // columns, then key fields not among them
    QString orderBy_;
    bool hideDeleted_ = false;
    bool autoCommit_ = true;
    bool open_ = false;
    std::vector<std::vector<db::Value>> rows_;
};

}  // namespace kova::tool
