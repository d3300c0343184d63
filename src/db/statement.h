#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/datetime.h"
#include "db/value.h"

namespace Firebird {
class IStatement;
class IResultSet;
class IMessageMetadata;
class ITransaction;
}  // namespace Firebird

namespace kova::db {

class Attachment;
class Transaction;

// A prepared SQL statement with ":NAME" parameters and rows read by column name.
//
//   Statement q(db, trans, "select LOGKEY, LOGTIME from LM_LOG where PRODUCT = :P");
//   q.set("P", product);
//   for (q.execute(); !q.eof(); q.next()) use(q.field("LOGKEY").asInt64());
//
// The statement is prepared on first use and again after its attachment reconnected or
// its text changed. Parameter values stay set between executions until changed.
class Statement {
  public:
    Statement(Attachment& attachment, Transaction& transaction, std::string sql = {});
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    void setSql(std::string sql);
    const std::string& sql() const { return sql_; }
    void setTransaction(Transaction& transaction);

    // Prepares now (otherwise the first execute does). Throws DbError.
    void prepare();

    // Parameters, by name without the colon, any letter case. Unknown names throw.
    bool hasParam(std::string_view name);
    void setNull(std::string_view name);
    void set(std::string_view name, int64_t value);
    void set(std::string_view name, int value) { set(name, static_cast<int64_t>(value)); }
    void set(std::string_view name, double value);
    void set(std::string_view name, std::string value);
    void set(std::string_view name, std::string_view value) { set(name, std::string(value)); }
    void set(std::string_view name, const char* value) { set(name, std::string(value)); }
    void set(std::string_view name, TDateTime value);
    void set(std::string_view name, const Value& value);
    void clearParams();
    // The position of a parameter among the statement's distinct names, for setting it
    // in a loop without looking the name up each time (setAt). Unknown names throw.
    size_t paramPosition(std::string_view name) { return paramIndex(name); }
    void setAt(size_t position, Value&& value) { paramValues_.at(position) = std::move(value); }
    // Copies into the value held, reusing its storage (no allocation for a string that fits).
    void setAt(size_t position, const Value& value) { paramValues_.at(position) = value; }

    // Runs the statement in its transaction, which must be active. A statement that
    // returns rows is opened and its first row fetched (eof() tells whether there was
    // one); a statement with a single result row (RETURNING, EXECUTE PROCEDURE) makes
    // that row current.
    void execute();
    bool eof() const { return eof_; }
    void next();
    void close();

    // Rows inserted, updated or deleted by the last execute.
    uint64_t rowsAffected();

    // The current row. Column names are the aliases, upper-case as the engine gives them.
    int fieldCount() const { return static_cast<int>(fields_.size()); }
    const std::string& fieldName(int index) const { return columns_.at(static_cast<size_t>(index)).name; }
    bool hasField(std::string_view name) const;
    const Field& field(std::string_view name) const;
    const Field& field(int index) const { return fields_.at(static_cast<size_t>(index)); }

  private:
    friend class Attachment;
    struct Column;
    void ensurePrepared();
    void unprepare();
    size_t paramIndex(std::string_view name);
    void setValue(std::string_view name, Value value);
    void buildInput();
    void decodeRow();
    std::string readBlob(const void* blobId);
    void writeBlob(const std::string& text, void* blobId);

    Attachment* attachment_;
    Transaction* transaction_;
    std::string sql_;
    std::string parsedSql_;
    std::vector<std::string> paramNames_;
    std::vector<Value> paramValues_;    // by distinct name
    std::vector<size_t> positionName_;  // "?" position -> index into paramValues_
    std::unordered_map<std::string, size_t> nameIndex_;

    Firebird::IStatement* stmt_ = nullptr;
    uint64_t preparedGeneration_ = 0;
    bool hasCursor_ = false;
    Firebird::IMessageMetadata* inDescribed_ = nullptr;
    Firebird::IMessageMetadata* inMeta_ = nullptr;
    // The input parameters as the statement describes them, by position.
    struct Described {
        unsigned type = 0;
        unsigned length = 0;
        unsigned charSet = 0;
        int scale = 0;
    };
    std::vector<Described> described_;
    std::vector<unsigned> inShape_;       // type/length signature of inMeta_
    std::vector<unsigned> shapeScratch_;  // the signature the current values need
    std::vector<unsigned> inOffsets_;     // [position * 2]: data and null offsets in inBuffer_
    std::vector<unsigned char> inBuffer_;
    Firebird::IMessageMetadata* outMeta_ = nullptr;
    std::vector<unsigned char> outBuffer_;
    Firebird::IResultSet* cursor_ = nullptr;
    uint64_t cursorSerial_ = 0;  // the start of the transaction the cursor runs in

    struct Column {
        std::string name;
        unsigned type = 0;
        int subType = 0;
        int scale = 0;
        unsigned offset = 0;
        unsigned nullOffset = 0;
        unsigned length = 0;
        unsigned charSet = 0;
    };
    std::vector<Column> columns_;
    std::unordered_map<std::string, size_t> columnIndex_;
    std::vector<Field> fields_;
    bool eof_ = true;
};

}  // namespace kova::db
