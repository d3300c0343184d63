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

CollectedServer::CollectedServer(service::ServerSettings* settings, const service::ServiceSettings& service,
                                 db::TDBModule& dm, EventSink& events, EventSink& pollEvents,
                                 const Clock& clock, const ProductList& products,
                                 const ProductEntries& entries, std::vector<std::string>& debugList,
                                 std::mutex& utilityLock)
    : settings_(settings != nullptr ? settings : &own_), service_(service) {
    store_ = std::make_unique<TUsageStore>(dm, BackLogInfo, events);
    correct_ = std::make_unique<LogCorrection>([this] { return correctionSettings(); },
                                               CorrectionShared{products, entries, CorrectLogList, debugList},
                                               *store_, dm, events, clock);
    // The poller reports past the Debug gate: it decides on information events itself,
    // so that it never reads the worker's settings while they change.
    poller_ = std::make_unique<StatusPoller>(pollEvents, clock);
    poller_->UtilityLock = &utilityLock;
}

CollectedServer::~CollectedServer() {
    poller_->Stop();
}

void CollectedServer::SetSettings(service::ServerSettings settings) {
    own_ = std::move(settings);
}

const std::string& CollectedServer::Port() const {
    return settings_->OwnAddress ? settings_->LmtoolsPort : port_;
}

const std::string& CollectedServer::Host() const {
    return settings_->OwnAddress ? settings_->LmtoolsServer : host_;
}

void CollectedServer::ApplyPorts(const std::string& ports) {
    const std::string list = trim(ports);
    const auto at = list.find('@');
    if (list.empty() || at == std::string::npos) {
        correctionOff = true;
        return;
    }
    correctionOff = false;
    port_ = list.substr(0, at);
    host_ = list.substr(at + 1);
}

CorrectionSettings CollectedServer::correctionSettings() const {
    return {settings_->LmutilName,
            settings_->CorrectCommand,
            Port(),
            Host(),
            settings_->LmutilTimeout,
            ServerName,
            service_.DebugMode,
            service_.LmutlOutFile,
            service_.CorrectLogFile};
}

PollSettings CollectedServer::StatusPoll() const {
    PollSettings poll;
    poll.interval = settings_->PollInterval;
    poll.downPolls = settings_->DownPolls;
    poll.expiryDays = ParseExpiryDays(settings_->ExpiryDays);
    poll.timeout = settings_->PollTimeout;
    return poll;
}

bool CollectedServer::PollOnly() const {
    return settings_->LogFileName.empty() && settings_->PollInterval > 0 && !settings_->LmutilName.empty();
}

std::string CollectedServer::LogFileProblem() const {
    const std::string& log = settings_->LogFileName;
    if (log.empty()) {
        return "ログファイルが指定されていません (LogFile)";
    }
    struct stat st {};
    if (::stat(log.c_str(), &st) != 0) {
        return "ログファイルが見つかりません: " + log + ": " + std::strerror(errno);
    }
    if (S_ISDIR(st.st_mode)) {
        return "ログファイルではなくフォルダーです: " + log;
    }
    const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return "ログファイルを読めません: " + log + ": " + std::strerror(errno);
    }
    ::close(fd);
    return {};
}

void TkovaService::ForEachServer(const std::function<void(CollectedServer& server, size_t index)>& work) {
    for (size_t i = 0; i < servers_.size(); ++i) {
        work(*servers_[i], i);
    }
}

TkovaService::TkovaService(db::TDBModule& dm, EventSink& events, const Clock& clock)
    : ServiceSettings(dm),
      dm_(dm),
      gate_(std::make_unique<DebugGate>(events, DebugMode)),
      events_(*gate_),
      rawEvents_(events),
      clock_(clock) {
    notice_ = std::make_unique<TNoticeMail>(dm_, events_, DebugMode);
    NoticeCheck = [this] { notice_->NoticeCheck(); };
    LogCorrect = [](CollectedServer& server) { return server.Corrector().LogCorrect(); };
    servers_.push_back(makeServer(this));
}

TkovaService::~TkovaService() = default;

std::unique_ptr<CollectedServer> TkovaService::makeServer(service::ServerSettings* settings) {
    return std::make_unique<CollectedServer>(settings, *this, dm_, events_, rawEvents_, clock_, productList,
                                             productEntries, DebugList, utilityLock_);
}

void TkovaService::debugEvent(const std::string& message) {
    events_.info(message);  // the gate passes it only while Debug is on
}

