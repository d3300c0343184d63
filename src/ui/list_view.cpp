#include "ui/list_view.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <algorithm>
#include <functional>

#include "db/tdbmodule.h"
#include "db/transaction_guard.h"
#include "engine/name_dictionary.h"
#include "engine/report_list.h"
#include "ui/chart_helpers.h"
#include "ui/grid_export.h"
#include "ui/grid_model.h"
#include "ui/message_box.h"
#include "ui/print_helpers.h"
#include "ui/range_frame.h"
#include "ui/report_host.h"
#include "ui/report_pages.h"

namespace kova::ui {

namespace {

const QString kTitle = QStringLiteral("ユーザー別利用状況");
// Whether the rows come from more than one licence server: only then do two rows of a
// user and product need their server to be told apart.
bool severalServers(const engine::TDistributionGrid& d) {
    return std::any_of(d.rows.begin(), d.rows.end(),
                       [&](const engine::TDistributionRow& r) { return r.server != d.rows.front().server; });
}

// The rows into the grid's model, each row's figures released once it is taken; with
// rows of several servers a last column names each row's server, after the bucket
// columns, which stay where they were.
void fillDistribution(TDistributionModel& model, QStringList headers, engine::TDistributionGrid&& d) {
    int serverColumn = -1;
    if (severalServers(d)) {
        serverColumn = static_cast<int>(d.columns) + 4;
        while (headers.size() < serverColumn) {
            headers << QString();
        }
        headers << QStringLiteral("ライセンスサーバー");
    }
    TDistributionModel::Rows rows;
    for (auto& row : d.rows) {
        rows.add(std::move(row), d.columns);
    }
    d.rows.clear();
    d.rows.shrink_to_fit();
    model.setRows(std::move(rows), headers, serverColumn);
}

}  // namespace

TListView::TListView(TListPage& page, TReportHost& host, QObject* parent)
    : TReportView(host, parent), page_(page) {
    connect(page_.btnUseReset, &QPushButton::clicked, this, [this] {
        page_.gridUseList->setFocus();
        host_.setFormClosing(false);
        ListView();
    });
    connect(page_.btnSumReset, &QPushButton::clicked, this, [this] {
        page_.gridSumList->setFocus();
        ListView();
    });
    // The operator's change of tab; the window restoring its state computes nothing.
    connect(page_.pcList, &QTabWidget::currentChanged, this, [this] {
        if (page_.isVisible()) {
            ListView();
        }
    });
    // The clicked signal comes only from the operator, not from a setChecked() in code, and comes
    // once per choice, where toggled would fire for both buttons of the pair.
    connect(page_.radioListDay, &QRadioButton::clicked, this, [this] { ListView(); });
    connect(page_.radioListHour, &QRadioButton::clicked, this, [this] { ListView(); });
    connect(page_.btnUseSave, &QPushButton::clicked, this, &TListView::btnUseSaveClick);
    connect(page_.btnSumSave, &QPushButton::clicked, this, &TListView::btnSumSaveClick);
    connect(page_.btnUsePrint, &QPushButton::clicked, this, &TListView::btnUsePrintClick);
    connect(page_.btnSumPrint, &QPushButton::clicked, this, &TListView::btnSumPrintClick);
}

void TListView::ListView() {
    TReportRun run(host_, {host_.toolBar(), host_.summaryMenu(), &page_});
    if (!run.started()) {
        return;
    }
    const bool sums = page_.pcList->currentIndex() == 1;
    TModelGrid* grid = sums ? page_.gridSumList : page_.gridUseList;
    // The name the file dialog proposes for this tab's report and period.
    (sums ? page_.editSumFile : page_.editUseFile)
        ->setProperty("suggestedName",
                      reportFileStem(kTitle + (sums ? QStringLiteral("_集計") : QStringLiteral("_一覧")),
                                     page_.dtListBegin->dateTime(), page_.dtListEnd->dateTime()));
    db::TDBModule& dm = host_.DBModule();
    engine::TListSettings settings;
    try {
        settings.begin = fromQDateTime(page_.dtListBegin->dateTime());
        settings.end = fromQDateTime(page_.dtListEnd->dateTime());
        settings.now = clock();
        settings.unit = page_.radioListDay->isChecked() ? engine::TListUnit::Day : engine::TListUnit::Hour;
        if (page_.clListProduct->count() == 0) {
            for (const auto& p : host_.GetLicensedProducts(fromQDateTime(page_.dtListBegin->dateTime()),
                                                           fromQDateTime(page_.dtListEnd->dateTime()))) {
                auto* item = new QListWidgetItem(toQString(p.name), page_.clListProduct);
                item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
                item->setCheckState(Qt::Checked);
            }
        }
        for (int i = 0; i < page_.clListProduct->count(); ++i) {
            const QListWidgetItem* item = page_.clListProduct->item(i);
            if (item->checkState() == Qt::Checked) {
                settings.products.push_back(toStdString(item->text()));
            }
        }
        settings.itemUse = page_.checkListUse->isChecked();
        settings.itemRental = page_.checkListRental->isChecked();
        settings.itemDeny = page_.checkListDeny->isChecked();
        settings.frame = page_.frameList->filter();
        settings.aliases = aliases();
    } catch (const std::exception& e) {
        TMessageBox::error(grid->window(), QString::fromStdString(e.what()));
    }
    // The grid emptied, with the distribution's columns for the period.
    bool cleared = false;
    QStringList headers;
    auto clearGrid = [&] {
        cleared = true;
        grid->setSortingEnabled(false);
        if (!sums) {
            page_.useListModel->clear();
            return;
        }
        const engine::TDistributionGrid columns =
            engine::DistributionColumns(settings.begin, settings.end, settings.unit);
        headers = QStringList{QString(), QStringLiteral("ユーザー名"), QStringLiteral("製品名"),
                              QStringLiteral("累計")};
        const bool hours = settings.unit == engine::TListUnit::Hour;
        for (int64_t i = 0; i < columns.columns; ++i) {
            if (i >= static_cast<int64_t>(columns.headers.size())) {
                headers << QString();
            } else if (hours) {
                // The hours carry their day: a period over days repeats every hour.
                headers << toQDateTime(settings.begin.addHours(i)).toString(QStringLiteral("MM/dd H:00"));
            } else {
                headers << toQString(columns.headers[static_cast<size_t>(i)]);
            }
        }
        page_.sumListModel->setHeaders(headers);
    };
    if (settings.products.empty() || (!settings.itemUse && !settings.itemRental && !settings.itemDeny)) {
        // Nothing to read: the run is over, so is its "集計中・・・".
        clearGrid();
        host_.labelMessage()->clear();
        return;
    }
    try {
        host_.NameDic().LoadDictionay();
        // The rows first: a cancelled run leaves the grid of the last one.
        db::TransactionGuard work(dm.dbLocal, TReportView::readOnly());
        // The list's rows come one by one into their compact form, never held whole as
        // the report gives them.
        TUseListModel::Rows listed;
        std::function<void(engine::TUseListRow &&)> take;
        if (!sums) {
            take = [&listed](engine::TUseListRow&& row) { listed.add(std::move(row)); };
        }
        engine::TListResult result =
            engine::ListView(settings, sums ? engine::TListTab::Distribution : engine::TListTab::UseList,
                             source(work.transaction()), take);
        work.commit();
        if (run.cancelled()) {
            showCancelled();
            return;
        }
        clearGrid();
        if (sums) {
            fillDistribution(*page_.sumListModel, headers, std::move(result.distribution));
        } else {
            page_.useListModel->setRows(std::move(listed));
            grid->setSortingEnabled(true);
        }
        // Every column as wide as its texts and headers: user@PC and dates whole.
        grid->resizeColumnsToContents();
        host_.labelMessage()->clear();
    } catch (const Cancelled&) {
        showCancelled();
        return;
    } catch (const std::exception& e) {
        // The guard rolled the read back; a grid being filled keeps what it was given.
        if (!cleared) {
            clearGrid();
        }
        TMessageBox::error(grid->window(), QString::fromStdString(e.what()));
    }
    if (!sums) {
        grid->setSortingEnabled(true);
    }
}

void TListView::save(const QTableView* grid, const QLineEdit* file) {
    const QString name = file->text().trimmed();
    if (name.isEmpty()) {
        return;
    }
    try {
        const QString saved = saveGrid(*grid, name);
        rememberSaveFolder(saved);
        host_.labelMessage()->setText(QStringLiteral("保存しました: ") + saved);
    } catch (const std::exception& e) {
        TMessageBox::error(grid->window(), QString::fromStdString(e.what()));
    }
}

void TListView::btnUseSaveClick() {
    save(page_.gridUseList, page_.editUseFile);
}

void TListView::btnSumSaveClick() {
    save(page_.gridSumList, page_.editSumFile);
}

void TListView::btnUsePrintClick() {
    printGrid(page_.gridUseList, kTitle + QStringLiteral(" : ") + owner(), QSize(600, 800),
              QPageLayout::Portrait, printHeading());
}

// Landscape leaves more room for the many day or hour columns before paintGrid has to narrow them.
void TListView::btnSumPrintClick() {
    printGrid(page_.gridSumList, kTitle + QStringLiteral(" : ") + owner(), QSize(800, 600),
              QPageLayout::Landscape, printHeading());
}

// Read from the page's fields at the time of the call; paintHeading gives each entry its own line.
QStringList TListView::printHeading() const {
    return {periodText(page_.dtListBegin, page_.dtListEnd),
            QStringLiteral("絞り込み条件 ") + page_.frameList->description()};
}

}  // namespace kova::ui
