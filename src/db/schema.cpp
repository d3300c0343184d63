#include "db/schema.h"

#include <regex>

#include "core/error.h"
#include "core/text.h"
#include "db/attachment.h"
#include "db/db_error.h"
#include "db/script.h"
#include "db/statement.h"
#include "db/transaction.h"

namespace kova::db {

namespace {

SchemaStep step(std::string_view version, std::string_view comment, std::string_view file) {
    std::string_view script = embeddedSql(file);
    if (script.empty()) {
        throw kova::Error("Built-in schema script missing: " + std::string(file));
    }
    // The step keeps views, not copies, so version and comment must outlive it, as the string
    // literals passed below do.
    return {version, comment, script};
}

}  // namespace

const std::vector<SchemaStep>& schemaSteps() {
    static const std::vector<SchemaStep> steps{
        step("1.1", "ZEPRA Pro対応", "step-1.1.sql"),
        step("1.2", "レプリケーション用トリガ修正", "UPD20150721.sql"),
        step("1.3", "LM_LOG インデックス追加（高速化）", "step-1.3.sql"),
        step("1.4", "ZEPRA Draft, ZEPRA Sheet, ZEPRA CAM対応", "UPD20180301.sql"),
        step("1.5", "ZEPRA Mold, ZEPRA Render対応", "UPD20190607.sql"),
        step("1.6", "ZEPRA Analysis対応", "UPD20200824.sql"),
        step("1.7", "ZEPRA 2021以降のフィーチャー名仕様変更に対応", "UPD20211213.sql"),
        step("1.8", "集計結果をデータベースに保存する方式に変更", "UPD20230215.sql"),
        step("1.9", "LOG_SUMMARYにインデックスを追加", "UPD20231027.sql"),
        step("1.10", "フィーチャー名・製品名を30文字に拡張", "step-1.10.sql"),
        step("1.11", "ログファイルの識別情報と収集処理の排他", "step-1.11.sql"),
        step("1.12", "複数ライセンスの同時使用数を記録", "step-1.12.sql"),
        step("1.13", "複数のライセンスサーバーを一つのデータベースで管理", "step-1.13.sql"),
        step("1.14", "サーバーの稼働状況・有効期限通知・保有数の履歴", "step-1.14.sql"),
    };
    return steps;
}

std::string_view baseSchemaScript() {
    return embeddedSql("base.sql");
}

std::string_view currentSchemaVersion() {
    // Taken by position, since comparing versions as text would put "1.12" before "1.9".
    return schemaSteps().back().version;
}

const std::vector<SupplementaryIndex>& supplementaryIndexes() {
    static const std::vector<SupplementaryIndex> indexes = [] {
        constexpr std::string_view file = "repltime-indexes.sql";
        const std::string_view script = embeddedSql(file);
        if (script.empty()) {
            throw kova::Error("Built-in schema script missing: " + std::string(file));
        }
        // Group 1 captures the index name. Only plain, ascending or descending indexes match;
        // CREATE UNIQUE INDEX would be rejected with the file name and line.
        static const std::regex createIndex(
            R"(^CREATE\s+(?:(?:ASC|ASCENDING|DESC|DESCENDING)\s+)?INDEX\s+([A-Z0-9_$]+)\s+ON\s)",
            std::regex::icase);
        std::vector<SupplementaryIndex> out;
        for (auto& st : splitScript(script)) {
            std::smatch m;
            if (!std::regex_search(st.sql, m, createIndex)) {
                throw kova::Error(std::string(file) + ":" + std::to_string(st.line) +
                                  ": not a CREATE INDEX statement");
            }
            // Unquoted names are stored in upper case in RDB$INDICES, so the name is converted for
            // the lookup. It must also stay ahead of the move: m points into st.sql, and a braced
            // list is evaluated from left to right.
            out.push_back({kova::toUpperAscii(m[1].str()), std::move(st.sql)});
        }
        return out;
    }();
    return indexes;
}

IndexCheck ensureIndexes(Attachment& db) {
    IndexCheck result;
    for (const SupplementaryIndex& index : supplementaryIndexes()) {
        Transaction t(db);
        try {
            t.start();
            Statement exists(db, t, "select 1 from RDB$INDICES where RDB$INDEX_NAME = :NAME");
            exists.set("NAME", index.name);
            exists.execute();
            const bool present = !exists.eof();
            exists.close();
            if (!present) {
                db.executeImmediate(t, index.sql);
            }
            // The index is built at the commit, where a refusal may show as well.
            t.commit();
            // Recorded only after the commit has succeeded, so an index refused there is listed
            // under failures alone.
            if (!present) {
                result.created.push_back(index.name);
            }
        } catch (const DbError& e) {
            // Without a connection the remaining indexes would fail as well, so this ends the loop
            // instead of being reported for each one.
            if (e.isConnectionLost()) {
                throw;
            }
            // A rollback that fails is ignored, so that the result carries the message of the
            // original error. The check on active() covers a start() that failed or a transaction
            // already ended.
            try {
                if (t.active()) {
                    t.rollback();
                }
            } catch (const DbError&) {
            }
            result.failures.push_back({index.name, e.what()});
        }
    }
    return result;
}

}  // namespace kova::db
