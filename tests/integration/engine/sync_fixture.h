#pragma once
// A server database and a cache database for tests of the synchronisation pass, with
// helpers that write server rows as the collection service and the tool do.

#include <memory>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "db/statement.h"
#include "db/tdbmodule.h"
#include "db/transaction.h"
#include "engine/sync_pass.h"
#include "support/fb_test_env.h"
#include "support/temp_dir.h"

namespace kova::test {

// One usage record to store on the server: STATUS "OUT", "IN", "DENIED" (or any other
// text), at `at` seconds after the scenario's base time.
struct Ev {
    std::string status;
    std::string product;
    std::string user;
    std::string pc;
    int64_t at = 0;
    std::string content;
    int licences = 1;  // LM_LOG.LICENCES
};

// The insert of one usage record under the next server key, and its parameters for `e`.
inline constexpr const char* kInsertEventSql =
    "insert into LM_LOG(LOGKEY, LOGTIME, STATUS, COUNTER, PRODUCTCODE, PRODUCT, USERPC, USERID, PCID, "
    "CONTENT, LICENCES) values (gen_id(SEQ_LOGKEY, 1), :T, :S, :C, :PC, :P, :UP, :U, :PCID, :CT, :L)";
void bindEvent(db::Statement& q, const Ev& e);

// Puts a new embedded database file with the base schema (and every upgrade step when
// upgraded) at `file`: a copy of one made once per test program.
void copySchemaDatabase(const std::string& file, bool upgraded);

class SyncEnv {
  public:
    static inline const TDateTime kBase = TDateTime::fromParts(2024, 4, 1, 9, 0, 0);

    // Embedded files, or both databases on the local server when throughServer is set.
    explicit SyncEnv(bool throughServer = false, bool cacheUpgraded = true)
        : throughServer_(throughServer),
          serverFile_(dir_.file("server.fdb")),
          cacheFile_(dir_.file("cache.fdb")) {
        if (throughServer) {
            createSchemaDatabase(serverParams(), true);
            createSchemaDatabase(cacheParams(), cacheUpgraded);
        } else {
            copySchemaDatabase(serverFile_, true);
            copySchemaDatabase(cacheFile_, cacheUpgraded);
        }
        for (auto [file, local] : {std::pair{cacheFile_, true}, std::pair{serverFile_, false}}) {
            const std::string server = throughServer ? "localhost" : "";
            const std::string password = throughServer ? serverPassword() : "";
            if (local) {
                dm.setLocalServer(server);
                dm.setLocalPort("");
                dm.setLocalDBFile(file);
                dm.setLocalUserID("SYSDBA");
                dm.setLocalPassword(password);
            } else {
                dm.setRemoteServer(server);
                dm.setRemotePort("");
                dm.setRemoteDBFile(file);
                dm.setRemoteUserID("SYSDBA");
                dm.setRemotePassword(password);
            }
        }
        dm.LocalConnect();
        dm.RemoteConnect();
        write_ = std::make_unique<db::Transaction>(dm.dbRemote);
    }
    ~SyncEnv() {
        write_.reset();
        dm.LocalDisConnect();
        dm.RemoteDisConnect();
        if (throughServer_) {
            for (const auto& p : {serverParams(), cacheParams()}) {
                try {
                    db::Attachment att;
                    att.attach(p);
                    att.dropDatabase();
                } catch (...) {
                }
            }
        }
    }

    db::ConnectParams serverParams() const {
        return throughServer_ ? test::serverParams(serverFile_) : embeddedParams(serverFile_);
    }
    db::ConnectParams cacheParams() const {
        return throughServer_ ? test::serverParams(cacheFile_) : embeddedParams(cacheFile_);
    }

