#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "db/attachment.h"
#include "db/script.h"
#include "db/transaction.h"

namespace kova {
class IniFile;
}

namespace kova::db {

// The database module of both programs: the connection settings of the "local" and
// the "remote" connection, the connections themselves and their script runners, the
// settings in an INI file with protected passwords, and the schema upgrade.
//
// The module keeps connections only, never a transaction: every unit of work starts
// the transaction it needs on dbLocal or dbRemote and ends it (TransactionGuard), so
// nothing of the module stays open between two units to hold back the engine's
// garbage collection. The script runners take their transaction per run.
//
// In the tool the remote connection is the server database and the local one the
// cache database; in the service both point at the server database.
class TDBModule {
  public:
    TDBModule();
    ~TDBModule();
    TDBModule(const TDBModule&) = delete;
    TDBModule& operator=(const TDBModule&) = delete;

    Attachment dbLocal;
    Attachment dbRemote;
    ScriptRunner dbScripterLocal;
    ScriptRunner dbScripterRemote;

    // Opens the connection (no transaction is started). Throws kova::Error:
    // "データベースファイルが指定されていません" without a database file setting,
    // "データベースに接続できません:" followed by the engine's message otherwise.
    void LocalConnect();
    void RemoteConnect();
    // Closes the connection; a transaction some unit of work left active on it is
    // rolled back by the close.
    void LocalDisConnect();
    void RemoteDisConnect();
    bool LocalConnected() const { return dbLocal.connected(); }
    bool RemoteConnected() const { return dbRemote.connected(); }

    // Settings. Setting a server or file rebuilds that connection's name at once; a
    // port takes effect at the next connect.
    const std::string& LocalServer() const { return local_.server; }
    const std::string& LocalPort() const { return local_.port; }
    const std::string& LocalDBFile() const { return local_.file; }
    const std::string& LocalUserID() const { return local_.params.userName; }
    const std::string& LocalPassword() const { return local_.params.password; }
    const std::string& LocalRoleName() const { return local_.params.roleName; }
    const std::string& LocalCharSet() const { return local_.params.charSet; }
    const std::string& LocalClientLib() const { return local_.clientLib; }
    const std::string& RemoteServer() const { return remote_.server; }
    const std::string& RemotePort() const { return remote_.port; }
    const std::string& RemoteDBFile() const { return remote_.file; }
    const std::string& RemoteUserID() const { return remote_.params.userName; }
    const std::string& RemotePassword() const { return remote_.params.password; }
    const std::string& RemoteRoleName() const { return remote_.params.roleName; }
    const std::string& RemoteCharSet() const { return remote_.params.charSet; }
    const std::string& RemoteClientLib() const { return remote_.clientLib; }

    void setLocalServer(std::string v);
    void setLocalPort(std::string v) { local_.port = std::move(v); }
    void setLocalDBFile(std::string v);
    void setLocalUserID(std::string v) { local_.params.userName = std::move(v); }
    void setLocalPassword(std::string v) { local_.params.password = std::move(v); }
    void setLocalRoleName(std::string v) { local_.params.roleName = std::move(v); }
    void setLocalCharSet(std::string v) { local_.params.charSet = std::move(v); }
    void setLocalClientLib(std::string v) { local_.clientLib = std::move(v); }
    void setRemoteServer(std::string v);
    void setRemotePort(std::string v) { remote_.port = std::move(v); }
    void setRemoteDBFile(std::string v);
    void setRemoteUserID(std::string v) { remote_.params.userName = std::move(v); }
    void setRemotePassword(std::string v) { remote_.params.password = std::move(v); }
    void setRemoteRoleName(std::string v) { remote_.params.roleName = std::move(v); }
    void setRemoteCharSet(std::string v) { remote_.params.charSet = std::move(v); }
    void setRemoteClientLib(std::string v) { remote_.clientLib = std::move(v); }

    // The connection names as last built ("file", "server:file", "server/port:file").
    const std::string& LocalDBName() const { return local_.name; }
    const std::string& RemoteDBName() const { return remote_.name; }

    // Reads every setting from section sectionName ("DBModule" when empty) of ini,
    // after closing both connections. A password stored in the plain form "[…]" is
    // written back protected.
    void LoadIni(IniFile& ini, std::string_view sectionName = {});
    // Writes the settings (passwords protected, client libraries never).
    void SaveIni(IniFile& ini, std::string_view sectionName = {});

    // The tool's settings file: the user's application data folder + kova_tool.ini.
    static std::filesystem::path IniFileName();

    // The stored-password protection, as the settings files and MAILPARAMS use it.
    static std::string EncryptString(std::string_view strSource);
    static std::string DecryptString(std::string_view strDest);
    static bool IsPlainStr(std::string_view strText);
    static std::string DecryptPassword(std::string_view strDest);

    // Apply one upgrade step to the local or remote database, in a transaction of the
    // step's own that is committed before the call returns. True when applied now, false
    // when the database had it. Errors propagate after a rollback of the step; the
    // connection's script runner keeps the failing statement's position.
    bool DbUpdateLocal(std::string_view version, std::string_view comment, std::string_view cmds);
    bool DbUpdateRemote(std::string_view version, std::string_view comment, std::string_view cmds);
    // Applies every missing step, each to the local database first, then the remote
    // one. True when any step was applied.
    bool VersionCheck();

  private:
    struct Settings {
        std::string server;
        std::string port;
        std::string file;
        std::string clientLib;
        std::string name;
        ConnectParams params;
    };
    static void updateDBName(Settings& s);
    static void connect(Settings& s, Attachment& db);
    static bool dbUpdate(Attachment& db, ScriptRunner& scripter, std::string_view version,
                         std::string_view comment, std::string_view cmds);

    Settings local_;
    Settings remote_;
};

}  // namespace kova::db
