/*
 * Ties the busy state of the window to the lifetime of a TReportRun: the constructor sets it and
 * the destructor takes it back, also when a report ends by an early return or an exception.
 */
#include "ui/report_host.h"

namespace kova::ui {

TReportHost::~TReportHost() = default;

TReportRun::TReportRun(TReportHost& host, std::initializer_list<QWidget*> disable) : host_(host) {
    if (host_.isWorking()) {
        return;
    }
    started_ = true;
    host_.cancelRequested_ = false;
    host_.ShowReportRunning(true);
    host_.ShowProgress(QStringLiteral("集計中・・・"));
    host_.setWorking(true);
    host_.EnableSummaryButtons(false);
    for (QWidget* w : disable) {
        // Only widgets that were enabled are recorded, so one that was already disabled stays so
        // afterwards.
        if (w != nullptr && w->isEnabled()) {
            w->setEnabled(false);
            disabled_.emplace_back(w);
        }
    }
}

TReportRun::~TReportRun() {
    if (!started_) {
        return;
    }
    host_.ShowReportRunning(false);
    host_.EnableSummaryButtons(true);
    host_.setWorking(false);
    for (const QPointer<QWidget>& w : disabled_) {
        // The pointer is null if the widget was destroyed during the run.
        if (w) {
            w->setEnabled(true);
        }
    }
    // Comes last, when the window is no longer marked busy.
    if (host_.FormClosing()) {
        host_.closeAfterReport();
    }
}

void TReportRun::countRow(int every) {
    ++rows_;
    if (every > 0 && rows_ % every == 0) {
        host_.ShowProgress(QStringLiteral("集計中・・") + QString::number(rows_));
    }
}

}  // namespace kova::ui
