// The collection service's settings and worker loop.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "collector_fixture.h"
#include "core/ini_file.h"
#include "db/statement.h"
#include "db/transaction_guard.h"
#include "service/worker/service_metrics.h"
#include "support/child_process.h"
#include "support/log_gen.h"
#include "support/scoped_env.h"
#include "support/small_disk.h"

namespace kova::collector {
namespace {

using test::ScopedEnv;

// Tests the log collection service from its settings file to its worker loop. Most tests point
// ALLUSERSPROFILE at a temporary folder before they build the service, because the path of its ini
// file follows from that variable; then they write the ini, load it, connect and call the
// scheduled step directly. A step either clears the stored usage or collects new log lines, and
// the tests check its return value, the database rows and the events kept in memory. The later
// tests make a step fail, through a broken connection, a locked settings folder, an unreadable log
// or a full disk, and check that the same service object carries on once the cause is gone.
TEST(ServiceSettings, SettingsFolderFollowsAllUsersProfile) {
    {
        ScopedEnv env("ALLUSERSPROFILE", "/srv/All Users");
        EXPECT_EQ(TkovaService::SettingsFolder(),
                  std::filesystem::path("/srv/All Users/Application Data/Tovimark/KOVA"));
    }
    {
        // A profile folder that is not named "All Users" gets no "Application Data" level in
        // between.
        ScopedEnv env("ALLUSERSPROFILE", "/srv/profile");
        EXPECT_EQ(TkovaService::SettingsFolder(), std::filesystem::path("/srv/profile/Tovimark/KOVA"));
    }
}

TEST(ServiceSettings, DateTimeTokensAndHourMinute) {
    test::CollectorEnv env;
    env.clock.set(TDateTime::fromParts(2016, 4, 16, 9, 5, 42));
    auto svc = env.service();
    // The date gives 160416 (two-digit year, month, day) and the time 0905; the 42 seconds are
    // dropped.
    EXPECT_EQ(svc->ExpandDateTimeTokens("Correct-%DATE%%TIME%.txt"), "Correct-1604160905.txt");
    // Repeated tokens are each replaced, while a token without its closing percent sign stays as
    // plain text.
    EXPECT_EQ(svc->ExpandDateTimeTokens("%TIME%-%TIME%-%DAT"), "0905-0905-%DAT");
    // Only hour and minute count: 23:00:59 matches 23:00:00 although the dates differ. 1899-12-30
    // is day zero of a TDateTime, the date a value holding just a time carries.
    EXPECT_TRUE(TkovaService::IsSameHourMinute(TDateTime::fromParts(2016, 4, 16, 23, 0, 59),
                                               TDateTime::fromParts(1899, 12, 30, 23, 0, 0)));
    EXPECT_FALSE(TkovaService::IsSameHourMinute(TDateTime::fromParts(2016, 4, 16, 23, 1, 0),
                                                TDateTime::fromParts(1899, 12, 30, 23, 0, 0)));
}

TEST(ServiceSettings, ReadWriteAndDefaults) {
    test::TempDir dir;
    // Has to be set before the service is built, since IniFileName is already resolved right after
    // construction.
    ScopedEnv profile("ALLUSERSPROFILE", dir.path().string());
    test::CollectorEnv env;
    db::TDBModule dm;
    TkovaService svc(dm, env.events, env.clock);
    EXPECT_EQ(svc.IniFileName, dir.path() / "Tovimark" / "KOVA" / "kova_service.ini");

    svc.LoadIniFile();  // no file: defaults
    EXPECT_EQ(svc.LogInterval, 60);
    EXPECT_EQ(svc.LogBuffSize, 100);
    EXPECT_EQ(svc.CorrectCommand, "\"%LMUTIL%\" lmstat -a -c %PORT%@%SERVER%");
    EXPECT_EQ(svc.LmtoolsServer, "localhost");
    // Loading the defaults must not leave a file behind.
    EXPECT_FALSE(std::filesystem::exists(svc.IniFileName));

    {
        // Several values test a conversion: Interval -3 falls back to one minute, BufferSize 0x10
        // is read as hexadecimal 16, Debug 2 counts as on, and a Time3 that does not parse becomes
        // the zero TDateTime.
        IniFile ini(svc.IniFileName);
        ini.writeString("Log", "LogFile", "/var/log/lmgrd.log");
        ini.writeString("Log", "Interval", "-3");
        ini.writeString("Log", "BufferSize", "0x10");
        ini.writeString("Log", "Debug", "2");
        ini.writeString("Log", "DbClear", "1");
        ini.writeString("Log", "MaintenanceMode", "1");
        ini.writeString("Correction", "Enabled2", "1");
        ini.writeString("Correction", "Time2", "23:00:00");
        ini.writeString("Correction", "Time3", "not a time");
        ini.writeString("Correction", "Port", "27000");
        ini.writeString("DBModule", "RemoteServer", "dbhost");
    }
    svc.LoadIniFile();
    EXPECT_EQ(svc.LogFileName, "/var/log/lmgrd.log");
    EXPECT_EQ(svc.LogInterval, 60) << "0 or less means one minute";
    EXPECT_EQ(svc.LogBuffSize, 16);
    EXPECT_TRUE(svc.DebugMode);
    EXPECT_FALSE(svc.DbClearFlag) << "the service start does not read DbClear";
    EXPECT_TRUE(svc.MaintenanceMode);
    EXPECT_TRUE(svc.CorrectEnabled2);
    EXPECT_EQ(svc.CorrectTime2.format("hh:nn"), "23:00");
    EXPECT_EQ(svc.CorrectTime3, TDateTime());
    EXPECT_EQ(svc.LmtoolsPort, "27000");
    EXPECT_EQ(svc.LmtoolsServer, "dbhost") << "the licence server defaults to the database server";
    // The reread does take DbClear, so a clear requested in the file is seen here and not by the
    // first load.
    svc.LoadIniFileSub();
    EXPECT_TRUE(svc.DbClearFlag);

    svc.DbClearFlag = false;
    svc.SaveIniFile();
    IniFile saved(svc.IniFileName);
    // The file holds minutes and LogInterval holds seconds: 60 is written back as 1, which also
    // replaces the -3 that was in the file.
    EXPECT_EQ(saved.readString("Log", "Interval", ""), "1");
    EXPECT_EQ(saved.readString("Log", "DbClear", ""), "0");
    EXPECT_EQ(saved.readString("Correction", "Time2", ""), "23:00:00");
    EXPECT_EQ(saved.readString("Correction", "Port", ""), "27000") << "never written, kept as it was";
    // CorrectCommand has a default in memory, but saving does not write that default into the
    // file.
    EXPECT_FALSE(saved.valueExists("Correction", "Command"));
    EXPECT_EQ(saved.readString("DBModule", "RemoteServer", ""), "dbhost");
}

// A further server's log keys are its section's; its correction keys fall back on
// [Correction], except the address, which is never another server's.
TEST(ServiceSettings, FurtherServersReadTheirSectionsAndTheRestFromCorrection) {
    test::TempDir dir;
    ScopedEnv profile("ALLUSERSPROFILE", dir.path().string());
    test::CollectorEnv env;
    db::TDBModule dm;
    TkovaService svc(dm, env.events, env.clock);
    {
        IniFile ini(svc.IniFileName);
        ini.writeString("Log", "LogFile", "/logs/alpha.log");
        ini.writeString("Log", "Server", "alpha");
        ini.writeString("Log", "CheckpointLines", "500");
        ini.writeString("Correction", "lmutil", "/opt/lmutil");
        ini.writeString("Correction", "Command", "site command");
        ini.writeString("Correction", "Server", "alphahost");
        ini.writeString("Correction", "Port", "27000");
        ini.writeString("Correction", "Enabled1", "0");
        ini.writeString("Correction", "Time1", "01:00:00");
        ini.writeString("Correction", "DownPolls", "4");
        ini.writeString("Correction", "ExpiryDays", "14");
        ini.writeString("Log.beta", "LogFile", "/logs/beta.log");
        ini.writeString("Log.beta", "RotatedLog", "beta.log.1");
        ini.writeString("Correction.beta", "Command", "beta command");
        ini.writeString("Correction.beta", "Enabled1", "1");
        ini.writeString("Correction.beta", "Time1", "06:30:00");
        ini.writeString("Correction.beta", "LmutilTimeout", "5");
        // An explicit 0 has to survive as 0: beta's interval below is 0, while alpha and gamma,
        // which have no such key, get 60.
        ini.writeString("Correction.beta", "PollInterval", "0");
        ini.writeString("Log.gamma", "LogFile", "/logs/gamma.log");
        ini.writeString("Correction.gamma", "Server", "gammahost");
        ini.writeString("Correction.gamma", "Port", "29000");
        // A correction section without its log section is no server.
        ini.writeString("Correction.delta", "Port", "1");
    }
    svc.LoadIniFile();
    // The names come from the Log sections, in file order; delta has only a correction section and
    // does not appear.
    EXPECT_EQ(svc.FurtherServers(), (std::vector<std::string>{"beta", "gamma"}));
    // Flattens what is checked for one server into a single value. The defaulted comparison covers
    // every member, so a difference in a field that the failure message does not print still fails
    // the test.
    struct Seen {
        std::string setting, log, rotated, lmutil, command, server, port;
        int32_t checkpoint;
        bool enabled1;
        std::string time1;
        int64_t timeoutMs;
        int pollInterval, downPolls;
        std::vector<int> expiry;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    // The visit starts with the server of the [Log] section and goes on with the further servers
    // in the order of FurtherServers.
    svc.ForEachServer([&](CollectedServer& server, size_t) {
        const service::ServerSettings& c = server.Settings();
        seen.push_back({c.ServerSetting, c.LogFileName, c.RotatedLog, c.LmutilName, c.CorrectCommand,
                        server.Host(), server.Port(), c.CheckpointLines, c.CorrectEnabled1,
                        c.CorrectTime1.format("hh:nn"), static_cast<int64_t>(c.LmutilTimeout.count()),
                        server.StatusPoll().interval, server.StatusPoll().downPolls,
                        server.StatusPoll().expiryDays});
    });
    // Beta names no host or port, so both stay empty instead of becoming alphahost and 27000.
    // Gamma takes command, Enabled1 and Time1 from [Correction]. CheckpointLines is a log key, so
    // alpha's 500 is not passed on and the others get 20000. Beta's LmutilTimeout of 5 seconds
    // shows as 5000 ms.
    const std::vector<Seen> expected{
        {"alpha",
         "/logs/alpha.log",
         "",
         "/opt/lmutil",
         "site command",
         "alphahost",
         "27000",
         500,
         false,
         "01:00",
         60000,
         60,
         4,
         {14}},
        {"beta",
         "/logs/beta.log",
         "beta.log.1",
         "/opt/lmutil",
         "beta command",
         "",
         "",
         20000,
         true,
         "06:30",
         5000,
         0,
         4,
         {14}},
        {"gamma",
         "/logs/gamma.log",
         "",
         "/opt/lmutil",
         "site command",
         "gammahost",
         "29000",
         20000,
         false,
         "01:00",
         60000,
         60,
         4,
         {14}},
    };
    // Must stop the test on a mismatch, because the loop indexes expected by the size of seen.
    ASSERT_EQ(seen.size(), expected.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(expected[i].setting);
        EXPECT_TRUE(seen[i] == expected[i]) << seen[i].log << " " << seen[i].command << " " << seen[i].server
                                            << ":" << seen[i].port << " " << seen[i].time1;
    }
    // The [Log] server's settings are the service's own.
    EXPECT_EQ(svc.LogFileName, "/logs/alpha.log");
    // Compares addresses, not contents: the service is itself a ServerSettings, and its log server
    // refers to that very object instead of a copy that could drift from it.
    EXPECT_EQ(&svc.LogServer().Settings(), static_cast<const service::ServerSettings*>(&svc));

    // A section taken out of the file is no longer collected; one kept stays.
    IniFile(svc.IniFileName).eraseSection("Log.beta");
    // The temporary IniFile above is destroyed at the end of its statement, before this reread
    // opens the file.
    svc.LoadIniFileSub();
    EXPECT_EQ(svc.FurtherServers(), std::vector<std::string>{"gamma"});
}

// Each server is one object that outlives a reread of the settings while its
// section stays; the [Log] server's is resolved again when its Server setting changes.
TEST(ServiceServers, ASectionKeptKeepsItsServerAndItsState) {
    test::TempDir dir;
    ScopedEnv profile("ALLUSERSPROFILE", dir.path().string());
    test::CollectorEnv env;
    db::TDBModule dm;
    TkovaService svc(dm, env.events, env.clock);
    {
        IniFile ini(svc.IniFileName);
        ini.writeString("Log", "LogFile", "/logs/alpha.log");
        ini.writeString("Log", "Server", "alpha");
        ini.writeString("Log.beta", "LogFile", "/logs/beta.log");
    }
    svc.LoadIniFile();
    // Collects addresses, so that the checks below compare the identity of the objects and not
    // merely equal settings.
    const auto servers = [&] {
        std::vector<CollectedServer*> all;
        svc.ForEachServer([&](CollectedServer& server, size_t) { all.push_back(&server); });
        return all;
    };
    const std::vector<CollectedServer*> first = servers();
    ASSERT_EQ(first.size(), 2u);
    // These references are used again after two rereads, which is valid only because a kept
    // section keeps its object.
    CollectedServer& alpha = *first[0];
    CollectedServer& beta = *first[1];
    EXPECT_EQ(&alpha, &svc.LogServer());
    EXPECT_EQ(beta.Section(), "beta");
    // No database is connected here; the keys are set by hand as marks that show whether a reread
    // preserves or resets them.
    alpha.ServerKey = 1;
    beta.ServerKey = 2;
    beta.LogAppended = true;
    EXPECT_NE(&alpha.Store(), &beta.Store());
    EXPECT_FALSE(alpha.LogAppended) << "each server has its own state";

    {
        IniFile ini(svc.IniFileName);
        // One reread has to handle both changes: new settings for an existing server and a server
        // that was not there before.
        ini.writeString("Log.beta", "LogFile", "/logs/beta-2.log");
        ini.writeString("Log.gamma", "LogFile", "/logs/gamma.log");
    }
    svc.LoadIniFileSub();
    const std::vector<CollectedServer*> second = servers();
    ASSERT_EQ(second.size(), 3u);
    EXPECT_EQ(second[0], &alpha);
    EXPECT_EQ(second[1], &beta) << "a kept section keeps its object";
    EXPECT_EQ(beta.Settings().LogFileName, "/logs/beta-2.log") << "with the settings read now";
    EXPECT_EQ(beta.ServerKey, 2);
    EXPECT_TRUE(beta.LogAppended);
    EXPECT_EQ(second[2]->Section(), "gamma");
    // A new server starts with key 0, the same value alpha falls back to below when its Server
    // setting changes.
    EXPECT_EQ(second[2]->ServerKey, 0);
    EXPECT_EQ(alpha.ServerKey, 1) << "the same Server setting keeps the key";

    IniFile(svc.IniFileName).writeString("Log", "Server", "alpha2");
    svc.LoadIniFileSub();
    EXPECT_EQ(alpha.ServerKey, 0) << "another Server setting is resolved again";
    // The reset is limited to the server whose setting changed.
    EXPECT_EQ(beta.ServerKey, 2);
}

TEST(ServiceLoop, ScheduledClearThenCollectionAndCorrectionSlots) {
    test::TempDir dir;
    ScopedEnv profile("ALLUSERSPROFILE", dir.path().string());
    test::CollectorEnv env;
    env.writeLog(
        " 1:56:00 (lmgrd) pid 3372\n"
        " 1:56:05 (lmgrd) FlexNet Licensing (v11.12.0.0) started on SERVER01 (IBM PC) (3/30/2016)\n"
        " 1:56:09 (kovad) Server started on SERVER01 for:\tZEPRA_JPN\n"
        " 1:56:11 (kovad) EXTERNAL FILTERS are OFF\n"
        " 9:00:01 (kovad) OUT: \"ZEPRA_JPN\" taro@PC01  \n");
    {
        IniFile ini(dir.path() / "Tovimark" / "KOVA" / "kova_service.ini");
        env.writeServiceSettings(ini);
        // With the clear pending at the start, the first scheduled step deletes and the second one
        // collects.
        ini.writeString("Log", "DbClear", "1");
        ini.writeString("Correction", "Enabled1", "1");
        ini.writeString("Correction", "Time1", "23:00:00");
    }
    db::TDBModule dm;
    TkovaService svc(dm, env.events, env.clock);
    svc.ServiceStart();
    // Ten seconds into the minute of Time1, so the slot is due. The test does not set the clock
    // again, so the time of day alone would not stop the correction from running at a later tick.
    env.clock.set(TDateTime::fromParts(2026, 12, 14, 23, 0, 10));
    int corrections = 0;
    // Replaces the real correction by a counter, so no licence tool is run. Returning true reports
    // success, which is what clears LogAppended.
    svc.LogCorrect = [&](CollectedServer&) {
        ++corrections;
        return true;
    };
    // First scheduled step: the clear; the next one collects.
    ASSERT_TRUE(svc.DbConnect());
    EXPECT_TRUE(svc.RunScheduledStep());
    // No rows at all: the step that clears does not collect in the same pass.
    EXPECT_EQ(env.count("1=1"), 0);
    // The request has been withdrawn in the file; otherwise the next step would clear again
    // instead of collecting.
    EXPECT_EQ(IniFile(svc.IniFileName).readString("Log", "DbClear", ""), "0");
    EXPECT_TRUE(svc.RunScheduledStep());
    EXPECT_EQ(env.count("STATUS = 'OUT'"), 1);
    EXPECT_TRUE(svc.LogServer().LogAppended);
    svc.DbDisConnect();

    // The worker: one tick runs a pass (nothing new) and the due correction once.
    std::atomic<bool> stop{false};
    // The interval is in seconds, so ticks follow quickly enough for the test to see more than
    // one.
    svc.LogInterval = 1;
    std::thread worker([&] { svc.ServiceExecute(stop); });
    // Waits at most five seconds (100 times 50 ms) for the first correction.
    for (int i = 0; i < 100 && corrections == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Longer than one interval, so at least one further tick can come due; a correction wrongly
    // repeated would show in the count.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    stop = true;
    // The worker uses stop and svc by reference, so it has to end before they go out of scope, and
    // before the results are read.
    worker.join();
    EXPECT_EQ(corrections, 1) << "a successful correction clears LogAppended";
    EXPECT_FALSE(svc.LogServer().LogAppended);
    EXPECT_FALSE(dm.LocalConnected()) << "the worker disconnects when it stops";
}

// Breaks this process's TCP connections to the database server, as a network failure
// or a server restart does; the server and its databases stay as they are.
// Both connections of the service's settings name one database on the local server.
void pointBothSidesAtServer(IniFile& ini, const std::string& file) {
    for (const char* side : {"Local", "Remote"}) {
        ini.writeString("DBModule", std::string(side) + "Server", "localhost");
        ini.writeString("DBModule", std::string(side) + "Port", "3050");
        ini.writeString("DBModule", std::string(side) + "DBFile", file);
        // Brackets mark a password written as it is, in contrast to the protected text that has to
        // be decoded.
        ini.writeString("DBModule", std::string(side) + "Password", "[" + test::serverPassword() + "]");
    }
}

// Goes through the process's open descriptors and shuts down the sockets whose peer is port 3050
// over IPv4. It uses shutdown and not close, so the client library still owns its descriptor and
// meets the failure at its next use. Returns how many were broken, which lets a test make sure
// that there was something to break.
int breakServerConnections() {
    int broken = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        // Fails for ordinary files, pipes and unconnected sockets, which are skipped this way
        // along with peers of another address family.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.ss_family != AF_INET) {
            continue;
        }
        if (ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port) == 3050 &&
            ::shutdown(fd, SHUT_RDWR) == 0) {
            ++broken;
        }
    }
    return broken;
}

// Waits until another attachment of the database has inserted records in a
// transaction that is still open. The watching attachment is gone again on return.
bool waitForUncommittedInserts(const std::string& file) {
    db::Attachment watch;
    watch.attach(test::serverParams(file));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        // A new transaction in each round is needed: Firebird fixes the contents of the monitoring
        // tables at their first read in a transaction, so one kept open would show the same
        // numbers until the deadline.
        db::Transaction tr(watch, {db::Access::Read});
        tr.start();
        // A finished transaction is no longer listed in MON$TRANSACTIONS, so a sum above zero
        // means work not yet committed. The coalesce turns the null sum over no rows into 0, and
        // the last condition leaves out the watcher itself.
        db::Statement q(watch, tr,
                        "select coalesce(sum(r.MON$RECORD_INSERTS), 0) from MON$TRANSACTIONS t "
                        "join MON$RECORD_STATS r on r.MON$STAT_ID = t.MON$STAT_ID "
                        "where t.MON$ATTACHMENT_ID <> current_connection");
        q.execute();
        const int64_t inserted = q.field(0).asInt64();
        q.close();
        tr.commit();
        if (inserted > 0) {
            // Detached before returning, so that the watcher's own socket is not among those
            // broken and counted next.
            watch.detach();
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    watch.detach();
    return false;
}

TEST(ServiceLoop, DatabaseGoingAwayMidPassLosesNothingAndReconnects) {
    test::TempDir dir;
    ScopedEnv profile("ALLUSERSPROFILE", dir.path().string());
    const std::string file = dir.file("SERVER.FDB");
    test::createSchemaDatabase(test::serverParams(file), true);
    const std::string log = dir.file("lmgrd.log");
    {
        std::ofstream f(log, std::ios::binary);
        f << test::generateLog(40000);
    }
    {
        IniFile ini(dir.path() / "Tovimark" / "KOVA" / "kova_service.ini");
        ini.writeString("Log", "LogFile", log);
        pointBothSidesAtServer(ini, file);
    }
    MemoryEventSink events;
    FixedClock clock;
    db::TDBModule dm;
    TkovaService svc(dm, events, clock);
    svc.LoadIniFile();
    ASSERT_TRUE(svc.DbConnect());

    // Starts as true, so that the check after the join passes only if the step really returned
    // false.
    bool committed = true;
    std::thread pass([&] { committed = svc.RunScheduledStep(); });
    // Break the connections only once the pass is writing its records: a fixed pause
    // can end after a fast pass has already committed, or before a slow one began.
    ASSERT_TRUE(waitForUncommittedInserts(file)) << "the pass never started writing";
    // Zero would mean that the pass ran on undisturbed and the rest of the test proved nothing.
    EXPECT_GT(breakServerConnections(), 0);
    pass.join();
    EXPECT_FALSE(committed) << "the pass cannot commit without its database";

    // No reconnect is asked for here: the step itself must notice the dead connection and open a
    // new one.
    EXPECT_TRUE(svc.RunScheduledStep()) << "the next pass connects again";
    svc.DbDisConnect();

    db::Attachment att;
    att.attach(test::serverParams(file));
    db::Transaction tr(att, {db::Access::Read});
    tr.start();
    // The two counts are equal only if no combination of time, user and status occurs twice, so
    // the broken pass left no rows that the repeat stored again.
    db::Statement q(att, tr,
                    "select count(*), count(distinct LOGTIME || USERPC || STATUS) from LM_LOG where STATUS "
                    "in ('OUT', 'IN')");
    q.execute();
    // The number of OUT and IN records expected from the generated log. Lost lines would make it
    // smaller, lines stored twice larger.
    EXPECT_EQ(q.field(0).asInt(), 39920);
    EXPECT_EQ(q.field(0).asInt(), q.field(1).asInt()) << "nothing stored twice";
    tr.commit();
    att.dropDatabase();
}

// A folder in which no file can be created or replaced, for root as well (whom
// permissions do not stop: the folder is made immutable then).
class ReadOnlyFolder {
  public:
    explicit ReadOnlyFolder(std::filesystem::path dir) : dir_(std::move(dir)) {
        ::chmod(dir_.c_str(), 0555);
        // Without the chattr program the flag is not set, and the probe below then reports that
        // the folder is still writable.
        if (::geteuid() == 0 && std::filesystem::exists(kChattr)) {
            // Remembered only when the command succeeded, so that release does not try to take off
            // a flag that was never set.
            immutable_ = test::runProcess({kChattr, "+i", dir_.string()}).exitCode == 0;
        }
        // Tries to create a file instead of trusting the calls above. If that works, the folder is
        // not locked, and the probe file is removed again.
        const auto probe = dir_ / ".probe";
        std::ofstream(probe.string()) << "x";
        works_ = !std::filesystem::exists(probe);
        std::filesystem::remove(probe);
    }
    ~ReadOnlyFolder() { release(); }
    // A copy would unlock the folder when it is destroyed, while the original still counts on the
    // lock.
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    bool works() const { return works_; }
    void release() {
        // The flag has to go first, since an immutable folder refuses a change of mode even from
        // root. Clearing immutable_ makes a second call harmless.
        if (immutable_) {
            test::runProcess({kChattr, "-i", dir_.string()});
            immutable_ = false;
        }
        ::chmod(dir_.c_str(), 0755);
    }

  private:
    static constexpr const char* kChattr = "/usr/bin/chattr";
    std::filesystem::path dir_;
    bool immutable_ = false;
    bool works_ = false;
};

// Holds two checkouts, and a collection of it stores three rows in total; the tests below rely on
// both numbers.
const char* const kShortLog =
    " 1:56:00 (lmgrd) pid 3372\n"
    " 1:56:05 (lmgrd) FlexNet Licensing (v11.12.0.0) started on SERVER01 (IBM PC) (3/30/2016)\n"
    " 1:56:09 (kovad) Server started on SERVER01 for:\tZEPRA_JPN\n"
    " 9:00:01 (kovad) OUT: \"ZEPRA_JPN\" taro@PC01  \n"
    " 9:00:02 (kovad) OUT: \"ZEPRA_JPN\" jiro@PC02  \n";

// A settings file that cannot be saved must not turn the scheduled clear into a clear
// at every pass: DbClear=0 is saved first, and without it nothing is deleted.
TEST(ServiceClear, DeletesOnlyOnceDbClearOffIsSaved) {
    test::TempDir dir;
    ScopedEnv profile("ALLUSERSPROFILE", dir.path().string());
    test::CollectorEnv env;
    env.writeLog(kShortLog);
    const auto folder = dir.path() / "Tovimark" / "KOVA";
    const auto iniPath = folder / "kova_service.ini";
    {
        IniFile ini(iniPath);
        env.writeServiceSettings(ini);
    }
    db::TDBModule dm;
    TkovaService svc(dm, env.events, env.clock);
    svc.ServiceStart();
    ASSERT_TRUE(svc.DbConnect());
    ASSERT_TRUE(svc.RunScheduledStep());
    // Without rows in the table the checks for "nothing deleted" would pass for the wrong reason.
    ASSERT_EQ(env.count("STATUS = 'OUT'"), 2);

    IniFile(iniPath).writeString("Log", "DbClear", "1");
    {
        // Locks the folder and not the file: the service can still read DbClear=1 but cannot save
        // the change.
        ReadOnlyFolder locked(folder);
        if (!locked.works()) {
            GTEST_SKIP() << "cannot make a folder read-only here";
        }
        // Two passes, because the request stays in the file and each pass meets it again; neither
        // may delete.
        for (int pass = 0; pass < 2; ++pass) {
            env.events.clear();
            EXPECT_FALSE(svc.RunScheduledStep());
            EXPECT_EQ(env.count("STATUS = 'OUT'"), 2)
                << "nothing deleted while DbClear=1 cannot be withdrawn";
            ASSERT_FALSE(env.events.errors().empty());
            // The error has to name the settings file, which is what must be repaired.
            EXPECT_NE(env.events.errors().back().find("kova_service.ini"), std::string::npos);
        }
    }
    // The lock ended with the block above, so the request still pending in the file now goes
    // through.
    EXPECT_TRUE(svc.RunScheduledStep());
    EXPECT_EQ(env.count("1=1"), 0);
    EXPECT_EQ(IniFile(iniPath).readString("Log", "DbClear", ""), "0");
    EXPECT_TRUE(svc.RunScheduledStep());
    // The smallest key is 1 again, so the clear restarted the key sequence as well as deleting the
    // rows.
    EXPECT_EQ(env.rows("select min(LOGKEY), count(*) from LM_LOG"), std::vector<std::string>{"1|3"});
    svc.DbDisConnect();
}

// The database settings were read at the service's start; another program may have
// changed them since. The clear's save leaves them as they are in the file.
TEST(ServiceClear, LeavesNewerDatabaseSettingsAlone) {
    test::TempDir dir;
    ScopedEnv profile("ALLUSERSPROFILE", dir.path().string());
    test::CollectorEnv env;
    env.writeLog(kShortLog);
    const auto iniPath = dir.path() / "Tovimark" / "KOVA" / "kova_service.ini";
    {
        IniFile ini(iniPath);
        env.writeServiceSettings(ini);
    }
    db::TDBModule dm;
    TkovaService svc(dm, env.events, env.clock);
    svc.ServiceStart();
    ASSERT_TRUE(svc.DbConnect());
    {
        // Changes the file behind the running service, which still holds the earlier database
        // values in memory. Writing those back would undo the port and the user set here.
        IniFile ini(iniPath);
        ini.writeString("DBModule", "RemotePort", "3051");
        ini.writeString("DBModule", "LocalUserID", "COLLECTOR");
        ini.writeString("Log", "DbClear", "1");
    }
    EXPECT_TRUE(svc.RunScheduledStep());
    IniFile saved(iniPath);
    EXPECT_EQ(saved.readString("Log", "DbClear", ""), "0");
    EXPECT_EQ(saved.readString("DBModule", "RemotePort", ""), "3051");
    EXPECT_EQ(saved.readString("DBModule", "LocalUserID", ""), "COLLECTOR");
    svc.DbDisConnect();
}

// The active transactions of the attachment other than the one asking.
int64_t otherTransactions(db::TDBModule& dm) {
    return test::openTransactions(dm.dbLocal);
}

// The correction's read of the usage records and the metrics' read of the current
// use each end the transaction they started: neither leaves one open on the
// connection for the service's lifetime.
TEST(ServiceTransactions, CorrectionAndMetricsReadsEndTheirOwnTransactions) {
    test::CollectorEnv env;
    env.writeLog(kShortLog);
    auto svc = env.service();
    ASSERT_TRUE(svc->LogRead());
    db::TDBModule& dm = svc->dm();
    // A baseline: with nothing open after the collection, a transaction found later belongs to the
    // read just made.
    ASSERT_EQ(otherTransactions(dm), 0) << "the collection pass";

    const LiveUse use = ReadLiveUse(dm);
    // Shows that the read returned data, since a read that did nothing would leave no transaction
    // open either.
    EXPECT_FALSE(use.features.empty());
    EXPECT_EQ(otherTransactions(dm), 0) << "the metrics read";

    svc->Corrector().UseCorrect();
    EXPECT_FALSE(svc->Corrector().DbInUse().empty());
    EXPECT_EQ(otherTransactions(dm), 0) << "the correction's read";
}

// Engines differ in what "restart with" means: from Firebird 4 on it names the next
// value, before that the current one. The clear must hand out 1 next on each.
TEST(ServiceClear, KeyRestartGivesOneOnEveryEngine) {
    const std::pair<const char*, const char*> cases[] = {
        {"3.0.11", "ALTER SEQUENCE SEQ_LOGKEY RESTART WITH 0"},
        {"3.0.0", "ALTER SEQUENCE SEQ_LOGKEY RESTART WITH 0"},
        {"4.0.2", "ALTER SEQUENCE SEQ_LOGKEY RESTART WITH 1"},
        {"5.0.1", "ALTER SEQUENCE SEQ_LOGKEY RESTART WITH 1"},
        {"10.1.0", "ALTER SEQUENCE SEQ_LOGKEY RESTART WITH 1"},
        {"2.5.9", "ALTER SEQUENCE SEQ_LOGKEY RESTART WITH 0"},
    };
    for (const auto& [version, sql] : cases) {
        EXPECT_EQ(TkovaService::KeyRestartSql(version), sql) << version;
    }
}

// A wrong LogFile is reported once when it starts failing and once when it reads
// again, with Debug off as well; not at every pass.
TEST(ServiceLog, UnreadableLogIsReportedWhenItFailsAndWhenItRecovers) {
    struct Case {
        const char* name;
        // A function and not a string, because the path lies in an environment that is created
        // anew for each case.
        std::function<std::string(test::CollectorEnv&)> badPath;
    };
    std::vector<Case> cases = {
        {"missing", [](test::CollectorEnv& e) { return e.dir().file("nothing-here.log"); }},
        {"directory", [](test::CollectorEnv& e) { return e.dir().path().string(); }},
        {"not set", [](test::CollectorEnv&) { return std::string(); }},
    };
    // Root can read a file whatever its mode, so this case would not fail as intended there.
    if (::geteuid() != 0) {
        cases.push_back({"unreadable", [](test::CollectorEnv& e) {
                             const std::string p = e.dir().file("secret.log");
                             std::ofstream(p) << "x\n";
                             ::chmod(p.c_str(), 0);
                             return p;
                         }});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::CollectorEnv env;
        env.writeLog(kShortLog);
        auto svc = env.service();
        svc->DebugMode = false;
        const std::string bad = c.badPath(env);
        svc->LogFileName = bad;
        // Drops events from the setup, so that the counts below start at zero.
        env.events.clear();
        // Three failing passes must add up to a single error, the one at the change from readable
        // to unreadable.
        for (int pass = 0; pass < 3; ++pass) {
            EXPECT_FALSE(svc->LogRead());
        }
        ASSERT_EQ(env.events.errors().size(), 1u);
        EXPECT_TRUE(env.events.errors()[0].starts_with("LogRead: ")) << env.events.errors()[0];
        EXPECT_NE(env.events.errors()[0].find(bad), std::string::npos) << env.events.errors()[0];

        svc->LogFileName = env.logPath;
        EXPECT_TRUE(svc->LogRead());
        // A second good pass, to show that the recovery is announced once too.
        EXPECT_TRUE(svc->LogRead());
        // The recovery is no error, but must reach the journal with Debug off: a notice.
        EXPECT_EQ(env.events.errors().size(), 1u);
        ASSERT_EQ(env.events.notices().size(), 1u);
        EXPECT_EQ(env.events.notices()[0],
                  "LogRead: ログファイルを再び読めるようになりました: " + env.logPath);
        EXPECT_TRUE(env.events.infos().empty());
        // Still two after two good passes, so the second one did not store the same lines again.
        EXPECT_EQ(env.count("STATUS = 'OUT'"), 2);
    }
}

// After a reconnect that failed, the next successful one leaves the service healthy:
// a later stop ends with exit code 0. Information events stay off without Debug.
TEST(ServiceLoop, RecoveredConnectionClearsTheExitCode) {
    test::TempDir dir;
    ScopedEnv profile("ALLUSERSPROFILE", dir.path().string());
    const std::string file = dir.file("SERVER.FDB");
    test::createSchemaDatabase(test::serverParams(file), true);
    const std::string log = dir.file("lmgrd.log");
    const std::string text = test::generateLog(2000);
    // Cut at half the bytes, which can fall in the middle of a line. The first pass stores what is
    // there, and the rest is left for later passes.
    std::ofstream(log, std::ios::binary) << text.substr(0, text.size() / 2);
    {
        IniFile ini(dir.path() / "Tovimark" / "KOVA" / "kova_service.ini");
        ini.writeString("Log", "LogFile", log);
        ini.writeString("Log", "Debug", "0");
        pointBothSidesAtServer(ini, file);
    }
    MemoryEventSink events;
    FixedClock clock;
    db::TDBModule dm;
    TkovaService svc(dm, events, clock);
    svc.LoadIniFile();
    ASSERT_TRUE(svc.DbConnect());
    ASSERT_TRUE(svc.RunScheduledStep());

    // Replaces the file with the whole text. Its beginning is unchanged, so to the service the log
    // has simply grown.
    std::ofstream(log, std::ios::binary) << text;
    EXPECT_GT(breakServerConnections(), 0);
    EXPECT_FALSE(svc.RunScheduledStep()) << "the pass finds its connection gone";

    // Makes the reconnect itself fail by naming a file that does not exist. It is set in the
    // module and not in the ini, and on both sides, because each has its own connection settings.
    dm.setLocalDBFile(dir.file("moved.fdb"));
    dm.setRemoteDBFile(dir.file("moved.fdb"));
    EXPECT_FALSE(svc.RunScheduledStep());
    // A failed reconnect marks the service as having no database; the next check shows that this
    // mark is not permanent.
    EXPECT_EQ(svc.ExitCode, TkovaService::kNoDatabaseExitCode);

    dm.setLocalDBFile(file);
    dm.setRemoteDBFile(file);
    EXPECT_TRUE(svc.RunScheduledStep());
    EXPECT_EQ(svc.ExitCode, 0) << "the connection is back";
    EXPECT_EQ(events.infos(), std::vector<std::string>{}) << "Debug is off";
    svc.DbDisConnect();
    db::Attachment att;
    att.attach(test::serverParams(file));
    att.dropDatabase();
}

// The running service on a database whose disk fills during a pass: each pass fails
// with one error and moves nothing on; once space is freed the next pass of the same
// process stores exactly the lines that were missing.
TEST(ServiceLoop, FullDiskFailsEachPassUntilSpaceIsFreedThenStoresTheRest) {
    if (!test::SmallDisk::mountable()) {
        GTEST_SKIP() << "mounting a small filesystem needs root";
    }
    test::TempDir dir;
    ScopedEnv profile("ALLUSERSPROFILE", dir.path().string());
    // Used twice: its size determines the size of the small disk, and later a clean pass into it
    // gives the rows to compare with.
    const std::string reference = dir.file("REFERENCE.FDB");
    test::createSchemaDatabase(test::embeddedParams(reference), true);
    // Room for the database and 3 MiB of growth: enough to store the first part of the log, not
    // enough for the whole of it.
    test::SmallDisk disk(dir.path() / "disk", std::filesystem::file_size(reference) + 3 * 1024 * 1024);
    ASSERT_TRUE(disk.mounted()) << std::strerror(errno);
    const std::string file = (disk.path() / "KOVADB.FDB").string();
    // A copy, so that both databases start from the same state.
    std::filesystem::copy_file(reference, file);
    const std::string log = dir.file("lmgrd.log");
    const std::string text = test::generateLog(40000);
    std::ofstream(log, std::ios::binary) << text;
    // Rewrites the one ini file for another database, so the disturbed service and the reference
    // run share the remaining settings.
    const auto settings = [&](const std::string& db) {
        IniFile ini(dir.path() / "Tovimark" / "KOVA" / "kova_service.ini");
        ini.writeString("Log", "LogFile", log);
        ini.writeString("Log", "Debug", "0");
        // Commits in small portions, so that some lines are already stored when the disk fills.
        ini.writeString("Log", "CheckpointLines", "2000");
        for (const char* side : {"Local", "Remote"}) {
            ini.writeString("DBModule", std::string(side) + "Server", "");
            ini.writeString("DBModule", std::string(side) + "DBFile", db);
        }
    };
    // Sorted by LOGKEY without selecting it: the order of the records is compared, but keys may
    // differ, since values a failed pass drew from the sequence are not given back.
    const auto usage = [](const std::string& db) {
        return test::queryRows(
            test::embeddedParams(db),
            "select LOGTIME, STATUS, PRODUCTCODE, USERPC, CONTENT from LM_LOG order by LOGKEY");
    };

    settings(file);
    MemoryEventSink events;
    FixedClock clock;
    db::TDBModule dm;
    TkovaService svc(dm, events, clock);
    svc.LoadIniFile();
    ASSERT_TRUE(svc.DbConnect());
    // The second pass meets the full disk from the start and must fail in the same way, again with
    // one error.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        const size_t before = events.errors().size();
        EXPECT_FALSE(svc.RunScheduledStep()) << "a pass that stored only part of the log succeeded";
        EXPECT_EQ(events.errors().size() - before, 1u) << "one error event for a failed pass";
    }
    ASSERT_FALSE(events.errors().empty());
    EXPECT_NE(events.errors().back().find("No space left on device"), std::string::npos)
        << events.errors().back();
    EXPECT_EQ(events.errors().back().find('\n'), std::string::npos) << "one line in the journal";
    // The test needs a partly stored log; with nothing stored, the later pass would only show an
    // ordinary first collection.
    const size_t storedWhenFull = usage(file).size();
    EXPECT_GT(storedWhenFull, 0u) << "the disk filled before the first checkpoint";

    // Enlarges the filesystem in place while the service stays connected, so recovery needs
    // neither a restart nor a new service object.
    ASSERT_TRUE(disk.resize(512 * 1024 * 1024)) << std::strerror(errno);
    EXPECT_TRUE(svc.RunScheduledStep()) << "the same process goes on once there is space";
    svc.DbDisConnect();

    // What one clean pass stores for the same log.
    settings(reference);
    {
        // A separate sink and module keep the reference run apart from the state and events of the
        // disturbed service.
        MemoryEventSink refEvents;
        db::TDBModule refDm;
        TkovaService ref(refDm, refEvents, clock);
        ref.LoadIniFile();
        ASSERT_TRUE(ref.DbConnect());
        ASSERT_TRUE(ref.RunScheduledStep());
        ref.DbDisConnect();
    }
    // Equal rows in equal order mean that the failed passes neither lost, repeated nor reordered a
    // record.
    EXPECT_EQ(usage(file), usage(reference));
}

}  // namespace
}  // namespace kova::collector
