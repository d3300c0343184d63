#include "ui/view_base.h"

#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLegend>
#include <QPushButton>

#include "db/tdbmodule.h"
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
    if (mine.isValid() && theirs.isValid()) {
        return mine.toLongLong() < theirs.toLongLong();
    }
    const QString a = text();
    const QString b = other.text();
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
    return {host->DBModule().dbLocal,
            transaction,
            [host](const std::string& pc) { return host->NameDic().GetItem(pc); },
            {[host](const std::string& text) { host->ShowProgress(QString::fromStdString(text)); },
             [host] { return host->FormClosing(); }},
            host->CountLicences()};
}

void TReportView::rollbackRetaining(std::initializer_list<db::Transaction*> transactions) {
    for (db::Transaction* t : transactions) {
        try {
            if (t->attachment().connected() && t->active()) {
                t->rollbackRetaining();
            }
        } catch (const std::exception&) {
            // The error that brought us here is the one the operator sees.
        }
    }
}

QString TReportView::periodText(const QDateTimeEdit* begin, const QDateTimeEdit* end) {
    const QString format = QStringLiteral("yyyy/MM/dd HH:mm");
    return QStringLiteral("期間 ") + begin->dateTime().toString(format) + QStringLiteral(" ～ ") +
           end->dateTime().toString(format);
}

void TReportView::connectSave(QPushButton* save, QChartView* chart, std::function<QString()> suggest) {
    connect(save, &QPushButton::clicked, this, [this, chart, suggest = std::move(suggest)] {
        const QString name = askReportFileName(chart->window(), suggest ? suggest() : QString()).trimmed();
        if (name.isEmpty()) {
            return;
        }
        try {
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
        host_.setFormClosing(false);
        refresh();
    });
    connect(print, &QPushButton::clicked, this, [this] { printChart(chartView_, owner(), printHeading()); });
    connect(view3D, &QCheckBox::clicked, this, [recompute = std::move(recompute)] { recompute(); });
}

void TChartReportView::runReport(QWidget* page, const std::function<void()>& compute) {
    TReportRun run(host_, {host_.toolBar(), host_.summaryMenu(), page});
    if (!run.started()) {
        return;
    }
    try {
        host_.NameDic().LoadDictionay();
        compute();
    } catch (const std::exception& e) {
        host_.labelMessage()->setText(QString::fromStdString(e.what()));
        rollbackRetaining({&host_.DBModule().transLocalUpdate});
    }
}

void TChartReportView::finishChart(bool view3D) {
    QChart* chart = chartView_->chart();
    chart->legend()->setVisible(true);
    enableLegendCheckBoxes(chart);
    setView3D(chart, view3D);
    keepLabelsWhole(chart);
    mouse_->setHome();
    host_.labelMessage()->clear();
}

}  // namespace kova::ui
