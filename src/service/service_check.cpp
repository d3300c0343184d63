/*
 * Checks a configured service and prints OK and NG lines. runCheck loads the settings first,
 * because the checks take the log path, the database and the lmutil command from them. Each check
 * hands its failure back as a Line, so runCheck can go on to the next one. The database and SMTP
 * checks share dm, and each connects and disconnects for itself. The result is 0 only if no NG
 * line was written.
 */
#include "service/service_check.h"

#include <fcntl.h>
#include <grp.h>
#include <netdb.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "collector/collection_pass.h"
#include "collector/command_line_unit.h"
#include "core/event_sink.h"
#include "core/password.h"
#include "core/process.h"
#include "core/text.h"
#include "db/statement.h"
#include "db/tdbmodule.h"
#include "service/settings/service_settings.h"
#include "service/systemd_unit.h"

namespace kova::service {

namespace {

// The outcome of one check; text carries no OK or NG, which runCheck writes from ok.
struct Line {
    bool ok;
    std::string text;
};

// The time at the start of the last line that has one (" 9:00:01 (kovad) …").
std::string lastLineTime(const std::string& file, uintmax_t size) {
    std::ifstream in(file, std::ios::binary);
    // Reads at most the last 64 KiB, so a huge log costs no more than a small one. The first line
    // in that window may be cut short.
    const uintmax_t tail = std::min<uintmax_t>(size, 64 * 1024);
    in.seekg(static_cast<std::streamoff>(size - tail));
    std::string text(static_cast<size_t>(tail), '\0');
    in.read(text.data(), static_cast<std::streamsize>(tail));
    std::string found;
    for (const auto& raw : split(text, '\n')) {
        const std::string line = trim(raw);
        const auto blank = line.find(' ');
        const std::string head = line.substr(0, blank);
        // Accepts H:MM:SS and HH:MM:SS by length and colons: 9:00:01 has length 7 and colons at 4
        // and 1. The lower limit also keeps size - 6 from wrapping below zero.
        if (head.size() >= 7 && head.size() <= 8 && head[head.size() - 3] == ':' &&
            head[head.size() - 6] == ':') {
            found = head;
        }
    }
    return found;
}

// `polled`: the server's status polls are on, so that a server without a log is
// collected from them.
Line checkLog(const std::string& file, bool polled) {
    if (file.empty()) {
        if (polled) {
            return {true, "ログファイル: なし (状態の確認から収集します)"};
        }
        return {false, "ログファイル: LogFile が設定されていません"};
    }
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) {
        return {false, "ログファイル: " + file + ": " + std::strerror(errno)};
    }
    // Tested before open, because opening a folder read-only succeeds and would let it pass as a
    // log.
    if (S_ISDIR(st.st_mode)) {
        return {false, "ログファイル: " + file + ": フォルダーです"};
    }
    // O_NONBLOCK keeps open from waiting on a pipe that has no writer. This tries the rights of
    // the user running the check; checkServiceUser tries those of the service user.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return {false, "ログファイル: " + file + ": " + std::strerror(errno)};
    }
    ::close(fd);
    const std::string last = lastLineTime(file, static_cast<uintmax_t>(st.st_size));
    return {true, "ログファイル: " + file + " (" + std::to_string(st.st_size) + " バイト, 最終行 " +
                      (last.empty() ? std::string("時刻なし") : last) + ")"};
}

// "1.9" < "1.10": compared part by part as numbers.
bool versionAtLeast(const std::string& v, int major, int minor) {
    const auto parts = split(v, '.');
    const int a = parts.empty() ? 0 : std::atoi(parts[0].c_str());
    const int b = parts.size() < 2 ? 0 : std::atoi(parts[1].c_str());
    // The minor part counts only when the majors are equal: 1.10 passes against 1.9 because 10 >=
    // 9, and 2.0 passes on its major alone.
    return a != major ? a > major : b >= minor;
}

