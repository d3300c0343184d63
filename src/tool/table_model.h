#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <functional>
#include <map>
#include <vector>

#include "db/value.h"

namespace kova::db {
class ReferenceTable;
}

namespace kova::tool {

// One column of a table shown in a grid: a column of the store's rows.
struct Column {
    enum class Kind { Text, Integer, Check };
    QString field;
    QString header;
    Kind kind = Kind::Text;
    bool editable = true;
    // When set: a cell whose value and that of this other field are both given and differ
    // is marked (background and tooltip `differsNote`), never changed.
    QString comparedWith = {};
    QString differsNote = {};
};

// An editable grid over a reference table's store: the rows are read from the store, and
// every edit goes to the store at once, which commits it before it returns. A refused
// edit shows the database's message and leaves the row as it was. Rows are found by
// their key (the store's first column) as read, so an edit of the key column updates
// the row it came from. The model holds no SQL.
class TableModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    TableModel(db::ReferenceTable& store, std::vector<Column> columns, QObject* parent = nullptr);

    // Reads the rows when the model is closed (open) or always (refresh). Errors
    // propagate; the model is then closed and empty.
    void open();
    void refresh();
    void close();
    [[nodiscard]] bool isOpen() const { return open_; }

    [[nodiscard]] int findRow(const QString& field, const QString& value) const;
    [[nodiscard]] QVariant value(int row, const QString& field) const;
    void setHeader(int column, const QString& text);

    // Removes one row through the store. The failure's message is shown; false then.
    bool removeRowAt(int row);

    // Writes the field's edits instead of the store's setValue: given the row's key and
    // the value typed, it writes and returns the value the column then holds (which may
    // differ from the one typed). It throws to refuse; the message is shown.
    using Writer = std::function<db::Value(const db::Value& key, const db::Value& value)>;
    void setWriter(const QString& field, Writer writer);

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
    int storeIndex(const QString& field) const;

    db::ReferenceTable& store_;
    std::vector<Column> columns_;
    std::vector<int> storeColumn_;  // for each shown column, its index in the store's rows
    bool open_ = false;
    std::vector<std::vector<db::Value>> rows_;  // in the store's column order
    std::map<QString, Writer> writers_;
};

}  // namespace kova::tool
