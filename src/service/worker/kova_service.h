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

    // Settings. The log, correction and status-poll settings below, the BackLogInfo,
    // LogAppended and CorrectLogList state, the usage store, the correction and the
    // poller are those of the licence server at work: the [Log] server's, except while
    // the service works on a further server ([Log.NAME]), whose own are swapped in for
    // that time (see ServerScope in the implementation).
    std::filesystem::path IniFileName;
    // [Log] Server: the name of the server whose log [Log] follows; empty takes the host
    // of the log's last start line, or this machine's host name before the log has one.
    std::string ServerSetting;
    // The LICSERVER name and key of the server at work once resolved; key 0 before.
    std::string ServerName;
    int32_t ServerKey = 0;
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
    // Every server's pass of one step ended: their summaries, one after another
    // ("last pass 12:03:01, 214 lines, 0.08 s; beta: last pass …"); with one server
    // the same text as PassDone's.
    std::function<void(const std::string&)> PassesDone;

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

    // The correction of every server that has one, each against its own status output
    // and rows (kova_service --correct). True when every one committed.
    bool CorrectEachServer();
    // One collection pass of every server in turn, each in its own transaction; a
    // server that fails or is busy does not keep the others from their pass. True when
    // every server's pass committed.
    bool LogRead();
    // Whether the last passes or correction that failed all found another pass at work
    // on their log (a failure of another kind is the worse outcome).
    bool PassBusy() const;

    // The further servers of the service ([Log.NAME] sections), as the settings last
    // named them, in file order.
    std::vector<std::string> FurtherServers() const;
    // Resolves the key of the server at work (ServerName, ServerKey) when not yet done;
    // false, reported once, when it cannot be collected now (retired, no name, no
    // LICSERVER for a further server). Needs the database.
    // claimFirst for the [Log] server: an upgraded database's first server becomes its.
    bool ResolveServer(bool claimFirst);
    // Runs work once for every server of the service with its settings swapped in:
    // the [Log] server first, then the further ones in file order. The index is 0 for
    // the [Log] server.
    void ForEachServer(const std::function<void(size_t index)>& work);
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
    // A server without a readable log: its status polls since the last call become its
    // usage records (worker thread).
    void collectPolls();
    // No log named, and the status polls on with a utility: the server is collected
    // from its polls.
    bool pollOnly() const;
    // A server's pass summary: to PassDone, and kept for PassesDone.
    void passSummary(const std::string& text);
    std::string passPrefix(bool first) const;
    std::vector<std::string> passSummaries_;

    // The host named by the last start line of the log ("… started on HOST (…)
    // (m/d/yyyy)"); empty when it has none or cannot be read.
    static std::string LastStartHost(const std::string& logFile);

  private:
    struct ServerState;
    void readLogSettings(bool withDbClear);
    // The settings of one server: its log section, and its correction section whose
    // missing keys take the [Correction] values (further servers only).
    void readServerSettings(const IniFile& ini, const std::string& logSection,
                            const std::string& correctionSection, bool further);
    // Exchanges the per-server members with those kept for a further server.
    void swapServer(ServerState& other);
    // One collection pass of the server at work.
    bool logReadServer(bool first);
    // The server at work's status-utility address from LICSERVER.PORTS when its own
    // correction section names none.
    void applyServerPorts(const std::string& ports);
    // Why the log cannot be read now, or empty when it can.
    std::string logFileProblem() const;
    void writeServiceSettings(IniFile& ini) const;
    // Refreshes the figures read from the database (current use) and the mail counters,
    // and publishes them; never throws.
    void publishMetrics(bool refreshUse);
    bool runCorrection();
    // What the correction of the server at work reads and shares.
    CorrectionSettings correctionSettings() const;
    CorrectionShared correctionShared();

    db::TDBModule& dm_;
    bool reconnect_ = false;   // the last pass lost its connection
    bool logFailing_ = false;  // the log could not be read at the last pass
    // Per server: the correction section named no Server/Port (a further server takes
    // LICSERVER.PORTS then, or has no correction and no poll); the notices of an
    // unresolvable or retired server and of a missing correction were given.
    bool ownAddress_ = true;
    bool correctionOff_ = false;
    bool serverReported_ = false;
    bool correctionReported_ = false;
    // Per server: the correction slots done since the last pass.
    bool corrected_[3] = {false, false, false};
    // Per server: the last pass or correction failed and was busy.
    bool passFailed_ = false;
    bool passBusy_ = false;
    // The worker loop's pollers run (a server added meanwhile starts its own).
    bool pollersRunning_ = false;
    // The further servers, in file order.
    std::vector<std::unique_ptr<ServerState>> further_;
    // Every event of the service and its steps passes here: information only in Debug mode.
    std::unique_ptr<EventSink> gate_;
    EventSink& events_;
    EventSink& rawEvents_;  // past the Debug gate, for the pollers
    const Clock& clock_;
    std::unique_ptr<TUsageStore> store_;
    std::unique_ptr<TNoticeMail> notice_;
    std::unique_ptr<TLogCorrect> correct_;
    std::unique_ptr<StatusPoller> poller_;
    // Held while the correction or a status poll runs the status utility.
    std::mutex utilityLock_;
};

}  // namespace kova::collector
