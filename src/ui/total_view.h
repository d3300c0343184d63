#pragma once

#include "ui/view_base.h"

namespace kova::ui {

class TChartMouse;
class TTotalPage;

// "使用時間累計": minutes per user-at-PC and licensed product within a period, as
// horizontal bars, one series per product, side by side or stacked.
class TTotalView : public TReportView {
    Q_OBJECT
  public:
    TTotalView(TTotalPage& page, TReportHost& host, QObject* parent = nullptr);

    void TotalView();
    void btnTotalResetClick();
    void btnTotalPrintClick();
    [[nodiscard]] TChartMouse& mouse() { return *mouse_; }

  private:
    TTotalPage& page_;
    TChartMouse* mouse_;
};

}  // namespace kova::ui
