#include "db/tdbmodule.h"

#include "core/error.h"
#include "core/event_sink.h"
#include "core/ini_file.h"
#include "core/password.h"
#include "core/paths.h"
#include "db/db_error.h"
#include "db/schema.h"
#include "db/server_store.h"
#include "db/statement.h"
#include "db/transaction_guard.h"

namespace kova::db {

namespace {

constexpr std::string_view kDefaultSection = "DBModule";

// The client library is the system's libfbclient on this platform; the setting is
// kept for settings files shared with other installations.
constexpr std::string_view kDefaultClientLib = "libfbclient.so.2";

// LoadIni and SaveIni both resolve the section here, so an empty name reads and writes the same
// place.
std::string sectionOf(std::string_view name) {
    return std::string(name.empty() ? kDefaultSection : name);
}

}  // namespace

TDBModule::TDBModule() : dbScripterLocal(dbLocal), dbScripterRemote(dbRemote) {}

// The two disconnects have separate try blocks, so a failing remote commit does not skip the local
// one. An exception leaving a destructor would end the program.
TDBModule::~TDBModule() {
    try {
        RemoteDisConnect();
    } catch (...) {
    }
    try {
        LocalDisConnect();
    } catch (...) {
    }
}

// Server "db1", port "3050" and file "/data/a.fdb" give "db1/3050:/data/a.fdb"; without the port,
// "db1:/data/a.fdb". Without a server the bare file is the name and the port is ignored. An empty
// file leaves the last name standing.
void TDBModule::updateDBName(Settings& s) {
    if (s.file.empty()) {
        return;
    }
    if (s.server.empty()) {
        s.name = s.file;
    } else if (!s.port.empty()) {
        s.name = s.server + "/" + s.port + ":" + s.file;
    } else {
        s.name = s.server + ":" + s.file;
    }
}

void TDBModule::setLocalServer(std::string v) {
    local_.server = std::move(v);
    updateDBName(local_);
}
void TDBModule::setLocalDBFile(std::string v) {
    local_.file = std::move(v);
    updateDBName(local_);
}
void TDBModule::setRemoteServer(std::string v) {
    remote_.server = std::move(v);
    updateDBName(remote_);
}
void TDBModule::setRemoteDBFile(std::string v) {
    remote_.file = std::move(v);
    updateDBName(remote_);
}

void TDBModule::connect(Settings& s, Attachment& db) {
    if (s.file.empty()) {
        throw kova::Error("データベースファイルが指定されていません");
    }
    updateDBName(s);
    if (db.connected()) {
        return;
    }
    ConnectParams p = s.params;
    p.database = s.name;
    try {
        db.attach(p);
    } catch (const DbError& e) {
        try {
            db.detach();
        } catch (...) {
        }
        throw kova::Error(std::string("データベースに接続できません:") + e.what());
    }
}

void TDBModule::LocalConnect() {
    connect(local_, dbLocal);
}
void TDBModule::RemoteConnect() {
    connect(remote_, dbRemote);
}

void TDBModule::RemoteDisConnect() {
    // A connection that was lost still gets closed (its handles released), so that the
    // next connect opens a new one.
    dbRemote.detach();
}

void TDBModule::LocalDisConnect() {
    dbLocal.detach();
}

// The disconnects come before the first setter, so an error from them leaves the old settings
// untouched.
void TDBModule::LoadIni(IniFile& ini, std::string_view sectionName) {
    const std::string section = sectionOf(sectionName);
    if (dbRemote.connected()) {
        RemoteDisConnect();
    }
    if (dbLocal.connected()) {
        LocalDisConnect();
    }
    // The server and file setters build the name with the port held so far; the port read further
    // down enters it at the next connect.
    setLocalServer(ini.readString(section, "LocalServer", "localhost"));
    setLocalDBFile(ini.readString(section, "LocalDBFile", (userDataDir() / "LM-TOOL.FDB").string()));
    setLocalUserID(ini.readString(section, "LocalUserID", "SYSDBA"));
    setLocalPassword(DecryptPassword(ini.readString(section, "LocalPassword", "")));
    setLocalRoleName(ini.readString(section, "LocalRoleName", ""));
    setLocalCharSet(ini.readString(section, "LocalCharSet", "UTF8"));
    setLocalClientLib(ini.readString(section, "LocalClientLib", kDefaultClientLib));
    setLocalPort(ini.readString(section, "LocalPort", "3050"));
    setRemoteServer(ini.readString(section, "RemoteServer", "localhost"));
    setRemoteDBFile(ini.readString(section, "RemoteDBFile", "KOVADB"));
    setRemoteUserID(ini.readString(section, "RemoteUserID", "SYSDBA"));
    setRemotePassword(DecryptPassword(ini.readString(section, "RemotePassword", "")));
    setRemoteRoleName(ini.readString(section, "RemoteRoleName", ""));
    setRemoteCharSet(ini.readString(section, "RemoteCharSet", "UTF8"));
    setRemoteClientLib(ini.readString(section, "RemoteClientLib", kDefaultClientLib));
    setRemotePort(ini.readString(section, "RemotePort", "3060"));

    // A password someone typed into the file in the plain form is protected now.
    if (IsPlainStr(ini.readString(section, "RemotePassword", ""))) {
        // The file is read again for the test because the setting holds the decoded password, and
        // that decoded form is what gets encrypted.
        ini.writeString(section, "RemotePassword", EncryptString(RemotePassword()));
    }
    if (IsPlainStr(ini.readString(section, "LocalPassword", ""))) {
        ini.writeString(section, "LocalPassword", EncryptString(LocalPassword()));
    }
}

void TDBModule::SaveIni(IniFile& ini, std::string_view sectionName) {
    const std::string section = sectionOf(sectionName);
    ini.writeString(section, "RemoteServer", RemoteServer());
    ini.writeString(section, "RemoteDBFile", RemoteDBFile());
    ini.writeString(section, "RemoteUserID", RemoteUserID());
    ini.writeString(section, "RemotePassword", EncryptString(RemotePassword()));
    ini.writeString(section, "RemoteRoleName", RemoteRoleName());
    ini.writeString(section, "RemoteCharSet", RemoteCharSet());
    ini.writeString(section, "RemotePort", RemotePort());
    ini.writeString(section, "LocalServer", LocalServer());
    ini.writeString(section, "LocalDBFile", LocalDBFile());
    ini.writeString(section, "LocalUserID", LocalUserID());
    ini.writeString(section, "LocalPassword", EncryptString(LocalPassword()));
    ini.writeString(section, "LocalRoleName", LocalRoleName());
    ini.writeString(section, "LocalCharSet", LocalCharSet());
    ini.writeString(section, "LocalPort", LocalPort());
}

std::filesystem::path TDBModule::IniFileName() {
    return userDataDir() / "kova_tool.ini";
}

// The kova:: prefix is needed here and in the three wrappers below: the bare name would find the
// member itself and recurse without end.
std::string TDBModule::EncryptString(std::string_view strSource) {
    return kova::EncryptString(strSource);
}
std::string TDBModule::DecryptString(std::string_view strDest) {
    return kova::DecryptString(strDest);
}
bool TDBModule::IsPlainStr(std::string_view strText) {
    return kova::IsPlainStr(strText);
}
std::string TDBModule::DecryptPassword(std::string_view strDest) {
    return kova::DecryptPassword(strDest);
}

bool TDBModule::dbUpdate(Attachment& db, ScriptRunner& scripter, std::string_view version,
                         std::string_view comment, std::string_view cmds) {
    {
        TransactionGuard look(db, {Access::Read});
        Statement q(db, look.transaction(), "select * from VERINFO where DBVERSION=:DBVERSION");
        q.set("DBVERSION", version);
        q.execute();
        if (!q.eof()) {
            return false;
        }
    }
    // The step and its VERINFO row are one unit of work with a transaction of its own,
    // committed for good: a step that fails leaves nothing of it (the guard rolls back),
    // and no other work on the connection is committed with it.
    TransactionGuard step(db);
    scripter.setCommitAfterDdl(false);
    scripter.run(cmds, step.transaction());
    Statement ins(db, step.transaction(),
                  "update or insert into VERINFO(DBVERSION,COMMENT) values(:DBVERSION,:COMMENT)");
    ins.set("DBVERSION", version);
    ins.set("COMMENT", comment);
    ins.execute();
    ins.close();
    step.commit();
    return true;
}

bool TDBModule::DbUpdateLocal(std::string_view version, std::string_view comment, std::string_view cmds) {
    return dbUpdate(dbLocal, dbScripterLocal, version, comment, cmds);
}

bool TDBModule::DbUpdateRemote(std::string_view version, std::string_view comment, std::string_view cmds) {
    return dbUpdate(dbRemote, dbScripterRemote, version, comment, cmds);
}

namespace {

// An index the database refused (typically a user who may not alter LM_LOG) leaves
// the programs slower, not wrong: it is reported on the error output and the start-up
// goes on. The next start tries again.
void reportIndexFailures(const std::string& database, const IndexCheck& check) {
    if (check.failures.empty()) {
        return;
    }
    StderrEventSink sink;
    for (const auto& f : check.failures) {
        sink.error("インデックス " + f.name + " を作成できません (" + database + "): " + f.message);
    }
}

}  // namespace

bool TDBModule::VersionCheck() {
    bool result = false;
    for (const SchemaStep& s : schemaSteps()) {
        if (DbUpdateLocal(s.version, s.comment, s.script)) {
            result = true;
        }
        if (DbUpdateRemote(s.version, s.comment, s.script)) {
            result = true;
        }
    }
    ensureFirstServer(dbLocal);
    ensureFirstServer(dbRemote);
    // Indexes outside the versioned steps; whether any was created does not change the
    // result, which tells about the schema version only.
    reportIndexFailures(LocalDBName(), ensureIndexes(dbLocal));
    reportIndexFailures(RemoteDBName(), ensureIndexes(dbRemote));
    return result;
}

}  // namespace kova::db
