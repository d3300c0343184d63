/*
 * Builds the widgets of the five report pages and the file-name helpers that go with saving a
 * report. Each page constructor creates its controls with small factories that also set the object
 * names, then arranges them in layouts; the calculations are done elsewhere, through the pages'
 * public pointers. The trend, rate and cumulative-time pages share chartPageLayout(), while the
 * state and list pages arrange their own tabs and tables. The save dialogs go through
 * setSaveFilters() and chosenFileName(), which keep the extension in step with the chosen filter,
 * and remember the last folder for the run of the program.
 */
#include "ui/report_pages.h"

#include "ui/print_helpers.h"

#include <QAction>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "ui/grid_model.h"
#include "ui/range_frame.h"

namespace kova::ui {

namespace {

// Hands back the pointer with its own type, so that a widget can be created, named and assigned in
// one expression without a cast.
template <typename W>
W* named(W* w, const char* name) {
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

QPushButton* button(QWidget* parent, const char* text, const char* name) {
    return named(new QPushButton(QString::fromUtf8(text), parent), name);
}

QCheckBox* checkBox(QWidget* parent, const char* text, const char* name, bool checked = false) {
    auto* c = named(new QCheckBox(QString::fromUtf8(text), parent), name);
    c->setChecked(checked);
    return c;
}

// A button checked here unchecks its siblings under the same parent. Buttons that are to form
// several groups must therefore be checked only after each group has its own parent, as TTransPage
// does.
QRadioButton* radio(QWidget* parent, const char* text, const char* name, bool checked = false) {
    auto* r = named(new QRadioButton(QString::fromUtf8(text), parent), name);
    r->setChecked(checked);
    return r;
}

// The position of an item carries meaning: TRateView, for one, reads its combo box by index and
// not by text, so items must not be reordered on their own.
QComboBox* dropDown(QWidget* parent, const char* name, std::initializer_list<const char*> items) {
    auto* c = named(new QComboBox(parent), name);
    for (const char* item : items) {
        c->addItem(QString::fromUtf8(item));
    }
    c->setCurrentIndex(0);
    return c;
}

QDateTimeEdit* picker(QWidget* parent, const char* name) {
    auto* p = named(new QDateTimeEdit(parent), name);
    p->setDisplayFormat(QStringLiteral("yyyy/MM/dd HH:mm"));
    p->setCalendarPopup(true);
    return p;
}

QChartView* chartView(QWidget* parent, const char* name, const QString& title = {}) {
    // Created without a parent because the QChartView takes ownership of the chart.
    auto* chart = new QChart;
    chart->setTitle(title);
    chart->legend()->setAlignment(Qt::AlignRight);
    auto* view = named(new QChartView(chart, parent), name);
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumSize(200, 150);
    return view;
}

// The look and behaviour every report grid shares.
template <typename G>
G* gridLook(G* g) {
    g->setSelectionBehavior(QAbstractItemView::SelectRows);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    g->horizontalHeader()->setStretchLastSection(true);
    g->verticalHeader()->setVisible(false);
    // One line per row: a date wrapped in two reads as two values.
    g->setWordWrap(false);
    return g;
}

QTableWidget* grid(QWidget* parent, const char* name, const QStringList& headers) {
    auto* g = named(new QTableWidget(0, static_cast<int>(headers.size()), parent), name);
    g->setHorizontalHeaderLabels(headers);
    return gridLook(g);
}

// A grid over its model (owned by the grid), the first column hidden.
TModelGrid* modelGrid(QWidget* parent, const char* name, QAbstractItemModel* model) {
    auto* g = named(new TModelGrid(parent), name);
    // QTableView::setModel() does not take ownership of a model, so without this parent nothing
    // would delete it with the grid.
    model->setParent(g);
    g->setModel(model);
    // Column 0 is the one that the list page gives an empty header.
    g->keepColumnHidden(0);
    return gridLook(g);
}

// Keeps the grid's first `count` columns in view while the others scroll: a second
// view of the same model over the grid's left edge, showing only those columns, its
// widths and vertical position following the grid.
class FrozenColumns : public QObject {
  public:
    // Owned by the second view, so that both go together while the grid still stands.
    static void attach(QTableView* grid, int count) { new FrozenColumns(grid, count); }

  private:
    FrozenColumns(QTableView* grid, int count) : grid_(grid), count_(count) {
        view_ = new QTableView(grid);
        // The object has no parent until here. As a child of the second view, which is a child of
        // the grid, it needs no owner of its own.
        setParent(view_);
        view_->setObjectName(grid->objectName() + QStringLiteral("Frozen"));
        view_->setModel(grid->model());
        // Sharing the selection model makes a row selected in one view appear selected in both. It
        // has to follow setModel(), which gives the view a fresh selection model.
        view_->setSelectionModel(grid->selectionModel());
        view_->setSelectionBehavior(grid->selectionBehavior());
        view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // Keyboard input stays with the grid; the second view never takes the focus.
        view_->setFocusPolicy(Qt::NoFocus);
        view_->verticalHeader()->hide();
        view_->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        // The scroll bars are only hidden. The vertical one still holds the position and is linked
        // to the grid's below.
        view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Both views must scroll in the same unit, rows or pixels, or the values passed between
        // their scroll bars would mean different positions.
        view_->setVerticalScrollMode(grid->verticalScrollMode());
        view_->setWordWrap(false);
        view_->setStyleSheet(QStringLiteral("QTableView { border: none; }"));
        // Every change is followed later, from the event loop: the grid's parts signal
        // also while the grid is being destroyed, when it must not be read any more
        // (this object goes with the second view before the loop runs again).
        connect(grid->horizontalHeader(), &QHeaderView::sectionResized, this, [this] { schedule(); });
        connect(grid->verticalHeader(), &QHeaderView::sectionResized, this, [this] { schedule(); });
        // The two scroll bars drive each other. This does not run in circles, since setValue()
        // with the value already set emits no signal.
        connect(view_->verticalScrollBar(), &QAbstractSlider::valueChanged, grid->verticalScrollBar(),
                &QAbstractSlider::setValue);
        connect(grid->verticalScrollBar(), &QAbstractSlider::valueChanged, view_->verticalScrollBar(),
                &QAbstractSlider::setValue);
        // These three signals have the same parameters and so fit one list; modelReset has none
        // and is connected on its own.
        for (auto signal : {&QAbstractItemModel::columnsInserted, &QAbstractItemModel::columnsRemoved,
                            &QAbstractItemModel::rowsInserted}) {
            connect(grid->model(), signal, this, [this] { schedule(); });
        }
        connect(grid->model(), &QAbstractItemModel::modelReset, this, [this] { schedule(); });
        grid->installEventFilter(this);
        // The first pass can run directly, because the grid is certainly alive here.
        sync();
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == grid_ && event->type() == QEvent::Resize) {
            schedule();  // after the grid has laid out its viewport for the new size
        }
        // The event is only watched; returning false lets the grid handle it as usual.
        return false;
    }

    // Merges a burst of changes into one pass: if a new set of columns sends fifty resize signals
    // before the event loop runs again, the first one queues a sync() and the other 49 find
    // scheduled_ set and return.
    void schedule() {
        if (!scheduled_) {
            scheduled_ = true;
            // With this object as the context, a queued call is dropped if the object is destroyed
            // before its turn.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    // Cleared before sync(), so that a change signalled during the pass queues
                    // another one instead of being lost.
                    scheduled_ = false;
                    sync();
                },
                Qt::QueuedConnection);
        }
    }

