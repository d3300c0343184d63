#include "service/service_cli.h"

#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <thread>

#include "core/atomic_file.h"
#include "core/clock.h"
#include "core/event_sink.h"
#include "core/ini_file.h"
#include "core/password.h"
#include "db/engine_files.h"
#include "db/tdbmodule.h"
#include "service/metrics_http.h"
#include "service/service_check.h"
#include "service/service_switches.h"
#include "service/systemd_notify.h"
#include "service/systemd_unit.h"
#include "service/worker/kova_service.h"
#include "service/worker/service_metrics.h"

namespace kova::service {

namespace {

constexpr const char* kUnitName = "kovaService.service";
// The service could not reach its database at start (sysexits EX_UNAVAILABLE).
constexpr int kNoDatabaseExitStatus = 69;

constexpr const char* kUsage =
    "使い方: kova_service [/STATUS | --once | --correct | --check | --install | --uninstall | --help]\n"
    "\n"
    "ライセンスマネージャーのデバッグログをデータベースに収集するサービスです。\n"
    "\n"
    "  (引数なし)    サービスとして前面で動きます (systemd がこの形で起動します)。\n"
    "                SIGTERM / SIGINT で停止します。\n"
    "  /STATUS       オプションダイアログ (kova_service_options) を表示します (-STATUS も可)。\n"
    "  --once        接続して 1 回分の処理 (予約されたログデータクリア、\n"
    "                なければログの収集) を行い、コミットできれば 0 で終わります。\n"
    "  --correct     接続してライセンスサーバーの現在の状態と照合する補正を今すぐ 1 回行い、\n"
    "                成功すれば 0 で終わります。\n"
    "  --check       設定を読み、ログ、データベース (スキーマ 1.9 以降)、サービスユーザーの\n"
    "                読み取り、lmutil、SMTP を 1 行ずつ確かめます。すべて通れば 0 で終わります。\n"
    "  --install     接続を確認し、systemd ユニット kovaService.service を書いて有効にします。\n"
    "  --uninstall   ユニットを無効にして削除します。\n"
    "  --help        この説明を表示します。\n"
    "\n"
    "設定ファイル: $ALLUSERSPROFILE (未設定なら /var/lib)/Tovimark/KOVA/kova_service.ini\n";

// SIGTERM and SIGINT are the stop request. They are blocked in every thread (the
// database engine starts threads of its own and would otherwise take them for a
// shutdown of its connections) and received by one waiting thread instead.
class StopSignals {
  public:
    explicit StopSignals(std::function<void()> onStop = {}) : onStop_(std::move(onStop)) {
        sigemptyset(&set_);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGINT);
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
        waiter_ = std::thread([this] {
            const timespec step{0, 200'000'000};
            while (!done_.load()) {
                if (sigtimedwait(&set_, nullptr, &step) > 0) {
                    if (!requested.exchange(true) && onStop_) {
                        onStop_();
                    }
                }
            }
        });
    }
    ~StopSignals() {
        done_.store(true);
        waiter_.join();
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    std::atomic<bool> requested{false};

  private:
    std::function<void()> onStop_;
    sigset_t set_{};
    std::atomic<bool> done_{false};
    std::thread waiter_;
};

// The process holds the database passwords and the passphrase in the clear: no core
// file or gcore may show them, unless [Log] AllowCoreDumps=1 asks for cores to debug a
// crash. runService() makes every mode non-dumpable before it reads anything.
void allowCoreDumpsIfAsked(const std::filesystem::path& iniFile) {
    if (IniFile(iniFile).readBool("Log", "AllowCoreDumps", false)) {
        ::prctl(PR_SET_DUMPABLE, 1);
    }
}

// The worker's exit code (13816 when the database cannot be reached at start) as an
// exit status, which keeps only 8 bits: the sysexits "service unavailable", documented
// with the others in kova_service(1).
int processExitCode(int serviceExitCode) {
    return serviceExitCode == collector::TkovaService::kNoDatabaseExitCode ? kNoDatabaseExitStatus : 1;
}

// Processes killed while attached leave the embedded engine's trace files behind, one
// each; the engine never removes them. Cleaned once this process is attached through
// the embedded engine itself, which keeps the one in use from being replaced meanwhile.
void removeEngineLeftovers(const db::TDBModule& dm, const collector::TkovaService& svc, EventSink& events) {
    if (!dm.LocalServer().empty() && !dm.RemoteServer().empty()) {
        return;
    }
    if (const int removed = db::removeStaleTraceFiles(); removed > 0 && svc.DebugMode) {
        events.info("DbConnect: 残っていたトレースファイルを削除しました: " + std::to_string(removed) +
                    " 個 (" + db::engineLockFolder().string() + ")");
    }
}

int runForeground() {
    SystemdNotifier notifier;
    StopSignals stop([&notifier] { notifier.stopping(); });
    StderrEventSink events;
    SystemClock clock;
    db::TDBModule dm;
    collector::TkovaService svc(dm, events, clock);
    attachSystemd(svc, notifier);
    svc.WorkerReady = [&, ready = svc.WorkerReady] {
        removeEngineLeftovers(dm, svc, events);
        if (ready) {
            ready();
        }
    };
    svc.ServiceStart();
    allowCoreDumpsIfAsked(svc.IniFileName);
    // The endpoint is off unless [Metrics] Listen names an address; one that cannot be
    // served is reported and the service collects without it.
    collector::ServiceMetrics metrics;
    service::MetricsHttpServer http([&metrics] { return metrics.Scrape(); });
    if (!svc.MetricsListen.empty()) {
        std::string error;
        if (http.Start(svc.MetricsListen, error)) {
            svc.Metrics = &metrics;
            metrics.Publish();
        } else {
            events.error("Metrics: " + error);
        }
    }
    svc.ServiceExecute(stop.requested);
    http.Stop();
    svc.Metrics = nullptr;
    if (svc.ExitCode != 0) {
        return processExitCode(svc.ExitCode);
    }
    // systemd sends the same SIGTERM for a shutdown of the system as for a stop of
    // the service; only the system's state tells them apart.
    if (systemIsStopping()) {
        svc.ServiceShutdown();
    } else {
        svc.ServiceStop();
    }
    return 0;
}

// Connects, runs one step of the service and disconnects: 0 when the step succeeded.
int runStep(const std::function<bool(collector::TkovaService&)>& step) {
    StderrEventSink events;
    SystemClock clock;
    db::TDBModule dm;
    collector::TkovaService svc(dm, events, clock);
    svc.LoadIniFile();
    allowCoreDumpsIfAsked(svc.IniFileName);
    if (!svc.DbConnect()) {
        return 1;
    }
    removeEngineLeftovers(dm, svc, events);
    bool ok = false;
    try {
        ok = step(svc);
    } catch (const std::exception& e) {
        events.error(e.what());
    }
    svc.DbDisConnect();
    if (!ok && svc.PassBusy()) {
        return collector::TkovaService::kPassBusyExitCode;
    }
    return ok ? 0 : 1;
}

int runOnce() {
    return runStep([](collector::TkovaService& svc) { return svc.RunScheduledStep(); });
}

int runCorrect() {
    return runStep([](collector::TkovaService& svc) { return svc.CorrectEachServer(); });
}

std::filesystem::path selfPath() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path("kova_service") : p;
}

// kova_service /STATUS becomes kova_service_options /STATUS (same process, so a
// signal to it reaches the dialog). Returns only when that cannot be done.
int runStatusDialog() {
    if (!anyDisplayNamed()) {
        std::cerr << "kova_service: 画面がないためオプションダイアログを表示できません"
                     " (DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM のいずれも未設定)\n";
        return 1;
    }
    const std::string program = optionsProgram().string();
    char status[] = "/STATUS";
    char* argv[] = {const_cast<char*>(program.c_str()), status, nullptr};
    ::execv(program.c_str(), argv);
    std::cerr << "kova_service: オプションダイアログのプログラム " << program
              << " を起動できません: " << std::strerror(errno)
              << " (kova_service_options は kova-tool パッケージにあります)\n";
    return 1;
}

// A passphrase given in KOVA_PASSPHRASE for the installation must reach the unit,
// whose environment is not the administrator's: it goes into the root-only file that
// the unit hands to the service as a credential. An existing file is never replaced.
bool keepPassphrase() {
    const char* given = std::getenv("KOVA_PASSPHRASE");
    if (given == nullptr || *given == '\0') {
        return true;
    }
    const auto file = passphraseFile();
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
        std::ifstream in(file, std::ios::binary);
        std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        while (!stored.empty() && (stored.back() == '\n' || stored.back() == '\r')) {
            stored.pop_back();
        }
        if (stored != given) {
            std::cerr << "kova_service: インストール出来ませんでした: " << file.string()
                      << " には KOVA_PASSPHRASE と異なるパスフレーズがあります\n";
            return false;
        }
        return true;
    }
    try {
        writeFileAtomically(file, std::string(given) + "\n");
        ::chmod(file.c_str(), 0600);
    } catch (const std::exception& e) {
        std::cerr << "kova_service: インストール出来ませんでした: " << e.what() << "\n";
        return false;
    }
    return true;
}

