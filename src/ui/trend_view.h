#pragma once

#include <string>
#include <vector>

#include "ui/view_base.h"

namespace kova::ui {

class TTransPage;

// "使用数推移": per licensed product the largest or average number of licences in
// use, borrowed or refused, by month, day or hour, as stair-step lines or bars.
class TTransView : public TChartReportView {
    Q_OBJECT
  public:
    TTransView(TTransPage& page, TReportHost& host, QObject* parent = nullptr);

    // rebuild: the series, titles and axes anew (chart kind and item take effect);
    // otherwise the points of the series of the last rebuild.
    void TransView(bool rebuild);

  protected:
    [[nodiscard]] QStringList printHeading() const override;

  private:
    void compute(bool rebuild);

    TTransPage& page_;
    std::vector<std::string> products_;  // the series' titles
    bool bars_ = false;                  // the series of the last rebuild are bars
    int item_ = 0;                       // the item of the last rebuild
    int largest_ = 0;                    // the largest licence count of the last rebuild
};

}  // namespace kova::ui
