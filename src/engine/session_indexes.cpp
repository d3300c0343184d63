#include "engine/session_indexes.h"

#include "db/attachment.h"
#include "db/db_error.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "db/transaction_guard.h"

namespace kova::engine {

const std::vector<TSessionIndex>& SessionIndexes() {
    static const std::vector<TSessionIndex> indexes = {
        {"IDX_LOG_SUMMARY_OUTTIME", "CREATE INDEX IDX_LOG_SUMMARY_OUTTIME ON LOG_SUMMARY (OUTTIME)"},
        {"IDX_LOG_SUMMARY_INTIME", "CREATE INDEX IDX_LOG_SUMMARY_INTIME ON LOG_SUMMARY (INTIME)"},
        {"IDX_LOG_SUMMARY_INKEY", "CREATE INDEX IDX_LOG_SUMMARY_INKEY ON LOG_SUMMARY (INKEY)"},
    };
    return indexes;
}

namespace {

// Creates what the cache's catalogue lacks (`catalogueSql` finds it by :NAME), in a
// transaction of its own that rolls back on failure. False when it could not be made
// (another program holds the table, say): the reports work without it. A lost
// connection is thrown. `made` tells whether this call created it.
bool ensureObject(db::Attachment& cache, const char* catalogueSql, std::string_view name,
                  const std::string& createSql, bool& made) {
    made = false;
    try {
        db::TransactionGuard work(cache);
        db::Statement exists(cache, work.transaction(), catalogueSql);
        exists.set("NAME", std::string(name));
        exists.execute();
        const bool present = !exists.eof();
        exists.close();
        if (!present) {
            cache.executeImmediate(work.transaction(), createSql);
        }
        // An index is built at the commit.
        work.commit();
        made = !present;
        return true;
    } catch (const db::DbError& e) {
        if (e.isConnectionLost()) {
            throw;
        }
        return false;
    }
}

}  // namespace

std::vector<std::string> EnsureSessionIndexes(db::Attachment& cache) {
    std::vector<std::string> created;
    for (const TSessionIndex& index : SessionIndexes()) {
        bool made = false;
        ensureObject(cache, "select 1 from RDB$INDICES where RDB$INDEX_NAME = :NAME", index.name,
                     std::string(index.sql), made);
        if (made) {
            created.emplace_back(index.name);
        }
    }
    return created;
}

bool EnsureLastUserTable(db::Attachment& cache) {
    bool made = false;
    return ensureObject(cache, "select 1 from RDB$RELATIONS where RDB$RELATION_NAME = :NAME", kLastUserTable,
                        "CREATE TABLE LOG_LASTUSER (PCID VARCHAR(40) NOT NULL, USERID VARCHAR(40), "
                        "LOGKEY INTEGER NOT NULL, CONSTRAINT PK_LOG_LASTUSER PRIMARY KEY (PCID))",
                        made);
}

}  // namespace kova::engine
