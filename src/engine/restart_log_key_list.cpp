/*
 * Builds the time-and-key list of the licence-manager starts and walks it with a cursor. The query
 * constructor collects the rows per server, then merges them into KeyList; the other constructor
 * takes a finished list as it stands. Current reads at the cursor and Next advances it, stopping
 * at the last pair, while First and Last leave it alone.
 */
#include "engine/restart_log_key_list.h"

#include <map>

#include "db/statement.h"

namespace kova::engine {

TRestartLogKeyList::TRestartLogKeyList(db::Statement& query) {
    query.setSql("select PIDTIME,LOGKEY,SERVERKEY from LOG_LOG where LOGKEY > 0 order by SERVERKEY, PIDTIME");
    std::map<int32_t, std::vector<TTimeKeyPair>> perServer;
    for (query.execute(); !query.eof(); query.next()) {
        const int32_t server = query.field("SERVERKEY").asInt();
        perServer[server].push_back(
            {query.field("PIDTIME").asDateTime(), query.field("LOGKEY").asInt(), server});
    }
    query.close();
    // Merged by the key of each server's next start; a server's own order stays.
    std::vector<size_t> next(perServer.size(), 0);
    // Only the heads of the servers' lists are compared. Keys 5, 40 and 12, 30 merge to 5, 12, 30,
    // 40, but 50, 20 beside 30 gives 30, 50, 20, since 20 must wait behind 50. On equal keys the
    // lower server key goes first.
    for (;;) {
        const TTimeKeyPair* lowest = nullptr;
        size_t from = 0;
        size_t i = 0;
        for (const auto& [server, starts] : perServer) {
            if (next[i] < starts.size() && (lowest == nullptr || starts[next[i]].LogKey < lowest->LogKey)) {
                lowest = &starts[next[i]];
                from = i;
            }
            ++i;
        }
        if (lowest == nullptr) {
            break;
        }
        KeyList.push_back(*lowest);
        ++next[from];
    }
    _size = static_cast<int32_t>(KeyList.size());
}

// _size is declared before KeyList and so initialised first, which is why it can still count keys
// before the move empties it.
TRestartLogKeyList::TRestartLogKeyList(std::vector<TTimeKeyPair> keys)
    : _size(static_cast<int32_t>(keys.size())), KeyList(std::move(keys)) {}

TTimeKeyPair TRestartLogKeyList::First() const {
    return KeyList.empty() ? TTimeKeyPair{} : KeyList.front();
}

TTimeKeyPair TRestartLogKeyList::Last() const {
    return KeyList.empty() ? TTimeKeyPair{} : KeyList.back();
}

TTimeKeyPair TRestartLogKeyList::Current() const {
    return _index < _size ? KeyList[static_cast<size_t>(_index)] : TTimeKeyPair{};
}

TTimeKeyPair TRestartLogKeyList::Next() {
    if (_index < _size - 1) {
        ++_index;
        return KeyList[static_cast<size_t>(_index)];
    }
    return {};
}

}  // namespace kova::engine
