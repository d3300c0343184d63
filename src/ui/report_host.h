#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "engine/licence_helpers.h"

class QLabel;

namespace kova::db {
class TDBModule;
}
namespace kova::engine {
class TNameDictionay;
}

namespace kova::ui {

// What a report view needs from the window that holds it: the database module, the
// flags that coordinate a running report with a close request, the progress label
// and the shared helpers. The main window of the tool implements it.
class TReportHost {
  public:
    virtual ~TReportHost();

    virtual db::TDBModule& DBModule() = 0;

    // A report is being computed; a second one must not start.
    [[nodiscard]] virtual bool isWorking() const = 0;
    virtual void setWorking(bool working) = 0;
    // The window was asked to close; a running report stops at its next check.
    [[nodiscard]] virtual bool FormClosing() const = 0;
    virtual void setFormClosing(bool closing) = 0;
    // Closes the window once the running report has ended (called by TReportRun).
    virtual void closeAfterReport() = 0;

    virtual void EnableSummaryButtons(bool enabled) = 0;
    // Shows text in labelMessage and lets pending window messages run (a window may
    // let them run only every few milliseconds of a stream of texts).
    virtual void ShowProgress(const QString& text) = 0;
    virtual QLabel* labelMessage() = 0;
    // The tool bar and the report menu, disabled by the longer reports.
    virtual QWidget* toolBar() = 0;
    virtual QWidget* summaryMenu() = 0;

    // The display alias of a product (settings section ALIASES), or the name itself.
    [[nodiscard]] virtual QString ProductAlias(const QString& name) const = 0;
    // The ALIASES lines as name=value, in file order.
    [[nodiscard]] virtual const std::vector<std::pair<QString, QString>>& AliasList() const = 0;
    // The products of the server database licensed at some moment of [begin, end) (the
    // cache's history of licences owned, else LICENCE > 0), in table order; begin = end
    // asks for one moment.
    virtual std::vector<engine::TLicensedProduct> GetLicensedProducts(TDateTime begin, TDateTime end) = 0;
    // The LM_LOG key from which the sessions reaching into a period that starts at
    // time are read (engine::FindRestartLogKey on the cache).
    virtual int32_t FindRestartLogKey(TDateTime time) = 0;
    // The PC-to-user dictionary that replaces the placeholder user.
    virtual engine::TNameDictionay& NameDic() = 0;
    // Sampling step of the trend view in seconds (at least 2).
    [[nodiscard]] virtual int TransitionSpan() const = 0;
    // The reports count licences ([OPTIONS] CountLicences=1, the default) or sessions.
    [[nodiscard]] virtual bool CountLicences() const { return true; }

    // The operator cancelled the running report ("キャンセル" or Esc): the report stops
    // at its next check and leaves its page as it was. Cleared when a report starts.
    [[nodiscard]] bool cancelRequested() const { return cancelRequested_; }
    void requestCancel() { cancelRequested_ = true; }
    // Shows or hides the running report's progress bar and its cancel button (called by
    // TReportRun); nothing by default.
    virtual void ShowReportRunning(bool running) { (void)running; }

  private:
    friend class TReportRun;
    bool cancelRequested_ = false;
};

// One run of a report under the window's protocol. The constructor refuses the run
// (started() false, nothing shown) while another report is being computed; otherwise
// it shows "集計中・・・", marks the window busy, disables the report buttons and the
// given widgets. The destructor undoes all of that and, when a close was requested
// meanwhile, closes the window. While it runs the window shows its progress and a
// cancel button; stopRequested() is true after a close or a cancel.
//
//   TReportRun run(host, {host.toolBar(), host.summaryMenu(), page});
//   if (!run.started()) return;
//   for (...; !run.stopRequested(); ...) { read a row; run.countRow(); }
class TReportRun {
  public:
    TReportRun(TReportHost& host, std::initializer_list<QWidget*> disable = {});
    ~TReportRun();
    TReportRun(const TReportRun&) = delete;
    TReportRun& operator=(const TReportRun&) = delete;

    [[nodiscard]] bool started() const { return started_; }
    // The window was asked to close, or the operator cancelled the run: stop reading.
    // After a close the run finishes with what was read; after a cancel it draws
    // nothing (cancelled()).
    [[nodiscard]] bool stopRequested() const { return host_.FormClosing() || host_.cancelRequested(); }
    [[nodiscard]] bool cancelled() const { return host_.cancelRequested(); }
    // Counts a row and shows "集計中・・<count>" after every `every` rows.
    void countRow(int every = 10000);
    [[nodiscard]] int64_t rows() const { return rows_; }

  private:
    TReportHost& host_;
    std::vector<QPointer<QWidget>> disabled_;
    bool started_ = false;
    int64_t rows_ = 0;
};

}  // namespace kova::ui
