#pragma once

#include <QGroupBox>
#include <QString>
#include <cstdint>
#include <set>
#include <vector>

#include "db/attribute_store.h"
#include "engine/range_filter.h"

class QCheckBox;
class QComboBox;
class QListWidget;
class QRadioButton;
class QTimeEdit;

namespace kova::db {
class TDBModule;
}
namespace kova::platform {
class TWindowState;
}

namespace kova::ui {

// The filter panel "絞り込み条件" of the trend, rate, cumulative-time and list
// reports: a band of the day, weekdays, and a user and a PC pattern on the name or on
// one of the descriptive attributes, and the licence servers whose sessions count. The
// reports read it as a TRangeFilter value.
//
// The attribute and value lists and the servers come from the cache database of the
// module given to setDatabase(). The server choice is all servers (TRangeFilter::servers
// empty) unless cboxServer is checked with at least one server of clServer; a server the
// cache does not know yet stays chosen. While the cache knows one server or none and
// nothing is chosen, the server row is hidden: a site of one server sees no choice.
class TframeRange : public QGroupBox {
    Q_OBJECT
  public:
    explicit TframeRange(QWidget* parent = nullptr);

    void setDatabase(db::TDBModule* module) { module_ = module; }

    // The panel's current choice.
    [[nodiscard]] engine::TRangeFilter filter() const;
    // The choice in words for a printed report ("時間帯 09:00～17:00 / 曜日 月・火 /
    // ユーザー名 yama*"), "絞り込みなし" when nothing narrows the report.
    [[nodiscard]] QString description() const;
    // Band start and end, milliseconds since midnight.
    [[nodiscard]] int64_t BeginTime() const;
    [[nodiscard]] int64_t EndTime() const;

    // Rebuilds the attribute lists from the titles of the server database (the cache's
    // while the server is not connected), keeping the selected entries where they still
    // exist and selecting a restored entry that waited for them. Database errors leave only the name
    // entries.
    void LoadParams();
    // Sets the caption of title n (1..5) of the user (pc false) or PC attributes, as an
    // edit of the title table does: an empty caption removes its entry. The selected
    // attribute stays selected.
    void setAttributeTitle(bool pc, int n, const QString& title);
    // Rereads the servers from the cache's LICSERVER (one item each, "name (time zone)",
    // retired ones marked), keeping the choice. Database errors keep the list as it was.
    void loadServers();
    // The chosen servers (ascending keys), whether cboxServer is checked or not.
    [[nodiscard]] std::vector<int32_t> chosenServers() const { return {chosen_.begin(), chosen_.end()}; }
    // Refill the value list for the selected attribute. Database errors propagate.
    void comboUserChange();
    void comboPCChange();

    // The panel's state as values named prefix + control name. A missing value other
    // than a string makes LoadRegistry throw (platform::StateValueError) after the
    // values before it were applied. The server choice is the last value, a string
    // (clServer: the chosen keys, comma-separated, empty for all servers), so that a
    // store written before servers were chosen reads as all servers.
    void LoadRegistry(const platform::TWindowState& reg, const QString& prefix);
    void SaveRegistry(platform::TWindowState& reg, const QString& prefix) const;

    // Checked weekday boxes, bit n for ISO weekday n; kept while cboxWeek is off.
    engine::WeekdaySet sWeek = 0;

    QRadioButton* radioFull;
    QRadioButton* radioRange;
    QTimeEdit* dtBegin;
    QTimeEdit* dtEnd;
    QCheckBox* cboxWeek;
    QCheckBox* cboxDays[7];  // cboxMon ... cboxSun
    QCheckBox* cboxUser;
    QComboBox* comboUser;
    QComboBox* comboUserValue;
    QCheckBox* cboxPC;
    QComboBox* comboPC;
    QComboBox* comboPCValue;
    QCheckBox* cboxServer;
    QListWidget* clServer;

  private:
    void radioClick();
    void cboxWeekClick();
    void weekdayClick();
    void cboxUserClick();
    void cboxPCClick();
    void cboxServerClick();
    void serverItemChanged();
    void updateServerRow();
    void setChosen(std::set<int32_t> keys);
    void updateWeek();
    // Runs a value-list refresh from a click or change, showing its error.
    template <typename Refresh>
    void guarded(Refresh refresh);
    // The values of the name column or of the attribute chosen in `attribute`.
    void fillValues(const QComboBox* attribute, QComboBox* list, db::AttributeStore::Kind kind);
    void loadTitles(QComboBox* combo, const QString& nameEntry, db::AttributeStore::Kind kind, int& pending);

    db::TDBModule* module_ = nullptr;
    // A stored attribute entry that the lists could not hold yet (they hold only their
    // name entry until the titles are loaded); selected by the next LoadParams.
    int pendingUser_ = -1;
    int pendingPC_ = -1;
    // The chosen servers' keys; the items of clServer show them.
    std::set<int32_t> chosen_;
    // The servers clServer lists, by key: their captions for description().
    std::vector<std::pair<int32_t, QString>> serverNames_;
};

}  // namespace kova::ui
