// The list and distribution grids over their models against item grids filled the way
// the pages filled them before: the same texts, alignments, colours, sort orders
// (ties included) and saved files.
#include <gtest/gtest.h>

#include <QBrush>
#include <QFile>
#include <QTableWidget>
#include <string>
#include <vector>

#include "engine/report_list.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "ui/chart_helpers.h"
#include "ui/grid_export.h"
#include "ui/grid_model.h"
#include "ui/view_base.h"

namespace kova::test {
namespace {

// The labels are matched to columns by position: index 0 is the hidden column, which holds no
// data, and 1 to 8 follow the order in which fillItems sets its cells. The list's length is also
// the column count, so a label added here needs a cell there too.
const QStringList kUseHeaders = {QString(),
                                 QStringLiteral("ユーザー＠ＰＣ"),
                                 QStringLiteral("製品名"),
                                 QStringLiteral("状態"),
                                 QStringLiteral("開始日時"),
                                 QStringLiteral("終了日時"),
                                 QStringLiteral("利用時間"),
                                 QStringLiteral("ライセンス数"),
                                 QStringLiteral("ライセンスサーバー")};
// Both flags matter, because alignmentOf compares the whole value: a cell aligned right without
// the vertical centre would count as different.
constexpr Qt::Alignment kRight = Qt::AlignRight | Qt::AlignVCenter;

// A row as the report gives it; the used text follows the seconds as the report
// rounds them (up from 0.01 of a minute).
engine::TUseListRow useRow(const std::string& who, const std::string& product, const std::string& state,
                           const std::string& start, const std::string& end, int64_t seconds,
                           int32_t licences, const std::string& server, std::string used = {}) {
    // An empty argument means the text is worked out from the seconds; "--" and "2 hours" pass
    // through unchanged.
    if (used.empty()) {
        // The base moment is only a start to add the seconds to. The row's own start and end take
        // no part, so an open session such as cid's still gets a text, from its 28800 seconds.
        const TDateTime base = TDateTime::fromParts(2026, 12, 14, 8);
        used = engine::FormatMinuteSpan(base, base.addSeconds(seconds));
    }
    // The values go in by position, and the used text comes before the seconds, unlike in the
    // parameter list.
    return {who, product, state, start, end, used, seconds, licences, server};
}

// Ties in every column, letter case that the order ignores, open sessions (no end),
// spans under and over an hour, a span the report could not make ("--") and texts in
// forms other than the report's own.
std::vector<engine::TUseListRow> fixtureRows() {
    // The order counts: the tests refer to rows 1, 2, 8 and 10 by index, and the sort test erases
    // row 10. The seconds need not agree with the dates: ian's row spans two hours but carries
    // 200000 seconds, which makes it the longest.
    return {
        useRow("bob@PC02", "CADPRO", "使用済", "2026/12/14 09:00:00", "2026/12/14 09:09:00", 540, 1, "alpha"),
        useRow("ann@PC01", "CADPRO", "使用済", "2026/12/14 08:30:00", "2026/12/14 10:15:00", 6300, 1,
               "alpha"),
        useRow("cid@PC03", "VIEWER", "使用中", "2026/12/14 10:00:00", "", 28800, 2, "beta"),
        useRow("Ann@PC01", "viewer", "借用中", "2026/12/14 08:30:00", "", 6300, 1, ""),
        useRow("dan@PC04", "CADPRO", "拒否", "2026/12/14 11:00:00", "2026/12/14 11:00:00", 0, 1, "alpha"),
        useRow("ann@PC01", "CADPRO", "使用済", "2026/12/14 09:00:00", "2026/12/14 09:09:30", 570, 3, "beta"),
        useRow("eve@PC05", "Cadpro", "使用済", "2026/12/13 23:59:59", "2026/12/14 00:00:00", 1, 1, "alpha"),
        useRow("fay@PC06", "VIEWER", "使用済", "2026/12/14 09:00:00", "2026/12/14 09:09:00", 540, 1, "alpha"),
        useRow("gus@PC07", "VIEWER", "使用済", "2026/12/14 12:00:00", "2026/12/14 13:00:00", 3600, 2, "beta",
               "--"),
        useRow("", "CADPRO", "使用済", "2026/12/14 12:00:00", "2026/12/14 14:00:00", 7200, 1, "alpha"),
        useRow("hal@PC08", "CADPRO", "使用済", "yesterday", "2026/12/14 14:00:00", 7200, 1, "alpha",
               "2 hours"),
        useRow("ian@PC09", "CADPRO", "使用済", "2026/12/14 12:00:00", "2026/12/14 14:00:00", 200000, 1,
               "alpha"),
    };
}

// The item grid as the page filled it before the model.
void fillItems(QTableWidget& grid, const std::vector<engine::TUseListRow>& rows) {
    // The columns must exist before the next two calls, since labels are only given to columns
    // that are there and only such a column can be hidden.
    grid.setColumnCount(static_cast<int>(kUseHeaders.size()));
    grid.setHorizontalHeaderLabels(kUseHeaders);
    grid.setColumnHidden(0, true);
    // setItem ignores a cell outside the table, so the rows are made first. On a second fill each
    // new item replaces the old one, which the table deletes.
    grid.setRowCount(static_cast<int>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        const int r = static_cast<int>(i);
        // Column 0 gets no item, so its data is an invalid variant rather than an empty text, and
        // expectSameCells holds the model to that difference. Sorting must be off while the cells
        // are set.
        grid.setItem(r, 1, new ui::TGridItem(ui::toQString(row.userPc)));
        grid.setItem(r, 2, new ui::TGridItem(ui::toQString(row.product)));
        grid.setItem(r, 3, new ui::TGridItem(ui::toQString(row.state)));
        grid.setItem(r, 4, new ui::TGridItem(ui::toQString(row.start)));
        grid.setItem(r, 5, new ui::TGridItem(ui::toQString(row.end)));
        auto* used = new ui::TGridItem(ui::toQString(row.used), kRight);
        // The key is the number of seconds, whatever the text says: the row showing "--" still
        // carries 3600.
        used->setSortKey(row.usedSeconds);
        grid.setItem(r, 6, used);
        auto* licences = new ui::TGridItem(QString::number(row.licences), kRight);
        licences->setSortKey(row.licences);
        grid.setItem(r, 7, licences);
        grid.setItem(r, 8, new ui::TGridItem(ui::toQString(row.server)));
    }
}

// The alignment may arrive as Qt::Alignment or as a plain number, so both are brought down to an
// int. An invalid variant gives 0, so two cells without an alignment agree.
int alignmentOf(const QVariant& v) {
    return v.metaType() == QMetaType::fromType<Qt::Alignment>() ? static_cast<int>(v.value<Qt::Alignment>())
                                                                : v.toInt();
}

// Every cell of both grids: text, alignment and background.
void expectSameCells(const QTableWidget& items, const ui::TModelGrid& grid, const std::string& when) {
    SCOPED_TRACE(when);
    // The loops below index both grids with the item grid's counts, so a mismatch has to stop
    // here. ASSERT leaves only this function; the calling test carries on.
    ASSERT_EQ(grid.rowCount(), items.rowCount());
    ASSERT_EQ(grid.columnCount(), items.columnCount());
    for (int c = 0; c < items.columnCount(); ++c) {
        // A column that was never given a header item returns null here, and counts as having an
        // empty label.
        const QTableWidgetItem* h = items.horizontalHeaderItem(c);
        EXPECT_EQ(grid.model()->headerData(c, Qt::Horizontal).toString(),
                  h == nullptr ? QString() : h->text());
        EXPECT_EQ(grid.isColumnHidden(c), items.isColumnHidden(c)) << c;
    }
    for (int r = 0; r < items.rowCount(); ++r) {
        for (int c = 0; c < items.columnCount(); ++c) {
            const QModelIndex want = items.model()->index(r, c);
            const QModelIndex got = grid.model()->index(r, c);
            EXPECT_EQ(got.data().toString(), want.data().toString()) << r << "," << c;
            // toString turns both a missing cell and an empty text into "", so validity is
            // compared separately. An open session's end is an empty text in a real item; column 0
            // has no item at all.
            EXPECT_EQ(got.data().isValid(), want.data().isValid()) << r << "," << c;
            EXPECT_EQ(alignmentOf(got.data(Qt::TextAlignmentRole)),
                      alignmentOf(want.data(Qt::TextAlignmentRole)))
                << r << "," << c;
            EXPECT_EQ(got.data(Qt::BackgroundRole).value<QBrush>(),
                      want.data(Qt::BackgroundRole).value<QBrush>())
                << r << "," << c;
        }
    }
}

// A file that cannot be opened is reported as a failure and then read as empty, so the caller
// still gets a string. Zero bytes inside a workbook are kept.
std::string fileBytes(const QString& name) {
    QFile f(name);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
    return f.readAll().toStdString();
}

// Holds the two grids under comparison. fill gives both the same rows, after which a test applies
// the same sorts to each and compares cells or saved files. The model is a child of the grid,
// which deletes it, so the pointer here owns nothing.
class GridModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        model = new ui::TUseListModel(kUseHeaders, &grid);
        grid.setModel(model);
        grid.keepColumnHidden(0);
        // Both grids bear the same object name, so that nothing taken from the name can make their
        // saved files differ.
        grid.setObjectName(QStringLiteral("gridUseList"));
        items.setObjectName(QStringLiteral("gridUseList"));
    }
    void fill(const std::vector<engine::TUseListRow>& rows) {
        fillItems(items, rows);
        ui::TUseListModel::Rows kept;
        // Each row is copied out of the const list, and the copy is then moved into the model's
        // store; the caller's rows stay whole.
        for (auto row : rows) {
            kept.add(std::move(row));
        }
        model->setRows(std::move(kept));
    }

