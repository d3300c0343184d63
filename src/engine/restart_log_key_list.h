#pragma once

#include <cstdint>
#include <vector>

#include "core/datetime.h"

namespace kova::db {
class Statement;
}

namespace kova::engine {

// One licence-manager start (PIDTIME and the LOGKEY of its first usage record), or the
// end of the data (the newest usage record's time and key).
struct TTimeKeyPair {
    TDateTime Time;
    int32_t LogKey = 0;

    bool operator==(const TTimeKeyPair&) const = default;
};

// The licence-manager starts of the cache database in PIDTIME order, walked by the
// summary builder segment by segment.
class TRestartLogKeyList {
  public:
    // Loads "select PIDTIME,LOGKEY from LOG_LOG ... order by PIDTIME" through query
    // (a statement on the cache whose transaction is active). Starts without a usage
    // record key (LOGKEY 0 or NULL: the start line could not be stored) are left out:
    // their place among the usage records is unknown, and taking them as the end of
    // the data would hide every later start. Load errors propagate.
    explicit TRestartLogKeyList(db::Statement& query);
    // An already known list (tests, callers that read LOG_LOG themselves).
    explicit TRestartLogKeyList(std::vector<TTimeKeyPair> keys);

    [[nodiscard]] TTimeKeyPair First() const;
    [[nodiscard]] TTimeKeyPair Last() const;
    // The pair at CurrentIndex(), or the zero pair past the end.
    [[nodiscard]] TTimeKeyPair Current() const;
    // Moves to the next pair and returns it; at the last pair (or with an empty list)
    // returns the zero pair and stays.
    TTimeKeyPair Next();

    [[nodiscard]] int32_t Size() const { return _size; }
    [[nodiscard]] int32_t CurrentIndex() const { return _index; }

  private:
    int32_t _index = 0;
    int32_t _size = 0;
    std::vector<TTimeKeyPair> KeyList;
};

}  // namespace kova::engine
