/*
 * Runs a licence server's status command at a set interval on a thread of its own and turns the
 * output into health changes, metrics text and mailed notices. Configure stores the job under
 * mutex_; run copies it, drops the lock and calls pollOnce, which feeds the output to ServerHealth
 * and hands on the notices that come back. mutex_ guards the job, the stop flag, the generation
 * counter and the kept outputs, while the health objects and the feature text belong to the poller
 * thread and have no lock.
 */
#include "collector/status_poller.h"

#include <chrono>
#include <exception>
#include <filesystem>

#include "collector/command_line_unit.h"
#include "collector/metrics_text.h"
#include "collector/notice_mail.h"
#include "collector/stored_health.h"
#include "core/clock.h"
#include "core/error.h"
#include "core/event_sink.h"
#include "core/text.h"
#include "db/statement.h"
#include "db/transaction.h"

namespace kova::collector {

namespace {

// Comma-separated addresses of several EMAIL values, each address once.
std::string joinAddresses(const std::vector<std::string>& lists) {
    std::vector<std::string> seen;
    std::string out;
    for (const std::string& list : lists) {
        for (const std::string& part : split(list, ',')) {
            const std::string a = trim(part);
            if (a.empty()) {
                continue;
            }
            // Compared in lower case but written as first met: the lists "Ops, dev" and "ops" give
            // "Ops, dev".
            const std::string key = toLowerAscii(a);
            if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
                continue;
            }
            seen.push_back(key);
            out += (out.empty() ? "" : ", ") + a;
        }
    }
    return out;
}

}  // namespace

StatusPoller::StatusPoller(EventSink& events, const Clock& clock, HealthHistory* history)
    : events_(events), clock_(clock), history_(history) {}

StatusPoller::~StatusPoller() {
    Stop();
}

void StatusPoller::Configure(PollJob job) {
    std::lock_guard lock(mutex_);
    // A changed server or interval, or the first job, moves generation_ and so ends the waits in
    // run. Other changes, such as a timeout or command line, just replace job_ and are met by the
    // next poll's copy.
    if (!configured_ || job.server != job_.server || job.settings.interval != job_.settings.interval) {
        ++generation_;
        wake_.notify_all();
    }
    job_ = std::move(job);
    configured_ = true;
}

void StatusPoller::Start() {
    if (thread_.joinable()) {
        return;
    }
    {
        std::lock_guard lock(mutex_);
        stop_ = false;
    }
    stopping_ = false;
    thread_ = std::thread([this] { run(); });
}

// Two flags serve two readers: stop_ changes under mutex_, so a wait in run cannot miss it between
// its test and its sleep, and stopping_ is atomic, so a running command can test it without the
// lock. Both must be set before the join, or the loop would not end.
void StatusPoller::Stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    stopping_ = true;
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void StatusPoller::run() {
    using Steady = std::chrono::steady_clock;
    std::optional<Steady::time_point> lastStart;
    std::unique_lock lock(mutex_);
    uint64_t seen = generation_;
    while (!stop_) {
        if (!configured_ || job_.settings.interval <= 0) {
            wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
            seen = generation_;
            continue;
        }
        const auto now = Steady::now();
        // Counted from the start of the last poll, not its end. With an interval of 30 s, a poll
        // of 10 s is followed by a wait of 20 s, and one of 45 s by the next poll at once. The
        // first poll is due immediately.
        const auto due = lastStart ? *lastStart + std::chrono::seconds(job_.settings.interval) : now;
        if (now < due) {
            // A new interval or server wakes the wait, and the due time is worked out again.
            wake_.wait_until(lock, due, [&] { return stop_ || generation_ != seen; });
            seen = generation_;
            continue;
        }
        // The copy lets Configure replace job_ during a poll. The lock must be dropped as well,
        // because pollOnce takes mutex_ itself to keep an output.
        const PollJob job = job_;
        lock.unlock();
        // Stays true when pollOnce throws, so a failing poll also waits out the interval instead
        // of being repeated at once.
        bool ran = true;
        try {
            ran = pollOnce(job);
        } catch (const std::exception& e) {
            events_.error(std::string("StatusPoll: ") + e.what());
        }
        lock.lock();
        if (ran) {
            lastStart = now;
        } else {
            // lastStart is left alone, so the poll is still due and is tried again after 200 ms.
            wake_.wait_for(lock, std::chrono::milliseconds(200), [&] { return stop_; });
        }
    }
    // The stored history's connection is this thread's: it ends with it. A later start
    // reads the stored state again.
    if (history_ == nullptr && dynamic_cast<StoredHealthHistory*>(ownHistory_.get()) != nullptr) {
        // health_ was built on ownHistory_, so it goes first. A memory history does not pass the
        // cast and lives on over a stop and start.
        health_.reset();
        ownHistory_.reset();
    }
}