    QTableWidget items;
    ui::TModelGrid grid;
    ui::TUseListModel* model = nullptr;
    TempDir dir;
};

// Beyond comparing the grids with each other, a few texts are fixed outright, so an error common
// to both would still show. Row 1 has 6300 seconds, which is 105 minutes or 1 hour 45; spaces
// around that text are ignored.
TEST_F(GridModelTest, ShowsTheTextsOfTheItemGrid) {
    fill(fixtureRows());
    expectSameCells(items, grid, "as read");
    EXPECT_EQ(grid.text(2, 5), "") << "an open session has no end";
    EXPECT_EQ(grid.text(1, 6).trimmed(), "1時間 45分");
    EXPECT_EQ(grid.text(8, 6), "--");
    EXPECT_EQ(grid.text(10, 4), "yesterday") << "a text in another form is shown as given";
    EXPECT_EQ(grid.text(10, 6), "2 hours");
}

// Each column in both directions, one after the other, so that every sort starts from
// the order the one before left: equal cells keep it, as they did.
TEST_F(GridModelTest, SortsEveryColumnAsTheItemGridDid) {
    for (const bool odd : {false, true}) {
        std::vector<engine::TUseListRow> rows = fixtureRows();
        if (!odd) {
            // Index 10 is hal's row, the one with "yesterday" and "2 hours"; it stays in only for
            // the second pass.
            rows.erase(rows.begin() + 10);  // the date-times then order as numbers
        }
        fill(rows);
        items.setSortingEnabled(true);
        grid.setSortingEnabled(true);
        // The first nine entries cover every column once, and the last five repeat some from a
        // different starting order. Bob and fay, for example, tie at 540 seconds, so their order
        // under column 6 depends on the sort before it.
        for (const int column : {6, 1, 2, 3, 4, 5, 7, 8, 0, 4, 1, 6, 5, 3}) {
            for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
                items.sortByColumn(column, order);
                grid.sortByColumn(column, order);
                expectSameCells(items, grid,
                                (odd ? "odd texts, column " : "column ") + std::to_string(column) +
                                    (order == Qt::AscendingOrder ? " up" : " down"));
            }
        }
        // Sorting goes off before the next fill: in a sorted table, setting an item in the sort
        // column can move its row at once, and the cells set after it would land in another row.
        items.setSortingEnabled(false);
        grid.setSortingEnabled(false);
    }
}

