#pragma once

#include <QObject>
#include <QString>
#include <QTableWidgetItem>
#include <functional>
#include <optional>

#include "core/datetime.h"
#include "engine/view_helpers.h"
#include "tables/report_table.h"

class QChartView;
class QCheckBox;
class QDateTimeEdit;
class QPushButton;

namespace kova::db {
class Transaction;
struct TransactionOptions;
}  // namespace kova::db

namespace kova::ui {

class TChartMouse;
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
    // window's progress label and close request. Each look at the close request lets
    // pending window messages run when 50 ms have passed since the last time, so the
    // window repaints and takes the cancel while the rows are read. A close lets the
    // computation finish with what it has read; a cancel ends it at once: the next look
    // or progress text throws Cancelled out of the computation, whose transaction
    // guard then rolls the read back.
    [[nodiscard]] engine::TReportSource source(db::Transaction& transaction);
    // The shape of a refresh's own transaction on the cache: read only, read committed,
    // not waiting, as the cache's other readers.
    [[nodiscard]] static db::TransactionOptions readOnly();
    // Thrown out of a cancelled computation (by the source's hooks, or by
    // throwIfCancelled() once it has returned), before anything of the page is changed;
    // the run's protocol shows "キャンセルしました" and the page stays as it was.
    struct Cancelled {};
    void throwIfCancelled() const;
    void showCancelled();
    // "期間 2026/12/14 10:00 ～ 2026/12/14 12:00" for a printed report.
    [[nodiscard]] static QString periodText(const QDateTimeEdit* begin, const QDateTimeEdit* end);
    // The save button: asks for a file name and writes the chart as a picture or the
    // last run's figures (lastTable_) as CSV or a workbook; the message line names the
    // file written, an error shows in a message box.
    // `suggest` names the file the dialog proposes (the report and its period).
    void connectSave(QPushButton* save, QChartView* chart, std::function<QString()> suggest = {});

    TReportHost& host_;
    // The last run's figures in the columns that kova_report writes for the report.
    std::optional<report::TReportTable> lastTable_;
};

// A report drawn as one chart with a refresh button, a print button and a "３D表示"
// check box, computed under the report run protocol with its page disabled.
class TChartReportView : public TReportView {
    Q_OBJECT
  public:
    [[nodiscard]] TChartMouse& mouse() { return *mouse_; }

  protected:
    TChartReportView(TReportHost& host, QChartView* chart, Qt::Orientations panZoom, QObject* parent);

    // Refresh: focus to the chart, undo its zoom, clear the close request, compute
    // with `refresh`. Print: the chart with the owner name. The check box recomputes
    // with `recompute`.
    void connectControls(QPushButton* reset, QPushButton* print, QCheckBox* view3D,
                         std::function<void()> refresh, std::function<void()> recompute);
    // Runs `compute` under the protocol, the tool bar, the report menu and the page
    // disabled; an error puts its text into labelMessage, a cancel (Cancelled)
    // "キャンセルしました". Nothing happens while another report runs. `compute` reads in
    // a transaction of its own, ended before it returns.
    void runReport(QWidget* page, const std::function<void()>& compute);
    // The lines printed under the chart's title: the report, its period, its filter.
    [[nodiscard]] virtual QStringList printHeading() const { return {}; }
    // After drawing: the legend with its check boxes, the "３D表示" look, the ranges
    // that undoing a zoom returns to, and an empty message.
    void finishChart(bool view3D);

    QChartView* chartView_;
    TChartMouse* mouse_;
};

}  // namespace kova::ui