bool StatusPoller::pollOnce(const PollJob& job) {
    // A health record belongs to one address and key. When the key becomes known, say 0 turning
    // into 7, the record is rebuilt on the database instead of memory, if a database is named.
    if (!health_ || health_->Server() != job.server || healthKey_ != job.serverKey) {
        health_.reset();
        HealthHistory* history = history_;
        if (history == nullptr) {
            if (job.serverKey > 0 && !job.database.database.empty()) {
                ownHistory_ =
                    std::make_unique<StoredHealthHistory>(job.database, job.serverKey, job.server, events_);
            } else {
                ownHistory_ = std::make_unique<MemoryHealthHistory>();
            }
            history = ownHistory_.get();
        }
        health_ = std::make_unique<ServerHealth>(job.server, *history);
        healthKey_ = job.serverKey;
    }
    health_->SetLabel(job.name);
    std::error_code ec;
    if (job.lmutil.empty()) {
        return true;  // no status utility named: no polls
    }
    if (!std::filesystem::exists(job.lmutil, ec)) {
        // Not the server's fault: said once, and the health stays as it was.
        if (!missingReported_) {
            events_.error("StatusPoll: LMUTIL.EXEが見つかりません。(" + job.lmutil + ")");
            missingReported_ = true;
        }
        return true;
    }
    missingReported_ = false;
    std::unique_lock<std::mutex> utility;
    if (UtilityLock != nullptr) {
        utility = std::unique_lock(*UtilityLock, std::try_to_lock);
        if (!utility.owns_lock()) {
            return false;
        }
    }
    TCommandLineUnit runner;
    runner.Timeout = std::chrono::seconds(std::max(job.settings.timeout, 1));
    runner.Cancelled = [this] { return stopping_.load(); };
    const std::optional<std::string> output = runner.GrabStdOutStream(job.commandLine);
    if (utility.owns_lock()) {
        utility.unlock();
    }
    // A command cut short by Stop would look like a failed poll, so it must not reach Observe.
    if (stopping_.load()) {
        return true;  // ended by the stop request: no poll
    }
    PollOutcome outcome;
    outcome.timedOut = runner.TimedOut();
    outcome.ran = output.has_value() && !outcome.timedOut;
    if (output) {
        outcome.output = *output;
    }
    const TDateTime polled = clock_.now();
    if (outcome.ran && !job.infoCommandLine.empty()) {
        outcome.featureInfo = featureInfo(job, outcome.output, polled);
    }
    const std::vector<HealthNotice> notices = health_->Observe(outcome, polled, job.settings);
    if (job.pollOnly && health_->Reached()) {
        std::lock_guard lock(mutex_);
        // A worker that cannot keep up (its database away) keeps the latest polls: the
        // state they list is what the records are made to agree with.
        constexpr size_t kKept = 1000;
        if (outputs_.size() >= kKept) {
            outputs_.erase(outputs_.begin());
        }
        outputs_.push_back({polled, outcome.output});
    }
    if (job.debug) {
        events_.info("StatusPoll: " + job.server +
                     (outcome.timedOut ? " 時間切れ"
                      : outcome.ran    ? " 応答"
                                       : " 実行失敗"));
    }
    for (const HealthNotice& n : notices) {
        if (n.kind != HealthNotice::Kind::Expiry) {
            events_.error("StatusPoll: " + n.subject);
        }
    }
    if (Metrics != nullptr) {
        // Published before the mails below go out, so this poll's sent and failed counts show in
        // the text of the next.
        Metrics->SetStatusText(this, metricsText());
    }
    if (!notices.empty()) {
        if (SendNotices) {
            SendNotices(job, notices);
        } else {
            int failed = 0;
            sent_ += MailNotices(job, notices, events_, failed);
            failed_ += failed;
        }
    }
    const int64_t n = ++polls_;
    if (PollDone) {
        PollDone(n);
    }
    return true;
}

