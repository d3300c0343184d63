#include "engine/sync_pass.h"

#include <chrono>

#include "core/text.h"
#include "db/db_error.h"
#include "db/tdbmodule.h"
#include "engine/summary_statements.h"

namespace kova::engine {

namespace {

const std::vector<std::pair<std::string, std::string>> kReplFields = {
    {"LM_LOG",
     "LOGKEY,LOGTIME,L_YEAR,L_MONTH,L_DAY,L_WEEK,L_HOUR,L_MINUTE,L_SECOND,TIMEOFDAY,SERVERID,PROCID,STATUS,"
     "COUNTER,PRODUCTCODE,PRODUCT,USERPC,USERID,PCID,CONTENT,REPLTIME"},
    {"LOG_LOG", "PIDTIME,PID,LINES,LOGKEY,LASTDATE,REPLTIME"},
    {"MAILPARAMS", "IDKEY,SMTPSERVER,PORTNO,USERAUTH,USERID,PASSWD,SENDER,SUBJECT,BODY,REPLTIME"},
    {"PCINFO", "PCID,INFO1,INFO2,INFO3,INFO4,INFO5,DELETED,REPLTIME"},
    {"PCTITLE", "TITLE1,TITLE2,TITLE3,TITLE4,TITLE5,REPLTIME"},
    {"PRODUCT", "PRODUCT,LICENCE,THRESHOLD,NOTICE,EMAIL,MEMO,SENT,REPLTIME"},
    {"PRODUCTLIST", "CODE,DISPLAY,REPLTIME"},
    {"USERINFO", "USERID,INFO1,INFO2,INFO3,INFO4,INFO5,DELETED,REPLTIME"},
    {"USERTITLE", "TITLE1,TITLE2,TITLE3,TITLE4,TITLE5,REPLTIME"},
};

const std::vector<std::pair<std::string, std::string>> kKeyFields = {
    {"LM_LOG", "LOGKEY"}, {"LOG_LOG", "PIDTIME,PID"}, {"MAILPARAMS", "IDKEY"}, {"PCINFO", "PCID"},
    {"PCTITLE", ""},      {"PRODUCT", "PRODUCT"},     {"PRODUCTLIST", "CODE"}, {"USERINFO", "USERID"},
    {"USERTITLE", ""},
};

std::vector<std::string> splitColumns(const std::string& list) {
    std::vector<std::string> out;
    size_t from = 0;
    while (from <= list.size()) {
        const size_t comma = list.find(',', from);
        const size_t to = comma == std::string::npos ? list.size() : comma;
        if (to > from) {
            out.push_back(list.substr(from, to - from));
        }
        if (comma == std::string::npos) {
            break;
        }
        from = comma + 1;
    }
    return out;
}

std::string joined(const std::vector<std::string>& items, const std::string& prefix, const std::string& sep) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) {
            out += sep;
        }
        out += prefix + item;
    }
    return out;
}

}  // namespace

// The statements of one replicated table. The cache statement is "update or insert";
// when it updated a row, the cache's own update trigger has stamped the row with the
// cache's clock, so the row is written again by delete and insert to carry the server's
// REPLTIME (the newest cached REPLTIME decides what the next pass copies).
struct TSyncPass::TableStatements {
    TableStatements(db::TDBModule& m, db::Transaction& local, db::Transaction& remote)
        : newest(m.dbLocal, local),
          select(m.dbRemote, remote),
          write(m.dbLocal, local),
          remove(m.dbLocal, local),
          insert(m.dbLocal, local) {}
    std::string table;
    std::vector<std::string> columns;
    std::vector<std::string> keys;
    db::Statement newest;
    db::Statement select;
    db::Statement write;
    db::Statement remove;
    db::Statement insert;
};

TSyncPass::TSyncPass(db::TDBModule& m)
    : module(m),
      transLocal(m.dbLocal),
      // The pass only reads the server: a read-only transaction costs the server no
      // write of its state at each of the pass's commits.
      transRemote(m.dbRemote, {db::Access::Read}),
      sqlLocal(m.dbLocal, transLocal),
      sqlRemote(m.dbRemote, transRemote),
      ReplFields(kReplFields),
      KeyFields(kKeyFields) {
    for (size_t i = 0; i < ReplFields.size(); ++i) {
        auto t = std::make_unique<TableStatements>(m, transLocal, transRemote);
        const auto& [table, columns] = ReplFields[i];
        t->table = table;
        t->columns = splitColumns(columns);
        t->keys = splitColumns(KeyFields[i].second);
        t->newest.setSql("select REPLTIME from " + table + " order by REPLTIME desc rows 1");
        t->select.setSql("select " + columns + " from " + table +
                         "\nwhere REPLTIME > :REPLTIME order by REPLTIME");
        const std::string values = "values(" + joined(t->columns, ":", ",") + ")";
        t->insert.setSql("insert into " + table + "(" + columns + ")\n" + values);
        if (t->keys.empty()) {
            t->remove.setSql("delete from " + table);
        } else {
            t->write.setSql("update or insert into " + table + "(" + columns + ")\n" + values +
                            "\nreturning old." + t->keys.front());
            std::string where;
            for (const auto& k : t->keys) {
                where += (where.empty() ? " where " : " and ") + k + " = :" + k;
            }
            t->remove.setSql("delete from " + table + where);
        }
        tables_.push_back(std::move(t));
    }
    initSummaryStatements();
}

