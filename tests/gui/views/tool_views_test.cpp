// The report views in the tool's main window: the real kova_tool window on the
// databases of its settings file (a cache file and a database on the local server).
#include <gtest/gtest.h>

#include <QChart>
#include <QChartView>
#include <QPrintPreviewDialog>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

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
    ASSERT_EQ(form.transPage->chartTrans->chart()->series().size(), 1);
    EXPECT_EQ(form.transPage->chartTrans->chart()->series()[0]->name(), "CADPRO");

    QString subtitle;
    ui::TPrintPreview::setHandler(
        [&](QPrintPreviewDialog&) { subtitle = ui::chartSubtitle(form.transPage->chartTrans); });
    QTest::mouseClick(form.transPage->btnTransPrint, Qt::LeftButton);
    ui::TPrintPreview::setHandler({});
    EXPECT_EQ(subtitle, "Kestrune Works");
}

}  // namespace
}  // namespace kova::test