// Leaves the highest version found in VERINFO in newest, which must come in empty because a value
// already there would take part in the comparison. No version at all fails like one below 1.9.
Line checkDatabase(db::TDBModule& dm, std::string& newest) {
    try {
        dm.RemoteConnect();
        db::Transaction tr(dm.dbRemote, {db::Access::Read});
        tr.start();
        db::Statement q(dm.dbRemote, tr, "select DBVERSION from VERINFO");
        for (q.execute(); !q.eof(); q.next()) {
            const std::string v = trim(q.field(0).asString());
            // True when newest is lower than v, so the rows may come in any order: 1.9 and 1.10
            // leave 1.10 either way round.
            if (newest.empty() ||
                !versionAtLeast(newest, std::atoi(v.c_str()), std::atoi(v.substr(v.find('.') + 1).c_str()))) {
                newest = v;
            }
        }
        q.close();
        tr.commit();
        dm.RemoteDisConnect();
    } catch (const std::exception& e) {
        return {false, std::string("データベース: ") + e.what()};
    }
    const std::string where = (dm.RemoteServer().empty() ? "" : dm.RemoteServer() + ":") + dm.RemoteDBFile();
    if (newest.empty() || !versionAtLeast(newest, 1, 9)) {
        return {false, "データベース: " + where + " のスキーマ " + (newest.empty() ? "(なし)" : newest) +
                           " は 1.9 より古いです (kova_admin upgrade)"};
    }
    return {true, "データベース: " + where + " (スキーマ " + newest + ")"};
}

// Whether the service user may open the file (read, or read and write), tried as
// that user in a child process.
std::string openAs(const passwd& pw, const std::string& file, int flags) {
    // Switching users needs root, so a process that already runs as the user opens the file
    // directly.
    if (::geteuid() == pw.pw_uid) {
        const int fd = ::open(file.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            return std::strerror(errno);
        }
        ::close(fd);
        return {};
    }
    ProcessRequest request;
    request.in = request.out = request.err = ProcessRequest::Stream::Inherit;
    request.childAction = [&pw, &file, flags] {
        // The order matters: once setuid has given up root, the groups can no longer be changed.
        // Without initgroups the child would keep the caller's extra groups and might open files
        // that the service user cannot.
        if (::initgroups(pw.pw_name, pw.pw_gid) != 0 || ::setgid(pw.pw_gid) != 0 ||
            ::setuid(pw.pw_uid) != 0) {
            return 126;
        }
        const int fd = ::open(file.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
        // The exit code carries errno to the parent: EACCES, 13 on Linux, comes back as 13 and is
        // turned into its text there. 0 means that the file opened.
        return fd >= 0 ? 0 : (errno & 0x7f);
    };
    const ProcessResult r = runProcess(request);
    if (!r.started) {
        return r.startError;
    }
    // A child ended by a signal gets a non-zero code, so it is not taken for a success.
    const int code = r.signal == 0 ? r.exitCode : 125;
    if (code == 0) {
        return {};
    }
    return code == 126 ? std::string("ユーザーを切り替えられません") : std::string(std::strerror(code));
}

Line checkServiceUser(const std::string& log, const db::TDBModule& dm) {
    // KOVA_SERVICE_USER names another user where the unit was changed to run as one.
    const char* named = std::getenv("KOVA_SERVICE_USER");
    const std::string name = named != nullptr && *named != '\0' ? named : kServiceUser;
    const passwd* pw = ::getpwnam(name.c_str());
    if (pw == nullptr) {
        return {false, "サービスユーザー: " + name + " がありません (kova_service --install)"};
    }
    // Only root can become another user. Anyone else would test their own rights instead, so the
    // check fails with a hint.
    if (::geteuid() != 0 && ::geteuid() != pw->pw_uid) {
        return {false, "サービスユーザー: " + name + " として確かめるには root で実行してください"};
    }
    // getpwnam returns storage that a later call may overwrite; the copy keeps uid and gid, while
    // pw_name still points into that storage.
    const passwd user = *pw;
    std::string text = "サービスユーザー: " + name;
    if (log.empty()) {
        text += " (ログなし)";
    } else if (const std::string why = openAs(user, log, O_RDONLY); !why.empty()) {
        return {false, text + " はログを読めません: " + why};
    } else {
        text += " はログを読めます";
    }
    // Without a server name the database file is opened directly, so the service user needs read
    // and write rights on it. With one, access goes through the Firebird server and the file is
    // not tried.
    if (dm.RemoteServer().empty()) {
        if (const std::string why = openAs(user, dm.RemoteDBFile(), O_RDWR); !why.empty()) {
            return {false, text + "; データベースファイルを開けません: " + why};
        }
        text += "、データベースファイルを開けます";
    } else {
        text += "、データベースは Firebird サーバー経由";
    }
    return {true, text};
}

std::string replaceAll(std::string text, const std::string& key, const std::string& value) {
    // The search goes on after the inserted value, so a value that contains key is not expanded
    // again and the loop ends: replacing a by aa in ba gives baa. key must not be empty.
    for (size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + value.size())) {
        text.replace(p, key.size(), value);
    }
    return text;
}

