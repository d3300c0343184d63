#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "collector/server_health.h"
#include "db/attachment.h"

namespace kova {
class Clock;
class EventSink;
}  // namespace kova

namespace kova::collector {

class StatusMetricsSink;

// What the poller needs to know, handed over by the service whenever it reads its
// settings.
struct PollJob {
    PollSettings settings;
    std::string lmutil;       // the status utility; no polls while it does not exist
    std::string commandLine;  // the command template with its placeholders replaced
    // The same command asking for the licence file's features (`lmstat -i`), for the
    // expiry dates that `lmstat -a` prints only for features in use; empty: not asked.
    std::string infoCommandLine;
    std::string server;  // "PORT@HOST", the server's address in mails and its health record
    // The server's name (LICSERVER.NAME), its `server` label in the metrics; empty: the
    // address.
    std::string name;
    // The server's LICSERVER key: its health, expiry notices and features are stored
    // under it. 0 (not known yet): remembered in memory only.
    int32_t serverKey = 0;
    // A server without a readable log: the worker collects its use from the polls, so
    // each poll that reached the server is kept for it (TakeOutputs).
    bool pollOnly = false;
    bool debug = false;  // information events
    // The server database, for the mail settings and the recipients of the notices.
    db::ConnectParams database;
    // Upper-case feature code → product display name (PRODUCTLIST).
    std::map<std::string, std::string> products;
};

// The status poll of one licence server, on a thread of its own so that a poll never
// delays a collection pass and a pass never delays a poll. Every PollInterval seconds
// it runs the status utility through the command runner, ended after PollTimeout (a
// hung utility counts as a failed poll), feeds the output to the server's health and
// publishes the figures. One thread, one poll at a time: a poll that outlasts the
// interval is followed by the next at once, never by two. The notices a poll makes due
// are mailed on the same thread, through their own connection to the database (the
// worker's connections stay the worker's), so a slow mail server delays only polls.
class StatusPoller {
  public:
    // Without a history given, each server's health is kept in the database under its
    // key (StoredHealthHistory, on the poller's own connection).
    explicit StatusPoller(EventSink& events, const Clock& clock, HealthHistory* history = nullptr);
    ~StatusPoller();
    StatusPoller(const StatusPoller&) = delete;
    StatusPoller& operator=(const StatusPoller&) = delete;

    // Any thread. A change of the server or of the interval takes effect at once; a
    // new server (or its key once known) starts a new health record.
    void Configure(PollJob job);
    // Starts and stops the thread; Stop ends a running status utility. Safe to call twice.
    void Start();
    void Stop();

    // Set before Start: where the figures go (may stay null), how notices are sent
    // (by default mailed with the threshold notice's settings), and a hook called on
    // the poller's thread after each poll with its number.
    StatusMetricsSink* Metrics = nullptr;
    std::function<void(const PollJob&, const std::vector<HealthNotice>&)> SendNotices;
    std::function<void(int64_t)> PollDone;
    // Held while the status utility runs, shared with the correction, so that the two
    // never ask the server at once. The poller only tries it: while the correction
    // holds it, the poll waits a moment and tries again.
    std::mutex* UtilityLock = nullptr;

    // A poll-only server's polls that reached it since the last call, oldest first: the
    // poll's time and what the utility printed. Any thread.
    struct PolledOutput {
        TDateTime polled;
        std::string output;
    };
    std::vector<PolledOutput> TakeOutputs();

    int64_t Polls() const { return polls_.load(); }
    int64_t NoticesSent() const { return sent_.load(); }
    int64_t NoticesFailed() const { return failed_.load(); }
    // How often `lmstat -i` was run for expiry dates that `lmstat -a` did not give.
    int64_t InfoRuns() const { return infoRuns_.load(); }

    // Mails the notices: MAILPARAMS for the connection and the sender, the recipients
    // of every product with notices on (PRODUCT.NOTICE = 1 and an EMAIL), an expiry
    // notice only to those of the feature's product when it has any. Returns the
    // number sent; failures are reported to events and counted in `failed`.
    static int MailNotices(const PollJob& job, const std::vector<HealthNotice>& notices, EventSink& events,
                           int& failed);

  private:
    void run();
    // False when the utility was busy with the correction and no poll ran.
    bool pollOnce(const PollJob& job);
    std::string metricsText() const;
    // The `lmstat -i` output for a poll whose `lmstat -a` output leaves a feature
    // without an expiry date: the kept one while it is fresh, else asked anew (poller
    // thread only); empty when none is needed or known.
    std::string featureInfo(const PollJob& job, const std::string& output, TDateTime now);

    EventSink& events_;
    const Clock& clock_;
    HealthHistory* history_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    PollJob job_;
    std::vector<PolledOutput> outputs_;
    bool configured_ = false;
    bool stop_ = false;
    uint64_t generation_ = 0;  // counts the changes of server or interval
    std::atomic<bool> stopping_{false};
    std::thread thread_;

    // Poller thread only.
    std::unique_ptr<HealthHistory> ownHistory_;
    std::unique_ptr<ServerHealth> health_;
    int32_t healthKey_ = 0;
    bool missingReported_ = false;
    // The last `lmstat -i` output and when it was taken: the licence file changes
    // rarely, so it is asked again only after kInfoMaxAge (or for another command).
    std::string info_;
    std::string infoCommand_;
    std::optional<TDateTime> infoTaken_;
    static constexpr int64_t kInfoMaxAgeSeconds = 3600;
    std::atomic<int64_t> infoRuns_{0};

    std::atomic<int64_t> polls_{0};
    std::atomic<int64_t> sent_{0};
    std::atomic<int64_t> failed_{0};
};

}  // namespace kova::collector
