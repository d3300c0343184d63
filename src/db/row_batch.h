#pragma once
// Single-row writes sent to the engine many rows at a time.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "db/statement.h"
#include "db/value.h"

namespace kova::db {

// A single-row INSERT, UPDATE or DELETE whose rows are collected and executed in
// EXECUTE BLOCKs with bound parameters, up to kMaxRows rows per call into the engine.
// Rows run in the order they were added, each as the single-row statement would run
// it (its triggers included); a full block is executed at once, the rest by flush().
//
//   RowBatch upd(db, t, "update T set A = :A where K = :K", {{"A", "type of column T.A"},
//                                                            {"K", "type of column T.K"}});
//   upd.add({Value{a}, Value{k}});
//   upd.flush();
//
// A database error propagates; blocks executed before it stay written in the
// transaction, so the caller rolls the transaction back.
//
// The statement may be several statements separated by ";" (for example a delete and
// an insert of the same key) when every row runs as a block (Shape::AlwaysBlock).
class RowBatch {
  public:
    // A parameter of the statement: its name (without the colon) and its PSQL type.
    struct Param {
        std::string name;
        std::string type;
    };

    // Rows per EXECUTE BLOCK at most; smaller remainders use blocks of kMidRows and
    // single statements.
    static constexpr size_t kMaxRows = 32;
    static constexpr size_t kMidRows = 8;

    enum class Shape {
        // A lone row runs as the plain statement.
        SingleStatement,
        // Every row runs inside an EXECUTE BLOCK, a lone row too.
        AlwaysBlock,
    };

    RowBatch(Attachment& db, Transaction& t, std::string sql, std::vector<Param> params,
             Shape shape = Shape::SingleStatement);
    ~RowBatch();
    RowBatch(const RowBatch&) = delete;
    RowBatch& operator=(const RowBatch&) = delete;

    // One row, its values in the order of the parameters.
    void add(std::vector<Value> row);
    // Executes the rows still waiting.
    void flush();
    // Forgets the rows still waiting (after a rollback).
    void clear() { pending_.clear(); }
    size_t pending() const { return pending_.size(); }

  private:
    struct Block {
        std::unique_ptr<Statement> statement;
        std::vector<std::vector<std::string>> names;  // [row][param] parameter names
        std::vector<std::vector<size_t>> positions;   // [row][param] their positions
    };
    Block& block(size_t rows);
    void execute(size_t from, size_t rows);

    Attachment& db_;
    Transaction& transaction_;
    std::string sql_;
    std::vector<Param> params_;
    Shape shape_;
    std::map<size_t, Block> blocks_;
    std::vector<std::vector<Value>> pending_;
};

}  // namespace kova::db
