#include "service/systemd_unit.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/password.h"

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
    std::vector<std::filesystem::path> writable;
    if (!u.settingsFolder.empty()) {
        writable.push_back(u.settingsFolder);
    }
    writable.insert(writable.end(), u.writePaths.begin(), u.writePaths.end());
    std::sort(writable.begin(), writable.end());
    writable.erase(std::unique(writable.begin(), writable.end()), writable.end());
    for (const auto& p : writable) {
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
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = 0;
    std::vector<char*> env = childEnvironment();
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), env.data()) != 0) {
        return -1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) {
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string programOutput(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    pid_t pid = 0;
    std::vector<char*> env = childEnvironment();
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    if (rc == 0) {
        char buf[512];
        for (;;) {
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n > 0) {
                out.append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    ::close(fds[0]);
    return out;
}

bool systemIsStopping() {
    std::string state = programOutput({systemctlProgram(), "is-system-running"});
    while (!state.empty() && (state.back() == '\n' || state.back() == '\r' || state.back() == ' ')) {
        state.pop_back();
    }
    return state == "stopping";
}

}  // namespace kova::service
