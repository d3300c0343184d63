/*
 * Builds the setting in which the report views are tested: two fresh embedded databases, a module
 * connected to both, a host over that module and a handler that records messages. Tests insert
 * rows through the module's own attachments, while the row readers start from the parameters of
 * the database file. The host answers from the same two databases in read transactions, so it sees
 * what a test has stored before the call. Teardown runs backwards, the host going before the
 * module it refers to.
 */
#include "view_fixture.h"

#include <QCoreApplication>

#include "db/attachment.h"
#include "db/transaction.h"
#include "db/transaction_guard.h"
#include "engine/licence_helpers.h"
#include "engine/view_helpers.h"
#include "support/fb_test_env.h"
#include "ui/message_box.h"

namespace kova::test {

TestHost::TestHost(db::TDBModule& module) : module_(module), names(module) {}

TestHost::~TestHost() = default;

// The alias list is converted anew on each call, so a test may change aliases at any moment and
// the next lookup follows it.
QString TestHost::ProductAlias(const QString& name) const {
    engine::TAliasList list;
    for (const auto& [n, v] : aliases) {
        list.emplace_back(n.toStdString(), v.toStdString());
    }
    return QString::fromStdString(engine::ProductAlias(name.toStdString(), list));
}

// Combines both databases: the licence history is read from the cache, then passed to the query on
// the server. Both transactions stay open until the products are complete.
std::vector<engine::TLicensedProduct> TestHost::GetLicensedProducts(TDateTime begin, TDateTime end) {
    db::TransactionGuard cache(module_.dbLocal, {db::Access::Read});
    db::TransactionGuard server(module_.dbRemote, {db::Access::Read});
    const db::LicenceHistory history = db::LicenceHistory::read(module_.dbLocal, cache.transaction());
    auto products = engine::GetLicensedProducts(module_.dbRemote, server.transaction(), history, begin, end);
    server.commit();
    cache.commit();
    return products;
}

int32_t TestHost::FindRestartLogKey(TDateTime time) {
    db::TransactionGuard read(module_.dbLocal, {db::Access::Read});
    const int32_t key = engine::FindRestartLogKey(module_.dbLocal, read.transaction(), time);
    read.commit();
    return key;
}

TDateTime at(int hour, int minute, int day) {
    return TDateTime::fromParts(2026, 12, day, hour, minute);
}

void ViewTest::SetUp() {
    cacheFile = dir.file("cache.fdb");
    serverFile = dir.file("server.fdb");
    createSchemaDatabase(embeddedParams(cacheFile), true);
    createSchemaDatabase(embeddedParams(serverFile), true);
    module = std::make_unique<db::TDBModule>();
    module->setLocalDBFile(cacheFile);
    module->setLocalUserID("SYSDBA");
    module->setRemoteDBFile(serverFile);
    module->setRemoteUserID("SYSDBA");
    module->LocalConnect();
    module->RemoteConnect();
    host = std::make_unique<TestHost>(*module);
    // Every message is answered with true and kept in messages for the test to check. The handler
    // captures this fixture, so TearDown must clear it before the fixture is gone.
    ui::TMessageBox::setHandler([this](ui::TMessageBox::Kind, const QString& text) {
        messages << text;
        return true;
    });
}

void ViewTest::TearDown() {
    ui::TMessageBox::setHandler({});
    host.reset();
    module->RemoteDisConnect();
    module->LocalDisConnect();
    module.reset();
    QCoreApplication::processEvents();
}

void ViewTest::cacheExec(const std::string& sql, const std::function<void(db::Statement&)>& bind) {
    execStatement(module->dbLocal, sql, bind);
}

void ViewTest::serverExec(const std::string& sql, const std::function<void(db::Statement&)>& bind) {
    execStatement(module->dbRemote, sql, bind);
}

std::vector<std::string> ViewTest::cacheRows(const std::string& sql) {
    return queryRows(embeddedParams(cacheFile), sql);
}

std::vector<std::string> ViewTest::serverRows(const std::string& sql) {
    return queryRows(embeddedParams(serverFile), sql);
}

void ViewTest::addProduct(const std::string& name, int licence, const std::string& memo) {
    serverExec("insert into PRODUCT(PRODUCT, LICENCE, MEMO) values (:P, :L, :M)", [&](db::Statement& q) {
        q.set("P", name);
        q.set("L", licence);
        q.set("M", memo);
    });
}

void ViewTest::addSession(const Session& s) {
    // Generated keys start at 1000. A first closed ordinary session gets OUTKEY 1000 and INKEY
    // 1001; an open one after it gets 1002 and 0. A closed refused session repeats its OUTKEY as
    // INKEY. A given outKey does not advance nextKey, so keep given keys below 1000 to avoid
    // coinciding with generated ones.
    const int outKey = s.outKey != 0 ? s.outKey : nextKey++;
    const bool closed = !s.in.isNone();
    const int inKey = !closed ? 0 : (s.rental == -1 ? outKey : nextKey++);
    cacheExec(
        "insert into LOG_SUMMARY(OUTTIME, INTIME, PRODUCTCODE, PRODUCT, COUNTER, USERID, PCID, RENTAL,"
        " OUTKEY, INKEY) values (:O, :I, :C, :P, :N, :U, :PC, :R, :OK, :IK)",
        [&](db::Statement& q) {
            q.set("O", s.out);
            q.set("I", s.in);
            q.set("C", s.product + "_F");
            q.set("P", s.product);
            // COUNTER is 1 while the session is open and 0 once it has a check-in time.
            q.set("N", closed ? 0 : 1);
            q.set("U", s.user);
            q.set("PC", s.pc);
            q.set("R", s.rental);
            q.set("OK", outKey);
            q.set("IK", inKey);
        });
    // The log record repeats the key and checkout time of the summary row, which ties the two
    // together. It is a second statement with its own transaction.
    if (s.outKey != 0) {
        cacheExec(
            "insert into LM_LOG(LOGKEY, LOGTIME, STATUS, COUNTER, SERVERID, PROCID, PRODUCTCODE, PRODUCT,"
            " USERPC, USERID, PCID, CONTENT) values (:K, :T, 'OUT', 1, 'srv1', 'lmgrd', :C, :P, :UP, :U, "
            ":PC, :X)",
            [&](db::Statement& q) {
                q.set("K", outKey);
                q.set("T", s.out);
                q.set("C", s.product + "_F");
                q.set("P", s.product);
                q.set("UP", s.user + "@" + s.pc);
                q.set("U", s.user);
                q.set("PC", s.pc);
                q.set("X", s.rental == 1 ? "ACTIVATED" : "");
            });
    }
}

}  // namespace kova::test
