#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <QTableView>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/datetime.h"

namespace kova::engine {
struct TUseListRow;
struct TDistributionRow;
}  // namespace kova::engine

namespace kova::ui {

// A grid over a model of its own: the report grids whose rows grow with the sessions.
// The columns named hidden stay hidden whatever the model shows next.
class TModelGrid : public QTableView {
    Q_OBJECT
  public:
    explicit TModelGrid(QWidget* parent = nullptr);

    void setModel(QAbstractItemModel* model) override;
    // Hides the column now and after every reset of the model.
    void keepColumnHidden(int column);

    [[nodiscard]] int rowCount() const;
    [[nodiscard]] int columnCount() const;
    // The text shown in a cell (empty for an empty cell).
    [[nodiscard]] QString text(int row, int column) const;

  private:
    void hideKept();

    std::vector<int> hidden_;
};

// Texts that repeat from row to row (users, products, states, servers), each kept once.
class TTextPool {
  public:
    [[nodiscard]] uint32_t add(const std::string& text);
    [[nodiscard]] const QString& text(uint32_t id) const { return texts_[id]; }
    [[nodiscard]] size_t size() const { return texts_.size(); }
    // The place of every text in the grids' text order (case ignored, empty ones last);
    // texts that the order holds equal get the same place.
    [[nodiscard]] std::vector<uint32_t> ranks() const;

  private:
    std::vector<QString> texts_;
    std::unordered_map<std::string, uint32_t> ids_;
};

// A report grid's model: its column headers, rows numbered from 1, cells that can be
// selected and not edited.
class TReportGridModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit TReportGridModel(const QStringList& headers, QObject* parent = nullptr)
        : QAbstractTableModel(parent), headers_(headers) {}

    [[nodiscard]] int columnCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role = Qt::DisplayRole) const override;
    [[nodiscard]] Qt::ItemFlags flags(const QModelIndex& index) const override;

  protected:
    QStringList headers_;
};

// "一覧": the sessions of the usage list. A session is kept as numbers and pooled texts
// and shown with the texts the report gives; sorting by a column keeps the order of
// equal cells, as the rows were before.
class TUseListModel : public TReportGridModel {
    Q_OBJECT
  public:
    // The sessions of one run, gathered apart from those shown until the run is over.
    class Rows {
      public:
        void add(engine::TUseListRow&& row);
        [[nodiscard]] size_t size() const { return rows_.size(); }

      private:
        friend class TUseListModel;
        struct Row {
            uint32_t userPc = 0;
            uint32_t product = 0;
            uint32_t state = 0;
            uint32_t server = 0;
            int64_t start = 0;  // ms of the date-time; kNone when the text is empty
            int64_t end = 0;
            int64_t usedSeconds = 0;
            int32_t usedMinutes = 0;  // -1 for "--"
            int32_t licences = 0;
            int32_t texts = -1;  // the row's time texts kept as given (see odd_) or -1
        };
        struct Texts {
            QString start;
            QString end;
            QString used;
        };
        std::vector<Row> rows_;
        std::vector<Texts> odd_;
        TTextPool pool_;
    };

    explicit TUseListModel(const QStringList& headers, QObject* parent = nullptr);

    // Shows the rows in the order given.
    void setRows(Rows&& rows);
    void clear();

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    void sort(int column, Qt::SortOrder order) override;

    [[nodiscard]] QString text(int row, int column) const;

  private:
    [[nodiscard]] QString textOf(const Rows::Row& row, int column) const;

    Rows data_;
    std::vector<uint32_t> order_;  // shown row -> kept row
};

// "集計": the minutes of the distribution, one row per user, product and server. Only
// the filled buckets are kept; an empty bucket is an empty cell.
class TDistributionModel : public TReportGridModel {
    Q_OBJECT
  public:
    class Rows {
      public:
        // Takes a row's figures (its cells are released as they are read).
        void add(engine::TDistributionRow&& row, int64_t columns);
        [[nodiscard]] size_t size() const { return rows_.size(); }

      private:
        friend class TDistributionModel;
        struct Row {
            uint32_t userPc = 0;
            uint32_t product = 0;
            uint32_t server = 0;
            uint32_t firstCell = 0;  // into column_ and value_; the row's cells end at the next row's
            int64_t total = 0;
            bool hasTotal = false;
        };
        std::vector<Row> rows_;
        std::vector<uint16_t> column_;
        std::vector<int64_t> value_;
        TTextPool pool_;
    };

    explicit TDistributionModel(const QStringList& headers, QObject* parent = nullptr);

    // The columns of a period, no rows.
    void setHeaders(const QStringList& headers);
    // The rows under the given headers; with `serverColumn` >= 0 that column names each
    // row's server.
    void setRows(Rows&& rows, const QStringList& headers, int serverColumn);

    [[nodiscard]] int rowCount(const QModelIndex& parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  private:
    // The bucket's minutes of a row, or nullptr for an empty bucket.
    [[nodiscard]] const int64_t* cell(int row, int bucket) const;

    Rows data_;
    int serverColumn_ = -1;
};

}  // namespace kova::ui
