/*
 * Creates Firebird databases for the tests, connects to them through the embedded engine or the
 * local server, and reads their contents back. A test takes connect parameters for a file, builds
 * the schema with them and then passes the same parameters to the code it tests. Parameters for
 * the server need the SYSDBA password, and looking that up first makes sure the server is running.
 * Some helpers work on the caller's attachment in a transaction of their own; those that take
 * parameters open an attachment just for the call.
 */
#include "support/fb_test_env.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <thread>

#include "db/schema.h"
#include "db/script.h"
#include "db/statement.h"
#include "db/tdbmodule.h"
#include "db/transaction.h"
#include "db/transaction_guard.h"

namespace kova::test {

namespace {

// Tests the port by connecting to it and closing at once; no Firebird login takes place. Failing
// to get a socket counts as not listening.
bool serverListening() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(3050);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

void ensureServer() {
    if (serverListening()) {
        return;
    }
    // Debian's init script starts the guardian and the server as user firebird.
    if (std::system("/etc/init.d/firebird3.0 start >/dev/null 2>&1") != 0) {
        // The result is not checked, because the wait below decides whether the start worked.
        std::system(
            "/usr/sbin/fbguard -daemon -forever -pidfile /tmp/kova-test-firebird.pid >/dev/null 2>&1");
    }
    // A start command can return before the port is open, so this tries up to 100 times with 100
    // ms between, about ten seconds.
    for (int i = 0; i < 100 && !serverListening(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!serverListening()) {
        throw std::runtime_error(
            "the Firebird server does not listen on localhost:3050 and could not be started");
    }
}

}  // namespace

std::string serverPassword() {
    ensureServer();
    std::ifstream f("/etc/firebird/3.0/SYSDBA.password");
    std::string line;
    // The whole line has to match, with or without quotes: both ISC_PASSWORD="abc" and
    // ISC_PASSWORD=abc give abc. A file that cannot be opened yields no lines and ends in the same
    // exception as one without the entry.
    const std::regex re(R"re(^ISC_PASSWORD="?([^"]*)"?\s*$)re");
    std::smatch m;
    while (std::getline(f, line)) {
        if (std::regex_match(line, m, re)) {
            return m[1].str();
        }
    }
    throw std::runtime_error("no ISC_PASSWORD in /etc/firebird/3.0/SYSDBA.password");
}

// A plain path without a host, and no password: the engine opens the file inside the test process.
db::ConnectParams embeddedParams(const std::string& file) {
    db::ConnectParams p;
    p.database = file;
    p.userName = "SYSDBA";
    return p;
}

db::ConnectParams serverParams(const std::string& file) {
    db::ConnectParams p;
    // The host prefix sends the connection through the server, so the server process opens the
    // file and needs access to its path.
    p.database = "localhost:" + file;
    p.userName = "SYSDBA";
    p.password = serverPassword();
    return p;
}

void execStatement(db::Attachment& db, const std::string& sql,
                   const std::function<void(db::Statement&)>& bind) {
    db::Transaction tr(db);
    tr.start();
    db::Statement q(db, tr, sql);
    // `bind` may be empty; otherwise it sets the parameters between preparing and executing.
    if (bind) {
        bind(q);
    }
    q.execute();
    tr.commit();
}

// Counts the transactions this attachment has open besides the probe's own, which the query leaves
// out by CURRENT_TRANSACTION. A result of 0 means that nothing was left open.
int64_t openTransactions(db::Attachment& att) {
    db::TransactionGuard probe(att, {db::Access::Read});
    db::Statement q(att, probe.transaction(),
                    "select count(*) from MON$TRANSACTIONS where MON$ATTACHMENT_ID = CURRENT_CONNECTION "
                    "and MON$TRANSACTION_ID <> CURRENT_TRANSACTION");
    q.execute();
    const int64_t n = q.field(0).asInt64();
    q.close();
    probe.commit();
    return n;
}

// Uses an attachment of its own, so it sees committed data only. Fields are joined by a bar, as in
// "OUT|1|8"; a single column comes without one.
std::vector<std::string> queryRows(const db::ConnectParams& params, const std::string& sql) {
    db::Attachment att;
    att.attach(params);
    db::Transaction tr(att, {db::Access::Read});
    tr.start();
    db::Statement q(att, tr, sql);
    std::vector<std::string> out;
    for (q.execute(); !q.eof(); q.next()) {
        std::string row;
        for (int i = 0; i < q.fieldCount(); ++i) {
            row += (i ? "|" : "") + q.field(i).asString();
        }
        out.push_back(row);
    }
    return out;
}

void createSchemaDatabase(const db::ConnectParams& params, bool upgrade) {
    // An empty version stands for the base schema without any upgrade step.
    createSchemaDatabaseAt(params, upgrade ? db::currentSchemaVersion() : std::string_view());
}

void createSchemaDatabaseAt(const db::ConnectParams& params, std::string_view lastVersion) {
    db::Attachment att;
    att.create(params);
    db::Transaction tr(att);
    db::ScriptRunner runner(att, tr);
    // Firebird lets statements use a new table only after its DDL is committed, so a script that
    // creates and then fills tables needs the commits in between.
    runner.setCommitAfterDdl(true);
    runner.run(db::baseSchemaScript());
    tr.commit();
    if (!lastVersion.empty()) {
        db::ScriptRunner stepRunner(att, tr);
        bool reached = false;
        for (const auto& s : db::schemaSteps()) {
            tr.start();
            stepRunner.run(s.script);
            // Recorded after the step's script has run, so a script that throws leaves no version
            // row for its step.
            db::Statement v(att, tr, "insert into VERINFO(DBVERSION, COMMENT) values (:V, :C)");
            v.set("V", s.version);
            v.set("C", s.comment);
            v.execute();
            tr.commit();
            // The named version is included: its step has run and been recorded when the loop
            // stops.
            if (s.version == lastVersion) {
                reached = true;
                break;
            }
        }
        // An unknown version is noticed only after every step has been applied.
        if (!reached) {
            throw std::runtime_error("createSchemaDatabaseAt: no step " + std::string(lastVersion));
        }
    }
    att.detach();
}

}  // namespace kova::test
