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
#include "service/settings/service_settings.h"

namespace kova {
class Clock;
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

// One licence server the service collects ([Log], or a further server's [Log.NAME]):
// its settings, its state between passes, and the usage store, correction and status
// poller that work on its rows alone.
class CollectedServer {
  public:
    // settings: the [Log] server's live in the service's own settings; null for a
    // further server, which keeps its own (SetSettings).
    CollectedServer(service::ServerSettings* settings, const service::ServiceSettings& service,
                    db::TDBModule& dm, EventSink& events, EventSink& pollEvents, const Clock& clock,
                    const ProductList& products, const ProductEntries& entries,
                    std::vector<std::string>& debugList, std::mutex& utilityLock);
    ~CollectedServer();
    CollectedServer(const CollectedServer&) = delete;
    CollectedServer& operator=(const CollectedServer&) = delete;

    const service::ServerSettings& Settings() const { return *settings_; }
    // A further server's settings as the file names them now.
    void SetSettings(service::ServerSettings settings);
    // The name after "Log."; empty for the [Log] server.
    const std::string& Section() const { return settings_->Section; }

    // The status utility's address: the settings', or for a further server whose
    // correction section names none, the one LICSERVER.PORTS gave at its last resolve.
    const std::string& Port() const;
    const std::string& Host() const;
    // Takes the address from LICSERVER.PORTS ("27000@a,27000@b" goes into
    // "%PORT%@%SERVER%" as port "27000" and server "a,27000@b", so that -c is given
    // the whole list); a list without one turns the correction and the poll off.
    void ApplyPorts(const std::string& ports);

    CorrectionSettings correctionSettings() const;
    // The status poll as the settings give it.
    PollSettings StatusPoll() const;
    // No log named, and the status polls on with a utility: the server is collected
    // from its polls.
    bool PollOnly() const;
    // Why the log cannot be read now, or empty when it can.
    std::string LogFileProblem() const;

    TUsageStore& Store() { return *store_; }
    const TUsageStore& Store() const { return *store_; }
    LogCorrection& Corrector() { return *correct_; }
    StatusPoller& Poller() { return *poller_; }

    // The LICSERVER name and key once resolved; key 0 before (or after its setting
    // changed).
    std::string ServerName;
    int32_t ServerKey = 0;
    TBackLogInfo BackLogInfo;
    bool LogAppended = false;
    std::vector<TLogInfoAndKey> CorrectLogList;

    bool logFailing = false;  // the log could not be read at the last pass
    // LICSERVER.PORTS named no address for a server whose correction section names
    // none: no correction and no poll.
    bool correctionOff = false;
    // The notices of an unresolvable or retired server and of a missing correction
    // were given.
    bool serverReported = false;
    bool correctionReported = false;
    // The correction slots done since the last pass.
    bool corrected[3] = {false, false, false};
    // The last pass or correction failed, and whether it was busy.
    bool passFailed = false;
    bool passBusy = false;

  private:
    service::ServerSettings own_;
    const service::ServerSettings* settings_;
    const service::ServiceSettings& service_;
    std::string port_, host_;  // from LICSERVER.PORTS
    std::unique_ptr<TUsageStore> store_;
    std::unique_ptr<LogCorrection> correct_;
    std::unique_ptr<StatusPoller> poller_;
};

// The collection service: its settings, its database connection and the worker loop
// that collects the licence manager's debug log of each of its servers every Interval
// minutes.
class TkovaService : public service::ServiceSettings {
  public:
    static constexpr int kNoDatabaseExitCode = 13816;
    // Another collection pass held the log (the sysexits "temporary failure").
    static constexpr int kPassBusyExitCode = 75;

    TkovaService(db::TDBModule& dm, EventSink& events, const Clock& clock);
    ~TkovaService();
    TkovaService(const TkovaService&) = delete;
    TkovaService& operator=(const TkovaService&) = delete;

    // The settings are those of the file (ServiceSettings); its ServerSettings are the
    // [Log] server's, which LogServer() works with.

    // The worker's stop request, which ends a long pass at its next checkpoint.
    const std::atomic<bool>* StopRequest = nullptr;

