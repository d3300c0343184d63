/*
 * Builds the text that a metrics scrape returns, in the Prometheus exposition format. ReadLiveUse
 * takes the current use from the database, FormatMetrics renders a whole state as text, and
 * Publish swaps that text in for later scrapes. Scrape joins the published text with the log lag,
 * measured at the moment of the scrape, and with the texts handed in by the status sources. The
 * mutex guards the published text, the handled positions and the status texts. Publish reads
 * state_ before it takes that mutex, so state_ must not be changed by another thread meanwhile.
 */
#include "service/worker/service_metrics.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <functional>
#include <utility>

#include "collector/notice_mail.h"
#include "collector/usage_store.h"
#include "core/datetime.h"
#include "db/statement.h"
#include "db/tdbmodule.h"
#include "db/transaction_guard.h"

namespace kova::collector {

namespace {

// Writes a family that has at most one sample, without labels. The family is declared even when
// the value is empty, so a figure not known yet shows as a header without a sample instead of a
// misleading 0.
void single(std::string& out, std::string_view name, std::string_view help, std::string_view type,
            std::optional<double> value) {
    AppendMetricFamily(out, name, help, type);
    if (value) {
        AppendMetricSample(out, name, {}, *value);
    }
}

}  // namespace

// Everything is read in one transaction and returned only after its commit, so an exception leaves
// the caller without a half-filled result. When LOG_LOG has no rows there are no starts, and then
// features, serverStarts and managerStart stay empty while the products are still filled.
LiveUse ReadLiveUse(db::TDBModule& dm) {
    LiveUse use;
    // A read of its own, ended before the figures are returned; one that throws is
    // rolled back by the guard.
    db::TransactionGuard work(dm.dbLocal, {db::Access::Read});
    db::Transaction& read = work.transaction();
    {
        db::Statement q(dm.dbLocal, read, "select PRODUCT, LICENCE, THRESHOLD from PRODUCT order by PRODUCT");
        for (q.execute(); !q.eof(); q.next()) {
            use.products.push_back({q.field("PRODUCT").asString(), q.field("LICENCE").asInt64(),
                                    q.field("THRESHOLD").asInt64()});
        }
    }
    // Each server since its own newest start; a database without servers has one.
    struct Start {
        // Empty when LOG_LOG has no SERVERKEY column; the usage query then leaves out its server
        // condition.
        std::optional<int32_t> key;
        std::string name;
        TDateTime since;
    };
    std::vector<Start> starts;
    if (HasColumn(dm.dbLocal, read, "LOG_LOG", "SERVERKEY")) {
        // The left join keeps a server whose key has no LICSERVER row; its null name becomes an
        // empty one, and its figures then go out without a server label. NAME is wrapped in max()
        // because a grouped query may select only grouped or aggregated columns.
        db::Statement last(dm.dbLocal, read,
                           "select g.SERVERKEY, max(s.NAME), max(g.PIDTIME) from LOG_LOG g "
                           "left join LICSERVER s on s.SERVERKEY = g.SERVERKEY group by g.SERVERKEY "
                           "order by g.SERVERKEY");
        for (last.execute(); !last.eof(); last.next()) {
            starts.push_back({last.field(0).asInt(), last.field(1).isNull() ? "" : last.field(1).asString(),
                              last.field(2).asDateTime()});
        }
    } else {
        db::Statement last(dm.dbLocal, read, "select first 1 PIDTIME from LOG_LOG order by PIDTIME desc");
        last.execute();
        if (!last.eof()) {
            starts.push_back({std::nullopt, "", last.field("PIDTIME").asDateTime()});
        }
    }
    // Without a LICENCES column the query selects the constant 1 under the same name, so each row
    // counts as one licence and the reading code stays the same.
    const bool counted = HasColumn(dm.dbLocal, read, "LM_LOG", "LICENCES");
    for (const Start& start : starts) {
        const double unix = LocalToUnixSeconds(start.since);
        // Keeps the newest start of all servers. For the first one value_or falls back to the
        // start itself: starts of 100, 300 and 200 give 100, 300 and 300.
        use.managerStart = std::max(use.managerStart.value_or(unix), unix);
        if (!start.name.empty()) {
            use.serverStarts[start.name] = unix;
        }
        // The rows of each feature go through the threshold notice's own count, in
        // event order, so that both tell the same number.
        struct Rows {
            std::vector<UsageChange> ordinary;
            std::vector<UsageChange> borrowed;
        };
        // Declared inside the loop so that rows of two servers with the same feature are never
        // counted together.
        std::map<std::pair<std::string, std::string>, Rows> byFeature;
        // Only rows later than the server's start count towards the use, as the counting begins
        // afresh there. The :SERVERKEY parameter exists in the text only when the start has a key,
        // so the binding below must test the same condition.
        db::Statement q(dm.dbLocal, read,
                        std::string("select PRODUCTCODE, PRODUCT, USERPC, COUNTER, CONTENT, ") +
                            (counted ? "LICENCES" : "1") +
                            " as LICENCES from LM_LOG where LOGTIME > :LOGTIME and COUNTER <> 0 " +
                            (start.key ? "and SERVERKEY = :SERVERKEY " : "") + "order by LOGKEY");
        q.set("LOGTIME", start.since);
        if (start.key) {
            q.set("SERVERKEY", *start.key);
        }
        for (q.execute(); !q.eof(); q.next()) {
            Rows& rows = byFeature[{q.field("PRODUCTCODE").asString(), q.field("PRODUCT").asString()}];
            // This is a substring test, so a content holding DEACTIVATED lands in the borrowed
            // rows as well as one holding ACTIVATED. Both lists are counted separately, which
            // keeps borrowed licences out of the ordinary figure.
            const bool lent = q.field("CONTENT").asString().find("ACTIVATED") != std::string::npos;
            (lent ? rows.borrowed : rows.ordinary)
                .push_back({q.field("USERPC").asString(), q.field("COUNTER").asInt64(),
                            q.field("LICENCES").asInt64()});
        }
        for (const auto& [key, rows] : byFeature) {
            use.features.push_back({key.first, key.second, CountLicencesInUse(rows.ordinary),
                                    CountLicencesInUse(rows.borrowed), start.name});
        }
    }
    // Each Statement declared above lives in an inner scope, so all of them are gone before the
    // transaction ends.
    work.commit();
    return use;
}

// Depends on its argument alone and takes no lock. The format wants all samples of a family
// together below its header, which is why the same lists are walked once per family rather than
// once in total.
std::string FormatMetrics(const MetricsState& s) {
    std::string out;
    // Only an estimate to spare reallocations; a longer text still fits.
    out.reserve(4096 + 160 * s.use.features.size());

    AppendMetricFamily(out, "kova_licences_in_use",
                       "Licences of a feature in use (not borrowed) since the licence manager's last start.",
                       "gauge");
    // A named server's figures carry its name; those of a database without servers do
    // not, as before.
    const auto featureSample = [&out](const char* name, const FeatureUse& f, int64_t value) {
        if (f.server.empty()) {
            AppendMetricSample(out, name, {{"feature", f.feature}, {"product", f.product}},
                               static_cast<double>(value));
        } else {
            AppendMetricSample(out, name,
                               {{"server", f.server}, {"feature", f.feature}, {"product", f.product}},
                               static_cast<double>(value));
        }
    };
    for (const auto& f : s.use.features) {
        featureSample("kova_licences_in_use", f, f.inUse);
    }
    AppendMetricFamily(out, "kova_licences_borrowed",
                       "Licences of a feature borrowed since the licence manager's last start.", "gauge");
    for (const auto& f : s.use.features) {
        featureSample("kova_licences_borrowed", f, f.borrowed);
    }
    AppendMetricFamily(out, "kova_licences_owned", "Licences of a product the site owns (PRODUCT.LICENCE).",
                       "gauge");
    for (const auto& p : s.use.products) {
        AppendMetricSample(out, "kova_licences_owned", {{"product", p.product}},
                           static_cast<double>(p.licence));
    }
    AppendMetricFamily(out, "kova_licence_threshold",
                       "Licences in use above which a notice is mailed (PRODUCT.THRESHOLD).", "gauge");
    for (const auto& p : s.use.products) {
        AppendMetricSample(out, "kova_licence_threshold", {{"product", p.product}},
                           static_cast<double>(p.threshold));
    }

    // The member pointer picks the counter each family reports, so one loop serves all three: for
    // kova_checkouts_total, tally.*fam.field reads tally.out. A new kind of row needs only another
    // entry here.
    const struct {
        const char* name;
        const char* help;
        int64_t StatusTally::*field;
    } rowFamilies[] = {
        {"kova_checkouts_total", "Checkout rows stored since the service started.", &StatusTally::out},
        {"kova_checkins_total", "Checkin rows stored since the service started.", &StatusTally::in},
        {"kova_denials_total", "Denial rows stored since the service started.", &StatusTally::denied},
    };
    for (const auto& fam : rowFamilies) {
        AppendMetricFamily(out, fam.name, fam.help, "counter");
        for (const auto& [feature, tally] : s.rowsByFeature) {
            AppendMetricSample(out, fam.name, {{"feature", feature}}, static_cast<double>(tally.*fam.field));
        }
        for (const auto& [server, features] : s.rowsByServer) {
            for (const auto& [feature, tally] : features) {
                AppendMetricSample(out, fam.name, {{"server", server}, {"feature", feature}},
                                   static_cast<double>(tally.*fam.field));
            }
        }
    }

    single(out, "kova_collect_last_pass_timestamp_seconds", "When the last committed collection pass ended.",
           "gauge", s.lastPassTime);
    single(out, "kova_collect_last_pass_duration_seconds", "How long the last collection pass took.", "gauge",
           s.lastPassDuration);
    // Passed as a plain number rather than an optional, so this counter has a sample from the
    // first text on, with 0 included.
    single(out, "kova_collect_lines_total", "Log lines stored as usage records since the service started.",
           "counter", static_cast<double>(s.linesTotal));
    single(out, "kova_collect_failures_total",
           "Collection passes that did not commit since the service started.", "counter",
           static_cast<double>(s.failuresTotal));
    // Each named server's passes (the figures above are the whole service's).
    const struct {
        const char* name;
        const char* help;
        const char* type;
        // Returns an optional so that a server lacking the figure can be left out of that family;
        // the two counters give a value in every case.
        std::function<std::optional<double>(const MetricsState::ServerPasses&)> value;
    } passFamilies[] = {
        {"kova_collect_server_last_pass_timestamp_seconds", "When the server's last committed pass ended.",
         "gauge", [](const auto& p) { return p.lastPassTime; }},
        {"kova_collect_server_last_pass_duration_seconds", "How long the server's last pass took.", "gauge",
         [](const auto& p) { return p.lastPassDuration; }},
        {"kova_collect_server_lines_total", "Log lines of the server stored since the service started.",
         "counter", [](const auto& p) { return std::optional<double>(static_cast<double>(p.lines)); }},
        {"kova_collect_server_failures_total",
         "Passes of the server that did not commit since the service started.", "counter",
         [](const auto& p) { return std::optional<double>(static_cast<double>(p.failures)); }},
    };
    for (const auto& fam : passFamilies) {
        AppendMetricFamily(out, fam.name, fam.help, fam.type);
        for (const auto& [server, passes] : s.passes) {
            if (const auto v = fam.value(passes)) {
                AppendMetricSample(out, fam.name, {{"server", server}}, *v);
            }
        }
    }
    single(out, "kova_correction_last_run_timestamp_seconds",
           "When the last successful correction run ended.", "gauge", s.lastCorrectionTime);
    AppendMetricFamily(out, "kova_correction_records_total",
                       "Correcting usage records written since the service started.", "counter");
    for (const auto& [status, n] : s.correctionRecords) {
        AppendMetricSample(out, "kova_correction_records_total", {{"status", status}},
                           static_cast<double>(n));
    }
    single(out, "kova_mail_sent_total", "Threshold notices sent since the service started.", "counter",
           static_cast<double>(s.mailSent));
    single(out, "kova_mail_failures_total",
           "Threshold notices that could not be sent since the service started.", "counter",
           static_cast<double>(s.mailFailures));
    single(out, "kova_database_up", "Whether the last database work of the service succeeded (1) or not (0).",
           "gauge", s.databaseUp ? 1.0 : 0.0);
    // The newest start of all, and each named server's own.
    single(out, "kova_licence_manager_start_timestamp_seconds", "The licence manager's last start (LOG_LOG).",
           "gauge", s.use.managerStart);
    // These samples belong to the family that the call just above declared. No header is written
    // here, so nothing may be put between the two.
    for (const auto& [server, start] : s.use.serverStarts) {
        AppendMetricSample(out, "kova_licence_manager_start_timestamp_seconds", {{"server", server}}, start);
    }
    return out;
}

namespace {

// The handled position counts only if the path still leads to the same file (device and inode) and
// that file has not shrunk below it. With 1000 bytes handled, a size of 1500 gives 500. If the
// file was replaced by one of 200 bytes, or cut to 300, nothing of it counts as handled and the
// result is 200 or 300.
std::optional<int64_t> bytesBehind(const LogPosition& handled) {
    struct stat st {};
    if (::stat(handled.file.c_str(), &st) != 0) {
        return std::nullopt;  // no log: nothing to be behind on
    }
    const auto size = static_cast<int64_t>(st.st_size);
    const bool same = static_cast<uint64_t>(st.st_dev) == handled.device &&
                      static_cast<uint64_t>(st.st_ino) == handled.inode && size >= handled.bytes;
    return same ? size - handled.bytes : size;
}

}  // namespace

// Looks at the files at the time of the call, so the lag grows between passes even when nothing
// new is published. A position whose file cannot be examined gets no sample, while the family
// header is written regardless.
std::string BytesBehindText(const std::optional<LogPosition>& handled,
                            const std::map<std::string, LogPosition>& servers) {
    std::string out;
    AppendMetricFamily(out, "kova_log_bytes_behind",
                       "Bytes of the log not yet handled: its size minus the position handled.", "gauge");
    if (handled) {
        if (const auto behind = bytesBehind(*handled)) {
            AppendMetricSample(out, "kova_log_bytes_behind", {}, static_cast<double>(*behind));
        }
    }
    for (const auto& [server, position] : servers) {
        if (const auto behind = bytesBehind(position)) {
            AppendMetricSample(out, "kova_log_bytes_behind", {{"server", server}},
                               static_cast<double>(*behind));
        }
    }
    return out;
}

// An empty position removes the sample without a server label from the next scrape.
void ServiceMetrics::SetHandledPosition(std::optional<LogPosition> position) {
    std::lock_guard lock(mutex_);
    handled_ = std::move(position);
}

// An empty position drops the server's entry, so a server no longer collected stops being reported
// instead of keeping its last lag.
void ServiceMetrics::SetHandledPosition(const std::string& server, std::optional<LogPosition> position) {
    std::lock_guard lock(mutex_);
    if (position) {
        servers_[server] = std::move(*position);
    } else {
        servers_.erase(server);
    }
}

void ServiceMetrics::Publish() {
    // Formatted before the lock is taken, so a scrape waits only for the pointer swap. The text is
    // never altered after that: a scrape that already copied the old pointer goes on with the old
    // text, complete.
    auto text = std::make_shared<const std::string>(FormatMetrics(state_));
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
}

namespace {

// The families of several texts in the exposition format, each family once (its
// # HELP and # TYPE from the first text that has it, then the samples of every text
// in order), families in the order they first appear.
std::string mergeFamilies(const std::vector<std::shared_ptr<const std::string>>& texts) {
    // With one text there is nothing to merge it with, so the parsing is skipped.
    if (texts.size() == 1) {
        return *texts.front();
    }
    struct Family {
        size_t headerFrom = 0;  // the text whose # HELP and # TYPE lines are kept
        std::string header;
        std::string samples;
    };
    // The map sorts by name, so the order of first appearance has to be kept apart.
    std::vector<std::string> order;
    std::map<std::string, Family> families;
    for (size_t t = 0; t < texts.size(); ++t) {
        const std::string& text = *texts[t];
        std::string current;
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            // The newline stays part of the line, so lines can be appended as they are. A last
            // line without one runs to the end of the text, and none is added, so each text should
            // end with a newline.
            end = end == std::string::npos ? text.size() : end + 1;
            const std::string_view line(text.data() + at, end - at);
            at = end;
            if (line.starts_with("# HELP ") || line.starts_with("# TYPE ")) {
                // Both prefixes are 7 characters long, and the name ends at the next space or
                // newline: "# TYPE kova_x gauge" gives "kova_x".
                const std::string_view rest = line.substr(7);
                current = std::string(rest.substr(0, rest.find_first_of(" \n")));
                auto [it, added] = families.try_emplace(current);
                if (added) {
                    order.push_back(current);
                    it->second.headerFrom = t;
                }
                // Compares the text's index rather than testing added, because # HELP and # TYPE
                // come as two lines: the second finds the family already there but still belongs
                // to the header. The same lines from a later text are dropped.
                if (it->second.headerFrom == t) {
                    it->second.header += line;
                }
            } else {
                // A sample goes to the family last declared in its text, whatever its own name is,
                // so names with a suffix stay with their family. Lines ahead of the first header
                // collect under an empty name that is not in order, and so are not written.
                families[current].samples += line;
            }
        }
    }
    std::string out;
    for (const auto& name : order) {
        out += families[name].header + families[name].samples;
    }
    return out;
}

}  // namespace

