// What kova_service keeps of its secrets (the settings' protected passwords, the
// passphrase) away from other users, its children and core files.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "core/ini_file.h"
#include "core/password.h"
#include "support/child_process.h"
#include "support/fb_test_env.h"
#include "support/ini_settings.h"
#include "support/log_gen.h"
#include "support/notify_socket.h"
#include "support/temp_dir.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSecret = "site-secret-passphrase";

unsigned modeOf(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void writeScript(const fs::path& p, const std::string& body) {
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, fs::perms::owner_all);
}

// A settings folder, a database and a log; the settings file and its folder as an
// administrator leaves them with an editor (0644 in 0755), its password typed plain.
class OpenInstallation {
  public:
    OpenInstallation() {
        db = dir.file("KOVADB.FDB");
        log = dir.file("lmgrd.log");
        test::createSchemaDatabase(test::embeddedParams(db), true);
        {
            IniFile ini(iniPath());
            ini.writeString("Log", "LogFile", log);
            test::useEmbeddedDatabases(ini, db, db);
        }
        std::ofstream(log) << test::generateLog(20);
        passphrase = dir.file("passphrase");
        std::ofstream(passphrase) << kSecret << "\n";
        fs::permissions(passphrase, fs::perms::owner_read | fs::perms::owner_write);
    }
    fs::path iniPath() const { return dir.path() / "Tovimark" / "KOVA" / "kova_service.ini"; }
    void openUp(const std::string& password = "[secret]") const {
        IniFile(iniPath()).writeString("DBModule", "RemotePassword", password);
        fs::permissions(iniPath(), fs::perms(0644));
        fs::permissions(iniPath().parent_path(), fs::perms(0755));
    }
    std::vector<std::string> env() const {
        return {"ALLUSERSPROFILE=" + dir.path().string(), "KOVA_PASSPHRASE_FILE=" + passphrase};
    }

    test::TempDir dir;
    std::string db, log, passphrase;
};

// Every program that rewrites a settings file (here to protect a password typed
// plain) leaves it, and the folder the program's user owns, to that user alone.
TEST(ServiceSecrets, RewrittenSettingsFileIsTheOwnersOnly) {
    struct Case {
        std::vector<std::string> argv;
        const char* file;
    };
    for (const Case& c : {Case{{KOVA_SERVICE_BIN, "--once"}, "kova_service.ini"},
                          Case{{KOVA_SERVICE_BIN, "--correct"}, "kova_service.ini"},
                          Case{{KOVA_SERVICE_BIN, "--check"}, "kova_service.ini"},
                          Case{{KOVA_REPORT_BIN, "sync"}, "kova_tool.ini"}}) {
        SCOPED_TRACE(c.argv[1]);
        OpenInstallation inst;
        const fs::path ini = inst.iniPath().parent_path() / c.file;
        if (std::string(c.file) == "kova_tool.ini") {
            const std::string cache = inst.dir.file("CACHE.FDB");
            test::createSchemaDatabase(test::embeddedParams(cache), true);
            IniFile tool(ini);
            test::useEmbeddedDatabases(tool, cache, inst.db);
        }
        IniFile(ini).writeString("DBModule", "RemotePassword", "[secret]");
        fs::permissions(ini, fs::perms(0644));
        fs::permissions(ini.parent_path(), fs::perms(0755));
        auto env = inst.env();
        env.push_back("APPDATA=" + inst.dir.path().string());
        const auto r = test::runProcess(c.argv, {}, env);
        const std::string stored = IniFile(ini).readString("DBModule", "RemotePassword", "");
        ASSERT_FALSE(IsPlainStr(stored)) << "the program rewrote the file: " << r.err << r.out;
        EXPECT_EQ(modeOf(ini), 0600u) << r.err << r.out;
        EXPECT_EQ(modeOf(ini.parent_path()), 0700u);
    }
}

