#include "engine/name_dictionary.h"

#include "core/error.h"
#include "db/db_error.h"
#include "db/statement.h"
#include "db/tdbmodule.h"
#include "db/transaction_guard.h"

namespace kova::engine {

namespace {
constexpr const char* kPlaceholderUser = "LICENSE(S)";
}

TNameDictionay::TNameDictionay(db::TDBModule& module) : module_(module) {}

int32_t TNameDictionay::GetLastRestartKey(db::Transaction& trans) {
    // The records after every server's newest start: the oldest of those starts.
    db::Statement q(module_.dbLocal, trans,
                    "select min(K) from (select max(LOGKEY) as K from LOG_LOG group by SERVERKEY)");
    q.execute();
    const int32_t key = q.eof() || q.field(0).isNull() ? 0 : q.field(0).asInt();
    q.close();
    return key;
}

void TNameDictionay::LoadDictionay() {
    try {
        db::TransactionGuard read(module_.dbLocal, {db::Access::Read});
        db::Transaction& trans = read.transaction();
        if (LastLogKey == 0) {
            LastLogKey = GetLastRestartKey(trans);
            LoadLastUsers(trans);
        }
        db::Statement q(module_.dbLocal, trans,
                        "select LOGKEY, USERID, PCID from LM_LOG where STATUS in ('OUT','IN') and LOGKEY > "
                        ":LASTLOGKEY order by LOGKEY");
        q.set("LASTLOGKEY", static_cast<int64_t>(LastLogKey));
        for (q.execute(); !q.eof(); q.next()) {
            std::string user = q.field("USERID").asString();
            std::string pc = q.field("PCID").asString();
            if (!user.empty() && !pc.empty() && user != kPlaceholderUser) {
                dictionary_[std::move(pc)] = std::move(user);
            }
            LastLogKey = q.field("LOGKEY").asInt();
        }
        q.close();
        read.commit();
    } catch (const Error&) {
        // A database error, or the connection is closed: keep what was learnt (the
        // guard has ended the transaction).
    }
}

void TNameDictionay::LoadLastUsers(db::Transaction& trans) {
    // What the summary step keeps of the records up to its key: each PC's newest user
    // and that record's key. Those after the last start are what reading the records
    // from there would leave; the records after its key are read as before.
    try {
        db::Statement covered(module_.dbLocal, trans, "select LOGKEY from LOG_LASTUSER where PCID = ''");
        covered.execute();
        const int32_t key = covered.eof() ? 0 : covered.field(0).asInt();
        covered.close();
        if (key <= LastLogKey) {
            return;
        }
        db::Statement q(module_.dbLocal, trans,
                        "select PCID, USERID from LOG_LASTUSER where PCID <> '' and LOGKEY > :LASTLOGKEY");
        q.set("LASTLOGKEY", static_cast<int64_t>(LastLogKey));
        for (q.execute(); !q.eof(); q.next()) {
            dictionary_[q.field("PCID").asString()] = q.field("USERID").asString();
        }
        q.close();
        LastLogKey = key;
    } catch (const db::DbError&) {
        // A cache without the table: the records are read from the last start.
    }
}

std::string TNameDictionay::GetItem(const std::string& PCID) const {
    auto it = dictionary_.find(PCID);
    return it == dictionary_.end() ? std::string() : it->second;
}

}  // namespace kova::engine
