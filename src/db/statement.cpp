/*
 * Prepares and runs one SQL statement through Firebird's client interfaces, with parameters set by
 * name and columns read by name. The text is parsed when it is set, while preparation waits for
 * the first execution and is repeated when the connection's generation has changed. Each execution
 * converts the parameter values into an input message, then opens a cursor or runs directly, and
 * decodes the current row from one output buffer into fields. Cursors and prepared handles are
 * tied to a transaction serial and a connection generation, which decide whether they can still be
 * closed on the server or only released here.
 */
#include "db/statement.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/error.h"
#include "core/text.h"
#include "db/attachment.h"
#include "db/db_error.h"
#include "db/firebird_api.h"
#include "db/sql_params.h"
#include "db/transaction.h"

namespace kova::db {

using detail::check;
using detail::status;

namespace {

// Firebird counts dates from 1858-11-17, the date-time value from 1899-12-30.
constexpr int64_t kIscDateOffset = 15018;
constexpr int64_t kMsPerDay = 86'400'000;

constexpr unsigned kCharSetNone = 0;
// Columns of this character set hold raw bytes, so their trailing blanks and zeros are kept when a
// row is decoded.
constexpr unsigned kCharSetOctets = 1;

bool isText(unsigned type) {
    return type == SQL_TEXT || type == SQL_VARYING;
}

// Message offsets are plain byte positions, so values are copied with memcpy instead of being read
// through a cast pointer that might be misaligned.
template <class T>
T load(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// T sets how many bytes are written, so callers name it explicitly to match the slot in the
// message.
template <class T>
void store(unsigned char* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

ISC_DATE toIscDate(TDateTime dt) {
    int64_t ms = dt.milliseconds();
    // Rounds down for negative values too: -1 ms gives day -1, where plain division would give 0.
    // The time of day can then always be counted forward from midnight.
    int64_t days = ms >= 0 ? ms / kMsPerDay : -((-ms + kMsPerDay - 1) / kMsPerDay);
    return static_cast<ISC_DATE>(days + kIscDateOffset);
}

ISC_TIME toIscTime(TDateTime dt) {
    int64_t ms = dt.milliseconds() % kMsPerDay;
    // The remainder of a negative value is negative. -1 ms becomes 86399999, the last millisecond
    // of the day that toIscDate chose, and is returned as 863999990.
    if (ms < 0) {
        ms += kMsPerDay;
    }
    return static_cast<ISC_TIME>(ms * 10);
}

TDateTime fromIsc(ISC_DATE date, ISC_TIME time) {
    // The engine keeps tenths of milliseconds; round to whole milliseconds.
    const int64_t ms = (static_cast<int64_t>(time) + 5) / 10;
    // Rounding may reach the next day: a time of 863999995 gives 86400000 ms, a full day, and the
    // sum carries it into the date.
    return TDateTime::fromMilliseconds((static_cast<int64_t>(date) - kIscDateOffset) * kMsPerDay + ms);
}

// Changes only ASCII letters, independent of the locale; bytes of multi-byte characters pass
// through unchanged.
std::string upper(std::string_view s) {
    std::string r(s);
    for (char& c : r) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return r;
}

// Clears the pointer as well, so a second call does nothing.
void releaseMeta(Firebird::IMessageMetadata*& m) {
    if (m != nullptr) {
        m->release();
        m = nullptr;
    }
}

}  // namespace

// The attachment is given this object's address. Nothing is prepared yet; the constructor only
// parses the text.
Statement::Statement(Attachment& attachment, Transaction& transaction, std::string sql)
    : attachment_(&attachment), transaction_(&transaction) {
    attachment_->registerStatement(this);
    setSql(std::move(sql));
}

Statement::~Statement() {
    if (attachment_ != nullptr) {
        // The server handle is given up while the statement is still registered with its
        // attachment.
        unprepare();
        attachment_->unregisterStatement(this);
    }
}

// Drops the old preparation and resets every parameter to NULL. Names are stored once, with a
// separate list that leads from positions to names: for ID, NAME, ID the names are {ID, NAME} and
// the positions {0, 1, 0}.
void Statement::setSql(std::string sql) {
    unprepare();
    sql_ = std::move(sql);
    ParsedSql parsed = parseNamedParameters(sql_);
    paramNames_.clear();
    nameIndex_.clear();
    positionName_.clear();
    for (auto& name : parsed.names) {
        // emplace() leaves an existing entry alone and returns it, so a repeated name gets the
        // index of its first occurrence.
        auto [it, added] = nameIndex_.emplace(name, paramNames_.size());
        if (added) {
            paramNames_.push_back(name);
        }
        positionName_.push_back(it->second);
    }
    paramValues_.assign(paramNames_.size(), Value{});
    parsedSql_ = std::move(parsed.sql);
}

void Statement::setTransaction(Transaction& transaction) {
    // The cursor has to be closed before the pointer changes, because close() compares its serial
    // with the transaction that opened it. The preparation itself is kept.
    close();
    transaction_ = &transaction;
}

// Gives up everything that came from the engine but keeps the text, the names and the parameter
// values, so the statement can be prepared again. The cursor goes first because it belongs to the
// prepared statement.
void Statement::unprepare() {
    close();
    releaseMeta(inDescribed_);
    releaseMeta(inMeta_);
    releaseMeta(outMeta_);
    inShape_.clear();
    inOffsets_.clear();
    described_.clear();
    if (stmt_ != nullptr) {
        bool freed = false;
        if (attachment_ != nullptr && attachment_->connected() &&
            attachment_->generation() == preparedGeneration_) {
            auto& st = status();
            // A successful free() also gives up the interface reference. When it fails, or when
            // the connection is gone or has been replaced, release() drops the reference instead.
            // The error is not raised, which lets the destructor use this path.
            stmt_->free(&st);
            freed = !(st.getState() & Firebird::IStatus::STATE_ERRORS);
        }
        if (!freed) {
            stmt_->release();
        }
        stmt_ = nullptr;
    }
    columns_.clear();
    columnIndex_.clear();
    fields_.clear();
}

void Statement::ensurePrepared() {
    if (attachment_ == nullptr) {
        throw kova::Error("The database connection of the statement is gone");
    }
    // A handle from an earlier generation belongs to a connection that no longer exists, even if
    // the attachment is connected again.
    if (stmt_ != nullptr && preparedGeneration_ == attachment_->generation() && attachment_->connected()) {
        return;
    }
    prepare();
}

void Statement::prepare() {
    unprepare();
    if (!attachment_->connected()) {
        throw kova::Error("The database connection is not open");
    }
    if (!transaction_->active()) {
        throw kova::Error("The transaction is not active");
    }
    auto& st = status();
    Firebird::IStatement* s = attachment_->handle()->prepare(
        &st, transaction_->handle(), static_cast<unsigned>(parsedSql_.size()), parsedSql_.c_str(), 3,
        Firebird::IStatement::PREPARE_PREFETCH_METADATA);
    // Checked before the handle is stored, so a failed prepare leaves stmt_ null.
    check(st);
    stmt_ = s;
    // Recorded at once, because unprepare() needs it to free the handle if a later step fails.
    preparedGeneration_ = attachment_->generation();

    hasCursor_ = (stmt_->getFlags(&st) & Firebird::IStatement::FLAG_HAS_CURSOR) != 0;
    check(st);
    inDescribed_ = stmt_->getInputMetadata(&st);
    check(st);
    const unsigned inCount = inDescribed_->getCount(&st);
    check(st);
    // The engine counts each "?", the parser only those it wrote itself. "A = ? AND B = :B" gives
    // 2 against 1 and is refused, since the first position has no name to take a value from.
    if (inCount != positionName_.size()) {
        unprepare();
        throw kova::Error("The statement has positional parameters; name every parameter: " + sql_);
    }
    described_.resize(inCount);
    // These are the types the engine expects; buildInput() starts from them and replaces them
    // according to the values given.
    for (unsigned i = 0; i < inCount; ++i) {
        Described& d = described_[i];
        d.type = inDescribed_->getType(&st, i);
        d.length = inDescribed_->getLength(&st, i);
        d.charSet = inDescribed_->getCharSet(&st, i);
        d.scale = inDescribed_->getScale(&st, i);
        check(st);
    }

    outMeta_ = stmt_->getOutputMetadata(&st);
    check(st);
    const unsigned outCount = outMeta_->getCount(&st);
    check(st);
    columns_.resize(outCount);
    for (unsigned i = 0; i < outCount; ++i) {
        Column& c = columns_[i];
        const char* alias = outMeta_->getAlias(&st, i);
        check(st);
        c.name = upper(alias != nullptr ? alias : "");
        c.type = outMeta_->getType(&st, i);
        c.subType = outMeta_->getSubType(&st, i);
        c.scale = outMeta_->getScale(&st, i);
        c.offset = outMeta_->getOffset(&st, i);
        c.nullOffset = outMeta_->getNullOffset(&st, i);
        c.length = outMeta_->getLength(&st, i);
        c.charSet = outMeta_->getCharSet(&st, i);
        check(st);
        columnIndex_.emplace(c.name, i);  // the first of equal names wins
    }
    // Room for a single row, which each fetch overwrites.
    outBuffer_.assign(outMeta_->getMessageLength(&st), 0);
    check(st);
    // Until the first row is decoded, the fields are present but hold default values.
    fields_.assign(outCount, Field{});
}

size_t Statement::paramIndex(std::string_view name) {
    auto it = nameIndex_.find(upper(name));
    if (it == nameIndex_.end()) {
        throw kova::Error("Unknown parameter " + std::string(name) + " in: " + sql_);
    }
    return it->second;
}

bool Statement::hasParam(std::string_view name) {
    return nameIndex_.count(upper(name)) != 0;
}

// The set() overloads and setNull() end here. The value is only stored; it reaches the engine at
// the next execute(), at every position that uses the name.
void Statement::setValue(std::string_view name, Value value) {
    paramValues_[paramIndex(name)] = std::move(value);
}
void Statement::setNull(std::string_view name) {
    setValue(name, Value{});
}
void Statement::set(std::string_view name, int64_t value) {
    setValue(name, value);
}
void Statement::set(std::string_view name, double value) {
    setValue(name, value);
}
void Statement::set(std::string_view name, std::string value) {
    setValue(name, std::move(value));
}
void Statement::set(std::string_view name, TDateTime value) {
    setValue(name, value);
}
void Statement::set(std::string_view name, const Value& value) {
    setValue(name, value);
}

void Statement::clearParams() {
    // The names stay known; only their values go back to NULL.
    std::fill(paramValues_.begin(), paramValues_.end(), Value{});
}

// Needs a prepared statement. A first pass works out the shape, the metadata and offsets are
// rebuilt if it differs from the last one, and a final pass writes the values, which happens on
// each execution.
void Statement::buildInput() {
    auto& st = status();
    const size_t n = positionName_.size();
    // The shape of each position: the type our value is passed as, and its length. The
    // message is built again only when the shape changes, which for a statement run in a
    // loop is almost never: the scratch vector and the described types are kept.
    std::vector<unsigned>& shape = shapeScratch_;
    // Four numbers for each position: type, length, character set and scale.
    shape.resize(n * 4);
    for (size_t i = 0; i < n; ++i) {
        const Described& d = described_[i];
        const Value& v = paramValues_[positionName_[i]];
        unsigned type = d.type, length = d.length, charSet = d.charSet, scale = 0;
        if (std::holds_alternative<int64_t>(v) && d.type == SQL_BOOLEAN) {
            length = 1;
        } else if (std::holds_alternative<int64_t>(v)) {
            // Integers travel as 64-bit values whatever the width of the target column, and the
            // engine converts them.
            type = SQL_INT64;
            length = 8;
        } else if (std::holds_alternative<double>(v)) {
            type = SQL_DOUBLE;
            length = 8;
        } else if (const auto* s = std::get_if<std::string>(&v)) {
            if (d.type == SQL_BLOB) {
                type = SQL_BLOB;
                // The message holds the id of the blob, not its text.
                length = sizeof(ISC_QUAD);
            } else {
                type = SQL_VARYING;
                // Using at least the declared width keeps the shape steady: for a 20-byte column,
                // strings of 5 and 12 bytes both give 20, while one of 25 gives 25 and causes a
                // rebuild. The 1 keeps an empty string from asking for zero length.
                length = std::max<unsigned>(
                    {static_cast<unsigned>(s->size()), isText(d.type) ? d.length : 0u, 1u});
                charSet = isText(d.type) ? d.charSet : kCharSetNone;
            }
        } else if (std::holds_alternative<TDateTime>(v)) {
            // A target that is neither DATE nor TIME gets the full timestamp.
            type = (d.type == SQL_TYPE_DATE || d.type == SQL_TYPE_TIME) ? d.type : SQL_TIMESTAMP;
            length = type == SQL_TIMESTAMP ? 8 : 4;
        } else {
            // A NULL keeps the described type. For an INTEGER column the shape therefore changes
            // when a NULL follows a number, and the message is built again.
            scale = static_cast<unsigned>(d.scale);
        }
        shape[i * 4] = type;
        shape[i * 4 + 1] = length;
        shape[i * 4 + 2] = charSet;
        shape[i * 4 + 3] = scale;
    }

    // inMeta_ is null after each new preparation, which forces a build even if the shape is equal.
    if (inMeta_ == nullptr || shape != inShape_) {
        // The builder starts as a copy of the described metadata, so properties not set below keep
        // the engine's values.
        Firebird::IMetadataBuilder* builder = inDescribed_->getBuilder(&st);
        check(st);
        try {
            for (size_t i = 0; i < n; ++i) {
                const auto idx = static_cast<unsigned>(i);
                const unsigned type = shape[i * 4];
                builder->setType(&st, idx, type | 1);  // every parameter may be NULL
                check(st);
                if (type == SQL_BLOB) {
                    builder->setSubType(&st, idx, isc_blob_text);
                    check(st);
                } else if (type == SQL_VARYING) {
                    builder->setCharSet(&st, idx, shape[i * 4 + 2]);
                    check(st);
                }
                if (type == SQL_INT64) {
                    // The value is a whole number. With the described scale of a NUMERIC(18,2)
                    // column, a 5 would be read as 0.05.
                    builder->setScale(&st, idx, 0);
                    check(st);
                }
                builder->setLength(&st, idx, shape[i * 4 + 1]);
                check(st);
            }
            Firebird::IMessageMetadata* meta = builder->getMetadata(&st);
            check(st);
            // The old metadata is released only once the new one exists, so a failed build leaves
            // it in place.
            releaseMeta(inMeta_);
            inMeta_ = meta;
        } catch (...) {
            builder->release();
            throw;
        }
        builder->release();
        inShape_ = shape;
        inBuffer_.assign(inMeta_->getMessageLength(&st), 0);
        check(st);
        // Two offsets for each position: the data first, then the NULL indicator.
        inOffsets_.resize(n * 2);
        for (size_t i = 0; i < n; ++i) {
            const auto idx = static_cast<unsigned>(i);
            inOffsets_[i * 2] = inMeta_->getOffset(&st, idx);
            inOffsets_[i * 2 + 1] = inMeta_->getNullOffset(&st, idx);
            check(st);
        }
    }

    for (size_t i = 0; i < n; ++i) {
        unsigned char* data = inBuffer_.data() + inOffsets_[i * 2];
        unsigned char* nullFlag = inBuffer_.data() + inOffsets_[i * 2 + 1];
        const Value& v = paramValues_[positionName_[i]];
        // -1 marks a NULL. The data bytes of that position are then left as they were, because the
        // indicator overrules them.
        store<short>(nullFlag, std::holds_alternative<std::monostate>(v) ? -1 : 0);
        if (const auto* iv = std::get_if<int64_t>(&v)) {
            if (inShape_[i * 4] == SQL_BOOLEAN) {
                *data = *iv != 0 ? 1 : 0;
            } else {
                store<int64_t>(data, *iv);
            }
        } else if (const auto* dv = std::get_if<double>(&v)) {
            store<double>(data, *dv);
        } else if (const auto* sv = std::get_if<std::string>(&v)) {
            if (inShape_[i * 4] == SQL_BLOB) {
                // Creates a new blob on each execution and puts its id into the message.
                writeBlob(*sv, data);
            } else {
                // A VARYING value is a two-byte length followed by the bytes, without a
                // terminating zero.
                store<uint16_t>(data, static_cast<uint16_t>(sv->size()));
                std::memcpy(data + 2, sv->data(), sv->size());
            }
        } else if (const auto* tv = std::get_if<TDateTime>(&v)) {
            switch (inShape_[i * 4]) {
                case SQL_TYPE_DATE:
                    store<ISC_DATE>(data, toIscDate(*tv));
                    break;
                case SQL_TYPE_TIME:
                    store<ISC_TIME>(data, toIscTime(*tv));
                    break;
                default:
                    // A timestamp is the date followed directly by the time.
                    store<ISC_DATE>(data, toIscDate(*tv));
                    store<ISC_TIME>(data + sizeof(ISC_DATE), toIscTime(*tv));
            }
        }
    }
}

void Statement::execute() {
    if (!transaction_->active()) {
        throw kova::Error("The transaction is not active");
    }
    ensurePrepared();
    // Ends the result of an earlier execution before its parameters are overwritten.
    close();
    if (!positionName_.empty()) {
        buildInput();
    }
    auto& st = status();
    // Read after buildInput(), which may have replaced both the metadata and the buffer.
    Firebird::IMessageMetadata* in = positionName_.empty() ? nullptr : inMeta_;
    void* inBuf = positionName_.empty() ? nullptr : inBuffer_.data();
    if (hasCursor_) {
        cursor_ = stmt_->openCursor(&st, transaction_->handle(), in, inBuf, outMeta_, 0);
        check(st);
        // Lets close() notice later that the transaction which opened the cursor has ended.
        cursorSerial_ = transaction_->serial();
        // Fetches the first row right away, so after execute() the end flag already tells whether
        // there is one.
        next();
        return;
    }
    // Output columns without a cursor mean a single row, as EXECUTE PROCEDURE returns it. It
    // arrives in outBuffer_ with the call itself.
    const bool hasRow = !columns_.empty();
    stmt_->execute(&st, transaction_->handle(), in, inBuf, hasRow ? outMeta_ : nullptr,
                   hasRow ? outBuffer_.data() : nullptr);
    check(st);
    if (hasRow) {
        decodeRow();
        eof_ = false;
    } else {
        eof_ = true;
    }
}

void Statement::next() {
    // Also the normal end after a single row delivered without a cursor: the next step finds no
    // cursor and reports the end.
    if (cursor_ == nullptr) {
        eof_ = true;
        return;
    }
    auto& st = status();
    const int r = cursor_->fetchNext(&st, outBuffer_.data());
    check(st);
    if (r == Firebird::IStatus::RESULT_OK) {
        decodeRow();
        eof_ = false;
    } else {
        eof_ = true;
        // The cursor is closed as soon as the rows run out, without waiting for the caller. The
        // fields keep the last row.
        close();
        eof_ = true;
    }
}

// May be called at any time, with or without an open cursor. The preparation stays, so the
// statement can be executed again.
void Statement::close() {
    if (cursor_ != nullptr) {
        // A cursor whose transaction has ended was closed by the engine with it.
        const bool live = attachment_ != nullptr && attachment_->connected() &&
                          attachment_->generation() == preparedGeneration_ && transaction_->active() &&
                          transaction_->serial() == cursorSerial_;
        bool closed = false;
        if (live) {
            auto& st = status();
            cursor_->close(&st);
            closed = !(st.getState() & Firebird::IStatus::STATE_ERRORS);
        }
        // A successful close() has already given up the reference. If it was not tried or failed,
        // release() does so, and the error is not raised.
        if (!closed) {
            cursor_->release();
        }
        cursor_ = nullptr;
    }
    eof_ = true;
}

uint64_t Statement::rowsAffected() {
    if (stmt_ == nullptr) {
        return 0;
    }
    auto& st = status();
    const ISC_UINT64 n = stmt_->getAffectedRecords(&st);
    check(st);
    return n;
}

bool Statement::hasField(std::string_view name) const {
    return columnIndex_.count(upper(name)) != 0;
}

// The reference points into fields_, so the next row changes what it shows and a new preparation
// makes it invalid.
const Field& Statement::field(std::string_view name) const {
    auto it = columnIndex_.find(upper(name));
    if (it == columnIndex_.end()) {
        throw kova::Error("Field " + std::string(name) + " not found");
    }
    return fields_[it->second];
}

// Turns the row in outBuffer_ into fields, one for each column. Text blobs are fetched here as
// well, which takes further calls to the engine within the current transaction.
void Statement::decodeRow() {
    const unsigned char* buf = outBuffer_.data();
    for (size_t i = 0; i < columns_.size(); ++i) {
        const Column& c = columns_[i];
        if (load<short>(buf + c.nullOffset) != 0) {
            fields_[i] = Field{};
            continue;
        }
        const unsigned char* p = buf + c.offset;
        Value v;
        // Exact numerics arrive as integers with a negative power of ten: 12345 with scale -2
        // becomes 123.45 as a double. Without decimals the value stays an integer.
        auto scaled = [&](int64_t raw) -> Value {
            if (c.scale >= 0) {
                return raw;
            }
            return static_cast<double>(raw) / std::pow(10.0, -c.scale);
        };
        switch (c.type) {
            case SQL_TEXT: {
                std::string s(reinterpret_cast<const char*>(p), c.length);
                if (c.charSet != kCharSetOctets) {
                    // CHAR values come blank-padded to the column width (in bytes).
                    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) {
                        s.pop_back();
                    }
                }
                v = std::move(s);
                break;
            }
            case SQL_VARYING:
                // The first two bytes give the actual length, so trailing blanks that were stored
                // are kept.
                v = std::string(reinterpret_cast<const char*>(p + 2), load<uint16_t>(p));
                break;
            case SQL_SHORT:
                v = scaled(load<int16_t>(p));
                break;
            case SQL_LONG:
                v = scaled(load<int32_t>(p));
                break;
            case SQL_INT64:
                v = scaled(load<int64_t>(p));
                break;
            case SQL_FLOAT:
                v = static_cast<double>(load<float>(p));
                break;
            case SQL_DOUBLE:
            case SQL_D_FLOAT:
                v = load<double>(p);
                break;
            case SQL_TIMESTAMP:
                v = fromIsc(load<ISC_DATE>(p), load<ISC_TIME>(p + sizeof(ISC_DATE)));
                break;
            case SQL_TYPE_DATE:
                // A date alone reads as midnight of that day.
                v = fromIsc(load<ISC_DATE>(p), 0);
                break;
            case SQL_TYPE_TIME:
                // A time alone has no date to add, so it falls on day zero of the date-time value.
                v = TDateTime::fromMilliseconds((static_cast<int64_t>(load<ISC_TIME>(p)) + 5) / 10);
                break;
            case SQL_BOOLEAN:
                v = static_cast<int64_t>(*p != 0);
                break;
            case SQL_BLOB:
                v = readBlob(p);
                break;
            default:
                break;  // types the system never stores read as NULL
        }
        fields_[i] = Field(std::move(v));
    }
}

// Reads the whole blob into memory. The transaction has to be active, because the id is opened
// through it.
std::string Statement::readBlob(const void* blobId) {
    ISC_QUAD id;
    std::memcpy(&id, blobId, sizeof id);
    auto& st = status();
    Firebird::IBlob* blob = attachment_->handle()->openBlob(&st, transaction_->handle(), &id, 0, nullptr);
    check(st);
    std::string out;
    char chunk[32768];
    for (;;) {
        unsigned got = 0;
        const int r = blob->getSegment(&st, sizeof chunk, chunk, &got);
        // RESULT_SEGMENT means that the segment is larger than the chunk and the rest follows with
        // the next call; the bytes received so far count in both cases.
        if (r == Firebird::IStatus::RESULT_OK || r == Firebird::IStatus::RESULT_SEGMENT) {
            out.append(chunk, got);
            continue;
        }
        if (r == Firebird::IStatus::RESULT_NO_DATA) {
            break;
        }
        // Released before check() throws, so the error does not leave the blob interface behind.
        blob->release();
        check(st);
        break;
    }
    blob->close(&st);
    // An error on closing is not raised, because the text is already complete.
    if (st.getState() & Firebird::IStatus::STATE_ERRORS) {
        blob->release();
    }
    return out;
}

// Stores the text as a new blob in the current transaction. An empty text writes no segment and
// gives an empty blob, not NULL.
void Statement::writeBlob(const std::string& text, void* blobId) {
    ISC_QUAD id{};
    auto& st = status();
    Firebird::IBlob* blob = attachment_->handle()->createBlob(&st, transaction_->handle(), &id, 0, nullptr);
    check(st);
    size_t pos = 0;
    while (pos < text.size()) {
        // The text goes out in pieces: 70000 bytes become segments of 32768, 32768 and 4464.
        const size_t n = std::min<size_t>(text.size() - pos, 32768);
        blob->putSegment(&st, static_cast<unsigned>(n), text.data() + pos);
        if (st.getState() & Firebird::IStatus::STATE_ERRORS) {
            blob->release();
            check(st);
        }
        pos += n;
    }
    blob->close(&st);
    // Unlike in reading, a failed close is raised, because the blob is complete only once it has
    // been closed.
    if (st.getState() & Firebird::IStatus::STATE_ERRORS) {
        blob->release();
        check(st);
    }
    // The id is handed over last, so the message never refers to a blob that failed halfway.
    std::memcpy(blobId, &id, sizeof id);
}

}  // namespace kova::db
