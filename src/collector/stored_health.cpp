/*
 * Remembers one server's health changes, sent expiry notices and feature figures in the database,
 * with a copy of the changes and notices in memory. The public methods get their connection
 * through store(), which returns null while the database is not to be used; a call that went
 * through ends in worked(), one that threw in failed(), which drops the connection and sets a
 * pause. That state has no lock, so the calls must all come from one thread.
 */
#include "collector/stored_health.h"

#include <exception>

#include "core/error.h"
#include "core/event_sink.h"
#include "db/health_store.h"

namespace kova::collector {

namespace {

// These names are what the rows hold, and itemOf reads them back: a change here must be made there
// too, or Latest skips the rows.
std::string itemName(HealthItem item) {
    switch (item) {
        case HealthItem::Server:
            return "SERVER";
        case HealthItem::Host:
            return "HOST";
        case HealthItem::VendorDaemon:
            return "VENDOR";
    }
    return {};
}

std::optional<HealthItem> itemOf(const std::string& name) {
    if (name == "SERVER") {
        return HealthItem::Server;
    }
    if (name == "HOST") {
        return HealthItem::Host;
    }
    if (name == "VENDOR") {
        return HealthItem::VendorDaemon;
    }
    return std::nullopt;
}

}  // namespace

StoredHealthHistory::StoredHealthHistory(db::ConnectParams database, int32_t serverKey, std::string server,
                                         EventSink& events)
    : database_(std::move(database)), serverKey_(serverKey), server_(std::move(server)), events_(events) {}

// store_ was built on db_, so it goes before the detach.
StoredHealthHistory::~StoredHealthHistory() {
    store_.reset();
    try {
        if (db_.connected()) {
            db_.detach();
        }
    } catch (const std::exception&) {
        db_.abortConnection();  // a connection already lost: nothing to end cleanly
    }
}

// May throw while attaching or checking, so it is called inside the callers' try blocks. The check
// is repeated until it has given an answer; a no is final for this object, and the connection is
// then closed.
db::HealthStore* StoredHealthHistory::store() {
    // After a failure at second 100, a call at 110 gets null and one at 130 connects again.
    if (available_ == Availability::No || (failing_ && std::chrono::steady_clock::now() < retry_)) {
        return nullptr;
    }
    if (!db_.connected()) {
        store_.reset();
        db_.attach(database_);
    }
    if (!store_) {
        store_ = std::make_unique<db::HealthStore>(db_);
    }
    if (available_ == Availability::Unknown) {
        if (!store_->available()) {
            available_ = Availability::No;
            events_.notice("StatusPoll: " + server_ +
                           " の稼働状況と有効期限通知はデータベースに保存されません"
                           "（データベースのバージョンが 1.14 より前です）。サービスの実行中だけ記憶します");
            store_.reset();
            db_.detach();
            return nullptr;
        }
        available_ = Availability::Yes;
    }
    return store_.get();
}

void StoredHealthHistory::failed(const std::exception& e) {
    if (!failing_) {
        events_.error("StatusPoll: " + server_ +
                      " の稼働状況をデータベースに保存出来ません: " + messageChain(e));
        failing_ = true;
    }
    retry_ = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The connection may be the fault: the next call opens a new one.
    store_.reset();
    if (db_.connected()) {
        try {
            db_.detach();
        } catch (const std::exception&) {
            db_.abortConnection();
        }
    }
}

// Called after the statement has run, not after the attach, since a new connection does not prove
// that saving works.
void StoredHealthHistory::worked() {
    if (failing_) {
        events_.notice("StatusPoll: " + server_ + " の稼働状況をデータベースに再び保存しています");
        failing_ = false;
    }
}

void StoredHealthHistory::RecordChange(const HealthChange& change) {
    memory_.RecordChange(change);
    try {
        if (db::HealthStore* s = store()) {
            s->record({serverKey_, change.since, itemName(change.item), change.name, change.up, change.text});
            worked();
        }
    } catch (const std::exception& e) {
        failed(e);
    }
}

bool StoredHealthHistory::ExpiryNoticeSent(const std::string& server, const std::string& feature,
                                           TDateTime expiry, int step) {
    // A yes from memory is final. A no may just mean that the notice was sent before this object
    // existed, so the database is asked; if it cannot be, the answer is false and the notice
    // counts as unsent.
    if (memory_.ExpiryNoticeSent(server, feature, expiry, step)) {
        return true;
    }
    try {
        if (db::HealthStore* s = store()) {
            const bool sent = s->expiryNoticeSent(serverKey_, feature, expiry, step);
            worked();
            return sent;
        }
    } catch (const std::exception& e) {
        failed(e);
    }
    return false;
}

void StoredHealthHistory::MarkExpiryNoticeSent(const std::string& server, const std::string& feature,
                                               TDateTime expiry, int step, TDateTime sent) {
    memory_.MarkExpiryNoticeSent(server, feature, expiry, step, sent);
    try {
        if (db::HealthStore* s = store()) {
            s->markExpiryNoticeSent(serverKey_, feature, expiry, step, sent);
            worked();
        }
    } catch (const std::exception& e) {
        failed(e);
    }
}

// Answers from the database alone: an empty result can mean no rows or no usable database. Rows
// with an item name unknown to itemOf are left out.
std::vector<HealthChange> StoredHealthHistory::Latest() {
    std::vector<HealthChange> out;
    try {
        if (db::HealthStore* s = store()) {
            for (const db::HealthRecord& r : s->latest(serverKey_)) {
                const std::optional<HealthItem> item = itemOf(r.item);
                if (item) {
                    out.push_back({server_, *item, r.name, r.up, r.changed, r.text});
                }
            }
            worked();
        }
    } catch (const std::exception& e) {
        failed(e);
    }
    return out;
}

// No copy goes to memory_: figures that arrive while the database is away are dropped.
void StoredHealthHistory::SaveFeatures(const std::vector<FeatureStatus>& features, TDateTime polled) {
    std::vector<db::FeatureRecord> rows;
    for (const FeatureStatus& f : features) {
        db::FeatureRecord r;
        r.serverKey = serverKey_;
        r.feature = f.feature;
        r.issued = f.issued;
        r.expiry = f.expiry;
        r.permanent = f.permanent;
        r.reserved = f.reserved;
        r.queued = f.queuedLicences;
        r.polled = polled;
        rows.push_back(std::move(r));
    }
    try {
        if (db::HealthStore* s = store()) {
            s->saveFeatures(serverKey_, rows);
            worked();
        }
    } catch (const std::exception& e) {
        failed(e);
    }
}

}  // namespace kova::collector
