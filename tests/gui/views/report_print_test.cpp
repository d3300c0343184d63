// Printing the reports: every print states the report, its period and its filter
// under the title, legends without their check boxes, tables in one font with whole
// columns, and the state report with its chart and its holders. Printed to PDF files
// and read back with poppler's pdftotext and pdffonts.
#include <QChartView>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QGraphicsTextItem>
#include <QLegend>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimeEdit>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

#include "support/child_process.h"
#include "ui/chart_helpers.h"
#include "ui/list_view.h"
#include "ui/print_helpers.h"
#include "ui/range_frame.h"
#include "ui/rate_view.h"
#include "ui/report_pages.h"
#include "ui/state_view.h"
#include "ui/total_view.h"
#include "ui/trend_view.h"
#include "view_fixture.h"

namespace kova::test {
namespace {

// What a case hands to the test. The shared pointers keep page and view alive after the case's
// lambda has returned, and the view, declared later, is destroyed before the page it refers to.
// The two buttons belong to the page and are valid as long as it lives.
struct Printed {
    std::shared_ptr<QWidget> page;
    std::shared_ptr<QObject> view;
    QPushButton* refresh;
    QPushButton* print;
};

// One report to print, with the texts that must be found in the PDF.
struct PrintCase {
    const char* name;
    // Building is put off until the test runs: the table of cases is set up before main, when
    // there is no application and no host for a widget yet.
    std::function<Printed(TestHost&)> make;
    // Texts the printed pages hold.
    std::vector<std::string> texts;
    // Only a table is printed: every text in one font family.
    bool tableOnly;
};

void PrintTo(const PrintCase& c, std::ostream* os) {
    *os << c.name;
}

// Builds any of the report pages with its view in the same surroundings: 15:00 as the present
// time, which the state reports print, and an owner name for the titles. The view keeps working on
// the page, so the caller must hold both.
template <typename Page, typename View>
std::pair<std::shared_ptr<Page>, std::shared_ptr<View>> pageAndView(TestHost& host) {
    auto page = std::make_shared<Page>();
    auto view = std::make_shared<View>(*page, host);
    view->clock = [] { return at(15); };
    view->ownerName = [] { return QStringLiteral("Kestrune Works"); };
    page->resize(1000, 600);
    return {page, view};
}

// Sets the time of day filter to 9:00 to 17:00, which must then appear in the printed filter line.
void narrow(ui::TframeRange* frame) {
    frame->radioRange->setChecked(true);
    frame->dtBegin->setTime(QTime(9, 0));
    frame->dtEnd->setTime(QTime(17, 0));
}

// A failing command is noted with EXPECT, since ASSERT cannot be used in a function that returns a
// value. The caller goes on with the output there is.
std::string run(const std::vector<std::string>& argv) {
    const RunResult r = runProcess(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

// The text as read back from a PDF compares with the text painted: the CJK fonts map
// some ideographs to their radical forms (⽤ for 用) and the wave dash varies.
std::string comparable(const std::string& text) {
    // Compatibility normalisation folds the radical forms back into ideographs and full-width
    // signs into plain ones, ～ into ~ for instance. The other wave dash, U+301C, is not covered by
    // it and is replaced by hand. Both the expected and the printed text have to go through this.
    return QString::fromStdString(text)
        .normalized(QString::NormalizationForm_KC)
        .replace(QChar(0x301C), QLatin1Char('~'))
        .toStdString();
}

class ReportPrintTest : public ViewTest, public ::testing::WithParamInterface<PrintCase> {
  protected:
    // The test's handler refers to its local variables, so it must be gone before the next test
    // prints.
    void TearDown() override {
        ui::TPrintPreview::setHandler({});
        ViewTest::TearDown();
    }
};

// Each case follows the same path: fill the database, build the page, refresh, and print through
// the handler into a PDF. The text is then compared with the case's list, and table reports are
// also checked for unbroken rows and a single font family.
TEST_P(ReportPrintTest, StatesReportPeriodAndFilterWithoutCheckMarks) {
    if (!std::filesystem::exists("/usr/bin/pdftotext")) {
        GTEST_SKIP() << "needs poppler-utils (scripts/install-deps.sh installs it)";
    }
    const PrintCase& c = GetParam();
    addProduct("CADPRO", 5);
    addProduct("VIEWER", 2);
    // This session is still open, so at 15:00 it is the one listed as a current holder; the other
    // ended at 12:00.
    addSession({at(9), {}, "CADPRO", "annelise", "DESK"});
    addSession({at(10), at(12), "VIEWER", "bob", "PC02"});
    const Printed p = c.make(*host);
    p.page->show();
    p.refresh->click();
    // An empty status label means that the refresh has finished and left no error text.
    ASSERT_TRUE(host->label.text().isEmpty()) << host->label.text().toStdString();

    const std::string pdf = dir.file("print.pdf");
    QString legendTexts;
    // Takes the place of the operator in the preview: the printer is turned to a PDF file and the
    // dialog's own paint signal is sent, so the view paints just as it would for the preview. The
    // handler runs within the click below, while the captured locals are alive.
    ui::TPrintPreview::setHandler([&](QPrintPreviewDialog& d) {
        QPrinter* printer = d.printer();
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(QString::fromStdString(pdf));
        emit d.paintRequested(printer);
        // What the legend drew while printing (the PDF may not give the marks back).
        for (const QChartView* chart : p.page->findChildren<QChartView*>()) {
            // Charts on a tab that is not selected are passed over, since their legends are not
            // what is printed.
            if (!chart->isVisibleTo(p.page.get())) {
                continue;
            }
            for (const QGraphicsItem* item : chart->chart()->legend()->childItems()) {
                // Legend entries are nested items, so the tree is walked with a stack of its own
                // to reach texts at any depth.
                std::vector<const QGraphicsItem*> todo{item};
                while (!todo.empty()) {
                    const QGraphicsItem* i = todo.back();
                    todo.pop_back();
                    if (const auto* text = dynamic_cast<const QGraphicsTextItem*>(i)) {
                        legendTexts += text->toPlainText();
                    }
                    for (const QGraphicsItem* child : i->childItems()) {
                        todo.push_back(child);
                    }
                }
            }
        }
    });
    p.print->click();
    ASSERT_TRUE(std::filesystem::exists(pdf));
    // For a report without a chart the collected text is empty and this holds trivially.
    EXPECT_FALSE(legendTexts.contains(QStringLiteral("☑")) || legendTexts.contains(QStringLiteral("☐")))
        << legendTexts.toStdString();

    // The layout option keeps what stands side by side on the paper in one line of text, which the
    // row check below depends on.
    const std::string text = comparable(run({"/usr/bin/pdftotext", "-layout", pdf, "-"}));
    for (const std::string& expected : c.texts) {
        EXPECT_NE(text.find(comparable(expected)), std::string::npos) << "missing \"" << expected << "\" in\n"
                                                                      << text;
    }
    EXPECT_EQ(text.find("☑"), std::string::npos) << text;
    EXPECT_EQ(text.find("☐"), std::string::npos) << text;
    // The remaining checks need a table; reports with a chart end here.
    if (!c.tableOnly) {
        return;
    }
    // A holder's row keeps its texts whole and apart on one line.
    std::istringstream lines(text);
    bool rowWhole = false;
    for (std::string line; std::getline(lines, line);) {
        // The name and the start time must be found in the same line. A wrapped or clipped cell
        // would separate or shorten them.
        if (line.find("annelise@DESK") != std::string::npos &&
            line.find("2026/12/14 09:00:00") != std::string::npos) {
            rowWhole = true;
        }
    }
    EXPECT_TRUE(rowWhole) << text;
    // One family for Latin and Japanese texts (its bold face for the title).
    std::istringstream fonts(run({"/usr/bin/pdffonts", pdf}));
    std::set<std::string> families;
    std::string line;
    // Skips the two head lines of the listing.
    std::getline(fonts, line);
    std::getline(fonts, line);
    while (std::getline(fonts, line)) {
        std::string name = line.substr(0, line.find(' '));
        // Removes the subset tag before the plus sign, and the next line the style after the
        // hyphen, so that the bold title font does not count as a second family.
        name = name.substr(name.find('+') + 1);
        name = name.substr(0, name.find('-'));
        families.insert(name);
    }
    EXPECT_EQ(families.size(), 1u) << run({"/usr/bin/pdffonts", pdf});
}

// The reports under test. Each entry sets its page's period and filter, and its texts must name
// exactly these settings, so the two have to be changed together.
const PrintCase kPrintCases[] = {
    {"trend",
     [](TestHost& host) {
         auto [page, view] = pageAndView<ui::TTransPage, ui::TTransView>(host);
         page->dtTransBegin->setDateTime(ui::toQDateTime(at(8)));
         page->dtTransEnd->setDateTime(ui::toQDateTime(at(14)));
         narrow(page->frameTrans);
         return Printed{page, view, page->btnTransReset, page->btnTransPrint};
     },
     {"使用（借用）数推移", "Kestrune Works", "使用数推移", "期間 2026/12/14 08:00 ～ 2026/12/14 14:00",
      "絞り込み条件 時間帯 09:00～17:00", "CADPRO"},
     false},
    {"rate",
     [](TestHost& host) {
         auto [page, view] = pageAndView<ui::TRatePage, ui::TRateView>(host);
         page->dtRateBegin->setDateTime(ui::toQDateTime(at(8)));
         page->dtRateEnd->setDateTime(ui::toQDateTime(at(14)));
         page->frameRate->cboxWeek->click();
         // The first day box is Monday, printed as 月. The 14th is a Monday, so the sessions pass
         // the filter and the holder still appears.
         page->frameRate->cboxDays[0]->click();
         return Printed{page, view, page->btnRateReset, page->btnRatePrint};
     },
     {"稼働率－全体", "稼働率", "期間 2026/12/14 08:00 ～ 2026/12/14 14:00", "絞り込み条件 曜日 月",
      "annelise@DESK"},
     false},
    {"total",
     [](TestHost& host) {
         // No filter is set here, and the report must say so instead of leaving the line out.
         auto [page, view] = pageAndView<ui::TTotalPage, ui::TTotalView>(host);
         page->dtTotalBegin->setDateTime(ui::toQDateTime(at(8)));
         page->dtTotalEnd->setDateTime(ui::toQDateTime(at(14)));
         return Printed{page, view, page->btnTotalReset, page->btnTotalPrint};
     },
     {"使用（借用）時間累計", "使用時間累計", "期間 2026/12/14 08:00 ～ 2026/12/14 14:00",
      "絞り込み条件 絞り込みなし", "VIEWER"},
     false},
    {"state chart",
     [](TestHost& host) {
         // The state report shows one moment, not a period, so there are no dates to set: the
         // moment is the view's clock.
         auto [page, view] = pageAndView<ui::TStatePage, ui::TStateView>(host);
         return Printed{page, view, page->btnStateReset, page->btmStatePrint};
     },
     // The chart, and the holders on the next page.
     {"ライセンス使用状況", "時点 2026/12/14 15:00", "借用数を含める", "CADPRO", "Kestrune Works",
      "annelise@DESK"},
     false},
    {"state list",
     [](TestHost& host) {
         auto [page, view] = pageAndView<ui::TStatePage, ui::TStateView>(host);
         // The selected tab decides what the print button prints. With the grid in front it is the
         // list alone, which is why this case is a pure table.
         page->pcState->setCurrentWidget(page->gridState);
         return Printed{page, view, page->btnStateReset, page->btmStatePrint};
     },
     {"ライセンス使用状況 : Kestrune Works", "時点 2026/12/14 15:00", "使用中"},
     true},
    {"usage list",
     [](TestHost& host) {
         auto [page, view] = pageAndView<ui::TListPage, ui::TListView>(host);
         page->dtListBegin->setDateTime(ui::toQDateTime(at(7)));
         page->dtListEnd->setDateTime(ui::toQDateTime(at(21, 30)));
         narrow(page->frameList);
         return Printed{page, view, page->btnUseReset, page->btnUsePrint};
     },
     {"ユーザー別利用状況 : Kestrune Works", "期間 2026/12/14 07:00 ～ 2026/12/14 21:30",
      "絞り込み条件 時間帯 09:00～17:00", "使用中"},
     true},
};

// GoogleTest allows just letters, digits and underscores in a test's name, so "state chart"
// becomes "state_chart".
INSTANTIATE_TEST_SUITE_P(Reports, ReportPrintTest, ::testing::ValuesIn(kPrintCases), [](const auto& info) {
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
});

// The pages of a printed report, read back from the PDF one by one.
class PrintPagesTest : public ViewTest {
  protected:
    // Sets up the handler that prints into the test's PDF file, so that a test just presses a
    // print button and then reads the pages. A skip at this point also keeps the test body from
    // running.
    void SetUp() override {
        if (!std::filesystem::exists("/usr/bin/pdftotext")) {
            GTEST_SKIP() << "needs poppler-utils (scripts/install-deps.sh installs it)";
        }
        ViewTest::SetUp();
        pdf = dir.file("print.pdf");
        ui::TPrintPreview::setHandler([this](QPrintPreviewDialog& d) {
            QPrinter* printer = d.printer();
            printer->setOutputFormat(QPrinter::PdfFormat);
            printer->setOutputFileName(QString::fromStdString(pdf));
            emit d.paintRequested(printer);
        });
    }
    void TearDown() override {
        ui::TPrintPreview::setHandler({});
        ViewTest::TearDown();
    }
    // Takes the number behind "Pages:", where stoi passes over the blanks. Without such a line the
    // result is 0, which fails the tests' least page counts.
    [[nodiscard]] int pageCount() const {
        std::istringstream info(run({"/usr/bin/pdfinfo", pdf}));
        for (std::string line; std::getline(info, line);) {
            if (line.rfind("Pages:", 0) == 0) {
                return std::stoi(line.substr(6));
            }
        }
        return 0;
    }
    // The size of the first page in points.
    [[nodiscard]] std::pair<double, double> pageSize() const {
        std::istringstream info(run({"/usr/bin/pdfinfo", pdf}));
        for (std::string line; std::getline(info, line);) {
            if (line.rfind("Page size:", 0) == 0) {
                double w = 0;
                double h = 0;
                std::sscanf(line.c_str(), "Page size: %lf x %lf", &w, &h);
                return {w, h};
            }
        }
        return {0, 0};
    }
    // The same page is given as first and last, so the text is that of one page. It comes back
    // normalised, as the expected texts must be.
    [[nodiscard]] std::string pageText(int page) const {
        return comparable(run({"/usr/bin/pdftotext", "-layout", "-f", std::to_string(page), "-l",
                               std::to_string(page), pdf, "-"}));
    }
    // The right edge of the rightmost word of a page, in points.
    [[nodiscard]] double rightmostWord(int page) const {
        std::istringstream html(run({"/usr/bin/pdftotext", "-bbox", "-f", std::to_string(page), "-l",
                                     std::to_string(page), pdf, "-"}));
        double right = 0;
        for (std::string line; std::getline(html, line);) {
            const size_t at = line.find("xMax=\"");
            if (at != std::string::npos) {
                right = std::max(right, std::stod(line.substr(at + 6)));
            }
        }
        return right;
    }
    // Whether the page's text carries its number "p / n" (pdftotext may drop the
    // blanks of the small footer font).
    static bool numbered(std::string text, int p, int n) {
        // The text is taken by value because the blanks are removed from it: "1 / 3" and "1/3"
        // then look the same.
        std::erase(text, ' ');
        return text.find(std::to_string(p) + "/" + std::to_string(n)) != std::string::npos;
    }
    // The search goes on behind each match, so overlapping matches are not counted. The text
    // looked for must not be empty, or the position would never advance.
    static size_t occurrences(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) {
            ++n;
        }
        return n;
    }

    // The one output file: the handler writes it at each print, and the reading functions use it
    // afterwards.
    std::string pdf;
};

// Long names, dates and states stay whole, and the pages are numbered.
TEST_F(PrintPagesTest, UsageListKeepsLongTextsWholeAndNumbersItsPages) {
    addProduct("CADPRO-ENTERPRISE-SUITE", 5);
    for (int i = 0; i < 70; ++i) {
        // The remainder keeps the minutes below 60. Sessions 60 to 69 repeat the times of the
        // first ten, but their numbered names still tell them apart.
        addSession({at(8, i % 60), at(12, i % 60), "CADPRO-ENTERPRISE-SUITE",
                    "annemarie.vdberg" + std::to_string(i), "WORKSTATION-DSGN" + std::to_string(i)});
    }
    auto [page, view] = pageAndView<ui::TListPage, ui::TListView>(*host);
    page->dtListBegin->setDateTime(ui::toQDateTime(at(7)));
    page->dtListEnd->setDateTime(ui::toQDateTime(at(21, 30)));
    page->show();
    page->btnUseReset->click();
    ASSERT_EQ(page->gridUseList->rowCount(), 70);
    page->btnUsePrint->click();

    const int pages = pageCount();
    // At least two pages, as otherwise the page numbers would hardly be tested.
    ASSERT_GE(pages, 2);
    std::string all;
    for (int p = 1; p <= pages; ++p) {
        const std::string text = pageText(p);
        EXPECT_TRUE(numbered(text, p, pages)) << "page " << p << ":\n" << text;
        all += text;
    }
    EXPECT_EQ(all.find("…"), std::string::npos) << all;
    // The cut names are collected and reported once, not with the full text for each of up to 70
    // rows.
    std::vector<int> cut;
    for (int i = 0; i < 70; ++i) {
        // The blank at the end makes the number exact: without it, number 5 would also be found in
        // the rows of 50 to 59.
        const std::string who =
            "annemarie.vdberg" + std::to_string(i) + "@WORKSTATION-DSGN" + std::to_string(i) + " ";
        if (all.find(who) == std::string::npos) {
            cut.push_back(i);
        }
    }
    // The message is built only when the check fails, so front() is not called on an empty list.
    EXPECT_TRUE(cut.empty()) << cut.size() << " names cut, from " << cut.front() << ":\n" << all;
    // Narrowed to the portrait page, not split: a row stays on one line.
    std::istringstream lines(all);
    bool rowWhole = false;
    for (std::string line; std::getline(lines, line);) {
        // Session 5 runs from 8:05 to 12:05. Its name, state and both times must share a line.
        rowWhole = rowWhole || (line.find("annemarie.vdberg5@WORKSTATION-DSGN5 ") != std::string::npos &&
                                line.find("使用済") != std::string::npos &&
                                line.find("2026/12/14 08:05:00") != std::string::npos &&
                                line.find("2026/12/14 12:05:00") != std::string::npos);
    }
    EXPECT_TRUE(rowWhole) << all;
}

// A week by the hour: the columns go over several landscape pages, each with the user
// and product and its own hours, every page numbered.
TEST_F(PrintPagesTest, DistributionByTheHourSplitsItsColumnsOverPages) {
    addProduct("CADPRO", 5);
    // One session on the first day and one on the last, so that both ends of the week hold values
    // and the two users must still be repeated on the pages between.
    addSession({at(8, 30, 8), at(10, 15, 8), "CADPRO", "annelise", "DESK"});
    addSession({at(9), at(11), "CADPRO", "bob", "PC02"});
    auto [page, view] = pageAndView<ui::TListPage, ui::TListView>(*host);
    // From the 8th at 0:00 to the 15th at 0:00 are 7 x 24 = 168 hours, the number of hour columns
    // expected below.
    page->dtListBegin->setDateTime(ui::toQDateTime(at(0, 0, 8)));
    page->dtListEnd->setDateTime(ui::toQDateTime(at(0, 0, 15)));
    // The hourly step is set explicitly, since the column count depends on it.
    page->radioListHour->setChecked(true);
    page->show();
    page->pcList->setCurrentIndex(1);
    ASSERT_EQ(page->gridSumList->columnCount(), 168 + 4);
    ASSERT_EQ(page->gridSumList->rowCount(), 2);
    page->btnSumPrint->click();

    const auto [width, height] = pageSize();
    EXPECT_GT(width, height) << "landscape";
    const int pages = pageCount();
    // Fewer pages would leave the middle of the split untested: a first, a middle and a last page
    // are wanted.
    ASSERT_GE(pages, 3);
    std::string all;
    for (int p = 1; p <= pages; ++p) {
        const std::string text = pageText(p);
        EXPECT_TRUE(numbered(text, p, pages)) << "page " << p << ":\n" << text;
        // The first columns on every page.
        EXPECT_NE(text.find("annelise@DESK"), std::string::npos) << "page " << p << ":\n" << text;
        EXPECT_NE(text.find("bob@PC02"), std::string::npos) << "page " << p << ":\n" << text;
        EXPECT_NE(text.find("CADPRO"), std::string::npos) << "page " << p << ":\n" << text;
        all += text;
    }
    EXPECT_EQ(all.find("…"), std::string::npos) << all;
    // The hours of the first and the last day, and whole buckets.
    EXPECT_NE(all.find("12/08 0:00"), std::string::npos) << all;
    // The period ends at 0:00 on the 15th, so the last bucket is the hour before it.
    EXPECT_NE(all.find("12/14 23:00"), std::string::npos) << all;
    // Annelise's use from 8:30 fills half of the 8:00 hour, 30 minutes, and the whole 9:00 hour,
    // 60. The blanks around the numbers keep them from matching parts of dates or times.
    EXPECT_NE(all.find(" 30 "), std::string::npos) << all;
    EXPECT_NE(all.find(" 60 "), std::string::npos) << all;
}

// The state report prints the products with their counts, and its title once a page.
TEST_F(PrintPagesTest, StatePrintHoldsTheProductTableAndItsTitleOnce) {
    addProduct("CADPRO", 5);
    addProduct("VIEWER", 2);
    addSession({at(9), {}, "CADPRO", "annelise", "DESK"});
    addSession({at(10), {}, "CADPRO", "bob", "PC02"});
    // The chart and the list print must both hold the product table, so the same checks run for
    // each. Page and view are made anew in each round.
    for (const bool chart : {true, false}) {
        // Names the round in the failure messages, which would otherwise look the same for both.
        SCOPED_TRACE(chart ? "chart" : "list");
        auto [page, view] = pageAndView<ui::TStatePage, ui::TStateView>(*host);
        if (!chart) {
            page->pcState->setCurrentWidget(page->gridState);
        }
        page->show();
        page->btnStateReset->click();
        page->btmStatePrint->click();
        const int pages = pageCount();
        std::string all;
        for (int p = 1; p <= pages; ++p) {
            const std::string text = pageText(p);
            // The title may be repeated from page to page, but two on one page would mean it was
            // painted twice.
            EXPECT_EQ(occurrences(text, "ライセンス使用状況"), 1u) << "page " << p << ":\n" << text;
            all += text;
        }
        std::istringstream lines(all);
        bool productRow = false;
        bool productHeader = false;
        for (std::string line; std::getline(lines, line);) {
            // Both column titles in one line show a table header, as opposed to the words turning
            // up apart from each other.
            productHeader = productHeader || (line.find("製品名") != std::string::npos &&
                                              line.find("保有数") != std::string::npos);
            // CADPRO: 2 in use, 0 borrowed, 5 owned.
            productRow =
                productRow || (line.find("CADPRO") != std::string::npos &&
                               line.find(" 2 ") != std::string::npos && line.find(" 5") != std::string::npos);
        }
        EXPECT_TRUE(productHeader) << all;
        EXPECT_TRUE(productRow) << all;
        EXPECT_NE(all.find("annelise@DESK"), std::string::npos) << all;
        // With the file gone, the second round cannot pass on the first round's PDF.
        std::filesystem::remove(pdf);
    }
}

// A chart as tall as it is wide still fills the page's width.
TEST_F(PrintPagesTest, ChartsUseTheWholePageWidth) {
    addProduct("CADPRO", 5);
    addProduct("VIEWER", 2);
    addSession({at(9), at(11), "CADPRO", "annelise", "DESK"});
    addSession({at(10), at(12), "VIEWER", "bob", "PC02"});
    auto [page, view] = pageAndView<ui::TTotalPage, ui::TTotalView>(*host);
    page->dtTotalBegin->setDateTime(ui::toQDateTime(at(8)));
    page->dtTotalEnd->setDateTime(ui::toQDateTime(at(14)));
    // A square page gives a square chart, the shape that would leave the sides empty if the print
    // were scaled by height.
    page->resize(700, 700);
    page->show();
    page->btnTotalReset->click();
    page->btnTotalPrint->click();
    const auto [width, height] = pageSize();
    // The words of the print serve as the measure of its width. On a page 595 points wide, the
    // rightmost one must end beyond about 506.
    EXPECT_GT(rightmostWord(1), 0.85 * width) << "page " << width << " x " << height;
}

}  // namespace
}  // namespace kova::test
