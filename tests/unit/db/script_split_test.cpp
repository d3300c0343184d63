/*
 * Runs small scripts through splitScript and compares the resulting statements in order, then the
 * line each one starts on. The tables cover quoting, comments and SET TERM, which changes the
 * terminator and yields no statement itself. The last test sends the built-in schema scripts
 * through the same splitter, so a script it cannot take apart fails here, without a database.
 */
#include <gtest/gtest.h>

#include "db/schema.h"
#include "db/script.h"

namespace kova::db {
namespace {

std::vector<std::string> texts(const std::vector<ScriptStatement>& v) {
    std::vector<std::string> r;
    for (const auto& s : v) {
        r.push_back(s.sql);
    }
    return r;
}

TEST(SplitScript, StatementsCommentsAndTerminators) {
    struct Case {
        const char* script;
        std::vector<std::string> expected;
    };
    // A terminator inside quotes or a block comment does not end a statement. Line comments are
    // cut out but their line break stays, which keeps the words on either side apart; block
    // comments remain in the text.
    const std::vector<Case> cases{
        {"create table A (X integer);\ncreate table B (Y integer);",
         {"create table A (X integer)", "create table B (Y integer)"}},
        {"-- comment only\n\n", {}},
        {"insert into T values ('a;b'); -- trailing ; comment\ninsert into T values (\"q;\");",
         {"insert into T values ('a;b')", "insert into T values (\"q;\")"}},
        {"select 1 /* ; */ from rdb$database;", {"select 1 /* ; */ from rdb$database"}},
        {"update T set A = 1 -- comment\n where B = 2;", {"update T set A = 1 \n where B = 2"}},
        // CR LF line ends and no final terminator.
        {"a;\r\nb\r\n", {"a", "b"}},
        {"SET TERM ^ ;\nCREATE TRIGGER X FOR T AS BEGIN A = 1; B = 2; END^\nSET TERM ; ^\nselect 1 from T;",
         {"CREATE TRIGGER X FOR T AS BEGIN A = 1; B = 2; END", "select 1 from T"}},
        {"set term ^;\nA; B^\nset term ;^\nC;", {"A; B", "C"}},
        // A SET TERM that does not end with the current terminator is a statement.
        {"SET TERM ^\n;", {"SET TERM ^"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(texts(splitScript(c.script)), c.expected);
    }
}

TEST(SplitScript, ReportsStartLines) {
    const auto s = splitScript("-- head\ncreate table A (X integer);\n\n  create\n table B (Y integer);");
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].line, 2);
    EXPECT_EQ(s[1].line, 4);
}

TEST(SplitScript, BuiltInScriptsSplitIntoCompleteStatements) {
    ASSERT_FALSE(baseSchemaScript().empty());
    // The count is fixed on purpose of the check: adding or removing a schema step means changing
    // this number too.
    ASSERT_EQ(schemaSteps().size(), 14u);
    for (const auto& step : schemaSteps()) {
        SCOPED_TRACE(std::string(step.version));
        const auto statements = splitScript(step.script);
        ASSERT_FALSE(statements.empty());
        for (const auto& s : statements) {
            // A SET TERM left in a statement means that the terminator change was not recognised.
            EXPECT_EQ(s.sql.find("SET TERM"), std::string::npos) << s.sql;
            EXPECT_EQ(s.sql.find("--"), std::string::npos) << s.sql;
        }
    }
}

}  // namespace
}  // namespace kova::db