std::string ServiceMetrics::Scrape() const {
    std::shared_ptr<const std::string> text;
    std::vector<std::shared_ptr<const std::string>> status;
    std::optional<LogPosition> handled;
    std::map<std::string, LogPosition> servers;
    {
        // Only copies are made under the lock. Examining the log files and merging the texts come
        // after it, so a slow file system does not hold up the worker's updates.
        std::lock_guard lock(mutex_);
        text = text_;
        for (const auto& [source, t] : status_) {
            status.push_back(t);
        }
        handled = handled_;
        servers = servers_;
    }
    // Before the first Publish a default state is formatted, so the families are declared from the
    // first scrape on.
    std::string out = text ? *text : FormatMetrics(MetricsState{});
    out += BytesBehindText(handled, servers);
    if (!status.empty()) {
        // Merges the status texts with one another only, not with the text before them, so a
        // status text must not declare a family that FormatMetrics or BytesBehindText writes; its
        // header would appear twice.
        out += mergeFamilies(status);
    }
    return out;
}

// The source pointer serves only as a key and is not followed here. Each source has one text, and
// a later call replaces it whole, so the caller must hand over all of its families every time.
void ServiceMetrics::SetStatusText(const void* source, std::string text) {
    auto shared = std::make_shared<const std::string>(std::move(text));
    std::lock_guard lock(mutex_);
    status_[source] = std::move(shared);
}

}  // namespace kova::collector
