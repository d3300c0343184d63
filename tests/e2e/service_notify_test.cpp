// The service's notifications to systemd from inside the worker: a real datagram
// socket named by NOTIFY_SOCKET receives what libsystemd sends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#include "collector_fixture.h"
#include "core/ini_file.h"
#include "service/systemd_notify.h"
#include "service/worker/service_metrics.h"
#include "support/notify_socket.h"
#include "support/scoped_env.h"

namespace kova {
namespace {

const char* const kLog =
    " 1:56:00 (lmgrd) pid 3372\n"
    " 1:56:05 (lmgrd) FlexNet Licensing (v11.12.0.0) started on SERVER01 (IBM PC) (3/30/2016)\n"
    " 1:56:09 (kovad) Server started on SERVER01 for:\tZEPRA_JPN\n"
    " 9:00:01 (kovad) OUT: \"ZEPRA_JPN\" taro@PC01  \n"
    " 9:00:02 (kovad) OUT: \"ZEPRA_JPN\" jiro@PC02  \n";

TEST(SystemdNotify, StatusSaysHowTheLastPassWent) {
    test::NotifySocket notify;
    // Unsetting WATCHDOG_USEC keeps pets off the socket, so each receive() below gets a status
    // line.
    test::ScopedEnv env({{"NOTIFY_SOCKET", notify.path()}, {"WATCHDOG_USEC", std::nullopt}});
    test::CollectorEnv collector;
    collector.writeLog(kLog);
    auto svc = collector.service();
    service::SystemdNotifier notifier;
    service::attachSystemd(*svc, notifier);

    // The time is fixed, the line count is captured for comparison and the duration may be any
    // number with two decimals.
    const std::regex format(R"(STATUS=last pass 10:00:00, (\d+) lines, \d+\.\d\d s)");
    std::smatch m;
    ASSERT_TRUE(svc->LogRead());
    auto status = notify.receive();
    ASSERT_TRUE(status);
    ASSERT_TRUE(std::regex_match(*status, m, format)) << *status;
    // The captures point into the text held by status, so they must be read before status is
    // assigned again.
    EXPECT_EQ(m[1], "3");
    // The log has not changed, so a second pass succeeds and reports 0 lines instead of counting
    // the old ones again.
    ASSERT_TRUE(svc->LogRead());
    status = notify.receive();
    ASSERT_TRUE(status && std::regex_match(*status, m, format)) << status.value_or("nothing");
    EXPECT_EQ(m[1], "0") << "nothing new";

    svc->LogFileName = collector.dir().file("gone.log");
    EXPECT_FALSE(svc->LogRead());
    status = notify.receive();
    ASSERT_TRUE(status);
    // After a failure a colon follows the time in place of the comma, and then the reason.
    EXPECT_TRUE(status->starts_with("STATUS=last pass 10:00:00: ")) << *status;
    EXPECT_NE(status->find("gone.log"), std::string::npos) << *status;
}

// With several servers the status line sums up every server's last pass, and each
// server's log has its own bytes-behind figure, labelled with its name.
TEST(SystemdNotify, StatusSumsUpEveryServersPass) {
    test::NotifySocket notify;
    test::ScopedEnv env({{"NOTIFY_SOCKET", notify.path()}, {"WATCHDOG_USEC", std::nullopt}});
    test::CollectorEnv collector;
    collector.writeLog(kLog);
    const std::string betaLog = collector.dir().file("beta.log");
    std::ofstream(betaLog, std::ios::binary) << kLog;
    auto svc = collector.service();
    svc->IniFileName = collector.dir().file("kova_service.ini");
    {
        IniFile ini(svc->IniFileName);
        collector.writeServiceSettings(ini);
        ini.writeString("Log.beta", "LogFile", betaLog);
        ini.writeString("Log.gamma", "LogFile", collector.dir().file("missing.log"));
    }
    // The service was created before the two extra sections were written, so the settings have to
    // be loaded for beta and gamma to be known.
    svc->LoadIniFileSub();
    collector::ServiceMetrics metrics;
    svc->Metrics = &metrics;
    service::SystemdNotifier notifier;
    service::attachSystemd(*svc, notifier);

    // One failing server makes the whole step return false, though the status below shows that the
    // other two were read.
    EXPECT_FALSE(svc->LogRead()) << "gamma's log is missing";
    const auto status = notify.receive();
    ASSERT_TRUE(status);
    const std::regex format(
        R"(STATUS=last pass 10:00:00, 3 lines, \d+\.\d\d s; beta: last pass 10:00:00, 3 lines, \d+\.\d\d s; )"
        R"(gamma: last pass 10:00:00: .*missing\.log.*)");
    EXPECT_TRUE(std::regex_match(*status, format)) << *status;
    EXPECT_FALSE(notify.receive(200)) << "one status line per step, not one per server";

    // The added line is 45 bytes with its line end. No pass follows, so beta is exactly 45 bytes
    // behind when the figures are scraped, while the first log stays at 0.
    std::ofstream(betaLog, std::ios::binary | std::ios::app)
        << " 9:00:03 (kovad) OUT: \"ZEPRA_JPN\" ito@PC03  \n";
    const std::string text = metrics.Scrape();
    for (const char* want :
         {"\nkova_log_bytes_behind 0\n", "\nkova_log_bytes_behind{server=\"SERVER01\"} 0\n",
          "\nkova_log_bytes_behind{server=\"beta\"} 45\n"}) {
        EXPECT_NE(text.find(want), std::string::npos) << want << text;
    }
    EXPECT_EQ(text.find("server=\"gamma\"} "), std::string::npos) << "no log, no figure";
}

// The watchdog is petted from the worker loop: while a step hangs, no pet goes out,
// so systemd's watchdog restarts a service whose database stopped answering.
TEST(SystemdNotify, AHangingStepStopsTheWatchdog) {
    test::NotifySocket notify;
    // 400000 microseconds are 0.4 s, so a pet is due about every 200 ms.
    test::ScopedEnv env({{"NOTIFY_SOCKET", notify.path()}, {"WATCHDOG_USEC", "400000"}});
    test::CollectorEnv collector;
    collector.writeLog(kLog);
    auto svc = collector.service();
    service::SystemdNotifier notifier;
    service::attachSystemd(*svc, notifier);
    // The worker has to start unconnected, so that READY=1 comes from the connection it makes
    // itself.
    svc->DbDisConnect();
    std::atomic<bool> hang{false};
    svc->IniFileName = collector.dir().file("kova_service.ini");
    // Runs on the worker's thread as part of a step, so looping here holds up the worker just as a
    // database that does not answer would.
    svc->NoticeCheck = [&] {
        svc->LogInterval = 1;  // a step at every tick, whatever the settings say
        while (hang.load()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    };
    svc->LogInterval = 1;
    std::atomic<bool> stop{false};
    std::thread worker([&] { svc->ServiceExecute(stop); });

    ASSERT_TRUE(notify.waitFor("READY=1"));
    ASSERT_TRUE(notify.waitFor("WATCHDOG=1", 3000)) << "pets while the worker turns";
    hang = true;
    // Let a step start hanging, then no pet may come while it hangs.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    // Empties the queue of pets sent before the hang; an old one would otherwise be taken for a
    // new one by the next check.
    while (notify.receive(0)) {
    }
    // Two seconds span about ten due pets, so silence for that long is no chance delay.
    EXPECT_EQ(notify.waitFor("WATCHDOG=1", 2000), std::nullopt);
    // Must come before stop: the hook looks only at hang, so the worker would never leave it and
    // join would wait forever.
    hang = false;
    EXPECT_TRUE(notify.waitFor("WATCHDOG=1", 3000)) << "pets again once the step ended";
    stop = true;
    worker.join();
}

}  // namespace
}  // namespace kova
