#include "collector/usage_store.h"

#include <algorithm>

#include "collector/notice_mail.h"
#include "core/event_sink.h"
#include "core/text.h"
#include "db/db_error.h"
#include "db/statement.h"
#include "db/tdbmodule.h"

namespace kova::collector {

namespace {

// LICENCES from schema step 1.12 on; a database the tool has not upgraded yet gets the
// rows without it (each then counts one licence).
std::string insertLmLogSql(bool licences) {
    return std::string(
               "INSERT INTO LM_LOG (LOGKEY, LOGTIME, L_YEAR, L_MONTH, L_DAY, L_WEEK, L_HOUR, L_MINUTE, "
               "L_SECOND, TIMEOFDAY, SERVERID, PROCID, STATUS, COUNTER, PRODUCTCODE, PRODUCT, USERPC, "
               "USERID, PCID, CONTENT") +
           (licences ? ", LICENCES" : "") +
           ") VALUES "
           "(:LOGKEY,:LOGTIME,:L_YEAR,:L_MONTH,:L_DAY,:L_WEEK,:L_HOUR,:L_MINUTE,:L_SECOND,:TIMEOFDAY,"
           ":SERVERID,:PROCID,:STATUS,:COUNTER,:PRODUCTCODE,:PRODUCT,:USERPC,:USERID,:PCID,:CONTENT" +
           (licences ? ",:LICENCES" : "") + ")";
}

// The width in characters of a text column as the database has it: feature and product
// names are 20 characters before schema step 1.10 and 30 after it, and the service
// may write to a database the tool has not upgraded yet. Values are cut to fit rather
// than refused, so no usage line is lost for a long name.
size_t columnWidth(db::Attachment& att, db::Transaction& tr, const char* table, const char* column,
                   size_t fallback) {
    db::Statement q(att, tr,
                    "select F.RDB$CHARACTER_LENGTH from RDB$RELATION_FIELDS R "
                    "join RDB$FIELDS F on F.RDB$FIELD_NAME = R.RDB$FIELD_SOURCE "
                    "where R.RDB$RELATION_NAME = :T and R.RDB$FIELD_NAME = :C");
    q.set("T", std::string(table));
    q.set("C", std::string(column));
    q.execute();
    if (q.eof() || q.field(0).isNull()) {
        return fallback;
    }
    return static_cast<size_t>(q.field(0).asInt());
}

int counterOf(const std::string& status) {
    if (status == "IN") {
        return -1;
    }
    if (status == "OUT") {
        return 1;
    }
    return 0;
}

}  // namespace

bool HasColumn(db::Attachment& att, db::Transaction& tr, const char* table, const char* column) {
    db::Statement q(att, tr,
                    "select 1 from RDB$RELATION_FIELDS where RDB$RELATION_NAME = :T and RDB$FIELD_NAME = :C");
    q.set("T", std::string(table));
    q.set("C", std::string(column));
    q.execute();
    return !q.eof();
}

int64_t LicencesInUse(db::Attachment& att, db::Transaction& tr, const std::string& product, TDateTime since) {
    const bool counted = HasColumn(att, tr, "LM_LOG", "LICENCES");
    // Event order: a checkin read before its checkout would be lost.
    db::Statement usage(att, tr,
                        std::string("SELECT USERPC, COUNTER, ") + (counted ? "LICENCES" : "1") +
                            " AS LICENCES FROM LM_LOG WHERE (PRODUCT=:PRODUCT) AND (LOGTIME > :LOGTIME) "
                            "ORDER BY LOGKEY");
    usage.set("PRODUCT", product);
    usage.set("LOGTIME", since);
    std::vector<UsageChange> rows;
    for (usage.execute(); !usage.eof(); usage.next()) {
        rows.push_back({usage.field("USERPC").asString(), usage.field("COUNTER").asInt64(),
                        usage.field("LICENCES").asInt64()});
    }
    return CountLicencesInUse(rows);
}

PassBusyError::PassBusyError()
    : kova::Error("別の収集処理が実行中です (another collection pass is running)") {}

TUsageStore::TUsageStore(db::TDBModule& dm, TBackLogInfo& backLogInfo, EventSink& events)
    : dm_(dm), back_(backLogInfo), events_(events) {}

TUsageStore::~TUsageStore() = default;

void TUsageStore::lock() {
    auto& tr = dm_.transLocalUpdate;
    if (!hasSource_) {
        db::Statement q(dm_.dbLocal, tr,
                        "select 1 from RDB$RELATIONS where RDB$RELATION_NAME = 'LOG_SOURCE'");
        q.execute();
        hasSource_ = !q.eof();
        q.close();
        if (!*hasSource_) {
            events_.error(
                "LogRead: データベースが古い版のため、同時に動く収集処理の排他とログファイルの識別は"
                "行われません (kova_admin upgrade で更新してください)");
        }
    }
    fingerprint_.reset();
    if (!*hasSource_) {
        return;
    }
    // A no-wait transaction: a row another pass holds refuses the lock at once. The row
    // is added by the first pass; two first passes at once collide on its key.
    try {
        db::Statement q(dm_.dbLocal, tr,
                        "select DEVICE, INODE, FILESIZE, HEADSIZE, HEADHASH, LINES from LOG_SOURCE "
                        "where ID = 1 with lock");
        q.execute();
        if (q.eof()) {
            q.close();
            db::Statement ins(dm_.dbLocal, tr, "insert into LOG_SOURCE (ID) values (1)");
            ins.execute();
            return;
        }
        if (!q.field("HEADHASH").isNull()) {
            StoredFingerprint fp;
            fp.file.device = static_cast<uint64_t>(q.field("DEVICE").asInt64());
            fp.file.inode = static_cast<uint64_t>(q.field("INODE").asInt64());
            fp.file.size = q.field("FILESIZE").asInt64();
            fp.file.headSize = q.field("HEADSIZE").asInt();
            fp.file.headHash = q.field("HEADHASH").asString();
            fp.lines = q.field("LINES").asInt();
            fingerprint_ = fp;
        }
        q.close();
    } catch (const db::DbError& e) {
        if (e.isLockConflict() || e.sqlCode() == -803) {
            throw PassBusyError();
        }
        throw;
    }
}

void TUsageStore::BeginPass() {
    auto& tr = dm_.transLocalUpdate;
    tr.ensureStarted();
    busy_ = false;
    try {
        lock();
    } catch (const PassBusyError&) {
        busy_ = true;
        throw;
    }
    rows_.clear();
    current_ = -1;
    db::Statement q(dm_.dbLocal, tr,
                    "select PIDTIME, PID, LINES, LOGKEY, LASTDATE from LOG_LOG order by PIDTIME, PID");
    for (q.execute(); !q.eof(); q.next()) {
        rows_.push_back({q.field("PIDTIME").asDateTime(), q.field("PID").asInt(), q.field("LINES").asInt(),
                         q.field("LOGKEY").asInt(), q.field("LASTDATE").asDateTime()});
    }
    current_ = static_cast<int>(rows_.size()) - 1;

    codeWidth_ = columnWidth(dm_.dbLocal, tr, "LM_LOG", "PRODUCTCODE", codeWidth_);
    const bool licences = HasColumn(dm_.dbLocal, tr, "LM_LOG", "LICENCES");
    if (insert_ && licences != hasLicences_) {
        insert_.reset();  // the schema was upgraded while the service ran
    }
    if (!licences && !licencesReported_) {
        licencesReported_ = true;
        events_.error(
            "LogRead: データベースが古い版のため、複数ライセンスの使用数は 1 として記録されます "
            "(kova_admin upgrade で更新してください)");
    }
    hasLicences_ = licences;
    productWidth_ = columnWidth(dm_.dbLocal, tr, "LM_LOG", "PRODUCT", productWidth_);

    products_.clear();
    if (!dm_.transRemoteRead.active()) {
        dm_.transRemoteRead.start();
    }
    productKeyWidth_ = columnWidth(dm_.dbRemote, dm_.transRemoteRead, "PRODUCT", "PRODUCT", productKeyWidth_);
    db::Statement p(dm_.dbRemote, dm_.transRemoteRead, "select PRODUCT from PRODUCT");
    for (p.execute(); !p.eof(); p.next()) {
        products_.insert(toUpperAscii(p.field("PRODUCT").asString()));
    }

    if (!nextKey_) {
        nextKey_ = std::make_unique<db::Statement>(dm_.dbLocal, tr,
                                                   "select GEN_ID(SEQ_LOGKEY, 1) from RDB$DATABASE");
        activate_ = std::make_unique<db::Statement>(
            dm_.dbLocal, tr, "UPDATE LM_LOG SET CONTENT='ACTIVATED' WHERE LOGKEY=:LOGKEY");
        updateRow_ = std::make_unique<db::Statement>(
            dm_.dbLocal, tr,
            "update LOG_LOG set LINES=:LINES, LASTDATE=:LASTDATE where PIDTIME=:PIDTIME and PID=:PID");
    }
    if (!insert_) {
        insert_ = std::make_unique<db::Statement>(dm_.dbLocal, tr, insertLmLogSql(hasLicences_));
    }
}

int32_t TUsageStore::CurrentLines() const {
    return current_ >= 0 ? rows_[static_cast<size_t>(current_)].lines : 0;
}

const StartRow* TUsageStore::Current() const {
    return current_ >= 0 ? &rows_[static_cast<size_t>(current_)] : nullptr;
}

const StartRow* TUsageStore::FindServerStart(int32_t pid, TDateTime pidTime) {
    for (TDateTime t : {pidTime, pidTime.addSeconds(1)}) {
        for (size_t i = 0; i < rows_.size(); ++i) {
            if (rows_[i].pid == pid && rows_[i].pidTime == t) {
                current_ = static_cast<int>(i);
                return &rows_[i];
            }
        }
    }
    return nullptr;
}

void TUsageStore::AddServerStart(TDateTime pidTime, int32_t pid, int32_t lines, int32_t logkey,
                                 TDateTime lastDate) {
    db::Statement ins(dm_.dbLocal, dm_.transLocalUpdate,
                      "insert into LOG_LOG (PIDTIME, PID, LINES, LOGKEY, LASTDATE) "
                      "values (:PIDTIME, :PID, :LINES, :LOGKEY, :LASTDATE)");
    ins.set("PIDTIME", pidTime);
    ins.set("PID", pid);
    ins.set("LINES", lines);
    ins.set("LOGKEY", logkey);
    ins.set("LASTDATE", lastDate);
    ins.execute();
    StartRow row{pidTime, pid, lines, logkey, lastDate};
    auto it = std::upper_bound(rows_.begin(), rows_.end(), row, [](const StartRow& a, const StartRow& b) {
        return a.pidTime < b.pidTime || (a.pidTime == b.pidTime && a.pid < b.pid);
    });
    const auto index = it - rows_.begin();
    rows_.insert(it, row);
    current_ = static_cast<int>(index);
}

void TUsageStore::updateRow(const StartRow& row) {
    updateRow_->set("LINES", row.lines);
    updateRow_->set("LASTDATE", row.lastDate);
    updateRow_->set("PIDTIME", row.pidTime);
    updateRow_->set("PID", row.pid);
    updateRow_->execute();
}

void TUsageStore::CloseServerStart(int32_t lines, TDateTime lastDate) {
    SaveResumePoint(lines, lastDate);
}

void TUsageStore::SaveResumePoint(int32_t lines, TDateTime lastDate) {
    if (current_ < 0) {
        // A header-less log in an empty database gets its start row when its first
        // record is stored; before that there is no row to keep a position in.
        return;
    }
    StartRow& row = rows_[static_cast<size_t>(current_)];
    row.lines = lines;
    row.lastDate = lastDate;
    updateRow(row);
}

void TUsageStore::SaveResumePointFrom(TDateTime pidTime, int32_t lines, TDateTime lastDate) {
    for (StartRow& row : rows_) {
        if (row.pidTime >= pidTime) {
            row.lines = lines;
            row.lastDate = lastDate;
            updateRow(row);
        }
    }
}

int32_t TUsageStore::WriteUsageRecord(const TLogInfo& info, int32_t lineNo) {
    try {
        nextKey_->execute();
        const auto key = static_cast<int32_t>(nextKey_->field(0).asInt64());
        nextKey_->close();
        const TDateTime when = LogInfoToDateTime(info);
        db::Statement& ins = *insert_;
        ins.set("LOGKEY", key);
        ins.set("LOGTIME", when);
        ins.set("L_YEAR", info.year);
        ins.set("L_MONTH", info.month);
        ins.set("L_DAY", info.day);
        ins.set("L_WEEK", info.week);
        ins.set("L_HOUR", info.hour);
        ins.set("L_MINUTE", info.minute);
        ins.set("L_SECOND", info.second);
        ins.set("TIMEOFDAY", when);
        ins.set("SERVERID", utf8Left(info.serverID, 20));
        ins.set("PROCID", utf8Left(info.procID, 20));
        ins.set("STATUS", utf8Left(info.status, 20));
        ins.set("COUNTER", counterOf(info.status));
        ins.set("PRODUCTCODE", utf8Left(info.productCode, codeWidth_));
        ins.set("PRODUCT", utf8Left(info.product, productWidth_));
        ins.set("USERPC", utf8Left(info.userPC, 80));
        ins.set("USERID", utf8Left(info.userID, 40));
        ins.set("PCID", utf8Left(info.pcID, 40));
        ins.set("CONTENT", utf8Left(info.content, 200));
        if (hasLicences_) {
            ins.set("LICENCES", std::clamp(info.licences, 1, 32767));
        }
        ins.execute();

        if (lineNo != 0 && (info.status == "IN" || info.status == "OUT")) {
            if (back_.Same(info, 1)) {
                back_.Add(info, key);
                if (back_.IsActivate()) {
                    for (int i = 0; i < back_.GetCount(); ++i) {
                        activate_->set("LOGKEY", back_.GetLogInfo(i)->logkey);
                        activate_->execute();
                    }
                }
            } else {
                back_.Clear();
                back_.Add(info, key);
            }
        }
        return key;
    } catch (const db::DbError& e) {
        if (e.isConnectionLost()) {
            throw;  // no line can be stored any more: the pass ends with one error
        }
        events_.error(std::to_string(lineNo) + ": " + e.what());
        events_.error(utf8Left(info.content, 200));
        return 0;
    }
}

void TUsageStore::EnsureProduct(const std::string& display) {
    const std::string key = toUpperAscii(display);
    if (display.empty() || products_.count(key) != 0) {
        return;
    }
    dm_.transRemoteUpdate.ensureStarted();
    db::Statement ins(dm_.dbRemote, dm_.transRemoteUpdate, "insert into PRODUCT (PRODUCT) values (:PRODUCT)");
    ins.set("PRODUCT", utf8Left(display, productKeyWidth_));
    ins.execute();
    products_.insert(key);
}

void TUsageStore::SaveFingerprint(const TLogFingerprint& file, int32_t lines) {
    if (!hasSource_.value_or(false)) {
        return;
    }
    db::Statement up(dm_.dbLocal, dm_.transLocalUpdate,
                     "update LOG_SOURCE set DEVICE=:DEVICE, INODE=:INODE, FILESIZE=:FILESIZE, "
                     "HEADSIZE=:HEADSIZE, HEADHASH=:HEADHASH, LINES=:LINES where ID = 1");
    up.set("DEVICE", static_cast<int64_t>(file.device));
    up.set("INODE", static_cast<int64_t>(file.inode));
    up.set("FILESIZE", file.size);
    up.set("HEADSIZE", static_cast<int64_t>(file.headSize));
    up.set("HEADHASH", file.headHash);
    up.set("LINES", static_cast<int64_t>(lines));
    up.execute();
    fingerprint_ = StoredFingerprint{file, lines};
}

void TUsageStore::Checkpoint() {
    EndPass();
    dm_.transLocalUpdate.start();
    // Between the commit and the new lock another pass may have taken the log over from
    // this point on: this pass then ends with what it committed.
    lock();
}

void TUsageStore::EndPass() {
    dm_.transLocalUpdate.commit();
    if (dm_.transRemoteUpdate.active()) {
        dm_.transRemoteUpdate.commit();
    }
}

void TUsageStore::AbortPass() {
    if (dm_.transLocalUpdate.active()) {
        dm_.transLocalUpdate.rollback();
    }
    if (dm_.transRemoteUpdate.active()) {
        dm_.transRemoteUpdate.rollback();
    }
}

}  // namespace kova::collector
