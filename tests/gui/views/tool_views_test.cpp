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
#include <fstream>
#include <iterator>
#include <tuple>

#include "support/child_process.h"
#include "support/fb_test_env.h"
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

std::string fileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// --server with --format png: the chart of the servers named is the chart of a cache
// that holds only their sessions; an unknown name fails as the CSV reports fail.
TEST(ToolViewsTest, ReportCommandDrawsTheChosenServersAlone) {
    ToolEnv env;
    env.serverExec({"insert into PRODUCT(PRODUCT, LICENCE) values ('CADPRO', 3)"});
    // Each statement on an attachment of its own, let go before kova_report opens the file.
    const auto cache = [&](const std::string& sql) {
        db::Attachment att;
        att.attach(embeddedParams(env.cacheFile));
        execStatement(att, sql);
        att.detach();
    };
    cache("update or insert into LICSERVER (SERVERKEY, NAME) values (1, 'alpha') matching (SERVERKEY)");
    cache("insert into LICSERVER (SERVERKEY, NAME) values (2, 'beta')");
    int key = 10;
    for (const auto& [server, user, out, in] :
         {std::tuple{1, "ann", "09:00", "11:00"}, std::tuple{2, "bob", "10:00", "12:00"},
          std::tuple{2, "cid", "10:00", "12:00"}}) {
        cache(
            "insert into LOG_SUMMARY(OUTTIME, INTIME, PRODUCTCODE, PRODUCT, COUNTER, USERID, PCID, RENTAL,"
            " OUTKEY, INKEY, LICENCES, SERVERKEY) values ('2026-12-14 " +
            std::string(out) + "', '2026-12-14 " + in + "', 'CADPRO', 'CADPRO', 0, '" + user + "', 'PC-" +
            user + "', 0, " + std::to_string(key) + ", " + std::to_string(key + 1) + ", 1, " +
            std::to_string(server) + ")");
        key += 2;
    }
    struct Case {
        std::vector<std::string> args;
    } cases[] = {
        {{"trend", "--from", "2026/12/14 08:00", "--to", "2026/12/14 14:00", "--now", "2026/12/14 18:00"}},
        {{"state", "--now", "2026/12/14 10:30"}},
    };
    auto png = [&](const Case& c, const std::string& name, std::vector<std::string> more) {
        std::vector<std::string> args = {KOVA_REPORT_BIN};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::string file = env.dir.file(c.args.front() + "-" + name + ".png");
        args.insert(args.end(), {"--format", "png", "--out", file});
        args.insert(args.end(), more.begin(), more.end());
        const RunResult r = runProcess(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return fileBytes(file);
    };
    std::vector<std::string> betaCharts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        const std::string all = png(c, "all", {});
        const std::string alpha = png(c, "alpha", {"--server", "alpha"});
        const std::string beta = png(c, "beta", {"--server", "beta"});
        ASSERT_FALSE(beta.empty());
        // Compared as booleans: the pictures' bytes say nothing to a reader.
        EXPECT_FALSE(alpha == beta);
        EXPECT_FALSE(all == beta);
        EXPECT_TRUE(png(c, "both", {"--server", "beta", "--server", "alpha"}) == all);
        betaCharts.push_back(beta);

        std::vector<std::string> unknown = {KOVA_REPORT_BIN};
        unknown.insert(unknown.end(), c.args.begin(), c.args.end());
        unknown.insert(unknown.end(),
                       {"--format", "png", "--out", env.dir.file("x.png"), "--server", "gamma"});
        const RunResult bad = runProcess(unknown);
        EXPECT_EQ(bad.exitCode, 2);
        EXPECT_NE(bad.err.find("\"gamma\" (known: alpha, beta)"), std::string::npos) << bad.err;
    }
    // Without alpha's sessions the whole site's chart is the chart of beta alone.
    cache("delete from LOG_SUMMARY where SERVERKEY = 1");
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].args.front());
        EXPECT_TRUE(png(cases[i], "beta-alone", {}) == betaCharts[i]);
    }
}

}  // namespace
}  // namespace kova::test
