/*
 * Runs an unattended collection loop: ServiceExecute connects to the databases, starts the status
 * poller on its own thread and then ticks about once a second, calling RunScheduledStep after
 * LogInterval ticks and the correction at its configured times. A scheduled step re-reads the
 * settings file, hands a copy to the poller, reconnects if the last pass lost the database, and
 * then either clears the log tables or reads the log and checks for notices. The steps talk
 * through members: reconnect_ asks the next step for a new connection, LogAppended lets the
 * correction run, and logFailing_ keeps a lasting log problem from being reported again.
 * ServiceStart loads the settings, those of the database among them, so it comes before
 * ServiceExecute.
 */
#include "collector/kova_service.h"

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
#include "collector/service_metrics.h"
#include "collector/status_poller.h"
#include "collector/usage_store.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/event_sink.h"
#include "core/ini_file.h"
#include "core/paths.h"
#include "core/text.h"
#include "db/product_list_store.h"
#include "db/statement.h"
#include "db/tdbmodule.h"
#include "db/transaction_guard.h"

namespace kova::collector {

namespace {

double unixNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The quotes keep a utility path with blanks together as one argument when the command line is
// split. ConfigurePoller fills in the three tokens for the status poll.
constexpr const char* kDefaultCommand = "\"%LMUTIL%\" lmstat -a -c %PORT%@%SERVER%";

// Information events only while Debug is on; errors always.
class DebugGate : public EventSink {
  public:
    // Holds a reference to the flag, not its value, so a Debug setting re-read in the middle of a
    // run takes effect with the next event. Both the sink and the flag must outlive the gate.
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

// A missing or unparsable time gives a default TDateTime instead of an error; the slot's separate
// Enabled setting decides whether that time is used at all.
TDateTime readTime(const IniFile& ini, const char* key) {
    const std::string text = ini.readString("Correction", key, "");
    if (auto t = TDateTime::parseTime(text)) {
        return *t;
    }
    return TDateTime();
}

}  // namespace

// events_ is bound to *gate_, so gate_ must stay declared before events_ in the class: members are
// initialised in declaration order, whatever the order written here.
TkovaService::TkovaService(db::TDBModule& dm, EventSink& events, const Clock& clock)
    : dm_(dm), gate_(std::make_unique<DebugGate>(events, DebugMode)), events_(*gate_), clock_(clock) {
    const auto folder = SettingsFolder();
    IniFileName = folder / "kova_service.ini";
    // The two file names keep their %DATE% and %TIME% tokens here; ExpandDateTimeTokens turns them
    // into a real name for a given moment.
    LmutlOutFile = (folder / "LmUtil-%DATE%%TIME%.txt").string();
    CorrectLogFile = (folder / "Correct-%DATE%%TIME%.txt").string();
    CorrectCommand = kDefaultCommand;
    // store_ has to exist before correct_, which takes a reference to it. The store also shares
    // BackLogInfo, which ClearLogDataChecked empties after a clear.
    store_ = std::make_unique<TUsageStore>(dm_, BackLogInfo, events_);
    notice_ = std::make_unique<TNoticeMail>(dm_, events_, DebugMode);
    // The step is reached through a replaceable hook; RunScheduledStep skips it when the hook is
    // empty, and the correction hook below is treated alike.
    NoticeCheck = [this] { notice_->NoticeCheck(); };
    correct_ = std::make_unique<TLogCorrect>(*this, *store_, dm_, events_, clock_);
    LogCorrect = [this] { return correct_->LogCorrect(); };
    // The poller reports past the Debug gate: it decides on information events itself,
    // so that it never reads the worker's settings while they change.
    history_ = std::make_unique<MemoryHealthHistory>();
    poller_ = std::make_unique<StatusPoller>(events, clock_, *history_);
    poller_->UtilityLock = &utilityLock_;
}

TkovaService::~TkovaService() {
    // The poller's thread uses utilityLock_, which is declared last and so destroyed first.
    // Stopping here, before any member goes, keeps the thread from touching a destroyed mutex.
    poller_->Stop();
}

std::string TkovaService::DisplayName() {
    return std::string("Kestrune ライセンス管理サービス Ver. ") + KOVA_VERSION;
}

std::filesystem::path TkovaService::SettingsFolder() {
    const char* all = std::getenv("ALLUSERSPROFILE");
    if (all != nullptr && *all != '\0') {
        std::filesystem::path base(all);
        // Example: "/x/All Users" becomes "/x/All Users/Application Data" before the two last
        // folders are added, while "/x/ProgramData" gets them directly. An unset or empty variable
        // falls through to allUsersDataDir().
        if (std::string_view(all).find("All Users") != std::string_view::npos) {
            base /= "Application Data";
        }
        return base / "Tovimark" / "KOVA";
    }
    return allUsersDataDir();
}

void TkovaService::debugEvent(const std::string& message) {
    events_.info(message);  // the gate passes it only while Debug is on
}

// Reads the settings that may change while the service runs; LoadIniFileSub repeats this at each
// scheduled step, so values changed in memory and not saved are lost then. With withDbClear false,
// DbClearFlag keeps its value, so loading at the start does not pick up a clear request.
void TkovaService::readLogSettings(bool withDbClear) {
    IniFile ini(IniFileName);
    LogFileName = ini.readString("Log", "LogFile", "");
    int interval = ini.readInteger("Log", "Interval", 1);
    if (interval <= 0) {
        interval = 1;
    }
    // The file holds minutes, the worker loop counts ticks of about a second: Interval=5 gives
    // 300. Zero or a negative number has already become 1, so the loop never runs a step on every
    // tick.
    LogInterval = interval * 60;
    LogBuffSize = ini.readInteger("Log", "BufferSize", 100);
    DebugMode = ini.readBool("Log", "Debug", false);
    if (withDbClear) {
        DbClearFlag = ini.readBool("Log", "DbClear", false);
    }
    MaintenanceMode = ini.readBool("Log", "MaintenanceMode", false);
    RotatedLog = ini.readString("Log", "RotatedLog", "");
    CheckpointLines = ini.readInteger("Log", "CheckpointLines", 20000);
    LmutilName = ini.readString("Correction", "lmutil", "");
    CorrectCommand = ini.readString("Correction", "Command", kDefaultCommand);
    CorrectEnabled1 = ini.readBool("Correction", "Enabled1", false);
    CorrectEnabled2 = ini.readBool("Correction", "Enabled2", false);
    CorrectEnabled3 = ini.readBool("Correction", "Enabled3", false);
    CorrectTime1 = readTime(ini, "Time1");
    CorrectTime2 = readTime(ini, "Time2");
    CorrectTime3 = readTime(ini, "Time3");
    const int lmutilSeconds = ini.readInteger("Correction", "LmutilTimeout", 60);
    LmutilTimeout = std::chrono::seconds(lmutilSeconds > 0 ? lmutilSeconds : 60);
    LmtoolsPort = ini.readString("Correction", "Port", "");
    LmtoolsServer = ini.readString("Correction", "Server", dm_.RemoteServer());
    // Out-of-range poll settings are raised to the nearest allowed value, not replaced by the
    // default: PollInterval=-5 becomes 0, DownPolls=0 becomes 1 and PollTimeout=0 becomes 1.
    StatusPoll.interval = std::max(ini.readInteger("Correction", "PollInterval", 60), 0);
    StatusPoll.downPolls = std::max(ini.readInteger("Correction", "DownPolls", 2), 1);
    StatusPoll.expiryDays = ParseExpiryDays(ini.readString("Correction", "ExpiryDays", "30,7"));
    StatusPoll.timeout = std::max(ini.readInteger("Correction", "PollTimeout", 30), 1);
}

void TkovaService::LoadIniFile() {
    try {
        readLogSettings(false);
        IniFile ini(IniFileName);
        dm_.LoadIni(ini, "");
        // Read a second time because the fallback is the remote database server, which dm_ knows
        // only after LoadIni above; the value from readLogSettings may rest on the server name
        // held before that.
        LmtoolsServer = ini.readString("Correction", "Server", dm_.RemoteServer());
        MetricsListen = ini.readString("Metrics", "Listen", "");
        debugEvent("LoadIniFile: INIファイルを読み込みました");
    } catch (const std::exception& e) {
        events_.error(std::string("LoadIniFile: ") + e.what());
    }
}

// Neither the database settings nor [Metrics] Listen are read again here, so a change to those in
// the file is not picked up by a scheduled step. An exception leaves RunScheduledStep too and is
// reported by the loop in ServiceExecute.
void TkovaService::LoadIniFileSub() {
    readLogSettings(true);
    debugEvent("LoadIniFileSub: INIファイルを読み込みました");
}

// Writes fewer keys than readLogSettings reads: the command, port, server, rotation, checkpoint
// and poll settings are not among them. A new setting that the service itself changes has to be
// added here to survive the next re-read.
void TkovaService::writeServiceSettings(IniFile& ini) const {
    ini.writeString("Log", "LogFile", LogFileName);
    // Back from seconds to the minutes of the file: 300 is written as 5.
    ini.writeInteger("Log", "Interval", LogInterval / 60);
    ini.writeInteger("Log", "BufferSize", LogBuffSize);
    ini.writeBool("Log", "Debug", DebugMode);
    ini.writeBool("Log", "DbClear", DbClearFlag);
    ini.writeString("Correction", "lmutil", LmutilName);
    const std::pair<bool, TDateTime> slots[] = {
        {CorrectEnabled1, CorrectTime1}, {CorrectEnabled2, CorrectTime2}, {CorrectEnabled3, CorrectTime3}};
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i + 1);
        ini.writeBool("Correction", "Enabled" + n, slots[i].first);
        ini.writeString("Correction", "Time" + n, slots[i].second.format("hh:nn:ss"));
    }
}

