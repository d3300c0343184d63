#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/attachment.h"
#include "db/statement.h"

namespace kova::test {

// SYSDBA's password of the local Firebird server (from its installation's password
// file). The server is started first when it does not listen on localhost:3050; a
// server that cannot be started fails the calling test.
std::string serverPassword();

// Connection parameters of an embedded database file.
db::ConnectParams embeddedParams(const std::string& file);
// Connection parameters of a database on the local server (localhost:file).
db::ConnectParams serverParams(const std::string& file);

// The rows of a query as text, columns joined by "|", in a read transaction of its own.
std::vector<std::string> queryRows(const db::ConnectParams& params, const std::string& sql);

// The transactions open on the attachment besides the one asking (MON$TRANSACTIONS).
int64_t openTransactions(db::Attachment& att);

// Runs one statement on an attachment in a write transaction of its own and commits;
// bind sets its parameters.
void execStatement(db::Attachment& db, const std::string& sql,
                   const std::function<void(db::Statement&)>& bind = {});

// Creates a database with the base schema and, when upgrade is set, every upgrade step.
void createSchemaDatabase(const db::ConnectParams& params, bool upgrade = true);
// The same with the steps up to and including lastVersion ("1.12"), as a database an
// earlier release left; the base schema alone for an empty version.
void createSchemaDatabaseAt(const db::ConnectParams& params, std::string_view lastVersion);

}  // namespace kova::test
