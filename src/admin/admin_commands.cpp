/*
 * Runs one of three administration commands and turns its outcome into text and an exit code.
 * runAdmin picks the command and is where failures end: helpers throw, and its handlers write one
 * line to err and return 1. The two database commands share a path: parseDatabaseArgs reads the
 * arguments, splitDatabase separates server, port and file, and configure puts them into a
 * TDBModule before it is used. The third command touches no database and turns one line of input
 * into its protected form.
 */
#include "admin/admin_commands.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <istream>
#include <ostream>
#include <regex>

#include "core/error.h"
#include "core/password.h"
#include "db/db_error.h"
#include "db/schema.h"
#include "db/script.h"
#include "db/server_store.h"
#include "db/statement.h"
#include "db/tdbmodule.h"
#include "db/transaction_guard.h"

namespace kova::admin {

namespace {

constexpr const char* kUsage =
    "使い方: kova_admin COMMAND [OPTIONS]\n"
    "\n"
    "KOVA のデータベースと設定ファイルを管理します。\n"
    "\n"
    "COMMAND:\n"
    "  create-db DATABASE [--user U] [--password P]\n"
    "      基本スキーマのデータベースを作成します (既定の文字セット UTF8)。\n"
    "  upgrade DATABASE [--user U] [--password P]\n"
    "      足りないスキーマ更新を順に適用し、適用したものを表示します。\n"
    "  protect\n"
    "      標準入力からパスワードを 1 つ読み、保護した形を表示します\n"
    "      (設定ファイルの *Password キーと MAILPARAMS.PASSWD 用)。\n"
    "\n"
    "DATABASE はファイルのパス (組み込みエンジンで開きます)、\n"
    "または HOST:PATH か HOST/PORT:PATH (サーバー経由) です。\n"
    "--user の既定は SYSDBA です。--password を省くと環境変数 ISC_PASSWORD を使います。\n"
    "\n"
    "  --help   この説明を表示します\n";

constexpr const char* kCreateUsage =
    "使い方: kova_admin create-db DATABASE [--user U] [--password P]\n"
    "基本スキーマのデータベースを作成します。既にあるデータベースは変更しません。\n";
constexpr const char* kUpgradeUsage =
    "使い方: kova_admin upgrade DATABASE [--user U] [--password P]\n"
    "足りないスキーマ更新を順に適用し、適用したものを表示します。\n";
constexpr const char* kProtectUsage =
    "使い方: kova_admin protect\n"
    "標準入力からパスワードを 1 つ読み (端末ではエコーなし)、保護した形を表示します。\n";

struct DatabaseArgs {
    std::string database;
    std::string user = "SYSDBA";
    std::string password;
};

// A mistake in the command line rather than a failure of the work. The separate type lets runAdmin
// add the hint about --help to these messages alone.
class UsageError : public kova::Error {
  public:
    using kova::Error::Error;
};

bool isHelp(const std::string& a) {
    return a == "--help" || a == "-h";
}

DatabaseArgs parseDatabaseArgs(const std::vector<std::string>& args) {
    DatabaseArgs r;
    // args[0] is the command's own name, so the options start at 1.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--user" || a == "--password") {
            if (i + 1 >= args.size()) {
                throw UsageError(a + " の値がありません");
            }
            (a == "--user" ? r.user : r.password) = args[++i];
        } else if (a.rfind("--user=", 0) == 0) {
            // 7 is the length of "--user=". Nothing after the equals sign gives an empty name,
            // which replaces the SYSDBA default.
            r.user = a.substr(7);
        } else if (a.rfind("--password=", 0) == 0) {
            r.password = a.substr(11);
        } else if (a.rfind("--", 0) == 0) {
            throw UsageError("不明なオプションです: " + a);
        } else if (r.database.empty()) {
            r.database = a;
        } else {
            throw UsageError("引数が多すぎます: " + a);
        }
    }
    if (r.database.empty()) {
        throw UsageError("DATABASE が指定されていません");
    }
    return r;
}

