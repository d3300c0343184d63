/*
 * Closes a held session by building a checkin record from its checkout record and storing it in
 * both databases. The work runs in three separate transactions: a read of the cache, an insert on
 * the server, then a write to the cache. One record is filled step by step and carried through all
 * three. The time check sits between reading and writing, so a refused time leaves both databases
 * untouched.
 */
#include "engine/licence_release.h"

#include <string>

#include "db/attachment.h"
#include "db/lm_log_writer.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "db/transaction_guard.h"
#include "engine/view_helpers.h"

namespace kova::engine {

// Both bounds are inclusive: a return at exactly the checkout time or exactly now passes.
std::string ReleaseTimeProblem(TDateTime checkout, TDateTime returnTime, TDateTime now) {
    if (returnTime < checkout) {
        return "返却日時が開始日時 (" + DateTimeText(checkout) + ") より前です。";
    }
    if (now < returnTime) {
        return "返却日時が現在日時 (" + DateTimeText(now) + ") より後です。";
    }
    return {};
}

bool ReleaseLicence(db::Attachment& server, db::Attachment& cache, int32_t outKey, TDateTime returnTime,
                    bool borrowed, TDateTime now) {
    db::LmLogRecord r;
    TDateTime checkout;
    {
        db::Transaction read(cache, {db::Access::Read});
        db::TransactionGuard work(read);
        db::Statement find(
            cache, read,
            "SELECT USERPC, USERID, PCID, SERVERID, PROCID, PRODUCT, PRODUCTCODE, LICENCES, LOGTIME "
            "FROM LM_LOG WHERE LOGKEY = :LOGKEY");
        find.set("LOGKEY", outKey);
        find.execute();
        if (find.eof()) {
            // Leaving here lets the guard's destructor end the read transaction.
            return false;
        }
        r.userPc = find.field("USERPC").asString();
        r.userId = find.field("USERID").asString();
        r.pcId = find.field("PCID").asString();
        r.serverId = find.field("SERVERID").asString();
        r.procId = find.field("PROCID").asString();
        r.product = find.field("PRODUCT").asString();
        r.productCode = find.field("PRODUCTCODE").asString();
        r.licences = find.field("LICENCES").asInt();
        checkout = find.field("LOGTIME").asDateTime();
        find.close();
        // The checkin returns what the session holds now, which checkouts joined to it
        // may have raised above the first one's count.
        db::Statement held(cache, read,
                           "SELECT LICENCES FROM LOG_SUMMARY WHERE OUTKEY = :LOGKEY AND INKEY = 0");
        held.set("LOGKEY", outKey);
        held.execute();
        // Without an open summary row the checkout's own count stands. A checkout of 1 whose
        // session has grown to 3 returns 3.
        if (!held.eof()) {
            r.licences = held.field("LICENCES").asInt();
        }
        held.close();
        work.commit();
    }
    if (const std::string problem = ReleaseTimeProblem(checkout, returnTime, now); !problem.empty()) {
        throw ReleaseTimeError(problem);
    }
    r.logTime = returnTime;
    r.status = "IN";
    r.counter = -1;
    r.content = borrowed ? "ACTIVATED" : "MANUAL RESET";

    {
        db::Transaction write(server);
        db::TransactionGuard work(write);
        // Key and stamp come from one row of the server, so its clock and sequence decide them,
        // not this machine's. A sequence value is not given back by a rollback, so a failed insert
        // leaves a gap in the keys.
        db::Statement next(server, write,
                           "select next value for SEQ_LOGKEY, CURRENT_TIMESTAMP from RDB$DATABASE");
        next.execute();
        r.logKey = next.field(0).asInt64();
        r.replTime = next.field(1).asDateTime();
        next.close();
        db::LmLogWriter sqlRemoteEdit(server, write, db::LmLogWriter::Mode::Insert,
                                      db::LmLogWriter::ReplTime::Given);
        sqlRemoteEdit.add(r);
        sqlRemoteEdit.flush();
        work.commit();
    }

    // Key and content stay as the server received them; only the stamp differs in the cache.
    r.replTime = TDateTime();
    db::Transaction write(cache);
    db::TransactionGuard work(write);
    // Replace rather than Insert, since replication may have copied the committed server row under
    // this key already.
    db::LmLogWriter tblLmLog(cache, write, db::LmLogWriter::Mode::Replace, db::LmLogWriter::ReplTime::Given);
    tblLmLog.add(r);
    tblLmLog.flush();
    work.commit();
    return true;
}

}  // namespace kova::engine
