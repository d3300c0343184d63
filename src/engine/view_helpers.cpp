/*
 * Turns session values into display text, builds pieces of SQL conditions, and reads session rows
 * for the reports, on one connection or on several at once. For a split read, planKeyRanges cuts
 * the session keys into ranges, readInRange runs the statement for one range on a thread with its
 * own attachment, readBatches packs the rows into batches, and SessionQueue carries those to the
 * calling thread, which finishes each record and passes it to the caller. An empty plan means the
 * unchanged statement runs in the source's own transaction. Threads are joined before an error is
 * rethrown, since they use the caller's locals by reference.
 */
#include "engine/view_helpers.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "core/text.h"
#include "db/attachment.h"
#include "db/server_store.h"
#include "db/statement.h"
#include "db/transaction.h"

namespace kova::engine {

// The order of the two times does not matter, because the absolute difference is used.
std::string FormatMinuteSpan(TDateTime start, TDateTime end) {
    if (start.isNone() || end.isNone()) {
        return "--";
    }
    // Whole part of (minutes + 0.99), in whole milliseconds.
    const int64_t ms = std::llabs(TDateTime::millisecondsBetween(start, end));
    // 59400 ms is 0.99 of a minute, so 599 ms gives 0 minutes and 600 ms gives 1.
    const int64_t m = (ms + 59400) / TDateTime::msPerMinute;
    std::string text;
    if (m < 60) {
        appendNumber(text, m, 10);
        text += "分";
    } else {
        // 125 minutes becomes 2 hours, padded to width 5, and 05 minutes, with two digits.
        appendNumber(text, m / 60, 5);
        text += "時間 ";
        appendNumber(text, m % 60, 2, 2);
        text += "分";
    }
    return text;
}

// A denial is tested first, so it wins over the rental flag and over InKey. After that, InKey 0
// means the session is still open.
std::string SessionStateText(const SUseStatus& session) {
    if (session.IsDenied) {
        return "拒否";
    }
    if (session.InKey == 0) {
        return session.IsRental ? "借用中" : "使用中";
    }
    return session.IsRental ? "借用済" : "使用済";
}

std::string DateTimeText(TDateTime t) {
    if (t.isNone()) {
        return {};
    }
    // As format("yyyy/mm/dd hh:nn:ss") gives it, without reading the pattern each time.
    const DateTimeParts p = t.parts();
    std::string text;
    text.reserve(19);
    appendNumber(text, p.year, 0, 4);
    text += '/';
    appendNumber(text, p.month, 0, 2);
    text += '/';
    appendNumber(text, p.day, 0, 2);
    text += ' ';
    appendNumber(text, p.hour, 0, 2);
    text += ':';
    appendNumber(text, p.minute, 0, 2);
    text += ':';
    appendNumber(text, p.second, 0, 2);
    return text;
}

std::string ApplyAliases(std::string text, const TAliasList& aliases) {
    for (const auto& [name, value] : aliases) {
        // An empty name would be found at every position without moving `from` on, and the loop
        // below would never end.
        if (name.empty()) {
            continue;
        }
        std::string out;
        size_t from = 0;
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, from)) {
            out.append(text, from, at - from);
            out += value;
            // The search goes on behind the match in the old text, so a value that contains its
            // own name is not replaced again: A=AA turns "A-A" into "AA-AA". Later aliases do see
            // the inserted text.
            from = at + name.size();
        }
        out.append(text, from, std::string::npos);
        text = std::move(out);
    }
    return text;
}

std::string ProductAlias(const std::string& name, const TAliasList& aliases) {
    for (const auto& [key, value] : aliases) {
        if (iequalsAscii(key, name)) {
            // The first matching line decides even when its value is empty; a later line for the
            // same name is not consulted.
            return value.empty() ? name : value;
        }
    }
    return name;
}

bool PassesRangeFilter(const SUseStatus& session, const TRangeFilter& frame) {
    if (frame.timeBand && !session.TimeRangeCheck(frame.beginTime, frame.endTime)) {
        return false;
    }
    // One shared weekday is enough. A session without a checkout time has an empty set and fails
    // whenever this filter is on.
    if (frame.weekFilter && (session.DayOfWeek & frame.sWeek) == 0) {
        return false;
    }
    return true;
}

void SubstitutePlaceholderUser(SUseStatus& session, const TUserOfPc& userOfPc) {
    if (session.UserID == kPlaceholderUser) {
        // Without a lookup function the placeholder becomes an empty user, just as for a PC the
        // lookup does not know.
        session.UserID = userOfPc ? userOfPc(session.PCID) : std::string();
    }
}