void TkovaService::SaveIniFile() {
    IniFile ini(IniFileName);
    writeServiceSettings(ini);
    dm_.SaveIni(ini, "");
}

void TkovaService::SaveServiceSettings() {
    IniFile ini(IniFileName);
    writeServiceSettings(ini);
}

// The local database decides the result: if the remote one is not connected but RemoteConnect did
// not throw, this still returns true. An exception from either connect gives false and
// kNoDatabaseExitCode.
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
    // The figures are published directly, not through publishMetrics, which would read the current
    // use from the database that has just failed to connect and would count on a connection being
    // there.
    if (Metrics != nullptr) {
        Metrics->state().databaseUp = false;
        Metrics->Publish();
    }
    return false;
}

// Tests each connection before closing it, so a second call does no harm: ServiceExecute
// disconnects when its loop ends, and ServiceStop or ServiceShutdown may follow.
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
        // The upper-case key makes "abc" and "ABC" one entry, while the value keeps the spelling
        // of the latest row. The erase above uses the same key, so a removal works in either
        // spelling.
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

// Checks in order of cause, so that the message names the first thing wrong: no name, no such
// file, a folder, no read access. The last is tested by really opening the file, which also covers
// permissions that stat does not judge.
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
    // O_NONBLOCK keeps the worker from hanging here if the name belongs to a FIFO without a
    // writer; O_CLOEXEC keeps the descriptor out of child processes.
    const int fd = ::open(LogFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return "ログファイルを読めません: " + LogFileName + ": " + std::strerror(errno);
    }
    ::close(fd);
    return {};
}

