#include "service/service_cli.h"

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

#include "collector/kova_service.h"
#include "core/atomic_file.h"
#include "core/clock.h"
#include "core/event_sink.h"
#include "db/tdbmodule.h"
#include "service/service_switches.h"
#include "service/systemd_unit.h"

namespace kova::service {

namespace {

constexpr const char* kUnitName = "kovaService.service";

constexpr const char* kUsage =
    "使い方: kova_service [/STATUS | --once | --correct | --install | --uninstall | --help]\n"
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
    StopSignals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGINT);
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
        waiter_ = std::thread([this] {
            const timespec step{0, 200'000'000};
            while (!done_.load()) {
                if (sigtimedwait(&set_, nullptr, &step) > 0) {
                    requested.store(true);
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
    sigset_t set_{};
    std::atomic<bool> done_{false};
    std::thread waiter_;
};

int runForeground() {
    StopSignals stop;
    StderrEventSink events;
    SystemClock clock;
    db::TDBModule dm;
    collector::TkovaService svc(dm, events, clock);
    svc.ServiceStart();
    svc.ServiceExecute(stop.requested);
    if (svc.ExitCode != 0) {
        return svc.ExitCode;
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
    if (!svc.DbConnect()) {
        return 1;
    }
    bool ok = false;
    try {
        ok = step(svc);
    } catch (const std::exception& e) {
        events.error(e.what());
    }
    svc.DbDisConnect();
    return ok ? 0 : 1;
}

int runOnce() {
    return runStep([](collector::TkovaService& svc) { return svc.RunScheduledStep(); });
}

int runCorrect() {
    return runStep([](collector::TkovaService& svc) { return svc.LogCorrect && svc.LogCorrect(); });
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

int install() {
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
        const char* all = std::getenv("ALLUSERSPROFILE");
        const auto unit = unitDirectory() / kUnitName;
        writeFileAtomically(unit,
                            unitText(collector::TkovaService::DisplayName(), selfPath(), all ? all : ""));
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
