#include "db/health_store.h"

#include <functional>

#include "core/text.h"
#include "db/attachment.h"
#include "db/statement.h"
#include "db/transaction_guard.h"
#include "db/value.h"

namespace kova::db {

namespace {

constexpr const char* kColumns = "SERVERKEY, CHANGED, ITEM, NAME, UP, TEXT";

HealthRecord readRow(Statement& q) {
    return {q.field("SERVERKEY").asInt(), q.field("CHANGED").asDateTime(), q.field("ITEM").asString(),
            q.field("NAME").asString(),   q.field("UP").asInt() != 0,      q.field("TEXT").asString()};
}

// The health rows of one server that the query selects (":SERVERKEY" and the values
// bind sets), read in a transaction of their own.
std::vector<HealthRecord> readRows(Attachment& db, const std::string& where, int32_t serverKey,
                                   const std::function<void(Statement&)>& bind = {}) {
    TransactionGuard work(db, {Access::Read});
    Statement q(db, work.transaction(), std::string("select ") + kColumns + " from SERVER_HEALTH H " + where);
    q.set("SERVERKEY", serverKey);
    if (bind) {
        bind(q);
    }
    std::vector<HealthRecord> out;
    for (q.execute(); !q.eof(); q.next()) {
        out.push_back(readRow(q));
    }
    q.close();
    work.commit();
    return out;
}

}  // namespace

HealthStore::HealthStore(Attachment& db) : db_(db) {}

bool HealthStore::available() {
    TransactionGuard work(db_, {Access::Read});
    Statement q(db_, work.transaction(),
                "select 1 from RDB$RELATIONS where RDB$RELATION_NAME = 'SERVER_HEALTH'");
    q.execute();
    const bool present = !q.eof();
    q.close();
    work.commit();
    return present;
}

void HealthStore::record(const HealthRecord& change) {
    TransactionGuard work(db_);
    Statement q(db_, work.transaction(),
                "insert into SERVER_HEALTH (IDKEY, SERVERKEY, CHANGED, ITEM, NAME, UP, TEXT) values "
                "(next value for SEQ_SERVER_HEALTH, :SERVERKEY, :CHANGED, :ITEM, :NAME, :UP, :TEXT)");
    q.set("SERVERKEY", change.serverKey);
    q.set("CHANGED", change.changed);
    q.set("ITEM", utf8Left(change.item, 10));
    q.set("NAME", utf8Left(change.name, 80));
    q.set("UP", change.up ? 1 : 0);
    q.set("TEXT", utf8Left(change.text, 400));
    q.execute();
    work.commit();
}

std::vector<HealthRecord> HealthStore::latest(int32_t serverKey) {
    return readRows(db_,
                    "where SERVERKEY = :SERVERKEY and IDKEY = (select max(IDKEY) from SERVER_HEALTH L where "
                    "L.SERVERKEY = H.SERVERKEY and L.ITEM = H.ITEM and L.NAME = H.NAME) order by ITEM, NAME",
                    serverKey);
}

std::vector<HealthRecord> HealthStore::history(int32_t serverKey, TDateTime from) {
    return readRows(db_, "where SERVERKEY = :SERVERKEY and CHANGED >= :FROMTIME order by CHANGED, IDKEY",
                    serverKey, [&](Statement& q) { q.set("FROMTIME", from); });
}

void HealthStore::saveFeatures(int32_t serverKey, const std::vector<FeatureRecord>& features) {
    TransactionGuard work(db_);
    Statement gone(db_, work.transaction(), "delete from SERVER_FEATURE where SERVERKEY = :SERVERKEY");
    gone.set("SERVERKEY", serverKey);
    gone.execute();
    Statement q(
        db_, work.transaction(),
        "update or insert into SERVER_FEATURE (SERVERKEY, FEATURE, ISSUED, EXPIRY, PERMANENT, RESERVED, "
        "QUEUED, POLLED) values (:SERVERKEY, :FEATURE, :ISSUED, :EXPIRY, :PERMANENT, :RESERVED, :QUEUED, "
        ":POLLED) matching (SERVERKEY, FEATURE)");
    for (const FeatureRecord& f : features) {
        q.set("SERVERKEY", serverKey);
        q.set("FEATURE", utf8Left(f.feature, 30));
        if (f.issued) {
            q.set("ISSUED", *f.issued);
        } else {
            q.set("ISSUED", Value());
        }
        if (f.expiry) {
            q.set("EXPIRY", f.expiry->date());
        } else {
            q.set("EXPIRY", Value());
        }
        q.set("PERMANENT", f.permanent ? 1 : 0);
        q.set("RESERVED", f.reserved);
        q.set("QUEUED", f.queued);
        q.set("POLLED", f.polled);
        q.execute();
    }
    work.commit();
}

std::vector<FeatureRecord> HealthStore::features() {
    TransactionGuard work(db_, {Access::Read});
    Statement q(db_, work.transaction(),
                "select SERVERKEY, FEATURE, ISSUED, EXPIRY, PERMANENT, RESERVED, QUEUED, POLLED from "
                "SERVER_FEATURE order by SERVERKEY, FEATURE");
    std::vector<FeatureRecord> out;
    for (q.execute(); !q.eof(); q.next()) {
        FeatureRecord f;
        f.serverKey = q.field("SERVERKEY").asInt();
        f.feature = q.field("FEATURE").asString();
        if (!q.field("ISSUED").isNull()) {
            f.issued = q.field("ISSUED").asInt64();
        }
        if (!q.field("EXPIRY").isNull()) {
            f.expiry = q.field("EXPIRY").asDateTime();
        }
        f.permanent = q.field("PERMANENT").asInt() != 0;
        f.reserved = q.field("RESERVED").asInt64();
        f.queued = q.field("QUEUED").asInt64();
        f.polled = q.field("POLLED").asDateTime();
        out.push_back(std::move(f));
    }
    q.close();
    work.commit();
    return out;
}

bool HealthStore::expiryNoticeSent(int32_t serverKey, const std::string& feature, TDateTime expiry,
                                   int step) {
    TransactionGuard work(db_, {Access::Read});
    Statement q(db_, work.transaction(),
                "select 1 from EXPIRY_NOTICE where SERVERKEY = :SERVERKEY and FEATURE = :FEATURE and EXPIRY "
                "= :EXPIRY "
                "and STEP = :STEP");
    q.set("SERVERKEY", serverKey);
    q.set("FEATURE", utf8Left(feature, 30));
    q.set("EXPIRY", expiry.date());
    q.set("STEP", step);
    q.execute();
    const bool sent = !q.eof();
    q.close();
    work.commit();
    return sent;
}

void HealthStore::markExpiryNoticeSent(int32_t serverKey, const std::string& feature, TDateTime expiry,
                                       int step, TDateTime sent) {
    TransactionGuard work(db_);
    Statement q(
        db_, work.transaction(),
        "insert into EXPIRY_NOTICE (SERVERKEY, FEATURE, EXPIRY, STEP, SENT) select :SERVERKEY, "
        "cast(:FEATURE as varchar(30)), cast(:EXPIRY as date), cast(:STEP as integer), "
        "cast(:SENT as timestamp) from RDB$DATABASE where not exists (select 1 from EXPIRY_NOTICE where "
        "SERVERKEY = :SERVERKEY and FEATURE = :FEATURE and EXPIRY = :EXPIRY and STEP = :STEP)");
    q.set("SERVERKEY", serverKey);
    q.set("FEATURE", utf8Left(feature, 30));
    q.set("EXPIRY", expiry.date());
    q.set("STEP", step);
    q.set("SENT", sent);
    q.execute();
    work.commit();
}

}  // namespace kova::db