bool TkovaService::LogRead() {
    // A log that cannot be read is an error when it starts and when it ends, not at
    // every pass: an unattended service must say so without flooding the journal.
    if (const std::string problem = logFileProblem(); !problem.empty()) {
        if (!logFailing_) {
            events_.error("LogRead: " + problem);
            logFailing_ = true;
        }
        // The summary goes out for a pass that never started as well, so whoever listens sees the
        // current problem at each pass although the event is raised once.
        if (PassDone) {
            PassDone("last pass " + clock_.now().format("hh:nn:ss") + ": " + problem);
        }
        if (Metrics != nullptr) {
            ++Metrics->state().failuresTotal;
        }
        return false;
    }
    const TDateTime started = clock_.now();
    // The duration comes from the steady clock, so a change of the system time during the pass
    // cannot distort it; clock_ supplies the time of day shown in the texts.
    const auto began = std::chrono::steady_clock::now();
    // The file as the pass will find it, in case the database keeps no fingerprint.
    std::optional<LogPosition> before;
    // The size is taken before the pass, so lines appended while it runs are not counted as
    // handled if this position has to be used.
    if (struct stat st{}; Metrics != nullptr && ::stat(LogFileName.c_str(), &st) == 0) {
        before = LogPosition{LogFileName, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                             static_cast<int64_t>(st.st_size)};
    }
    debugEvent(started.format("m/d/yy hh:nn:ss") + ": Start LogRead");
    TCollectionPass pass(*store_, productList, events_, DebugMode,
                         {CheckpointLines, StopRequest, RotatedLog, WorkerTick});
    // Kilobytes to bytes, widened to 64 bits before multiplying: 100 gives 102400.
    const auto result = pass.Run(LogFileName, static_cast<int64_t>(LogBuffSize) * 1024);
    if (PassDone) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        char took[32];
        std::snprintf(took, sizeof took, "%.2f s", seconds);
        PassDone("last pass " + started.format("hh:nn:ss") + (result.committed ? "" : " failed") + ", " +
                 std::to_string(result.stored) + " lines, " + took);
    }
    // Set from every pass that ran, so a good pass also withdraws the request. RunScheduledStep
    // acts on it next time, and the loop uses it to decide whether the current use can be read.
    reconnect_ = result.connectionLost;
    if (Metrics != nullptr) {
        MetricsState& m = Metrics->state();
        m.lastPassDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        // Added whether or not the pass as a whole committed: rows committed at a checkpoint stay
        // in the database even when a later part fails. Only the time, the handled position and
        // the failure count depend on result.committed.
        m.linesTotal += result.committedRows;
        for (const auto& [feature, n] : result.committedByFeature) {
            StatusTally& t = m.rowsByFeature[feature];
            t.out += n.out;
            t.in += n.in;
            t.denied += n.denied;
        }
        m.databaseUp = !result.connectionLost;
        if (result.committed) {
            m.lastPassTime = unixNow();
            if (const auto& fp = store_->Fingerprint(); fp) {
                Metrics->SetHandledPosition(
                    LogPosition{LogFileName, fp->file.device, fp->file.inode, fp->file.size});
            } else {
                Metrics->SetHandledPosition(before);
            }
        } else {
            ++m.failuresTotal;
        }
    }
    // Never reset here: the mark stays through later passes without new lines until a correction
    // commits.
    if (result.stored > 0) {
        LogAppended = true;
    }
    if (result.committed) {
        CorrectLogList.clear();
    }
    // The first pass that opens the log again ends the failing state with one notice; the branch
    // below starts that state when the file passed the check above but the pass could not open it.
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
    return store_->Busy();
}