    // Copies column visibility, widths and row heights from the grid, then positions the view. It
    // walks through all the rows, which is one more reason to call it through schedule().
    void sync() {
        for (int c = 0; c < grid_->model()->columnCount(); ++c) {
            // A column shows here only if it is among the first count_ and visible in the grid.
            // With a count of 3 and column 0 hidden, columns 1 and 2 remain.
            view_->setColumnHidden(c, c >= count_ || grid_->isColumnHidden(c));
            if (c < count_) {
                view_->setColumnWidth(c, grid_->columnWidth(c));
            }
        }
        for (int r = 0; r < grid_->model()->rowCount(); ++r) {
            // Without equal heights the rows of the two views would drift apart while scrolling.
            view_->setRowHeight(r, grid_->rowHeight(r));
        }
        place();
    }
    // Lays the second view over the left edge of the grid, from the top of the header down to the
    // last visible pixel of the cells. Widths of 120 and 150 beside a hidden column give a view
    // 270 pixels wide.
    void place() {
        int width = 0;
        for (int c = 0; c < std::min(count_, grid_->model()->columnCount()); ++c) {
            if (!grid_->isColumnHidden(c)) {
                width += grid_->columnWidth(c);
            }
        }
        // The viewport leaves out headers and scroll bars, so the overlay never covers the grid's
        // horizontal scroll bar.
        const QRect cells = grid_->viewport()->geometry();
        view_->horizontalHeader()->setFixedHeight(grid_->horizontalHeader()->height());
        // QRect::bottom() is the last pixel inside the rectangle, hence the + 1: a header top of 0
        // and a bottom of 299 make a height of 300.
        view_->setGeometry(cells.left(), grid_->horizontalHeader()->geometry().top(), width,
                           cells.bottom() - grid_->horizontalHeader()->geometry().top() + 1);
        // If all the frozen columns are hidden, there is nothing to show.
        view_->setVisible(width > 0);
        view_->raise();
    }

