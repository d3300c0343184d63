// Pictures of the five report views over a few days of demo sessions, for the
// documentation: `xvfb-run -a kova_views_screenshots docs/screenshots`.
#include <QApplication>
#include <QChartView>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <iostream>

#include "support/fb_test_env.h"
#include "ui/chart_helpers.h"
#include "ui/list_view.h"
#include "ui/rate_view.h"
#include "ui/report_pages.h"
#include "ui/state_view.h"
#include "ui/total_view.h"
#include "ui/trend_view.h"
#include "view_fixture.h"

namespace {

using namespace kova;
using kova::test::at;

// A fixture used outside of a test run.
class Demo : public test::ViewTest {
  public:
    // The base class leaves this pure virtual, so Demo needs a body before it can be created
    // directly.
    void TestBody() override {}
    void setUp() { SetUp(); }
    void tearDown() { TearDown(); }

    void fill() {
        addProduct("CADPRO", 6, "design seats");
        addProduct("VIEWER", 4);
        addProduct("SIMPACK", 2);
        const char* users[] = {"tanaka", "suzuki", "sato", "ito", "kato", "yamada", "kimura"};
        int n = 0;
        for (int day = 11; day <= 14; ++day) {
            for (int i = 0; i < 7; ++i, ++n) {
                // Plain arithmetic spreads the starts over 8 to 13 o'clock and the lengths over 30
                // to 269 minutes, so each run draws the same data. On day 11 with i = 1 and n = 1,
                // the hour is 8 + 16 % 6 = 12 and the length 30 + 37 = 67.
                const int start = 8 + (i * 5 + day) % 6;
                const int length = 30 + (n * 37) % 240;
                const char* product = i % 3 == 0 ? "VIEWER" : (i % 4 == 1 ? "SIMPACK" : "CADPRO");
                const TDateTime out = at(start, (n * 13) % 60, day);
                // On the last day the sessions with i = 0, 2, 4 and 6 stay open, so the state view
                // has licences still checked out.
                const bool open = day == 14 && i % 2 == 0;
                addSession({out, open ? TDateTime() : out.addMinutes(length), product, users[i],
                            "PC" + std::to_string(10 + i), i == 5 ? 1 : 0, 2000 + n});
            }
            // A refusal is given a check-in time equal to its checkout, since addSession would
            // store it as open without one. It has no outKey, so no LM_LOG record is written.
            addSession({at(11, 5, day), at(11, 5, day), "SIMPACK", "ito", "PC13", -1});
        }
    }
    test::TestHost& windowHost() { return *host; }
};

// The widget is shown and its events are handled before the grab, so that the picture has the new
// size and layout. A file that cannot be written is reported and the run goes on.
void save(QWidget* w, const std::string& dir, const char* name) {
    w->resize(1100, 650);
    w->show();
    QApplication::processEvents();
    const QString file = QString::fromStdString(dir + "/" + name);
    if (!w->grab().save(file)) {
        std::cerr << "cannot write " << file.toStdString() << "\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const std::string dir = argc > 1 ? argv[1] : ".";
    Demo demo;
    demo.setUp();
    demo.fill();
    // A fixed time, later than the last checkout of the demo data, keeps the pictures independent
    // of the day they are made.
    auto now = [] { return at(16, 20); };
    {
        // Each view lives in a block of its own, because it uses the host and has to be gone
        // before tearDown destroys it.
        ui::TStatePage page;
        ui::TStateView view(page, demo.windowHost());
        view.clock = now;
        view.StateView(true);
        save(&page, dir, "view-state.png");
        page.pcState->setCurrentWidget(page.gridState);
        save(&page, dir, "view-state-list.png");
    }
    // Midnight on the 11th to midnight on the 15th covers the four days that fill writes.
    auto period = [](QDateTimeEdit* begin, QDateTimeEdit* end) {
        begin->setDateTime(ui::toQDateTime(at(0, 0, 11)));
        end->setDateTime(ui::toQDateTime(at(0, 0, 15)));
    };
    {
        ui::TTransPage page;
        ui::TTransView view(page, demo.windowHost());
        view.clock = now;
        period(page.dtTransBegin, page.dtTransEnd);
        view.TransView(true);
        save(&page, dir, "view-trend.png");
    }
    {
        ui::TRatePage page;
        ui::TRateView view(page, demo.windowHost());
        view.clock = now;
        period(page.dtRateBegin, page.dtRateEnd);
        page.cboxRateBlank->setChecked(true);
        view.RateView();
        save(&page, dir, "view-rate.png");
    }
    {
        ui::TTotalPage page;
        ui::TTotalView view(page, demo.windowHost());
        view.clock = now;
        period(page.dtTotalBegin, page.dtTotalEnd);
        view.TotalView();
        save(&page, dir, "view-total.png");
    }
    {
        ui::TListPage page;
        ui::TListView view(page, demo.windowHost());
        view.clock = now;
        period(page.dtListBegin, page.dtListEnd);
        page.checkListRental->setChecked(true);
        page.checkListDeny->setChecked(true);
        view.ListView();
        save(&page, dir, "view-list.png");
        // The distribution picture shows one day, so the range is narrowed before the tab is
        // switched.
        page.dtListBegin->setDateTime(ui::toQDateTime(at(7, 0, 14)));
        page.dtListEnd->setDateTime(ui::toQDateTime(at(20, 0, 14)));
        page.pcList->setCurrentIndex(1);
        save(&page, dir, "view-distribution.png");
    }
    demo.tearDown();
    return 0;
}
