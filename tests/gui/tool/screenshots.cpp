// Takes a picture of every page of the tool for the documentation, at the window's
// first size (run under xvfb-run):
//
//   kova_tool_screenshots <output folder> [--demo <folder of ./demo.sh>]
//
// With --demo the tool opens on the demo's databases (two weeks of two licence servers
// up to now, the cache already synchronised by the demo), adds a few attributes and mail
// settings to its server database so that the options pages have something to show, and
// what the servers' status polls would have told and a change of the licences owned to
// both databases; the report pages show the last week, and the pages' own pictures
// ("view-*.png") are taken too. Without it the report pages show
// four days of sample sessions written straight into a fresh cache.
#include <QApplication>
#include <QDateTimeEdit>
#include <QDir>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/attachment.h"
#include "support/fb_test_env.h"
#include "tool/table_model.h"
#include "tool_fixture.h"
#include "ui/chart_helpers.h"
#include "ui/report_pages.h"

namespace {

using kova::TDateTime;

// Sets the report page's period to the given days up to today and computes it.
void computePage(kova::tool::TMainForm& form, unsigned page, TDateTime now, int days) {
    // The period ends at tomorrow's date so that today is included. With days = 4 on 10 May it
    // runs from 7 May to 11 May.
    const QDateTime begin = kova::ui::toQDateTime(now.date().addDays(1 - days));
    const QDateTime end = kova::ui::toQDateTime(now.date().addDays(1));
    // Both pickers must be set before the click, because the button computes the page from the
    // values they hold at that moment.
    auto run = [&](QDateTimeEdit* b, QDateTimeEdit* e, QPushButton* button) {
        b->setDateTime(begin);
        e->setDateTime(end);
        QTest::mouseClick(button, Qt::LeftButton);
    };
    // The numbers are those passed to SelectSumPanel. Page 4 is handled by the default branch, so
    // a new report page needs its own case or it would set the list page's period instead.
    switch (page) {
        case 1:
            run(form.transPage->dtTransBegin, form.transPage->dtTransEnd, form.transPage->btnTransReset);
            break;
        case 2:
            run(form.ratePage->dtRateBegin, form.ratePage->dtRateEnd, form.ratePage->btnRateReset);
            break;
        case 3:
            run(form.totalPage->dtTotalBegin, form.totalPage->dtTotalEnd, form.totalPage->btnTotalReset);
            break;
        default:
            run(form.listPage->dtListBegin, form.listPage->dtListEnd, form.listPage->btnUseReset);
            break;
    }
}

// Grabs the widget with its children as currently laid out; the file suffix decides the image
// format. Paths written go to stdout and failures to stderr, so stdout is a plain list of the
// pictures made.
bool save(QWidget* w, const QString& path) {
    if (!w->grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Points the tool at the demo's databases, both through the embedded engine.
void useDemo(kova::test::ToolEnv& env, const std::string& demo) {
    // Opening the stream truncates the file, so these settings replace whatever the ini file held.
    // It is closed when the function returns, before main() opens the window.
    std::ofstream ini(env.iniPath());
    ini << "[DBModule]\nLocalServer=\nLocalDBFile=" << demo << "/KOVACACHE.FDB\nLocalUserID=SYSDBA\n"
        << "RemoteServer=\nRemoteDBFile=" << demo << "/KOVADB.FDB\nRemoteUserID=SYSDBA\n";
}

// Runs the statements in the given order over a single attachment, so a delete can clear a table
// for the inserts after it.
void execAll(const kova::db::ConnectParams& params, const std::vector<std::string>& sql) {
    kova::db::Attachment att;
    att.attach(params);
    for (const std::string& s : sql) {
        kova::test::execStatement(att, s);
    }
}

// Matching on IDKEY keeps this to one row: a first run inserts it and later runs on the same demo
// database update it. Both branches of main() use it.
const char* const kMailParams =
    "update or insert into MAILPARAMS(IDKEY, SMTPSERVER, PORTNO, USERAUTH, USERID, PASSWD, SENDER, SUBJECT, "
    "BODY) values(1, 'smtp.example.com', 587, 1, 'notice', '[secret]', 'kova@example.com', '%PRODUCT% "
    "の使用数', 'ライセンスの使用数がしきい値を超えました。') matching (IDKEY)";

// A site of three licence servers, one of them retired.
const std::vector<std::string> kServers = {
    "update or insert into LICSERVER(SERVERKEY, NAME, PORTS, TIMEZONE, NOTE) values(1, 'mlm-tokyo', "
    "'27000@tk-lic1', 'JST (UTC+09:00)', '本社 CAD') matching (SERVERKEY)",
    "update or insert into LICSERVER(SERVERKEY, NAME, PORTS, TIMEZONE, NOTE) values(2, 'cae-triad', "
    "'27000@cae1,27000@cae2,27000@cae3', 'CET (UTC+01:00)', '解析 (三重化)') matching (SERVERKEY)",
    "update or insert into LICSERVER(SERVERKEY, NAME, PORTS, TIMEZONE, NOTE, RETIRED) values(3, 'mlm-old', "
    "'27000@old-lic', 'JST (UTC+09:00)', '2026年3月廃止', 1) matching (SERVERKEY)",
};

// The demo's servers as their latest polls found them: the CAE server's vendor daemon
// went down an hour ago, and the ZEPRA licences were raised from 4 to 7 three days ago.
const std::vector<std::string> kDemoPolls = {
    "update or insert into SERVER_HEALTH(IDKEY, SERVERKEY, CHANGED, ITEM, NAME, UP, TEXT) values(1, 1, "
    "cast(current_date - 2 as timestamp) + 0.375, 'SERVER', 'zepra', 1, 'license server UP (MASTER) "
    "v11.19.0') matching (IDKEY)",
    "update or insert into SERVER_HEALTH(IDKEY, SERVERKEY, CHANGED, ITEM, NAME, UP, TEXT) values(2, 2, "
    "cast(current_date - 2 as timestamp) + 0.375, 'SERVER', 'cae', 1, 'license server UP (MASTER) v11.19.0') "
    "matching (IDKEY)",
    "update or insert into SERVER_HEALTH(IDKEY, SERVERKEY, CHANGED, ITEM, NAME, UP, TEXT) values(3, 2, "
    "current_timestamp - 1e0 / 24, 'VENDOR', 'caelm', 0, 'caelm: DOWN') matching (IDKEY)",
    "update or insert into SERVER_FEATURE(SERVERKEY, FEATURE, ISSUED, EXPIRY, PERMANENT, RESERVED, QUEUED, "
    "POLLED) "
    "values(1, 'ZEPRA_JPN', 4, current_date + 86, 0, 0, 0, current_timestamp) matching (SERVERKEY, FEATURE)",
    "update or insert into SERVER_FEATURE(SERVERKEY, FEATURE, ISSUED, EXPIRY, PERMANENT, RESERVED, QUEUED, "
    "POLLED) "
    "values(1, 'ZEPRA_PRO_JPN', 4, null, 1, 1, 0, current_timestamp) matching (SERVERKEY, FEATURE)",
    "update or insert into SERVER_FEATURE(SERVERKEY, FEATURE, ISSUED, EXPIRY, PERMANENT, RESERVED, QUEUED, "
    "POLLED) "
    "values(1, 'ZEPRA_LITE_JPN', 4, current_date + 86, 0, 0, 0, current_timestamp) matching (SERVERKEY, "
    "FEATURE)",
    "update or insert into SERVER_FEATURE(SERVERKEY, FEATURE, ISSUED, EXPIRY, PERMANENT, RESERVED, QUEUED, "
    "POLLED) "
    "values(2, 'ZEPRA_JPN', 3, current_date + 19, 0, 0, 1, current_timestamp) matching (SERVERKEY, FEATURE)",
    "update or insert into SERVER_FEATURE(SERVERKEY, FEATURE, ISSUED, EXPIRY, PERMANENT, RESERVED, QUEUED, "
    "POLLED) "
    "values(2, 'ZEPRA_ANALYSIS_JPN', 5, current_date + 19, 0, 0, 0, current_timestamp) "
    "matching (SERVERKEY, FEATURE)",
    "update or insert into PRODUCT_LICENCE(PRODUCT, VALIDFROM, LICENCE) values('ZEPRA', '1900-01-01', 4) "
    "matching (PRODUCT, VALIDFROM)",
    "update or insert into PRODUCT_LICENCE(PRODUCT, VALIDFROM, LICENCE) values('ZEPRA', current_date - 3, 7) "
    "matching (PRODUCT, VALIDFROM)",
    "update PRODUCT set LICENCE = 7 where PRODUCT = 'ZEPRA'",
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QString out = QStringLiteral("docs/screenshots");
    std::string demo;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--demo" && i + 1 < argc) {
            demo = std::filesystem::absolute(argv[++i]).string();
        } else {
            out = QString::fromLocal8Bit(argv[i]);
        }
    }
    QDir().mkpath(out);
    kova::test::ToolEnv env;
    const TDateTime now = TDateTime::now();
    int days = 4;
    if (demo.empty()) {
        env.serverExec({
            "delete from PRODUCT",
            "insert into PRODUCT(PRODUCT, LICENCE, THRESHOLD, NOTICE, EMAIL, MEMO) values('CAD-Design', 10, "
            "8, "
            "1, 'cad-admin@example.com', '設計部')",
            "insert into PRODUCT(PRODUCT, LICENCE, THRESHOLD, NOTICE, EMAIL, MEMO) values('CAD-Viewer', 4, "
            "0, "
            "0, '', '')",
            "insert into PRODUCT(PRODUCT, LICENCE, THRESHOLD, NOTICE, EMAIL, MEMO) values('CAM-Mill', 2, 2, "
            "1, "
            "'mfg@example.com', '製造部')",
            "insert into USERTITLE(TITLE1, TITLE2) values('部署', '内線')",
            "insert into PCTITLE(TITLE1, TITLE2) values('設置場所', '資産番号')",
            "insert into USERINFO(USERID, INFO1, INFO2) values('sato', '設計一課', '2101')",
            "insert into USERINFO(USERID, INFO1, INFO2) values('suzuki', '設計二課', '2205')",
            "insert into PCINFO(PCID, INFO1, INFO2) values('PC-A01', '本社3F', 'A-1001')",
            "insert into PCINFO(PCID, INFO1, INFO2) values('PC-A02', '本社4F', 'A-1002')",
            kMailParams,
        });
        env.serverExec(kServers);
        // Licences owned over time, and what the servers' last polls issue.
        env.serverExec({
            "insert into PRODUCTLIST(CODE, DISPLAY) values('CAD_DESIGN_JPN', 'CAD-Design')",
            "insert into PRODUCTLIST(CODE, DISPLAY) values('CAM_MILL_JPN', 'CAM-Mill')",
            "insert into PRODUCT_LICENCE(PRODUCT, VALIDFROM, LICENCE) values('CAD-Design', '1900-01-01', 8)",
            "insert into PRODUCT_LICENCE(PRODUCT, VALIDFROM, LICENCE) values('CAD-Design', '2026-10-01', 10)",
            "insert into SERVER_FEATURE(SERVERKEY, FEATURE, ISSUED, POLLED) "
            "values(1, 'CAD_DESIGN_JPN', 10, current_timestamp)",
            "insert into SERVER_FEATURE(SERVERKEY, FEATURE, ISSUED, POLLED) "
            "values(2, 'CAM_MILL_JPN', 3, current_timestamp)",
        });
        kova::test::fillSampleCache(env.cacheFile, now);
        // The servers as a pass copies them, so that the filters offer them from the start.
        execAll(kova::test::embeddedParams(env.cacheFile), kServers);
    } else {
        days = 7;
        useDemo(env, demo);
        // The demo's own two servers stay as it named them; what their status polls would
        // have told, and a change of the licences owned three days ago, go into both
        // databases (the cache as a pass copies them).
        for (const char* file : {"/KOVADB.FDB", "/KOVACACHE.FDB"}) {
            execAll(kova::test::embeddedParams(demo + file), kDemoPolls);
        }
        execAll(kova::test::embeddedParams(demo + "/KOVADB.FDB"),
                {
                    "update PRODUCT set THRESHOLD = 3, NOTICE = 1, EMAIL = 'cad-admin@example.com', MEMO = "
                    "'設計部' where PRODUCT = 'ZEPRA Pro'",
                    "delete from USERTITLE",
                    "delete from PCTITLE",
                    "insert into USERTITLE(TITLE1, TITLE2) values('部署', '内線')",
                    "insert into PCTITLE(TITLE1, TITLE2) values('設置場所', '資産番号')",
                    "update or insert into USERINFO(USERID, INFO1, INFO2) values('kobayashi', '設計一課', "
                    "'2101') matching (USERID)",
                    "update or insert into USERINFO(USERID, INFO1, INFO2) values('watanabe', '設計二課', "
                    "'2205') matching (USERID)",
                    "update or insert into PCINFO(PCID, INFO1, INFO2) values('PC-013', '本社3F', 'A-1013') "
                    "matching (PCID)",
                    "update or insert into PCINFO(PCID, INFO1, INFO2) values('PC-007', '本社4F', 'A-1007') "
                    "matching (PCID)",
                    kMailParams,
                });
    }
    kova::tool::TMainForm& form = env.open();
    form.show();
    (void)QTest::qWaitFor([&] { return !form.FirstShow; }, 5000);
    struct Shot {
        const char* file;
        int main;
        unsigned page;
    };
    const Shot shots[] = {
        {"state.png", 0, 0},           {"trend.png", 0, 1},        {"rate.png", 0, 2},
        {"total.png", 0, 3},           {"list.png", 0, 4},         {"options-basic.png", 1, 0},
        {"options-user-pc.png", 1, 1}, {"options-mail.png", 1, 2}, {"options-servers.png", 1, 3}};
    for (const Shot& s : shots) {
        form.SelectMainPanel(s.main, false);
        if (s.main == 0) {
            form.SelectSumPanel(s.page, true);
        } else {
            form.SelectOptPanel(s.page, true);
        }
        if (s.main == 0 && s.page > 0) {
            computePage(form, s.page, now, days);
        }
        if (s.main == 1 && s.page == 0 && form.tblProduct->rowCount() > 0) {
            // A product chosen, with its history beside the grid.
            const int row = form.tblProduct->findRow(
                QStringLiteral("PRODUCT"),
                demo.empty() ? QStringLiteral("CAD-Design") : QStringLiteral("ZEPRA"));
            form.DBAdvGrid1->setCurrentIndex(form.tblProduct->index(row < 0 ? 0 : row, 0));
        }
        if (s.main == 1 && s.page == 3 && form.gridLicServer->model()->rowCount() > 1) {
            // The second server chosen, its fields filled for an edit.
            form.gridLicServer->selectRow(1);
        }
        QTest::qWait(300);
        if (!save(&form, out + "/" + s.file)) {
            return 1;
        }
        if (demo.empty() || s.main != 0) {
            continue;
        }
        // The report page alone, and the second tab of the pages that have one.
        QWidget* page = nullptr;
        QTabWidget* tabs = nullptr;
        const char* views[] = {"view-state.png", "view-trend.png", "view-rate.png", "view-total.png",
                               "view-list.png"};
        switch (s.page) {
            case 0:
                page = form.statePage;
                tabs = form.statePage->pcState;
                break;
            case 1:
                page = form.transPage;
                break;
            case 2:
                page = form.ratePage;
                break;
            case 3:
                page = form.totalPage;
                break;
            default:
                page = form.listPage;
                tabs = form.listPage->pcList;
                break;
        }
        if (!save(page, out + "/" + views[s.page])) {
            return 1;
        }
        if (tabs != nullptr) {
            tabs->setCurrentIndex(1);
            QTest::qWait(300);
            const bool saved =
                save(page, out + (s.page == 0 ? "/view-state-list.png" : "/view-distribution.png"));
            tabs->setCurrentIndex(0);
            if (!saved) {
                return 1;
            }
        }
    }
    form.close();
    return 0;
}