namespace {

// The places of the session columns in a statement's rows, found once per read, so
// that each row is read without looking its columns up by name.
struct SessionColumnPlaces {
    // These values index both `at` and the names in the constructor, so the two lists must keep
    // the same order and kCount must match their length.
    enum {
        IdKey,
        OutTime,
        InTime,
        ProductCode,
        Product,
        UserId,
        PcId,
        Counter,
        Rental,
        OutKey,
        InKey,
        Licences,
        ServerKey
    };
    static constexpr int kCount = 13;
    int at[kCount] = {};
    // True only when all the columns were located. Otherwise the readers fall back to
    // SUseStatus::ReadData, which also copes with rows that have no SERVERKEY.
    bool found = false;

    explicit SessionColumnPlaces(const db::Statement& statement) {
        static const char* const names[kCount] = {"IDKEY",  "OUTTIME",  "INTIME",   "PRODUCTCODE", "PRODUCT",
                                                  "USERID", "PCID",     "COUNTER",  "RENTAL",      "OUTKEY",
                                                  "INKEY",  "LICENCES", "SERVERKEY"};
        int matched = 0;
        for (int& a : at) {
            a = -1;
        }
        for (int i = 0; i < statement.fieldCount(); ++i) {
            for (int c = 0; c < kCount; ++c) {
                // Only the first column of a given name is taken. A repeated column therefore
                // cannot raise `matched`, which reaches kCount only when no name is missing.
                if (at[c] < 0 && statement.fieldName(i) == names[c]) {
                    at[c] = i;
                    ++matched;
                }
            }
        }
        found = matched == kCount;
    }

    // As SUseStatus::ReadData reads the row.
    void read(const db::Statement& row, SUseStatus& s) const {
        // Keep this in step with SUseStatus::ReadData: which of the two fills a record depends
        // only on the columns selected, and the results must agree.
        s.IdKey = row.field(at[IdKey]).asInt();
        s.STime = row.field(at[OutTime]).asDateTime();
        const db::Field& in = row.field(at[InTime]);
        s.ETime = in.isNull() ? TDateTime() : in.asDateTime();
        s.Product = row.field(at[Product]).asString();
        s.ProductCode = row.field(at[ProductCode]).asString();
        s.UserID = row.field(at[UserId]).asString();
        s.PCID = row.field(at[PcId]).asString();
        s.Count = row.field(at[Counter]).asInt();
        s.Licences = row.field(at[Licences]).asInt();
        s.RowCount = 0;
        const int rental = row.field(at[Rental]).asInt();
        s.IsRental = rental == 1;
        s.IsDenied = rental == -1;
        s.OutKey = row.field(at[OutKey]).asInt();
        s.InKey = row.field(at[InKey]).asInt();
        // No default is needed here, as `found` guarantees that the column exists.
        s.ServerKey = row.field(at[ServerKey]).asInt();
        s.Enabled = true;
        // Needs STime and ETime, so it comes after both are set.
        s.SetDayOfWeek();
        s.Next = nullptr;
    }
};

}  // namespace

bool ReadSessions(db::Statement& statement, const TUserOfPc& userOfPc, const TReportMonitor& monitor,
                  TProgressCounter& progress, const std::function<void(SUseStatus&&)>& take,
                  bool countLicences) {
    statement.execute();
    const SessionColumnPlaces places(statement);
    while (!statement.eof()) {
        if (monitor.stopRequested()) {
            // An early stop closes the statement here; after a full read it is left for the caller
            // to close or destroy.
            statement.close();
            return false;
        }
        SUseStatus record;
        if (places.found) {
            places.read(statement, record);
        } else {
            record.ReadData(statement);
        }
        SubstitutePlaceholderUser(record, userOfPc);
        // A stored count below 1 is raised to 1, so that each session weighs at least one licence.
        record.Licences = countLicences ? std::max(record.Licences, 1) : 1;
        take(std::move(record));
        progress.count();
        statement.next();
    }
    return true;
}