// "host:path" and "host/port:path" name a server; anything else is a file.
struct DatabaseName {
    std::string server;
    std::string port;
    std::string file;
};

DatabaseName splitDatabase(const std::string& db) {
    // The host part may hold no slash, colon or backslash, so an absolute path such as /data/a.fdb
    // never matches. "srv/3050:/data/a.fdb" gives srv, 3050 and /data/a.fdb; "srv:/data/a.fdb"
    // leaves the port empty.
    static const std::regex serverForm(R"(^([^/:\\]+)(?:/([0-9]+))?:(.+)$)");
    std::smatch m;
    if (std::regex_match(db, m, serverForm) && m[1].length() > 1) {  // "C:..." is a drive, not a host
        return {m[1].str(), m[2].str(), m[3].str()};
    }
    return {"", "", db};
}

void configure(db::TDBModule& dm, const DatabaseArgs& a) {
    const DatabaseName n = splitDatabase(a.database);
    dm.setLocalServer(n.server);
    dm.setLocalPort(n.port);
    dm.setLocalDBFile(n.file);
    dm.setLocalUserID(a.user);
    dm.setLocalPassword(a.password);
    dm.setLocalCharSet("UTF8");
}

// Joins a message of several lines into one, so that each error or warning stays on a line of its
// own: "a\r\nb" becomes "a / b".
std::string oneLine(std::string s) {
    std::string r;
    for (char c : s) {
        if (c == '\n') {
            r += " / ";
        } else if (c != '\r') {
            r += c;
        }
    }
    return r;
}

// The indexes outside the versioned steps. One the database refused (a user who may
// not alter LM_LOG) is a warning: the database works without it, only slower.
void reportIndexes(const db::IndexCheck& check, std::ostream& out, std::ostream& err) {
    for (const auto& name : check.created) {
        out << "インデックスを作成しました: " << name << "\n";
    }
    for (const auto& f : check.failures) {
        err << "kova_admin: 警告: インデックス " << f.name << " を作成できません: " << oneLine(f.message)
            << "\n";
    }
}

int createDb(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const DatabaseArgs a = parseDatabaseArgs(args);
    const DatabaseName n = splitDatabase(a.database);
    // Only a plain file path can be looked up from here; for a server's database it is left to
    // create() to report a failure.
    if (n.server.empty()) {
        std::error_code ec;
        // With the error code given, a path that cannot be examined counts as absent instead of
        // throwing, and create() then meets the problem itself.
        if (std::filesystem::exists(n.file, ec)) {
            throw kova::Error("データベースは既に存在します: " + n.file);
        }
    }
    db::TDBModule dm;
    configure(dm, a);

    db::ConnectParams p;
    p.database = dm.LocalDBName();
    p.userName = a.user;
    p.password = a.password;
    try {
        // This stays outside the next try block, whose handler drops the database: a failed
        // creation must not lead to a drop.
        dm.dbLocal.create(p);
    } catch (const db::DbError& e) {
        throw kova::Error("データベースを作成できません: " + std::string(e.what()));
    }
    try {
        // The base script creates tables and fills the catalogue: its DDL must be
        // committed before rows go into the new tables. The script is the command's one
        // unit of work, in a transaction of its own, ended by a commit for good.
        db::TransactionGuard work(dm.dbLocal);
        db::ScriptRunner script(dm.dbLocal, work.transaction());
        script.setCommitAfterDdl(true);
        script.run(db::baseSchemaScript());
        work.commit();
    } catch (...) {
        // A half-made database is worse than none.
        try {
            // The script runner and its transaction guard are already destroyed here, because
            // unwinding leaves the try block first. An error of the drop is swallowed so that the
            // rethrow below still reports what made the script fail.
            dm.dbLocal.dropDatabase();
        } catch (...) {
        }
        throw;
    }
    // Runs after the commit and outside the try block, so trouble with an index does not drop the
    // finished database.
    const db::IndexCheck indexes = db::ensureIndexes(dm.dbLocal);
    dm.dbLocal.detach();
    out << "データベースを作成しました: " << a.database << "\n";
    reportIndexes(indexes, out, err);
    return 0;
}

