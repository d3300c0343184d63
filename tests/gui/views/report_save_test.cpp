// Saving the chart reports: their figures as CSV or an xlsx workbook in the columns
// that kova_report writes, their chart as a PNG picture, confirmed in the message line.
#include <QApplication>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>

#include "support/child_process.h"
#include "ui/chart_helpers.h"
#include "ui/message_box.h"
#include "ui/rate_view.h"
#include "ui/report_pages.h"
#include "ui/state_view.h"
#include "ui/total_view.h"
#include "ui/trend_view.h"
#include "view_fixture.h"

namespace kova::test {
namespace {

// A report page with its view, its buttons and its chart.
struct Report {
    // The view is built on a reference to this page, so it is declared after it and, as members
    // are destroyed in reverse order, released first.
    std::shared_ptr<QWidget> page;
    // Held as plain QObject so that one struct serves the four view classes; the shared pointer
    // still deletes the object as the type it was made with.
    std::shared_ptr<QObject> view;
    // The button and chart pointers are borrowed from the page and are valid only while `page` is
    // held.
    QPushButton* refresh;
    QPushButton* save;
    QChartView* chart;
};

// What a case stores before its report runs.
struct Data {
    // The makers in kCases are lambdas at namespace scope without a fixture to capture, so the
    // running test hands them its own store functions through these two members.
    std::function<void(const std::string&, int)> addProduct;
    std::function<void(const Session&)> addSession;
};

// One row of the table test: the data and settings that produce a report, and the exact text its
// two figure formats must hold.
struct SaveCase {
    // Used three times: as the test's suffix, in failure output and as the key that finds the
    // expected sheet name, so a new case also needs an entry in that map.
    const char* name;
    // Stores the report's data and makes its page and view.
    std::function<Report(Data&, TestHost&)> make;
    // The expected file without its byte order mark, which the test puts in front; lines end in CR
    // LF, the last one too.
    const char* csv;
    // The workbook's cells as openpyxl reads them, "type:value" per cell, rows by "|".
    const char* workbook;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SaveCase; without it a failing case would be printed as raw bytes.
void PrintTo(const SaveCase& c, std::ostream* os) {
    *os << c.name;
}

// Builds a report the same way for each maker. Data must be stored in the databases before the
// test clicks refresh, but not necessarily before this call.
template <typename Page, typename View>
std::pair<std::shared_ptr<Page>, std::shared_ptr<View>> pageAndView(TestHost& host) {
    // The page comes first because the view's constructor takes it by reference.
    auto page = std::make_shared<Page>();
    auto view = std::make_shared<View>(*page, host);
    // A fixed "now" of 15:00 keeps figures that depend on it constant: a session open since 09:00
    // has an elapsed time of 6時間 00分 in each run.
    view->clock = [] { return at(15); };
    // Gives the chart a known amount of room; the saved picture is later expected to be more than
    // 100 pixels each way.
    page->resize(1000, 600);
    return {page, view};
}

// Replaces the question for a file name by a handler, so the save button's whole path runs without
// a dialog. The real dialog is driven by SaveDialogTest further down.
class ReportSaveTest : public ViewTest, public ::testing::WithParamInterface<SaveCase> {
  protected:
    // Both handlers are set through free or static functions and outlast a test. The message
    // handler captures a local list by reference, so it must be gone before another test can cause
    // a message.
    void TearDown() override {
        ui::setReportFileNameHandler({});
        ui::TMessageBox::setHandler({});
        ViewTest::TearDown();
    }
    // Clicks the save button, the question answered with `name`.
    void saveAs(const Report& r, const std::string& name) {
        // The name is captured by value because the handler stays installed after this method has
        // returned.
        ui::setReportFileNameHandler([name] { return QString::fromStdString(name); });
        // A click runs the connected slots before it returns, which is why the callers can look at
        // the file and the label on the next line.
        r.save->click();
    }
    // Opened without text mode, so CR LF and the byte order mark arrive as they are in the file
    // and can be compared byte for byte.
    static std::string readFile(const std::string& name) {
        QFile f(QString::fromStdString(name));
        // A fatal assertion needs a function returning void, so this one only records the failure;
        // the caller then compares an empty string.
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
        return f.readAll().toStdString();
    }
};

// Reads a workbook with a real spreadsheet reader.
std::string workbookCells(const std::string& file) {
    // Printing the Python type beside each value tells a number from a text that looks the same:
    // int:1 against str:1. openpyxl gives every row the width of the widest, so the short session
    // rows and the blank row of the state report end in NoneType:None cells.
    const std::string script =
        "import sys, openpyxl\n"
        "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
        "rows = []\n"
        "for row in ws.iter_rows():\n"
        "    rows.append(','.join('%s:%s' % (type(c.value).__name__, c.value) for c in row))\n"
        "print('|'.join(rows))\n";
    // With `-c`, Python puts the next argument into sys.argv[1], so the path needs no quoting
    // inside the script.
    const RunResult r = runProcess({"/usr/bin/python3", "-c", script, file});
    // Anything the script complains about, such as a missing openpyxl, is on its error output and
    // is shown with the failure.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string out = r.out;
    // print ends its line with a newline; it is cut off so that the result can be compared with
    // the literal in the case.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

// The workbook's sheet name, then each column's width and the widest text in it:
// "title|A:width:longest|B:…".
std::string workbookLayout(const std::string& file) {
    // Text is measured in half-width units: characters above U+2E7F count two, so 製品名 needs 6, as
    // CADPRO does. Dates are measured in the form 2026/12/14 09:00:00, which needs 19. A timedelta
    // has no strftime and is measured by its plain text, 6 hours as 6:00:00. Empty cells are
    // passed over.
    const std::string script =
        "import sys, openpyxl\n"
        "from openpyxl.utils import get_column_letter\n"
        "ws = openpyxl.load_workbook(sys.argv[1]).active\n"
        "out = [ws.title]\n"
        "for i, col in enumerate(ws.iter_cols(), 1):\n"
        "    letter = get_column_letter(i)\n"
        "    longest = 0\n"
        "    for c in col:\n"
        "        v = c.value\n"
        "        if v is None: continue\n"
        "        t = v.strftime('%Y/%m/%d %H:%M:%S') if hasattr(v, 'strftime') else str(v)\n"
        "        longest = max(longest, sum(2 if ord(ch) > 0x2e7f else 1 for ch in t))\n"
        "    out.append('%s:%g:%d' % (letter, ws.column_dimensions[letter].width, longest))\n"
        "print('|'.join(out))\n";
    // Same call as for the cells; the two scripts differ only in what they print.
    const RunResult r = runProcess({"/usr/bin/python3", "-c", script, file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) {
        out.pop_back();
    }
    return out;
}

// Runs one report and saves it three times under different extensions, then once into a folder
// that does not exist and once with the question cancelled. The label is the witness throughout:
// it names the file after a success and stays empty otherwise.
TEST_P(ReportSaveTest, FiguresAsCsvAndWorkbookAndTheChartAsPicture) {
    const SaveCase& c = GetParam();
    // Wrapped in lambdas because the makers know the fixture's functions only through Data; `data`
    // needs to live no longer than the call to make.
    Data data{[this](const std::string& name, int licence) { addProduct(name, licence); },
              [this](const Session& session) { addSession(session); }};
    const Report r = c.make(data, *host);
    r.page->show();
    r.refresh->click();
    // A report that fails writes its error to this label. Stopping here keeps such a failure from
    // showing up as a wrong file further down.
    ASSERT_TRUE(host->label.text().isEmpty()) << host->label.text().toStdString();

    const std::string csv = dir.file("report.csv");
    saveAs(r, csv);
    // The three bytes EF BB BF are the UTF-8 byte order mark. Comparing the whole string also
    // fixes the column order, the quoting and the line ends.
    EXPECT_EQ(readFile(csv), std::string("\xEF\xBB\xBF") + c.csv);
    EXPECT_EQ(host->label.text().toStdString(), "保存しました: " + csv);

    // An ".xls" name is written as the xlsx workbook it is, under its own name.
    saveAs(r, dir.file("report.xls"));
    // Nothing may be left under the typed name: the extension is replaced, not added to a second
    // copy.
    EXPECT_FALSE(std::filesystem::exists(dir.file("report.xls")));
    const std::string xlsx = dir.file("report.xlsx");
    ASSERT_TRUE(std::filesystem::exists(xlsx));
    // The confirmation must name the file that exists, report.xlsx, rather than the name that was
    // given.
    EXPECT_EQ(host->label.text().toStdString(), "保存しました: " + xlsx);
    // The cell and width checks need an interpreter at this path; where there is none, the test
    // still checks the names, the CSV and the picture.
    if (std::filesystem::exists("/usr/bin/python3")) {
        EXPECT_EQ(workbookCells(xlsx), c.workbook);
        // The sheet is named as the report is on screen, and every column is wide
        // enough for its widest text (dates whole).
        const QStringList layout = QString::fromStdString(workbookLayout(xlsx)).split('|');
        // The sheet name and at least one column must be there, because an empty script output
        // still splits into one element and the loop below would then check nothing.
        ASSERT_GE(layout.size(), 2);
        // Keyed by SaveCase::name. Both rate cases come from the same page and so share a sheet
        // name; at() throws for a case that has no entry.
        const std::map<std::string, QString> sheets = {{"state", "ライセンス使用状況"},
                                                       {"trend", "使用数推移"},
                                                       {"rate", "稼働率"},
                                                       {"rateByProduct", "稼働率"},
                                                       {"total", "使用時間累計"}};
        EXPECT_EQ(layout[0], sheets.at(c.name));
        // Element 0 is the sheet name, so the columns begin at 1.
        for (qsizetype i = 1; i < layout.size(); ++i) {
            const QStringList column = layout[i].split(':');
            ASSERT_EQ(column.size(), 3) << layout[i].toStdString();
            // Width and text are both in half-width units. In the state report column D holds the
            // start time, so it must be at least 19 wide although its heading 保有数 needs 6.
            EXPECT_GE(column[1].toDouble(), column[2].toDouble()) << "column " << column[0].toStdString();
        }
    }

    // The capital extension checks that the format is recognised whatever its case, and the
    // confirmation must keep the name as typed.
    const std::string png = dir.file("chart.PNG");
    saveAs(r, png);
    // Decoding the picture again proves more than its existence: an empty or broken file gives a
    // null image.
    const QImage image(QString::fromStdString(png), "PNG");
    EXPECT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 100);
    EXPECT_GT(image.height(), 100);
    EXPECT_EQ(host->label.text().toStdString(), "保存しました: " + png);

    // A folder that is not there: the error in a box, no confirmation.
    QStringList shown;
    // Stands in for the error box, which would otherwise wait for an operator; it collects the
    // texts in a local list that TearDown's reset of the handler makes unreachable again.
    ui::TMessageBox::setHandler([&](ui::TMessageBox::Kind, const QString& text) {
        shown << text;
        return true;
    });
    // The label still holds the picture's confirmation; cleared, it can show that the failed save
    // and the cancelled one add none.
    host->label.clear();
    saveAs(r, dir.file("missing/report.csv"));
    // One box for one failed save, neither silence nor a second message.
    EXPECT_EQ(shown.size(), 1);
    EXPECT_TRUE(host->label.text().isEmpty());
    // A cancelled question writes nothing.
    saveAs(r, "");
    EXPECT_TRUE(host->label.text().isEmpty());
}

// The makers capture nothing and the texts are literals, so the table can be copied freely by
// ValuesIn. Expected figures follow from the sessions in each maker, with the clock at 15:00 on
// 2026/12/14.
const SaveCase kCases[] = {
    {"state",
     [](Data& t, TestHost& host) {
         t.addProduct("CADPRO", 5);
         // An empty end means that the licence is still held, so the session appears in the second
         // block of the file as well as in the count 1 of 5.
         t.addSession({at(9), {}, "CADPRO", "ann", "PC01"});
         auto [page, view] = pageAndView<ui::TStatePage, ui::TStateView>(host);
         return Report{page, view, page->btnStateReset, page->btnStateSave, page->chartState};
     },
     "製品名,使用数,借用数,保有数,残り日数,予約数,待ち数\r\nCADPRO,1,0,5,,0,0\r\n\r\n"
     "ユーザー＠ＰＣ,製品名,状態,開始日時,経過時間\r\nann@PC01,CADPRO,使用中,2026/12/14 09:00:00,6時間 "
     "00分\r\n",
     "str:製品名,str:使用数,str:借用数,str:保有数,str:残り日数,str:予約数,str:待ち数|"
     "str:CADPRO,int:1,int:0,int:5,NoneType:None,int:0,int:0|"
     "NoneType:None,NoneType:None,NoneType:None,NoneType:None,NoneType:None,NoneType:None,NoneType:None|"
     "str:ユーザー＠ＰＣ,str:製品名,str:状態,str:開始日時,str:経過時間,NoneType:None,NoneType:None|"
     "str:ann@PC01,str:CADPRO,str:使用中,datetime:2026-12-14 09:00:00,timedelta:6:00:00,NoneType:None,"
     "NoneType:None"},
    {"trend",
     [](Data& t, TestHost& host) {
         t.addProduct("CADPRO", 3);
         // From 10:30 to 11:15 the session touches two hours, 10:00 and 11:00, so each gets a row
         // with a maximum of 1 although neither is filled.
         t.addSession({at(10, 30), at(11, 15), "CADPRO", "ann", "PC01"});
         auto [page, view] = pageAndView<ui::TTransPage, ui::TTransView>(host);
         page->dtTransBegin->setDateTime(ui::toQDateTime(at(10)));
         // The end is exclusive for the rows: a period from 10:00 to 12:00 gives the hours 10 and
         // 11 and no row for 12:00.
         page->dtTransEnd->setDateTime(ui::toQDateTime(at(12)));
         return Report{page, view, page->btnTransReset, page->btnTransSave, page->chartTrans};
     },
     "製品名,時間,使用（借用）数（最大値）,保有数\r\nCADPRO,2026/12/14 10:00:00,1,3\r\nCADPRO,2026/12/14 "
     "11:00:00,1,3\r\n",
     "str:製品名,str:時間,str:使用（借用）数（最大値）,str:保有数|str:CADPRO,datetime:2026-12-14 "
     "10:00:00,int:1,"
     "int:3|str:CADPRO,datetime:2026-12-14 11:00:00,int:1,int:3"},
    {"rate",
     [](Data& t, TestHost& host) {
         // Two licences over one hour are 120 licence minutes. The 30 used minutes are 25.0
         // percent and the remaining 90 are 75.0.
         t.addProduct("CADPRO", 2);
         t.addSession({at(10), at(10, 30), "CADPRO", "ann", "PC01"});
         auto [page, view] = pageAndView<ui::TRatePage, ui::TRateView>(host);
         page->dtRateBegin->setDateTime(ui::toQDateTime(at(10)));
         page->dtRateEnd->setDateTime(ui::toQDateTime(at(11)));
         // Checked in both rate cases, whose expected rows include the unused share 未使用.
         page->cboxRateBlank->setChecked(true);
         return Report{page, view, page->btnRateReset, page->btnRateSave, page->chartRate};
     },
     // The overall band is all products'; each share in percent beside its minutes.
     "ユーザー＠ＰＣ,製品名,使用時間（分）,割合（％）\r\nann@PC01,全製品,30,25.0\r\n未使用,全製品,90,75."
     "0\r\n",
     "str:ユーザー＠ＰＣ,str:製品名,str:使用時間（分）,str:割合（％）|str:ann@PC01,str:全製品,int:30,int:25|"
     "str:未使用,str:全製品,int:90,int:75"},
    {"rateByProduct",
     [](Data& t, TestHost& host) {
         // Each product is measured against its own capacity. CADPRO has 2 × 60 = 120 minutes: 30
         // used is 25.0 percent, 90 unused 75.0. VIEWER has 60: 20 used is 33.3 percent, 40 unused
         // 66.7. A user who did not touch a product still gets its row, with 0.
         t.addProduct("CADPRO", 2);
         t.addProduct("VIEWER", 1);
         t.addSession({at(10), at(10, 30), "CADPRO", "ann", "PC01"});
         t.addSession({at(10), at(10, 20), "VIEWER", "bob", "PC02"});
         auto [page, view] = pageAndView<ui::TRatePage, ui::TRateView>(host);
         page->dtRateBegin->setDateTime(ui::toQDateTime(at(10)));
         page->dtRateEnd->setDateTime(ui::toQDateTime(at(11)));
         // The one setting that differs from the case before; with it the rows name each product
         // instead of 全製品.
         page->comboRateGraph->setCurrentIndex(2);
         page->cboxRateBlank->setChecked(true);
         return Report{page, view, page->btnRateReset, page->btnRateSave, page->chartRate};
     },
     // The unused share of each product beside that product's name.
     "ユーザー＠ＰＣ,製品名,使用時間（分）,割合（％）\r\n"
     "ann@PC01,CADPRO,30,25.0\r\nann@PC01,VIEWER,0,0.0\r\n"
     "bob@PC02,CADPRO,0,0.0\r\nbob@PC02,VIEWER,20,33.3\r\n"
     "未使用,CADPRO,90,75.0\r\n未使用,VIEWER,40,66.7\r\n",
     "str:ユーザー＠ＰＣ,str:製品名,str:使用時間（分）,str:割合（％）|"
     "str:ann@PC01,str:CADPRO,int:30,int:25|str:ann@PC01,str:VIEWER,int:0,int:0|"
     "str:bob@PC02,str:CADPRO,int:0,int:0|str:bob@PC02,str:VIEWER,int:20,float:33.3|"
     "str:未使用,str:CADPRO,int:90,int:75|str:未使用,str:VIEWER,int:40,float:66.7"},
    {"total",
     [](Data& t, TestHost& host) {
         t.addProduct("CADPRO", 2);
         t.addProduct("VIEWER", 2);
         // Both sessions cross an edge of the period 10:00 to 12:00 and count only inside it:
         // 09:00 to 11:00 gives 60 minutes, 11:30 to 13:00 gives 30.
         t.addSession({at(9), at(11), "CADPRO", "ann", "PC01"});
         t.addSession({at(11, 30), at(13), "VIEWER", "ann", "PC01"});
         auto [page, view] = pageAndView<ui::TTotalPage, ui::TTotalView>(host);
         page->dtTotalBegin->setDateTime(ui::toQDateTime(at(10)));
         page->dtTotalEnd->setDateTime(ui::toQDateTime(at(12)));
         return Report{page, view, page->btnTotalReset, page->btnTotalSave, page->chartTotal};
     },
     "ユーザー＠ＰＣ,製品名,使用時間（分）\r\nann@PC01,CADPRO,60\r\nann@PC01,VIEWER,30\r\n",
     "str:ユーザー＠ＰＣ,str:製品名,str:使用時間（分）|str:ann@PC01,str:CADPRO,int:60|str:ann@PC01,str:"
     "VIEWER,int:30"},
};

// GoogleTest accepts only letters, digits and underscores in these names, and they must differ
// from each other.
INSTANTIATE_TEST_SUITE_P(ChartReports, ReportSaveTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One answer to the real save dialog: the filter picked, the name typed, and the file and format
// that must come out of the two.
struct FilterCase {
    const char* name;
    const char* filter;  // the start of the filter chosen in the dialog
    const char* typed;
    const char* written;  // the file written
    // True when the file must start as CSV text, false when it must start as a workbook; it
    // follows the written extension, not the filter.
    bool csv;
};

void PrintTo(const FilterCase& c, std::ostream* os) {
    *os << c.name;
}

// Sets no file name handler, so a click on save opens the real QFileDialog; this relies on
// ReportSaveTest clearing its handler after each test.
class SaveDialogTest : public ViewTest, public ::testing::WithParamInterface<FilterCase> {
  protected:
    void TearDown() override {
        ui::TMessageBox::setHandler({});
        ViewTest::TearDown();
    }
};

// What the save dialog showed when it opened: its folder and the proposed name.
struct Opened {
    QString folder;
    QString name;
};

// Answers the save dialog that opens next as an operator would: chooses the filter
// in its file type list, types the name and presses 保存.
void answerSaveDialog(const QString& filter, const QString& name, Opened* opened = nullptr) {
    // Must be called before the click that opens the dialog. The click blocks in the dialog's own
    // event loop, and the zero timer fires inside that loop once the dialog is up. `opened` is
    // written then, so it has to outlive the click.
    QTimer::singleShot(0, [filter, name, opened] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // Read before anything is chosen or typed, because the steps below overwrite the proposal.
        if (opened != nullptr) {
            opened->folder = dialog->directory().absolutePath();
            // This and the file type list are found by the object names that Qt's own dialog gives
            // its widgets; a native system dialog has no such children.
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            opened->name = edit == nullptr ? QString() : edit->text();
        }
        auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(types, nullptr);
        const int index = types->findText(filter, Qt::MatchStartsWith);
        ASSERT_GE(index, 0) << filter.toStdString();
        // Setting the index from code does not emit activated or textActivated, which Qt sends
        // only for a user's choice, so both are emitted by hand to make the dialog take the
        // filter.
        types->setCurrentIndex(index);
        emit types->activated(index);
        emit types->textActivated(types->itemText(index));
        // The callers pass a full path, so this also moves the dialog to the test's folder.
        dialog->selectFile(name);
        // accept is a protected slot of QFileDialog and can be reached from here only by its name.
        QMetaObject::invokeMethod(dialog, "accept");
    });
}

// The filter chosen in the dialog decides the format of a name typed without an
// extension and adds its extension; a name with its own extension keeps it.
TEST_P(SaveDialogTest, TheChosenFilterDecidesTheFormat) {
    const FilterCase& c = GetParam();
    addProduct("CADPRO", 3);
    // The same session as in the trend case above, enough to give the report rows to write.
    addSession({at(10, 30), at(11, 15), "CADPRO", "ann", "PC01"});
    // Declared before the view, so the view is destroyed first and never refers to a dead page.
    ui::TTransPage page;
    ui::TTransView view(page, *host);
    view.clock = [] { return at(15); };
    page.dtTransBegin->setDateTime(ui::toQDateTime(at(10)));
    page.dtTransEnd->setDateTime(ui::toQDateTime(at(12)));
    page.show();
    page.btnTransReset->click();

    const std::filesystem::path out = dir.path() / "out";
    // A fresh folder, so that the count of its entries at the end tells whether a second file was
    // left behind.
    std::filesystem::create_directory(out);
    answerSaveDialog(QString::fromUtf8(c.filter), QString::fromStdString((out / c.typed).string()));
    page.btnTransSave->click();

    const std::string written = (out / c.written).string();
    // Compares with the name after the extension was settled: typing "report" under the CSV filter
    // must be confirmed as report.csv.
    EXPECT_EQ(host->label.text().toStdString(), "保存しました: " + written);
    ASSERT_TRUE(std::filesystem::exists(written));
    QFile f(QString::fromStdString(written));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Four bytes cover both marks: the three of the byte order mark and the two letters PK with
    // which a zip archive, and so an xlsx file, begins.
    const QByteArray head = f.read(4);
    if (c.csv) {
        EXPECT_TRUE(head.startsWith("\xEF\xBB\xBF")) << "CSV text with its byte order mark";
    } else {
        EXPECT_TRUE(head.startsWith("PK")) << "a zipped workbook";
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), std::filesystem::directory_iterator()),
              1)
        << "one file, under the name shown";
}

// The dialog proposes a name of the report and its period, in the folder of the last
// save rather than the program's working folder.
TEST_F(ViewTest, TheSaveDialogProposesTheReportAndOpensInTheLastFolder) {
    addProduct("CADPRO", 3);
    addSession({at(10, 30), at(11, 15), "CADPRO", "ann", "PC01"});
    ui::TTransPage page;
    ui::TTransView view(page, *host);
    view.clock = [] { return at(15); };
    page.dtTransBegin->setDateTime(ui::toQDateTime(at(10)));
    // 00:00 on the 21st. The proposed name carries the two dates of the period as set, hence
    // 20261214-20261221.
    page.dtTransEnd->setDateTime(ui::toQDateTime(at(0, 0, 21)));
    page.show();
    page.btnTransReset->click();

    const std::filesystem::path out = dir.path() / "saved";
    std::filesystem::create_directory(out);
    Opened first;
    // Saves under "first" in the new folder; the full path given here is what makes that folder
    // the last one used.
    answerSaveDialog(QStringLiteral("CSV"), QString::fromStdString((out / "first").string()), &first);
    page.btnTransSave->click();
    EXPECT_EQ(first.name, "使用数推移_20261214-20261221");
    EXPECT_NE(first.folder, QDir::currentPath()) << "not the program's working folder";
    // The second half depends on this save having succeeded, as the folder to be remembered comes
    // from it.
    ASSERT_TRUE(std::filesystem::exists(out / "first.csv"));

    Opened second;
    answerSaveDialog(QStringLiteral("CSV"), QString::fromStdString((out / "second").string()), &second);
    page.btnTransSave->click();
    // Nothing between the two clicks sets a folder, so the dialog can have it only from the first
    // save.
    EXPECT_EQ(second.folder, QString::fromStdString(out.string()));
    // The proposal is made anew from the report and its period; the name "first" typed before does
    // not come back.
    EXPECT_EQ(second.name, "使用数推移_20261214-20261221");
}

// The last two cases mark the limits of the rule. report.csv keeps its format although the
// workbook filter is chosen, while the ending .2026 is no format, so report.2026 becomes
// report.2026.csv instead of losing its last part.
INSTANTIATE_TEST_SUITE_P(
    Filters, SaveDialogTest,
    ::testing::Values(FilterCase{"csvWithoutExtension", "CSV", "report", "report.csv", true},
                      FilterCase{"workbookWithoutExtension", "エクセル", "report", "report.xlsx", false},
                      FilterCase{"csvNameUnderTheWorkbookFilter", "エクセル", "report.csv", "report.csv",
                                 true},
                      FilterCase{"csvWithADottedName", "CSV", "report.2026", "report.2026.csv", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kova::test
