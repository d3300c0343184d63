#include "db/schema.h"

#include "core/error.h"

namespace kova::db {

namespace {

SchemaStep step(std::string_view version, std::string_view comment, std::string_view file) {
    std::string_view script = embeddedSql(file);
    if (script.empty()) {
        throw kova::Error("Built-in schema script missing: " + std::string(file));
    }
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
    };
    return steps;
}

std::string_view baseSchemaScript() {
    return embeddedSql("base.sql");
}

std::string_view currentSchemaVersion() {
    return schemaSteps().back().version;
}

}  // namespace kova::db
