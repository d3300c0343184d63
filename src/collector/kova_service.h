#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "collector/log_correct.h"
#include "collector/log_info.h"
#include "collector/server_health.h"
#include "core/datetime.h"

namespace kova {
class Clock;
class IniFile;
class EventSink;
}  // namespace kova
namespace kova::db {
class TDBModule;
}

namespace kova::collector {

class TUsageStore;
class TNoticeMail;
class ServiceMetrics;
class StatusPoller;

// The collection service: its settings, its database connection and the worker loop
// that collects the licence manager's debug log every Interval minutes.
class TkovaService {
  public:
    static constexpr const char* kServiceName = "kovaService";
    static constexpr int kNoDatabaseExitCode = 13816;
    // Another collection pass held the log (the sysexits "temporary failure").
    static constexpr int kPassBusyExitCode = 75;

    TkovaService(db::TDBModule& dm, EventSink& events, const Clock& clock);
    ~TkovaService();
    TkovaService(const TkovaService&) = delete;
    TkovaService& operator=(const TkovaService&) = delete;

    // "Kestrune ライセンス管理サービス Ver. " and the program version.
    static std::string DisplayName();
    // The settings folder: ALLUSERSPROFILE (+ "Application Data" when it names the
    // "All Users" profile) or /var/lib, then Tovimark/KOVA.
    static std::filesystem::path SettingsFolder();

    // Settings.
    std::filesystem::path IniFileName;
    std::string LogFileName;
    int32_t LogInterval = 60;   // seconds
    int32_t LogBuffSize = 100;  // KB
    std::string LmutilName;
    std::string LmtoolsServer;
    std::string LmtoolsPort;
    std::string CorrectCommand;
    TDateTime CorrectTime1, CorrectTime2, CorrectTime3;
    bool CorrectEnabled1 = false, CorrectEnabled2 = false, CorrectEnabled3 = false;
    std::string LmutlOutFile;
    std::string CorrectLogFile;
    bool MaintenanceMode = false;
    bool NoThreadExec = false;
    bool DebugMode = false;
    bool DbClearFlag = false;
    // Where the log's rotated copy lies (a file name pattern), finished before a new log.
    std::string RotatedLog;
    // Lines a pass commits at a time, so that a killed or stopped pass keeps its work.
    int32_t CheckpointLines = 20000;
    // The worker's stop request, which ends a long pass at its next checkpoint.
    const std::atomic<bool>* StopRequest = nullptr;

    // Where the metrics endpoint listens ([Metrics] Listen, read at start): empty for
    // none, "127.0.0.1:9731" or ":9731".
    std::string MetricsListen;
    // When set, the worker publishes its figures there after every connect, scheduled
    // step and correction.
    ServiceMetrics* Metrics = nullptr;

    // How long the status utility may run before the correction ends it
    // ([Correction] LmutilTimeout, seconds; 0 or less: 60).
    std::chrono::milliseconds LmutilTimeout{60000};
    // The status poll of the licence server: PollInterval, DownPolls, ExpiryDays and
    // PollTimeout of [Correction], read with the other settings at every pass.
    PollSettings StatusPoll;

    // State shared with the steps of the loop.
    ProductList productList;
    // The same features in code order with their codes as PRODUCTLIST spells them, for
    // the correction.
    ProductEntries productEntries;
    TBackLogInfo BackLogInfo;
    bool LogAppended = false;
    std::vector<TLogInfoAndKey> CorrectLogList;
    std::vector<std::string> DebugList;
    int ExitCode = 0;

    // Hooks for the steps that run after a pass and at the correction times.
    // NoticeCheck runs the threshold notice mail, LogCorrect the correction against
    // the live licence-server state (true when it committed).
    std::function<void()> NoticeCheck;
    std::function<bool()> LogCorrect;

    // Hooks for the service manager: the worker is connected and ticking; one turn
    // of the worker loop (a pass that hangs stops these); a pass ended, with its
    // summary "last pass 12:03:01, 214 lines, 0.08 s".
    std::function<void()> WorkerReady;
    std::function<void()> WorkerTick;
    std::function<void(const std::string&)> PassDone;

    // Settings file. LoadIniFile reports failures itself; LoadIniFileSub passes them on.
    void LoadIniFile();
    void LoadIniFileSub();
    void SaveIniFile();
    // The Log and Correction sections only; the database settings in the file stay as
    // they are (another program may have changed them since the service started).
    void SaveServiceSettings();

    bool DbConnect();
    void DbDisConnect();
    void LoadProductList();
    // One PRODUCTLIST row: an empty display removes the code, a code set twice keeps the
    // later display.
    void SetProduct(const std::string& code, const std::string& display);
    TLogCorrect& Corrector() { return *correct_; }

    void ServiceStart();
    void ServiceStop();
    void ServiceShutdown();
    // The worker: connects, then ticks once a second until stop is set.
    void ServiceExecute(const std::atomic<bool>& stop);
    // One step of the worker as it runs every Interval: the log data clear when one is
    // scheduled, otherwise a collection pass and the notice check. True when the work
    // committed.
    bool RunScheduledStep();

    // One collection pass. True when it committed.
    bool LogRead();
    // Whether the last pass or correction found another pass at work on the log.
    bool PassBusy() const;
    void ClearLogData();
    bool ClearLogDataChecked();
    // The statement that makes SEQ_LOGKEY hand out 1 next on the engine of this version
    // ("3.0.11", "5.0.1").
    static std::string KeyRestartSql(const std::string& engineVersion);

    std::string ExpandDateTimeTokens(const std::string& text) const;
    static bool IsSameHourMinute(TDateTime a, TDateTime b);

    void debugEvent(const std::string& message);

    db::TDBModule& dm() { return dm_; }
    // The status poller, which runs on its own thread while the worker does.
    StatusPoller& Poller() { return *poller_; }
    // Hands the current settings to the status poller.
    void ConfigurePoller();

  private:
    void readLogSettings(bool withDbClear);
    // Why the log cannot be read now, or empty when it can.
    std::string logFileProblem() const;
    void writeServiceSettings(IniFile& ini) const;
    // Refreshes the figures read from the database (current use) and the mail counters,
    // and publishes them; never throws.
    void publishMetrics(bool refreshUse);
    bool runCorrection();

    db::TDBModule& dm_;
    bool reconnect_ = false;   // the last pass lost its connection
    bool logFailing_ = false;  // the log could not be read at the last pass
    // Every event of the service and its steps passes here: information only in Debug mode.
    std::unique_ptr<EventSink> gate_;
    EventSink& events_;
    const Clock& clock_;
    std::unique_ptr<TUsageStore> store_;
    std::unique_ptr<TNoticeMail> notice_;
    std::unique_ptr<TLogCorrect> correct_;
    // The servers' health changes and the expiry notices sent: kept in memory, so they
    // start afresh with the service; a stored history takes this place.
    std::unique_ptr<HealthHistory> history_;
    std::unique_ptr<StatusPoller> poller_;
    // Held while the correction or a status poll runs the status utility.
    std::mutex utilityLock_;
};

}  // namespace kova::collector
