#include "service/systemd_unit.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "core/process.h"

namespace kova::service {

std::filesystem::path unitDirectory() {
    const char* dir = std::getenv("KOVA_SYSTEMD_UNIT_DIR");
    return dir != nullptr && *dir != '\0' ? std::filesystem::path(dir)
                                          : std::filesystem::path("/etc/systemd/system");
}

std::string systemctlProgram() {
    const char* p = std::getenv("KOVA_SYSTEMCTL");
    return p != nullptr && *p != '\0' ? std::string(p) : std::string("systemctl");
}

namespace {

// systemd splits ExecStart at blanks and treats quotes itself.
std::string quoteForUnit(const std::string& s) {
    std::string r = "\"";
    for (char c : s) {
        // Inside quotes these two characters would end the string or start an escape, so a"b is
        // written as "a\"b".
        if (c == '"' || c == '\\') {
            r += '\\';
        }
        r += c;
    }
    return r + "\"";
}

}  // namespace

std::string unitText(const UnitSettings& u) {
    std::string t;
    t += "[Unit]\n";
    t += "Description=" + u.description + "\n";
    t += "After=network-online.target firebird3.0.service\n";
    t += "Wants=network-online.target\n\n";
    t += "[Service]\n";
    // READY once connected, STATUS after each pass; a worker that stops turning (a
    // pass hung on a database that no longer answers) misses the watchdog and is
    // restarted. The limit is far above the longest backfill pass.
    t += "Type=notify\n";
    t += "WatchdogSec=15min\n";
    t += "ExecStart=" + quoteForUnit(u.executable.string()) + "\n";
    if (!u.allUsersProfile.empty()) {
        t += "Environment=" + quoteForUnit("ALLUSERSPROFILE=" + u.allUsersProfile) + "\n";
    }
    t += std::string("User=") + kServiceUser + "\n";
    t += std::string("Group=") + kServiceUser + "\n";
    if (!u.groups.empty()) {
        t += "SupplementaryGroups=";
        for (size_t i = 0; i < u.groups.size(); ++i) {
            // The blank goes before each name but the first: firebird and adm give
            // "SupplementaryGroups=firebird adm".
            t += (i ? " " : "") + u.groups[i];
        }
        t += "\n";
    }
    t += "StateDirectory=kova\n";
    t += "StateDirectoryMode=0700\n";
    t += "UMask=0077\n";
    t += "ProtectSystem=strict\n";
    t += "ProtectHome=read-only\n";
    t += "NoNewPrivileges=yes\n";
    t += "PrivateTmp=yes\n";
    // The embedded engine shares its lock files with the other programs that open the
    // same database file: the private /tmp must not hide them.
    t += "BindPaths=-/tmp/firebird\n";
    // ProtectSystem=strict makes the file system read-only, so each folder the service writes
    // outside its state directory needs a ReadWritePaths line.
    std::vector<std::filesystem::path> writable;
    if (!u.settingsFolder.empty()) {
        writable.push_back(u.settingsFolder);
    }
    writable.insert(writable.end(), u.writePaths.begin(), u.writePaths.end());
    // unique drops only neighbouring duplicates, hence the sort; a settings folder that is also in
    // writePaths then gives one line.
    std::sort(writable.begin(), writable.end());
    writable.erase(std::unique(writable.begin(), writable.end()), writable.end());
    for (const auto& p : writable) {
        // The leading "-" tells systemd to ignore a path that does not exist instead of failing
        // the start.
        t += "ReadWritePaths=" + quoteForUnit("-" + p.string()) + "\n";
    }
    if (!u.passphraseFile.empty()) {
        t += "LoadCredential=" + quoteForUnit("kova-passphrase:" + u.passphraseFile.string()) + "\n";
    }
    t += "Restart=on-failure\n";
    t += "RestartSec=30\n";
    t += "TimeoutStopSec=300\n\n";
    t += "[Install]\n";
    t += "WantedBy=multi-user.target\n";
    return t;
}

int runProgram(const std::vector<std::string>& argv) {
    ProcessRequest request;
    request.argv = argv;
    request.in = request.out = request.err = ProcessRequest::Stream::Inherit;
    const ProcessResult r = runProcess(request);
    return r.started && r.signal == 0 ? r.exitCode : -1;
}

std::string programOutput(const std::vector<std::string>& argv) {
    ProcessRequest request;
    request.argv = argv;
    request.in = request.err = ProcessRequest::Stream::Inherit;
    return runProcess(request).out;
}

bool systemIsStopping() {
    std::string state = programOutput({systemctlProgram(), "is-system-running"});
    while (!state.empty() && (state.back() == '\n' || state.back() == '\r' || state.back() == ' ')) {
        state.pop_back();
    }
    // The word is compared, not the exit code, which is non-zero for other states as well. Empty
    // output, as when systemctl cannot be started, counts as not stopping.
    return state == "stopping";
}

}  // namespace kova::service
