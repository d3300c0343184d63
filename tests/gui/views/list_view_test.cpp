// The usage list and distribution view: grids, sorting, saving and printing.
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QHeaderView>
#include <QLineEdit>
#include <QListWidget>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/child_process.h"
#include "ui/chart_helpers.h"
#include "ui/grid_export.h"
#include "ui/grid_model.h"
#include "ui/list_view.h"
#include "ui/print_helpers.h"
#include "ui/report_pages.h"
#include "view_fixture.h"

namespace kova::test {
namespace {

// Each test gets a new page and view on top of the host and database that ViewTest provides, with
// a fixed clock, a fixed period and the products CADPRO and VIEWER. A test adds its sessions,
// presses the page's own buttons or changes the tab, and then reads the grids, the status label,
// the messages or the saved file. Adding a session changes no grid by itself: a refresh button or
// a tab change on a shown page does the reading.
class ListViewTest : public ViewTest {
  protected:
    void SetUp() override {
        ViewTest::SetUp();
        page = std::make_unique<ui::TListPage>();
        view = std::make_unique<ui::TListView>(*page, *host);
        // An open session is measured up to this clock, so a fixed 18:00 keeps its length and the
        // sort orders independent of when the tests run.
        view->clock = [] { return at(18, 0); };
        // From 7:00 to 21:30 there are 15 hourly buckets, the last one starting at 21:00. The
        // distribution tests count their columns by this.
        page->dtListBegin->setDateTime(ui::toQDateTime(at(7)));
        page->dtListEnd->setDateTime(ui::toQDateTime(at(21, 30)));
        addProduct("CADPRO", 3);
        addProduct("VIEWER", 2);
    }
    void TearDown() override {
        // The handler is static and may hold a lambda with references to a test's locals, so it
        // must not outlive the test.
        ui::TPrintPreview::setHandler({});
        // The view was built on references to the page and the host, so it goes first, then the
        // page, and the base fixture last.
        view.reset();
        page.reset();
        ViewTest::TearDown();
    }
    // Reads from top to bottom in the order shown, so comparing the result with a list checks the
    // sorting as well as the contents.
    static QStringList column(const ui::TModelGrid* grid, int c) {
        QStringList out;
        for (int r = 0; r < grid->rowCount(); ++r) {
            out << grid->text(r, c);
        }
        return out;
    }
    static QString header(const ui::TModelGrid* grid, int c) {
        return grid->model()->headerData(c, Qt::Horizontal).toString();
    }
    // Read as binary, so that line ends and a byte order mark can be compared exactly. A file that
    // cannot be opened gives an empty string.
    static std::string fileText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Declared before the view: members are destroyed in reverse order, so the view would go
    // before its page even without TearDown.
    std::unique_ptr<ui::TListPage> page;
    std::unique_ptr<ui::TListView> view;
};

// The three listed sessions last 9, 105 and 480 minutes. Their order by column 6 must follow these
// numbers and not the characters of the duration texts.
TEST_F(ListViewTest, ListsTheSessionsOfThePeriodAndSortsTimeUsedAsNumbers) {
    addSession({at(8, 30), at(10, 15), "CADPRO", "ann", "PC01"});  // 105 minutes
    addSession({at(9), at(9, 9), "CADPRO", "bob", "PC02"});        // 9 minutes
    addSession({at(10), {}, "VIEWER", "cid", "PC03"});             // open: up to now, 8 hours
    addSession({at(6), at(6, 30), "CADPRO", "old", "PC04"});       // ended before the period
    page->btnUseReset->click();

    const ui::TModelGrid* grid = page->gridUseList;
    ASSERT_EQ(grid->rowCount(), 3);
    EXPECT_EQ(page->clListProduct->count(), 2);
    // Sorting changes the grid, which is held here through a const pointer, hence the cast. Column
    // 6 is the time used.
    const_cast<ui::TModelGrid*>(grid)->sortByColumn(6, Qt::AscendingOrder);
    EXPECT_EQ(column(grid, 1), QStringList({"bob@PC02", "ann@PC01", "cid@PC03"}));
    EXPECT_EQ(column(grid, 3), QStringList({"使用済", "使用済", "使用中"}));
    EXPECT_EQ(column(grid, 5), QStringList({"2026/12/14 09:09:00", "2026/12/14 10:15:00", ""}));
    // After the ascending sort row 1 is ann's, with 105 minutes. The cell text may be padded with
    // blanks, which are not part of this check.
    EXPECT_EQ(column(grid, 6)[1].trimmed(), "1時間 45分");
    const_cast<ui::TModelGrid*>(grid)->sortByColumn(6, Qt::DescendingOrder);
    EXPECT_EQ(column(grid, 1).first(), "cid@PC03");
    // Blank end cells sort after the others.
    const_cast<ui::TModelGrid*>(grid)->sortByColumn(5, Qt::AscendingOrder);
    EXPECT_EQ(column(grid, 5).last(), "");
    // Once the reading is over the host is no longer busy and the page takes input again.
    EXPECT_FALSE(host->working);
    EXPECT_TRUE(page->isEnabled());
}

// A refresh keeps the order the operator chose by a column header; the hidden first
// column stays hidden and out of the saved file.
TEST_F(ListViewTest, ARefreshKeepsTheChosenOrder) {
    addSession({at(8, 30), at(10, 15), "CADPRO", "ann", "PC01"});
    addSession({at(9), at(9, 9), "CADPRO", "bob", "PC02"});
    page->btnUseReset->click();
    ui::TModelGrid* grid = page->gridUseList;
    // Setting the indicator stands for a click on the header: the rows follow at once, 105 minutes
    // before 9.
    grid->horizontalHeader()->setSortIndicator(6, Qt::DescendingOrder);
    EXPECT_EQ(column(grid, 1), QStringList({"ann@PC01", "bob@PC02"}));
    // The new sessions last 180 minutes and 1 minute, so they belong at opposite ends of the
    // descending order. Rows merely appended by the refresh would fail the comparison below.
    addSession({at(11), at(14), "VIEWER", "cid", "PC03"});
    addSession({at(12), at(12, 1), "VIEWER", "dan", "PC04"});
    page->btnUseReset->click();
    EXPECT_EQ(column(grid, 1), QStringList({"cid@PC03", "ann@PC01", "bob@PC02", "dan@PC04"}));
    EXPECT_TRUE(grid->isColumnHidden(0));
    EXPECT_EQ(grid->horizontalHeader()->sortIndicatorSection(), 6);
}

// Each session names its licence server in the last column, which the saved list keeps;
// the same PC's sessions of one product on two servers are rows of their own.
TEST_F(ListViewTest, EachSessionNamesItsServer) {
    // The row of server 1 may exist already, so it is updated or inserted by its key. Server 2 is
    // simply added.
    cacheExec("update or insert into LICSERVER (SERVERKEY, NAME) values (1, 'alpha') matching (SERVERKEY)");
    cacheExec("insert into LICSERVER (SERVERKEY, NAME) values (2, 'beta')");
    addSession({at(8, 30), at(10, 15), "CADPRO", "ann", "PC01"});
    addSession({at(9), {}, "CADPRO", "ann", "PC01"});
    // INKEY is 0 for the session without an end, so just the open one moves to server 2.
    cacheExec("update LOG_SUMMARY set SERVERKEY = 2 where INKEY = 0");
    page->btnUseReset->click();

    ui::TModelGrid* grid = page->gridUseList;
    // Nine columns with the hidden column 0. The server is column 8, behind the licence count.
    ASSERT_EQ(grid->columnCount(), 9);
    EXPECT_EQ(header(grid, 8), "ライセンスサーバー");
    // By start time the 8:30 session of alpha comes before the 9:00 session of beta, which fixes
    // the row order for the two comparisons below.
    grid->sortByColumn(4, Qt::AscendingOrder);
    EXPECT_EQ(column(grid, 3), QStringList({"使用済", "使用中"}));
    EXPECT_EQ(column(grid, 8), QStringList({"alpha", "beta"}));

    const std::string file = dir.file("servers.csv");
    page->editUseFile->setText(QString::fromStdString(file));
    page->btnUseSave->click();
    ASSERT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
    const std::string text = fileText(file);
    // The leading comma and the closing line end pin whole fields, and show that the server is the
    // last one in the line.
    EXPECT_NE(text.find(",1時間 45分,1,alpha\r\n"), std::string::npos) << text;
    // An open session has an empty end field, so two commas follow its start time.
    EXPECT_NE(text.find(",使用中,2026/12/14 09:00:00,,"), std::string::npos) << text;
    EXPECT_NE(text.find(",1,beta\r\n"), std::string::npos) << text;
}

// The same PC's use of one product on two servers gives two totals rows; a last column,
// after the hours, names each row's server. Rows of one server alone have no such column.
TEST_F(ListViewTest, DistributionRowsOfSeveralServersNameTheirServerLast) {
    cacheExec("update or insert into LICSERVER (SERVERKEY, NAME) values (1, 'alpha') matching (SERVERKEY)");
    cacheExec("insert into LICSERVER (SERVERKEY, NAME) values (2, 'beta')");
    addSession({at(8, 30), at(10, 15), "CADPRO", "ann", "PC01"});
    // This session lies inside the first one. In a common row it adds nothing to the total of 105
    // minutes; in a row of its own it counts 30.
    addSession({at(9), at(9, 30), "CADPRO", "ann", "PC01"});
    page->show();
    // Changing the tab of a shown page computes the totals, so no refresh is needed for this first
    // result.
    page->pcList->setCurrentIndex(1);
    ui::TModelGrid* grid = page->gridSumList;
    // Four columns stand before the hours, the last of them being the total in column 3. The 15
    // hours then take columns 4 to 18.
    ASSERT_EQ(grid->columnCount(), 15 + 4) << "one server: the columns as they were";
    ASSERT_EQ(grid->rowCount(), 1);

    // OUTTIME holds the start of a session, so this moves the one from 9:00 to 9:30 to the second
    // server.
    cacheExec("update LOG_SUMMARY set SERVERKEY = 2 where OUTTIME = '2026-12-14 09:00'");
    page->btnSumReset->click();
    ASSERT_EQ(grid->columnCount(), 15 + 4 + 1);
    EXPECT_EQ(header(grid, 18), "12/14 21:00") << "the hours stay where they were";
    EXPECT_EQ(header(grid, 19), "ライセンスサーバー");
    ASSERT_EQ(grid->rowCount(), 2);
    QStringList rows;
    for (int r = 0; r < 2; ++r) {
        // Each total is joined to its server's name, so that a total shown beside the wrong server
        // fails.
        rows << grid->text(r, 19) + ":" + grid->text(r, 3);
    }
    // The order of the two rows is not under test.
    rows.sort();
    EXPECT_EQ(rows, QStringList({"alpha:105", "beta:30"}));
}

// The product list is filled with the products owned at some moment of the period: one
// retired since (OLD, 2 until the 15th) is listed for the 14th with its use, not later.
TEST_F(ListViewTest, TheProductListTakesTheProductsOwnedInThePeriod) {
    // The licence history gives OLD two licences from the 1st and none from the 15th, so it is
    // owned on the 14th although its present count is 0.
    addProduct("OLD", 0);
    cacheExec("insert into PRODUCT_LICENCE(PRODUCT, VALIDFROM, LICENCE) values ('OLD', '2026-12-01', 2)");
    cacheExec("insert into PRODUCT_LICENCE(PRODUCT, VALIDFROM, LICENCE) values ('OLD', '2026-12-15', 0)");
    addSession({at(9), at(9, 30), "OLD", "ann", "PC01"});
    page->btnUseReset->click();
    QStringList products;
    for (int i = 0; i < page->clListProduct->count(); ++i) {
        products << page->clListProduct->item(i)->text();
    }
    EXPECT_EQ(products, QStringList({"CADPRO", "VIEWER", "OLD"}));
    ASSERT_EQ(page->gridUseList->rowCount(), 1);
    EXPECT_EQ(page->gridUseList->text(0, 2), "OLD");

    // The list is emptied and the period moved to the 15th, so that the next refresh has to fill
    // it again for the new period.
    page->clListProduct->clear();
    page->dtListBegin->setDateTime(ui::toQDateTime(at(7, 0, 15)));
    page->dtListEnd->setDateTime(ui::toQDateTime(at(21, 30, 15)));
    page->btnUseReset->click();
    EXPECT_EQ(page->clListProduct->count(), 2) << "OLD owned no more";
}

// Two overlapping sessions on one PC show the difference between the buckets, which add up the
// sessions' minutes to at most the hour's length, and the total, which counts overlapping time
// once.
TEST_F(ListViewTest, DistributionFillsBucketsCappedAtTheirLength) {
    addSession({at(8, 30), at(10, 15), "CADPRO", "ann", "PC01"});
    addSession({at(8, 40), at(9, 50), "CADPRO", "ann2", "PC01"});  // same PC and product: one row
    page->pcList->setCurrentIndex(1);  // not shown: restoring the tab computes nothing
    // The page has not been shown yet, so the tab change must leave the grid empty. Going back to
    // tab 0 makes the later change a real one.
    EXPECT_EQ(page->gridSumList->rowCount(), 0);
    page->pcList->setCurrentIndex(0);
    page->show();
    page->pcList->setCurrentIndex(1);  // the operator's change computes the totals tab

    const ui::TModelGrid* grid = page->gridSumList;
    ASSERT_EQ(grid->columnCount(), 15 + 4);
    // The hours carry their day, so that the columns of a longer period tell apart.
    EXPECT_EQ(header(grid, 4), "12/14 7:00");
    EXPECT_EQ(header(grid, 18), "12/14 21:00");
    // From here on the name header means these font metrics and hides the fixture's helper, so the
    // header texts have to be read above this line.
    const QFontMetrics header(grid->horizontalHeader()->font());
    EXPECT_GE(grid->columnWidth(18), header.horizontalAdvance("12/14 21:00"));
    ASSERT_EQ(grid->rowCount(), 1);
    EXPECT_EQ(grid->text(0, 2), "CADPRO");
    EXPECT_EQ(grid->text(0, 5), "50");  // 8:00: 20 + 30
    EXPECT_EQ(grid->text(0, 6), "60");  // 9:00: 50 + 60, never above the hour
    // The total counts the sessions' minutes once, the inner one lying inside the other.
    EXPECT_EQ(grid->text(0, 3), "105");
    // From 10:00 to 10:15 just one session runs. The buckets add up to 50 + 60 + 15 = 125, more
    // than the total of 105, because the overlap is in them twice.
    EXPECT_EQ(grid->text(0, 7), "15");
    // A bucket with use has a yellow background.
    EXPECT_EQ(grid->model()->index(0, 5).data(Qt::BackgroundRole).value<QBrush>().color(),
              QColor(Qt::yellow));
    // An hour without use has no value at all, rather than a 0.
    EXPECT_FALSE(grid->model()->index(0, 4).data().isValid());  // 7:00 stays empty
}

// The columns are as wide as their texts: user@PC and dates whole, on one line.
TEST_F(ListViewTest, ColumnsFitTheirTexts) {
    addSession({at(8, 30), at(10, 15), "CADPRO", "annemarie.longname", "PC-DESIGN"});
    page->resize(1100, 760);
    page->show();
    page->btnUseReset->click();
    const ui::TModelGrid* grid = page->gridUseList;
    ASSERT_EQ(grid->rowCount(), 1);
    EXPECT_FALSE(grid->wordWrap());
    // The cells' font is measured here, as the check is about the cell texts and not the headers.
    const QFontMetrics metrics(grid->font());
    // Columns 1 to 7 are measured. Column 0 is hidden, and the last column, the server, is left
    // out.
    for (int c = 1; c < grid->columnCount() - 1; ++c) {
        const QString text = grid->text(0, c);
        if (!text.isEmpty() && !grid->isColumnHidden(c)) {
            EXPECT_GE(grid->columnWidth(c), metrics.horizontalAdvance(text.trimmed())) << text.toStdString();
        }
    }
}

// The user and product columns of the distribution stay in view while the hours scroll.
TEST_F(ListViewTest, DistributionKeepsUserAndProductInViewWhileTheHoursScroll) {
    addSession({at(8, 30), at(10, 15), "CADPRO", "ann", "PC01"});
    page->resize(1100, 760);
    page->show();
    page->pcList->setCurrentIndex(1);
    ui::TModelGrid* grid = page->gridSumList;
    ASSERT_EQ(grid->rowCount(), 1);
    // The overlay is found by its object name, so renaming that child makes the next assertion
    // fail.
    auto* frozen = grid->findChild<QTableView*>("gridSumListFrozen");
    ASSERT_NE(frozen, nullptr);
    // The far right end is where the first columns would be out of view without the overlay.
    grid->horizontalScrollBar()->setValue(grid->horizontalScrollBar()->maximum());
    // Pending layout and scroll events must be handled before positions and widths are read.
    QCoreApplication::processEvents();
    ASSERT_GT(grid->horizontalScrollBar()->maximum(), 0) << "the hours need scrolling";
    EXPECT_TRUE(frozen->isVisible());
    // With a shared model the overlay has the same rows in the same order as the grid behind it.
    EXPECT_EQ(frozen->model(), grid->model());
    EXPECT_FALSE(frozen->isColumnHidden(1));
    EXPECT_FALSE(frozen->isColumnHidden(2));
    // Column 4 is the first hour. It belongs to the scrolling part and must not be repeated in the
    // overlay.
    EXPECT_TRUE(frozen->isColumnHidden(4));
    EXPECT_EQ(frozen->columnWidth(1), grid->columnWidth(1));
    // It covers the grid's first columns from the left edge of the cells.
    EXPECT_EQ(frozen->geometry().left(), grid->viewport()->geometry().left());
    EXPECT_GE(frozen->width(), grid->columnWidth(1) + grid->columnWidth(2));
    EXPECT_EQ(frozen->model()->index(0, 1).data().toString(), "ann@PC01");
}

TEST_F(ListViewTest, NothingCheckedReadsNothing) {
    addSession({at(8, 30), at(10, 15), "CADPRO", "ann", "PC01"});
    page->btnUseReset->click();
    // One row first, so that the zero below proves the grid was emptied and not just never filled.
    ASSERT_EQ(page->gridUseList->rowCount(), 1);
    page->checkListUse->setChecked(false);
    page->btnUseReset->click();
    EXPECT_EQ(page->gridUseList->rowCount(), 0);
    EXPECT_EQ(host->label.text(), "") << "no progress text left behind";
    // Switched on again, so that the second half depends on the unchecked products alone.
    page->checkListUse->setChecked(true);
    for (int i = 0; i < page->clListProduct->count(); ++i) {
        page->clListProduct->item(i)->setCheckState(Qt::Unchecked);
    }
    page->btnUseReset->click();
    EXPECT_EQ(page->gridUseList->rowCount(), 0);
    EXPECT_EQ(host->label.text(), "");
    // An empty selection is no error: the operator gets an empty grid and no message.
    EXPECT_TRUE(messages.isEmpty());
}

// One file name for the save test, with the format that its extension must lead to.
struct SaveCase {
    const char* name;
    ui::TSaveFormat format;
};

// GoogleTest finds this overload by the argument's namespace and prints the file name for a case
// instead of the raw bytes of the struct.
void PrintTo(const SaveCase& c, std::ostream* os) {
    *os << c.name;
}

class SaveTest : public ListViewTest, public ::testing::WithParamInterface<SaveCase> {};

TEST_P(SaveTest, TheExtensionChoosesWorkbookOrCsv) {
    // The comma in the user name forces the CSV writer to quote that field.
    addSession({at(8, 30), at(10, 15), "CADPRO", "ann, jr", "PC01"});
    addSession({at(9), at(9, 9), "VIEWER", "bob", "PC02"});
    page->btnUseReset->click();
    std::string file = dir.file(GetParam().name);
    page->editUseFile->setText(QString::fromStdString(file));
    page->btnUseSave->click();
    ASSERT_TRUE(messages.isEmpty()) << messages.join("\n").toStdString();
    if (QString::fromStdString(file).endsWith(".xls", Qt::CaseInsensitive)) {
        // An xlsx workbook is not written under an .xls name, which Excel refuses.
        EXPECT_FALSE(std::filesystem::exists(file));
        // Cuts the last three characters and keeps the dot: "list.xls" and "list.Xls" both become
        // "list.xlsx". A name such as "list.XLSX" does not end in ".xls" and does not get here.
        file = file.substr(0, file.size() - 3) + "xlsx";
    }
    ASSERT_TRUE(std::filesystem::exists(file));
    // The status text must give the name of the file really written, which may differ from the one
    // typed.
    EXPECT_EQ(host->label.text(), QString::fromStdString("保存しました: " + file));
    const std::string text = fileText(file);
    if (GetParam().format == ui::TSaveFormat::Csv) {
        // These three bytes are the UTF-8 byte order mark, which tells a spreadsheet program how
        // to read the Japanese texts.
        EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
        // The server last; an unnamed one (a database of one server) leaves it empty.
        EXPECT_NE(
            text.find(
                "ユーザー＠ＰＣ,製品名,状態,開始日時,終了日時,利用時間,ライセンス数,ライセンスサーバー\r\n"),
            std::string::npos)
            << text;
        EXPECT_NE(
            text.find(
                "\"ann, jr@PC01\",CADPRO,使用済,2026/12/14 08:30:00,2026/12/14 10:15:00,1時間 45分,1,\r\n"),
            std::string::npos)
            << text;
        return;
    }
    // An xlsx workbook is a ZIP archive, which starts with these two letters. Its parts are
    // unpacked below to look at the XML.
    ASSERT_EQ(text.substr(0, 2), "PK");
    // The cells' texts are kept in this part; numbers stand in the sheet itself.
    const RunResult strings = runProcess({"/usr/bin/unzip", "-p", file, "xl/sharedStrings.xml"});
    ASSERT_EQ(strings.exitCode, 0) << strings.err;
    for (const char* expected :
         {"ユーザー＠ＰＣ", "利用時間", "ライセンス数", "ライセンスサーバー", "ann, jr@PC01", "使用済"}) {
        EXPECT_NE(strings.out.find(expected), std::string::npos) << expected;
    }
    EXPECT_EQ(strings.out.find("1時間 45分"), std::string::npos) << "minutes are numbers";
    const RunResult sheet = runProcess({"/usr/bin/unzip", "-p", file, "xl/worksheets/sheet1.xml"});
    // Eight columns, A to H, since the hidden one is left out, and three rows: the header and two
    // sessions.
    EXPECT_NE(sheet.out.find("<dimension ref=\"A1:H3\"/>"), std::string::npos) << sheet.out;
    // The sheet is named as its tab, and the date columns fit "2026/12/14 08:30:00".
    const RunResult book = runProcess({"/usr/bin/unzip", "-p", file, "xl/workbook.xml"});
    EXPECT_NE(book.out.find("name=\"一覧\""), std::string::npos) << book.out;
    // Sheet columns count from 1 and grid column 0 is not saved, so 4 and 5 are the start and the
    // end in both. A full date and time has 19 characters, hence the least width.
    for (const char* column : {"4", "5"}) {
        const QRegularExpression width(
            QStringLiteral("<col min=\"%1\" max=\"%1\" width=\"([0-9.]+)\"").arg(column));
        const QRegularExpressionMatch m = width.match(QString::fromStdString(sheet.out));
        ASSERT_TRUE(m.hasMatch()) << column << ": " << sheet.out;
        EXPECT_GE(m.captured(1).toDouble(), 19) << column;
    }
    // 105 minutes as a duration (a day is 1) and 08:30 on 2026/12/14 as a date, so
    // that sums and date arithmetic work.
    EXPECT_NE(sheet.out.find("<v>0.07291666"), std::string::npos) << sheet.out;
    EXPECT_NE(sheet.out.find("<v>46370.3541666"), std::string::npos) << sheet.out;
}

// The extension counts in upper and lower case alike, and a name without one gives CSV.
INSTANTIATE_TEST_SUITE_P(Names, SaveTest,
                         ::testing::Values(SaveCase{"list.xls", ui::TSaveFormat::Workbook},
                                           SaveCase{"list.XLSX", ui::TSaveFormat::Workbook},
                                           SaveCase{"list.Xls", ui::TSaveFormat::Workbook},
                                           SaveCase{"list.csv", ui::TSaveFormat::Csv},
                                           SaveCase{"list", ui::TSaveFormat::Csv}));

// The dialog adds its default suffix to a name typed without one, so such a name becomes a
// workbook here, whereas a bare name typed into the page's own field is saved as CSV.
TEST(SaveDialog, ProposesTheWorkbooksOwnExtension) {
    QFileDialog dialog;
    ui::prepareSaveDialog(dialog);
    EXPECT_EQ(dialog.defaultSuffix(), "xlsx");
    EXPECT_EQ(dialog.nameFilters(), QStringList({"CSVファイル (*.csv)", "エクセルファイル (*.xlsx)"}));
    EXPECT_EQ(dialog.acceptMode(), QFileDialog::AcceptSave);
}

TEST_F(ListViewTest, DistributionSavesNumbersAsNumbers) {
    addSession({at(8, 30), at(10, 15), "CADPRO", "ann", "PC01"});
    page->pcList->setCurrentIndex(1);
    // The page is not shown, so the tab change computes nothing and the grid has to be filled by
    // its refresh button.
    page->btnSumReset->click();
    const std::string file = dir.file("dist.xlsx");
    page->editSumFile->setText(QString::fromStdString(file));
    page->btnSumSave->click();
    // The saved columns start with the user in A, which puts the 7:00 bucket in D. It is empty and
    // has no cell, so E2 with the 30 minutes from 8:30 follows C2 directly.
    const RunResult sheet = runProcess({"/usr/bin/unzip", "-p", file, "xl/worksheets/sheet1.xml"});
    // Row 2: user, product, then the total 105 and the buckets as numbers.
    EXPECT_NE(sheet.out.find("<c r=\"C2\"><v>105</v></c><c r=\"E2\"><v>30</v></c><c r=\"F2\"><v>60</v></c>"),
              std::string::npos)
        << sheet.out;
}

TEST_F(ListViewTest, SavingIntoAMissingFolderShowsTheError) {
    addSession({at(8, 30), at(10, 15), "CADPRO", "ann", "PC01"});
    page->btnUseReset->click();
    // The temporary directory has no such subfolder, so the file cannot be created.
    page->editUseFile->setText(QString::fromStdString(dir.file("missing/list.csv")));
    page->btnUseSave->click();
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("missing/list.csv"));
    // Cleared so that the next check sees just what the second save reports.
    messages.clear();
    // With an empty file name the save button does nothing and shows no message.
    page->editUseFile->clear();
    page->btnUseSave->click();
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(ListViewTest, PrintsEachGridWithItsSize) {
    view->ownerName = [] { return QStringLiteral("Owner"); };
    std::vector<std::pair<QSize, QPageLayout::Orientation>> seen;
    // The handler receives the prepared preview dialog. It notes the size and orientation and
    // paints nothing, so no output is produced.
    ui::TPrintPreview::setHandler([&](QPrintPreviewDialog& d) {
        seen.emplace_back(d.size(), d.printer()->pageLayout().orientation());
    });
    // Neither grid was filled before: printing must open its preview for an empty grid too.
    page->btnUsePrint->click();
    page->btnSumPrint->click();
    // Both entries must be there before they are read by index.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], std::make_pair(QSize(600, 800), QPageLayout::Portrait));
    EXPECT_EQ(seen[1], std::make_pair(QSize(800, 600), QPageLayout::Landscape));
}

}  // namespace
}  // namespace kova::test

namespace kova::test {
namespace {

// A close request that is pending while the list is read must end the reading early, leave the
// grid empty and close the window once the page and host are usable again.
TEST_F(ListViewTest, ACloseRequestStopsTheReadingAndClosesTheWindowAfterwards) {
    addSession({at(8, 30), at(10, 15), "CADPRO", "ann", "PC01"});
    host->closing = true;
    // Called directly, because the refresh button would drop the request before the reading
    // starts.
    view->ListView();
    EXPECT_EQ(page->gridUseList->rowCount(), 0);
    EXPECT_TRUE(host->closed);
    EXPECT_FALSE(host->working);
    EXPECT_TRUE(host->toolBarWidget.isEnabled());
    // The refresh button clears the request.
    host->closed = false;
    page->btnUseReset->click();
    EXPECT_EQ(page->gridUseList->rowCount(), 1);
    EXPECT_FALSE(host->closed);
}

}  // namespace
}  // namespace kova::test
