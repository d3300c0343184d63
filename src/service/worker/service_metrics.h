#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "collector/collection_pass.h"
#include "collector/metrics_text.h"
#include "core/datetime.h"

namespace kova::db {
class TDBModule;
}

namespace kova::collector {

// Licences of one feature held since the licence manager's last start.
struct FeatureUse {
    std::string feature;  // LM_LOG.PRODUCTCODE
    std::string product;  // LM_LOG.PRODUCT
    int64_t inUse = 0;
    int64_t borrowed = 0;
    // The licence server's name (LICSERVER.NAME), its `server` label; empty in a
    // database without servers or for a server not yet named.
    std::string server;
};

// The licences a site owns of a product and its notice threshold.
struct ProductLicence {
    std::string product;
    int64_t licence = 0;
    int64_t threshold = 0;
};

// What the database says about current use.
struct LiveUse {
    std::vector<FeatureUse> features;  // by server, feature, then product
    std::vector<ProductLicence> products;
    // The licence manager's newest start (LOG_LOG.PIDTIME) in Unix seconds, of all
    // servers; none without a stored start.
    std::optional<double> managerStart;
    // Each named server's newest start.
    std::map<std::string, double> serverStarts;
};

// Reads the current use from the database in a read transaction of its own: per
// server and feature the net count since that server's newest licence-manager start, counted per holder
// as the threshold notice counts it (CountInUse), the rows whose CONTENT holds
// "ACTIVATED" (borrowed licences) apart from the others. Throws on database errors.
LiveUse ReadLiveUse(db::TDBModule& dm);

// Everything the metrics endpoint shows, as the service's worker last published it.
struct MetricsState {
    LiveUse use;
    std::map<std::string, StatusTally> rowsByFeature;  // since the service started
    // The same for named servers: server name → feature → rows.
    std::map<std::string, std::map<std::string, StatusTally>> rowsByServer;
    // The passes of each named server since the service started (the figures above are
    // the whole service's).
    struct ServerPasses {
        std::optional<double> lastPassTime;
        std::optional<double> lastPassDuration;
        int64_t lines = 0;
        int64_t failures = 0;
    };
    std::map<std::string, ServerPasses> passes;
    std::optional<double> lastPassTime;      // Unix seconds, last committed pass
    std::optional<double> lastPassDuration;  // seconds, last pass whatever its end
    int64_t linesTotal = 0;
    int64_t failuresTotal = 0;
    std::optional<double> lastCorrectionTime;
    std::map<std::string, int64_t> correctionRecords;  // by STATUS
    int64_t mailSent = 0;
    int64_t mailFailures = 0;
    bool databaseUp = false;
};

// Where the log was handled up to: the file (device, inode) and the byte position.
struct LogPosition {
    std::string file;
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t bytes = 0;
};

// The state in the text exposition format 0.0.4, every family with # HELP and # TYPE,
// except kova_log_bytes_behind (BytesBehindText).
std::string FormatMetrics(const MetricsState& state);
// kova_log_bytes_behind for the log as it is now: its size minus the position handled,
// all of it when the file is another one than the position's; empty (no family) when
// nothing is known yet. Each server of `servers` (its name → its position) adds its
// sample labelled `server`.
std::string BytesBehindText(const std::optional<LogPosition>& handled,
                            const std::map<std::string, LogPosition>& servers = {});

// The metrics of a running service. The worker changes the state and publishes it
// after every pass, correction and connect; the HTTP threads read the published text
// under a short lock, so a scrape never waits for a pass and a pass never waits for a
// scrape.
class ServiceMetrics : public StatusMetricsSink {
  public:
    // Worker side. state() may be changed freely; Publish formats it and makes it
    // the text that scrapes return.
    MetricsState& state() { return state_; }
    // The unlabelled figure follows the [Log] server's log; with a server's name, that
    // server's labelled one (nullopt drops it: the server is gone).
    void SetHandledPosition(std::optional<LogPosition> position);
    void SetHandledPosition(const std::string& server, std::optional<LogPosition> position);
    void Publish();

    // Any thread: the current text of the endpoint.
    std::string Scrape() const;
    // Any thread: a status poller's families (source: the poller), appended to every
    // scrape; the families of several pollers are merged, each family once.
    void SetStatusText(std::string text) { SetStatusText(nullptr, std::move(text)); }
    void SetStatusText(const void* source, std::string text) override;

  private:
    MetricsState state_;  // worker only
    mutable std::mutex mutex_;
    std::shared_ptr<const std::string> text_;
    std::optional<LogPosition> handled_;
    std::map<std::string, LogPosition> servers_;
    std::map<const void*, std::shared_ptr<const std::string>> status_;
};

}  // namespace kova::collector