// --check fails a settings file or passphrase file that group or others can read.
TEST(ServiceSecrets, CheckFailsSecretsOthersCanRead) {
    struct Case {
        const char* name;
        unsigned settings;
        unsigned passphrase;
        bool settingsNg;
        bool passphraseNg;
    };
    for (const Case& c :
         {Case{"both private", 0600, 0600, false, false}, Case{"settings 0644", 0644, 0600, true, false},
          Case{"settings 0640", 0640, 0600, true, false}, Case{"settings 0604", 0604, 0400, true, false},
          Case{"passphrase 0644", 0600, 0644, false, true}, Case{"passphrase 0640", 0400, 0640, false, true},
          Case{"both", 0644, 0644, true, true}}) {
        SCOPED_TRACE(c.name);
        OpenInstallation inst;
        // Already protected: --check has nothing to rewrite.
        inst.openUp(EncryptString("secret", kSecret));
        fs::permissions(inst.iniPath(), fs::perms(c.settings));
        fs::permissions(inst.passphrase, fs::perms(c.passphrase));
        const auto r = test::runProcess({KOVA_SERVICE_BIN, "--check"}, {}, inst.env());
        const std::string settingsLine =
            "NG  設定ファイル: " + inst.iniPath().string() + " は他のユーザーが読めます";
        const std::string passphraseLine =
            "NG  パスフレーズファイル: " + inst.passphrase + " は他のユーザーが読めます";
        EXPECT_EQ(r.out.find(settingsLine) != std::string::npos, c.settingsNg) << r.out;
        EXPECT_EQ(r.out.find(passphraseLine) != std::string::npos, c.passphraseNg) << r.out;
        if (c.settingsNg || c.passphraseNg) {
            EXPECT_EQ(r.exitCode, 1) << r.out;
        }
        EXPECT_EQ(modeOf(inst.iniPath()), c.settings) << "--check only reports";
    }
}

// The status utility started by the correction, and systemctl and useradd started by
// --install, never see KOVA_PASSPHRASE; the rest of the environment they do.
TEST(ServiceSecrets, ChildrenDoNotInheritThePassphrase) {
    OpenInstallation inst;
    const fs::path seen = inst.dir.path() / "seen";
    fs::create_directories(seen);
    const std::string record = "env > \"" + seen.string() + "/$(basename \"$0\")-$$\"\n";
    const fs::path lmutil = inst.dir.path() / "lmutil";
    writeScript(lmutil, record + "exit 1\n");
    writeScript(inst.dir.path() / "systemctl", record);
    writeScript(inst.dir.path() / "useradd", record);
    IniFile(inst.iniPath()).writeString("Correction", "lmutil", lmutil.string());
    const std::string units = inst.dir.file("units");
    fs::create_directories(units);
    auto env = inst.env();
    env.push_back(std::string("KOVA_PASSPHRASE=") + kSecret);
    env.push_back("KOVA_CHILD_MARKER=inherited");
    env.push_back("KOVA_SYSTEMD_UNIT_DIR=" + units);
    env.push_back("KOVA_SYSTEMCTL=" + inst.dir.file("systemctl"));
    env.push_back("KOVA_USERADD=" + inst.dir.file("useradd"));
    env.push_back("KOVA_SERVICE_USER=kova-test-no-such-user");
    env.push_back("QT_QPA_PLATFORM=offscreen");
    test::runProcess({KOVA_SERVICE_BIN, "--correct"}, {}, env);
    test::runProcess({KOVA_SERVICE_BIN, "--check"}, {}, env);
    const auto install = test::runProcess({KOVA_SERVICE_BIN, "--install"}, {}, env);
    {
        // The foreground service asks systemctl whether the system is stopping.
        test::NotifySocket notify;
        auto withNotify = env;
        withNotify.push_back("NOTIFY_SOCKET=" + notify.path());
        test::ChildProcess service({KOVA_SERVICE_BIN}, withNotify);
        ASSERT_TRUE(notify.waitFor("READY=1", 30000)) << service.err();
        ::kill(service.pid(), SIGTERM);
        service.wait();
    }
    int lmutils = 0, systemctls = 0;
    for (const auto& entry : fs::directory_iterator(seen)) {
        const std::string name = entry.path().filename().string();
        lmutils += name.starts_with("lmutil-");
        systemctls += name.starts_with("systemctl-");
        const std::string text = readText(entry.path());
        EXPECT_NE(text.find("KOVA_CHILD_MARKER=inherited\n"), std::string::npos) << name;
        EXPECT_EQ(text.find("KOVA_PASSPHRASE="), std::string::npos) << name;
        EXPECT_EQ(text.find(kSecret), std::string::npos) << name;
    }
    // The foreground service's status poll may run the utility too before the stop.
    EXPECT_GE(lmutils, 2) << "one run each by --correct and --check";
    EXPECT_GE(systemctls, 3) << "daemon-reload, enable, is-system-running: " << install.err;
}

