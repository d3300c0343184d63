#include "db/server_store.h"

#include "core/error.h"
#include "core/text.h"
#include "db/attachment.h"
#include "db/db_error.h"
#include "db/statement.h"
#include "db/transaction_guard.h"

namespace kova::db {

namespace {

constexpr const char* kColumns = "SERVERKEY, NAME, PORTS, TIMEZONE, NOTE, RETIRED";

LicServer readRow(Statement& q) {
    LicServer s;
    s.key = q.field("SERVERKEY").asInt();
    s.name = q.field("NAME").asString();
    s.ports = q.field("PORTS").asString();
    s.timeZone = q.field("TIMEZONE").asString();
    s.note = q.field("NOTE").asString();
    s.retired = q.field("RETIRED").asInt() != 0;
    return s;
}

bool tableExists(Attachment& db, Transaction& tr) {
    Statement q(db, tr, "select 1 from RDB$RELATIONS where RDB$RELATION_NAME = 'LICSERVER'");
    q.execute();
    return !q.eof();
}

std::optional<LicServer> findIn(Attachment& db, Transaction& tr, const std::string& name) {
    Statement q(db, tr, std::string("select ") + kColumns + " from LICSERVER where NAME = :NAME");
    q.set("NAME", name);
    q.execute();
    if (q.eof()) {
        return std::nullopt;
    }
    return readRow(q);
}

// Another transaction wrote the same key or name at the same time.
bool collided(const DbError& e) {
    return e.isLockConflict() || e.sqlCode() == -803;
}

kova::Error nameTaken(const std::string& name) {
    return kova::Error("ライセンスサーバー名 \"" + name + "\" は既に使われています");
}

kova::Error nameMissing() {
    return kova::Error("ライセンスサーバー名を入力してください");
}

kova::Error noSuchServer(int32_t key) {
    return kova::Error("ライセンスサーバー (キー " + std::to_string(key) + ") が見つかりません");
}

bool blank(const std::string& name) {
    return kova::trim(name).empty();
}

std::optional<LicServer> findKey(Attachment& db, Transaction& tr, int32_t key) {
    Statement q(db, tr, std::string("select ") + kColumns + " from LICSERVER where SERVERKEY = :KEY");
    q.set("KEY", key);
    q.execute();
    if (q.eof()) {
        return std::nullopt;
    }
    return readRow(q);
}

}  // namespace

bool hasColumn(Attachment& db, Transaction& tr, const char* table, const char* column) {
    Statement q(db, tr,
                "select 1 from RDB$RELATION_FIELDS where RDB$RELATION_NAME = :T and RDB$FIELD_NAME = :C");
    q.set("T", std::string(table));
    q.set("C", std::string(column));
    q.execute();
    return !q.eof();
}

ServerStore::ServerStore(Attachment& db) : db_(db) {}

bool ServerStore::available() {
    TransactionGuard work(db_, {Access::Read});
    const bool present = tableExists(db_, work.transaction());
    work.commit();
    return present;
}

std::vector<LicServer> ServerStore::servers() {
    TransactionGuard work(db_, {Access::Read});
    Statement q(db_, work.transaction(),
                std::string("select ") + kColumns + " from LICSERVER order by SERVERKEY");
    std::vector<LicServer> out;
    for (q.execute(); !q.eof(); q.next()) {
        out.push_back(readRow(q));
    }
    q.close();
    work.commit();
    return out;
}

std::optional<LicServer> ServerStore::find(const std::string& name) {
    TransactionGuard work(db_, {Access::Read});
    auto found = findIn(db_, work.transaction(), name);
    work.commit();
    return found;
}

int32_t ServerStore::add(LicServer server) {
    if (blank(server.name)) {
        throw nameMissing();
    }
    // Keys are few and handed out rarely: the next one after the greatest, taken again
    // when another writer took the same one first.
    for (int attempt = 0;; ++attempt) {
        try {
            TransactionGuard work(db_);
            if (findIn(db_, work.transaction(), server.name)) {
                throw nameTaken(server.name);
            }
            Statement next(db_, work.transaction(), "select coalesce(max(SERVERKEY), 0) + 1 from LICSERVER");
            next.execute();
            server.key = next.field(0).asInt();
            next.close();
            Statement ins(db_, work.transaction(),
                          "insert into LICSERVER (SERVERKEY, NAME, PORTS, TIMEZONE, NOTE, RETIRED) "
                          "values (:SERVERKEY, :NAME, :PORTS, :TIMEZONE, :NOTE, :RETIRED)");
            ins.set("SERVERKEY", server.key);
            ins.set("NAME", server.name);
            ins.set("PORTS", server.ports);
            ins.set("TIMEZONE", server.timeZone);
            ins.set("NOTE", server.note);
            ins.set("RETIRED", server.retired ? 1 : 0);
            ins.execute();
            work.commit();
            return server.key;
        } catch (const DbError& e) {
            if (!collided(e) || attempt >= 20) {
                throw;
            }
        }
    }
}

void ServerStore::update(const LicServer& server, const std::optional<LicServer>& expected) {
    TransactionGuard work(db_);
    const std::optional<LicServer> stored = findKey(db_, work.transaction(), server.key);
    if (!stored) {
        throw noSuchServer(server.key);
    }
    // An edit committed after this read and before the update below makes the update
    // fail as a conflict: the row is never overwritten with a state nobody saw.
    if (expected && *expected != *stored) {
        throw ServerChanged("ライセンスサーバー \"" +
                            (stored->name.empty() ? std::string("(名前未設定)") : stored->name) +
                            "\" は他で変更されています。一覧を読み直しました。");
    }
    // The first server of an upgraded database has no name until someone gives it one;
    // a name once given is never taken away again.
    if (blank(server.name) && !(server.name.empty() && stored->name.empty())) {
        throw nameMissing();
    }
    if (auto other = findIn(db_, work.transaction(), server.name); other && other->key != server.key) {
        throw nameTaken(server.name);
    }
    Statement q(db_, work.transaction(),
                "update LICSERVER set NAME = :NAME, PORTS = :PORTS, TIMEZONE = :TIMEZONE, NOTE = :NOTE, "
                "RETIRED = :RETIRED where SERVERKEY = :SERVERKEY");
    q.set("NAME", server.name);
    q.set("PORTS", server.ports);
    q.set("TIMEZONE", server.timeZone);
    q.set("NOTE", server.note);
    q.set("RETIRED", server.retired ? 1 : 0);
    q.set("SERVERKEY", server.key);
    try {
        q.execute();
    } catch (const DbError& e) {
        if (e.sqlCode() == -803) {
            throw nameTaken(server.name);
        }
        throw;
    }
    work.commit();
}

void ServerStore::setRetired(int32_t key, bool retired) {
    TransactionGuard work(db_);
    Statement q(db_, work.transaction(), "update LICSERVER set RETIRED = :RETIRED where SERVERKEY = :KEY");
    q.set("RETIRED", retired ? 1 : 0);
    q.set("KEY", key);
    q.execute();
    if (q.rowsAffected() == 0) {
        throw noSuchServer(key);
    }
    work.commit();
}

int32_t ServerStore::resolve(const std::string& name, bool claimFirst) {
    if (name.empty()) {
        throw kova::Error("ライセンスサーバー名が決まりません");
    }
    for (int attempt = 0;; ++attempt) {
        try {
            TransactionGuard work(db_);
            if (auto found = findIn(db_, work.transaction(), name)) {
                work.commit();
                return found->key;
            }
            if (claimFirst) {
                Statement claim(db_, work.transaction(),
                                "update LICSERVER set NAME = :NAME where SERVERKEY = :KEY and NAME = '' "
                                "returning SERVERKEY");
                claim.set("NAME", name);
                claim.set("KEY", kFirstServerKey);
                claim.execute();
                const bool claimed = !claim.field(0).isNull();
                claim.close();
                if (claimed) {
                    work.commit();
                    return kFirstServerKey;
                }
                // A database without any server yet: the first one takes key 1.
                Statement any(db_, work.transaction(), "select first 1 1 from LICSERVER");
                any.execute();
                const bool empty = any.eof();
                any.close();
                if (empty) {
                    Statement ins(db_, work.transaction(),
                                  "insert into LICSERVER (SERVERKEY, NAME) values (:KEY, :NAME)");
                    ins.set("KEY", kFirstServerKey);
                    ins.set("NAME", name);
                    ins.execute();
                    work.commit();
                    return kFirstServerKey;
                }
            }
            work.commit();
        } catch (const DbError& e) {
            if (!collided(e) || attempt >= 20) {
                throw;
            }
            continue;
        }
        try {
            LicServer s;
            s.name = name;
            return add(s);
        } catch (const kova::Error&) {
            // Another process added that name meanwhile: the next round finds it.
            if (attempt >= 20) {
                throw;
            }
        }
    }
}

std::string normalizeServerPorts(const std::string& ports) {
    std::string out;
    if (blank(ports)) {
        return out;
    }
    size_t begin = 0;
    for (;;) {
        const size_t comma = ports.find(',', begin);
        const std::string entry =
            kova::trim(ports.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin));
        const size_t at = entry.find('@');
        const std::string port = at == std::string::npos ? std::string() : entry.substr(0, at);
        const std::string host = at == std::string::npos ? std::string() : entry.substr(at + 1);
        bool ok = at != std::string::npos && !host.empty() && port.size() <= 5;
        for (char c : port) {
            ok = ok && c >= '0' && c <= '9';
        }
        for (char c : host) {
            // A host name or address; no second @, no blanks, no list separators.
            ok = ok && c != '@' && c != ' ' && c != '\t' && c != ':' && c != ';';
        }
        if (ok && !port.empty() && std::stoi(port) > 65535) {
            ok = false;
        }
        if (!ok) {
            throw kova::Error("ポート@ホストの形式が正しくありません: \"" + entry + "\"");
        }
        out += (out.empty() ? "" : ",") + entry;
        if (comma == std::string::npos) {
            return out;
        }
        begin = comma + 1;
    }
}

bool ensureFirstServer(Attachment& db) {
    try {
        TransactionGuard work(db);
        if (tableExists(db, work.transaction())) {
            // Stamped long ago: in a cache, a row stamped now would hold back the copy of
            // the server's rows, which the sync reads from the newest cached stamp on.
            db.executeImmediate(work.transaction(),
                                "insert into LICSERVER (SERVERKEY, NAME, REPLTIME) select 1, '', "
                                "timestamp '1900-01-01 00:00:00' from RDB$DATABASE "
                                "where not exists (select 1 from LICSERVER)");
        }
        work.commit();
        return true;
    } catch (const DbError& e) {
        if (e.isConnectionLost()) {
            throw;
        }
        // A user who may not write LICSERVER: the programs show the first server without
        // a name until someone who may adds it.
        return false;
    }
}

}  // namespace kova::db
