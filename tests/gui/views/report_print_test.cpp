// Printing the reports: every print states the report, its period and its filter
// under the title, legends without their check boxes, tables in one font with whole
// columns, and the state report with its chart and its holders. Printed to PDF files
// and read back with poppler's pdftotext and pdffonts.
#include <QChartView>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimeEdit>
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

// Prints each report through its own print button into a PDF and reads that file back as plain
// text and, for prints that are only a table, as a list of fonts. A PrintCase builds the page and
// view for one report; the test body stores the same two sessions for every case, then refreshes,
// prints and searches the text. The preview handler is shared beyond one test, so it is installed
// before the print click and cleared in teardown. Expected and printed texts pass through the same
// normalisation before they are compared.
struct Printed {
    std::shared_ptr<QWidget> page;
    // Declared after the page, so it is destroyed first: the view is built on a reference to that
    // page.
    std::shared_ptr<QObject> view;
    QPushButton* refresh;
    QPushButton* print;
};

struct PrintCase {
    const char* name;
    // Runs inside the test body, because a QWidget needs a running QApplication and the case table
    // is filled during static initialisation.
    std::function<Printed(TestHost&)> make;
    // Texts the printed pages hold.
    std::vector<std::string> texts;
    // Only a table is printed: every text in one font family.
    bool tableOnly;
};

// googletest finds this by argument-dependent lookup and shows the case name instead of a byte
// dump of the struct.
void PrintTo(const PrintCase& c, std::ostream* os) {
    *os << c.name;
}

template <typename Page, typename View>
std::pair<std::shared_ptr<Page>, std::shared_ptr<View>> pageAndView(TestHost& host) {
    auto page = std::make_shared<Page>();
    auto view = std::make_shared<View>(*page, host);
    // Pins "now" to 15:00 on the 14th; the state report prints this moment as its 時点 line.
    view->clock = [] { return at(15); };
    view->ownerName = [] { return QStringLiteral("Kestrune Works"); };
    page->resize(1000, 600);
    return {page, view};
}

void narrow(ui::TframeRange* frame) {
    frame->radioRange->setChecked(true);
    frame->dtBegin->setTime(QTime(9, 0));
    frame->dtEnd->setTime(QTime(17, 0));
}

// Uses EXPECT, since a googletest ASSERT cannot return from a function with a result; after a
// failed command the caller still gets whatever was written to standard output.
std::string run(const std::vector<std::string>& argv) {
    const RunResult r = runProcess(argv);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out;
}

// The text as read back from a PDF compares with the text painted: the CJK fonts map
// some ideographs to their radical forms (⽤ for 用) and the wave dash varies.
std::string comparable(const std::string& text) {
    // NFKC folds the radical forms, full-width brackets and the full-width tilde, but leaves
    // U+301C alone, hence the extra replacement. Both sides of a comparison must come through
    // here, or "（借用）" would never match "(借用)".
    return QString::fromStdString(text)
        .normalized(QString::NormalizationForm_KC)
        .replace(QChar(0x301C), QLatin1Char('~'))
        .toStdString();
}

class ReportPrintTest : public ViewTest, public ::testing::WithParamInterface<PrintCase> {
  protected:
    void TearDown() override {
        // The handler captures locals of the test body by reference, and these are gone by now.
        ui::TPrintPreview::setHandler({});
        ViewTest::TearDown();
    }
};

TEST_P(ReportPrintTest, StatesReportPeriodAndFilterWithoutCheckMarks) {
    if (!std::filesystem::exists("/usr/bin/pdftotext")) {
        GTEST_SKIP() << "needs poppler-utils (scripts/install-deps.sh installs it)";
    }
    const PrintCase& c = GetParam();
    addProduct("CADPRO", 5);
    addProduct("VIEWER", 2);
    // The empty end time leaves this licence held at 15:00, so it is the row that the table prints
    // must show; the second session is already returned.
    addSession({at(9), {}, "CADPRO", "annelise", "DESK"});
    addSession({at(10), at(12), "VIEWER", "bob", "PC02"});
    const Printed p = c.make(*host);
    p.page->show();
    p.refresh->click();
    ASSERT_TRUE(host->label.text().isEmpty()) << host->label.text().toStdString();

    const std::string pdf = dir.file("print.pdf");
    // Takes the place of the dialog on screen. Emitting paintRequested makes the report draw its
    // pages at once, so the PDF exists when click() returns.
    ui::TPrintPreview::setHandler([&](QPrintPreviewDialog& d) {
        QPrinter* printer = d.printer();
        printer->setOutputFormat(QPrinter::PdfFormat);
        printer->setOutputFileName(QString::fromStdString(pdf));
        emit d.paintRequested(printer);
    });
    p.print->click();
    ASSERT_TRUE(std::filesystem::exists(pdf));

    // "-layout" keeps the texts of one table row on one output line, which the row check below
    // depends on; "-" sends the text to standard output.
    const std::string text = comparable(run({"/usr/bin/pdftotext", "-layout", pdf, "-"}));
    for (const std::string& expected : c.texts) {
        EXPECT_NE(text.find(comparable(expected)), std::string::npos) << "missing \"" << expected << "\" in\n"
                                                                      << text;
    }
    EXPECT_EQ(text.find("☑"), std::string::npos) << text;
    EXPECT_EQ(text.find("☐"), std::string::npos) << text;
    if (!c.tableOnly) {
        return;
    }
    // A holder's row keeps its texts whole and apart on one line.
    std::istringstream lines(text);
    bool rowWhole = false;
    for (std::string line; std::getline(lines, line);) {
        // Both texts must be found on the same line: a column that was cut or wrapped would break
        // one of them.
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
    // The first two lines of pdffonts are the column titles and a rule, not fonts.
    std::getline(fonts, line);
    std::getline(fonts, line);
    while (std::getline(fonts, line)) {
        std::string name = line.substr(0, line.find(' '));
        // Drops a subset prefix, then the style: "ABCDEF+Family-Bold" becomes "Family". Without a
        // '+', npos + 1 wraps to 0 and the name stays whole.
        name = name.substr(name.find('+') + 1);
        name = name.substr(0, name.find('-'));
        families.insert(name);
    }
    EXPECT_EQ(families.size(), 1u) << run({"/usr/bin/pdffonts", pdf});
}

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
         // 14 December 2026 is a Monday, so the 月 filter still lets the stored sessions through.
         page->frameRate->cboxDays[0]->click();
         return Printed{page, view, page->btnRateReset, page->btnRatePrint};
     },
     {"稼働率－全体", "稼働率", "期間 2026/12/14 08:00 ～ 2026/12/14 14:00", "絞り込み条件 曜日 月",
      "annelise@DESK"},
     false},
    {"total",
     [](TestHost& host) {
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
         // The current tab decides what is printed: with the grid in front the print is the table
         // alone, which tableOnly relies on.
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

INSTANTIATE_TEST_SUITE_P(Reports, ReportPrintTest, ::testing::ValuesIn(kPrintCases), [](const auto& info) {
    std::string name = info.param.name;
    // googletest allows no spaces in test names, so "state chart" becomes "state_chart".
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
});

}  // namespace
}  // namespace kova::test
