#include "collector/usage_store.h"

#include <algorithm>
#include <string_view>

#include "collector/notice_mail.h"
#include "core/event_sink.h"
#include "core/text.h"
#include "db/db_error.h"
#include "db/lm_log_writer.h"
#include "db/product_store.h"
#include "db/server_store.h"
#include "db/statement.h"
#include "db/tdbmodule.h"
#include "db/transaction_guard.h"

namespace kova::collector {

namespace {

// Records sent to the database in one go: one round trip for their keys, then blocks
// of rows (db::RowBatch::kMaxRows each).
constexpr size_t kBatchRecords = 256;

// The value of the named column in a row in table order.
db::Value& column(std::vector<db::Value>& row, std::string_view name) {
    const auto it = std::find_if(db::kLmLogColumns.begin(), db::kLmLogColumns.end(),
                                 [&](const char* c) { return name == c; });
    // For a name that is not in the list the index is the number of columns, so at() throws for a
    // row of that length instead of writing to a wrong value.
    return row.at(static_cast<size_t>(it - db::kLmLogColumns.begin()));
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
    // No row means the column does not exist, and NULL that it has no character length. Callers
    // pass the width they used so far as the fallback.
    if (q.eof() || q.field(0).isNull()) {
        return fallback;
    }
    return static_cast<size_t>(q.field(0).asInt());
}

// A checkout adds and a checkin takes away, so OUT, OUT, IN sums to 1. The comparison is exact,
// and other statuses give 0.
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
    return db::hasColumn(att, tr, table, column);
}

int64_t LicencesInUse(db::Attachment& att, db::Transaction& tr, const std::string& product, TDateTime since,
                      bool counted, std::optional<int32_t> server) {
    // Event order: a checkin read before its checkout would be lost.
    db::Statement usage(att, tr,
                        std::string("SELECT USERPC, COUNTER, ") + (counted ? "LICENCES" : "1") +
                            " AS LICENCES FROM LM_LOG WHERE (PRODUCT=:PRODUCT) AND (LOGTIME > :LOGTIME) " +
                            (server ? "AND (SERVERKEY = :SERVERKEY) " : "") + "ORDER BY LOGKEY");
    usage.set("PRODUCT", product);
    usage.set("LOGTIME", since);
    if (server) {
        usage.set("SERVERKEY", *server);
    }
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
    : dm_(dm), back_(backLogInfo), events_(events), pass_(dm.dbLocal) {}

// Defined here because the header only declares Statement and LmLogWriter, and the unique_ptr
// members need the complete types to delete them.
TUsageStore::~TUsageStore() = default;

db::Transaction& TUsageStore::work() {
    if (!open_) {
        throw kova::Error("収集処理が開始されていません (no collection pass is open)");
    }
    return open_->transaction();
}

void TUsageStore::lock() {
    auto& tr = work();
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
        // Each server has its own row (ID = its key): passes of two servers never wait
        // for each other.
        db::Statement q(dm_.dbLocal, tr,
                        "select DEVICE, INODE, FILESIZE, HEADSIZE, HEADHASH, LINES from LOG_SOURCE "
                        "where ID = :ID with lock");
        q.set("ID", serverKey_);
        q.execute();
        if (q.eof()) {
            q.close();
            db::Statement ins(dm_.dbLocal, tr, "insert into LOG_SOURCE (ID) values (:ID)");
            ins.set("ID", serverKey_);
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
    // A pass left open (neither ended nor aborted) wrote nothing that may stay.
    AbortPass();
    open_ = std::make_unique<db::TransactionGuard>(pass_);
    auto& tr = work();
    busy_ = false;
    const bool servers = HasColumn(dm_.dbLocal, tr, "LOG_LOG", "SERVERKEY");
    if (servers != hasServers_) {
        // A schema upgraded while the service ran: the statements take the column now.
        writer_.reset();
        nextKey_.reset();
        hasServers_ = servers;
    }
    if (!hasServers_ && serverKey_ != db::kFirstServerKey) {
        throw kova::Error(
            "LogRead: データベースが古い版のため、2 台目以降のライセンスサーバーは収集できません "
            "(kova_admin upgrade で更新してください)");
    }
    try {
        lock();
    } catch (const PassBusyError&) {
        busy_ = true;
        throw;
    }
    rows_.clear();
    current_ = -1;
    waiting_.clear();
    lastKey_ = 0;
    refused_ = 0;
    keptKeys_.clear();
    db::Statement q(dm_.dbLocal, tr,
                    std::string("select PIDTIME, PID, LINES, LOGKEY, LASTDATE from LOG_LOG ") +
                        (hasServers_ ? "where SERVERKEY = :SERVERKEY " : "") + "order by PIDTIME, PID");
    if (hasServers_) {
        q.set("SERVERKEY", serverKey_);
    }
    for (q.execute(); !q.eof(); q.next()) {
        rows_.push_back({q.field("PIDTIME").asDateTime(), q.field("PID").asInt(), q.field("LINES").asInt(),
                         q.field("LOGKEY").asInt(), q.field("LASTDATE").asDateTime()});
    }
    current_ = static_cast<int>(rows_.size()) - 1;

    codeWidth_ = columnWidth(dm_.dbLocal, tr, "LM_LOG", "PRODUCTCODE", codeWidth_);
    const bool licences = HasColumn(dm_.dbLocal, tr, "LM_LOG", "LICENCES");
    if (writer_ && licences != hasLicences_) {
        writer_.reset();  // the schema was upgraded while the service ran
    }
    if (!licences && !licencesReported_) {
        licencesReported_ = true;
        events_.error(
            "LogRead: データベースが古い版のため、複数ライセンスの使用数は 1 として記録されます "
            "(kova_admin upgrade で更新してください)");
    }
    hasLicences_ = licences;
    productWidth_ = columnWidth(dm_.dbLocal, tr, "LM_LOG", "PRODUCT", productWidth_);

    // The products are read in the pass's own transaction, on the database its rows go
    // to: a product it adds is committed with them.
    products_.clear();
    productKeyWidth_ = columnWidth(dm_.dbLocal, tr, "PRODUCT", "PRODUCT", productKeyWidth_);
    {
        db::Statement p(dm_.dbLocal, tr, "select PRODUCT from PRODUCT");
        for (p.execute(); !p.eof(); p.next()) {
            products_.insert(toUpperAscii(p.field("PRODUCT").asString()));
        }
    }
    for (const std::string& name : std::set<std::string>(unconfirmed_)) {
        if (products_.count(toUpperAscii(name)) != 0 || addProduct(name)) {
            unconfirmed_.erase(name);
        }
    }

    if (!nextKey_) {
        nextKey_ = std::make_unique<db::Statement>(
            dm_.dbLocal, tr, "select GEN_ID(SEQ_LOGKEY, cast(:N as bigint)) from RDB$DATABASE");
        activate_ = std::make_unique<db::Statement>(
            dm_.dbLocal, tr, "UPDATE LM_LOG SET CONTENT='ACTIVATED' WHERE LOGKEY=:LOGKEY");
        updateRow_ = std::make_unique<db::Statement>(
            dm_.dbLocal, tr,
            std::string(
                "update LOG_LOG set LINES=:LINES, LASTDATE=:LASTDATE where PIDTIME=:PIDTIME and PID=:PID") +
                (hasServers_ ? " and SERVERKEY=:SERVERKEY" : ""));
    }
    if (!writer_) {
        writer_ = std::make_unique<db::LmLogWriter>(dm_.dbLocal, tr, db::LmLogWriter::Mode::Insert,
                                                    db::LmLogWriter::ReplTime::Default,
                                                    db::LmLogWriter::Missing{!hasLicences_, !hasServers_});
    }
}

int32_t TUsageStore::CurrentLines() const {
    return current_ >= 0 ? rows_[static_cast<size_t>(current_)].lines : 0;
}

// The pointer goes into rows_, so it must not be kept across AddServerStart or BeginPass, which
// change that vector.
const StartRow* TUsageStore::Current() const {
    return current_ >= 0 ? &rows_[static_cast<size_t>(current_)] : nullptr;
}

// All rows are tried with the exact time before any is tried one second later, so an exact match
// wins. For 10:00:00 a row at 10:00:01 is accepted, one at 09:59:59 is not. When nothing matches,
// the current row stays as it was.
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
    db::Statement ins(dm_.dbLocal, work(),
                      hasServers_ ? "insert into LOG_LOG (PIDTIME, PID, LINES, LOGKEY, LASTDATE, SERVERKEY) "
                                    "values (:PIDTIME, :PID, :LINES, :LOGKEY, :LASTDATE, :SERVERKEY)"
                                  : "insert into LOG_LOG (PIDTIME, PID, LINES, LOGKEY, LASTDATE) "
                                    "values (:PIDTIME, :PID, :LINES, :LOGKEY, :LASTDATE)");
    if (hasServers_) {
        ins.set("SERVERKEY", serverKey_);
    }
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
    if (hasServers_) {
        updateRow_->set("SERVERKEY", serverKey_);
    }
    updateRow_->execute();
}

// The row stays current afterwards; another one takes over through FindServerStart or
// AddServerStart.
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
        // The row that starts exactly at pidTime is included. The current row plays no part here.
        if (row.pidTime >= pidTime) {
            row.lines = lines;
            row.lastDate = lastDate;
            updateRow(row);
        }
    }
}

