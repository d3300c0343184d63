#include "engine/session_indexes.h"

#include "db/attachment.h"
#include "db/db_error.h"
#include "db/statement.h"
#include "db/transaction.h"

namespace kova::engine {

const std::vector<TSessionIndex>& SessionIndexes() {
    static const std::vector<TSessionIndex> indexes = {
        {"IDX_LOG_SUMMARY_OUTTIME", "CREATE INDEX IDX_LOG_SUMMARY_OUTTIME ON LOG_SUMMARY (OUTTIME)"},
        {"IDX_LOG_SUMMARY_INTIME", "CREATE INDEX IDX_LOG_SUMMARY_INTIME ON LOG_SUMMARY (INTIME)"},
        {"IDX_LOG_SUMMARY_INKEY", "CREATE INDEX IDX_LOG_SUMMARY_INKEY ON LOG_SUMMARY (INKEY)"},
    };
    return indexes;
}

std::vector<std::string> EnsureSessionIndexes(db::Attachment& cache) {
    std::vector<std::string> created;
    for (const TSessionIndex& index : SessionIndexes()) {
        db::Transaction t(cache);
        try {
            t.start();
            db::Statement exists(cache, t, "select 1 from RDB$INDICES where RDB$INDEX_NAME = :NAME");
            exists.set("NAME", std::string(index.name));
            exists.execute();
            const bool present = !exists.eof();
            exists.close();
            if (!present) {
                cache.executeImmediate(t, index.sql);
            }
            // The index is built at the commit.
            t.commit();
            if (!present) {
                created.emplace_back(index.name);
            }
        } catch (const db::DbError& e) {
            if (e.isConnectionLost()) {
                throw;
            }
            try {
                if (t.active()) {
                    t.rollback();
                }
            } catch (const db::DbError&) {
            }
        }
    }
    return created;
}

bool EnsureLastUserTable(db::Attachment& cache) {
    db::Transaction t(cache);
    try {
        t.start();
        db::Statement exists(cache, t, "select 1 from RDB$RELATIONS where RDB$RELATION_NAME = :NAME");
        exists.set("NAME", std::string(kLastUserTable));
        exists.execute();
        const bool present = !exists.eof();
        exists.close();
        if (!present) {
            cache.executeImmediate(
                t,
                "CREATE TABLE LOG_LASTUSER (PCID VARCHAR(40) NOT NULL, USERID VARCHAR(40), "
                "LOGKEY INTEGER NOT NULL, CONSTRAINT PK_LOG_LASTUSER PRIMARY KEY (PCID))");
        }
        t.commit();
        return true;
    } catch (const db::DbError& e) {
        if (e.isConnectionLost()) {
            throw;
        }
        try {
            if (t.active()) {
                t.rollback();
            }
        } catch (const db::DbError&) {
        }
        return false;
    }
}

}  // namespace kova::engine