namespace {

// Sessions in a table below this many a reader are read by one.
constexpr int64_t kSessionsPerReader = 40000;
// A reader's page cache: it reads its range once, in key order (1 MB of 8 KB pages).
constexpr unsigned kReaderPageBuffers = 128;
// Records a reader hands over at a time, and batches waiting at most per reader.
constexpr size_t kBatchRows = 2048;
// With 8 readers the queue holds at most 32 batches, or 65,536 records, besides the batches still
// being filled or taken.
constexpr size_t kWaitingBatches = 4;

// The batches of records the readers have read and the reading thread has not taken
// yet, bounded so that a slow taker holds the readers back rather than the memory.
class SessionQueue {
  public:
    // running_ starts at the full number of readers, not at 0, so that a pop before the first
    // thread has begun waits instead of reporting the end.
    explicit SessionQueue(size_t readers) : running_(readers), limit_(readers * kWaitingBatches) {}

    // False when the read was stopped; the batch is then dropped.
    bool push(std::vector<SUseStatus>&& batch) {
        std::unique_lock lock(mutex_);
        // A stop also ends the wait, otherwise a reader facing a full queue would sleep on after
        // the taker has gone.
        room_.wait(lock, [&] { return stopped_ || batches_.size() < limit_; });
        if (stopped_) {
            return false;
        }
        batches_.push_back(std::move(batch));
        ready_.notify_one();
        return true;
    }
    // False once every reader has ended and every batch is taken (or the read stopped).
    bool pop(std::vector<SUseStatus>& batch) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return stopped_ || !batches_.empty() || running_ == 0; });
        // After a stop the batches still waiting are left untaken; after a normal end pop first
        // drains them and returns false only then.
        if (stopped_ || batches_.empty()) {
            return false;
        }
        batch = std::move(batches_.front());
        batches_.pop_front();
        room_.notify_one();
        return true;
    }
    // Wakes both sides, since readers may be waiting for room and the taker for a batch.
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        room_.notify_all();
        ready_.notify_all();
    }
    // A reader ended, with the error that ended it (the first one is kept; the others
    // stop reading).
    void finished(std::exception_ptr error) {
        // Each reader must call this exactly once, whether it succeeded or failed. Without the
        // call running_ never reaches 0 and pop could wait forever.
        std::lock_guard lock(mutex_);
        --running_;
        if (error && !error_) {
            error_ = error;
            stopped_ = true;
            room_.notify_all();
        }
        // Needed without an error too: the last reader to end may leave the queue empty, and the
        // taker must wake to see that.
        ready_.notify_all();
    }
    [[nodiscard]] std::exception_ptr error() {
        std::lock_guard lock(mutex_);
        return error_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable room_;
    std::deque<std::vector<SUseStatus>> batches_;
    size_t running_;
    size_t limit_;
    bool stopped_ = false;
    std::exception_ptr error_;
};

// The readers a read takes: the source's choice, or by the cores and the keys in use.
unsigned readerCount(const TReportSource& source, int64_t firstKey, int64_t lastKey, double share) {
    // An explicit choice skips the size estimate and is only capped at kMostKeyRanges.
    if (source.readers > 0) {
        return static_cast<unsigned>(std::min<size_t>(kMostKeyRanges, static_cast<size_t>(source.readers)));
    }
    // hardware_concurrency may return 0 when the number is unknown, hence the lower limit of 1.
    const unsigned cores =
        std::max(1U, std::min(static_cast<unsigned>(kMostKeyRanges), std::thread::hardware_concurrency()));
    // The span of keys stands in for the row count, so gaps count as sessions. Keys 1 to 200,000
    // with a share of 0.5 give 100,000 sessions and, divided by 40,000, at most 2 readers.
    const double sessions = static_cast<double>(lastKey - firstKey + 1) * std::clamp(share, 0.0, 1.0);
    const auto bySize = std::max<int64_t>(1, static_cast<int64_t>(sessions) / kSessionsPerReader);
    return static_cast<unsigned>(std::min<int64_t>(cores, bySize));
}

// How a read is split over ranges of the session keys: range i runs the statement
// with the keys from bounds[i - 1] up to bounds[i]; the first range has no lower bound
// and the last no upper one, so that every row falls in exactly one.
struct KeyRanges {
    // The inner borders only, one fewer than the texts. Both lists are empty when the read is not
    // to be split.
    std::vector<int64_t> bounds;
    std::vector<std::string> texts;  // the statement of each range

    [[nodiscard]] size_t count() const { return texts.size(); }
};