// New rows under a sorted header come in the header's order; the selected session stays
// selected through a sort.
TEST_F(GridModelTest, NewRowsFollowTheSortAndTheSelectionFollowsItsRow) {
    // selectedRows reports a row only when all its columns are selected, so the selection has to
    // work by whole rows.
    grid.setSelectionBehavior(QAbstractItemView::SelectRows);
    fill(fixtureRows());
    grid.setSortingEnabled(true);
    grid.sortByColumn(6, Qt::DescendingOrder);
    EXPECT_EQ(grid.text(0, 1), "ian@PC09");
    grid.selectRow(0);
    // Ian's row goes from first to last here, so a selection that merely stayed at row 0 would now
    // point at a different session.
    grid.sortByColumn(1, Qt::AscendingOrder);
    const QModelIndexList selected = grid.selectionModel()->selectedRows(1);
    // The lines below read element 0, so an empty selection must end the test here.
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0].data().toString(), "ian@PC09");
    EXPECT_EQ(grid.currentIndex().row(), selected[0].row());

    grid.setSortingEnabled(false);
    fill(fixtureRows());
    // No sort is asked for on this grid: switching sorting back on has to apply the header's
    // remembered column 1, ascending. The item grid has not been sorted yet in this test, so it
    // gets an explicit call.
    grid.setSortingEnabled(true);
    items.setSortingEnabled(true);
    items.sortByColumn(1, Qt::AscendingOrder);
    expectSameCells(items, grid, "refilled");
    EXPECT_TRUE(grid.isColumnHidden(0)) << "after the reset as before";
}

