#pragma once

#include <string_view>
#include <vector>

namespace kova::db {

// One schema upgrade step: applied to a database when its VERINFO has no row with the
// step's version; its script and the VERINFO row go in one transaction.
struct SchemaStep {
    std::string_view version;
    std::string_view comment;
    std::string_view script;
};

// The upgrade steps "1.1" … "1.9", in the order in which they are applied.
const std::vector<SchemaStep>& schemaSteps();

// The schema before step "1.1": run once on a newly created database.
std::string_view baseSchemaScript();

// The current schema version: the version of the last step.
std::string_view currentSchemaVersion();

// Bytes of a built-in SQL file by its file name (empty when there is none).
std::string_view embeddedSql(std::string_view name);

}  // namespace kova::db