    QTableView* grid_;
    // Counted in model columns, so a hidden column uses up one of them.
    int count_;
    // True while a queued sync() waits for the event loop.
    bool scheduled_ = false;
    QTableView* view_;
};

QLabel* label(QWidget* parent, const char* text) {
    return new QLabel(QString::fromUtf8(text), parent);
}

// A row of captioned groups that wraps nothing: the settings strip above a chart.
QWidget* strip(QWidget* parent, const char* name) {
    auto* w = named(new QWidget(parent), name);
    // The page constructors cast layout() back to QHBoxLayout with static_cast to add a stretch,
    // so the type of this layout must not change.
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(4, 4, 4, 4);
    return w;
}

}  // namespace

namespace {

// The extension of a filter such as "CSVファイル (*.csv)": "csv".
QString filterExtension(const QString& filter) {
    // The last pattern counts: a filter ending in "(*.jpg *.png)" would give "png". A filter
    // without "*." gives an empty string, which callers take as no extension.
    const int star = filter.lastIndexOf(QStringLiteral("*."));
    if (star < 0) {
        return {};
    }
    QString ext = filter.mid(star + 2);
    const int end = ext.indexOf(QRegularExpression(QStringLiteral("[ );]")));
    return end < 0 ? ext : ext.left(end);
}

}  // namespace

void prepareSaveDialog(QFileDialog& dialog) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The workbooks written are xlsx ones: proposed under their own extension.
    setSaveFilters(dialog,
                   {QStringLiteral("CSVファイル (*.csv)"), QStringLiteral("エクセルファイル (*.xlsx)")});
    // Allows a name that does not exist yet.
    dialog.setFileMode(QFileDialog::AnyFile);
}

void setSaveFilters(QFileDialog& dialog, const QStringList& filters) {
    dialog.setNameFilters(filters);
    // The workbook is proposed; the extension added to a bare name is always the one
    // of the filter shown, so that the dialog's question before overwriting asks
    // about the file that will be written.
    const QString proposed = filters.value(1, filters.value(0));
    dialog.selectNameFilter(proposed);
    dialog.setDefaultSuffix(filterExtension(proposed));
    // The function can run more than once on a dialog, as in askReportFileName(), which calls it
    // again after prepareSaveDialog(). The property keeps the connection from being made twice.
    if (!dialog.property("kovaSuffixFollows").toBool()) {
        dialog.setProperty("kovaSuffixFollows", true);
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString& filter) {
            dialog.setDefaultSuffix(filterExtension(filter));
        });
    }
}

// Returns the chosen path with an extension that matches one of the filters, or an empty string if
// nothing is selected. With the workbook filter chosen, "usage.v2" becomes "usage.v2.xlsx",
// because "v2" is not an offered extension, while "usage.CSV" is kept, as the comparison ignores
// case.
QString chosenFileName(const QFileDialog& dialog) {
    const QStringList files = dialog.selectedFiles();
    if (files.isEmpty()) {
        return {};
    }
    QString name = files.first();
    const QString suffix = QFileInfo(name).suffix().toLower();
    QStringList known;
    for (const QString& filter : dialog.nameFilters()) {
        known << filterExtension(filter).toLower();
    }
    // A name typed with one of the offered extensions keeps it; any other gets the
    // extension of the filter chosen, which decides the format.
    if (!known.contains(suffix)) {
        const QString ext = filterExtension(dialog.selectedNameFilter());
        if (!ext.isEmpty()) {
            name += QLatin1Char('.') + ext;
        }
    }
    return name;
}

namespace {

// When set, it answers askReportFileName() in place of the dialog.
std::function<QString()> reportFileNameHandler;

// The folder of the last file saved in this run of the program.
QString& lastFolder() {
    static QString folder;
    return folder;
}

}  // namespace

// Falls back to the documents folder, and then to the home folder, when nothing was saved yet or
// the remembered folder has disappeared meanwhile. The fallback is stored through the reference,
// so the next call starts from it.
QString lastSaveFolder() {
    QString& folder = lastFolder();
    if (folder.isEmpty() || !QDir(folder).exists()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        if (folder.isEmpty() || !QDir(folder).exists()) {
            folder = QDir::homePath();
        }
    }
    return folder;
}

// An empty name, or a folder that does not exist, leaves the remembered folder unchanged.
void rememberSaveFolder(const QString& fileName) {
    const QString folder = QFileInfo(fileName).absolutePath();
    if (!fileName.isEmpty() && QDir(folder).exists()) {
        lastFolder() = folder;
    }
}

