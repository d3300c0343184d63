#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/datetime.h"

namespace kova::collector {

// Feature code → product display name, as loaded from PRODUCTLIST. Codes are looked
// up without regard to letter case.
class ProductList {
  public:
    // An empty display removes the code; a code set twice keeps the later display.
    void set(std::string_view code, std::string_view display);
    void clear() { map_.clear(); }
    // The display name of the code, or empty text when the code is not listed.
    const std::string& lookup(std::string_view code) const;
    size_t size() const { return map_.size(); }

  private:
    // Hash and equality that ignore ASCII letter case, usable with a string_view key so
    // that the lookup per log line copies nothing.
    struct CodeHash {
        using is_transparent = void;
        size_t operator()(std::string_view code) const;
    };
    struct CodeEqual {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const;
    };
    std::unordered_map<std::string, std::string, CodeHash, CodeEqual> map_;  // upper-case code → display
};

// One parsed line of the licence manager's debug log, with the date context that
// carries over from line to line.
struct TLogInfo {
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t day = 0;
    uint16_t week = 0;  // ISO: 1 = Monday … 7 = Sunday
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    std::string serverID;
    std::string procID;
    std::string status;  // "IN", "OUT", "DENIED", "TIMESTAMP" or empty
    std::string productCode;
    std::string product;
    std::string userPC;
    std::string userID;
    std::string pcID;
    std::string content;
    int32_t count = 0;  // carried for the correction; the parser leaves it alone
    // Licences a checkout takes or a checkin returns: "(8 licenses)" at the end of the
    // line, 1 when the line names no count.
    int32_t licences = 1;
};

struct TLogInfoAndKey {
    TLogInfo LogInfo;
    int32_t logkey = 0;
};

// The largest step back of the time of day from one line to the next that is taken for
// a clock change (a clock set back, the end of daylight saving time, a daemon writing a
// second late) rather than for midnight: a real day change goes from late evening to
// early morning, many hours back.
constexpr int64_t kClockStepBackSeconds = 3 * 3600;

// Parses one line into info, keeping and advancing its date: a time of day more than
// kClockStepBackSeconds earlier than the previous line's is the next day. False only for an empty
// line or a line whose first eight characters are not a time of day; such a line
// leaves the tracked date and time as they were.
bool ParseLogLine(TLogInfo& info, std::string_view line, const ProductList& products);

// Reads the time of day from characters 1–2, 4–5, 7–8 (blanks around each number
// allowed). On failure the record is left unchanged.
bool ParseLogTime(TLogInfo& info, std::string_view line);

// "m/d/yyyy" (blanks also separate) into year, month, day and week. On failure the
// record is left unchanged.
bool ParseLogDate(TLogInfo& info, std::string_view text);

// Date plus time of day (no milliseconds); the zero date-time when the date is invalid.
TDateTime LogInfoToDateTime(const TLogInfo& info);
void SetLogInfoDateTime(TLogInfo& info, TDateTime value);

bool IsUsageLine(const TLogInfo& info);

// The licence count at the end of a usage line, "(N licenses)" or "(1 license)",
// trailing blanks allowed; 1 when the line ends otherwise. Counts above the largest
// value a usage record holds (32767) are kept at that value.
int32_t LicenceCountOf(std::string_view line);

// User names may contain blanks: the user runs over the words up to the first word
// with "@". Both stay empty when no word contains "@".
void ExtractUserAndPc(const std::vector<std::string>& words, size_t start, std::string& userID,
                      std::string& pcID);

// "y/m/d h:n:s,userPC,status,count,product,productCode,content" for debug files.
std::string LogInfoToText(const TLogInfo* info);

// The activation group: the stored checkouts or checkins of one PC that follow each
// other closely; a group holding a "_JPN" and an "_ENG" feature is a borrowed licence.
class TBackLogInfo {
  public:
    int GetCount() const { return static_cast<int>(logs_.size()); }
    // The entry at index, or nullptr outside the list.
    const TLogInfoAndKey* GetLogInfo(int index) const;
    int Add(const TLogInfo& info, int32_t key);
    void Clear();
    bool Same(const TLogInfo& info, int toleranceSeconds) const;
    bool IsActivate() const;
    int iLatest() const { return iLatest_; }

  private:
    std::vector<TLogInfoAndKey> logs_;
    int iLatest_ = -1;
};

}  // namespace kova::collector
