// The print font is chosen by name, not by what else is installed: under a font
// set with one more family that claims Japanese and sorts first (as
// fonts-droid-fallback's does), a printed table still holds one font family.
// Runs under tests/data/fonts/fallback-first.conf, set by its own main.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QPrinter>
#include <QTableWidget>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "ui/chart_helpers.h"
#include "ui/print_helpers.h"

namespace kova::test {
namespace {

// Runs pdffonts on the file and reduces each listed font to its family, so that regular and bold
// faces of one family count once. A failing tool is reported as a test failure, and the set then
// holds whatever its output gave.
std::set<std::string> pdfFontFamilies(const std::string& pdf) {
    const RunResult r = runProcess({"/usr/bin/pdffonts", pdf});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::istringstream fonts(r.out);
    std::set<std::string> families;
    std::string line;
    // The first two lines are the column heads and a rule, not fonts.
    std::getline(fonts, line);
    std::getline(fonts, line);
    while (std::getline(fonts, line)) {
        std::string name = line.substr(0, line.find(' '));
        // An embedded subset has a tag before a plus sign: "ABCDEF+Name-Bold" becomes "Name-Bold"
        // here and "Name" below. Without a plus sign find gives npos, which wraps to 0 when 1 is
        // added, and the name stays whole.
        name = name.substr(name.find('+') + 1);
        families.insert(name.substr(0, name.find('-')));
    }
    return families;
}

TEST(PrintFontTest, ATableHoldsOneFamilyWhateverElseClaimsJapanese) {
    if (!std::filesystem::exists("/usr/bin/pdffonts")) {
        GTEST_SKIP() << "needs poppler-utils (scripts/install-deps.sh installs it)";
    }
    const QString fallback = QStringLiteral("Droid Sans Fallback");
    // Without the extra family the test would pass and prove nothing, so it stops here if the font
    // configuration was not picked up.
    ASSERT_TRUE(QFontDatabase::families(QFontDatabase::Japanese).contains(fallback))
        << "the test's font set is not in place: " << qgetenv("FONTCONFIG_FILE").toStdString();
    EXPECT_NE(ui::japaneseFamily().toStdString(), fallback.toStdString());

    QTableWidget grid(2, 3);
    grid.setHorizontalHeaderLabels(
        {QStringLiteral("ユーザー＠ＰＣ"), QStringLiteral("製品名"), QStringLiteral("状態")});
    // Latin and Japanese cells are mixed on purpose, since a fallback font would show up as a
    // second family.
    grid.setItem(0, 0, new QTableWidgetItem(QStringLiteral("annelise@DESK01")));
    grid.setItem(0, 1, new QTableWidgetItem(QStringLiteral("CADPRO")));
    grid.setItem(0, 2, new QTableWidgetItem(QStringLiteral("使用中")));
    grid.setItem(1, 0, new QTableWidgetItem(QStringLiteral("bob@PC02")));
    grid.setItem(1, 1, new QTableWidgetItem(QStringLiteral("VIEWER 2027")));
    grid.setItem(1, 2, new QTableWidgetItem(QStringLiteral("借用中")));
    TempDir dir;
    const std::string pdf = dir.file("table.pdf");
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf));
    ui::paintGrid(&grid, QStringLiteral("ライセンス使用状況 : Kestrune Works"), &printer,
                  {QStringLiteral("時点 2026/12/14 15:00")});
    const std::set<std::string> families = pdfFontFamilies(pdf);
    EXPECT_EQ(families.size(), 1u) << runProcess({"/usr/bin/pdffonts", pdf}).out;
}

}  // namespace
}  // namespace kova::test

// The font configuration is read from the environment when fonts are first used, so it must be set
// before QApplication exists. That is why this test has its own main.
int main(int argc, char** argv) {
    // Before the first font is looked up.
    setenv("FONTCONFIG_FILE", KOVA_FONTCONFIG_FILE, 1);
    // A cache directory of its own keeps this font set apart from the user's cached one.
    setenv("XDG_CACHE_HOME", KOVA_FONT_CACHE, 1);
    // A platform chosen by the caller is kept; otherwise no display is needed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