// The system user of the unit, made when it is missing. The settings folder becomes
// its own: the service writes there (the clear's save, correction reports).
bool prepareServiceUser(const std::filesystem::path& settingsFolder, const std::filesystem::path& iniFile) {
    if (::getpwnam(kServiceUser) == nullptr) {
        const char* useradd = std::getenv("KOVA_USERADD");
        const std::string program = useradd != nullptr && *useradd != '\0' ? useradd : "useradd";
        if (runProgram({program, "--system", "--user-group", "--home-dir", "/var/lib/kova",
                        "--no-create-home", "--shell", "/usr/sbin/nologin", kServiceUser}) != 0) {
            std::cerr << "kova_service: インストール出来ませんでした: ユーザー " << kServiceUser
                      << " を作成できません\n";
            return false;
        }
    }
    if (const passwd* pw = ::getpwnam(kServiceUser)) {
        for (const auto& p : {settingsFolder, iniFile}) {
            if (::chown(p.c_str(), pw->pw_uid, pw->pw_gid) != 0 && errno != ENOENT) {
                std::cerr << "kova_service: " << p.string() << ": " << std::strerror(errno) << "\n";
            }
        }
    }
    ::chmod(settingsFolder.c_str(), 0700);
    ::chmod(iniFile.c_str(), 0600);
    // New folders are made 0700; the service user must still pass through the
    // vendor folder above its own (traverse only, no listing).
    const auto vendor = settingsFolder.parent_path();
    struct stat st {};
    if (vendor.filename() == "Tovimark" && ::stat(vendor.c_str(), &st) == 0 && (st.st_mode & 0111) != 0111) {
        ::chmod(vendor.c_str(), (st.st_mode & 07777) | 0111);
    }
    return true;
}

