#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/datetime.h"

#include "engine/licence_helpers.h"
#include "ui/view_base.h"

class QAreaSeries;
class QLineSeries;
class QTimer;

namespace kova::ui {

class TChartMouse;
class TStatePage;

// "ライセンス使用状況": per licensed product the licences in use and borrowed now, the
// number of open sessions over the day as a stair-step line, and the open sessions
// in the grid, whose context menu releases a licence by hand.
class TStateView : public TReportView {
    Q_OBJECT
  public:
    TStateView(TStatePage& page, TReportHost& host, QObject* parent = nullptr);

    // rebuild: the product rows and the chart's series and axes anew from the product
    // table; otherwise only the figures, points and grid rows of the last rebuild's
    // products.
    void StateView(bool rebuild);
    // The refresh button: the minute timer stops, the zoom is undone, the view is
    // rebuilt, the timer starts again.
    void btnStateResetClick();
    void btmStatePrintClick();
    // Enables the release item for a row in use or borrowed.
    void popupStatePopup();
    void popupStateResetClick();

    // The licence servers whose sessions and polls count (LICSERVER keys); empty, the
    // default: every server.
    void setServers(std::vector<int32_t> keys) { servers_ = std::move(keys); }

    // The window's minute timer that the refresh button holds while it runs.
    void setMinuteTimer(QTimer* timer) { timer_ = timer; }
    [[nodiscard]] TChartMouse& mouse() { return *mouse_; }

  private:
    TStatePage& page_;
    TChartMouse* mouse_;
    QTimer* timer_ = nullptr;
    std::vector<engine::TLicensedProduct> products_;
    std::vector<int32_t> servers_;
    // The left axis range, kept over a rebuild that finds no licences.
    int leftRange_ = 1;
    // Per product (in the order of products_), the line of the licences owned and the
    // area of the use above them; none for a product without licences.
    struct Capacity {
        int licence = 0;
        QLineSeries* owned = nullptr;
        QAreaSeries* over = nullptr;
    };
    std::vector<Capacity> capacity_;
    // Releases made here whose sessions the cache still holds open: key -> return time.
    std::map<int32_t, TDateTime> released_;
};

}  // namespace kova::ui
