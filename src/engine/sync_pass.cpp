#include "engine/sync_pass.h"

#include "engine/session_indexes.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "core/text.h"
#include "db/db_error.h"
#include "db/lm_log_writer.h"
#include "db/tdbmodule.h"
#include "db/transaction_guard.h"
#include "engine/summary_statements.h"

namespace kova::engine {

namespace {

// The usage records are copied with the writer's own column list, so that the two
// cannot drift apart.
std::string lmLogColumns() {
    std::string out;
    for (const char* c : db::kLmLogColumns) {
        out += (out.empty() ? "" : ",") + std::string(c);
    }
    return out;
}

const std::vector<std::pair<std::string, std::string>> kReplFields = {
    {"LM_LOG", lmLogColumns()},
    {"LOG_LOG", "PIDTIME,PID,LINES,LOGKEY,LASTDATE,SERVERKEY,REPLTIME"},
    {"LICSERVER", "SERVERKEY,NAME,PORTS,TIMEZONE,NOTE,RETIRED,REPLTIME"},
    {"SERVER_HEALTH", "IDKEY,SERVERKEY,CHANGED,ITEM,NAME,UP,TEXT,REPLTIME"},
    {"SERVER_FEATURE", "SERVERKEY,FEATURE,ISSUED,EXPIRY,PERMANENT,RESERVED,QUEUED,POLLED,REPLTIME"},
    {"PRODUCT_LICENCE", "PRODUCT,VALIDFROM,LICENCE,REPLTIME"},
    {"MAILPARAMS", "IDKEY,SMTPSERVER,PORTNO,USERAUTH,USERID,PASSWD,SENDER,SUBJECT,BODY,REPLTIME"},
    {"PCINFO", "PCID,INFO1,INFO2,INFO3,INFO4,INFO5,DELETED,REPLTIME"},
    {"PCTITLE", "TITLE1,TITLE2,TITLE3,TITLE4,TITLE5,REPLTIME"},
    {"PRODUCT", "PRODUCT,LICENCE,THRESHOLD,NOTICE,EMAIL,MEMO,SENT,REPLTIME"},
    {"PRODUCTLIST", "CODE,DISPLAY,REPLTIME"},
    {"USERINFO", "USERID,INFO1,INFO2,INFO3,INFO4,INFO5,DELETED,REPLTIME"},
    {"USERTITLE", "TITLE1,TITLE2,TITLE3,TITLE4,TITLE5,REPLTIME"},
};

const std::vector<std::pair<std::string, std::string>> kKeyFields = {
    {"LM_LOG", "LOGKEY"},
    {"LOG_LOG", "SERVERKEY,PIDTIME,PID"},
    {"LICSERVER", "SERVERKEY"},
    {"SERVER_HEALTH", "IDKEY"},
    {"PRODUCT_LICENCE", "PRODUCT,VALIDFROM"},
    {"SERVER_FEATURE", "SERVERKEY,FEATURE"},
    {"MAILPARAMS", "IDKEY"},
    {"PCINFO", "PCID"},
    {"PCTITLE", ""},
    {"PRODUCT", "PRODUCT"},
    {"PRODUCTLIST", "CODE"},
    {"USERINFO", "USERID"},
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
    TableStatements(db::Attachment& cache, db::Attachment& server, db::Transaction& local,
                    db::Transaction& remote)
        : newest(cache, local),
          select(server, remote),
          existing(cache, local),
          write(cache, local),
          remove(cache, local),
          insert(cache, local) {}
    std::string table;
    std::vector<std::string> columns;
    std::vector<std::string> keys;
    db::Statement newest;
    db::Statement select;
    db::Statement existing;  // the cached REPLTIME of the row with the selected key
    db::Statement write;
    db::Statement remove;
    db::Statement insert;
    // Usage records go through the batched writer: new keys by insert, keys that may be
    // cached already (a release's row) by delete and insert.
    std::unique_ptr<db::LmLogWriter> lmInsert;
    std::unique_ptr<db::LmLogWriter> lmReplace;
    std::unique_ptr<db::Statement> maxKey;
};

TSyncPass::TSyncPass(db::TDBModule& m) : TSyncPass(m.dbLocal, m.dbRemote) {}

TSyncPass::TSyncPass(db::Attachment& local, db::Attachment& remote)
    : dbLocal(local),
      dbRemote(remote),
      transLocal(local),
      // The pass only reads the server: a read-only transaction costs the server no
      // write of its state at each of the pass's commits.
      transRemote(remote, {db::Access::Read, false, false}),
      probeRemote(remote, {db::Access::Read}),
      sqlLocal(local, transLocal),
      sqlRemote(remote, transRemote),
      ReplFields(kReplFields),
      KeyFields(kKeyFields) {
    for (size_t i = 0; i < ReplFields.size(); ++i) {
        auto t = std::make_unique<TableStatements>(local, remote, transLocal, transRemote);
        const auto& [table, columns] = ReplFields[i];
        t->table = table;
        t->columns = splitColumns(columns);
        // The two lists are matched by table name, not by position.
        const auto key = std::find_if(KeyFields.begin(), KeyFields.end(),
                                      [&](const auto& entry) { return entry.first == table; });
        if (key == KeyFields.end()) {
            throw Error("TSyncPass: no key columns for " + table);
        }
        t->keys = splitColumns(key->second);
        t->newest.setSql("select REPLTIME from " + table + " order by REPLTIME desc rows 1");
        t->select.setSql("select " + columns + " from " + table +
                         "\nwhere REPLTIME >= :FROMTIME and REPLTIME < :TOTIME order by REPLTIME");
        const std::string values = "values(" + joined(t->columns, ":", ",") + ")";
        t->insert.setSql("insert into " + table + "(" + columns + ")\n" + values);
        if (t->keys.empty()) {
            t->remove.setSql("delete from " + table);
            t->existing.setSql("select REPLTIME from " + table);
        } else {
            t->write.setSql("update or insert into " + table + "(" + columns + ")\n" + values +
                            "\nreturning old." + t->keys.front());
            std::string where;
            for (const auto& k : t->keys) {
                where += (where.empty() ? " where " : " and ") + k + " = :" + k;
            }
            t->remove.setSql("delete from " + table + where);
            t->existing.setSql("select REPLTIME from " + table + where);
        }
        if (table == "LM_LOG") {
            t->lmInsert = std::make_unique<db::LmLogWriter>(local, transLocal, db::LmLogWriter::Mode::Insert,
                                                            db::LmLogWriter::ReplTime::Given);
            t->lmReplace = std::make_unique<db::LmLogWriter>(
                local, transLocal, db::LmLogWriter::Mode::Replace, db::LmLogWriter::ReplTime::Given);
            t->maxKey = std::make_unique<db::Statement>(local, transLocal, "select max(LOGKEY) from LM_LOG");
        }
        tables_.push_back(std::move(t));
    }
    probeStamp_ =
        std::make_unique<db::Statement>(remote, probeRemote, "select CURRENT_TIMESTAMP from RDB$DATABASE");
    probeKey_ = std::make_unique<db::Statement>(remote, probeRemote,
                                                "select gen_id(SEQ_LOGKEY, 0) from RDB$DATABASE");
    probeActive_ = std::make_unique<db::Statement>(
        remote, probeRemote, "select MON$OLDEST_ACTIVE, CURRENT_TRANSACTION from MON$DATABASE");
    initSummaryStatements();
}

TSyncPass::~TSyncPass() = default;

void TSyncPass::showInfo(std::string text) {
    infoMessage = std::move(text);
    if (SyncInfoMessage) {
        SyncInfoMessage();
    }
}

void TSyncPass::Rollback() {
    for (db::Transaction* t : {&transLocal, &transRemote}) {
        db::rollbackQuietly(*t);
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
    dbLocal.executeImmediate(transLocal, "alter sequence SEQ_LOG_SUMMARY_KEY restart with 0");
    sqlLocal.setSql("update SYS_PARAM set LASTSUMKEY=0");
    sqlLocal.execute();
    if (lastUserTable_) {
        sqlLocal.setSql("delete from LOG_LASTUSER");
        sqlLocal.execute();
    }
}

void TSyncPass::ClearCache() {
    // Until the usage records are copied again, no key is known to be in the cache.
    summaryKeyLimit_ = 0;
    try {
        lastUserTable_ = EnsureLastUserTable(dbLocal);
        db::TransactionGuard work(transLocal);
        for (const auto& entry : ReplFields) {
            DeleteTable(entry.first);
        }
        ClearSummary();
        work.commit();
    } catch (const std::exception& e) {
        errMessage = e.what();
    }
}

void TSyncPass::ProbeServer() {
    SafePoint point;
    {
        db::TransactionGuard work(probeRemote);
        probeKey_->execute();
        point.key = probeKey_->field(0).asInt64();
        probeKey_->close();
        // The server's time stamps are whole milliseconds: a stamp read a millisecond
        // after the key is later than the stamp of every row whose key was taken before.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        probeStamp_->execute();
        point.stamp = probeStamp_->field(0).asDateTime();
        probeStamp_->close();
        work.commit();
    }
    int64_t oldestActive = 0;
    {
        // A transaction started only now: every transaction that stamped or keyed a row
        // before the reads above has a smaller number.
        db::TransactionGuard work(probeRemote);
        probeActive_->execute();
        oldestActive = probeActive_->field(0).asInt64();
        point.bound = probeActive_->field(1).asInt64();
        probeActive_->close();
        work.commit();
    }
    point.taken = std::chrono::steady_clock::now();
    pending_.push_back(point);
    // The newest point whose transactions have all ended (or that waited past the
    // patience for writers) is final.
    size_t finalCount = 0;
    for (size_t i = 0; i < pending_.size(); ++i) {
        if (pending_[i].bound <= oldestActive || point.taken - pending_[i].taken >= WriterPatience) {
            finalCount = i + 1;
        }
    }
    if (finalCount > 0) {
        const SafePoint& p = pending_[finalCount - 1];
        if (!haveSafeStamp_ || safeStamp_ < p.stamp) {
            safeStamp_ = p.stamp;
            haveSafeStamp_ = true;
        }
        finals_.push_back(p);
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(finalCount));
    }
    // A writer that never ends holds every later point back; the oldest ones go first,
    // which only delays the copy.
    constexpr size_t kMaxPoints = 4096;
    if (pending_.size() > kMaxPoints) {
        pending_.erase(pending_.begin());
    }
}

void TSyncPass::usageRecordsCopiedUpTo(TDateTime stamp) {
    // Every key taken before a final point's stamp belongs to a row stamped before it:
    // with the rows below `stamp` all copied, the point's keys are all in the cache.
    size_t use = 0;
    for (size_t i = 0; i < finals_.size(); ++i) {
        if (finals_[i].stamp <= stamp) {
            use = i + 1;
        }
    }
    if (use > 0) {
        summaryKeyLimit_ = std::max(summaryKeyLimit_, finals_[use - 1].key);
        finals_.erase(finals_.begin(), finals_.begin() + static_cast<std::ptrdiff_t>(use - 1));
    }
}

void TSyncPass::ReplicateAll() {
    tableResults.clear();
    if (!dbLocal.connected() || !dbRemote.connected()) {
        return;
    }
    try {
        ProbeServer();
    } catch (const db::DbError& e) {
        errMessage = e.what();
        return;
    }
    for (const auto& [table, columns] : ReplFields) {
        TTableSyncResult result;
        result.table = table;
        const auto began = std::chrono::steady_clock::now();
        try {
            db::TransactionGuard local(transLocal);
            db::TransactionGuard remote(transRemote);
            bool complete = false;
            result.rows = copyTable(table, columns, &complete);
            local.commit();
            remote.commit();
            if (complete && table == "LM_LOG") {
                usageRecordsCopiedUpTo(safeStamp_);
            }
        } catch (const db::DbError& e) {
            errMessage = e.what();
            result.error = e.what();
        }
        result.msec =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began)
                .count();
        tableResults.push_back(std::move(result));
        if (terminated()) {
            break;
        }
        if (Yield) {
            Yield();
        }
        if (terminated()) {
            break;
        }
    }
    try {
        db::TransactionGuard local(transLocal);
        db::TransactionGuard remote(transRemote);
        AlignSequence("SEQ_LOGKEY");
        local.commit();
        remote.commit();
    } catch (const db::DbError& e) {
        errMessage = e.what();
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
        // An existing row was updated, and the cache's trigger stamped it with the
        // cache's clock: write it again with the server's time stamp.
        for (const auto& k : t.keys) {
            t.remove.set(k, t.select.field(k).value());
        }
        t.remove.execute();
        copy(t.insert);
        t.insert.execute();
    }
}

bool TSyncPass::cachedAlready(TableStatements& t, TDateTime stamp) {
    for (const auto& k : t.keys) {
        t.existing.set(k, t.select.field(k).value());
    }
    t.existing.execute();
    const bool same = !t.existing.eof() && t.existing.field(0).asDateTime() == stamp;
    t.existing.close();
    return same;
}

int64_t TSyncPass::ReplicateTable(const std::string& table, const std::string& columns) {
    bool complete = false;
    return copyTable(table, columns, &complete);
}

int64_t TSyncPass::copyTable(const std::string& table, const std::string& columns, bool* complete) {
    *complete = false;
    TableStatements* t = nullptr;
    for (auto& candidate : tables_) {
        if (candidate->table == table) {
            t = candidate.get();
        }
    }
    if (t == nullptr) {
        throw Error("ReplicateTable: " + table);
    }
    if (!haveSafeStamp_) {
        // No point is known yet before which every server transaction has ended.
        return 0;
    }
    t->newest.execute();
    const TDateTime newest = t->newest.eof() ? TDateTime() : t->newest.field(0).asDateTime();
    t->newest.close();

    // The rows are read from just before the newest cached stamp (ties, and stamps
    // finer than a millisecond, are read again and skipped when cached unchanged) up
    // to, not including, the stamp before which every server transaction had ended.
    t->select.set("FROMTIME", newest.addMilliseconds(-1));
    t->select.set("TOTIME", safeStamp_);
    t->select.execute();
    if (t->select.eof()) {
        t->select.close();
        *complete = true;
        return 0;
    }
    const std::vector<std::string> cols = splitColumns(columns);
    const bool singleRow = t->keys.empty();
    const bool usageRecords = t->lmInsert != nullptr;
    int64_t maxKey = 0;
    if (usageRecords) {
        t->maxKey->execute();
        maxKey = t->maxKey->field(0).asInt64();
        t->maxKey->close();
    }
    int64_t rows = 0;
    std::vector<db::Value> values(cols.size());
    try {
        for (; !t->select.eof(); t->select.next()) {
            const TDateTime stamp = t->select.field("REPLTIME").asDateTime();
            if (stamp <= newest && cachedAlready(*t, stamp)) {
                continue;
            }
            if (usageRecords) {
                for (size_t i = 0; i < cols.size(); ++i) {
                    values[i] = t->select.field(static_cast<int>(i)).value();
                }
                const int64_t key = t->select.field(0).asInt64();
                (key > maxKey ? t->lmInsert : t->lmReplace)->add(values);
            } else {
                writeRow(*t, cols, singleRow);
            }
            ++rows;
            if (RowCopied) {
                RowCopied();
            }
            // A stop request is served at a row boundary: the rows in hand are kept
            // (they were read in stamp order) and the next pass goes on from them.
            if (terminated()) {
                break;
            }
        }
        *complete = t->select.eof();
        t->select.close();
        if (usageRecords) {
            t->lmInsert->flush();
            t->lmReplace->flush();
        }
    } catch (...) {
        if (usageRecords) {
            t->lmInsert->clear();
            t->lmReplace->clear();
        }
        throw;
    }
    return rows;
}

void TSyncPass::AlignSequence(const std::string& name) {
    sqlRemote.close();
    sqlRemote.setSql("select gen_id(" + name + ", 0) from rdb$database");
    sqlRemote.execute();
    const int64_t value = sqlRemote.field(0).asInt64();
    sqlRemote.close();
    dbLocal.executeImmediate(transLocal, "alter sequence " + name + " restart with " + std::to_string(value));
}

}  // namespace kova::engine
