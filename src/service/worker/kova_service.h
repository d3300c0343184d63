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
class TkovaService : public service::ServiceSettings {
  public:
    static constexpr int kNoDatabaseExitCode = 13816;
    // Another collection pass held the log (the sysexits "temporary failure").
    static constexpr int kPassBusyExitCode = 75;

    TkovaService(db::TDBModule& dm, EventSink& events, const Clock& clock);
    ~TkovaService();
    TkovaService(const TkovaService&) = delete;
    TkovaService& operator=(const TkovaService&) = delete;

    // Settings: those of the file (ServiceSettings) and of the [Log] server. The log,
    // correction and status-poll settings of ServerSettings, the BackLogInfo,
    // LogAppended and CorrectLogList state, the usage store, the correction and the
    // poller are those of the licence server at work: the [Log] server's, except while
    // the service works on a further server ([Log.NAME]), whose own are swapped in for
    // that time (see ServerScope in the implementation).
    // The LICSERVER name and key of the server at work once resolved; key 0 before.
    std::string ServerName;
    int32_t ServerKey = 0;
    // The worker's stop request, which ends a long pass at its next checkpoint.
    const std::atomic<bool>* StopRequest = nullptr;

    // When set, the worker publishes its figures there after every connect, scheduled
    // step and correction.
    ServiceMetrics* Metrics = nullptr;

    // The status poll of the server at work, as its settings give it.
    PollSettings StatusPoll() const;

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
    // Both bring the further servers in line with the file.
    void LoadIniFile();
    void LoadIniFileSub();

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
    // After a read of the settings: the further servers as the file names them now.
    void syncFurther();
    // Exchanges the per-server members with those kept for a further server.
    void swapServer(ServerState& other);
    // One collection pass of the server at work.
    bool logReadServer(bool first);
    // The server at work's status-utility address from LICSERVER.PORTS when its own
    // correction section names none.
    void applyServerPorts(const std::string& ports);
    // Why the log cannot be read now, or empty when it can.
    std::string logFileProblem() const;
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
    // Per server: LICSERVER.PORTS named no address for a server whose correction
    // section names none (no correction and no poll then); the notices of an
    // unresolvable or retired server and of a missing correction were given.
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