// The kept text is returned even when this poll's output needs no dates or the new run failed. If
// it was taken at 10:00:00, a poll at 10:59:59 uses it and one at 11:00:00 may ask again; so may
// one after the clock was set back.
std::string StatusPoller::featureInfo(const PollJob& job, const std::string& output, TDateTime now) {
    if (infoCommand_ != job.infoCommandLine) {
        info_.clear();
        infoTaken_.reset();
        infoCommand_ = job.infoCommandLine;
    }
    // Asked again only after kInfoMaxAgeSeconds, a failed run too: a utility that
    // cannot answer -i is not run twice a minute for nothing.
    const bool due = !infoTaken_ || now < *infoTaken_ || !(now < infoTaken_->addSeconds(kInfoMaxAgeSeconds));
    if (due && NeedsFeatureInfo(ParseServerStatus(output))) {
        infoTaken_ = now;
        TCommandLineUnit runner;
        runner.Timeout = std::chrono::seconds(std::max(job.settings.timeout, 1));
        runner.Cancelled = [this] { return stopping_.load(); };
        const std::optional<std::string> text = runner.GrabStdOutStream(job.infoCommandLine);
        if (text && !runner.TimedOut() && runner.ExitCode() == 0) {
            info_ = *text;  // a failed run keeps the dates of the last good one
        }
        ++infoRuns_;
    }
    return info_;
}

std::vector<StatusPoller::PolledOutput> StatusPoller::TakeOutputs() {
    std::lock_guard lock(mutex_);
    std::vector<PolledOutput> out;
    out.swap(outputs_);
    return out;
}

// Reads health_ without a lock, so it must stay on the poller thread. Before the first health
// record exists, the text holds just the two counters.
std::string StatusPoller::metricsText() const {
    std::string out = health_ ? health_->MetricsText() : std::string();
    out +=
        "# HELP kova_status_notices_sent_total Server health and expiry notices mailed since the service "
        "started.\n# TYPE kova_status_notices_sent_total counter\nkova_status_notices_sent_total " +
        std::to_string(sent_.load()) + "\n";
    out +=
        "# HELP kova_status_notices_failures_total Server health and expiry notices that could not be "
        "mailed since the service started.\n# TYPE kova_status_notices_failures_total counter\n"
        "kova_status_notices_failures_total " +
        std::to_string(failed_.load()) + "\n";
    return out;
}

// Settings and recipients are copied out first and the connection ends with the try block, so no
// transaction is open while the mail server is being waited for.
int StatusPoller::MailNotices(const PollJob& job, const std::vector<HealthNotice>& notices, EventSink& events,
                              int& failed) {
    SmtpSettings smtp;
    NoticeTemplate settings;
    std::vector<std::pair<std::string, std::string>> recipients;  // PRODUCT, EMAIL
    try {
        db::Attachment db;
        db.attach(job.database);
        db::Transaction read(db, {db::Access::Read});
        read.start();
        if (!ReadMailParams(db, read, smtp, settings)) {
            if (job.debug) {
                events.info("StatusPoll: メールの設定がありません");
            }
            return 0;
        }
        db::Statement q(db, read,
                        "select PRODUCT, EMAIL from PRODUCT where NOTICE = 1 and EMAIL is not null");
        for (q.execute(); !q.eof(); q.next()) {
            recipients.emplace_back(q.field("PRODUCT").asString(), q.field("EMAIL").asString());
        }
        q.close();
        read.commit();
    } catch (const std::exception& e) {
        // Without the database none can be mailed, so all count as failed: three notices add 3 and
        // 0 is returned.
        failed += static_cast<int>(notices.size());
        events.error("StatusPoll: " + messageChain(e));
        return 0;
    }
    std::vector<std::string> all;
    for (const auto& r : recipients) {
        all.push_back(r.second);
    }
    int sent = 0;
    for (const HealthNotice& n : notices) {
        std::vector<std::string> lists = all;
        if (n.kind == HealthNotice::Kind::Expiry) {
            // An expiry of feature "cad1" is looked up as "CAD1"; if that leads to a product with
            // recipients, they alone are written to. An unknown feature or a product without
            // recipients falls back to the full list.
            const auto product = job.products.find(toUpperAscii(n.feature));
            std::vector<std::string> own;
            for (const auto& r : recipients) {
                if (product != job.products.end() && r.first == product->second) {
                    own.push_back(r.second);
                }
            }
            if (!own.empty()) {
                lists = own;
            }
        }
        NoticeProduct to;
        to.email = joinAddresses(lists);
        if (to.email.empty()) {
            continue;
        }
        // Caught per notice, so one refused mail does not hold back the rest.
        try {
            SendMail(smtp, BuildNotice({settings.sender, n.subject, n.body}, to));
            ++sent;
            if (job.debug) {
                events.info("メールを送信しました To:" + to.email);
            }
        } catch (const std::exception& e) {
            ++failed;
            events.error("StatusPoll: メールを送信出来ませんでした To:" + to.email + ": " + messageChain(e));
        }
    }
    return sent;
}

}  // namespace kova::collector