int install() {
    if (!keepPassphrase()) {
        return 1;
    }
    StderrEventSink events;
    SystemClock clock;
    db::TDBModule dm;
    collector::TkovaService svc(dm, events, clock);
    const auto dialog = optionsProgram();
    if (displayAvailable() && std::filesystem::exists(dialog)) {
        // The options dialog lets the installation go on only with a database that
        // answers, and saves the settings itself.
        if (runProgram({dialog.string(), "--install"}) != 0) {
            std::cerr << "kova_service: インストール出来ませんでした\n";
            return 1;
        }
        svc.LoadIniFile();
    } else {
        // Without a window the install hook checks what the dialog would check: the
        // settings can be read and the database reached.
        svc.LoadIniFile();
        const bool reachable = svc.DbConnect();
        svc.DbDisConnect();
        if (!reachable) {
            std::cerr << "kova_service: インストール出来ませんでした\n";
            return 1;
        }
    }
    try {
        svc.SaveIniFile();
        if (!prepareServiceUser(svc.IniFileName.parent_path(), svc.IniFileName)) {
            return 1;
        }
        const char* all = std::getenv("ALLUSERSPROFILE");
        UnitSettings u;
        u.description = collector::TkovaService::DisplayName();
        u.executable = selfPath();
        u.allUsersProfile = all ? all : "";
        u.settingsFolder = svc.IniFileName.parent_path();
        // An embedded database file is written by the service itself.
        for (const auto& [server, file] : {std::pair{dm.LocalServer(), dm.LocalDBFile()},
                                           std::pair{dm.RemoteServer(), dm.RemoteDBFile()}}) {
            if (server.empty() && !file.empty()) {
                u.writePaths.push_back(std::filesystem::path(file).parent_path());
            }
        }
        for (const char* group : {"firebird", "adm"}) {
            if (::getgrnam(group) != nullptr) {
                u.groups.push_back(group);
            }
        }
        std::error_code ec;
        if (std::filesystem::exists(passphraseFile(), ec)) {
            u.passphraseFile = passphraseFile();
        }
        const auto unit = unitDirectory() / kUnitName;
        writeFileAtomically(unit, unitText(u));
        ::chmod(unit.c_str(), 0644);
    } catch (const std::exception& e) {
        std::cerr << "kova_service: インストール出来ませんでした: " << e.what() << "\n";
        return 1;
    }
    const std::string systemctl = systemctlProgram();
    if (runProgram({systemctl, "daemon-reload"}) != 0 || runProgram({systemctl, "enable", kUnitName}) != 0) {
        std::cerr << "kova_service: インストール出来ませんでした: systemctl enable " << kUnitName << "\n";
        return 1;
    }
    std::cout << kUnitName << " をインストールしました\n";
    return 0;
}

int uninstall() {
    const std::string systemctl = systemctlProgram();
    runProgram({systemctl, "disable", "--now", kUnitName});
    std::error_code ec;
    std::filesystem::remove(unitDirectory() / kUnitName, ec);
    if (ec) {
        std::cerr << "kova_service: アンインストール出来ませんでした: " << ec.message() << "\n";
        return 1;
    }
    runProgram({systemctl, "daemon-reload"});
    std::cout << kUnitName << " をアンインストールしました\n";
    return 0;
}

}  // namespace

int runService(const std::vector<std::string>& args) {
    ::prctl(PR_SET_DUMPABLE, 0);
    for (const auto& a : args) {
        if (isStatusSwitch(a)) {
            return runStatusDialog();
        }
    }
    if (args.empty()) {
        return runForeground();
    }
    if (args.size() > 1) {
        std::cerr << "kova_service: 引数が多すぎます (--help で使い方を表示)\n";
        return 1;
    }
    const std::string& a = args[0];
    if (a == "--help" || a == "-h") {
        std::cout << kUsage;
        return 0;
    }
    if (a == "--once") {
        return runOnce();
    }
    if (a == "--correct") {
        return runCorrect();
    }
    if (a == "--check") {
        return runCheck(std::cout);
    }
    if (a == "--install") {
        return install();
    }
    if (a == "--uninstall") {
        return uninstall();
    }
    std::cerr << "kova_service: 不明な引数です: " << a << " (--help で使い方を表示)\n";
    return 1;
}

}  // namespace kova::service
