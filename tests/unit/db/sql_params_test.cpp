/*
 * Checks the rewriting of named parameters such as :X into positional question marks, together
 * with the list of names that tells which value belongs to which position. Colons inside literals,
 * quoted identifiers, comments and procedure bodies have to survive unchanged. The tests compare
 * the rewritten text and the name list as a pair, since a mismatch between them would bind values
 * to the wrong positions.
 */
#include "db/sql_params.h"

#include <gtest/gtest.h>

namespace kova::db {
namespace {

// names holds one entry per question mark, in the order of appearance and in upper case.
struct Case {
    const char* sql;
    const char* expected;
    std::vector<std::string> names;
};

TEST(ParseNamedParameters, ReplacesNamesOutsideLiteralsAndComments) {
    // In 'it''s :Y' the doubled quote does not close the literal, so :Y stays text. In EXECUTE
    // BLOCK, :N before "as" becomes a question mark, while the :N and :X after it are PSQL
    // variables and remain, leaving N as the sole name. A leading comment does not hide that a
    // statement is a procedure definition.
    const std::vector<Case> cases{
        {"select * from VERINFO where DBVERSION=:DBVERSION",
         "select * from VERINFO where DBVERSION=?",
         {"DBVERSION"}},
        {"update or insert into VERINFO(DBVERSION,COMMENT) values(:DBVERSION,:comment)",
         "update or insert into VERINFO(DBVERSION,COMMENT) values(?,?)",
         {"DBVERSION", "COMMENT"}},
        // One name used twice takes two positions.
        {"select 1 from T where A=:X or B=:x", "select 1 from T where A=? or B=?", {"X", "X"}},
        // Colons in literals, quoted identifiers and comments are text.
        {"select ':NOPE', \"A:B\" from T where C=:P -- :COMMENT\n",
         "select ':NOPE', \"A:B\" from T where C=? -- :COMMENT\n",
         {"P"}},
        {"select /* :X */ 1 from T where S = 'it''s :Y' and Z=:Z_1$",
         "select /* :X */ 1 from T where S = 'it''s :Y' and Z=?",
         {"Z_1$"}},
        // A time literal and a lone colon are no parameters.
        {"select cast('12:30:00' as time) from T where A = : B",
         "select cast('12:30:00' as time) from T where A = : B",
         {}},
        // PSQL bodies keep their variables; EXECUTE BLOCK takes parameters in its header only.
        {"execute block (N integer = :N) returns (R integer) as declare X integer; begin X = :N; R = :X; "
         "suspend; end",
         "execute block (N integer = ?) returns (R integer) as declare X integer; begin X = :N; R = :X; "
         "suspend; end",
         {"N"}},
        {"CREATE OR ALTER TRIGGER T_REPL FOR T ACTIVE BEFORE UPDATE AS BEGIN NEW.A = :B; END",
         "CREATE OR ALTER TRIGGER T_REPL FOR T ACTIVE BEFORE UPDATE AS BEGIN NEW.A = :B; END",
         {}},
        {"  -- lead\nrecreate procedure P as begin :x = 1; end",
         "  -- lead\nrecreate procedure P as begin :x = 1; end",
         {}},
        {"create table X (A integer)", "create table X (A integer)", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        const ParsedSql p = parseNamedParameters(c.sql);
        EXPECT_EQ(p.sql, c.expected);
        EXPECT_EQ(p.names, c.names);
    }
}

TEST(ParseNamedParameters, UnterminatedLiteralDoesNotOverrun) {
    // With no closing quote the literal extends to the end of the text, so :X is part of it and
    // the input comes back unchanged.
    const ParsedSql p = parseNamedParameters("select 'abc :X");
    EXPECT_EQ(p.sql, "select 'abc :X");
    EXPECT_TRUE(p.names.empty());
}

}  // namespace
}  // namespace kova::db
