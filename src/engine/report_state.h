#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/datetime.h"
#include "engine/licence_helpers.h"
#include "engine/server_watch.h"
#include "engine/view_helpers.h"

namespace kova::engine {

// Settings of the current usage state report.
struct TStateSettings {
    std::vector<TLicensedProduct> products;  // one product row and line each, in this order
    bool includeRental = true;               // "借用数を含める"
    TDateTime now;
    TAliasList aliases;
    // Sessions released by hand (checkout key -> return time) whose check-in the
    // summary builder has not taken in yet: they show as returned at that time.
    std::map<int32_t, TDateTime> released;
    // The licence servers whose sessions count (LICSERVER keys); empty: every server.
    std::vector<int32_t> servers;
};

// A point of a stair-step line: the licences of the open sessions from `time` on.
struct TStatePoint {
    TDateTime time;
    int32_t level = 0;

    bool operator==(const TStatePoint&) const = default;
};

// One licence server's part of a product's figures.
struct TStateServerPart {
    TServerLabel server;
    int32_t inUse = 0;
    int32_t borrowed = 0;
    // What this server's latest poll told about the product's features.
    ExpiryFigure expiry;

    bool operator==(const TStateServerPart&) const = default;
};

struct TStateProduct {
    std::string name;
    int32_t inUse = 0;     // "使用数": licences of the open ordinary sessions, over every server
    int32_t borrowed = 0;  // "借用数": licences of the open borrowed sessions, over every server
    int32_t licence = 0;   // "保有数": licences owned (the site's) in force at now
    std::string memo;
    std::vector<TStatePoint> points;
    // Per server that had sessions of the product in the week read or whose latest poll
    // told about one of its features, by key: its part of inUse and borrowed (the parts
    // add up to them) and its features' expiry, reservations and queue.
    std::vector<TStateServerPart> servers;
    // Over the features of every chosen server that count for the product (SERVER_FEATURE
    // through PRODUCTLIST): days left to the earliest expiry, and the licences reserved
    // and requests queued, which are no user's session and count apart from inUse.
    ExpiryFigure expiry;
};

// A grid row: one open session.
struct TStateRow {
    std::string userPc;  // aliases applied
    std::string product;
    std::string state;  // "使用中" or "借用中"
    TDateTime start;
    std::string elapsed;         // FormatMinuteSpan(start, now)
    int64_t elapsedMinutes = 0;  // whole minutes between start and now (sort key)
    int32_t outKey = 0;
    std::string server;  // the name of the session's licence server
};

struct TStateResult {
    TDateTime axisMinimum;  // the day of now on the bottom axis: its 00:00
    TDateTime axisMaximum;  // and the next day's 00:00
    std::vector<TStateProduct> products;
    std::vector<TStateRow> rows;  // ordered by start time
    bool stopped = false;         // the run stopped at a stop request
    // The keys of `released` whose sessions the cache still holds open.
    std::vector<int32_t> pendingReleases;
    // Every licence server the cache knows (LICSERVER), by key.
    std::map<int32_t, TServerLabel> servers;
    // The present health of each chosen server with health rows; empty when the cache
    // has none.
    std::vector<ServerHealth> health;
};

// The figures, line points and open sessions of one product from its sessions in
// read order (placeholder users already substituted). Sets Display of the open ones.
void ComputeStateProduct(std::vector<SUseStatus>& sessions, TDateTime now, TStateProduct& product);

// Each server's part of a product's open sessions (as ComputeStateProduct left them),
// named from `servers` (a key it lacks gets an empty name).
[[nodiscard]] std::vector<TStateServerPart> StateServerParts(const std::vector<SUseStatus>& sessions,
                                                             const std::map<int32_t, TServerLabel>& servers);

// The whole report: sessions of every product since the restart key of a week ago; the
// licences owned in force at `now` (the cache's history, else the products' present
// counts); the servers' latest polls and health.
[[nodiscard]] TStateResult StateView(const TStateSettings& settings, const TReportSource& source);

}  // namespace kova::engine
