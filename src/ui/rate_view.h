#pragma once

#include "ui/view_base.h"

namespace kova::ui {

class TRatePage;

// "稼働率": how the licence time owned over a period was shared among the users and
// how much stayed unused, as one 100 % band, a pie, or one 100 % band per product.
class TRateView : public TChartReportView {
    Q_OBJECT
  public:
    TRateView(TRatePage& page, TReportHost& host, QObject* parent = nullptr);

    void RateView();

  protected:
    [[nodiscard]] QStringList printHeading() const override;

  private:
    void compute();

    TRatePage& page_;
};

}  // namespace kova::ui