KeyRanges planKeyRanges(const TReportSource& source, const std::string& sql, double share) {
    KeyRanges ranges;
    const std::string upperSql = toUpperAscii(sql);
    // The range conditions are appended to the end of the text with AND, which needs an existing
    // WHERE and no ORDER BY behind it. Any other statement is read whole.
    if (source.readers == 1 || upperSql.find("WHERE") == std::string::npos ||
        upperSql.find("ORDER BY") != std::string::npos) {
        return ranges;
    }
    // The keys in use: from the lowest session key to the last key handed out.
    db::Statement keys(source.cache, source.transaction,
                       "select (select min(IDKEY) from LOG_SUMMARY), gen_id(SEQ_LOG_SUMMARY_KEY, 0) "
                       "from RDB$DATABASE");
    // gen_id with a step of 0 reads the sequence without advancing it. min gives null on an empty
    // table, which is taken as key 0 below.
    keys.execute();
    const int64_t firstKey = keys.field(0).isNull() ? 0 : keys.field(0).asInt64();
    const int64_t lastKey = keys.field(1).asInt64();
    keys.close();
    const unsigned readers = readerCount(source, firstKey, lastKey, share);
    if (readers <= 1 || lastKey <= firstKey) {
        return ranges;
    }
    for (unsigned i = 1; i < readers; ++i) {
        // Keys 1 to 100,000 with 4 readers give the bounds 25001, 50001 and 75001. With more
        // readers than keys some bounds repeat, which makes empty ranges but never reads a row
        // twice.
        ranges.bounds.push_back(firstKey + (lastKey - firstKey + 1) * i / readers);
    }
    for (unsigned i = 0; i < readers; ++i) {
        std::string text = sql;
        if (i > 0) {
            // The lower bound is inclusive and the upper one exclusive, so a key equal to a bound
            // belongs to the later range only. AND binds tighter than OR, so a statement passed in
            // must keep its alternatives in parentheses.
            text += "\nAND IDKEY >= :READFROM";
        }
        if (i + 1 < readers) {
            text += "\nAND IDKEY < :READTO";
        }
        ranges.texts.push_back(std::move(text));
    }
    return ranges;
}

// Runs range i of a read on an attachment of its own, in a read-only transaction of the
// source's kind, and hands the executed statement to `read`.
void readInRange(const TReportSource& source, const KeyRanges& ranges, size_t i,
                 const std::function<void(db::Statement&)>& bind,
                 const std::function<void(db::Statement&)>& read) {
    db::Attachment attachment;
    db::ConnectParams params = source.cache.params();
    params.pageBuffers = kReaderPageBuffers;
    attachment.attach(params);
    db::TransactionOptions options = source.transaction.options();
    // The other options are taken over from the source's transaction; only the access mode is
    // forced.
    options.access = db::Access::Read;
    db::Transaction transaction(attachment, options);
    transaction.start();
    {
        // The inner scope ends the statement's life before the transaction commits and the
        // attachment is detached.
        db::Statement q(attachment, transaction, ranges.texts[i]);
        if (bind) {
            // All ranges call the same `bind`, possibly at the same moment, so it must not change
            // shared state.
            bind(q);
        }
        // These two tests mirror those in planKeyRanges: each parameter is set only where the text
        // of that range contains it.
        if (i > 0) {
            q.set("READFROM", ranges.bounds[i - 1]);
        }
        if (i + 1 < ranges.count()) {
            q.set("READTO", ranges.bounds[i]);
        }
        q.execute();
        read(q);
        q.close();
    }
    transaction.commit();
    attachment.detach();
}

// Reads the sessions of an executed statement into records, handed over in batches
// until the rows end or the read is stopped.
void readBatches(db::Statement& q, SessionQueue& queue) {
    const SessionColumnPlaces places(q);
    std::vector<SUseStatus> batch;
    batch.reserve(kBatchRows);
    for (; !q.eof(); q.next()) {
        SUseStatus record;
        if (places.found) {
            places.read(q, record);
        } else {
            record.ReadData(q);
        }
        // The record goes over as read. Placeholder user and licence count are settled on the
        // calling thread, so the user lookup is not called from several threads.
        batch.push_back(std::move(record));
        if (batch.size() == kBatchRows) {
            // A refused batch means the read was stopped. Returning normally still lets
            // readInRange close the statement and commit.
            if (!queue.push(std::move(batch))) {
                return;
            }
            // The moved-from vector is replaced by a fresh one with its full capacity reserved.
            batch = {};
            batch.reserve(kBatchRows);
        }
    }
    if (!batch.empty()) {
        // The result can be ignored, because nothing is left to read either way.
        queue.push(std::move(batch));
    }
}

}  // namespace