    // Gives the usage records of a cache left at the base schema their licence count,
    // which the copied server rows carry, and nothing of the session tables.
    // Gives a cache of the base schema the columns and the table that the copy of the
    // server's rows needs, but not the session tables.
    void addCopiedColumns() {
        db::Attachment att;
        att.attach(cacheParams());
        execStatement(att, "alter table LM_LOG add LICENCES SMALLINT DEFAULT 1 NOT NULL");
        execStatement(att, "alter table LM_LOG add SERVERKEY INTEGER DEFAULT 1 NOT NULL");
        execStatement(att, "alter table LOG_LOG add SERVERKEY INTEGER DEFAULT 1 NOT NULL");
        execStatement(
            att,
            "create table LICSERVER (SERVERKEY INTEGER NOT NULL PRIMARY KEY, NAME VARCHAR(40) NOT NULL, "
            "PORTS VARCHAR(200), TIMEZONE VARCHAR(40), NOTE VARCHAR(1000), RETIRED SMALLINT DEFAULT 0 "
            "NOT NULL, REPLTIME TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL)");
        execStatement(
            att,
            "create table SERVER_HEALTH (IDKEY INTEGER NOT NULL PRIMARY KEY, SERVERKEY INTEGER NOT NULL, "
            "CHANGED TIMESTAMP NOT NULL, ITEM VARCHAR(10) NOT NULL, NAME VARCHAR(80) NOT NULL, UP "
            "SMALLINT NOT NULL, TEXT VARCHAR(400), REPLTIME TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL)");
        execStatement(
            att,
            "create table PRODUCT_LICENCE (PRODUCT VARCHAR(30) NOT NULL, VALIDFROM DATE NOT NULL, LICENCE "
            "INTEGER NOT NULL, REPLTIME TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL, PRIMARY KEY (PRODUCT, "
            "VALIDFROM))");
        execStatement(
            att,
            "create table SERVER_FEATURE (SERVERKEY INTEGER NOT NULL, FEATURE VARCHAR(30) NOT NULL, ISSUED "
            "INTEGER, EXPIRY DATE, PERMANENT SMALLINT DEFAULT 0 NOT NULL, RESERVED INTEGER DEFAULT 0 NOT "
            "NULL, QUEUED INTEGER DEFAULT 0 NOT NULL, POLLED TIMESTAMP NOT NULL, REPLTIME TIMESTAMP "
            "DEFAULT CURRENT_TIMESTAMP NOT NULL, PRIMARY KEY (SERVERKEY, FEATURE))");
        att.detach();
    }

    // Runs statements on the server in one committed transaction.
    void server(const std::vector<std::string>& sqls) {
        write_->start();
        for (const auto& sql : sqls) {
            dm.dbRemote.executeImmediate(*write_, sql);
        }
        write_->commit();
    }

    // Stores usage records on the server with keys from SEQ_LOGKEY; returns the keys.
    std::vector<int32_t> add(const std::vector<Ev>& events) {
        std::vector<int32_t> keys;
        write_->start();
        db::Statement q(dm.dbRemote, *write_, std::string(kInsertEventSql) + " returning LOGKEY");
        for (const auto& e : events) {
            bindEvent(q, e);
            q.execute();
            keys.push_back(q.field(0).asInt());
        }
        write_->commit();
        return keys;
    }

    // A licence-manager start at `at` seconds: its start-line record and its LOG_LOG row
    // (with the record's key, or with `logKey` when given). Returns the record's key.
    int32_t restart(int64_t at, int pid, int32_t logKey = -1) {
        const int32_t key = add({{"", "", "", "", at, "started on LICSRV"}}).front();
        write_->start();
        db::Statement q(
            dm.dbRemote, *write_,
            "insert into LOG_LOG(PIDTIME, PID, LINES, LOGKEY, LASTDATE) values (:T, :PID, 0, :K, :T)");
        q.set("T", kBase.addSeconds(at));
        q.set("PID", pid);
        q.set("K", logKey < 0 ? key : logKey);
        q.execute();
        write_->commit();
        return key;
    }

    // One pass as `kova_report sync` runs it: replication, then the summary.
    void pass() {
        sync.ReplicateAll();
        sync.OptimizeSummary();
    }

    // The sessions of the cache without their keys, in a stable order.
    std::vector<std::string> sessions() {
        return cache(
            "select OUTTIME, INTIME, PRODUCTCODE, PRODUCT, USERID, PCID, COUNTER, RENTAL, OUTKEY, INKEY "
            "from LOG_SUMMARY order by OUTKEY, RENTAL, PCID");
    }
    std::vector<std::string> cache(const std::string& sql) { return queryRows(cacheParams(), sql); }
    std::vector<std::string> serverRows(const std::string& sql) { return queryRows(serverParams(), sql); }

    TempDir dir_;
    db::TDBModule dm;
    engine::TSyncPass sync{dm};

  private:
    bool throughServer_;
    std::string serverFile_;
    std::string cacheFile_;
    std::unique_ptr<db::Transaction> write_;
};

// The text of a session row as sessions() gives it.
std::string sessionRow(int64_t outAt, int64_t inAt, const std::string& product, const std::string& user,
                       const std::string& pc, int counter, int rental, int outKey, int inKey);

}  // namespace kova::test
