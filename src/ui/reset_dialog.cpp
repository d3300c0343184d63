#include "ui/reset_dialog.h"

#include <QDateTimeEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <string>

#include "db/tdbmodule.h"
#include "engine/licence_release.h"
#include "ui/chart_helpers.h"

namespace kova::ui {

namespace {

TResetDialog::Handler& handler() {
    static TResetDialog::Handler h;
    return h;
}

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
    W7SpeedButton2 = new QPushButton(QStringLiteral("キャンセル"), this);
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
    return engine::ReleaseLicence(module.dbRemote, module.dbLocal, outKey, returnTime, borrowed);
}

}  // namespace kova::ui