int upgrade(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    const DatabaseArgs a = parseDatabaseArgs(args);
    db::TDBModule dm;
    configure(dm, a);
    dm.LocalConnect();
    int applied = 0;
    for (const db::SchemaStep& s : db::schemaSteps()) {
        // True counts the step as applied. Its line is printed at once, so if a later step throws,
        // the output still shows how far the upgrade got.
        if (dm.DbUpdateLocal(s.version, s.comment, s.script)) {
            out << s.version << " " << s.comment << "\n";
            ++applied;
        }
    }
    // Each step committed itself.
    db::ensureFirstServer(dm.dbLocal);
    const db::IndexCheck indexes = db::ensureIndexes(dm.dbLocal);
    dm.LocalDisConnect();
    if (applied == 0) {
        out << "スキーマは最新です (" << db::currentSchemaVersion() << ")\n";
    } else {
        out << applied << " 件の更新を適用しました。スキーマ " << db::currentSchemaVersion() << "\n";
    }
    reportIndexes(indexes, out, err);
    return 0;
}

std::string readPassword(std::istream& in, bool terminal, std::ostream& err) {
    termios saved{};
    // Stays false when the terminal's settings could not be read, so the restore below never
    // writes back settings that were not saved.
    const bool noEcho = terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (noEcho) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        // The prompt goes to err, which leaves out with nothing but the protected text when it is
        // redirected.
        err << "パスワード: " << std::flush;
    }
    std::string line;
    std::getline(in, line);
    if (noEcho) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The user's Enter was not echoed either, so the line is ended here.
        err << "\n";
    }
    // getline removes only the "\n"; input with CRLF line ends would otherwise make the "\r" part
    // of the password.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

int protect(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
            bool terminal) {
    if (args.size() > 1) {
        throw UsageError("引数が多すぎます: " + args[1]);
    }
    out << kova::EncryptString(readPassword(in, terminal, err)) << "\n";
    return 0;
}

}  // namespace

int runAdmin(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err,
             bool inputIsTerminal) {
    if (args.empty()) {
        err << "kova_admin: コマンドが指定されていません (--help で使い方を表示)\n";
        return 1;
    }
    const std::string& cmd = args[0];
    if (isHelp(cmd)) {
        out << kUsage;
        return 0;
    }
    // Help is looked for anywhere after the command and before its arguments are parsed, so
    // "upgrade --help" needs no DATABASE and opens nothing.
    const bool help = args.size() > 1 && std::any_of(args.begin() + 1, args.end(), isHelp);
    try {
        if (cmd == "create-db") {
            if (help) {
                out << kCreateUsage;
                return 0;
            }
            return createDb(args, out, err);
        }
        if (cmd == "upgrade") {
            if (help) {
                out << kUpgradeUsage;
                return 0;
            }
            return upgrade(args, out, err);
        }
        if (cmd == "protect") {
            if (help) {
                out << kProtectUsage;
                return 0;
            }
            return protect(args, in, out, err, inputIsTerminal);
        }
        // Thrown inside the try block so that an unknown command gets the same hint as other usage
        // errors.
        throw UsageError("不明なコマンドです: " + cmd);
    } catch (const UsageError& e) {
        err << "kova_admin: " << e.what() << " (--help で使い方を表示)\n";
    } catch (const std::exception& e) {
        err << "kova_admin: " << oneLine(e.what()) << "\n";
    }
    // Reached only from the handlers: each path through the try block returns or throws.
    return 1;
}

}  // namespace kova::admin