// Builds report_begin-end without an extension, which the save dialog adds. The time of day is
// left out, so two periods covering the same days propose the same name.
QString reportFileStem(const QString& report, const QDateTime& begin, const QDateTime& end) {
    const QString format = QStringLiteral("yyyyMMdd");
    return report + QLatin1Char('_') + begin.toString(format) + QLatin1Char('-') + end.toString(format);
}

// Returns an empty string when the dialog is cancelled; callers must treat that as "do not save".
// With a handler set, its answer is returned as it is: no extension is added and no folder
// remembered.
QString askReportFileName(QWidget* parent, const QString& suggested) {
    if (reportFileNameHandler) {
        return reportFileNameHandler();
    }
    QFileDialog dialog(parent, QStringLiteral("保存"));
    prepareSaveDialog(dialog);
    // The picture filter goes to the end so that the workbook stays second in the list, and with
    // that the one proposed.
    setSaveFilters(dialog, dialog.nameFilters() << QStringLiteral("PNG画像 (*.png)"));
    dialog.setDirectory(lastSaveFolder());
    if (!suggested.isEmpty()) {
        // Selected after the directory is set, so that a bare name refers to that folder.
        dialog.selectFile(suggested);
    }
    if (dialog.exec() != QDialog::Accepted) {
        return {};
    }
    const QString name = chosenFileName(dialog);
    rememberSaveFolder(name);
    return name;
}

// An empty function brings the dialog back.
void setReportFileNameHandler(std::function<QString()> handler) {
    reportFileNameHandler = std::move(handler);
}

namespace {

// A line edit with a browse button inside it. The path can be typed or picked, and only a picked
// one passes through chosenFileName() here, so a typed text stays exactly as entered.
QLineEdit* fileNameEdit(QWidget* parent, const char* name) {
    auto* e = named(new QLineEdit(parent), name);
    e->setPlaceholderText(QStringLiteral("ファイル名"));
    QAction* browse =
        e->addAction(e->style()->standardIcon(QStyle::SP_DialogOpenButton), QLineEdit::TrailingPosition);
    QObject::connect(browse, &QAction::triggered, e, [e] {
        QFileDialog dialog(e, QStringLiteral("ファイル名"));
        prepareSaveDialog(dialog);
        // A name already entered wins over both the last folder and the proposal, so that browsing
        // again starts from the current choice.
        if (!e->text().isEmpty()) {
            dialog.selectFile(e->text());
        } else {
            // The last folder, and the name the page proposes for its report.
            dialog.setDirectory(lastSaveFolder());
            // A dynamic property, read at each click; the page can change the proposal at any time
            // by setting it again.
            const QString suggested = e->property("suggestedName").toString();
            if (!suggested.isEmpty()) {
                dialog.selectFile(suggested);
            }
        }
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
            e->setText(chosenFileName(dialog));
            rememberSaveFolder(e->text());
        }
    });
    return e;
}

// The common shape of the trend, rate and cumulative-time pages: settings and the
// range filter on the left of the chart, a tool row with the buttons above it.
// The settings on the left, the chart on the right. A chart that can grow taller than
// the page (a row per user) sits in a scroll area and sets its own minimum height.
void chartPageLayout(QWidget* page, QWidget* settings, TframeRange* frame, QWidget* toolRow,
                     QChartView* chart, bool scrolls = false) {
    auto* left = new QVBoxLayout;
    left->addWidget(settings);
    left->addWidget(frame);
    // Takes up the spare height, so that the settings and the filter stay together at the top.
    left->addStretch();
    auto* right = new QVBoxLayout;
    right->addWidget(toolRow);
    if (scrolls) {
        auto* area = named(new QScrollArea(page), "scrollChart");
        // The chart fills the area while there is room, but is never made smaller than its minimum
        // size. Once its minimum height exceeds the area, the vertical scroll bar appears.
        area->setWidgetResizable(true);
        area->setFrameShape(QFrame::NoFrame);
        area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        area->setWidget(chart);
        right->addWidget(area, 1);
    } else {
        right->addWidget(chart, 1);
    }
    auto* top = new QHBoxLayout(page);
    top->setContentsMargins(0, 0, 0, 0);
    // All extra width goes to the chart; the settings keep the width they ask for.
    top->addLayout(left, 0);
    top->addLayout(right, 1);
}

QFormLayout* formOf(QWidget* panel) {
    auto* form = new QFormLayout(panel);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    return form;
}

