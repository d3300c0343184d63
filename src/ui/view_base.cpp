/*
 * Carries what the report views have in common: sorting of grid cells, the engine's data source
 * with its progress and cancel hooks, saving, printing and the frame around a run. A button's
 * click reaches the derived view's callback, which calls runReport() with its computation; that
 * computation reads through source() and ends its drawing with finishChart(). A cancel travels as
 * a thrown Cancelled from the hooks up to runReport(), while a close request is only returned to
 * the engine as a flag.
 */
#include "ui/view_base.h"

#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDateTimeEdit>
#include <QElapsedTimer>
#include <QLabel>
#include <QLegend>
#include <QPushButton>
#include <memory>

#include "db/tdbmodule.h"
#include "db/transaction.h"
#include "engine/name_dictionary.h"
#include "ui/chart_helpers.h"
#include "ui/grid_export.h"
#include "ui/message_box.h"
#include "ui/print_helpers.h"
#include "ui/report_host.h"
#include "ui/report_pages.h"

namespace kova::ui {

TGridItem::TGridItem(const QString& text, Qt::Alignment align) : QTableWidgetItem(text) {
    setTextAlignment(align);
}

bool TGridItem::operator<(const QTableWidgetItem& other) const {
    const QVariant mine = data(Qt::UserRole);
    const QVariant theirs = other.data(Qt::UserRole);
    // Validity is tested, not the value, so a key of 0 counts as a key. Keys 9 and 10 sort as
    // numbers, where their texts would put "10" before "9".
    if (mine.isValid() && theirs.isValid()) {
        return mine.toLongLong() < theirs.toLongLong();
    }
    const QString a = text();
    const QString b = other.text();
    // Exactly one text is blank here, and this cell is the smaller one if the other is blank. Two
    // blanks go on to the comparison below and count as equal.
    if (a.isEmpty() != b.isEmpty()) {
        return b.isEmpty();
    }
    return a.compare(b, Qt::CaseInsensitive) < 0;
}

TReportView::TReportView(TReportHost& host, QObject* parent) : QObject(parent), host_(host) {}

engine::TAliasList TReportView::aliases() const {
    engine::TAliasList out;
    for (const auto& [name, value] : host_.AliasList()) {
        out.emplace_back(name.toStdString(), value.toStdString());
    }
    return out;
}

engine::TReportSource TReportView::source(db::Transaction& transaction) {
    TReportHost* host = &host_;
    // Shared because the hook that holds the timer may be copied: all copies then measure from the
    // same last event run, and the timer outlives this call.
    auto sinceEvents = std::make_shared<QElapsedTimer>();
    sinceEvents->start();
    return {host->DBModule().dbLocal,
            transaction,
            [host](const std::string& pc) { return host->NameDic().GetItem(pc); },
            {[host](const std::string& text) {
                 host->ShowProgress(QString::fromStdString(text));
                 if (host->cancelRequested()) {
                     throw Cancelled{};
                 }
             },
             [host, sinceEvents] {
                 if (sinceEvents->elapsed() >= 50) {
                     // Clicks are handled in here, in the middle of a computation. That is why
                     // runReport() keeps the controls disabled, and why the cancel is looked at
                     // after this call and not before.
                     QCoreApplication::processEvents();
                     sinceEvents->restart();
                 }
                 if (host->cancelRequested()) {
                     throw Cancelled{};
                 }
                 return host->FormClosing();
             }},
            host->CountLicences()};
}

db::TransactionOptions TReportView::readOnly() {
    return {db::Access::Read, false, true, true};
}

void TReportView::throwIfCancelled() const {
    if (host_.cancelRequested()) {
        throw Cancelled{};
    }
}

void TReportView::showCancelled() {
    host_.labelMessage()->setText(QStringLiteral("キャンセルしました"));
}

QString TReportView::periodText(const QDateTimeEdit* begin, const QDateTimeEdit* end) {
    const QString format = QStringLiteral("yyyy/MM/dd HH:mm");
    return QStringLiteral("期間 ") + begin->dateTime().toString(format) + QStringLiteral(" ～ ") +
           end->dateTime().toString(format);
}

void TReportView::connectSave(QPushButton* save, QChartView* chart, std::function<QString()> suggest) {
    connect(save, &QPushButton::clicked, this, [this, chart, suggest = std::move(suggest)] {
        // The suggestion is made at the click, so it follows the dates then on the page. A name of
        // nothing but spaces counts as no name.
        const QString name = askReportFileName(chart->window(), suggest ? suggest() : QString()).trimmed();
        if (name.isEmpty()) {
            return;
        }
        try {
            // Before the first completed run there are no figures, and an empty table is passed.
            const QString saved = saveChartReport(chart, lastTable_.value_or(report::TReportTable{}), name);
            rememberSaveFolder(saved);
            host_.labelMessage()->setText(QStringLiteral("保存しました: ") + saved);
        } catch (const std::exception& e) {
            TMessageBox::error(chart->window(), QString::fromStdString(e.what()));
        }
    });
}

TChartReportView::TChartReportView(TReportHost& host, QChartView* chart, Qt::Orientations panZoom,
                                   QObject* parent)
    : TReportView(host, parent), chartView_(chart), mouse_(new TChartMouse(chart, panZoom)) {}

void TChartReportView::connectControls(QPushButton* reset, QPushButton* print, QCheckBox* view3D,
                                       std::function<void()> refresh, std::function<void()> recompute) {
    connect(reset, &QPushButton::clicked, this, [this, refresh = std::move(refresh)] {
        chartView_->setFocus();
        mouse_->undoZoom();
        // A close request left standing would make the engine's hook report closing at its first
        // look and cut the new run short.
        host_.setFormClosing(false);
        refresh();
    });
    connect(print, &QPushButton::clicked, this, [this] { printChart(chartView_, owner(), printHeading()); });
    // clicked, unlike toggled, is not sent when code sets the box, so only the user's click
    // recomputes.
    connect(view3D, &QCheckBox::clicked, this, [recompute = std::move(recompute)] { recompute(); });
}

void TChartReportView::runReport(QWidget* page, const std::function<void()>& compute) {
    // run lives to the end of the method, so the handlers below write their message while the run
    // still holds the controls.
    TReportRun run(host_, {host_.toolBar(), host_.summaryMenu(), page});
    if (!run.started()) {
        return;
    }
    try {
        // Loaded ahead of compute() because the source looks up PC names in this dictionary, and
        // inside the try so that a failure to load shows in the message line.
        host_.NameDic().LoadDictionay();
        compute();
    } catch (const Cancelled&) {
        showCancelled();
    } catch (const std::exception& e) {
        // The refresh's own transaction was rolled back by its guard.
        host_.labelMessage()->setText(QString::fromStdString(e.what()));
    }
}

void TChartReportView::finishChart(bool view3D) {
    QChart* chart = chartView_->chart();
    chart->legend()->setVisible(true);
    enableLegendCheckBoxes(chart);
    setView3D(chart, view3D);
    keepLabelsWhole(chart);
    // Must follow the drawing and the axis ranges, since it takes the present ranges as home.
    mouse_->setHome();
    host_.labelMessage()->clear();
}

}  // namespace kova::ui