void TUsageStore::WriteUsageRecord(const TLogInfo& info, int32_t lineNo) {
    const TDateTime when = LogInfoToDateTime(info);
    db::LmLogRecord rec;
    rec.logTime = when;
    rec.serverId = utf8Left(info.serverID, 20);
    rec.procId = utf8Left(info.procID, 20);
    rec.status = utf8Left(info.status, 20);
    rec.counter = counterOf(info.status);
    rec.productCode = utf8Left(info.productCode, codeWidth_);
    rec.product = utf8Left(info.product, productWidth_);
    rec.userPc = utf8Left(info.userPC, 80);
    rec.userId = utf8Left(info.userID, 40);
    rec.pcId = utf8Left(info.pcID, 40);
    rec.content = utf8Left(info.content, 200);
    rec.licences = std::clamp(info.licences, 1, 32767);
    rec.serverKey = serverKey_;
    WaitingRecord w;
    w.values = rec.values();
    // The date parts as the line gave them.
    column(w.values, "L_YEAR") = db::Value(int64_t{info.year});
    column(w.values, "L_MONTH") = db::Value(int64_t{info.month});
    column(w.values, "L_DAY") = db::Value(int64_t{info.day});
    column(w.values, "L_WEEK") = db::Value(int64_t{info.week});
    column(w.values, "L_HOUR") = db::Value(int64_t{info.hour});
    column(w.values, "L_MINUTE") = db::Value(int64_t{info.minute});
    column(w.values, "L_SECOND") = db::Value(int64_t{info.second});
    w.lineNo = lineNo;
    w.content = rec.content;
    w.serial = ++serial_;
    waiting_.push_back(std::move(w));

    if (lineNo != 0 && (info.status == "IN" || info.status == "OUT")) {
        // The group outlives a pass (as back_ does); others may only have cleared it.
        if (group_.size() > static_cast<size_t>(back_.GetCount())) {
            group_.erase(group_.begin(), group_.end() - back_.GetCount());
        }
        if (back_.Same(info, 1)) {
            back_.Add(info, 0);
            group_.push_back({serial_, 0});
            if (back_.IsActivate()) {
                try {
                    markActivated();
                } catch (const db::DbError& e) {
                    if (!e.isRowFault()) {
                        throw;
                    }
                    events_.error(std::to_string(lineNo) + ": " + e.what());
                    events_.error(utf8Left(info.content, 200));
                }
            }
        } else {
            back_.Clear();
            group_.clear();
            back_.Add(info, 0);
            group_.push_back({serial_, 0});
        }
    }
    if (waiting_.size() >= kBatchRecords) {
        Flush();
    }
}

