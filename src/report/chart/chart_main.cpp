// kova_report_chart REPORT [options]: the chart of a report (state, trend, rate, total)
// as the tool's views draw it, computed from the cache of the tool's settings file
// and saved as a PNG image (--out). kova_report --format png runs it; it takes the
// same words.
#include <QApplication>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QListWidget>
#include <QRadioButton>
#include <QTime>
#include <algorithm>
#include <iostream>
#include <memory>

#include "db/server_store.h"
#include "db/tdbmodule.h"
#include "db/transaction_guard.h"
#include "engine/licence_helpers.h"
#include "engine/name_dictionary.h"
#include "engine/view_helpers.h"
#include "report/report_command.h"
#include "report/tool_settings.h"
#include "ui/chart_helpers.h"
#include "ui/print_helpers.h"
#include "ui/range_frame.h"
#include "ui/rate_view.h"
#include "ui/report_host.h"
#include "ui/report_pages.h"
#include "ui/state_view.h"
#include "ui/total_view.h"
#include "ui/trend_view.h"

namespace {

using namespace kova;

// The window the views report to: no window, only the databases and the settings.
class ChartHost : public ui::TReportHost {
  public:
    // dm and options are kept by reference and must outlive the host. A span given on the command
    // line wins over the one in the settings.
    ChartHost(db::TDBModule& dm, const report::TChartOptions& options, const report::TToolSettings& settings)
        : dm_(dm),
          options_(options),
          names_(dm),
          engineAliases_(settings.aliases),
          span_(options.span.value_or(settings.transitionSpan)) {
        // The aliases are held twice: as standard strings for engine::ProductAlias() and as
        // QString pairs for the views, which get them by reference from AliasList().
        for (const auto& [name, value] : settings.aliases) {
            aliases_.emplace_back(QString::fromStdString(name), QString::fromStdString(value));
        }
    }

    db::TDBModule& DBModule() override { return dm_; }
    [[nodiscard]] bool isWorking() const override { return working_; }
    void setWorking(bool working) override { working_ = working; }
    [[nodiscard]] bool FormClosing() const override { return false; }
    void setFormClosing(bool) override {}
    void closeAfterReport() override {}
    void EnableSummaryButtons(bool) override {}
    // The label is not shown; it collects what the views write. main() reads it after drawing and
    // takes any text left in it as a failure.
    void ShowProgress(const QString& text) override { label_.setText(text); }
    QLabel* labelMessage() override { return &label_; }
    QWidget* toolBar() override { return nullptr; }
    QWidget* summaryMenu() override { return nullptr; }
    [[nodiscard]] QString ProductAlias(const QString& name) const override {
        return QString::fromStdString(engine::ProductAlias(name.toStdString(), engineAliases_));
    }
    [[nodiscard]] const std::vector<std::pair<QString, QString>>& AliasList() const override {
        return aliases_;
    }
    std::vector<engine::TLicensedProduct> GetLicensedProducts(TDateTime begin, TDateTime end) override {
        // Reads of their own on each database, ended when the list is made.
        db::TransactionGuard cacheRead(dm_.dbLocal, {db::Access::Read});
        db::TransactionGuard serverRead(dm_.dbRemote, {db::Access::Read});
        const db::LicenceHistory history = db::LicenceHistory::read(dm_.dbLocal, cacheRead.transaction());
        auto products =
            engine::GetLicensedProducts(dm_.dbRemote, serverRead.transaction(), history, begin, end);
        cacheRead.commit();
        serverRead.commit();
        // Without a product list all products stay. With one, only exact matches of p.name stay,
        // not of its alias: the list {A} reduces A and B to A, and an empty list would remove
        // everything.
        if (options_.products) {
            std::erase_if(products, [this](const engine::TLicensedProduct& p) {
                return std::find(options_.products->begin(), options_.products->end(), p.name) ==
                       options_.products->end();
            });
        }
        return products;
    }
    int32_t FindRestartLogKey(TDateTime time) override {
        db::TransactionGuard read(dm_.dbLocal, {db::Access::Read});
        const int32_t key = engine::FindRestartLogKey(dm_.dbLocal, read.transaction(), time);
        read.commit();
        return key;
    }
    engine::TNameDictionay& NameDic() override { return names_; }
    [[nodiscard]] int TransitionSpan() const override { return span_; }

