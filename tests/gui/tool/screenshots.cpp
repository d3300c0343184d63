// Takes a picture of every page of the tool with some reference data, for the
// documentation: kova_tool_screenshots <output folder> (run under xvfb-run). The
// report pages show four days of demo sessions up to now, written straight into the
// cache's usage summary, each page computed over those days.
#include <QApplication>
#include <QDateTimeEdit>
#include <QDir>
#include <QPixmap>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <cstdio>
#include <string>

#include "db/attachment.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "support/fb_test_env.h"
#include "tool_fixture.h"
#include "ui/chart_helpers.h"
#include "ui/report_pages.h"

namespace {

using kova::TDateTime;

// Sets the report page's period to the demo days and computes it.
void computePage(kova::tool::TMainForm& form, unsigned page, TDateTime now) {
    const QDateTime begin = kova::ui::toQDateTime(now.date().addDays(-3));
    const QDateTime end = kova::ui::toQDateTime(now.date().addDays(1));
    auto run = [&](QDateTimeEdit* b, QDateTimeEdit* e, QPushButton* button) {
        b->setDateTime(begin);
        e->setDateTime(end);
        QTest::mouseClick(button, Qt::LeftButton);
    };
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

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
    QDir().mkpath(out);
    kova::test::ToolEnv env;
    env.serverExec({
        "delete from PRODUCT",
        "insert into PRODUCT(PRODUCT, LICENCE, THRESHOLD, NOTICE, EMAIL, MEMO) values('CAD-Design', 10, 8, "
        "1, "
        "'cad-admin@example.com', '設計部')",
        "insert into PRODUCT(PRODUCT, LICENCE, THRESHOLD, NOTICE, EMAIL, MEMO) values('CAD-Viewer', 4, 0, 0, "
        "'', '')",
        "insert into PRODUCT(PRODUCT, LICENCE, THRESHOLD, NOTICE, EMAIL, MEMO) values('CAM-Mill', 2, 2, 1, "
        "'mfg@example.com', '製造部')",
        "insert into USERTITLE(TITLE1, TITLE2) values('部署', '内線')",
        "insert into PCTITLE(TITLE1, TITLE2) values('設置場所', '資産番号')",
        "insert into USERINFO(USERID, INFO1, INFO2) values('sato', '設計一課', '2101')",
        "insert into USERINFO(USERID, INFO1, INFO2) values('suzuki', '設計二課', '2205')",
        "insert into PCINFO(PCID, INFO1, INFO2) values('PC-A01', '本社3F', 'A-1001')",
        "insert into PCINFO(PCID, INFO1, INFO2) values('PC-A02', '本社4F', 'A-1002')",
        "insert into MAILPARAMS(IDKEY, SMTPSERVER, PORTNO, USERAUTH, USERID, PASSWD, SENDER, SUBJECT, BODY) "
        "values(1, 'smtp.example.com', 587, 1, 'notice', '[secret]', 'kova@example.com', '%PRODUCT% "
        "の使用数', "
        "'ライセンスの使用数がしきい値を超えました。')",
    });
    const TDateTime now = TDateTime::now();
    kova::test::fillSampleCache(env.cacheFile, now);
    kova::tool::TMainForm& form = env.open();
    form.resize(1100, 720);
    form.show();
    (void)QTest::qWaitFor([&] { return !form.FirstShow; }, 5000);
    struct Shot {
        const char* file;
        int main;
        unsigned page;
    };
    const Shot shots[] = {
        {"state.png", 0, 0},           {"trend.png", 0, 1},       {"rate.png", 0, 2},
        {"total.png", 0, 3},           {"list.png", 0, 4},        {"options-basic.png", 1, 0},
        {"options-user-pc.png", 1, 1}, {"options-mail.png", 1, 2}};
    for (const Shot& s : shots) {
        form.SelectMainPanel(s.main, false);
        if (s.main == 0) {
            form.SelectSumPanel(s.page, true);
        } else {
            form.SelectOptPanel(s.page, true);
        }
        if (s.main == 0 && s.page > 0) {
            computePage(form, s.page, now);
        }
        QTest::qWait(300);
        const QString path = out + "/" + s.file;
        if (!form.grab().save(path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
        std::printf("%s\n", qPrintable(path));
    }
    form.close();
    return 0;
}