// The widgets become children of the new row widget, whatever parent they were created with. For
// radio buttons this matters: each row forms an exclusive group of its own.
QWidget* inRow(QWidget* parent, std::initializer_list<QWidget*> widgets) {
    auto* w = new QWidget(parent);
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    for (QWidget* x : widgets) {
        l->addWidget(x);
    }
    l->addStretch();
    return w;
}

}  // namespace

// Keeps begin from lying after end by moving the picker that was not edited. With 10:00 to 12:00,
// changing begin to 15:00 moves end to 15:00 as well; equal times are accepted. The signal comes
// when an edit is finished, not for each typed digit, and setDateTime() does not raise it, so the
// two cannot trigger each other and a period set by code is not corrected here.
void linkPeriodPickers(QDateTimeEdit* begin, QDateTimeEdit* end) {
    QObject::connect(begin, &QDateTimeEdit::editingFinished, begin, [begin, end] {
        if (end->dateTime() < begin->dateTime()) {
            end->setDateTime(begin->dateTime());
        }
    });
    QObject::connect(end, &QDateTimeEdit::editingFinished, end, [begin, end] {
        if (begin->dateTime() > end->dateTime()) {
            begin->setDateTime(end->dateTime());
        }
    });
}

TStatePage::TStatePage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SumPanel1"));
    lvState = named(new QTreeWidget(this), "lvState");
    lvState->setRootIsDecorated(false);
    lvState->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvState->setHeaderLabels({QStringLiteral("製品名"), QStringLiteral("使用数"), QStringLiteral("借用数"),
                              QStringLiteral("保有数"), QStringLiteral("残り日数"), QStringLiteral("予約数"),
                              QStringLiteral("待ち数")});
    lvState->setColumnWidth(0, 200);
    lvState->header()->setStretchLastSection(false);
    // Columns 1 to 6 hold the figures after the product name; the bound has to follow the header
    // labels above.
    for (int c = 1; c <= 6; ++c) {
        lvState->headerItem()->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
        lvState->setColumnWidth(c, 90);
    }

    W7Panel7 = strip(this, "W7Panel7");
    checkStateAuto = checkBox(W7Panel7, "自動更新", "checkStateAuto", true);
    checkState3D = checkBox(W7Panel7, "３D表示", "checkState3D");
    checkStateRental = checkBox(W7Panel7, "借用数を含める", "checkStateRental", true);
    btnStateReset = button(W7Panel7, "更新", "btnStateReset");
    btmStatePrint = button(W7Panel7, "印刷", "btmStatePrint");
    btnStateSave = button(W7Panel7, "保存", "btnStateSave");
    // The controls are already children of the strip, but they get a position only by being added
    // to its layout, so this order is the order on screen.
    for (QWidget* w : std::initializer_list<QWidget*>{checkStateAuto, checkState3D, checkStateRental}) {
        W7Panel7->layout()->addWidget(w);
    }
    // The stretch separates the options on the left from the buttons on the right.
    static_cast<QHBoxLayout*>(W7Panel7->layout())->addStretch();
    W7Panel7->layout()->addWidget(btnStateReset);
    W7Panel7->layout()->addWidget(btmStatePrint);
    W7Panel7->layout()->addWidget(btnStateSave);

    pcState = named(new QTabWidget(this), "pcState");
    chartState = chartView(pcState, "chartState", QStringLiteral("ライセンス使用状況"));
    gridState = grid(pcState, "gridState",
                     {QStringLiteral("ユーザー＠ＰＣ"), QStringLiteral("製品名"), QStringLiteral("状態"),
                      QStringLiteral("開始日時"), QStringLiteral("経過時間")});
    // With sorting on, a QTableWidget may move a row as soon as an item is set in the sorted
    // column, so sorting has to be off while rows are being filled in.
    gridState->setSortingEnabled(true);
    pcState->addTab(chartState, QStringLiteral("グラフ"));
    pcState->addTab(gridState, QStringLiteral("リスト"));

    popupState = named(new QMenu(gridState), "popupState");
    popupStateReset = popupState->addAction(QStringLiteral("ライセンス数リセット"));
    popupStateReset->setObjectName(QStringLiteral("popupStateReset"));
    gridState->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(gridState, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { popupState->popup(gridState->viewport()->mapToGlobal(pos)); });

    auto* splitter = named(new QSplitter(Qt::Vertical, this), "splitState");
    splitState = splitter;
    // The list must be the first of exactly two parts, because fitProductList() assigns the sizes
    // by position.
    splitter->addWidget(lvState);
    auto* lower = new QWidget(splitter);
    auto* lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    lowerLayout->addWidget(W7Panel7);
    lowerLayout->addWidget(pcState, 1);
    splitter->addWidget(lower);
    // On a resize the lower part gets three times the share of the list.
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 3);
    healthState = named(new QWidget(this), "healthState");
    auto* health = new QHBoxLayout(healthState);
    health->setContentsMargins(4, 2, 4, 2);
    health->addStretch();
    // Takes no room on the page until it is shown.
    healthState->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(healthState);
    layout->addWidget(splitter);
}