// Whether the system writes core files into the crashing process's working folder,
// where this test can look for them; empty when it does, else why not.
std::string coreFilesUnusable() {
    const std::string pattern = readText("/proc/sys/kernel/core_pattern");
    if (pattern.empty() || pattern[0] == '|' || pattern.find('/') != std::string::npos) {
        return "core_pattern does not write into the working folder: " + pattern;
    }
    if (readText("/proc/sys/fs/suid_dumpable").starts_with("1")) {
        return "fs.suid_dumpable=1 dumps every process";
    }
    return {};
}

// A crash of the running service (SIGABRT) leaves no core file unless
// [Log] AllowCoreDumps=1 asks for one: the core would hold the database passwords.
TEST(ServiceSecrets, RunningServiceLeavesNoCoreFile) {
    if (const std::string why = coreFilesUnusable(); !why.empty()) {
        GTEST_SKIP() << why;
    }
    rlimit saved{};
    ::getrlimit(RLIMIT_CORE, &saved);
    const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
    if (::setrlimit(RLIMIT_CORE, &unlimited) != 0) {
        GTEST_SKIP() << "cannot raise RLIMIT_CORE";
    }
    const fs::path home = fs::current_path();
    for (const bool allow : {false, true}) {
        SCOPED_TRACE(allow ? "AllowCoreDumps=1" : "default");
#if defined(__SANITIZE_ADDRESS__)
        if (allow) {
            continue;  // AddressSanitizer writes no core files of its own accord
        }
#endif
        OpenInstallation inst;
        IniFile(inst.iniPath()).writeBool("Log", "AllowCoreDumps", allow);
        const fs::path cwd = inst.dir.path() / "cwd";
        fs::create_directories(cwd);
        test::NotifySocket notify;
        auto env = inst.env();
        env.push_back("NOTIFY_SOCKET=" + notify.path());
        fs::current_path(cwd);
        test::ChildProcess p({KOVA_SERVICE_BIN}, env);
        fs::current_path(home);
        ASSERT_TRUE(notify.waitFor("READY=1", 30000)) << p.err();
        ::kill(p.pid(), SIGABRT);
        EXPECT_EQ(p.wait(), 128 + SIGABRT);
        int cores = 0;
        for (const auto& entry : fs::directory_iterator(cwd)) {
            cores += entry.path().filename().string().starts_with("core");
        }
        EXPECT_EQ(cores, allow ? 1 : 0);
    }
    ::setrlimit(RLIMIT_CORE, &saved);
}

// The correction's debug reports name users and hosts: the service user's only.
TEST(ServiceSecrets, CorrectionDebugFilesAreTheOwnersOnly) {
    OpenInstallation inst;
    const fs::path lmutil = inst.dir.path() / "lmutil";
    writeScript(lmutil, "echo 'Flexible License Manager status on Mon 1/4/2027 01:00'\n");
    {
        IniFile ini(inst.iniPath());
        ini.writeString("Correction", "lmutil", lmutil.string());
        ini.writeBool("Log", "Debug", true);
    }
    const mode_t before = ::umask(022);
    const auto r = test::runProcess({KOVA_SERVICE_BIN, "--correct"}, {}, inst.env());
    ::umask(before);
    int files = 0;
    for (const auto& entry : fs::directory_iterator(inst.iniPath().parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("LmUtil-") || name.starts_with("Correct-")) {
            ++files;
            EXPECT_EQ(modeOf(entry.path()), 0600u) << name;
        }
    }
    EXPECT_EQ(files, 2) << r.err;
}

}  // namespace
}  // namespace kova