  private:
    db::TDBModule& dm_;
    const report::TChartOptions& options_;
    engine::TNameDictionay names_;
    engine::TAliasList engineAliases_;
    std::vector<std::pair<QString, QString>> aliases_;
    int span_;
    bool working_ = false;
    // A QLabel needs a running QApplication, so a ChartHost can be made only after main() has
    // created one.
    QLabel label_;
};

void setPeriod(QDateTimeEdit* begin, QDateTimeEdit* end, const report::TChartOptions& o) {
    begin->setDateTime(ui::toQDateTime(o.begin));
    end->setDateTime(ui::toQDateTime(o.end));
}

void selectField(QComboBox* fields, int field) {
    const int index = fields->findData(field);
    // findData() gives -1 for a field the box does not offer; the box then keeps its current
    // entry.
    if (index >= 0) {
        fields->setCurrentIndex(index);
    }
}

void setPattern(QComboBox* values, const std::string& pattern) {
    // setEditText() works only on an editable box, and the pattern need not be one of the listed
    // values.
    values->setEditable(true);
    values->setEditText(QString::fromStdString(pattern));
}

// The filter panel as the command line's filter; `servers` (keys) checks those servers
// in the panel's server choice, as an operator would.
void setFrame(ui::TframeRange* frame, const engine::TRangeFilter& f, db::TDBModule& dm,
              const std::vector<int32_t>& servers) {
    // An empty list leaves the panel's server choice untouched. Otherwise the list is loaded
    // before its items are checked by key: for servers {2}, the item with key 2 is checked and all
    // others are unchecked.
    if (!servers.empty()) {
        frame->setDatabase(&dm);
        frame->loadServers();
        for (int i = 0; i < frame->clServer->count(); ++i) {
            QListWidgetItem* item = frame->clServer->item(i);
            const bool chosen =
                std::find(servers.begin(), servers.end(), item->data(Qt::UserRole).toInt()) != servers.end();
            item->setCheckState(chosen ? Qt::Checked : Qt::Unchecked);
        }
        frame->cboxServer->setChecked(true);
    }
    frame->radioRange->setChecked(f.timeBand);
    frame->radioFull->setChecked(!f.timeBand);
    // The filter's times count milliseconds from midnight, so 32400000 becomes 09:00.
    frame->dtBegin->setTime(QTime::fromMSecsSinceStartOfDay(static_cast<int>(f.beginTime)));
    frame->dtEnd->setTime(QTime::fromMSecsSinceStartOfDay(static_cast<int>(f.endTime)));
    frame->cboxWeek->setChecked(f.weekFilter);
    for (int i = 0; i < 7; ++i) {
        // Boxes count from 0 and weekdays from 1, so box 0 shows day 1 and box 6 shows day 7.
        frame->cboxDays[i]->setChecked(engine::hasWeekday(f.sWeek, i + 1));
    }
    frame->sWeek = f.sWeek;
    // LoadParams() has to run before the selections below, which search the entries of the boxes.
    if (f.userFilter || f.pcFilter) {
        frame->setDatabase(&dm);
        frame->LoadParams();
    }
    frame->cboxUser->setChecked(f.userFilter);
    if (f.userFilter) {
        selectField(frame->comboUser, f.userField);
        setPattern(frame->comboUserValue, f.userPattern);
    }
    frame->cboxPC->setChecked(f.pcFilter);
    if (f.pcFilter) {
        selectField(frame->comboPC, f.pcField);
        setPattern(frame->comboPCValue, f.pcPattern);
    }
}

// Draws the report's chart on its page and returns the chart view.
QChartView* draw(const std::string& report, const report::TChartOptions& o,
                 const std::vector<int32_t>& servers, ChartHost& host, db::TDBModule& dm,
                 std::vector<std::unique_ptr<QObject>>& keep) {
    // The clock holds its own copy of o.now, so a view gets the same time at each call, however
    // long the drawing takes.
    const auto now = [t = o.now] { return t; };
    if (report == "state") {
        auto* page = new ui::TStatePage;
        // The page goes into keep as soon as it exists, so it is deleted even if a later step
        // throws. The caller must hold keep for as long as it uses the returned chart, which
        // belongs to the page.
        keep.emplace_back(page);
        page->checkStateRental->setChecked(o.rental);
        auto* view = new ui::TStateView(*page, host, page);
        view->clock = now;
        // The state view takes the server keys directly; the other three reports get them through
        // setFrame().
        view->setServers(servers);
        view->StateView(true);
        return page->chartState;
    }
    if (report == "trend") {
        auto* page = new ui::TTransPage;
        keep.emplace_back(page);
        setPeriod(page->dtTransBegin, page->dtTransEnd, o);
        QRadioButton* units[] = {page->radioTransMonth, page->radioTransDay, page->radioTransHour};
        // The clamp keeps the index inside the array: 0 is month, 1 is day, 2 is hour, and a value
        // of 5 would also choose hour.
        units[std::clamp(o.unit, 0, 2)]->setChecked(true);
        (o.method == 1 ? page->radioTransAve : page->radioTransMax)->setChecked(true);
        page->comboTransKind->setCurrentIndex(o.item);
        setFrame(page->frameTrans, o.frame, dm, servers);
        // The page's controls already hold the options when the view is made, and the clock is set
        // before the view draws. The rate and total branches keep the same order.
        auto* view = new ui::TTransView(*page, host, page);
        view->clock = now;
        view->TransView(true);
        return page->chartTrans;
    }
    if (report == "rate") {
        auto* page = new ui::TRatePage;
        keep.emplace_back(page);
        setPeriod(page->dtRateBegin, page->dtRateEnd, o);
        page->comboRateGraph->setCurrentIndex(o.kind);
        page->cboxRateBlank->setChecked(o.blank);
        page->cboxRateRental->setChecked(o.rental);
        setFrame(page->frameRate, o.frame, dm, servers);
        auto* view = new ui::TRateView(*page, host, page);
        view->clock = now;
        view->RateView();
        return page->chartRate;
    }
    // Whatever name is left is drawn as the total; main() has already refused words other than the
    // four reports.
    auto* page = new ui::TTotalPage;
    keep.emplace_back(page);
    setPeriod(page->dtTotalBegin, page->dtTotalEnd, o);
    page->comboTotalKind->setCurrentIndex(o.item);
    setFrame(page->frameTotal, o.frame, dm, servers);
    auto* view = new ui::TTotalView(*page, host, page);
    view->clock = now;
    view->TotalView();
    return page->chartTotal;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string report = args.empty() ? std::string() : args.front();
    // Without arguments the offset is 0, so the range is empty; begin() + 1 would run past the
    // end.
    const std::vector<std::string> rest(args.begin() + (args.empty() ? 0 : 1), args.end());
    report::TChartOptions options;
    try {
        // The command line is checked before Qt and the databases start, so a wrong word costs
        // nothing. A missing report name is an empty string and is refused here too. Exit codes
        // are 2 for wrong usage, 1 for a failure while working and 0 for a saved image.
        if (report != "state" && report != "trend" && report != "rate" && report != "total") {
            throw report::TUsageError("no chart for \"" + report + "\" (state, trend, rate, total)");
        }
        options = report::parseChartOptions(report, rest);
        if (options.out.empty()) {
            throw report::TUsageError("--format png needs --out FILE");
        }
    } catch (const report::TUsageError& e) {
        std::cerr << "kova_report " << report << ": " << e.what() << "\n";
        return 2;
    }
    // QApplication picks its platform when it is constructed, so this has to come first. Offscreen
    // lets the chart be drawn without a display; a value already set is respected.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    // A count of 1 shows Qt only the program name, so it cannot take the report's options for its
    // own. QApplication keeps a reference to the variable, which must live as long as app.
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    try {
        db::TDBModule dm;
        const report::TToolSettings settings = report::ConnectWithToolSettings(dm);
        ChartHost host(dm, options, settings);
        std::vector<int32_t> servers;
        if (!options.servers.empty()) {
            db::ServerStore store(dm.dbLocal);
            // Server names can be checked only once the cache is connected. The inner handler
            // still ends with code 2, as for other usage errors. When the store is not available,
            // the names are looked up in an empty list.
            try {
                servers = report::ResolveServerNames(
                    options.servers, store.available() ? store.servers() : std::vector<db::LicServer>{});
            } catch (const report::TUsageError& e) {
                std::cerr << "kova_report " << report << ": " << e.what() << " (--help で使い方を表示)\n";
                return 2;
            }
        }
        // Declared after host and dm, so the pages are destroyed before the objects their views
        // work with.
        std::vector<std::unique_ptr<QObject>> keep;
        QChartView* chart = draw(report, options, servers, host, dm, keep);
        // This turns a message left by a view into an exception, so the program ends with code 1
        // and writes no image.
        if (!host.labelMessage()->text().isEmpty()) {
            throw std::runtime_error(host.labelMessage()->text().toStdString());
        }
        // Without a parent the chart is a top-level widget, no longer held to the place and size
        // its page gives it.
        chart->setParent(nullptr);
        const bool saved =
            ui::chartPicture(chart, QSize(1200, 700)).save(QString::fromStdString(options.out), "PNG");
        // Back under its page, the chart is deleted together with it. draw() adds exactly one
        // page, so front() is that page; the cast relies on pages being widgets.
        chart->setParent(static_cast<QWidget*>(keep.front().get()));
        dm.RemoteDisConnect();
        dm.LocalDisConnect();
        // The result of saving is tested only here, so that the chart has its parent again and
        // both databases are disconnected before the exception leaves the block.
        if (!saved) {
            throw std::runtime_error("ファイルを保存できません: " + options.out);
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "kova_report " << report << ": " << e.what() << "\n";
        return 1;
    }
}
