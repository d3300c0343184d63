// The report views in the tool's main window: the real kova_tool window on the
// databases of its settings file (a cache file and a database on the local server).
#include <gtest/gtest.h>

#include <QChart>
#include <QChartView>
#include <QImage>
#include <QPrintPreviewDialog>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "support/child_process.h"
#include "tool/main_form.h"
#include "tool_fixture.h"
#include "ui/print_helpers.h"
#include "ui/report_pages.h"

namespace kova::test {
namespace {

TEST(ToolViewsTest, TheWindowsPagesComputeAndPrintWithTheOwnerName) {
    ToolEnv env;
    env.writeSettings("[OPTIONS]\nOwner=Kestrune Works\n");
    env.serverExec({"insert into PRODUCT(PRODUCT, LICENCE) values ('CADPRO', 3)",
                    "insert into PRODUCT(PRODUCT, LICENCE) values ('OLDCAD', 0)"});
    tool::TMainForm& form = env.open();
    form.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.isWorking(); }, 10000));

    QTest::mouseClick(form.statePage->btnStateReset, Qt::LeftButton);
    ASSERT_EQ(form.statePage->lvState->topLevelItemCount(), 1);
    EXPECT_EQ(form.statePage->lvState->topLevelItem(0)->text(0), "CADPRO");
    EXPECT_EQ(form.statePage->lvState->topLevelItem(0)->text(3), "3");

    QTest::mouseClick(form.transPage->btnTransReset, Qt::LeftButton);
    ASSERT_EQ(form.transPage->chartTrans->chart()->series().size(), 2)
        << "the product and its licences owned";
    EXPECT_EQ(form.transPage->chartTrans->chart()->series()[0]->name(), "CADPRO");

    QString subtitle;
    ui::TPrintPreview::setHandler(
        [&](QPrintPreviewDialog&) { subtitle = ui::chartSubtitle(form.transPage->chartTrans); });
    QTest::mouseClick(form.transPage->btnTransPrint, Qt::LeftButton);
    ui::TPrintPreview::setHandler({});
    EXPECT_EQ(subtitle, "Kestrune Works");
}

// kova_report --format png draws the chart of the tool's view from the same settings.
TEST(ToolViewsTest, ReportCommandSavesTheChartAsPng) {
    ToolEnv env;
    env.serverExec({"insert into PRODUCT(PRODUCT, LICENCE) values ('CADPRO', 3)"});
    const std::string png = env.dir.file("trend.png");
    const RunResult r =
        runProcess({KOVA_REPORT_BIN, "trend", "--from", "2026/12/14 08:00", "--to", "2026/12/14 18:00",
                    "--now", "2026/12/14 12:00", "--band", "09:00-17:00", "--format", "png", "--out", png});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const QImage image(QString::fromStdString(png));
    EXPECT_EQ(image.size(), QSize(1200, 700));

    const RunResult bad = runProcess({KOVA_REPORT_BIN, "list", "--format", "png", "--out", png});
    EXPECT_EQ(bad.exitCode, 2);
    const RunResult noFile = runProcess({KOVA_REPORT_BIN, "rate", "--format", "png"});
    EXPECT_EQ(noFile.exitCode, 2);
    EXPECT_NE(noFile.err.find("--out"), std::string::npos) << noFile.err;
    // A folder that does not exist: the error, and no file.
    const RunResult unwritable =
        runProcess({KOVA_REPORT_BIN, "state", "--format", "png", "--out", env.dir.file("missing/state.png")});
    EXPECT_EQ(unwritable.exitCode, 1) << unwritable.err;
    EXPECT_NE(unwritable.err.find("missing/state.png"), std::string::npos) << unwritable.err;
}

}  // namespace
}  // namespace kova::test
