// The embedded engine's lock folder after services were killed while attached.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "core/ini_file.h"
#include "support/child_process.h"
#include "support/ini_settings.h"
#include "support/notify_socket.h"
#include "support/temp_dir.h"

namespace kova {
namespace {

namespace fs = std::filesystem;

// An installation whose programs use a lock folder of their own, so that what the
// engine leaves there is this test's alone.
class PrivateEngine {
  public:
    PrivateEngine() {
        lock = dir.path() / "lock";
        fs::create_directories(lock);
        db = dir.file("KOVADB.FDB");
        std::ofstream(dir.file("lmgrd.log")) << "";
        IniFile ini(dir.path() / "Tovimark" / "KOVA" / "kova_service.ini");
        ini.writeString("Log", "LogFile", dir.file("lmgrd.log"));
        test::useEmbeddedDatabases(ini, db, db);
    }
    std::vector<std::string> env() const {
        return {"ALLUSERSPROFILE=" + dir.path().string(), "FIREBIRD_LOCK=" + lock.string()};
    }
    std::set<std::string> traceFiles() const {
        std::set<std::string> out;
        for (const auto& e : fs::directory_iterator(lock)) {
            if (const std::string n = e.path().filename().string(); n.starts_with("fb_trace_")) {
                out.insert(n);
            }
        }
        return out;
    }
    // The service in the foreground, once it has connected.
    std::unique_ptr<test::ChildProcess> startService() const {
        test::NotifySocket notify;
        auto e = env();
        e.push_back("NOTIFY_SOCKET=" + notify.path());
        auto p = std::make_unique<test::ChildProcess>(std::vector<std::string>{KOVA_SERVICE_BIN}, e);
        if (!notify.waitFor("READY=1", 30000)) {
            ADD_FAILURE() << "the service did not connect: " << p->err();
        }
        return p;
    }

    test::TempDir dir;
    fs::path lock;
    std::string db;
};

// Each service killed while attached leaves its trace file behind; the next one to
// connect removes it and keeps only the one in use, also while another process holds
// that one.
TEST(EngineFiles, TraceFilesOfKilledProcessesAreRemoved) {
    PrivateEngine engine;
    auto created = test::runProcess({KOVA_ADMIN_BIN, "create-db", engine.db}, {}, engine.env());
    ASSERT_EQ(created.exitCode, 0) << created.err;
    std::set<std::string> previous;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("service " + std::to_string(i + 1));
        auto p = engine.startService();
        const auto now = engine.traceFiles();
        // Whether the engine makes a new file after a kill or takes up the one its trace
        // segment still names depends on how far the killed process got; either way only
        // one may be left.
        EXPECT_EQ(now.size(), 1u) << "the killed services' files are gone";
        previous = now;
        ::kill(p->pid(), SIGKILL);
        p->wait();
    }
    EXPECT_EQ(engine.traceFiles(), previous) << "a killed process's file stays until the next start";

    auto live = engine.startService();
    const auto kept = engine.traceFiles();
    ASSERT_EQ(kept.size(), 1u);
    // Another program starting meanwhile shares the file in use.
    auto once = test::runProcess({KOVA_SERVICE_BIN, "--once"}, {}, engine.env());
    EXPECT_EQ(once.exitCode, 0) << once.err;
    EXPECT_EQ(engine.traceFiles(), kept);
    auto second = engine.startService();
    EXPECT_EQ(engine.traceFiles(), kept);
    for (auto* p : {live.get(), second.get()}) {
        ::kill(p->pid(), SIGTERM);
        EXPECT_EQ(p->wait(), 0) << p->err();
    }
}

}  // namespace
}  // namespace kova
