#include "service/worker/kova_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

#include "collector/collection_pass.h"
#include "collector/notice_mail.h"
#include "collector/status_poller.h"
#include "collector/usage_store.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/event_sink.h"
#include "core/ini_file.h"
#include "core/paths.h"
#include "core/text.h"
#include "db/db_error.h"
#include "db/product_list_store.h"
#include "db/server_store.h"
#include "db/statement.h"
#include "db/tdbmodule.h"
#include "db/transaction_guard.h"
#include "service/worker/service_metrics.h"

namespace kova::collector {

namespace {

double unixNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Information events only while Debug is on; errors always.
class DebugGate : public EventSink {
  public:
    DebugGate(EventSink& out, const bool& debug) : out_(out), debug_(debug) {}
    void error(std::string_view message) override { out_.error(message); }
    void notice(std::string_view message) override { out_.notice(message); }
    void info(std::string_view message) override {
        if (debug_) {
            out_.info(message);
        }
    }

  private:
    EventSink& out_;
    const bool& debug_;
};

}  // namespace

// The per-server members of a further server while another server is at work: the
// same members the service has, exchanged with them by swapServer.
struct TkovaService::ServerState {
    service::ServerSettings settings;
    std::string ServerName;
    int32_t ServerKey = 0;
    TBackLogInfo BackLogInfo;
    bool LogAppended = false;
    std::vector<TLogInfoAndKey> CorrectLogList;
    std::unique_ptr<TUsageStore> store;
    std::unique_ptr<TLogCorrect> correct;
    std::unique_ptr<StatusPoller> poller;
    bool logFailing = false;
    bool correctionOff = false;
    bool serverReported = false;
    bool correctionReported = false;
    bool corrected[3] = {false, false, false};
    bool passFailed = false;
    bool passBusy = false;
};

void TkovaService::swapServer(ServerState& o) {
    using std::swap;
    swap(static_cast<service::ServerSettings&>(*this), o.settings);
    swap(ServerName, o.ServerName);
    swap(ServerKey, o.ServerKey);
    // The stores keep a reference to this service's BackLogInfo: its contents move.
    swap(BackLogInfo, o.BackLogInfo);
    swap(LogAppended, o.LogAppended);
    swap(CorrectLogList, o.CorrectLogList);
    swap(store_, o.store);
    swap(correct_, o.correct);
    swap(poller_, o.poller);
    swap(logFailing_, o.logFailing);
    swap(correctionOff_, o.correctionOff);
    swap(serverReported_, o.serverReported);
    swap(correctionReported_, o.correctionReported);
    swap(corrected_, o.corrected);
    swap(passFailed_, o.passFailed);
    swap(passBusy_, o.passBusy);
}

namespace {

// Swaps a further server's members in for its lifetime.
class ServerScope {
  public:
    ServerScope(std::function<void()> swap) : swap_(std::move(swap)) { swap_(); }
    ~ServerScope() { swap_(); }
    ServerScope(const ServerScope&) = delete;
    ServerScope& operator=(const ServerScope&) = delete;