void TUsageStore::markActivated() {
    // The group's records still waiting are sent marked; those sent already are marked
    // in the database.
    for (GroupMember& m : group_) {
        const auto it = std::find_if(waiting_.begin(), waiting_.end(),
                                     [&](const WaitingRecord& w) { return w.serial == m.serial; });
        if (it != waiting_.end()) {
            column(it->values, "CONTENT") = db::Value(std::string("ACTIVATED"));
            it->content = "ACTIVATED";
        } else if (m.key != 0) {
            activate_->set("LOGKEY", m.key);
            activate_->execute();
        }
    }
}

void TUsageStore::Flush() {
    if (waiting_.empty()) {
        return;
    }
    std::vector<WaitingRecord> records;
    records.swap(waiting_);
    const auto n = static_cast<int64_t>(records.size());
    // The keys of all the records at once: the sequence moves by their number, so they
    // follow each other whatever other writers take in between.
    nextKey_->set("N", n);
    nextKey_->execute();
    const auto firstKey = static_cast<int32_t>(nextKey_->field(0).asInt64() - n + 1);
    nextKey_->close();
    for (int64_t i = 0; i < n; ++i) {
        column(records[static_cast<size_t>(i)].values, "LOGKEY") = db::Value(int64_t{firstKey + i});
    }
    std::set<size_t> refused;
    try {
        for (const auto& r : records) {
            writer_->add(r.values);
        }
        writer_->flush();
    } catch (const db::DbError& e) {
        writer_->clear();
        if (!e.isRowFault()) {
            // The database itself failed (a lost connection, a full disk, an I/O error):
            // no line can be stored until the cause is gone. The pass ends with one error
            // and the resume point stays at the last commit.
            throw;
        }
        refused = resendAlone(records, firstKey);
    }
    // A refused record has no key: its number stays unused.
    const auto keyAt = [&](size_t i) {
        return refused.count(i) != 0 ? 0 : firstKey + static_cast<int32_t>(i);
    };
    const uint64_t firstSerial = records.front().serial;
    for (GroupMember& m : group_) {
        if (m.serial >= firstSerial && m.serial <= records.back().serial) {
            m.key = keyAt(static_cast<size_t>(m.serial - firstSerial));
        }
    }
    lastKey_ = keyAt(records.size() - 1);
    if (keepKeys_) {
        for (size_t i = 0; i < records.size(); ++i) {
            keptKeys_.push_back(keyAt(i));
        }
    }
}

