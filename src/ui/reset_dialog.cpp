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
    // A function-local static is constructed on first use, so setHandler() works even during
    // static initialisation. All dialogs share it.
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
    labelProblem = new QLabel(this);
    labelProblem->setObjectName(QStringLiteral("labelProblem"));
    labelProblem->setWordWrap(true);
    labelProblem->setStyleSheet(QStringLiteral("color: #c00000;"));
    labelProblem->hide();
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
    layout->addWidget(labelProblem);
    layout->addLayout(buttons);
    connect(ResetTime, &QDateTimeEdit::dateTimeChanged, this, &TResetDialog::checkTime);
    setMinimumWidth(360);
}

void TResetDialog::setHandler(Handler h) {
    handler() = std::move(h);
}

void TResetDialog::setAllowedRange(TDateTime checkout, std::function<TDateTime()> now) {
    bounded_ = true;
    checkout_ = checkout;
    now_ = std::move(now);
    checkTime();
}

QString TResetDialog::problem() const {
    if (!bounded_) {
        return {};
    }
    return QString::fromStdString(engine::ReleaseTimeProblem(checkout_, fromQDateTime(ResetTime->dateTime()),
                                                             now_ ? now_() : TDateTime::now()));
}

void TResetDialog::checkTime() {
    const QString text = problem();
    labelProblem->setText(text);
    labelProblem->setVisible(!text.isEmpty());
    W7SpeedButton1->setEnabled(text.isEmpty());
}

void TResetDialog::accept() {
    checkTime();
    if (!problem().isEmpty()) {
        return;
    }
    QDialog::accept();
}

int TResetDialog::execute(TDateTime now) {
    ResetTime->setDateTime(toQDateTime(now));
    checkTime();
    if (handler()) {
        int answer = handler()(*this);
        if (answer == QDialog::Accepted) {
            // As the "OK" button: a refused time keeps the dialog from closing with OK.
            checkTime();
            if (!problem().isEmpty()) {
                answer = QDialog::Rejected;
            }
        }
        setResult(answer);
        return result();
    }
    return exec();
}

bool ReleaseLicence(db::TDBModule& module, int32_t outKey, TDateTime returnTime, bool borrowed,
                    TDateTime now) {
    return engine::ReleaseLicence(module.dbRemote, module.dbLocal, outKey, returnTime, borrowed, now);
}

}  // namespace kova::ui