  private:
    std::function<void()> swap_;
};

}  // namespace

void TkovaService::ForEachServer(const std::function<void(size_t index)>& work) {
    work(0);
    for (size_t i = 0; i < further_.size(); ++i) {
        ServerState& state = *further_[i];
        ServerScope scope([this, &state] { swapServer(state); });
        work(i + 1);
    }
}

TkovaService::TkovaService(db::TDBModule& dm, EventSink& events, const Clock& clock)
    : ServiceSettings(dm),
      dm_(dm),
      gate_(std::make_unique<DebugGate>(events, DebugMode)),
      events_(*gate_),
      rawEvents_(events),
      clock_(clock) {
    store_ = std::make_unique<TUsageStore>(dm_, BackLogInfo, events_);
    notice_ = std::make_unique<TNoticeMail>(dm_, events_, DebugMode);
    NoticeCheck = [this] { notice_->NoticeCheck(); };
    correct_ = std::make_unique<TLogCorrect>([this] { return correctionSettings(); }, correctionShared(),
                                             *store_, dm_, events_, clock_);
    LogCorrect = [this] { return correct_->LogCorrect(); };
    // The poller reports past the Debug gate: it decides on information events itself,
    // so that it never reads the worker's settings while they change.
    poller_ = std::make_unique<StatusPoller>(events, clock_);
    poller_->UtilityLock = &utilityLock_;
}

TkovaService::~TkovaService() {
    poller_->Stop();
    for (auto& f : further_) {
        f->poller->Stop();
    }
}

void TkovaService::debugEvent(const std::string& message) {
    events_.info(message);  // the gate passes it only while Debug is on
}

PollSettings TkovaService::StatusPoll() const {
    PollSettings poll;
    poll.interval = PollInterval;
    poll.downPolls = DownPolls;
    poll.expiryDays = ParseExpiryDays(ExpiryDays);
    poll.timeout = PollTimeout;
    return poll;
}

void TkovaService::syncFurther() {
    // A server kept keeps its state (resume point, fingerprint, borrowed group,
    // poller); a removed one is dropped.
    std::vector<std::unique_ptr<ServerState>> further;
    for (const service::ServerSettings& settings : Further) {
        auto kept = std::find_if(further_.begin(), further_.end(),
                                 [&](const auto& f) { return f && f->settings.Section == settings.Section; });
        std::unique_ptr<ServerState> state;
        if (kept != further_.end()) {
            state = std::move(*kept);
        } else {
            state = std::make_unique<ServerState>();
            state->store = std::make_unique<TUsageStore>(dm_, BackLogInfo, events_);
            state->correct =
                std::make_unique<TLogCorrect>([this] { return correctionSettings(); }, correctionShared(),
                                              *state->store, dm_, events_, clock_);
            state->poller = std::make_unique<StatusPoller>(rawEvents_, clock_);
            state->poller->UtilityLock = &utilityLock_;
            state->poller->Metrics = Metrics;
        }
        service::ServerSettings next = settings;
        if (!next.OwnAddress) {
            // The address LICSERVER.PORTS gave the server stays until it is resolved again.
            next.LmtoolsPort = state->settings.LmtoolsPort;
            next.LmtoolsServer = state->settings.LmtoolsServer;
        }
        state->settings = std::move(next);
        further.push_back(std::move(state));
    }
    for (auto& gone : further_) {
        if (gone) {
            gone->poller->Stop();
            if (Metrics != nullptr) {
                Metrics->SetStatusText(gone->poller.get(), "");  // its figures go with it
                Metrics->SetHandledPosition(gone->ServerName, std::nullopt);
            }
        }
    }
    further_ = std::move(further);
}

void TkovaService::LoadIniFile() {
    const std::string before = ServerSetting;
    ServiceSettings::LoadIniFile(events_);
    if (ServerSetting != before) {
        ServerKey = 0;  // resolved again at the next pass
        serverReported_ = false;
    }
    syncFurther();
}

void TkovaService::LoadIniFileSub() {
    const std::string before = ServerSetting;
    ReadLogSettings(true, events_);
    if (ServerSetting != before) {
        ServerKey = 0;
        serverReported_ = false;
    }
    syncFurther();
    debugEvent("LoadIniFileSub: INIファイルを読み込みました");
}

bool TkovaService::DbConnect() {
    try {
        dm_.LocalConnect();
        dm_.RemoteConnect();
        if (dm_.LocalConnected()) {
            LoadProductList();
            ExitCode = 0;  // a connection that failed before is back
            debugEvent("DbConnect: データベースに接続しました");
            publishMetrics(true);
            return true;
        }
        ExitCode = kNoDatabaseExitCode;
        events_.error("DbConnect: データベースに接続出来ません");
    } catch (const std::exception& e) {
        ExitCode = kNoDatabaseExitCode;
        events_.error(std::string("DbConnect: ") + e.what());
    }
    if (Metrics != nullptr) {
        Metrics->state().databaseUp = false;
        Metrics->Publish();
    }
    return false;
}

void TkovaService::DbDisConnect() {
    try {
        if (dm_.RemoteConnected()) {
            dm_.RemoteDisConnect();
        }
        if (dm_.LocalConnected()) {
            dm_.LocalDisConnect();
        }
        debugEvent("DbDisConnect: データベースの接続を解除しました");
    } catch (const std::exception& e) {
        events_.error(std::string("DbDisConnect: ") + e.what());
    }
}

void TkovaService::SetProduct(const std::string& code, const std::string& display) {
    productList.set(code, display);
    if (display.empty()) {
        productEntries.erase(toUpperAscii(code));
    } else {
        productEntries[toUpperAscii(code)] = {code, display};
    }
}

void TkovaService::LoadProductList() {
    productList.clear();
    productEntries.clear();
    try {
        for (const auto& [code, display] : db::ProductListStore(dm_.dbRemote).entries()) {
            SetProduct(code, display);
        }
    } catch (const std::exception&) {
        // The list keeps what was read; collection goes on without product names.
    }
}

void TkovaService::ServiceStart() {
    LoadIniFile();
    debugEvent("ServiceStart: サービスを開始しました");
}

void TkovaService::ServiceStop() {
    try {
        DbDisConnect();
        debugEvent("ServiceStop: サービスを停止しました");
    } catch (const std::exception& e) {
        events_.error(std::string("ServiceStop: ") + e.what());
    }
}

void TkovaService::ServiceShutdown() {
    try {
        DbDisConnect();
        debugEvent("ServiceShutdown: サービスを終了しました");
    } catch (const std::exception& e) {
        events_.error(std::string("ServiceShutdown: ") + e.what());
    }
}

std::string TkovaService::logFileProblem() const {
    if (LogFileName.empty()) {
        return "ログファイルが指定されていません (LogFile)";
    }
    struct stat st {};
    if (::stat(LogFileName.c_str(), &st) != 0) {
        return "ログファイルが見つかりません: " + LogFileName + ": " + std::strerror(errno);
    }
    if (S_ISDIR(st.st_mode)) {
        return "ログファイルではなくフォルダーです: " + LogFileName;
    }
    const int fd = ::open(LogFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return "ログファイルを読めません: " + LogFileName + ": " + std::strerror(errno);
    }
    ::close(fd);
    return {};
}

std::string TkovaService::LastStartHost(const std::string& logFile) {
    return collector::LastStartHost(logFile);
}

void TkovaService::applyServerPorts(const std::string& ports) {
    // "27000@a,27000@b,27000@c" goes into "%PORT%@%SERVER%" as port "27000" and server
    // "a,27000@b,27000@c", so that -c is given the whole list.
    const std::string list = trim(ports);
    const auto at = list.find('@');
    if (list.empty() || at == std::string::npos) {
        correctionOff_ = true;
        return;
    }
    correctionOff_ = false;
    LmtoolsPort = list.substr(0, at);
    LmtoolsServer = list.substr(at + 1);
}

bool TkovaService::ResolveServer(bool claimFirst) {
    db::ServerStore servers(dm_.dbLocal);
    if (!servers.available()) {
        // A database from before the servers: everything is the first server's.
        ServerKey = db::kFirstServerKey;
        store_->SetServer(ServerKey);
        return true;
    }
    std::optional<db::LicServer> found;
    if (ServerKey != 0) {
        // Resolved before: the server (by key, so a rename in the options keeps it) stays
        // the same for as long as its setting does.
        for (auto& s : servers.servers()) {
            if (s.key == ServerKey) {
                ServerName = s.name;
                found = std::move(s);
            }
        }
    }
    if (!found) {
        std::string name = ServerSetting;
        if (name.empty()) {
            name = LastStartHost(LogFileName);
        }
        if (name.empty()) {
            // A log without a start line (a new log, or one rotated after its header):
            // the server named after this machine, otherwise the database's first
            // server, which a service of one server has collected into all along.
            char host[256] = {};
            ::gethostname(host, sizeof host - 1);
            name = host;
            if (claimFirst && !servers.find(name)) {
                for (const auto& s : servers.servers()) {
                    if (s.key == db::kFirstServerKey && !s.name.empty()) {
                        name = s.name;
                    }
                }
            }
        }
        ServerKey = servers.resolve(name, claimFirst);
        ServerName = name;
        found = servers.find(name);
    }
    store_->SetServer(ServerKey);
    if (found && found->retired) {
        if (!serverReported_) {
            events_.notice("LogRead: ライセンスサーバー " + ServerName + " は廃止されているため収集しません");
            serverReported_ = true;
        }
        return false;
    }
    serverReported_ = false;
    if (!OwnAddress) {
        applyServerPorts(found ? found->ports : std::string());
        if (correctionOff_ && !correctionReported_) {
            events_.notice(
                "LogCorrect: ライセンスサーバー " + ServerName +
                " の補正と状態の確認は行いません (Server と Port も LICSERVER.PORTS もありません)");
            correctionReported_ = true;
        }
    }
    return true;
}

std::string TkovaService::passPrefix(bool first) const {
    // A further server before its first resolve goes by its section's name.
    return first ? std::string() : (ServerName.empty() ? ServerSetting : ServerName) + ": ";
}

void TkovaService::passSummary(const std::string& text) {
    if (PassDone) {
        PassDone(text);
    }
    passSummaries_.push_back(text);
}

bool TkovaService::LogRead() {
    bool all = true;
    passSummaries_.clear();
    ForEachServer([&](size_t index) {
        // A lost connection is every server's: the service connects again first. A stop
        // request leaves the servers not yet collected to the next start.
        if (reconnect_ || (index > 0 && StopRequest != nullptr && StopRequest->load())) {
            all = false;
            return;
        }
        all = logReadServer(index == 0) && all;
    });
    if (PassesDone && !passSummaries_.empty()) {
        std::string text;
        for (const std::string& s : passSummaries_) {
            text += (text.empty() ? "" : "; ") + s;
        }
        PassesDone(text);
    }
    passSummaries_.clear();
    return all;
}

bool TkovaService::logReadServer(bool first) {
    passFailed_ = true;
    passBusy_ = false;
    if (pollOnly()) {
        // A server without a readable log is collected from its status polls, on the
        // worker's turns (collectPolls); the pass only makes sure it is known.
        try {
            ResolveServer(first);
            passFailed_ = false;
            passSummary(passPrefix(first) + "collected from its status polls");
            return true;
        } catch (const db::DbError& e) {
            events_.error(std::string("LogRead: ") + e.what());
            reconnect_ = reconnect_ || e.isConnectionLost();
        } catch (const std::exception& e) {
            events_.error(std::string("LogRead: ") + e.what());
        }
        return false;
    }
    // A log that cannot be read is an error when it starts and when it ends, not at
    // every pass: an unattended service must say so without flooding the journal.
    if (const std::string problem = logFileProblem(); !problem.empty()) {
        if (!logFailing_) {
            events_.error("LogRead: " + problem);
            logFailing_ = true;
        }
        passSummary(passPrefix(first) + "last pass " + clock_.now().format("hh:nn:ss") + ": " + problem);
        if (Metrics != nullptr) {
            ++Metrics->state().failuresTotal;
        }
        return false;
    }
    try {
        if (!ResolveServer(first)) {
            passFailed_ = false;  // a retired server is left alone, which is no failure
            return true;
        }
    } catch (const db::DbError& e) {
        events_.error(std::string("LogRead: ") + e.what());
        reconnect_ = reconnect_ || e.isConnectionLost();
        return false;
    } catch (const std::exception& e) {
        events_.error(std::string("LogRead: ") + e.what());
        return false;
    }
    const TDateTime started = clock_.now();
    const auto began = std::chrono::steady_clock::now();
    // The file as the pass will find it, in case the database keeps no fingerprint.
    std::optional<LogPosition> before;
    if (struct stat st{}; Metrics != nullptr && ::stat(LogFileName.c_str(), &st) == 0) {
        before = LogPosition{LogFileName, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                             static_cast<int64_t>(st.st_size)};
    }
    debugEvent(started.format("m/d/yy hh:nn:ss") + ": Start LogRead");
    TCollectionPass pass(*store_, productList, events_, DebugMode,
                         {CheckpointLines, StopRequest, RotatedLog, WorkerTick});
    const auto result = pass.Run(LogFileName, static_cast<int64_t>(LogBuffSize) * 1024);
    {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        char took[32];
        std::snprintf(took, sizeof took, "%.2f s", seconds);
        passSummary(passPrefix(first) + "last pass " + started.format("hh:nn:ss") +
                    (result.committed ? "" : " failed") + ", " + std::to_string(result.stored) + " lines, " +
                    took);
    }
    reconnect_ = reconnect_ || result.connectionLost;
    passBusy_ = result.busy;
    passFailed_ = !result.committed;
    if (Metrics != nullptr) {
        MetricsState& m = Metrics->state();
        m.lastPassDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        m.linesTotal += result.committedRows;
        auto& byFeature = ServerName.empty() ? m.rowsByFeature : m.rowsByServer[ServerName];
        for (const auto& [feature, n] : result.committedByFeature) {
            StatusTally& t = byFeature[feature];
            t.out += n.out;
            t.in += n.in;
            t.denied += n.denied;
        }
        m.databaseUp = !result.connectionLost;
        if (!ServerName.empty()) {
            MetricsState::ServerPasses& p = m.passes[ServerName];
            p.lastPassDuration = m.lastPassDuration;
            p.lines += result.committedRows;
            if (result.committed) {
                p.lastPassTime = unixNow();
            } else {
                ++p.failures;
            }
        }
        if (result.committed) {
            m.lastPassTime = unixNow();
            // The unlabelled bytes behind follow the [Log] server's log; each named
            // server has its own.
            std::optional<LogPosition> handled = before;
            if (const auto& fp = store_->Fingerprint(); fp) {
                handled = LogPosition{LogFileName, fp->file.device, fp->file.inode, fp->file.size};
            }
            if (first) {
                Metrics->SetHandledPosition(handled);
            }
            if (!ServerName.empty()) {
                Metrics->SetHandledPosition(ServerName, handled);
            }
        } else {
            ++m.failuresTotal;
        }
    }
    if (result.stored > 0) {
        LogAppended = true;
    }
    if (result.committed) {
        CorrectLogList.clear();
    }
    if (result.opened) {
        if (logFailing_) {
            events_.notice("LogRead: ログファイルを再び読めるようになりました: " + LogFileName);
            logFailing_ = false;
        }
        debugEvent(clock_.now().format("m/d/yy hh:nn:ss") + ": End LogRead");
    } else if (!logFailing_) {
        events_.error("LogRead: ログファイルを開けません: " + LogFileName);
        logFailing_ = true;
    }
    return result.committed;
}

bool TkovaService::PassBusy() const {
    bool busy = store_->Busy();
    bool otherFailure = passFailed_ && !busy;
    for (const auto& f : further_) {
        const bool b = f->store->Busy();
        busy = busy || b;
        otherFailure = otherFailure || (f->passFailed && !b);
    }
    return busy && !otherFailure;
}

void TkovaService::ClearLogData() {
    ClearLogDataChecked();
}

bool TkovaService::ClearLogDataChecked() {
    // A failure to start reaches the loop, which tries again next pass; any later one
    // undoes the whole clear.
    db::TransactionGuard work(dm_.dbLocal);
    auto& tr = work.transaction();
    debugEvent("ログデータの削除開始");
    try {
        db::Statement q(dm_.dbLocal, tr, "delete from LM_LOG");
        q.execute();
        q.setSql("delete from LOG_LOG");
        q.execute();
        q.setSql("select rdb$get_context('SYSTEM', 'ENGINE_VERSION') from rdb$database");
        q.execute();
        const std::string version = q.field(0).asString();
        q.close();
        q.setSql(KeyRestartSql(version));
        q.execute();
        work.commit();
        // The clear is the whole database's: every server starts afresh.
        ForEachServer([this](size_t) { BackLogInfo.Clear(); });
        debugEvent("ログデータの削除完了");
        return true;
    } catch (const std::exception& e) {
        events_.error(e.what());
        return false;
    }
}

std::string TkovaService::KeyRestartSql(const std::string& engineVersion) {
    // Up to Firebird 3 the value given is the current one and the next key is one
    // more; from Firebird 4 on it is the next key itself.
    const int major = std::atoi(engineVersion.c_str());
    return major >= 4 ? "ALTER SEQUENCE SEQ_LOGKEY RESTART WITH 1"
                      : "ALTER SEQUENCE SEQ_LOGKEY RESTART WITH 0";
}

void TkovaService::ConfigurePoller() {
    PollJob job;
    job.settings = StatusPoll();
    if (correctionOff_ || (!OwnAddress && ServerKey == 0)) {
        job.settings.interval = 0;  // no address known for this server (yet)
    }
    job.lmutil = LmutilName;
    std::string command = CorrectCommand;
    for (const auto& [token, value] : {std::pair<std::string, const std::string&>{"%LMUTIL%", LmutilName},
                                       {"%PORT%", LmtoolsPort},
                                       {"%SERVER%", LmtoolsServer}}) {
        for (size_t at = command.find(token); at != std::string::npos;
             at = command.find(token, at + value.size())) {
            command.replace(at, token.size(), value);
        }
    }
    job.commandLine = command;
    // The default command and the like ("… lmstat -a -c …") ask the licence file's
    // features the same way with -i; a command of another shape is not guessed at.
    if (const size_t at = command.find("lmstat -a"); at != std::string::npos) {
        job.infoCommandLine = command;
        job.infoCommandLine.replace(at, 9, "lmstat -i");
    }
    job.server = ServerLabel(LmtoolsPort, LmtoolsServer);
    job.name = ServerName;
    job.serverKey = ServerKey;
    job.pollOnly = pollOnly();
    job.debug = DebugMode;
    job.database = dm_.dbLocal.params();
    for (const auto& [code, entry] : productEntries) {
        job.products[code] = entry.display;
    }
    poller_->Configure(std::move(job));
}

bool TkovaService::RunScheduledStep() {
    LoadIniFileSub();
    ForEachServer([this](size_t) {
        ConfigurePoller();
        if (pollersRunning_) {
            poller_->Start();  // a server added to the settings while the service runs
        }
    });
    if (reconnect_) {
        // The database went away during the last pass (server restart, shutdown): an
        // unattended service connects again rather than failing every pass from now on.
        DbDisConnect();
        if (!DbConnect()) {
            return false;
        }
        reconnect_ = false;
    }
    if (DbClearFlag) {
        // The request is withdrawn in the file before anything is deleted: a file
        // that cannot be written must not make every later pass delete again. When
        // the save fails, this throws and nothing is deleted; the next pass retries.
        DbClearFlag = false;
        try {
            SaveServiceSettings();
        } catch (const std::exception& e) {
            DbClearFlag = true;
            events_.error(std::string("SaveIniFile: ") + e.what());
            return false;
        }
        try {
            return ClearLogDataChecked();
        } catch (...) {
            // The clear could not even start: ask for it again at the next pass.
            DbClearFlag = true;
            try {
                SaveServiceSettings();
            } catch (const std::exception&) {
            }
            throw;
        }
    }
    const bool ok = LogRead();
    if (NoticeCheck && !reconnect_) {  // a pass that lost its database leaves nothing to check
        NoticeCheck();
    }
    return ok;
}

void TkovaService::publishMetrics(bool refreshUse) {
    if (Metrics == nullptr) {
        return;
    }
    MetricsState& m = Metrics->state();
    if (refreshUse) {
        try {
            m.use = ReadLiveUse(dm_);
            m.databaseUp = true;
        } catch (const std::exception& e) {
            // The figures keep what the last refresh read; the endpoint says the database is down.
            m.databaseUp = false;
            debugEvent(std::string("Metrics: ") + e.what());
        }
    }
    m.mailSent = notice_->Sent();
    m.mailFailures = notice_->Failed();
    Metrics->Publish();
}

bool TkovaService::CorrectEachServer() {
    bool all = true;
    ForEachServer([&](size_t index) {
        try {
            if (!ResolveServer(index == 0) || correctionOff_) {
                return;
            }
        } catch (const std::exception& e) {
            events_.error(std::string("LogCorrect: ") + e.what());
            all = false;
            return;
        }
        std::lock_guard utility(utilityLock_);
        passFailed_ = !(LogCorrect && runCorrection());
        all = all && !passFailed_;
    });
    return all;
}

bool TkovaService::pollOnly() const {
    return LogFileName.empty() && PollInterval > 0 && !LmutilName.empty();
}

void TkovaService::collectPolls() {
    if (!pollOnly() || ServerKey == 0 || !correct_) {
        return;
    }
    const std::vector<StatusPoller::PolledOutput> polls = poller_->TakeOutputs();
    for (const StatusPoller::PolledOutput& p : polls) {
        correct_->CorrectFrom(p.output, p.polled);
    }
    CorrectLogList.clear();  // the records are the collection itself, not corrections to list
    if (!polls.empty() && Metrics != nullptr) {
        publishMetrics(true);
    }
}

bool TkovaService::runCorrection() {
    const size_t before = CorrectLogList.size();
    const bool committed = LogCorrect();
    if (Metrics != nullptr) {
        MetricsState& m = Metrics->state();
        if (committed) {
            m.lastCorrectionTime = unixNow();
            for (size_t i = before; i < CorrectLogList.size(); ++i) {
                ++m.correctionRecords[CorrectLogList[i].LogInfo.status];
            }
        }
        publishMetrics(committed);
    }
    return committed;
}

void TkovaService::ServiceExecute(const std::atomic<bool>& stop) {
    if (NoThreadExec) {
        return;
    }
    StopRequest = &stop;
    if (!DbConnect()) {
        return;
    }
    if (WorkerReady) {
        WorkerReady();
    }
    // The status poll runs beside the loop on its own thread, from now until the loop ends;
    // each server's poll under the server's name, so it is resolved first where it can be.
    ForEachServer([this](size_t index) {
        try {
            ResolveServer(index == 0);
        } catch (const std::exception& e) {
            debugEvent(std::string("ServiceExecute: ") + e.what());  // the first pass says it again
        }
        ConfigurePoller();
        poller_->Metrics = Metrics;
        poller_->Start();
    });
    pollersRunning_ = true;
    int32_t tick = 0;
    CorrectLogList.clear();
    DebugList.clear();
    while (!stop.load()) {
        if (WorkerTick) {
            WorkerTick();
        }
        try {
            if (++tick >= LogInterval) {
                tick = 0;
                // The figures are published however the step ends.
                struct AfterStep {
                    TkovaService& svc;
                    ~AfterStep() { svc.publishMetrics(!svc.reconnect_); }
                } afterStep{*this};
                RunScheduledStep();
                ForEachServer([this](size_t) { corrected_[0] = corrected_[1] = corrected_[2] = false; });
            }
            // The polls of the servers without a log, in the order they were made.
            ForEachServer([this](size_t) { collectPolls(); });
            // Each server at its own correction times; one that fails does not keep the
            // others from theirs.
            ForEachServer([this](size_t) {
                if (!LogAppended || !LogCorrect || correctionOff_ || ServerKey == 0) {
                    return;
                }
                const std::pair<bool, TDateTime> slots[] = {{CorrectEnabled1, CorrectTime1},
                                                            {CorrectEnabled2, CorrectTime2},
                                                            {CorrectEnabled3, CorrectTime3}};
                for (int i = 0; i < 3; ++i) {
                    if (!corrected_[i] && slots[i].first && IsSameHourMinute(clock_.now(), slots[i].second)) {
                        // A status poll at work: the correction is tried again at the next tick.
                        std::unique_lock utility(utilityLock_, std::try_to_lock);
                        if (utility.owns_lock() && runCorrection()) {
                            corrected_[i] = true;
                            LogAppended = false;
                        }
                    }
                }
            });
        } catch (const std::exception& e) {
            events_.error(e.what());
        }
        // Sleep one second in small steps so that a stop request is served promptly.
        for (int i = 0; i < 20 && !stop.load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    pollersRunning_ = false;
    ForEachServer([this](size_t) {
        poller_->Stop();
        try {
            collectPolls();  // the polls already made are not lost at a stop
        } catch (const std::exception& e) {
            events_.error(e.what());
        }
        CorrectLogList.clear();
    });
    DebugList.clear();
    DbDisConnect();
    StopRequest = nullptr;
}

std::string TkovaService::ExpandDateTimeTokens(const std::string& text) const {
    return collector::ExpandDateTimeTokens(text, clock_.now());
}

CorrectionSettings TkovaService::correctionSettings() const {
    return {LmutilName, CorrectCommand, LmtoolsPort,  LmtoolsServer, LmutilTimeout,
            ServerName, DebugMode,      LmutlOutFile, CorrectLogFile};
}

CorrectionShared TkovaService::correctionShared() {
    return {productList, productEntries, CorrectLogList, DebugList};
}

bool TkovaService::IsSameHourMinute(TDateTime a, TDateTime b) {
    const auto pa = a.parts();
    const auto pb = b.parts();
    return pa.hour == pb.hour && pa.minute == pb.minute;
}

}  // namespace kova::collector
