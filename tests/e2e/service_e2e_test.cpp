// kova_service run as systemd and administrators run it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include "core/ini_file.h"
#include "core/password.h"
#include "db/attachment.h"
#include "db/schema.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "support/child_process.h"
#include "support/fb_test_env.h"
#include "support/ini_settings.h"
#include "support/log_gen.h"
#include "support/notify_socket.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace kova {
namespace {

// A settings folder, a database and a log, as an installation has them.
class Installation {
  public:
    // Leaves an installation ready to run except for the log: the database has its schema and the
    // settings name both files, but lmgrd.log exists only after writeLog. The same database is
    // passed for both places in the settings, so a test can later break one of them by itself.
    explicit Installation(const std::string& name = "KOVADB.FDB") {
        db = dir.file(name);
        log = dir.file("lmgrd.log");
        test::createSchemaDatabase(test::embeddedParams(db), true);
        IniFile ini(iniPath());
        ini.writeString("Log", "LogFile", log);
        ini.writeString("Log", "Debug", "1");
        test::useEmbeddedDatabases(ini, db, db);
    }
    // Has to match env(): the service receives only the top folder through ALLUSERSPROFILE and
    // finds Tovimark/KOVA/kova_service.ini below it.
    std::filesystem::path iniPath() const { return dir.path() / "Tovimark" / "KOVA" / "kova_service.ini"; }
    // Points the child at this installation's settings. Tests that need more variables append to
    // the returned list and start the process themselves, because run() passes exactly this list.
    std::vector<std::string> env() const { return {"ALLUSERSPROFILE=" + dir.path().string()}; }
    test::RunResult run(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{KOVA_SERVICE_BIN};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::runProcess(argv, {}, env());
    }
    // Replaces the whole file. Writing a longer text that begins with the old one therefore looks
    // to the next pass like a log that has grown.
    void writeLog(const std::string& text) const {
        std::ofstream f(log, std::ios::binary | std::ios::trunc);
        f << text;
    }
    std::vector<std::string> rows(const std::string& sql) const {
        return test::queryRows(test::embeddedParams(db), sql);
    }
    // Rows without their keys: keys taken by a pass that was killed are not given again.
    std::vector<std::string> usage() const {
        // LOGKEY sets the order but is not selected, so two installations compare equal when the
        // same rows were stored in the same order, even if one has gaps in its keys.
        return rows(
            "select LOGTIME, STATUS, COUNTER, PRODUCTCODE, PRODUCT, USERPC, CONTENT from LM_LOG order by "
            "LOGKEY");
    }
    std::vector<std::string> starts() const {
        // LINES and LASTDATE are selected too, so two installations must agree on them as well as
        // on the time and PID.
        return rows("select PIDTIME, PID, LINES, LASTDATE from LOG_LOG order by PIDTIME");
    }

