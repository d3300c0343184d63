#pragma once
// The prepared statements of the summary step, shared by the files of TSyncPass.

#include "db/row_batch.h"
#include "db/statement.h"
#include "engine/sync_pass.h"

namespace kova::engine {

struct TSyncPass::SummaryStatements {
    // Derives each parameter's type from the table: PRODUCT becomes "type of column
    // LOG_SUMMARY.PRODUCT". Each name must therefore be a LOG_SUMMARY column.
    static std::vector<db::RowBatch::Param> columns(std::initializer_list<const char*> names) {
        std::vector<db::RowBatch::Param> out;
        for (const char* n : names) {
            out.push_back({n, std::string("type of column LOG_SUMMARY.") + n});
        }
        return out;
    }

    SummaryStatements(db::Attachment& db, db::Transaction& t)
        : newest(db, t, "select first 1 LOGKEY,LOGTIME from LM_LOG order by LOGKEY desc"),
          products(db, t, "select distinct(PRODUCT) from LM_LOG WHERE PRODUCT <> ''"),
          newProducts(db, t, "select distinct PRODUCT from LM_LOG where LOGKEY > :FROMKEY and PRODUCT <> ''"),
          openProducts(db, t, "select distinct PRODUCT from LOG_SUMMARY where INKEY = 0 and PRODUCT <> ''"),
          productKnown(db, t, "select first 1 LOGKEY from LM_LOG where PRODUCT = :PRODUCT"),
          lastUserKey(db, t, "select LOGKEY from LOG_LASTUSER where PCID = ''"),
          lastUserRecords(db, t,
                          "select LOGKEY, STATUS, USERID, PCID from LM_LOG where STATUS in ('OUT','IN') and "
                          "LOGKEY > :FROMKEY and LOGKEY <= :TOKEY"),
          lastUserWrite(db, t,
                        "update or insert into LOG_LASTUSER (PCID, USERID, LOGKEY) values (:PCID, :USERID, "
                        ":LOGKEY) matching (PCID)"),
          restarts(db, t),
          sysParam(db, t, "select * from SYS_PARAM"),
          sysInsert(db, t, "insert into SYS_PARAM(IDKEY,LASTSUMKEY) values(1,0)"),
          open(db, t, "select * from LOG_SUMMARY where INKEY = 0 order by IDKEY"),
          events(db, t,
                 "select LOGKEY, LOGTIME, STATUS, PRODUCTCODE, PRODUCT, USERID, PCID, CONTENT, LICENCES, "
                 "SERVERKEY from "
                 "LM_LOG "
                 "where STATUS in ('OUT','IN','DENIED') and (LOGKEY between :STARTLOGKEY and :ENDLOGKEY) "
                 "order by LOGKEY"),
          lastRefusal(
              db, t,
              "select first 1 USERID, PCID, LOGTIME from LM_LOG where STATUS = 'DENIED' and "
              "PRODUCT = :PRODUCT and SERVERKEY = :SERVERKEY and (LOGKEY between :FROMKEY and :TOKEY) "
              "order by LOGKEY desc"),
          insert(
              db, t,
              "insert into LOG_SUMMARY(OUTTIME, INTIME, PRODUCTCODE, PRODUCT, COUNTER, USERID, PCID, RENTAL, "
              "OUTKEY, INKEY, LICENCES, SERVERKEY)VALUES(:OUTTIME, :INTIME, :PRODUCTCODE, :PRODUCT, "
              ":COUNTER, "
              ":USERID, :PCID, :RENTAL, :OUTKEY, :INKEY, :LICENCES, :SERVERKEY)",
              columns({"OUTTIME", "INTIME", "PRODUCTCODE", "PRODUCT", "COUNTER", "USERID", "PCID", "RENTAL",
                       "OUTKEY", "INKEY", "LICENCES", "SERVERKEY"})),
          update(db, t,
                 "update LOG_SUMMARY set INTIME = :INTIME, INKEY = :INKEY, COUNTER = :COUNTER, "
                 "LICENCES = :LICENCES where IDKEY = :IDKEY",
                 columns({"INTIME", "INKEY", "COUNTER", "LICENCES", "IDKEY"})),
          remove(db, t, "delete from LOG_SUMMARY where IDKEY = :IDKEY", columns({"IDKEY"})),
          setLast(db, t, "update SYS_PARAM set LASTSUMKEY = :LASTSUMKEY") {}
    db::Statement newest;
    db::Statement products;
    db::Statement newProducts;
    db::Statement openProducts;
    db::Statement productKnown;
    db::Statement lastUserKey;
    db::Statement lastUserRecords;
    db::Statement lastUserWrite;
    db::Statement restarts;
    db::Statement sysParam;
    db::Statement sysInsert;
    db::Statement open;
    db::Statement events;
    db::Statement lastRefusal;
    // The session writes, sent many rows at a time; parameters in the order above.
    db::RowBatch insert;
    db::RowBatch update;
    db::RowBatch remove;
    db::Statement setLast;
};

}  // namespace kova::engine
