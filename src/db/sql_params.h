#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kova::db {

// A statement text with its named parameters turned into Firebird's positional "?".
struct ParsedSql {
    std::string sql;                 // the text the engine prepares
    std::vector<std::string> names;  // upper-case name of each "?", in order
};

// Replaces every ":NAME" outside string literals, quoted identifiers and comments by
// "?" and records NAME. One name may appear several times; each occurrence is its own
// position and all of them take the same value. Names are matched without regard to
// letter case. PSQL bodies keep their ":variable" references: in EXECUTE BLOCK only
// the header before AS is scanned, and CREATE/ALTER/RECREATE of triggers, procedures,
// functions and packages are left as they are.
ParsedSql parseNamedParameters(std::string_view sql);

}  // namespace kova::db