    test::TempDir dir;
    std::string db;
    std::string log;
};

// Three runs on one installation, each with one more thing broken. The exit code only says that a
// run failed, so the message on stderr is checked to tell which fault was met.
TEST(ServiceE2E, OnceCollectsAndReportsFailuresByExitCode) {
    Installation inst;
    inst.writeLog(test::generateLog(1000));
    auto r = inst.run({"--once"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The figure belongs to generateLog(1000), which gives 998 OUT and IN rows here; a change to
    // the generator's mix of lines changes it.
    EXPECT_EQ(inst.rows("select count(*) from LM_LOG where STATUS in ('OUT', 'IN')")[0], "998");
    // The number in angle brackets is the syslog priority that journald reads from the start of a
    // line: 6 is information, 3 an error.
    EXPECT_NE(r.err.find("<6>DbConnect: データベースに接続しました"), std::string::npos) << r.err;

    std::filesystem::remove(inst.log);
    // Debug goes off together with the log file, so the error line below has to appear without
    // debug output.
    IniFile(inst.iniPath()).writeString("Log", "Debug", "0");
    r = inst.run({"--once"});
    EXPECT_EQ(r.exitCode, 1) << "a missing log is no committed pass";
    EXPECT_NE(r.err.find("<3>LogRead: "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(inst.log), std::string::npos) << "says which file: " << r.err;

    // The log is still missing at this point. Only the DbConnect message shows that the run failed
    // on the database and not on the log again.
    IniFile(inst.iniPath()).writeString("DBModule", "LocalDBFile", inst.dir.file("missing.fdb"));
    r = inst.run({"--once"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("<3>DbConnect: データベースに接続できません:"), std::string::npos) << r.err;
}

// The log stays unchanged through all three runs, so any difference in LM_LOG comes from the clear
// and not from new input.
TEST(ServiceE2E, ScheduledClearRunsInsteadOfAPass) {
    Installation inst;
    inst.writeLog(test::generateLog(100));
    ASSERT_EQ(inst.run({"--once"}).exitCode, 0);
    IniFile(inst.iniPath()).writeString("Log", "DbClear", "1");
    auto r = inst.run({"--once"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // Zero rows although the log still holds its text: the run that clears does not collect as
    // well.
    EXPECT_EQ(inst.rows("select count(*) from LM_LOG")[0], "0");
    // The request works once. Were the setting left at 1, the next run would clear again instead
    // of collecting.
    EXPECT_EQ(IniFile(inst.iniPath()).readString("Log", "DbClear", ""), "0");
    ASSERT_EQ(inst.run({"--once"}).exitCode, 0);
    // A key of 1 shows two things: the numbering starts again after a clear, and the log is read
    // again from its beginning, since an unchanged log would otherwise give no rows.
    EXPECT_EQ(inst.rows("select min(LOGKEY) from LM_LOG")[0], "1");
}

// One installation collects the log in a single undisturbed pass. The other collects a third of
// it, is killed up to four times on the rest and then finishes; both must end with the same rows.
TEST(ServiceE2E, KilledPassesLoseAndDuplicateNothing) {
    const std::string log = test::generateLog(60000);
    Installation reference("REFERENCE.FDB");
    reference.writeLog(log);
    ASSERT_EQ(reference.run({"--once"}).exitCode, 0);

    Installation inst;
    // The cut is made at a byte count, not at a line end, so this pass may meet half a line that
    // the full log completes later.
    inst.writeLog(log.substr(0, log.size() / 3));
    ASSERT_EQ(inst.run({"--once"}).exitCode, 0);
    inst.writeLog(log);
    // The fixed seed repeats the same delays on every run; where in the pass a kill lands still
    // depends on the speed of the machine.
    std::mt19937 rng(20261214);
    for (int attempt = 0; attempt < 4; ++attempt) {
        test::ChildProcess p({KOVA_SERVICE_BIN, "--once"}, inst.env());
        // Gives 100 to 999 ms. A random value of 1950, for example, leaves 150 after the remainder
        // and so a delay of 250 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(100 + rng() % 900));
        ::kill(p.pid(), SIGKILL);
        // Reaps the killed process before the next one starts, so two passes never work on the
        // database at once. The exit status is ignored, because a pass may have finished before
        // its kill.
        p.wait();
    }
    // Nothing interrupts this run, so it has to complete whatever the killed ones left undone.
    auto r = inst.run({"--once"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(inst.usage(), reference.usage());
    EXPECT_EQ(inst.starts(), reference.starts());
}

TEST(ServiceE2E, ForegroundServiceStopsOnSigterm) {
    Installation inst;
    inst.writeLog(test::generateLog(10));
    test::ChildProcess p({KOVA_SERVICE_BIN}, inst.env());
    // Time to connect and settle into waiting. The disconnect message expected below can only come
    // from a service that had connected.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto asked = std::chrono::steady_clock::now();
    ::kill(p.pid(), SIGTERM);
    EXPECT_EQ(p.wait(), 0) << p.err();
    // Counted from the signal, not from the start. The first pass is a minute away, so a service
    // that slept until its next step before looking at the signal would miss the five seconds.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    EXPECT_NE(p.err().find("<6>DbDisConnect: データベースの接続を解除しました"), std::string::npos)
        << p.err();
}

// systemd stops the service for a system shutdown as for a plain stop; the service
// tells them apart by the system's state.
TEST(ServiceE2E, ForegroundServiceTellsShutdownFromStop) {
    struct Case {
        const char* systemState;
        const char* event;
        const char* notEvent;
    };
    // systemd says "stopping" while the system shuts down. "degraded" means it is running with
    // failed units, so it has to count as a plain stop just like "running".
    for (const Case& c : {Case{"stopping", "<6>ServiceShutdown: サービスを終了しました", "ServiceStop:"},
                          Case{"running", "<6>ServiceStop: サービスを停止しました", "ServiceShutdown:"},
                          Case{"degraded", "<6>ServiceStop: サービスを停止しました", "ServiceShutdown:"}}) {
        SCOPED_TRACE(c.systemState);
        Installation inst;
        inst.writeLog(test::generateLog(10));
        const std::string systemctl = inst.dir.file("systemctl");
        // The script answers only is-system-running and always ends with 1 after printing the
        // state, even for "running", so the service has to go by the word and not by the exit
        // code. The temporary stream closes at the end of the statement, so the script is complete
        // before anything runs it.
        std::ofstream(systemctl) << "#!/bin/sh\n"
                                    "[ \"$1\" = is-system-running ] || exit 2\n"
                                    "echo "
                                 << c.systemState << "\nexit 1\n";
        std::filesystem::permissions(systemctl, std::filesystem::perms::owner_all);
        auto env = inst.env();
        env.push_back("KOVA_SYSTEMCTL=" + systemctl);
        test::ChildProcess p({KOVA_SERVICE_BIN}, env);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        ::kill(p.pid(), SIGTERM);
        EXPECT_EQ(p.wait(), 0) << p.err();
        EXPECT_NE(p.err().find(c.event), std::string::npos) << p.err();
        // Checks the other event's absence as well; a service that logged both would otherwise
        // pass.
        EXPECT_EQ(p.err().find(c.notEvent), std::string::npos) << p.err();
    }
}

// Under systemd (Type=notify): READY once connected, the watchdog while the worker
// turns, STOPPING at SIGTERM; a real datagram socket stands in for systemd's.
TEST(ServiceE2E, ForegroundServiceNotifiesSystemd) {
    Installation inst;
    inst.writeLog(test::generateLog(10));
    test::NotifySocket notify;
    auto env = inst.env();
    env.push_back("NOTIFY_SOCKET=" + notify.path());
    // The value is in microseconds, so this is one second, and pets are due about every 500 ms.
    env.push_back("WATCHDOG_USEC=1000000");
    test::ChildProcess p({KOVA_SERVICE_BIN}, env);
    // The whole datagram is compared, so the status text must travel in the same message as
    // READY=1.
    EXPECT_EQ(notify.waitFor("READY=1"),
              std::optional<std::string>("READY=1\nSTATUS=connected, first pass in 1 min"))
        << p.err();
    // Pets come every half interval; a loaded machine may hold one back for a while.
    for (int pet = 0; pet < 3; ++pet) {
        EXPECT_EQ(notify.waitFor("WATCHDOG=1", 10000), std::optional<std::string>("WATCHDOG=1")) << pet;
    }
    ::kill(p.pid(), SIGTERM);
    // Read before the process is reaped; an exact match means that STOPPING=1 comes without
    // further fields.
    EXPECT_EQ(notify.waitFor("STOPPING=1"), std::optional<std::string>("STOPPING=1"));
    EXPECT_EQ(p.wait(), 0) << p.err();
}

TEST(ServiceE2E, WithoutDatabaseTheServiceNeverReportsReady) {
    Installation inst;
    IniFile(inst.iniPath()).writeString("DBModule", "LocalDBFile", inst.dir.file("missing.fdb"));
    test::NotifySocket notify;
    auto env = inst.env();
    env.push_back("NOTIFY_SOCKET=" + notify.path());
    test::ChildProcess p({KOVA_SERVICE_BIN}, env);
    // Waiting for the exit first matters for the next check: whatever the service sent is by then
    // queued in the socket, so half a second is enough to find that no READY came.
    EXPECT_EQ(p.wait(), 69) << "EX_UNAVAILABLE, as kova_service(1) documents";
    EXPECT_EQ(notify.waitFor("READY=1", 500), std::nullopt);
}

// The same failure without a notification socket, as when started from a shell: the exit code
// stays the same and the reason goes to stderr.
TEST(ServiceE2E, ForegroundServiceWithoutDatabaseEnds) {
    Installation inst;
    IniFile(inst.iniPath()).writeString("DBModule", "LocalDBFile", inst.dir.file("missing.fdb"));
    test::ChildProcess p({KOVA_SERVICE_BIN}, inst.env());
    EXPECT_EQ(p.wait(), 69) << "EX_UNAVAILABLE, as kova_service(1) documents";
    EXPECT_NE(p.err().find("<3>DbConnect: "), std::string::npos) << p.err();
}

// Installs, uninstalls, then tries again with a database missing. The variables below move the
// unit folder and passphrase file into the temporary folder and replace systemctl and useradd, so
// the machine itself is not changed.
TEST(ServiceE2E, InstallWritesTheUnitOnlyWhenTheDatabaseAnswers) {
    Installation inst;
    const std::string units = inst.dir.file("units");
    std::filesystem::create_directories(units);
    auto env = inst.env();
    env.push_back("KOVA_SYSTEMD_UNIT_DIR=" + units);
    // /bin/true accepts any arguments and succeeds, so each call to systemctl counts as done.
    env.push_back("KOVA_SYSTEMCTL=/bin/true");
    env.push_back("KOVA_USERADD=/bin/true");
    env.push_back("KOVA_PASSPHRASE_FILE=" + inst.dir.file("no-passphrase"));
    // No screen: the install writes the unit without asking through the options dialog.
    env.push_back("QT_QPA_PLATFORM=offscreen");
    auto r = test::runProcess({KOVA_SERVICE_BIN, "--install"}, {}, env);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::ifstream unit(units + "/kovaService.service");
    const std::string text((std::istreambuf_iterator<char>(unit)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Description=Kestrune ライセンス管理サービス Ver. "), std::string::npos) << text;
    // The path is expected in quotes, which systemd needs to keep a path with spaces as one word.
    EXPECT_NE(text.find(std::string("ExecStart=\"") + KOVA_SERVICE_BIN + "\""), std::string::npos) << text;

    r = test::runProcess({KOVA_SERVICE_BIN, "--uninstall"}, {}, env);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(std::filesystem::exists(units + "/kovaService.service"));

    // Only the remote database is broken here; the local one still answers, so the remote one
    // alone must be enough to refuse the installation.
    IniFile(inst.iniPath()).writeString("DBModule", "RemoteDBFile", inst.dir.file("missing.fdb"));
    r = test::runProcess({KOVA_SERVICE_BIN, "--install"}, {}, env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("インストール出来ませんでした"), std::string::npos) << r.err;
    // The uninstall above removed the unit, so its absence now shows that the refused install
    // wrote none.
    EXPECT_FALSE(std::filesystem::exists(units + "/kovaService.service"));
}

// A licence server runs the collector without a desktop: the daemon loads no widget,
// window-system or Qt library at all; the dialog lives in kova_service_options.
TEST(ServiceE2E, DaemonLinksNoDesktopLibraries) {
    // ldd also lists the libraries that other libraries pull in, so an indirect dependency on a
    // desktop library is found too.
    const auto r = test::runProcess({"/usr/bin/ldd", KOVA_SERVICE_BIN});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Proves that the listing is real. With empty output, every search for an unwanted library
    // below would succeed without having tested anything.
    ASSERT_NE(r.out.find("libfbclient"), std::string::npos) << r.out;
    // These are beginnings of names: "libQt" matches any Qt module of any version.
    for (const char* lib : {"libQt", "libX11", "libxcb", "libGL", "libEGL", "libwayland", "libfontconfig"}) {
        EXPECT_EQ(r.out.find(lib), std::string::npos) << lib << " in\n" << r.out;
    }
}

// /STATUS hands over to kova_service_options beside the daemon; where only the daemon
// is installed it says what is missing.
TEST(ServiceE2E, StatusWithoutTheOptionsProgramSaysWhatIsMissing) {
    Installation inst;
    const std::string alone = inst.dir.file("kova_service");
    // The copy stands in a folder without kova_service_options, so a search beside the running
    // program finds nothing, whatever the build folder holds.
    std::filesystem::copy_file(KOVA_SERVICE_BIN, alone);
    auto env = inst.env();
    env.push_back("QT_QPA_PLATFORM=offscreen");
    const auto r = test::runProcess({alone, "/STATUS"}, {}, env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("kova_service_options"), std::string::npos) << r.err;
}

// With a display, --install asks through kova_service_options --install (here a
// stand-in beside a copy of the daemon): its answer decides, and what it saved stays.
TEST(ServiceE2E, InstallWithADisplayAsksTheOptionsProgram) {
    for (const int answer : {0, 1}) {
        SCOPED_TRACE(answer);
        Installation inst;
        const std::string daemon = inst.dir.file("kova_service");
        std::filesystem::copy_file(KOVA_SERVICE_BIN, daemon);
        const std::string calls = inst.dir.file("calls");
        const std::string options = inst.dir.file("kova_service_options");
        std::ofstream(options) << "#!/bin/sh\n"
                                  "echo \"$*\" >> '"
                               << calls
                               << "'\n"
                                  "sed -i 's/^Interval=.*//; s/^\\[Log\\]$/[Log]\\nInterval=7/' '"
                               << inst.iniPath().string() << "'\nexit " << answer << "\n";
        std::filesystem::permissions(options, std::filesystem::perms::owner_all);
        const std::string units = inst.dir.file("units");
        std::filesystem::create_directories(units);
        auto env = inst.env();
        env.insert(env.end(), {"KOVA_SYSTEMD_UNIT_DIR=" + units, "KOVA_SYSTEMCTL=/bin/true",
                               "KOVA_USERADD=/bin/true", "KOVA_PASSPHRASE_FILE=" + inst.dir.file("none")});
        // A display someone would see (the child inherits these; extra variables would
        // only add second copies).
        const test::ScopedEnv display(test::ScopedEnv::Values{
            {"DISPLAY", ":99"}, {"QT_QPA_PLATFORM", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}});
        const auto r = test::runProcess({daemon, "--install"}, {}, env);
        std::ifstream in(calls);
        const std::string called((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The calls file is appended to, so an exact match proves one single call with --install
        // as its only argument.
        EXPECT_EQ(called, "--install\n");
        if (answer == 0) {
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_TRUE(std::filesystem::exists(units + "/kovaService.service"));
            EXPECT_EQ(IniFile(inst.iniPath()).readString("Log", "Interval", ""), "7");
        } else {
            EXPECT_EQ(r.exitCode, 1);
            EXPECT_NE(r.err.find("インストール出来ませんでした"), std::string::npos) << r.err;
            EXPECT_FALSE(std::filesystem::exists(units + "/kovaService.service"));
        }
    }
}

// A custom passphrase given for the installation reaches the unit through a root-only
// file handed over as a credential; the unit runs as its own user in a read-only system.
TEST(ServiceE2E, InstallHandsTheCustomPassphraseToTheUnit) {
    Installation inst;
    // Square brackets mark a password typed in plain text. The install has to replace it with an
    // encrypted value, which is decrypted below to the text without the brackets.
    IniFile(inst.iniPath()).writeString("DBModule", "LocalPassword", "[db-secret]");
    const std::string units = inst.dir.file("units");
    // The test creates neither etc-kova nor the unit folder, so the install has to make both, and
    // the permissions checked below are its own work.
    const std::string passphrase = inst.dir.file("etc-kova") + "/passphrase";
    auto env = inst.env();
    env.insert(env.end(), {"KOVA_SYSTEMD_UNIT_DIR=" + units, "KOVA_SYSTEMCTL=/bin/true",
                           "KOVA_USERADD=/bin/true", "KOVA_PASSPHRASE_FILE=" + passphrase,
                           "KOVA_PASSPHRASE=Custom-1", "QT_QPA_PLATFORM=offscreen"});
    auto r = test::runProcess({KOVA_SERVICE_BIN, "--install"}, {}, env);
    ASSERT_EQ(r.exitCode, 0) << r.err;

    namespace fs = std::filesystem;
    // The mask leaves the nine read, write and execute bits. The files must come out as 0600 and
    // their folders as 0700.
    EXPECT_EQ(fs::status(passphrase).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(fs::path(passphrase).parent_path()).permissions() & fs::perms::all,
              fs::perms::owner_all);
    std::ifstream p(passphrase);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(p)), std::istreambuf_iterator<char>()),
              "Custom-1\n");
    EXPECT_EQ(fs::status(inst.iniPath()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(inst.iniPath().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    // Ties the two results together: the stored password opens with the same passphrase that was
    // written for the unit.
    EXPECT_EQ(DecryptString(IniFile(inst.iniPath()).readString("DBModule", "LocalPassword", ""), "Custom-1"),
              "db-secret");

    std::ifstream unit(units + "/kovaService.service");
    const std::string text((std::istreambuf_iterator<char>(unit)), std::istreambuf_iterator<char>());
    // The minus sign in the ReadWritePaths lines tells systemd to ignore a path that does not
    // exist instead of failing to start the unit.
    for (const std::string& line :
         {"LoadCredential=\"kova-passphrase:" + passphrase + "\"", std::string("Type=notify"),
          std::string("WatchdogSec=15min"), std::string("User=kova"), std::string("Group=kova"),
          std::string("StateDirectory=kova"), std::string("ProtectSystem=strict"),
          std::string("NoNewPrivileges=yes"), std::string("PrivateTmp=yes"),
          "ReadWritePaths=\"-" + inst.iniPath().parent_path().string() + "\"",
          "ReadWritePaths=\"-" + fs::path(inst.db).parent_path().string() + "\""}) {
        // The line breaks on both sides demand a whole line, so "User=kova" is not satisfied by a
        // longer user name.
        EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line << " in\n" << text;
    }

    // Another passphrase later would make the stored passwords unreadable: refused.
    std::replace(env.begin(), env.end(), std::string("KOVA_PASSPHRASE=Custom-1"),
                 std::string("KOVA_PASSPHRASE=Other-2"));
    r = test::runProcess({KOVA_SERVICE_BIN, "--install"}, {}, env);
    EXPECT_EQ(r.exitCode, 1);
    // The message has to name the passphrase file, so that an administrator can see what stands
    // against the new one.
    EXPECT_NE(r.err.find(passphrase), std::string::npos) << r.err;
    std::ifstream again(passphrase);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()),
              "Custom-1\n");
}

// A one-line SMTP greeter on 127.0.0.1 for --check: accepts connections and says 220.
class Greeter {
  public:
    // Port 0 in the zeroed address lets the system pick a free port, so parallel runs do not
    // collide; getsockname then reads back which one it was. The thread starts last, when the
    // socket is already listening and port is set.
    Greeter() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            throw std::runtime_error("cannot listen");
        }
        port = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            while (!done_.load()) {
                pollfd p{fd_, POLLIN, 0};
                // Waits at most 100 ms at a time so that done_ is looked at again; a blocking
                // accept would keep the destructor waiting for a client that never comes.
                if (::poll(&p, 1, 100) != 1) {
                    continue;
                }
                const int c = ::accept(fd_, nullptr, nullptr);
                if (c < 0) {
                    continue;
                }
                const char hello[] = "220 test ESMTP\r\n";
                // The array has 17 bytes with its closing zero; 16 are sent. The connection is
                // closed right after, so a client gets the greeting and nothing more.
                [[maybe_unused]] auto n = ::write(c, hello, sizeof hello - 1);
                ::close(c);
            }
        });
    }
    // The order matters: the thread has to see the flag and end before the descriptor is closed,
    // or it could poll a number that is closed or already in use for something else.
    ~Greeter() {
        done_.store(true);
        thread_.join();
        ::close(fd_);
    }
    int port = 0;

  private:
    // Set by the test's thread and read by the accepting one, hence atomic.
    std::atomic<bool> done_{false};
    int fd_ = -1;
    std::thread thread_;
};

// --check: one line per check, exit 0 only when all pass.
TEST(ServiceE2E, CheckReportsEachPartOnOneLine) {
    Installation inst;
    // The two lines are 40 and 39 bytes long with their line ends, which gives the 79 bytes and
    // the last time 10:11:12 expected in the report.
    inst.writeLog(" 9:00:01 (kovad) OUT: \"ZEPRA\" taro@PC01\n10:11:12 (kovad) IN: \"ZEPRA\" taro@PC01\n");
    const std::string lmutil = inst.dir.file("lmutil");
    std::ofstream(lmutil)
        << "#!/bin/sh\necho 'lmutil - Copyright'\necho 'Users of ZEPRA:  (Total of 1 license "
           "issued;  Total of 0 licenses in use)'\n";
    std::filesystem::permissions(lmutil, std::filesystem::perms::owner_all);
    {
        IniFile ini(inst.iniPath());
        ini.writeString("Correction", "lmutil", lmutil);
        ini.writeString("Correction", "Port", "27000");
        ini.writeString("Correction", "Server", "licsrv01");
    }
    Greeter smtp;
    auto env = inst.env();
    // Names the account that runs the test, so the user check finds an existing one without kova
    // having been created.
    env.push_back(std::string("KOVA_SERVICE_USER=") + ::getpwuid(::geteuid())->pw_name);
    auto r = test::runProcess({KOVA_SERVICE_BIN, "--check"}, {}, env);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("OK  ログファイル: " + inst.log + " (79 バイト, 最終行 10:11:12)\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("OK  データベース: " + inst.db + " (スキーマ " +
                         std::string(db::currentSchemaVersion()) + ")\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("OK  サービスユーザー: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("OK  lmutil: 27000@licsrv01 が答えました\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("OK  SMTP: -- (メール設定なし)\n"), std::string::npos) << r.out;
    // Log, database, service user, lmutil and SMTP make five lines; an additional line of any kind
    // fails here.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 5) << r.out;

    // Replaces the mail settings in one transaction. The delete comes first so that a second call
    // can insert key 1 again.
    const auto mail = [&](int port) {
        db::Attachment att;
        att.attach(test::embeddedParams(inst.db));
        db::Transaction tr(att);
        tr.start();
        db::Statement q(att, tr, "delete from MAILPARAMS");
        q.execute();
        q.setSql(
            "insert into MAILPARAMS (IDKEY, SMTPSERVER, PORTNO, USERAUTH) values (1, '127.0.0.1', :P, 0)");
        q.set("P", int64_t{port});
        q.execute();
        tr.commit();
        att.detach();
    };
    mail(smtp.port);
    r = test::runProcess({KOVA_SERVICE_BIN, "--check"}, {}, env);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    EXPECT_NE(r.out.find("OK  SMTP: 127.0.0.1:" + std::to_string(smtp.port) + " が答えました\n"),
              std::string::npos)
        << r.out;

    // Each fault fails its own line and the exit code.
    mail(1);
    // Rewriting an existing file keeps its permissions, so the script stays executable without
    // setting them again.
    std::ofstream(lmutil)
        << "#!/bin/sh\necho 'lmgrd is not running: License server machine is down' >&2\nexit 1\n";
    std::filesystem::remove(inst.log);
    r = test::runProcess({KOVA_SERVICE_BIN, "--check"}, {}, env);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.out.find("NG  ログファイル: " + inst.log), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("NG  lmutil: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("NG  SMTP: 127.0.0.1:1: "), std::string::npos) << r.out;
    // Three checks fail and the database one still reports OK, so one fault neither stops nor
    // colours the others.
    EXPECT_NE(r.out.find("OK  データベース: "), std::string::npos) << r.out;
}

TEST(ServiceE2E, HelpAndBadArguments) {
    Installation inst;
    auto r = inst.run({"--help"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.out.find("--once"), std::string::npos);
    r = inst.run({"--bogus"});
    EXPECT_EQ(r.exitCode, 1);
    // The message must repeat the unknown argument, so that a typing error can be seen.
    EXPECT_NE(r.err.find("--bogus"), std::string::npos);
}

}  // namespace
}  // namespace kova
