#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "collector/server_health.h"
#include "db/attachment.h"

namespace kova {
class EventSink;
}

namespace kova::db {
class HealthStore;
}

namespace kova::collector {

// The health history of one licence server (its LICSERVER key) in the database: each
// confirmed change a SERVER_HEALTH row, each expiry notice sent an EXPIRY_NOTICE row, and
// after each poll that reached the server its SERVER_FEATURE rows. It works through a
// connection of its own, opened at the first call, so that it never shares the worker's
// transactions; it belongs to the poller's thread.
//
// Everything is remembered in memory as well. When the database fails, that is reported
// once (until a call works again) and the memory answers instead: the polls' mails keep
// to their rules (one per change, one per expiry step) while the database is away, and
// the connection is tried again half a minute later. A database before schema 1.14 has no
// tables for it: said once, and the history stays in memory for good.
class StoredHealthHistory : public HealthHistory {
  public:
    StoredHealthHistory(db::ConnectParams database, int32_t serverKey, std::string server, EventSink& events);
    ~StoredHealthHistory() override;

    void RecordChange(const HealthChange& change) override;
    bool ExpiryNoticeSent(const std::string& server, const std::string& feature, TDateTime expiry,
                          int step) override;
    void MarkExpiryNoticeSent(const std::string& server, const std::string& feature, TDateTime expiry,
                              int step, TDateTime sent) override;
    std::vector<HealthChange> Latest() override;
    void SaveFeatures(const std::vector<FeatureStatus>& features, TDateTime polled) override;

    // Whether the tables are there (false also before the first call that reached the
    // database).
    bool Stored() const { return available_ == Availability::Yes; }

  private:
    enum class Availability { Unknown, Yes, No };
    // The store, attached and checked; null when the database is away or too old.
    db::HealthStore* store();
    void failed(const std::exception& e);
    void worked();

    db::ConnectParams database_;
    int32_t serverKey_;
    std::string server_;
    EventSink& events_;
    MemoryHealthHistory memory_;
    db::Attachment db_;
    std::unique_ptr<db::HealthStore> store_;
    Availability available_ = Availability::Unknown;
    bool failing_ = false;
    std::chrono::steady_clock::time_point retry_;  // while failing: no new try before it
};

}  // namespace kova::collector
