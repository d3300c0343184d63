#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>

#include "core/datetime.h"

class QDateTimeEdit;
class QLabel;
class QPushButton;

namespace kova::db {
class TDBModule;
}

namespace kova::ui {

// "ライセンスリセットダイアログ": asks when a licence that the database still shows
// as held was given back.
class TResetDialog : public QDialog {
    Q_OBJECT
  public:
    explicit TResetDialog(QWidget* parent = nullptr);

    // Sets ResetTime to now and shows the dialog modally (or hands it to the test
    // handler); the dialog's result.
    int execute(TDateTime now);

    // Replaces the modal run: the handler gets the prepared dialog and returns the
    // result (QDialog::Accepted or Rejected). An empty handler brings the dialog back.
    using Handler = std::function<int(TResetDialog&)>;
    static void setHandler(Handler handler);

    // The return times the dialog accepts: from the checkout to the current time, read
    // from `now` whenever the time is checked. Outside them "OK" is disabled and
    // labelProblem says why; pressing it (or a handler answering OK) closes nothing.
    void setAllowedRange(TDateTime checkout, std::function<TDateTime()> now);

    // The reason the chosen time is refused, or the empty text.
    QString problem() const;

    void accept() override;

    QLabel* labelMessage;
    QLabel* labelProblem;
    QDateTimeEdit* ResetTime;
    QPushButton* W7SpeedButton1;  // OK
    QPushButton* W7SpeedButton2;  // Cancel

  private:
    void checkTime();

    bool bounded_ = false;
    TDateTime checkout_;
    std::function<TDateTime()> now_;
};

// Closes the session of checkout record outKey by hand on the module's server and
// cache connections: engine::ReleaseLicence, which writes the server in a transaction
// of its own and then the cache. Returns false, writing nothing, when the cache has no
// record under outKey; a return time before the checkout or after now raises
// engine::ReleaseTimeError, writing nothing; database errors propagate.
bool ReleaseLicence(db::TDBModule& module, int32_t outKey, TDateTime returnTime, bool borrowed,
                    TDateTime now);

}  // namespace kova::ui
