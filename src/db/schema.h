#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kova::db {

class Attachment;

// One schema upgrade step: applied to a database when its VERINFO has no row with the
// step's version; its script and the VERINFO row go in one transaction.
struct SchemaStep {
    std::string_view version;
    std::string_view comment;
    std::string_view script;
};

// The upgrade steps "1.1" … "1.14", in the order in which they are applied.
const std::vector<SchemaStep>& schemaSteps();

// The schema before step "1.1": run once on a newly created database.
std::string_view baseSchemaScript();

// The current schema version: the version of the last step.
std::string_view currentSchemaVersion();

// An index that every database should have but that no upgrade step creates: the
// statement that creates it and its name.
struct SupplementaryIndex {
    std::string name;
    std::string sql;
};

// The indexes of the built-in "repltime-indexes.sql", in file order.
const std::vector<SupplementaryIndex>& supplementaryIndexes();

// What ensureIndexes did: the indexes it created, and the ones it could not create
// with the engine's message (for example a user without the right to alter LM_LOG).
struct IndexCheck {
    struct Failure {
        std::string name;
        std::string message;
    };
    std::vector<std::string> created;
    std::vector<Failure> failures;
};

// Creates each supplementary index that the database lacks (by name in RDB$INDICES),
// each in a transaction of its own, committed at once. An index the database refuses
// is reported in the result and the others are still tried: a missing index makes
// the programs slower, never wrong. The schema version (VERINFO) is not touched.
// Throws DbError only when the connection is lost.
IndexCheck ensureIndexes(Attachment& db);

// Bytes of a built-in SQL file by its file name (empty when there is none).
std::string_view embeddedSql(std::string_view name);

}  // namespace kova::db