void TkovaService::syncServers(const std::string& logServerBefore) {
    if (ServerSetting != logServerBefore) {
        LogServer().ServerKey = 0;  // resolved again at the next pass
        LogServer().serverReported = false;
    }
    // The further servers as the file names them now: a server kept keeps its state
    // (resume point, fingerprint, borrowed group, poller); a removed one is dropped.
    std::vector<std::unique_ptr<CollectedServer>> servers;
    servers.push_back(std::move(servers_.front()));
    for (const service::ServerSettings& settings : Further) {
        auto kept = std::find_if(servers_.begin() + 1, servers_.end(),
                                 [&](const auto& f) { return f && f->Section() == settings.Section; });
        std::unique_ptr<CollectedServer> server;
        if (kept != servers_.end()) {
            server = std::move(*kept);
        } else {
            server = makeServer(nullptr);
            server->Poller().Metrics = Metrics;
        }
        server->SetSettings(settings);
        servers.push_back(std::move(server));
    }
    for (size_t i = 1; i < servers_.size(); ++i) {
        if (const auto& gone = servers_[i]) {
            gone->Poller().Stop();
            if (Metrics != nullptr) {
                Metrics->SetStatusText(&gone->Poller(), "");  // its figures go with it
                Metrics->SetHandledPosition(gone->ServerName, std::nullopt);
            }
        }
    }
    servers_ = std::move(servers);
}

void TkovaService::LoadIniFile() {
    const std::string before = ServerSetting;
    ServiceSettings::LoadIniFile(events_);
    syncServers(before);
}