Line checkLmutil(const ServerSettings& svc) {
    if (svc.LmutilName.empty()) {
        return {true, "lmutil: -- (未設定、補正なし)"};
    }
    // Each result feeds the next replacement, so a %PORT% or %SERVER% inside LmutilName is filled
    // in as well.
    std::string command = replaceAll(svc.CorrectCommand, "%LMUTIL%", svc.LmutilName);
    command = replaceAll(command, "%PORT%", svc.LmtoolsPort);
    command = replaceAll(command, "%SERVER%", svc.LmtoolsServer);
    collector::TCommandLineUnit run;
    run.Timeout = std::chrono::seconds(30);
    const auto out = run.GrabStdOutStream(command);
    if (!out) {
        return {false, "lmutil: " + svc.LmutilName + " を起動できません"};
    }
    if (run.TimedOut()) {
        return {false, "lmutil: 30 秒以内に答えません"};
    }
    // Exit code 0 is not enough: the output must also contain the words searched for here.
    // Otherwise its first line is shown as the reason.
    if (run.ExitCode() != 0 || out->find("Users of ") == std::string::npos) {
        const std::string first = trim(out->substr(0, out->find('\n')));
        return {false, "lmutil: 終了コード " + std::to_string(run.ExitCode()) + ": " + first};
    }
    return {true, "lmutil: " + svc.LmtoolsPort + "@" + svc.LmtoolsServer + " が答えました"};
}

// Connects and reads the server's greeting.
Line checkSmtp(db::TDBModule& dm) {
    std::string host;
    int port = 25;
    try {
        dm.RemoteConnect();
        db::Transaction tr(dm.dbRemote, {db::Access::Read});
        tr.start();
        db::Statement q(dm.dbRemote, tr, "select SMTPSERVER, PORTNO from MAILPARAMS");
        q.execute();
        if (!q.eof()) {
            host = trim(q.field(0).asString());
            port = q.field(1).isNull() ? 25 : q.field(1).asInt();
        }
        q.close();
        tr.commit();
        dm.RemoteDisConnect();
    } catch (const std::exception& e) {
        return {false, std::string("SMTP: メール設定を読めません: ") + e.what()};
    }
    if (host.empty()) {
        return {true, "SMTP: -- (メール設定なし)"};
    }
    const std::string where = host + ":" + std::to_string(port > 0 ? port : 25);
    addrinfo hints{};
    // Limits the results to stream sockets, so that an address is not listed once for each socket
    // type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port > 0 ? port : 25).c_str(), &hints, &found) != 0) {
        return {false, "SMTP: " + where + ": 名前を解決できません"};
    }
    std::string why = "接続できません";
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        // Non-blocking, so that connect returns at once and the poll below limits the wait to 5
        // seconds for each address.
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            continue;
        }
        pollfd p{fd, POLLOUT, 0};
        int err = 0;
        socklen_t len = sizeof err;
        // EINPROGRESS is the usual answer of a non-blocking connect. Becoming writable only means
        // that the attempt has ended, so SO_ERROR has to tell whether it succeeded.
        if ((::connect(fd, a->ai_addr, a->ai_addrlen) == 0 || errno == EINPROGRESS) &&
            ::poll(&p, 1, 5000) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
            // The first address that connects decides: its greeting is awaited for up to 5 more
            // seconds, and a missing or different one fails the check without trying further
            // addresses.
            p = {fd, POLLIN, 0};
            char buf[512] = {};
            const ssize_t n = ::poll(&p, 1, 5000) == 1 ? ::recv(fd, buf, sizeof buf - 1, 0) : -1;
            ::close(fd);
            ::freeaddrinfo(found);
            if (n >= 3 && std::string(buf, 3) == "220") {
                return {true, "SMTP: " + where + " が答えました"};
            }
            return {false, "SMTP: " + where + ": 挨拶がありません"};
        }
        // Taken before close, which may change errno.
        why = std::strerror(err != 0 ? err : errno);
        ::close(fd);
    }
    ::freeaddrinfo(found);
    return {false, "SMTP: " + where + ": " + why};
}