std::set<size_t> TUsageStore::resendAlone(const std::vector<WaitingRecord>& records, int32_t firstKey) {
    // Blocks before the failing one are written; the failing block wrote nothing.
    std::set<size_t> refused;
    std::set<int64_t> written;
    {
        db::Statement q(dm_.dbLocal, work(), "select LOGKEY from LM_LOG where LOGKEY between :A and :B");
        q.set("A", int64_t{firstKey});
        q.set("B", int64_t{firstKey} + static_cast<int64_t>(records.size()) - 1);
        for (q.execute(); !q.eof(); q.next()) {
            written.insert(q.field(0).asInt64());
        }
    }
    for (size_t i = 0; i < records.size(); ++i) {
        const int64_t key = int64_t{firstKey} + static_cast<int64_t>(i);
        if (written.count(key) != 0) {
            continue;
        }
        try {
            writer_->add(records[i].values);
            writer_->flush();
        } catch (const db::DbError& e) {
            writer_->clear();
            if (!e.isRowFault()) {
                throw;
            }
            ++refused_;
            refused.insert(i);
            events_.error(std::to_string(records[i].lineNo) + ": " + e.what());
            events_.error(records[i].content);
        }
    }
    return refused;
}

int32_t TUsageStore::LastKey() {
    Flush();
    return lastKey_;
}

void TUsageStore::EnsureProduct(const std::string& display) {
    const std::string key = toUpperAscii(display);
    if (display.empty() || products_.count(key) != 0) {
        return;
    }
    addProduct(utf8Left(display, productKeyWidth_));
    products_.insert(key);
}

bool TUsageStore::addProduct(const std::string& name) {
    // A product is the site's, met by the passes of every server that serves it. Its row
    // belongs to this pass (committed or undone with the rows that name it), but another
    // server's pass that is adding the same product at the same time makes the insert
    // fail at once (no-wait; the failed statement alone is undone). The product is then
    // there or on its way, and this pass goes on without waiting for that one; should
    // that one give up, the next pass adds the product.
    try {
        db::ProductStore(dm_.dbLocal).addWithin(work(), name);
        return true;
    } catch (const db::DbError& e) {
        if (!e.isLockConflict() && e.sqlCode() != -803) {
            throw;
        }
        unconfirmed_.insert(name);
        return false;
    }
}

void TUsageStore::SaveFingerprint(const TLogFingerprint& file, int32_t lines) {
    if (!hasSource_.value_or(false)) {
        return;
    }
    db::Statement up(dm_.dbLocal, work(),
                     "update LOG_SOURCE set DEVICE=:DEVICE, INODE=:INODE, FILESIZE=:FILESIZE, "
                     "HEADSIZE=:HEADSIZE, HEADHASH=:HEADHASH, LINES=:LINES where ID = :ID");
    up.set("ID", serverKey_);
    up.set("DEVICE", static_cast<int64_t>(file.device));
    up.set("INODE", static_cast<int64_t>(file.inode));
    up.set("FILESIZE", file.size);
    up.set("HEADSIZE", static_cast<int64_t>(file.headSize));
    up.set("HEADHASH", file.headHash);
    up.set("LINES", static_cast<int64_t>(lines));
    up.execute();
    fingerprint_ = StoredFingerprint{file, lines};
}

void TUsageStore::Checkpoint(const std::function<void()>& committed) {
    EndPass();
    if (committed) {
        committed();
    }
    open_ = std::make_unique<db::TransactionGuard>(pass_);
    // Between the commit and the new lock another pass may have taken the log over from
    // this point on: this pass then ends with what it committed.
    lock();
}

void TUsageStore::EndPass() {
    Flush();
    work();  // a pass is open
    open_->commit();
    open_.reset();
}

void TUsageStore::AbortPass() {
    waiting_.clear();
    if (writer_) {
        writer_->clear();
    }
    open_.reset();  // rolls back
}

void TUsageStore::AbandonConnections() {
    dm_.dbLocal.abortConnection();
    dm_.dbRemote.abortConnection();
}

}  // namespace kova::collector
