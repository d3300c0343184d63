/*
 * Builds the current usage report: for each product the licences in use and borrowed at `now`, a
 * stair-step line, each server's part, and a grid of the open sessions. StateView reads the
 * sessions of every product in one query, deals them out to one list per product and rewrites each
 * list to the state it had at `now`. ComputeStateProduct then takes the totals and points from it,
 * StateServerParts splits the totals by server, and addFeatureFigures adds what the servers' polls
 * told. Each step rests on fields the earlier ones set, so their order matters.
 */
#include "engine/report_state.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include "db/statement.h"

namespace kova::engine {

// A positive Count marks a session as open and feeds the totals; the line comes from the checkout
// and check-in instants alone. With `now` at 11:00, a session of 2 licences from 9:00 to 10:00 and
// an open one of 1 licence from 9:30 give the changes +2, +1 and -2, so the levels 2, 3 and 1, and
// a last point of 1 at 11:00.
void ComputeStateProduct(std::vector<SUseStatus>& sessions, TDateTime now, TStateProduct& product) {
    product.inUse = 0;
    product.borrowed = 0;
    product.points.clear();
    // Keyed by time: changes at the same instant merge into one point, and the points come out in
    // time order whatever the order of the sessions.
    std::map<TDateTime, int32_t> changes;
    int32_t open = 0;
    for (auto& s : sessions) {
        if (s.Count > 0) {
            open += s.Licences;
            if (s.IsRental) {
                product.borrowed += s.Licences;
                s.Display = "借用中";
            } else {
                s.Display = "使用中";
            }
        }
        if (s.OutKey != 0) {
            changes[s.STime] += s.Licences;
        }
        // An InKey of 0 means not checked in. The -1 that StateView gives a released session
        // passes here, so the line falls at the release time.
        if (s.InKey != 0) {
            changes[s.ETime] -= s.Licences;
        }
    }
    product.inUse = open - product.borrowed;
    int32_t level = 0;
    product.points.reserve(changes.size() + 1);
    for (const auto& [time, change] : changes) {
        level += change;
        product.points.push_back({time, level});
    }
    // Carries the last level on to `now`; without sessions this is the only point, at level 0.
    product.points.push_back({now, level});
}

std::vector<TStateServerPart> StateServerParts(const std::vector<SUseStatus>& sessions,
                                               const std::map<int32_t, TServerLabel>& servers) {
    // Ordered by server key, and so is the returned vector; addFeatureFigures needs that order for
    // its binary search.
    std::map<int32_t, TStateServerPart> parts;
    for (const auto& s : sessions) {
        TStateServerPart& part = parts[s.ServerKey];
        // A key of 0 marks a part the lookup has just created, whose label is still to be filled
        // in.
        if (part.server.key == 0) {
            const auto known = servers.find(s.ServerKey);
            part.server = known == servers.end() ? TServerLabel{s.ServerKey, {}, {}} : known->second;
        }
        // A server with closed sessions only still gets its part, with both figures at 0.
        if (s.Count > 0) {
            (s.IsRental ? part.borrowed : part.inUse) += s.Licences;
        }
    }
    std::vector<TStateServerPart> out;
    out.reserve(parts.size());
    for (auto& [key, part] : parts) {
        out.push_back(std::move(part));
    }
    return out;
}

namespace {

bool chosenServer(const TStateSettings& settings, int32_t key) {
    return settings.servers.empty() ||
           std::find(settings.servers.begin(), settings.servers.end(), key) != settings.servers.end();
}

// Takes in the features of the product at position `at`: into the product's figures and
// into its server's part, adding a part for a server that had no session of it.
void addFeatureFigures(TStateProduct& product, const std::vector<FeatureState>& features, size_t at,
                       const TProductIndex& index, const TStateSettings& settings,
                       const std::map<int32_t, TServerLabel>& servers) {
    for (const FeatureState& f : features) {
        if (f.product.empty() || !chosenServer(settings, f.serverKey)) {
            continue;
        }
        // One product name can map to several positions, so a feature is taken in when `at` is
        // among them.
        const std::vector<size_t>& positions = index.find(f.product);
        if (std::find(positions.begin(), positions.end(), at) == positions.end()) {
            continue;
        }
        product.expiry.add(f, settings.now);
        auto part = std::find_if(product.servers.begin(), product.servers.end(),
                                 [&](const TStateServerPart& s) { return s.server.key == f.serverKey; });
        if (part == product.servers.end()) {
            const auto known = servers.find(f.serverKey);
            TStateServerPart added;
            added.server = known == servers.end() ? TServerLabel{f.serverKey, {}, {}} : known->second;
            // Inserting by key keeps the vector sorted for the next search: with parts for servers
            // 2 and 7, one for 5 goes between them.
            part = product.servers.insert(
                std::lower_bound(product.servers.begin(), product.servers.end(), f.serverKey,
                                 [](const TStateServerPart& s, int32_t key) { return s.server.key < key; }),
                std::move(added));
        }
        part->expiry.add(f, settings.now);
    }
}

}  // namespace

TStateResult StateView(const TStateSettings& settings, const TReportSource& source) {
    TStateResult result;
    result.servers = ReadServerLabels(source.cache, source.transaction);
    result.health = ReadServerHealth(source.cache, source.transaction, result.servers, settings.servers);
    const db::LicenceHistory history = db::LicenceHistory::read(source.cache, source.transaction);
    const std::vector<FeatureState> features = ReadFeatureStates(source.cache, source.transaction);
    result.axisMinimum = settings.now.date();
    result.axisMaximum = result.axisMinimum.addDays(1);

    // 168 hours are seven days. The key found is the lower bound of OUTKEY in the query below.
    const int32_t key = FindRestartLogKey(source.cache, source.transaction, settings.now.addHours(-168));
    // A stop at this point leaves a result with servers, health and axis but no products.
    if (source.monitor.stopRequested()) {
        result.stopped = true;
        return result;
    }
    // One read for every product. Of the sessions since the restart key, those that end
    // before the week leave the counts of now unchanged and are not read: the open
    // ones and those checked out or in from a week ago on are.
    SqlCondition names;
    std::vector<std::string> productNames;
    for (const auto& licensed : settings.products) {
        productNames.push_back(licensed.name);
    }
    const std::string products = ProductCondition("P", productNames, names);
    double share = 1.0;
    const bool narrow = NarrowToPeriod(source, settings.now.addHours(-168), settings.now, &share);
    TRangeFilter chosen;
    chosen.servers = settings.servers;
    const std::string servers = chosen.WhereServers();
    // Read in any order; each product's sessions are put in key order below.
    const std::string sql = "SELECT " + std::string(kSessionColumns) + " FROM LOG_SUMMARY\n" + "WHERE (" +
                            products + ") AND (OUTKEY >= :OUTKEY)\n" +
                            (narrow ? std::string(kReachesPeriod) + "\n" : std::string()) +
                            (servers.empty() ? std::string() : "AND " + servers + "\n") +
                            (settings.includeRental ? "AND (RENTAL >= 0)\n" : "AND (RENTAL = 0)\n");
    auto bind = [&](db::Statement& q) {
        names.bind(q);
        q.set("OUTKEY", key);
        // The parameter is set under the same condition that puts kReachesPeriod into the query
        // text.
        if (narrow) {
            q.set("FROMTIME", settings.now.addHours(-168));
        }
    };
    const TProductIndex index(productNames);
    std::vector<std::vector<SUseStatus>> read(settings.products.size());
    size_t reached = 0;  // products up to the last one whose sessions were read
    TProgressCounter progress(source.monitor, 10000);
    if (!ReadSessions(
            source, sql, bind, progress,
            [&](SUseStatus&& s) {
                const std::vector<size_t>& at = index.find(s.Product);
                // The session goes to every position its product name maps to: copied for all but
                // the last, moved into the last. An earlier move would leave the later positions
                // an emptied session.
                for (size_t i = 0; i < at.size(); ++i) {
                    reached = std::max(reached, at[i] + 1);
                    if (i + 1 < at.size()) {
                        read[at[i]].push_back(s);
                    } else {
                        read[at[i]].push_back(std::move(s));
                    }
                }
            },
            share)) {
        // As a reading product by product would have left it: the products before the
        // one being read when the request came.
        result.stopped = true;
    }
    // After a stop, the products from `reached` on are left out altogether rather than shown with
    // zeros.
    const size_t shown = result.stopped ? reached : settings.products.size();
    for (size_t p = 0; p < shown; ++p) {
        const auto& licensed = settings.products[p];
        std::vector<SUseStatus>& sessions = read[p];
        // This order also settles the grid: rows of one product that start in the same second keep
        // it through the stable sort at the end.
        std::sort(sessions.begin(), sessions.end(),
                  [](const SUseStatus& a, const SUseStatus& b) { return a.IdKey < b.IdKey; });
        // The state at `now`, also a moment in the past: a session that started later
        // did not exist yet, one closed later was still open.
        std::erase_if(sessions, [&](const SUseStatus& s) { return settings.now < s.STime; });
        // With `now` at 10:00, a session held from 9:00 to 11:00 becomes open again. Clearing
        // InKey keeps the line from falling at a check-in still to come, and a Count of at least 1
        // brings the session into the totals and the grid. Denied ones stay as read.
        for (auto& s : sessions) {
            if (s.InKey != 0 && settings.now < s.ETime && !s.IsDenied) {
                s.InKey = 0;
                s.ETime = TDateTime();
                s.Count = std::max(s.Count, 1);
            }
        }
        // Comes after the reopening above, because it takes only sessions whose InKey is 0, and
        // that step may just have set it so.
        for (auto& s : sessions) {
            const auto released = settings.released.find(s.OutKey);
            if (s.Count > 0 && s.InKey == 0 && released != settings.released.end()) {
                // Closed as the summary builder will close it with the release's record.
                s.Count = 0;
                s.InKey = -1;
                s.ETime = released->second;
                result.pendingReleases.push_back(s.OutKey);
            }
        }
        source.monitor.show("集計中・・・・");
        TStateProduct product{
            licensed.name, 0,  0,  history.at(licensed.name, settings.now, licensed.licence),
            licensed.memo, {}, {}, {}};
        // Must run before the rows are made, since it sets the Display they show.
        ComputeStateProduct(sessions, settings.now, product);
        product.servers = StateServerParts(sessions, result.servers);
        addFeatureFigures(product, features, p, index, settings, result.servers);
        for (const auto& s : sessions) {
            if (s.Count > 0) {
                // Sessions that start after `now` are already gone, so the span runs forward; the
                // division cuts it to whole minutes, 125 seconds giving 2.
                result.rows.push_back({ApplyAliases(s.GetUserPC(), settings.aliases), s.Product, s.Display,
                                       s.STime, FormatMinuteSpan(s.STime, settings.now),
                                       std::llabs(TDateTime::millisecondsBetween(s.STime, settings.now)) /
                                           TDateTime::msPerMinute,
                                       s.OutKey, ServerName(result.servers, s.ServerKey)});
            }
        }
        result.products.push_back(std::move(product));
        // Drops the sessions of a finished product before the next one is worked on.
        sessions = {};
    }
    // The grid ends sorted by its start column, which shows whole seconds.
    std::stable_sort(result.rows.begin(), result.rows.end(), [](const TStateRow& a, const TStateRow& b) {
        // Starts of 9:00:05.200 and 9:00:05.900 count as equal here, so those rows stay in product
        // order and, within a product, in key order.
        return a.start.milliseconds() / 1000 < b.start.milliseconds() / 1000;
    });
    return result;
}

}  // namespace kova::engine