// Drops the result, but an exception from starting the transaction still reaches the caller.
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
        // The engine version is read first because it decides the restart value in KeyRestartSql;
        // the result is closed before the same statement object takes the next SQL text.
        const std::string version = q.field(0).asString();
        q.close();
        q.setSql(KeyRestartSql(version));
        q.execute();
        work.commit();
        // Emptied after the commit, so that a failed clear leaves the memory in step with the rows
        // that are still in the tables.
        BackLogInfo.Clear();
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

// Builds a complete job by value, so the poller's thread works on its own copy while the worker
// re-reads its settings. Any setting the poll needs has to be put into the job here.
void TkovaService::ConfigurePoller() {
    PollJob job;
    job.settings = StatusPoll;
    job.lmutil = LmutilName;
    std::string command = CorrectCommand;
    for (const auto& [token, value] : {std::pair<std::string, const std::string&>{"%LMUTIL%", LmutilName},
                                       {"%PORT%", LmtoolsPort},
                                       {"%SERVER%", LmtoolsServer}}) {
        // The search goes on behind the inserted value, so a value that contains its own token
        // cannot loop forever. With port 27000 and server lic1, "%PORT%@%SERVER%" becomes
        // "27000@lic1".
        for (size_t at = command.find(token); at != std::string::npos;
             at = command.find(token, at + value.size())) {
            command.replace(at, token.size(), value);
        }
    }
    job.commandLine = command;
    job.server = ServerLabel(LmtoolsPort, LmtoolsServer);
    job.debug = DebugMode;
    job.database = dm_.dbLocal.params();
    for (const auto& [code, entry] : productEntries) {
        job.products[code] = entry.display;
    }
    poller_->Configure(std::move(job));
}