// The saved CSV and workbook are the item grid's byte for byte, in the sorted order.
TEST_F(GridModelTest, SavesTheSameFiles) {
    fill(fixtureRows());
    items.setSortingEnabled(true);
    grid.setSortingEnabled(true);
    items.sortByColumn(2, Qt::DescendingOrder);
    grid.sortByColumn(2, Qt::DescendingOrder);
    for (const char* name : {"list.csv", "list.xlsx"}) {
        SCOPED_TRACE(name);
        // The prefixes keep the two results apart in the same folder, so the second save cannot
        // overwrite the first.
        const QString want =
            ui::saveGrid(items, QString::fromStdString(dir.file(std::string("items-") + name)));
        const QString got =
            ui::saveGrid(grid, QString::fromStdString(dir.file(std::string("model-") + name)));
        const std::string bytes = fileBytes(got);
        // Two empty files would compare equal, so the size is checked first.
        ASSERT_GT(bytes.size(), 100u);
        EXPECT_EQ(bytes, fileBytes(want));
    }
    // A missing folder is an error, not an empty file.
    EXPECT_THROW((void)ui::saveGrid(grid, QString::fromStdString(dir.file("missing/list.csv"))),
                 std::exception);
}

// The distribution: filled buckets yellow and right-aligned, empty ones empty cells, a
// row without a total, rows of two servers with their server after the buckets.
TEST(DistributionModelTest, ShowsTheCellsOfTheItemGrid) {
    engine::TDistributionGrid d;
    // Five buckets against four labels: the blank label appended below heads the fifth, giving 4 +
    // 5 = 9 columns.
    d.columns = 5;
    d.headers = {"12/14 7:00", "12/14 8:00", "12/14 9:00", "12/14 10:00"};  // fewer than the columns
    // Ann has four figures for five buckets, so her last one stays without a cell. Bob has neither
    // total nor figures. Cid's 0 is a figure and must be shown, unlike nullopt, and his sixth
    // figure, 99, lies past the columns.
    d.rows.push_back({"ann@PC01", "CADPRO", 105, {std::nullopt, 30, 60, 15}, "alpha"});
    d.rows.push_back({"bob@PC02", "VIEWER", std::nullopt, {}, "beta"});
    d.rows.push_back(
        {"cid@PC03", "CADPRO", 0, {0, std::nullopt, std::nullopt, std::nullopt, 7, 99}, "alpha"});
    QStringList headers = {QString(), QStringLiteral("ユーザー名"), QStringLiteral("製品名"),
                           QStringLiteral("累計")};
    for (const auto& h : d.headers) {
        headers << ui::toQString(h);
    }
    headers << QString();

    for (const bool servers : {false, true}) {
        SCOPED_TRACE(servers ? "two servers" : "one server");
        // Each pass works on its own copy, because adding the rows to the model empties them.
        engine::TDistributionGrid grid = d;
        if (!servers) {
            for (auto& row : grid.rows) {
                row.server = "alpha";
            }
        }
        // The item grid as the page filled it.
        QTableWidget items(0, static_cast<int>(headers.size()));
        items.setHorizontalHeaderLabels(headers);
        items.setColumnHidden(0, true);
        items.setRowCount(static_cast<int>(grid.rows.size()));
        // Four fixed columns and five buckets put the server in column 9, right after the last
        // bucket.
        const int serverColumn = static_cast<int>(grid.columns) + 4;
        if (servers) {
            // The table is widened first, since a header item for a column that does not exist
            // would be ignored.
            items.setColumnCount(serverColumn + 1);
            items.setHorizontalHeaderItem(serverColumn,
                                          new QTableWidgetItem(QStringLiteral("ライセンスサーバー")));
        }
        for (size_t i = 0; i < grid.rows.size(); ++i) {
            const auto& row = grid.rows[i];
            const int r = static_cast<int>(i);
            if (servers) {
                items.setItem(r, serverColumn, new ui::TGridItem(ui::toQString(row.server)));
            }
            items.setItem(r, 1, new ui::TGridItem(ui::toQString(row.userPc)));
            items.setItem(r, 2, new ui::TGridItem(ui::toQString(row.product)));
            // A missing total still gets an item, with empty text and right alignment, whereas an
            // empty bucket gets none; the validity check tells the two apart.
            items.setItem(r, 3,
                          new ui::TGridItem(row.total ? QString::number(*row.total) : QString(), kRight));
            for (size_t c = 0; c < row.cells.size() && static_cast<int64_t>(c) < grid.columns; ++c) {
                // This asks whether there is a figure, not whether it is nonzero, so cid's 0
                // becomes a yellow cell.
                if (row.cells[c]) {
                    auto* cell = new ui::TGridItem(QString::number(*row.cells[c]), kRight);
                    cell->setBackground(QColor(Qt::yellow));
                    items.setItem(r, static_cast<int>(c) + 4, cell);
                }
            }
        }

        ui::TModelGrid view;
        auto* model = new ui::TDistributionModel({}, &view);
        view.setModel(model);
        // Asked for while the model still has no headers; the comparison after the fill checks
        // that column 0 is hidden all the same.
        view.keepColumnHidden(0);
        model->setHeaders(headers);
        EXPECT_EQ(view.rowCount(), 0);
        ui::TDistributionModel::Rows rows;
        // This must come after the item grid is filled, because add takes the figures out of the
        // rows.
        for (auto& row : grid.rows) {
            rows.add(std::move(row), grid.columns);
            EXPECT_TRUE(row.cells.empty()) << "the figures are let go as they are taken";
        }
        QStringList shown = headers;
        if (servers) {
            shown << QStringLiteral("ライセンスサーバー");
        }
        // With one server there is no server column, and -1 stands in for its index.
        model->setRows(std::move(rows), shown, servers ? serverColumn : -1);
        expectSameCells(items, view, "filled");
        // Column 8 is the fifth bucket, 4 + 4, where cid has 7.
        EXPECT_EQ(view.text(2, 8), QStringLiteral("7"))
            << "the last bucket; the one past the columns is left out";

        TempDir dir;
        items.setObjectName(QStringLiteral("gridSumList"));
        view.setObjectName(QStringLiteral("gridSumList"));
        for (const char* name : {"dist.csv", "dist.xlsx"}) {
            const QString want =
                ui::saveGrid(items, QString::fromStdString(dir.file(std::string("i-") + name)));
            const QString got =
                ui::saveGrid(view, QString::fromStdString(dir.file(std::string("m-") + name)));
            EXPECT_EQ(fileBytes(got), fileBytes(want)) << name;
        }
    }
}

}  // namespace
}  // namespace kova::test