void TkovaService::LoadIniFileSub() {
    const std::string before = ServerSetting;
    ReadLogSettings(true, events_);
    syncServers(before);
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

std::string TkovaService::LastStartHost(const std::string& logFile) {
    return collector::LastStartHost(logFile);
}

bool TkovaService::ResolveServer(CollectedServer& server, bool claimFirst) {
    db::ServerStore servers(dm_.dbLocal);
    if (!servers.available()) {
        // A database from before the servers: everything is the first server's.
        server.ServerKey = db::kFirstServerKey;
        server.Store().SetServer(server.ServerKey);
        return true;
    }
    std::optional<db::LicServer> found;
    if (server.ServerKey != 0) {
        // Resolved before: the server (by key, so a rename in the options keeps it) stays
        // the same for as long as its setting does.
        for (auto& s : servers.servers()) {
            if (s.key == server.ServerKey) {
                server.ServerName = s.name;
                found = std::move(s);
            }
        }
    }
    if (!found) {
        std::string name = server.Settings().ServerSetting;
        if (name.empty()) {
            name = LastStartHost(server.Settings().LogFileName);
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
        server.ServerKey = servers.resolve(name, claimFirst);
        server.ServerName = name;
        found = servers.find(name);
    }
    server.Store().SetServer(server.ServerKey);
    if (found && found->retired) {
        if (!server.serverReported) {
            events_.notice("LogRead: ライセンスサーバー " + server.ServerName +
                           " は廃止されているため収集しません");
            server.serverReported = true;
        }
        return false;
    }
    server.serverReported = false;
    if (!server.Settings().OwnAddress) {
        server.ApplyPorts(found ? found->ports : std::string());
        if (server.correctionOff && !server.correctionReported) {
            events_.notice(
                "LogCorrect: ライセンスサーバー " + server.ServerName +
                " の補正と状態の確認は行いません (Server と Port も LICSERVER.PORTS もありません)");
            server.correctionReported = true;
        }
    }
    return true;
}

std::string TkovaService::passPrefix(const CollectedServer& server, bool first) const {
    // A further server before its first resolve goes by its section's name.
    return first ? std::string()
                 : (server.ServerName.empty() ? server.Settings().ServerSetting : server.ServerName) + ": ";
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
    ForEachServer([&](CollectedServer& server, size_t index) {
        // A lost connection is every server's: the service connects again first. A stop
        // request leaves the servers not yet collected to the next start.
        if (reconnect_ || (index > 0 && StopRequest != nullptr && StopRequest->load())) {
            all = false;
            return;
        }
        all = logReadServer(server, index == 0) && all;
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

bool TkovaService::logReadServer(CollectedServer& server, bool first) {
    const service::ServerSettings& settings = server.Settings();
    const std::string& LogFileName = settings.LogFileName;
    server.passFailed = true;
    server.passBusy = false;
    if (server.PollOnly()) {
        // A server without a readable log is collected from its status polls, on the
        // worker's turns (collectPolls); the pass only makes sure it is known.
        try {
            ResolveServer(server, first);
            server.passFailed = false;
            passSummary(passPrefix(server, first) + "collected from its status polls");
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
    if (const std::string problem = server.LogFileProblem(); !problem.empty()) {
        if (!server.logFailing) {
            events_.error("LogRead: " + problem);
            server.logFailing = true;
        }
        passSummary(passPrefix(server, first) + "last pass " + clock_.now().format("hh:nn:ss") + ": " +
                    problem);
        if (Metrics != nullptr) {
            ++Metrics->state().failuresTotal;
        }
        return false;
    }
    try {
        if (!ResolveServer(server, first)) {
            server.passFailed = false;  // a retired server is left alone, which is no failure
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
    TCollectionPass pass(server.Store(), productList, events_, DebugMode,
                         {settings.CheckpointLines, StopRequest, settings.RotatedLog, WorkerTick});
    const auto result = pass.Run(LogFileName, static_cast<int64_t>(LogBuffSize) * 1024);
    {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        char took[32];
        std::snprintf(took, sizeof took, "%.2f s", seconds);
        passSummary(passPrefix(server, first) + "last pass " + started.format("hh:nn:ss") +
                    (result.committed ? "" : " failed") + ", " + std::to_string(result.stored) + " lines, " +
                    took);
    }
    reconnect_ = reconnect_ || result.connectionLost;
    server.passBusy = result.busy;
    server.passFailed = !result.committed;
    if (Metrics != nullptr) {
        MetricsState& m = Metrics->state();
        m.lastPassDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        m.linesTotal += result.committedRows;
        auto& byFeature = server.ServerName.empty() ? m.rowsByFeature : m.rowsByServer[server.ServerName];
        for (const auto& [feature, n] : result.committedByFeature) {
            StatusTally& t = byFeature[feature];
            t.out += n.out;
            t.in += n.in;
            t.denied += n.denied;
        }
        m.databaseUp = !result.connectionLost;
        if (!server.ServerName.empty()) {
            MetricsState::ServerPasses& p = m.passes[server.ServerName];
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
            if (const auto& fp = server.Store().Fingerprint(); fp) {
                handled = LogPosition{LogFileName, fp->file.device, fp->file.inode, fp->file.size};
            }
            if (first) {
                Metrics->SetHandledPosition(handled);
            }
            if (!server.ServerName.empty()) {
                Metrics->SetHandledPosition(server.ServerName, handled);
            }
        } else {
            ++m.failuresTotal;
        }
    }
    if (result.stored > 0) {
        server.LogAppended = true;
    }
    if (result.committed) {
        server.CorrectLogList.clear();
    }
    if (result.opened) {
        if (server.logFailing) {
            events_.notice("LogRead: ログファイルを再び読めるようになりました: " + LogFileName);
            server.logFailing = false;
        }
        debugEvent(clock_.now().format("m/d/yy hh:nn:ss") + ": End LogRead");
    } else if (!server.logFailing) {
        events_.error("LogRead: ログファイルを開けません: " + LogFileName);
        server.logFailing = true;
    }
    return result.committed;
}

bool TkovaService::PassBusy() const {
    bool busy = false;
    bool otherFailure = false;
    for (const auto& server : servers_) {
        const bool b = server->Store().Busy();
        busy = busy || b;
        otherFailure = otherFailure || (server->passFailed && !b);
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
        ForEachServer([](CollectedServer& server, size_t) { server.BackLogInfo.Clear(); });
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

void TkovaService::ConfigurePoller(CollectedServer& server) {
    const service::ServerSettings& settings = server.Settings();
    PollJob job;
    job.settings = server.StatusPoll();
    if (server.correctionOff || (!settings.OwnAddress && server.ServerKey == 0)) {
        job.settings.interval = 0;  // no address known for this server (yet)
    }
    job.lmutil = settings.LmutilName;
    std::string command = settings.CorrectCommand;
    for (const auto& [token, value] :
         {std::pair<std::string, const std::string&>{"%LMUTIL%", settings.LmutilName},
          {"%PORT%", server.Port()},
          {"%SERVER%", server.Host()}}) {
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
    job.server = ServerLabel(server.Port(), server.Host());
    job.name = server.ServerName;
    job.serverKey = server.ServerKey;
    job.pollOnly = server.PollOnly();
    job.debug = DebugMode;
    job.database = dm_.dbLocal.params();
    for (const auto& [code, entry] : productEntries) {
        job.products[code] = entry.display;
    }
    server.Poller().Configure(std::move(job));
}

bool TkovaService::RunScheduledStep() {
    LoadIniFileSub();
    ForEachServer([this](CollectedServer& server, size_t) {
        ConfigurePoller(server);
        if (pollersRunning_) {
            server.Poller().Start();  // a server added to the settings while the service runs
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
    ForEachServer([&](CollectedServer& server, size_t index) {
        try {
            if (!ResolveServer(server, index == 0) || server.correctionOff) {
                return;
            }
        } catch (const std::exception& e) {
            events_.error(std::string("LogCorrect: ") + e.what());
            all = false;
            return;
        }
        std::lock_guard utility(utilityLock_);
        server.passFailed = !(LogCorrect && runCorrection(server));
        all = all && !server.passFailed;
    });
    return all;
}

void TkovaService::collectPolls(CollectedServer& server) {
    if (!server.PollOnly() || server.ServerKey == 0) {
        return;
    }
    const std::vector<StatusPoller::PolledOutput> polls = server.Poller().TakeOutputs();
    for (const StatusPoller::PolledOutput& p : polls) {
        server.Corrector().CorrectFrom(p.output, p.polled);
    }
    server.CorrectLogList.clear();  // the records are the collection itself, not corrections to list
    if (!polls.empty() && Metrics != nullptr) {
        publishMetrics(true);
    }
}

bool TkovaService::runCorrection(CollectedServer& server) {
    const size_t before = server.CorrectLogList.size();
    const bool committed = LogCorrect(server);
    if (Metrics != nullptr) {
        MetricsState& m = Metrics->state();
        if (committed) {
            m.lastCorrectionTime = unixNow();
            for (size_t i = before; i < server.CorrectLogList.size(); ++i) {
                ++m.correctionRecords[server.CorrectLogList[i].LogInfo.status];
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
    ForEachServer([this](CollectedServer& server, size_t index) {
        try {
            ResolveServer(server, index == 0);
        } catch (const std::exception& e) {
            debugEvent(std::string("ServiceExecute: ") + e.what());  // the first pass says it again
        }
        ConfigurePoller(server);
        server.Poller().Metrics = Metrics;
        server.Poller().Start();
        server.CorrectLogList.clear();
    });
    pollersRunning_ = true;
    int32_t tick = 0;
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
                ForEachServer([](CollectedServer& server, size_t) {
                    server.corrected[0] = server.corrected[1] = server.corrected[2] = false;
                });
            }
            // The polls of the servers without a log, in the order they were made.
            ForEachServer([this](CollectedServer& server, size_t) { collectPolls(server); });
            // Each server at its own correction times; one that fails does not keep the
            // others from theirs.
            ForEachServer([this](CollectedServer& server, size_t) {
                if (!server.LogAppended || !LogCorrect || server.correctionOff || server.ServerKey == 0) {
                    return;
                }
                const service::ServerSettings& c = server.Settings();
                const std::pair<bool, TDateTime> slots[] = {{c.CorrectEnabled1, c.CorrectTime1},
                                                            {c.CorrectEnabled2, c.CorrectTime2},
                                                            {c.CorrectEnabled3, c.CorrectTime3}};
                for (int i = 0; i < 3; ++i) {
                    if (!server.corrected[i] && slots[i].first &&
                        IsSameHourMinute(clock_.now(), slots[i].second)) {
                        // A status poll at work: the correction is tried again at the next tick.
                        std::unique_lock utility(utilityLock_, std::try_to_lock);
                        if (utility.owns_lock() && runCorrection(server)) {
                            server.corrected[i] = true;
                            server.LogAppended = false;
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
    ForEachServer([this](CollectedServer& server, size_t) {
        server.Poller().Stop();
        try {
            collectPolls(server);  // the polls already made are not lost at a stop
        } catch (const std::exception& e) {
            events_.error(e.what());
        }
        server.CorrectLogList.clear();
    });
    DebugList.clear();
    DbDisConnect();
    StopRequest = nullptr;
}

std::string TkovaService::ExpandDateTimeTokens(const std::string& text) const {
    return collector::ExpandDateTimeTokens(text, clock_.now());
}

bool TkovaService::IsSameHourMinute(TDateTime a, TDateTime b) {
    const auto pa = a.parts();
    const auto pb = b.parts();
    return pa.hour == pb.hour && pa.minute == pb.minute;
}

}  // namespace kova::collector
