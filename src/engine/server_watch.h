#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "engine/view_helpers.h"

namespace kova::db {
class Attachment;
class Transaction;
}  // namespace kova::db

namespace kova::engine {

// What a licence server's latest poll told about one feature (a SERVER_FEATURE row of
// the cache), with the product the feature counts for.
struct FeatureState {
    int32_t serverKey = 0;
    std::string feature;
    std::string product;  // PRODUCTLIST's display for the feature (letter case aside); empty when unlisted
    std::optional<int64_t> issued;
    std::optional<TDateTime> expiry;  // the earliest dated expiry, 00:00
    bool permanent = false;
    int64_t reserved = 0;
    int64_t queued = 0;
    TDateTime polled;
};

// Every SERVER_FEATURE row of the cache in the caller's transaction, by server and
// feature; empty for a cache without the table.
[[nodiscard]] std::vector<FeatureState> ReadFeatureStates(db::Attachment& cache,
                                                          db::Transaction& transaction);

// Whole days from the day of `now` to the day of `expiry`: 0 on the day itself,
// negative once it has passed.
[[nodiscard]] int32_t DaysLeft(TDateTime expiry, TDateTime now);

// How long a product (or one feature) stays licensed, over the features that count.
struct ExpiryFigure {
    std::optional<int32_t> daysLeft;  // to the earliest dated expiry of any of them
    bool permanent = false;           // none is dated and one at least has no expiry
    int64_t reserved = 0;             // licences reserved on the servers
    int64_t queued = 0;               // requests waiting in the servers' queues

    // Takes one feature in: the earlier expiry wins, reservations and queues add up.
    void add(const FeatureState& feature, TDateTime now);
    bool operator==(const ExpiryFigure&) const = default;
};

// The days left as a report shows them: the number, "無期限" for a licence without an
// expiry date, empty when no poll told.
[[nodiscard]] std::string ExpiryText(const ExpiryFigure& figure);

// The present state of one watched item of a server: its latest SERVER_HEALTH row.
struct HealthItem {
    std::string item;  // "SERVER", "HOST" or "VENDOR"
    std::string name;
    bool up = false;
    TDateTime changed;
    std::string text;

    bool operator==(const HealthItem&) const = default;
};

// A licence server's present health: up while each of its items is up.
struct ServerHealth {
    TServerLabel server;
    bool up = true;
    TDateTime changed;              // the latest change of any of its items
    std::vector<HealthItem> items;  // by item kind and name
};

// The latest health row of every item of each server, by server key; servers without
// health rows are left out, and so is every server when the cache has no such table.
// `chosen` (LICSERVER keys) narrows the servers; empty: every server.
[[nodiscard]] std::vector<ServerHealth> ReadServerHealth(db::Attachment& cache, db::Transaction& transaction,
                                                         const std::map<int32_t, TServerLabel>& servers,
                                                         const std::vector<int32_t>& chosen);

}  // namespace kova::engine