// Makes the product list just high enough for its rows, up to two fifths of the splitter. With a
// header of 24, a frame of 1 and rows of 20, five rows need 24 + 100 + 2 + 2 = 128, so a splitter
// of 600 is divided into 128 and 472. Twenty rows would need 428 and are cut to 240, leaving the
// list to scroll.
void TStatePage::fitProductList() {
    // An empty list still gets the room of one row, its height then estimated from the font.
    const int rows = std::max(lvState->topLevelItemCount(), 1);
    const int rowHeight = lvState->topLevelItemCount() > 0
                              ? lvState->visualItemRect(lvState->topLevelItem(0)).height()
                              : lvState->fontMetrics().height() + 4;
    // The row height counts as at least 1, since the rectangle of an item that is not visible is
    // empty.
    const int need = lvState->header()->sizeHint().height() + rows * std::max(rowHeight, 1) +
                     2 * lvState->frameWidth() + 2;
    const QList<int> sizes = splitState->sizes();
    int total = 0;
    for (const int s : sizes) {
        total += s;
    }
    // Without any height to share out, or with other than two parts, the sizes are left alone.
    if (total <= 0 || sizes.size() != 2) {
        return;
    }
    const int top = std::min(need, total * 2 / 5);
    splitState->setSizes({top, total - top});
}

TTransPage::TTransPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SumPanel2"));
    panelTrans = named(new QWidget(this), "panelTrans");
    radioTransMonth = radio(panelTrans, "月", "radioTransMonth");
    radioTransDay = radio(panelTrans, "日", "radioTransDay");
    radioTransHour = radio(panelTrans, "時", "radioTransHour");
    dtTransBegin = picker(panelTrans, "dtTransBegin");
    dtTransEnd = picker(panelTrans, "dtTransEnd");
    radioTransMax = radio(panelTrans, "最大値", "radioTransMax");
    radioTransAve = radio(panelTrans, "平均値", "radioTransAve");
    comboTransKind = dropDown(panelTrans, "comboTransKind", {"使用数＋借用数", "使用数", "借用数", "拒否数"});
    comboTransGraph = dropDown(panelTrans, "comboTransGraph", {"折れ線グラフ", "棒グラフ"});
    checkTrans3D = checkBox(panelTrans, "３D表示", "checkTrans3D");
    auto* form = formOf(panelTrans);
    form->addRow(label(panelTrans, "集計単位："),
                 inRow(panelTrans, {radioTransMonth, radioTransDay, radioTransHour}));
    form->addRow(label(panelTrans, "開始："), dtTransBegin);
    form->addRow(label(panelTrans, "終了："), dtTransEnd);
    form->addRow(label(panelTrans, "集計方法："), inRow(panelTrans, {radioTransMax, radioTransAve}));
    form->addRow(label(panelTrans, "集計項目："), comboTransKind);
    form->addRow(label(panelTrans, "出力形式："), comboTransGraph);
    // Checked once each pair has a parent of its own; as siblings they would exclude each other.
    radioTransHour->setChecked(true);
    radioTransMax->setChecked(true);
    linkPeriodPickers(dtTransBegin, dtTransEnd);

    frameTrans = named(new TframeRange(this), "frameTrans");
    W7Panel2 = strip(this, "W7Panel2");
    btnTransReset = button(W7Panel2, "更新", "btnTransReset");
    btnTransPrint = button(W7Panel2, "印刷", "btnTransPrint");
    btnTransSave = button(W7Panel2, "保存", "btnTransSave");
    // Created as a child of panelTrans, the box moves to the strip here, because adding a widget
    // to a layout gives it the parent of that layout.
    W7Panel2->layout()->addWidget(checkTrans3D);
    static_cast<QHBoxLayout*>(W7Panel2->layout())->addStretch();
    W7Panel2->layout()->addWidget(btnTransReset);
    W7Panel2->layout()->addWidget(btnTransPrint);
    W7Panel2->layout()->addWidget(btnTransSave);
    chartTrans = chartView(this, "chartTrans");
    chartPageLayout(this, panelTrans, frameTrans, W7Panel2, chartTrans);
}