// A file that holds a secret (the settings with their protected passwords, the
// passphrase) that group or others can read fails; a missing one has nothing to show.
std::optional<Line> checkPrivate(const std::string& what, const std::filesystem::path& file) {
    struct stat st {};
    // Mode 0640 has the group's read bit and is reported; 0600 is not.
    if (::stat(file.c_str(), &st) != 0 || (st.st_mode & (S_IRGRP | S_IROTH)) == 0) {
        return std::nullopt;
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return Line{false, what + ": " + file.string() + " は他のユーザーが読めます (" + mode + ", chmod 600)"};
}

}  // namespace

int runCheck(std::ostream& out) {
    MemoryEventSink events;
    db::TDBModule dm;
    ServiceSettings svc(dm);
    svc.LoadIniFile(events);
    for (const auto& e : events.errors()) {
        out << "NG  設定ファイル: " << e << "\n";
    }
    bool all = events.errors().empty();
    // Read after LoadIniFile, which rewrites (and so tightens) a file whose passwords
    // it had to protect.
    for (const auto& [what, file] :
         {std::pair<std::string, std::filesystem::path>{"設定ファイル", svc.IniFileName},
          {"パスフレーズファイル", passphraseFile()}}) {
        if (const auto line = checkPrivate(what, file)) {
            out << "NG  " << line->text << "\n";
            all = false;
        }
    }
    std::string schema;
    // A braced list is evaluated from left to right, so the checks run in the order printed, and
    // they have all finished before the first of these lines is written.
    const Line lines[] = {checkLog(svc.LogFileName, svc.PollInterval > 0 && !svc.LmutilName.empty()),
                          checkDatabase(dm, schema), checkServiceUser(svc.LogFileName, dm), checkLmutil(svc),
                          checkSmtp(dm)};
    for (const auto& l : lines) {
        out << (l.ok ? "OK  " : "NG  ") << l.text << "\n";
        all = all && l.ok;
    }
    // A service of several servers: which one each section is, then the log and the
    // status utility of each further one.
    if (const auto further = svc.FurtherServers(); !further.empty()) {
        std::string name = svc.ServerSetting;
        if (name.empty()) {
            name = collector::LastStartHost(svc.LogFileName);
        }
        std::string list =
            "ライセンスサーバー: " + (name.empty() ? std::string("(ホスト名)") : name) + " [Log]";
        for (const auto& f : further) {
            list += ", " + f + " [Log." + f + "]";
        }
        out << "OK  " << list << "\n";
        for (const ServerSettings& server : svc.Further) {
            const std::string section = "[Log." + server.ServerSetting + "] ";
            Line log = checkLog(server.LogFileName, server.PollInterval > 0 && !server.LmutilName.empty());
            // A section without an address of its own passes without running lmutil. Database,
            // service user and mail belong to the whole service and are not checked again for each
            // section.
            Line lmutil = server.LmtoolsServer.empty() && server.LmtoolsPort.empty()
                              ? Line{true, "lmutil: -- (LICSERVER.PORTS のアドレス)"}
                              : checkLmutil(server);
            for (const Line& l : {log, lmutil}) {
                out << (l.ok ? "OK  " : "NG  ") << section << l.text << "\n";
                all = all && l.ok;
            }
        }
    }
    return all ? 0 : 1;
}

}  // namespace kova::service
