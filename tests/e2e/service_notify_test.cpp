// The service's notifications to systemd from inside the worker: a real datagram
// socket named by NOTIFY_SOCKET receives what libsystemd sends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>
#include <vector>

#include "collector_fixture.h"
#include "service/systemd_notify.h"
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
    test::ScopedEnv env({{"NOTIFY_SOCKET", notify.path()}, {"WATCHDOG_USEC", std::nullopt}});
    test::CollectorEnv collector;
    collector.writeLog(kLog);
    auto svc = collector.service();
    service::SystemdNotifier notifier;
    service::attachSystemd(*svc, notifier);

    const std::regex format(R"(STATUS=last pass 10:00:00, (\d+) lines, \d+\.\d\d s)");
    std::smatch m;
    ASSERT_TRUE(svc->LogRead());
    auto status = notify.receive();
    ASSERT_TRUE(status);
    ASSERT_TRUE(std::regex_match(*status, m, format)) << *status;
    EXPECT_EQ(m[1], "3");
    ASSERT_TRUE(svc->LogRead());
    status = notify.receive();
    ASSERT_TRUE(status && std::regex_match(*status, m, format)) << status.value_or("nothing");
    EXPECT_EQ(m[1], "0") << "nothing new";

    svc->LogFileName = collector.dir().file("gone.log");
    EXPECT_FALSE(svc->LogRead());
    status = notify.receive();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->starts_with("STATUS=last pass 10:00:00: ")) << *status;
    EXPECT_NE(status->find("gone.log"), std::string::npos) << *status;
}

// The watchdog is petted from the worker loop: while a step hangs, no pet goes out,
// so systemd's watchdog restarts a service whose database stopped answering.
TEST(SystemdNotify, AHangingStepStopsTheWatchdog) {
    test::NotifySocket notify;
    test::ScopedEnv env({{"NOTIFY_SOCKET", notify.path()}, {"WATCHDOG_USEC", "400000"}});
    test::CollectorEnv collector;
    collector.writeLog(kLog);
    auto svc = collector.service();
    service::SystemdNotifier notifier;
    service::attachSystemd(*svc, notifier);
    svc->DbDisConnect();
    std::atomic<bool> hang{false};
    svc->IniFileName = collector.dir().file("kova_service.ini");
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
    while (notify.receive(0)) {
    }
    EXPECT_EQ(notify.waitFor("WATCHDOG=1", 2000), std::nullopt);
    hang = false;
    EXPECT_TRUE(notify.waitFor("WATCHDOG=1", 3000)) << "pets again once the step ended";
    stop = true;
    worker.join();
}

}  // namespace
}  // namespace kova
