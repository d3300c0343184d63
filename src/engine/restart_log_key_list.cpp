/*
 * Loads the starts into memory once and serves them through a cursor that begins at the first pair
 * and only moves forward; reads outside the list give a zero pair.
 */
#include "engine/restart_log_key_list.h"

#include "db/statement.h"

namespace kova::engine {

TRestartLogKeyList::TRestartLogKeyList(db::Statement& query) {
    query.setSql("select PIDTIME,LOGKEY from LOG_LOG where LOGKEY > 0 order by PIDTIME");
    for (query.execute(); !query.eof(); query.next()) {
        KeyList.push_back({query.field("PIDTIME").asDateTime(), query.field("LOGKEY").asInt()});
    }
    query.close();
    _size = static_cast<int32_t>(KeyList.size());
}

// _size is declared before KeyList and so initialised first, which is why keys.size() is read
// before keys is moved from.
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
    // With three pairs the index stops at 2; with none, 0 < -1 fails.
    if (_index < _size - 1) {
        ++_index;
        return KeyList[static_cast<size_t>(_index)];
    }
    return {};
}

}  // namespace kova::engine