size_t ReadInKeyRanges(const TReportSource& source, const std::string& sql,
                       const std::function<void(db::Statement&)>& bind,
                       const std::function<void(size_t range, db::Statement& rows)>& read, double share) {
    const KeyRanges ranges = planKeyRanges(source, sql, share);
    if (ranges.count() <= 1) {
        db::Statement q(source.cache, source.transaction, sql);
        if (bind) {
            bind(q);
        }
        q.execute();
        read(0, q);
        q.close();
        return 1;
    }
    std::vector<std::thread> threads;
    // Sized before any thread starts, so each thread writes only its own slot and no lock is
    // needed.
    std::vector<std::exception_ptr> errors(ranges.count());
    for (size_t i = 0; i < ranges.count(); ++i) {
        // `i` is captured by value because the loop goes on changing it. The references stay valid
        // since the threads are joined before this function returns.
        threads.emplace_back([&, i] {
            try {
                readInRange(source, ranges, i, bind, [&](db::Statement& q) { read(i, q); });
            } catch (...) {
                // An exception that left the thread function would terminate the program, so it is
                // kept here and rethrown after the joins.
                errors[i] = std::current_exception();
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // When several ranges failed, the error of the lowest one is reported.
    for (const auto& e : errors) {
        if (e) {
            std::rethrow_exception(e);
        }
    }
    return ranges.count();
}

namespace {

std::string_view withoutTrailingBlanks(std::string_view text) {
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

bool ReadSessions(const TReportSource& source, const std::string& sql,
                  const std::function<void(db::Statement&)>& bind, TProgressCounter& progress,
                  const std::function<void(SUseStatus&&)>& take, double share) {
    // The unsplit read, on the calling thread and the source's own connection.
    auto alone = [&] {
        db::Statement q(source.cache, source.transaction, sql);
        if (bind) {
            bind(q);
        }
        return ReadSessions(q, source.userOfPc, source.monitor, progress, take, source.countLicences);
    };
    const KeyRanges ranges = planKeyRanges(source, sql, share);
    if (ranges.count() <= 1) {
        return alone();
    }
    const unsigned readers = static_cast<unsigned>(ranges.count());
    SessionQueue queue(readers);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < readers; ++i) {
        threads.emplace_back([&, i] {
            std::exception_ptr error;
            try {
                readInRange(source, ranges, i, bind, [&](db::Statement& q) { readBatches(q, queue); });
            } catch (...) {
                error = std::current_exception();
            }
            // Placed after the try block so that it is reached on success and on failure alike.
            queue.finished(error);
        });
    }
    bool complete = true;
    std::exception_ptr failure;
    try {
        std::vector<SUseStatus> batch;
        // Ends when the readers are done, when one of them failed, or when a stop request cleared
        // `complete`.
        while (complete && queue.pop(batch)) {
            for (SUseStatus& record : batch) {
                if (source.monitor.stopRequested()) {
                    complete = false;
                    break;
                }
                SubstitutePlaceholderUser(record, source.userOfPc);
                record.Licences = source.countLicences ? std::max(record.Licences, 1) : 1;
                take(std::move(record));
                progress.count();
            }
        }
    } catch (...) {
        // Errors from `take` or the user lookup are held back, because destroying a thread that
        // has not been joined terminates the program.
        failure = std::current_exception();
    }
    // Must come before the joins: after an early end a reader may be blocked in push on a full
    // queue, and join would then wait forever.
    queue.stop();
    for (auto& t : threads) {
        t.join();
    }
    // An error on this thread takes precedence over one from a reader.
    if (failure) {
        std::rethrow_exception(failure);
    }
    // A reader's error makes pop return false while `complete` is still true. Without this check a
    // partial read would be reported as a full one.
    if (const std::exception_ptr error = queue.error()) {
        std::rethrow_exception(error);
    }
    return complete;
}

bool NarrowToPeriod(const TReportSource& source, TDateTime begin, TDateTime end, double* share) {
    if (share != nullptr) {
        *share = 1.0;
    }
    if (!source.narrowReads) {
        return false;
    }
    db::Statement q(source.cache, source.transaction,
                    "select first 1 OUTTIME from LOG_SUMMARY where OUTTIME is not null order by OUTTIME");
    q.execute();
    // Without any checkout on record there is no history to measure, so the read narrows and the
    // share stays 1.
    if (q.eof()) {
        q.close();
        return source.narrowReads;
    }
    const TDateTime first = q.field(0).asDateTime();
    q.close();
    const int64_t kept = TDateTime::millisecondsBetween(first, end);
    const int64_t asked = TDateTime::millisecondsBetween(begin, end);
    // The history is measured up to the end of the period, and the period must cover less than a
    // quarter of it: against 400 days, 99 days narrow the read and 100 do not. A period ending at
    // or before the first checkout narrows too. For 40 of 400 days the share is 0.1.
    const bool narrow = source.narrowReads && (kept <= 0 || asked * 4 < kept);
    // A read by the time indexes takes about the period's part of the sessions; one in
    // storage order goes over all of them.
    if (share != nullptr && narrow && kept > 0) {
        *share = std::min(1.0, static_cast<double>(std::max<int64_t>(asked, 0)) / static_cast<double>(kept));
    }
    return narrow;
}

int CompareAsSql(std::string_view a, std::string_view b) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        // Compared as unsigned, since UTF-8 bytes above 0x7F would sort before ASCII where char is
        // signed.
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    // The rest of the longer one against the blanks the shorter one is padded with.
    const std::string_view rest = a.size() > common ? a.substr(common) : b.substr(common);
    // The sign when the longer text sorts last. A rest byte below the blank reverses it: "AB"
    // comes after "AB" plus a tab, as 9 is less than 32. For equal lengths the rest is empty and
    // the sign is not used.
    const int longer = a.size() > common ? 1 : -1;
    for (const char c : rest) {
        const auto x = static_cast<unsigned char>(c);
        if (x != ' ') {
            return x < ' ' ? -longer : longer;
        }
    }
    return 0;
}

std::string TimeColumn(std::string_view column, bool indexed) {
    return indexed ? std::string(column) : "(" + std::string(column) + "+0)";
}

std::string ProductCondition(std::string_view prefix, const std::vector<std::string>& products,
                             SqlCondition& into) {
    constexpr size_t kListedProducts = 4;
    // Beyond four products nothing is added to `into`, and the caller must drop the rows of other
    // products itself. An empty list goes on to InList and matches no row.
    if (products.size() > kListedProducts) {
        return "1=1";
    }
    return "PRODUCT IN " + InList(prefix, products, into);
}

TProductIndex::TProductIndex(const std::vector<std::string>& names) {
    for (size_t i = 0; i < names.size(); ++i) {
        // Names that differ only in trailing blanks share one entry, which lists their positions
        // in ascending order.
        at_[std::string(withoutTrailingBlanks(names[i]))].push_back(i);
    }
}

const std::vector<size_t>& TProductIndex::find(std::string_view product) const {
    const auto it = at_.find(std::string(withoutTrailingBlanks(product)));
    // none_ gives unknown products a lasting empty list to refer to; the returned reference is
    // valid only as long as the index itself.
    return it == at_.end() ? none_ : it->second;
}

std::string InList(std::string_view prefix, const std::vector<std::string>& values, SqlCondition& into) {
    if (values.empty()) {
        return "(NULL)";
    }
    std::string text = "(";
    for (size_t i = 0; i < values.size(); ++i) {
        const std::string name = std::string(prefix) + std::to_string(i);
        text += (i ? ",:" : ":") + name;
        // The parameter is stored without its colon. Lists that go into the same condition need
        // different prefixes, or their parameter names would collide.
        into.params.emplace_back(name, values[i]);
    }
    return text + ")";
}

std::map<int32_t, TServerLabel> ReadServerLabels(db::Attachment& cache, db::Transaction& transaction) {
    std::map<int32_t, TServerLabel> servers;
    // Checked first because a select naming a missing table or column would fail; either case
    // gives an empty map.
    if (!db::hasColumn(cache, transaction, "LICSERVER", "SERVERKEY")) {
        return servers;
    }
    db::Statement q(cache, transaction, "select SERVERKEY, NAME, TIMEZONE from LICSERVER order by SERVERKEY");
    for (q.execute(); !q.eof(); q.next()) {
        const int32_t key = q.field("SERVERKEY").asInt();
        const db::Field& zone = q.field("TIMEZONE");
        servers[key] = {key, q.field("NAME").asString(), zone.isNull() ? std::string() : zone.asString()};
    }
    q.close();
    return servers;
}

std::string ServerName(const std::map<int32_t, TServerLabel>& servers, int32_t key) {
    const auto it = servers.find(key);
    // An unknown key yields an empty name and adds no entry to the map.
    return it == servers.end() ? std::string() : it->second.name;
}

std::string FoldedKey(std::string_view text) {
    return toLowerAscii(text);
}

}  // namespace kova::engine
