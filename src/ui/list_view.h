#pragma once

#include "ui/view_base.h"

class QTableView;
class QLineEdit;

namespace kova::ui {

class TListPage;

// "ユーザー別利用状況": the sessions of a period in the list tab, their minutes per
// day or hour in the totals tab; each grid printed and saved on its own.
class TListView : public TReportView {
    Q_OBJECT
  public:
    TListView(TListPage& page, TReportHost& host, QObject* parent = nullptr);

    // Computes the grid of the tab that is shown.
    void ListView();
    void btnUseSaveClick();
    void btnSumSaveClick();
    void btnUsePrintClick();
    void btnSumPrintClick();

  private:
    // The lines printed under a grid's title: the period and the filter.
    [[nodiscard]] QStringList printHeading() const;
    void save(const QTableView* grid, const QLineEdit* file);

    TListPage& page_;
};

}  // namespace kova::ui
