#include "ui/reset_dialog.h"

#include <QDateTimeEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>

#include "db/db_error.h"
#include "db/statement.h"
#include "db/tdbmodule.h"
#include "ui/chart_helpers.h"

namespace kova::ui {

namespace {

TResetDialog::Handler& handler() {
    static TResetDialog::Handler h;
    return h;
}

constexpr const char* kInsert =
    "INSERT INTO LM_LOG (\n"
    "LOGKEY,LOGTIME,L_YEAR,L_MONTH,L_DAY,L_WEEK,L_HOUR,L_MINUTE,L_SECOND,TIMEOFDAY,\n"
    "SERVERID,PROCID,STATUS,COUNTER,PRODUCTCODE,PRODUCT,USERPC,USERID,PCID,CONTENT,REPLTIME\n"
    ") VALUES (\n"
    ":LOGKEY,:LOGTIME,:L_YEAR,:L_MONTH,:L_DAY,:L_WEEK,:L_HOUR,:L_MINUTE,:L_SECOND,:TIMEOFDAY,\n"
    ":SERVERID,:PROCID,:STATUS,:COUNTER,:PRODUCTCODE,:PRODUCT,:USERPC,:USERID,:PCID,:CONTENT,:REPLTIME)";

}  // namespace

TResetDialog::TResetDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("ResetDialog"));
    setWindowTitle(QStringLiteral("ライセンスリセットダイアログ"));
    labelMessage = new QLabel(QStringLiteral("使用中のライセンスをリセットしますか？"), this);
    labelMessage->setObjectName(QStringLiteral("labelMessage"));
    labelMessage->setWordWrap(true);
    ResetTime = new QDateTimeEdit(this);
    ResetTime->setObjectName(QStringLiteral("ResetTime"));
    ResetTime->setDisplayFormat(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
    ResetTime->setCalendarPopup(true);
    W7SpeedButton1 = new QPushButton(QStringLiteral("OK"), this);
    W7SpeedButton1->setObjectName(QStringLiteral("W7SpeedButton1"));
    W7SpeedButton1->setDefault(true);
    W7SpeedButton2 = new QPushButton(QStringLiteral("Cancel"), this);
    W7SpeedButton2->setObjectName(QStringLiteral("W7SpeedButton2"));
    connect(W7SpeedButton1, &QPushButton::clicked, this, &QDialog::accept);
    connect(W7SpeedButton2, &QPushButton::clicked, this, &QDialog::reject);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("ライセンス返却日"), ResetTime);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(W7SpeedButton1);
    buttons->addWidget(W7SpeedButton2);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(labelMessage);
    layout->addLayout(form);
    layout->addLayout(buttons);
    setMinimumWidth(360);
}

void TResetDialog::setHandler(Handler h) {
    handler() = std::move(h);
}

int TResetDialog::execute(TDateTime now) {
    ResetTime->setDateTime(toQDateTime(now));
    if (handler()) {
        setResult(handler()(*this));
        return result();
    }
    return exec();
}

bool ReleaseLicence(db::TDBModule& module, int32_t outKey, TDateTime returnTime, bool borrowed) {
    db::Transaction& cache = module.transLocalUpdate;
    db::Transaction& server = module.transRemoteUpdate;
    try {
        cache.ensureStarted();
        db::Statement find(module.dbLocal, cache,
                           "SELECT USERPC, USERID, PCID, SERVERID, PROCID, PRODUCT, PRODUCTCODE "
                           "FROM LM_LOG WHERE LOGKEY = :LOGKEY");
        find.set("LOGKEY", outKey);
        find.execute();
        if (find.eof()) {
            return false;
        }
        const std::string userPc = find.field("USERPC").asString();
        const std::string userId = find.field("USERID").asString();
        const std::string pcId = find.field("PCID").asString();
        const std::string serverId = find.field("SERVERID").asString();
        const std::string procId = find.field("PROCID").asString();
        const std::string product = find.field("PRODUCT").asString();
        const std::string productCode = find.field("PRODUCTCODE").asString();
        find.close();

        server.ensureStarted();
        db::Statement next(module.dbRemote, server,
                           "select next value for SEQ_LOGKEY, CURRENT_TIMESTAMP from RDB$DATABASE");
        next.execute();
        const int64_t key = next.field(0).asInt64();
        const TDateTime stamp = next.field(1).asDateTime();
        next.close();

        const DateTimeParts p = returnTime.parts();
        auto bind = [&](db::Statement& q) {
            q.set("LOGKEY", key);
            q.set("LOGTIME", returnTime);
            q.set("L_YEAR", p.year);
            q.set("L_MONTH", p.month);
            q.set("L_DAY", p.day);
            q.set("L_WEEK", returnTime.isoWeekday());
            q.set("L_HOUR", p.hour);
            q.set("L_MINUTE", p.minute);
            q.set("L_SECOND", p.second);
            q.set("TIMEOFDAY", returnTime);
            q.set("SERVERID", serverId);
            q.set("PROCID", procId);
            q.set("STATUS", "IN");
            q.set("COUNTER", -1);
            q.set("PRODUCTCODE", productCode);
            q.set("PRODUCT", product);
            q.set("USERPC", userPc);
            q.set("USERID", userId);
            q.set("PCID", pcId);
            q.set("CONTENT", borrowed ? "ACTIVATED" : "MANUAL RESET");
            q.set("REPLTIME", stamp);
            q.execute();
        };
        db::Statement sqlRemoteEdit(module.dbRemote, server, kInsert);
        bind(sqlRemoteEdit);
        db::Statement tblLmLog(module.dbLocal, cache, kInsert);
        bind(tblLmLog);
        // The server first: should the cache then fail, replication still brings the
        // record over.
        server.commitRetaining();
        cache.commitRetaining();
        return true;
    } catch (const db::DbError&) {
        for (db::Transaction* t : {&server, &cache}) {
            try {
                if (t->active()) {
                    t->rollbackRetaining();
                }
            } catch (const std::exception&) {
            }
        }
        throw;
    }
}

}  // namespace kova::ui
