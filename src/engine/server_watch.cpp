/*
 * Reads what the cache holds about licence servers and condenses it for display. One path turns
 * SERVER_FEATURE rows into feature states with their product names; ExpiryFigure::add folds such
 * states into one figure through DaysLeft, and ExpiryText words the result. The other path takes
 * the newest SERVER_HEALTH row of each item and groups these into one health record per server.
 * Both readers work in the caller's transaction and return an empty list when their table is
 * absent.
 */
#include "engine/server_watch.h"

#include <algorithm>
#include <unordered_map>

#include "core/text.h"
#include "db/statement.h"

namespace kova::engine {

namespace {

// Asks the database catalogue first, so that a cache without the table yields an empty result
// instead of a failed query.
bool hasTable(db::Attachment& cache, db::Transaction& transaction, const char* table) {
    db::Statement q(cache, transaction, "select 1 from RDB$RELATIONS where RDB$RELATION_NAME = :T");
    q.set("T", std::string(table));
    q.execute();
    const bool found = !q.eof();
    q.close();
    return found;
}

// For a text of blanks only, find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole
// text is erased.
std::string trimmed(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

}  // namespace

std::vector<FeatureState> ReadFeatureStates(db::Attachment& cache, db::Transaction& transaction) {
    std::vector<FeatureState> out;
    if (!hasTable(cache, transaction, "SERVER_FEATURE")) {
        return out;
    }
    // The features are few (one row per server and feature): the product list is
    // matched here, without regard to letter case, as the collector matches it.
    std::unordered_map<std::string, std::string> products;
    {
        db::Statement list(cache, transaction, "select CODE, DISPLAY from PRODUCTLIST");
        for (list.execute(); !list.eof(); list.next()) {
            const db::Field& display = list.field("DISPLAY");
            // A code without a display name is not entered, so its features keep an empty product,
            // just like unlisted ones.
            if (!display.isNull() && !display.asString().empty()) {
                products[toUpperAscii(trimmed(list.field("CODE").asString()))] = display.asString();
            }
        }
    }
    db::Statement q(cache, transaction,
                    "select SERVERKEY, FEATURE, ISSUED, EXPIRY, PERMANENT, RESERVED, QUEUED, POLLED\n"
                    "from SERVER_FEATURE order by SERVERKEY, FEATURE");
    for (q.execute(); !q.eof(); q.next()) {
        FeatureState f;
        f.serverKey = q.field("SERVERKEY").asInt();
        f.feature = q.field("FEATURE").asString();
        if (const auto p = products.find(toUpperAscii(trimmed(f.feature))); p != products.end()) {
            f.product = p->second;
        }
        // A NULL count stays unset, which keeps "not told" apart from a count of 0.
        if (const db::Field& issued = q.field("ISSUED"); !issued.isNull()) {
            f.issued = issued.asInt64();
        }
        if (const db::Field& expiry = q.field("EXPIRY"); !expiry.isNull()) {
            f.expiry = expiry.asDateTime().date();
        }
        f.permanent = q.field("PERMANENT").asInt() != 0;
        f.reserved = q.field("RESERVED").asInt64();
        f.queued = q.field("QUEUED").asInt64();
        f.polled = q.field("POLLED").asDateTime();
        out.push_back(std::move(f));
    }
    return out;
}

// Half a day is added away from zero before the truncating division, which rounds to the nearest
// day. Midnights 23 hours apart give (23 + 12) / 24 = 1, where plain division would give 0; -25
// hours gives -37 / 24 = -1.
int32_t DaysLeft(TDateTime expiry, TDateTime now) {
    const int64_t ms = TDateTime::millisecondsBetween(now.date(), expiry.date());
    // Both are midnights; the division is exact but for a change of the clock's offset.
    return static_cast<int32_t>((ms + (ms < 0 ? -TDateTime::msPerDay / 2 : TDateTime::msPerDay / 2)) /
                                TDateTime::msPerDay);
}

// The outcome does not depend on the order of the calls: a dated expiry outranks a permanent one
// whichever comes first. Permanent, then 30 days, then 12 days ends at 12 with permanent false; a
// further permanent feature changes nothing but the sums.
void ExpiryFigure::add(const FeatureState& feature, TDateTime now) {
    if (feature.expiry) {
        const int32_t days = DaysLeft(*feature.expiry, now);
        daysLeft = daysLeft ? std::min(*daysLeft, days) : days;
        permanent = false;
    } else if (feature.permanent && !daysLeft) {
        permanent = true;
    }
    reserved += feature.reserved;
    queued += feature.queued;
}

// A figure of 0 or below is still printed as a number, because the test is whether a day count
// exists, not its value.
std::string ExpiryText(const ExpiryFigure& figure) {
    if (figure.daysLeft) {
        return std::to_string(*figure.daysLeft);
    }
    return figure.permanent ? std::string("無期限") : std::string();
}

std::vector<ServerHealth> ReadServerHealth(db::Attachment& cache, db::Transaction& transaction,
                                           const std::map<int32_t, TServerLabel>& servers,
                                           const std::vector<int32_t>& chosen) {
    std::vector<ServerHealth> out;
    if (!hasTable(cache, transaction, "SERVER_HEALTH")) {
        return out;
    }
    // The last change of each item stands (by time, then by key): only those rows are
    // read, so the state page's minute refresh does not grow with the years of history.
    std::map<int32_t, std::map<std::pair<std::string, std::string>, HealthItem>> latest;
    db::Statement q(cache, transaction,
                    "select SERVERKEY, ITEM, NAME, UP, CHANGED, TEXT from SERVER_HEALTH H\n"
                    "where not exists (select 1 from SERVER_HEALTH L where L.SERVERKEY = H.SERVERKEY\n"
                    "  and L.ITEM = H.ITEM and L.NAME = H.NAME\n"
                    "  and (L.CHANGED > H.CHANGED or (L.CHANGED = H.CHANGED and L.IDKEY > H.IDKEY)))\n"
                    "order by SERVERKEY, CHANGED, IDKEY");
    for (q.execute(); !q.eof(); q.next()) {
        const int32_t key = q.field("SERVERKEY").asInt();
        if (!chosen.empty() && std::find(chosen.begin(), chosen.end(), key) == chosen.end()) {
            continue;
        }
        HealthItem h;
        h.item = trimmed(q.field("ITEM").asString());
        h.name = q.field("NAME").asString();
        h.up = q.field("UP").asInt() != 0;
        h.changed = q.field("CHANGED").asDateTime();
        const db::Field& text = q.field("TEXT");
        h.text = text.isNull() ? std::string() : text.asString();
        // The key copies both strings before the assignment moves h away. Should two rows share a
        // key once ITEM is trimmed, the later one stands, thanks to the query's order by CHANGED
        // and IDKEY.
        latest[key][{h.item, h.name}] = std::move(h);
    }
    q.close();
    for (auto& [key, items] : latest) {
        ServerHealth s;
        const auto label = servers.find(key);
        // A server missing from the label map is still reported, with its key and empty label
        // texts.
        s.server = label == servers.end() ? TServerLabel{key, {}, {}} : label->second;
        for (auto& [id, item] : items) {
            s.up = s.up && item.up;
            // The first item sets the time unconditionally, so the default value of changed never
            // competes; this needs the test to run before the push_back. HOST up since 09:00 and
            // VENDOR down since 10:30 make the server down, changed 10:30.
            if (s.items.empty() || s.changed < item.changed) {
                s.changed = item.changed;
            }
            s.items.push_back(std::move(item));
        }
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace kova::engine
