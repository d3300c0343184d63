#pragma once

#include <QWidget>
#include <functional>

#include "ui/grid_model.h"

class QChartView;
class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QFileDialog;
class QLineEdit;
class QListWidget;
class QSplitter;
class QMenu;
class QAction;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTableWidget;
class QTreeWidget;

namespace kova::ui {

class TframeRange;

// The five report pages with their settings, buttons, charts and grids. The pages
// only hold the controls (named as the reports name them); the report views compute
// into them.

// "ライセンス使用状況": the products in use now, their course over the day, the holders.
class TStatePage : public QWidget {
    Q_OBJECT
  public:
    explicit TStatePage(QWidget* parent = nullptr);

    // Gives the product list the height of its rows (at most two fifths of the page)
    // and the rest to the chart and the list of open sessions.
    void fitProductList();

    QSplitter* splitState;
    // One label per licence server with its present health (green up, red down; the
    // change's time and text as tooltip); hidden while the cache has no health rows.
    QWidget* healthState;
    QTreeWidget* lvState;
    QWidget* W7Panel7;
    QCheckBox* checkStateAuto;
    QCheckBox* checkState3D;
    QCheckBox* checkStateRental;
    QPushButton* btnStateReset;
    QPushButton* btmStatePrint;
    QPushButton* btnStateSave;
    QTabWidget* pcState;
    QChartView* chartState;
    QTableWidget* gridState;
    QMenu* popupState;
    QAction* popupStateReset;
};

// "使用数推移": use, borrowing and refusal counts by month, day or hour.
class TTransPage : public QWidget {
    Q_OBJECT
  public:
    explicit TTransPage(QWidget* parent = nullptr);

    QWidget* panelTrans;
    QRadioButton* radioTransMonth;
    QRadioButton* radioTransDay;
    QRadioButton* radioTransHour;
    QDateTimeEdit* dtTransBegin;
    QDateTimeEdit* dtTransEnd;
    QRadioButton* radioTransMax;
    QRadioButton* radioTransAve;
    QComboBox* comboTransKind;
    QComboBox* comboTransGraph;
    QCheckBox* checkTrans3D;
    TframeRange* frameTrans;
    QWidget* W7Panel2;
    QPushButton* btnTransReset;
    QPushButton* btnTransPrint;
    QPushButton* btnTransSave;
    QChartView* chartTrans;
};

// "稼働率": the licence time owned, shared among the users.
class TRatePage : public QWidget {
    Q_OBJECT
  public:
    explicit TRatePage(QWidget* parent = nullptr);

    QWidget* panelRate;
    QDateTimeEdit* dtRateBegin;
    QDateTimeEdit* dtRateEnd;
    QComboBox* comboRateGraph;
    QCheckBox* cboxRateBlank;
    QCheckBox* cboxRateRental;
    QCheckBox* checkRate3D;
    TframeRange* frameRate;
    QWidget* W7Panel4;
    QPushButton* btnRateReset;
    QPushButton* btnRatePrint;
    QPushButton* btnRateSave;
    QChartView* chartRate;
};

// "使用時間累計": minutes per user and product.
class TTotalPage : public QWidget {
    Q_OBJECT
  public:
    explicit TTotalPage(QWidget* parent = nullptr);

    QWidget* panelTotal;
    QDateTimeEdit* dtTotalBegin;
    QDateTimeEdit* dtTotalEnd;
    QComboBox* comboTotalGraph;
    QComboBox* comboTotalKind;
    QCheckBox* checkTotal3D;
    TframeRange* frameTotal;
    QWidget* W7Panel6;
    QPushButton* btnTotalReset;
    QPushButton* btnTotalPrint;
    QPushButton* btnTotalSave;
    QChartView* chartTotal;
};

// "ユーザー別利用状況": the sessions of a period and their minutes by day or hour.
class TListPage : public QWidget {
    Q_OBJECT
  public:
    explicit TListPage(QWidget* parent = nullptr);

    QWidget* panelList;
    QDateTimeEdit* dtListBegin;
    QDateTimeEdit* dtListEnd;
    QListWidget* clListProduct;
    QCheckBox* checkListUse;
    QCheckBox* checkListRental;
    QCheckBox* checkListDeny;
    QCheckBox* checkListLicense;
    TframeRange* frameList;
    QTabWidget* pcList;
    TModelGrid* gridUseList;
    TUseListModel* useListModel;  // the grid's rows
    QLineEdit* editUseFile;
    QPushButton* btnUseSave;
    QPushButton* btnUsePrint;
    QPushButton* btnUseReset;
    TModelGrid* gridSumList;
    TDistributionModel* sumListModel;
    QRadioButton* radioListDay;
    QRadioButton* radioListHour;
    QLineEdit* editSumFile;
    QPushButton* btnSumSave;
    QPushButton* btnSumPrint;
    QPushButton* btnSumReset;
};

// The save dialog of the usage list's file names: CSV or an xlsx workbook, ".xlsx"
// proposed, asking before a file is overwritten.
void prepareSaveDialog(QFileDialog& dialog);
// Offers `filters` ("name (*.ext)"), the second one (the workbook) proposed; the
// extension added to a bare name follows the filter the operator chooses.
void setSaveFilters(QFileDialog& dialog, const QStringList& filters);
// The name the accepted dialog chose: a name with one of the filters' extensions as
// typed, any other with the chosen filter's extension added.
[[nodiscard]] QString chosenFileName(const QFileDialog& dialog);

// Asks where a chart report is saved: its figures as CSV or an xlsx workbook, or its
// chart as a PNG picture (the name's extension decides). Empty when cancelled. The
// dialog opens in the folder of the last save (the documents folder at first) with
// `suggested` (the report and its period) as the name.
[[nodiscard]] QString askReportFileName(QWidget* parent, const QString& suggested = {});
// The folder the save dialogs open in, and remembering the one a file was saved to.
[[nodiscard]] QString lastSaveFolder();
void rememberSaveFolder(const QString& fileName);
// "使用数推移_20261214-20261221": a file name (without extension) for a report over a
// period, the dates of its begin and end.
[[nodiscard]] QString reportFileStem(const QString& report, const QDateTime& begin, const QDateTime& end);
// Answers the question instead of the dialog (tests); an empty handler brings the
// dialog back.
void setReportFileNameHandler(std::function<QString()> handler);

// Keeps a period's begin not after its end: leaving the begin picker moves an
// earlier end up to the begin, leaving the end picker moves a later begin back.
void linkPeriodPickers(QDateTimeEdit* begin, QDateTimeEdit* end);

}  // namespace kova::ui
