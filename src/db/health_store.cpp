#include "db/health_store.h"

#include "core/text.h"
#include "db/attachment.h"
#include "db/statement.h"
#include "db/transaction_guard.h"

namespace kova::db {

namespace {

constexpr const char* kColumns = "SERVERKEY, CHANGED, ITEM, NAME, UP, TEXT";

HealthRecord readRow(Statement& q) {
    return {q.field("SERVERKEY").asInt(), q.field("CHANGED").asDateTime(), q.field("ITEM").asString(),
            q.field("NAME").asString(),   q.field("UP").asInt() != 0,      q.field("TEXT").asString()};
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
    TransactionGuard work(db_, {Access::Read});
    Statement q(
        db_, work.transaction(),
        std::string("select ") + kColumns +
            " from SERVER_HEALTH H where SERVERKEY = :SERVERKEY and IDKEY = (select max(IDKEY) from "
            "SERVER_HEALTH L where L.SERVERKEY = H.SERVERKEY and L.ITEM = H.ITEM and L.NAME = H.NAME) "
            "order by ITEM, NAME");
    q.set("SERVERKEY", serverKey);
    std::vector<HealthRecord> out;
    for (q.execute(); !q.eof(); q.next()) {
        out.push_back(readRow(q));
    }
    q.close();
    work.commit();
    return out;
}

std::vector<HealthRecord> HealthStore::history(int32_t serverKey, TDateTime from) {
    TransactionGuard work(db_, {Access::Read});
    Statement q(db_, work.transaction(),
                std::string("select ") + kColumns +
                    " from SERVER_HEALTH where SERVERKEY = :SERVERKEY and CHANGED >= :FROMTIME "
                    "order by CHANGED, IDKEY");
    q.set("SERVERKEY", serverKey);
    q.set("FROMTIME", from);
    std::vector<HealthRecord> out;
    for (q.execute(); !q.eof(); q.next()) {
        out.push_back(readRow(q));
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
