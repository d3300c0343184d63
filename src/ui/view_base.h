#pragma once

#include <QObject>
#include <QString>
#include <QTableWidgetItem>
#include <functional>

#include "core/datetime.h"
#include "engine/view_helpers.h"

namespace kova::db {
class Transaction;
}

namespace kova::ui {

class TReportHost;

// A grid cell of the report grids. A cell with an integer sort key (setSortKey)
// sorts by that key; other cells by their text, letter case ignored, blank cells
// after the others when sorting up.
class TGridItem : public QTableWidgetItem {
  public:
    explicit TGridItem(const QString& text = {}, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter);
    void setSortKey(qint64 key) { setData(Qt::UserRole, key); }
    [[nodiscard]] qint64 sortKey() const { return data(Qt::UserRole).toLongLong(); }
    bool operator<(const QTableWidgetItem& other) const override;
};

// What every report view shares: its window, the clock it reads "now" from and the
// owner name that printed charts and grids carry.
class TReportView : public QObject {
    Q_OBJECT
  public:
    explicit TReportView(TReportHost& host, QObject* parent = nullptr);

    // The current date-time of a run; tests set a fixed one.
    std::function<TDateTime()> clock = [] { return TDateTime::now(); };
    // The owner name printed with the reports; empty by default.
    std::function<QString()> ownerName;

  protected:
    [[nodiscard]] QString owner() const { return ownerName ? ownerName() : QString(); }
    [[nodiscard]] engine::TAliasList aliases() const;
    // The cache with the given transaction, the name dictionary of the window, and the
    // window's progress label and close request.
    [[nodiscard]] engine::TReportSource source(db::Transaction& transaction);
    // Rolls back (retaining) those of the transactions whose connection is up.
    static void rollbackRetaining(std::initializer_list<db::Transaction*> transactions);

    TReportHost& host_;
};

}  // namespace kova::ui
