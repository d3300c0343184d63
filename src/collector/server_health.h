#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "collector/server_status.h"
#include "core/datetime.h"

namespace kova::collector {

// The status poll's settings, section Correction of the service's settings file.
struct PollSettings {
    int interval = 60;                      // PollInterval, seconds; 0 = no polls
    int downPolls = 2;                      // DownPolls: polls a change must hold before it is mailed
    std::vector<int> expiryDays = {30, 7};  // ExpiryDays: days before an expiry a notice goes out
    int timeout = 30;  // PollTimeout, seconds: a status utility still running then is ended
};

// "30,7" → {30, 7}: whole non-negative numbers, blanks allowed, duplicates and
// anything else dropped, largest first. An empty text gives no steps (no notices).
std::vector<int> ParseExpiryDays(std::string_view text);

// What a health item is: the server as a whole (answered or not), one of its hosts (a
// triad has three), or one vendor daemon.
enum class HealthItem { Server, Host, VendorDaemon };

// A change of one item that held for DownPolls polls.
struct HealthChange {
    std::string server;  // the server as the poll names it: "27000@licsrv01"
    HealthItem item = HealthItem::Server;
    std::string name;  // the server, host or vendor daemon
    bool up = false;
    TDateTime since;   // the poll that first saw the new state
    std::string text;  // what the status utility said then
};

// Where the health changes and the expiry notices already sent are remembered. The
// monitor only talks to this interface: the in-memory history below forgets at every
// service start; the stored one (stored_health.h) keeps them in the database.
class HealthHistory {
  public:
    virtual ~HealthHistory();
    // A change that held: stored with its time and text.
    virtual void RecordChange(const HealthChange& change) = 0;
    // Whether the notice of `step` days before `expiry` went out for the feature.
    virtual bool ExpiryNoticeSent(const std::string& server, const std::string& feature, TDateTime expiry,
                                  int step) = 0;
    virtual void MarkExpiryNoticeSent(const std::string& server, const std::string& feature, TDateTime expiry,
                                      int step, TDateTime sent) = 0;
    // The changes that hold now, one per item: the state a new monitor starts from.
    virtual std::vector<HealthChange> Latest() { return {}; }
    // What a poll that reached the server told about its features.
    virtual void SaveFeatures(const std::vector<FeatureStatus>& features, TDateTime polled) {
        (void)features;
        (void)polled;
    }
};

class MemoryHealthHistory : public HealthHistory {
  public:
    void RecordChange(const HealthChange& change) override { changes_.push_back(change); }
    bool ExpiryNoticeSent(const std::string& server, const std::string& feature, TDateTime expiry,
                          int step) override;
    void MarkExpiryNoticeSent(const std::string& server, const std::string& feature, TDateTime expiry,
                              int step, TDateTime sent) override;
    const std::vector<HealthChange>& Changes() const { return changes_; }

  private:
    std::vector<HealthChange> changes_;
    std::set<std::tuple<std::string, std::string, int64_t, int>> sent_;
};

// A notice mail to send: Japanese subject and body, and for an expiry the feature, so
// that it can go to that product's recipients.
struct HealthNotice {
    enum class Kind { Down, Up, Expiry } kind = Kind::Down;
    std::string subject;
    std::string body;
    std::string feature;  // Expiry only
};

// How the poll went, besides what the utility printed.
struct PollOutcome {
    bool ran = false;       // the utility started and ended by itself
    bool timedOut = false;  // it was ended after PollTimeout
    std::string output;
    // What `lmstat -i` printed (the licence file's features and their expiry), for the
    // features whose detail lines in `output` give no expiry; empty when not asked.
    std::string featureInfo;
};

// The health of one licence server as its polls show it, in memory: per item the state
// last confirmed (items start as up), and the state a run of polls has seen since it
// differs. A change is confirmed, recorded in the history and mailed when it has held
// for DownPolls polls in a row; a poll that agrees with the confirmed state again ends
// the run, so a one-poll blip gives nothing. Not thread-safe: one poller feeds it.
class ServerHealth {
  public:
    // Items start from the changes the history holds (up when it holds none).
    ServerHealth(std::string server, HealthHistory& history);

    // One poll at `now`: updates every item and the figures, and returns the notices
    // due (changes confirmed by this poll, expiry steps reached).
    std::vector<HealthNotice> Observe(const PollOutcome& poll, TDateTime now, const PollSettings& settings);

    // The gauges of the last poll in the text exposition format (families with # HELP
    // and # TYPE): kova_server_up, kova_vendor_daemon_up, kova_licences_issued,
    // kova_licences_reserved, kova_licences_queued, kova_feature_expiry_timestamp_seconds,
    // kova_status_poll_timestamp_seconds, kova_status_poll_failures_total.
    std::string MetricsText() const;

    const std::string& Server() const { return server_; }
    // The `server` label of the figures: the server's name; empty gives the address.
    void SetLabel(std::string label) { label_ = std::move(label); }
    const ServerStatus& LastStatus() const { return last_; }
    // Whether the last poll reached the server.
    bool Reached() const { return reached_; }
    // The confirmed state of an item; nullopt for an item never seen.
    std::optional<bool> Confirmed(HealthItem item, const std::string& name) const;

  private:
    struct State {
        bool confirmed = true;
        int run = 0;  // polls in a row that saw !confirmed
        TDateTime runSince;
        std::string runText;
    };
    void observe(HealthItem item, const std::string& name, bool up, const std::string& text, TDateTime now,
                 int downPolls, std::vector<HealthNotice>& notices);
    void expiryNotices(TDateTime now, const PollSettings& settings, std::vector<HealthNotice>& notices);

    std::string server_;
    std::string label_;
    HealthHistory& history_;
    std::map<std::pair<HealthItem, std::string>, State> items_;
    ServerStatus last_;
    bool reached_ = false;
    std::string failure_;
    std::optional<TDateTime> lastPoll_;
    int64_t failures_ = 0;
};

// The server's name as the poll and the metrics call it: "PORT@HOST".
std::string ServerLabel(const std::string& port, const std::string& host);

}  // namespace kova::collector
