/*
 * Collects rows and runs them through prepared statements that each take 32, 8 or 1 rows. add()
 * queues a row and flush() cuts the queue into these sizes; execute() binds one slice to the
 * statement that block() builds on first use and keeps for later. Parameter names get a row number
 * inside a block, so the same single-row SQL can be repeated without clashes.
 */
#include "db/row_batch.h"

#include <cctype>

namespace kova::db {

namespace {

bool isIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '$';
}

// The statement with each ":NAME" of the parameters renamed to ":NAME_<row>".
std::string renamed(const std::string& sql, const std::vector<RowBatch::Param>& params, size_t row) {
    std::string out;
    out.reserve(sql.size() + params.size() * 4);
    for (size_t i = 0; i < sql.size();) {
        if (sql[i] == ':' && i + 1 < sql.size() && isIdentChar(sql[i + 1])) {
            // Reads the name to its end before comparing, so a parameter A doesn't match the start
            // of :AB. For row 3, :A becomes :A_3, while a name that is not in params stays
            // unchanged.
            size_t end = i + 1;
            while (end < sql.size() && isIdentChar(sql[end])) {
                ++end;
            }
            out.append(sql, i, end - i);
            for (const auto& p : params) {
                if (sql.compare(i + 1, end - i - 1, p.name) == 0) {
                    out += "_" + std::to_string(row);
                    break;
                }
            }
            i = end;
        } else {
            out += sql[i++];
        }
    }
    return out;
}

}  // namespace

RowBatch::RowBatch(Attachment& db, Transaction& t, std::string sql, std::vector<Param> params, Shape shape)
    : db_(db), transaction_(t), sql_(std::move(sql)), params_(std::move(params)), shape_(shape) {}

RowBatch::~RowBatch() = default;

RowBatch::Block& RowBatch::block(size_t rows) {
    auto it = blocks_.find(rows);
    if (it != blocks_.end()) {
        return it->second;
    }
    Block b;
    if (rows == 1 && shape_ == Shape::SingleStatement) {
        b.statement = std::make_unique<Statement>(db_, transaction_, sql_);
        std::vector<std::string> names;
        for (const auto& p : params_) {
            names.push_back(p.name);
        }
        b.names.push_back(std::move(names));
    } else {
        std::string header;
        std::string body;
        for (size_t r = 1; r <= rows; ++r) {
            std::vector<std::string> names;
            for (const auto& p : params_) {
                std::string name = p.name + "_" + std::to_string(r);
                // Each input parameter of the block is bound to a statement parameter of the same
                // name, for example "K_2 type of column T.K = :K_2".
                header += (header.empty() ? "" : ",\n") + name + " " + p.type + " = :" + name;
                names.push_back(std::move(name));
            }
            body += "  " + renamed(sql_, params_, r) + ";\n";
            b.names.push_back(std::move(names));
        }
        b.statement = std::make_unique<Statement>(
            db_, transaction_, "execute block (\n" + header + ")\nas\nbegin\n" + body + "end");
    }
    for (const auto& row : b.names) {
        // Positions are looked up once per block size, so that execute() can bind by index without
        // searching names for every row.
        std::vector<size_t> positions;
        for (const auto& name : row) {
            positions.push_back(b.statement->paramPosition(name));
        }
        b.positions.push_back(std::move(positions));
    }
    // Stored only when complete: if building the statement or a lookup throws, no half-made block
    // stays in the map, and the next call starts afresh.
    return blocks_.emplace(rows, std::move(b)).first->second;
}

void RowBatch::execute(size_t from, size_t rows) {
    Block& b = block(rows);
    for (size_t r = 0; r < rows; ++r) {
        // A row must carry a value for every parameter, in the order of params_; the count isn't
        // checked here.
        const auto& values = pending_[from + r];
        for (size_t p = 0; p < params_.size(); ++p) {
            b.statement->setAt(b.positions[r][p], values[p]);
        }
    }
    b.statement->execute();
}

void RowBatch::add(std::vector<db::Value> row) {
    pending_.push_back(std::move(row));
    if (pending_.size() >= kMaxRows) {
        flush();
    }
}

void RowBatch::flush() {
    size_t done = 0;
    try {
        // Largest size first, which keeps the rows in order. With 21 waiting, this runs two blocks
        // of 8 and then five single rows.
        for (const size_t size : {kMaxRows, kMidRows, size_t{1}}) {
            while (pending_.size() - done >= size) {
                execute(done, size);
                done += size;
            }
        }
    } catch (...) {
        // Drops the whole queue, including rows not yet sent. Keeping it would send the rows
        // already executed a second time at the next flush.
        pending_.clear();
        throw;
    }
    pending_.clear();
}

}  // namespace kova::db