TRatePage::TRatePage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SumPanel3"));
    panelRate = named(new QWidget(this), "panelRate");
    dtRateBegin = picker(panelRate, "dtRateBegin");
    dtRateEnd = picker(panelRate, "dtRateEnd");
    // TRateView::compute() turns the index of the entry into a TRateKind, so a change in order or
    // number here needs a matching change there.
    comboRateGraph =
        dropDown(panelRate, "comboRateGraph", {"全体（帯グラフ）", "全体（円グラフ）", "製品別（帯グラフ）"});
    cboxRateBlank = checkBox(panelRate, "未使用", "cboxRateBlank");
    cboxRateBlank->setToolTip(QStringLiteral("未使用を含める"));
    cboxRateRental = checkBox(panelRate, "借用", "cboxRateRental", true);
    cboxRateRental->setToolTip(QStringLiteral("借用を含める"));
    checkRate3D = checkBox(panelRate, "３D表示", "checkRate3D");
    auto* form = formOf(panelRate);
    form->addRow(label(panelRate, "開始："), dtRateBegin);
    form->addRow(label(panelRate, "終了："), dtRateEnd);
    form->addRow(label(panelRate, "出力形式："), comboRateGraph);
    // A row without a caption spans both columns of the form.
    form->addRow(inRow(panelRate, {cboxRateBlank, cboxRateRental}));
    linkPeriodPickers(dtRateBegin, dtRateEnd);

    frameRate = named(new TframeRange(this), "frameRate");
    W7Panel4 = strip(this, "W7Panel4");
    btnRateReset = button(W7Panel4, "更新", "btnRateReset");
    btnRatePrint = button(W7Panel4, "印刷", "btnRatePrint");
    btnRateSave = button(W7Panel4, "保存", "btnRateSave");
    W7Panel4->layout()->addWidget(checkRate3D);
    static_cast<QHBoxLayout*>(W7Panel4->layout())->addStretch();
    W7Panel4->layout()->addWidget(btnRateReset);
    W7Panel4->layout()->addWidget(btnRatePrint);
    W7Panel4->layout()->addWidget(btnRateSave);
    chartRate = chartView(this, "chartRate");
    chartPageLayout(this, panelRate, frameRate, W7Panel4, chartRate);
}

TTotalPage::TTotalPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SumPanel4"));
    panelTotal = named(new QWidget(this), "panelTotal");
    dtTotalBegin = picker(panelTotal, "dtTotalBegin");
    dtTotalEnd = picker(panelTotal, "dtTotalEnd");
    comboTotalGraph = dropDown(panelTotal, "comboTotalGraph", {"棒グラフ（並列）", "棒グラフ（スタック）"});
    comboTotalKind = dropDown(panelTotal, "comboTotalKind", {"使用数＋借用数", "使用数", "借用数"});
    checkTotal3D = checkBox(panelTotal, "３D表示", "checkTotal3D");
    auto* form = formOf(panelTotal);
    form->addRow(label(panelTotal, "開始："), dtTotalBegin);
    form->addRow(label(panelTotal, "終了："), dtTotalEnd);
    form->addRow(label(panelTotal, "出力形式："), comboTotalGraph);
    form->addRow(label(panelTotal, "集計項目："), comboTotalKind);
    linkPeriodPickers(dtTotalBegin, dtTotalEnd);

    frameTotal = named(new TframeRange(this), "frameTotal");
    W7Panel6 = strip(this, "W7Panel6");
    btnTotalReset = button(W7Panel6, "更新", "btnTotalReset");
    btnTotalPrint = button(W7Panel6, "印刷", "btnTotalPrint");
    btnTotalSave = button(W7Panel6, "保存", "btnTotalSave");
    W7Panel6->layout()->addWidget(checkTotal3D);
    static_cast<QHBoxLayout*>(W7Panel6->layout())->addStretch();
    W7Panel6->layout()->addWidget(btnTotalReset);
    W7Panel6->layout()->addWidget(btnTotalPrint);
    W7Panel6->layout()->addWidget(btnTotalSave);
    chartTotal = chartView(this, "chartTotal");
    // The only page that asks for the scroll area, so its chart may grow beyond the height of the
    // window.
    chartPageLayout(this, panelTotal, frameTotal, W7Panel6, chartTotal, true);
}

