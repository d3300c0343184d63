#pragma once

#include "ui/view_base.h"

namespace kova::ui {

class TTotalPage;

// "使用時間累計": minutes per user-at-PC and licensed product within a period, as
// horizontal bars, one series per product, side by side or stacked.
class TTotalView : public TChartReportView {
    Q_OBJECT
  public:
    TTotalView(TTotalPage& page, TReportHost& host, QObject* parent = nullptr);

    void TotalView();

  protected:
    [[nodiscard]] QStringList printHeading() const override;

  private:
    void compute();

    TTotalPage& page_;
};

}  // namespace kova::ui