    // When set, the worker publishes its figures there after every connect, scheduled
    // step and correction.
    ServiceMetrics* Metrics = nullptr;

    // State shared by the servers.
    ProductList productList;
    // The same features in code order with their codes as PRODUCTLIST spells them, for
    // the correction.
    ProductEntries productEntries;
    std::vector<std::string> DebugList;
    int ExitCode = 0;

    // Hooks for the steps that run after a pass and at the correction times.
    // NoticeCheck runs the threshold notice mail, LogCorrect the correction of one
    // server against its live licence-server state (true when it committed).
    std::function<void()> NoticeCheck;
    std::function<bool(CollectedServer&)> LogCorrect;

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
    // Both bring the servers in line with the file.
    void LoadIniFile();
    void LoadIniFileSub();

    bool DbConnect();
    void DbDisConnect();
    void LoadProductList();
    // One PRODUCTLIST row: an empty display removes the code, a code set twice keeps the
    // later display.
    void SetProduct(const std::string& code, const std::string& display);

    // The [Log] server, and its correction and poller.
    CollectedServer& LogServer() { return *servers_.front(); }
    const CollectedServer& LogServer() const { return *servers_.front(); }
    LogCorrection& Corrector() { return LogServer().Corrector(); }
    StatusPoller& Poller() { return LogServer().Poller(); }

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

    // Resolves the server's key (ServerName, ServerKey) when not yet done; false,
    // reported once, when it cannot be collected now (retired, no name, no LICSERVER
    // for a further server). Needs the database.
    // claimFirst for the [Log] server: an upgraded database's first server becomes its.
    bool ResolveServer(CollectedServer& server, bool claimFirst);
    // Runs work once for every server of the service: the [Log] server first, then the
    // further ones in file order. The index is 0 for the [Log] server.
    void ForEachServer(const std::function<void(CollectedServer& server, size_t index)>& work);
    void ClearLogData();
    bool ClearLogDataChecked();
    // The statement that makes SEQ_LOGKEY hand out 1 next on the engine of this version
    // ("3.0.11", "5.0.1").
    static std::string KeyRestartSql(const std::string& engineVersion);

    std::string ExpandDateTimeTokens(const std::string& text) const;
    static bool IsSameHourMinute(TDateTime a, TDateTime b);

    void debugEvent(const std::string& message);

    db::TDBModule& dm() { return dm_; }
    // Hands the server's current settings to its status poller.
    void ConfigurePoller(CollectedServer& server);

    // The host named by the last start line of the log ("… started on HOST (…)
    // (m/d/yyyy)"); empty when it has none or cannot be read.
    static std::string LastStartHost(const std::string& logFile);

  private:
    std::unique_ptr<CollectedServer> makeServer(service::ServerSettings* settings);
    // After a read of the settings: the servers as the file names them now.
    void syncServers(const std::string& logServerBefore);
    // One collection pass of the server.
    bool logReadServer(CollectedServer& server, bool first);
    // A server without a readable log: its status polls since the last call become its
    // usage records (worker thread).
    void collectPolls(CollectedServer& server);
    // A server's pass summary: to PassDone, and kept for PassesDone.
    void passSummary(const std::string& text);
    std::string passPrefix(const CollectedServer& server, bool first) const;
    // Refreshes the figures read from the database (current use) and the mail counters,
    // and publishes them; never throws.
    void publishMetrics(bool refreshUse);
    bool runCorrection(CollectedServer& server);

    db::TDBModule& dm_;
    bool reconnect_ = false;  // the last pass lost its connection
    // The worker loop's pollers run (a server added meanwhile starts its own).
    bool pollersRunning_ = false;
    std::vector<std::string> passSummaries_;
    // Every event of the service and its steps passes here: information only in Debug mode.
    std::unique_ptr<EventSink> gate_;
    EventSink& events_;
    EventSink& rawEvents_;  // past the Debug gate, for the pollers
    const Clock& clock_;
    std::unique_ptr<TNoticeMail> notice_;
    // Held while a correction or a status poll runs the status utility.
    std::mutex utilityLock_;
    // The [Log] server first, then the further servers in file order.
    std::vector<std::unique_ptr<CollectedServer>> servers_;
};

}  // namespace kova::collector
