#include "ui/view_base.h"

#include "db/tdbmodule.h"
#include "engine/name_dictionary.h"
#include "ui/report_host.h"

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
             [host] { return host->FormClosing(); }}};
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

}  // namespace kova::ui