// The order matters: settings first, so that the poller, the clear request and the pass all use
// the current file; then the connection, which both the clear and the pass need.
bool TkovaService::RunScheduledStep() {
    LoadIniFileSub();
    ConfigurePoller();
    if (reconnect_) {
        // The database went away during the last pass (server restart, shutdown): an
        // unattended service connects again rather than failing every pass from now on.
        DbDisConnect();
        // On failure reconnect_ stays true, so the next step tries again, and neither a clear nor
        // a pass is attempted without a database.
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
            // A clear takes the place of this step's collection; the next step collects again. A
            // clear that began and failed returns false and is not asked for again, while one that
            // could not begin throws into the handler below.
            return ClearLogDataChecked();
        } catch (...) {
            // The clear could not even start: ask for it again at the next pass.
            DbClearFlag = true;
            // A second failure to save is swallowed so that the exception from the clear is the
            // one passed on.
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

// With refreshUse false the database is left alone and just the mail counters are renewed before
// publishing, which suits a step that has lost its connection.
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

bool TkovaService::runCorrection() {
    // CorrectLogList is emptied by a committed pass, not by a correction, so it may still hold
    // records of an earlier one. Counting starts at the old size: with 3 records before and 5
    // after, two are added to the metrics.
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
    // The pass gets the address of the caller's flag, so a stop set while it runs is seen at its
    // next checkpoint.
    StopRequest = &stop;
    // A failed first connect ends the worker, with ExitCode already set by DbConnect; reconnecting
    // is for a connection lost later, inside the loop.
    if (!DbConnect()) {
        return;
    }
    if (WorkerReady) {
        WorkerReady();
    }
    // The status poll runs beside the loop on its own thread, from now until the loop ends.
    ConfigurePoller();
    poller_->Metrics = Metrics;
    // The job and the metrics are handed over before the thread starts, so its first poll finds
    // both in place.
    poller_->Start();
    bool done[3] = {false, false, false};
    int32_t tick = 0;
    CorrectLogList.clear();
    DebugList.clear();
    while (!stop.load()) {
        if (WorkerTick) {
            WorkerTick();
        }
        try {
            // The first step runs after a full interval, not at once: with LogInterval 60 it is
            // the 60th tick. The step may change LogInterval, which then counts for the next wait.
            if (++tick >= LogInterval) {
                tick = 0;
                // The figures are published however the step ends.
                struct AfterStep {
                    TkovaService& svc;
                    // Being a destructor, this runs during an exception as well, so publishMetrics
                    // must not throw. After a lost connection it gets false and does not query the
                    // database.
                    ~AfterStep() { svc.publishMetrics(!svc.reconnect_); }
                } afterStep{*this};
                // The result is not needed, since failures are reported where they happen. An
                // exception skips the rest of this tick, the correction check included, and the
                // loop goes on with the next.
                RunScheduledStep();
                done[0] = done[1] = done[2] = false;
            }
            if (LogAppended && LogCorrect) {
                const std::pair<bool, TDateTime> slots[] = {{CorrectEnabled1, CorrectTime1},
                                                            {CorrectEnabled2, CorrectTime2},
                                                            {CorrectEnabled3, CorrectTime3}};
                for (int i = 0; i < 3; ++i) {
                    // A slot matches during its whole minute, so a correction that does not commit
                    // at 12:00:05 is tried again on the following ticks until 12:00:59; done[i]
                    // stops the repeats once one has committed.
                    if (!done[i] && slots[i].first && IsSameHourMinute(clock_.now(), slots[i].second)) {
                        // A status poll at work: the correction is tried again at the next tick.
                        std::unique_lock utility(utilityLock_, std::try_to_lock);
                        if (utility.owns_lock() && runCorrection()) {
                            done[i] = true;
                            LogAppended = false;
                        }
                    }
                }
            }
        } catch (const std::exception& e) {
            events_.error(e.what());
        }
        // Sleep one second in small steps so that a stop request is served promptly.
        for (int i = 0; i < 20 && !stop.load(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // The poller is stopped before the connections are closed, so its thread no longer runs while
    // the worker takes down its state.
    poller_->Stop();
    CorrectLogList.clear();
    DebugList.clear();
    DbDisConnect();
    StopRequest = nullptr;
}

std::string TkovaService::ExpandDateTimeTokens(const std::string& text) const {
    // One reading of the clock serves both tokens, so date and time cannot fall on different sides
    // of midnight.
    const TDateTime now = clock_.now();
    const std::string date = now.format("yymmdd");
    const std::string time = now.format("hhnn");
    std::string out;
    // Copies in a single run and does not look again at inserted text; a lone % is copied as it
    // is. On 3 April 2024 at 09:05, "Correct-%DATE%%TIME%.txt" becomes "Correct-2404030905.txt".
    for (size_t i = 0; i < text.size();) {
        if (text.compare(i, 6, "%DATE%") == 0) {
            out += date;
            i += 6;
        } else if (text.compare(i, 6, "%TIME%") == 0) {
            out += time;
            i += 6;
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Ignores the date and the seconds, so 12:03:59 today matches a slot time of 12:03:00 that carries
// no meaningful date.
bool TkovaService::IsSameHourMinute(TDateTime a, TDateTime b) {
    const auto pa = a.parts();
    const auto pb = b.parts();
    return pa.hour == pb.hour && pa.minute == pb.minute;
}

}  // namespace kova::collector