TSyncPass::~TSyncPass() = default;

void TSyncPass::showInfo(std::string text) {
    infoMessage = std::move(text);
    if (SyncInfoMessage) {
        SyncInfoMessage();
    }
}

void TSyncPass::rollbackLocal() {
    try {
        if (module.dbLocal.connected() && transLocal.active()) {
            transLocal.rollback();
        }
    } catch (const std::exception&) {
        // The connection is going; its transactions end with it.
    }
}

void TSyncPass::rollbackRemote() {
    try {
        if (module.dbRemote.connected() && transRemote.active()) {
            transRemote.rollback();
        }
    } catch (const std::exception&) {
    }
}

void TSyncPass::DeleteTable(const std::string& table) {
    sqlLocal.close();
    sqlLocal.setSql("delete from " + table);
    sqlLocal.execute();
}

void TSyncPass::ClearSummary() {
    sqlLocal.close();
    sqlLocal.setSql("delete from LOG_SUMMARY");
    sqlLocal.execute();
    module.dbLocal.executeImmediate(transLocal, "alter sequence SEQ_LOG_SUMMARY_KEY restart with 0");
    sqlLocal.setSql("update SYS_PARAM set LASTSUMKEY=0");
    sqlLocal.execute();
}

void TSyncPass::ClearCache() {
    try {
        transLocal.ensureStarted();
        for (const auto& entry : ReplFields) {
            DeleteTable(entry.first);
        }
        ClearSummary();
        transLocal.commit();
    } catch (const std::exception& e) {
        errMessage = e.what();
        rollbackLocal();
    }
}

void TSyncPass::ReplicateAll() {
    tableResults.clear();
    if (!module.dbLocal.connected() || !module.dbRemote.connected()) {
        return;
    }
    for (const auto& [table, columns] : ReplFields) {
        TTableSyncResult result;
        result.table = table;
        const auto began = std::chrono::steady_clock::now();
        try {
            transLocal.ensureStarted();
            transRemote.ensureStarted();
            result.rows = ReplicateTable(table, columns);
            transLocal.commit();
            transRemote.commit();
        } catch (const db::DbError& e) {
            errMessage = e.what();
            result.error = e.what();
            rollbackLocal();
            rollbackRemote();
        }
        result.msec =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began)
                .count();
        tableResults.push_back(std::move(result));
        if (Yield) {
            Yield();
        }
        if (terminated()) {
            break;
        }
    }
    try {
        transLocal.ensureStarted();
        transRemote.ensureStarted();
        AlignSequence("SEQ_LOGKEY");
        transLocal.commit();
        transRemote.commit();
    } catch (const db::DbError& e) {
        errMessage = e.what();
        rollbackLocal();
        rollbackRemote();
    }
}

void TSyncPass::writeRow(TableStatements& t, const std::vector<std::string>& columns, bool singleRow) {
    auto copy = [&](db::Statement& target) {
        for (const auto& c : columns) {
            target.set(c, t.select.field(c).value());
        }
    };
    if (singleRow) {
        t.remove.execute();
        copy(t.insert);
        t.insert.execute();
        return;
    }
    copy(t.write);
    t.write.execute();
    if (!t.write.field(0).isNull()) {
        // An existing row was updated: write it again with the server's time stamp.
        for (const auto& k : t.keys) {
            t.remove.set(k, t.select.field(k).value());
        }
        t.remove.execute();
        copy(t.insert);
        t.insert.execute();
    }
}

int64_t TSyncPass::ReplicateTable(const std::string& table, const std::string& columns) {
    TableStatements* t = nullptr;
    for (auto& candidate : tables_) {
        if (candidate->table == table) {
            t = candidate.get();
        }
    }
    if (t == nullptr) {
        throw Error("ReplicateTable: " + table);
    }
    t->newest.execute();
    const TDateTime newest = t->newest.eof() ? TDateTime() : t->newest.field(0).asDateTime();
    t->newest.close();

    t->select.set("REPLTIME", newest);
    t->select.execute();
    if (t->select.eof()) {
        t->select.close();
        return 0;
    }
    const std::vector<std::string> cols = splitColumns(columns);
    const bool singleRow = t->keys.empty();
    int64_t rows = 0;
    for (; !t->select.eof(); t->select.next()) {
        writeRow(*t, cols, singleRow);
        ++rows;
    }
    t->select.close();
    return rows;
}

void TSyncPass::AlignSequence(const std::string& name) {
    sqlRemote.close();
    sqlRemote.setSql("select gen_id(" + name + ", 0) from rdb$database");
    sqlRemote.execute();
    const int64_t value = sqlRemote.field(0).asInt64();
    sqlRemote.close();
    module.dbLocal.executeImmediate(transLocal,
                                    "alter sequence " + name + " restart with " + std::to_string(value));
}

}  // namespace kova::engine
