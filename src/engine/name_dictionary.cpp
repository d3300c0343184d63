/*
 * Learns from the cached log rows which user belongs to each PC and answers lookups from memory.
 * Each load resumes after LastLogKey, so repeated loads read only newer rows, and lookups see
 * whatever the loads so far have stored.
 */
#include "engine/name_dictionary.h"

#include "core/error.h"
#include "db/statement.h"
#include "db/tdbmodule.h"

namespace kova::engine {

namespace {
constexpr const char* kPlaceholderUser = "LICENSE(S)";
}

TNameDictionay::TNameDictionay(db::TDBModule& module) : module_(module) {}

int32_t TNameDictionay::GetLastRestartKey() {
    db::Statement q(module_.dbLocal, module_.transLocalRead,
                    "select LOGKEY from LOG_LOG order by LOGKEY desc");
    q.execute();
    const int32_t key = q.eof() ? 0 : q.field(0).asInt();
    q.close();
    return key;
}

void TNameDictionay::LoadDictionay() {
    db::Transaction& trans = module_.transLocalRead;
    bool started = false;
    try {
        if (!trans.active()) {
            trans.start();
            started = true;
        }
        // Without a LOG_LOG row the key stays 0, and the load begins at the first record.
        if (LastLogKey == 0) {
            LastLogKey = GetLastRestartKey();
        }
        db::Statement q(module_.dbLocal, trans,
                        "select LOGKEY, USERID, PCID from LM_LOG where STATUS in ('OUT','IN') and LOGKEY > "
                        ":LASTLOGKEY order by LOGKEY");
        q.set("LASTLOGKEY", static_cast<int64_t>(LastLogKey));
        for (q.execute(); !q.eof(); q.next()) {
            std::string user = q.field("USERID").asString();
            std::string pc = q.field("PCID").asString();
            if (!user.empty() && !pc.empty() && user != kPlaceholderUser) {
                // Rows arrive in ascending key order, so a later user of the same PC replaces the
                // earlier one.
                dictionary_[std::move(pc)] = std::move(user);
            }
            // Advances for skipped rows too, and row by row, so that a load cut short by an error
            // resumes after the last row handled.
            LastLogKey = q.field("LOGKEY").asInt();
        }
        q.close();
        // A transaction that was already active is left open for its owner to end.
        if (started) {
            trans.commit();
        }
    } catch (const Error&) {
        // A database error, or the connection is closed: keep what was learnt.
        if (started && trans.active()) {
            try {
                trans.rollback();
            } catch (const Error&) {
            }
        }
    }
}

std::string TNameDictionay::GetItem(const std::string& PCID) const {
    auto it = dictionary_.find(PCID);
    return it == dictionary_.end() ? std::string() : it->second;
}

}  // namespace kova::engine
