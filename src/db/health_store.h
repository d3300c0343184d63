#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/datetime.h"

namespace kova::db {

class Attachment;

// One change of a licence server's health that held (a SERVER_HEALTH row).
struct HealthRecord {
    int32_t serverKey = 0;
    TDateTime changed;  // the poll that first saw the new state
    // "SERVER" (the server answered or not), "HOST" (one of its hosts) or "VENDOR" (one
    // vendor daemon).
    std::string item;
    std::string name;  // the server, host or vendor daemon
    bool up = false;
    std::string text;  // what the status utility said then

    bool operator==(const HealthRecord&) const = default;
};

// What a server's last poll told about one feature (a SERVER_FEATURE row).
struct FeatureRecord {
    int32_t serverKey = 0;
    std::string feature;
    std::optional<int64_t> issued;    // "Total of N licenses issued"; none when uncounted
    std::optional<TDateTime> expiry;  // the earliest dated expiry, 00:00
    bool permanent = false;           // a licence without an expiry date
    int64_t reserved = 0;
    int64_t queued = 0;
    TDateTime polled;

    bool operator==(const FeatureRecord&) const = default;
};

// SERVER_HEALTH, SERVER_FEATURE and EXPIRY_NOTICE: the servers' health changes and the expiry notices
// sent, so that they outlast the service. Each call works in a transaction of its own
// and commits it. On a database before schema 1.14 available() is false and the other
// calls throw.
class HealthStore {
  public:
    explicit HealthStore(Attachment& db);

    bool available();
    void record(const HealthRecord& change);
    // The present state of each item of the server: its latest change, by item and name.
    std::vector<HealthRecord> latest(int32_t serverKey);
    // The server's changes from `from` on, oldest first.
    std::vector<HealthRecord> history(int32_t serverKey, TDateTime from);

    // Replaces the server's feature rows with those of its latest poll (one unit of work).
    void saveFeatures(int32_t serverKey, const std::vector<FeatureRecord>& features);
    // The feature rows of every server, by server and feature.
    std::vector<FeatureRecord> features();

    bool expiryNoticeSent(int32_t serverKey, const std::string& feature, TDateTime expiry, int step);
    // Remembers the notice; a second mark of the same notice changes nothing.
    void markExpiryNoticeSent(int32_t serverKey, const std::string& feature, TDateTime expiry, int step,
                              TDateTime sent);

  private:
    Attachment& db_;
};

}  // namespace kova::db
