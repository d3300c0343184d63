#pragma once

#include <cstdint>
#include <vector>

#include "core/datetime.h"

namespace kova::db {
class Statement;
}

namespace kova::engine {

// One licence-manager start (PIDTIME and the LOGKEY of its first usage record) of the
// licence server ServerKey, or the end of the data (the newest usage record's time and
// key, ServerKey 0).
struct TTimeKeyPair {
    TDateTime Time;
    int32_t LogKey = 0;
    int32_t ServerKey = 0;

    bool operator==(const TTimeKeyPair&) const = default;
};

// The licence-manager starts of the cache database, walked by the summary builder
// segment by segment. Each server's starts come in PIDTIME order; the servers' lists
// are merged by LOGKEY, so that a segment ends at the next start of any server (the
// records of every server between two such starts are summarised together, and the
// start closes only its own server's sessions). With one server this is the PIDTIME
// order of its starts.
class TRestartLogKeyList {
  public:
    // Loads "select PIDTIME,LOGKEY,SERVERKEY from LOG_LOG ..." through query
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