TListPage::TListPage(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("SumPanel5"));
    panelList = named(new QWidget(this), "panelList");
    dtListBegin = picker(panelList, "dtListBegin");
    dtListEnd = picker(panelList, "dtListEnd");
    clListProduct = named(new QListWidget(panelList), "clListProduct");
    clListProduct->setMinimumHeight(80);
    checkListUse = checkBox(panelList, "使用数", "checkListUse", true);
    checkListRental = checkBox(panelList, "借用数", "checkListRental");
    checkListDeny = checkBox(panelList, "拒否数", "checkListDeny");
    // Kept with the window state; the list view has no caption for it yet.
    checkListLicense = checkBox(panelList, "", "checkListLicense");
    // Left out of the form below; it exists only as a hidden child of the panel.
    checkListLicense->setVisible(false);
    auto* form = formOf(panelList);
    form->addRow(label(panelList, "開始："), dtListBegin);
    form->addRow(label(panelList, "終了："), dtListEnd);
    form->addRow(label(panelList, "製品種類："), clListProduct);
    form->addRow(label(panelList, "集計項目："),
                 inRow(panelList, {checkListUse, checkListRental, checkListDeny}));
    linkPeriodPickers(dtListBegin, dtListEnd);
    frameList = named(new TframeRange(this), "frameList");

    pcList = named(new QTabWidget(this), "pcList");
    auto* useTab = new QWidget(pcList);
    // The first header is empty because modelGrid() hides that column.
    useListModel = new TUseListModel({QString(), QStringLiteral("ユーザー＠ＰＣ"), QStringLiteral("製品名"),
                                      QStringLiteral("状態"), QStringLiteral("開始日時"),
                                      QStringLiteral("終了日時"), QStringLiteral("利用時間"),
                                      QStringLiteral("ライセンス数"), QStringLiteral("ライセンスサーバー")});
    gridUseList = modelGrid(useTab, "gridUseList", useListModel);
    gridUseList->setSortingEnabled(true);
    editUseFile = fileNameEdit(useTab, "editUseFile");
    btnUseSave = button(useTab, "保存", "btnUseSave");
    btnUsePrint = button(useTab, "印刷", "btnUsePrint");
    btnUseReset = button(useTab, "更新", "btnUseReset");
    // 更新, 印刷, 保存 in the order of the other pages, the file name before them.
    auto* useBar = new QHBoxLayout;
    useBar->addWidget(label(useTab, "ファイル名"));
    useBar->addWidget(editUseFile, 1);
    useBar->addWidget(btnUseReset);
    useBar->addWidget(btnUsePrint);
    useBar->addWidget(btnUseSave);
    auto* useLayout = new QVBoxLayout(useTab);
    useLayout->addLayout(useBar);
    useLayout->addWidget(gridUseList, 1);
    pcList->addTab(useTab, QStringLiteral("一覧"));

    auto* sumTab = new QWidget(pcList);
    sumListModel = new TDistributionModel(
        {QString(), QStringLiteral("ユーザー名"), QStringLiteral("製品名"), QStringLiteral("累計")});
    gridSumList = modelGrid(sumTab, "gridSumList", sumListModel);
    // The user and the product stay in view while the hours scroll.
    FrozenColumns::attach(gridSumList, 3);
    // Uses the same count as the frozen columns; the two should change together.
    setRepeatedColumns(gridSumList, 3);
    radioListDay = radio(sumTab, "日", "radioListDay");
    // These two buttons stay siblings under sumTab, since layouts nested in sumLayout add no
    // widget between them. They are the only radio buttons there, so the default can be checked at
    // creation.
    radioListHour = radio(sumTab, "時", "radioListHour", true);
    editSumFile = fileNameEdit(sumTab, "editSumFile");
    btnSumSave = button(sumTab, "保存", "btnSumSave");
    btnSumPrint = button(sumTab, "印刷", "btnSumPrint");
    btnSumReset = button(sumTab, "更新", "btnSumReset");
    // The unit on a row of its own, so that the tab is no wider than the list's and
    // the page fits the window.
    auto* unitBar = new QHBoxLayout;
    unitBar->addWidget(label(sumTab, "集計単位："));
    unitBar->addWidget(radioListDay);
    unitBar->addWidget(radioListHour);
    unitBar->addStretch();
    auto* sumBar = new QHBoxLayout;
    sumBar->addWidget(label(sumTab, "ファイル名"));
    sumBar->addWidget(editSumFile, 1);
    sumBar->addWidget(btnSumReset);
    sumBar->addWidget(btnSumPrint);
    sumBar->addWidget(btnSumSave);
    auto* sumLayout = new QVBoxLayout(sumTab);
    sumLayout->addLayout(unitBar);
    sumLayout->addLayout(sumBar);
    sumLayout->addWidget(gridSumList, 1);
    pcList->addTab(sumTab, QStringLiteral("集計"));

    auto* left = new QVBoxLayout;
    left->addWidget(panelList);
    left->addWidget(frameList);
    left->addStretch();
    auto* top = new QHBoxLayout(this);
    top->setContentsMargins(0, 0, 0, 0);
    top->addLayout(left, 0);
    top->addWidget(pcList, 1);
}

}  // namespace kova::ui
