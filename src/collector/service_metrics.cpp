/*
 * Builds the text a metrics scraper reads, in the Prometheus text format. ReadLiveUse takes
 * licence counts from the database, FormatMetrics turns a MetricsState into text, and Publish
 * stores that text for Scrape, which adds the log backlog and the status text. The mutex guards
 * these stored pieces; Scrape copies them out and works on without the lock. A change to state_
 * shows only after the next Publish, a new position or status text at the next scrape.
 */
#include "collector/service_metrics.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <ctime>
#include <utility>

#include "collector/notice_mail.h"
#include "collector/usage_store.h"
#include "core/datetime.h"
#include "db/statement.h"
#include "db/tdbmodule.h"

namespace kova::collector {

namespace {

// Without a value only the HELP and TYPE lines are written, so that something unknown does not
// read as 0.
void single(std::string& out, std::string_view name, std::string_view help, std::string_view type,
            std::optional<double> value) {
    AppendMetricFamily(out, name, help, type);
    if (value) {
        AppendMetricSample(out, name, {}, *value);
    }
}

}  // namespace

// Does its reads in the local read transaction and ends them with a retaining commit, or a
// retaining rollback if something throws. Without a LOG_LOG row there is no start to count from,
// so only the products are filled.
LiveUse ReadLiveUse(db::TDBModule& dm) {
    LiveUse use;
    auto& read = dm.transLocalRead;
    try {
        read.ensureStarted();
        {
            db::Statement q(dm.dbLocal, read,
                            "select PRODUCT, LICENCE, THRESHOLD from PRODUCT order by PRODUCT");
            for (q.execute(); !q.eof(); q.next()) {
                use.products.push_back({q.field("PRODUCT").asString(), q.field("LICENCE").asInt64(),
                                        q.field("THRESHOLD").asInt64()});
            }
        }
        db::Statement last(dm.dbLocal, read, "select first 1 PIDTIME from LOG_LOG order by PIDTIME desc");
        last.execute();
        if (!last.eof()) {
            const TDateTime since = last.field("PIDTIME").asDateTime();
            last.close();
            use.managerStart = LocalToUnixSeconds(since);
            // The rows of each feature go through the threshold notice's own count, in
            // event order, so that both tell the same number.
            struct Rows {
                std::vector<UsageChange> ordinary;
                std::vector<UsageChange> borrowed;
            };
            std::map<std::pair<std::string, std::string>, Rows> byFeature;
            // Where the table has no LICENCES column, a constant 1 is selected under that name:
            // each row then counts as one licence, and the loop below reads both cases alike.
            const bool counted = HasColumn(dm.dbLocal, read, "LM_LOG", "LICENCES");
            db::Statement q(dm.dbLocal, read,
                            std::string("select PRODUCTCODE, PRODUCT, USERPC, COUNTER, CONTENT, ") +
                                (counted ? "LICENCES" : "1") +
                                " as LICENCES from LM_LOG where LOGTIME > :LOGTIME and COUNTER <> 0 "
                                "order by LOGKEY");
            q.set("LOGTIME", since);
            for (q.execute(); !q.eof(); q.next()) {
                Rows& rows = byFeature[{q.field("PRODUCTCODE").asString(), q.field("PRODUCT").asString()}];
                // Borrowed licences are kept apart from ordinary ones, so that each list gets its
                // own count.
                const bool lent = q.field("CONTENT").asString().find("ACTIVATED") != std::string::npos;
                (lent ? rows.borrowed : rows.ordinary)
                    .push_back({q.field("USERPC").asString(), q.field("COUNTER").asInt64(),
                                q.field("LICENCES").asInt64()});
            }
            for (const auto& [key, rows] : byFeature) {
                use.features.push_back({key.first, key.second, CountLicencesInUse(rows.ordinary),
                                        CountLicencesInUse(rows.borrowed)});
            }
        }
        read.commitRetaining();
    } catch (...) {
        // A failing rollback is swallowed here, so that the throw below passes on the first error,
        // not the one from the clean-up.
        try {
            if (read.active()) {
                read.rollbackRetaining();
            }
        } catch (...) {
        }
        throw;
    }
    return use;
}

// A bare quote would end the label value early, and a line feed would break the sample line in
// two. The backslash is escaped too, so that a reader can tell it from the start of an escape.
std::string EscapeLabelValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (const char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Help text stands without quotes in the format, so a quote passes unchanged here, unlike in
// EscapeLabelValue.
std::string EscapeHelp(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out += c;
        }
    }
    return out;
}

// Call it once for a metric, ahead of its samples: the format wants the samples of one name
// together under a single HELP and TYPE. Only the help is escaped, so name and type must be valid
// already.
void AppendMetricFamily(std::string& out, std::string_view name, std::string_view help,
                        std::string_view type) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += EscapeHelp(help);
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// Writes a line such as kova_licences_owned{product="MATLAB"} 144, without the braces when there
// are no labels. Label values are escaped, but the keys go out as they are.
void AppendMetricSample(std::string& out, std::string_view name, MetricLabels labels, double value) {
    out += name;
    if (labels.size() != 0) {
        out += '{';
        bool first = true;
        for (const auto& [key, v] : labels) {
            if (!first) {
                out += ',';
            }
            first = false;
            out += key;
            out += "=\"";
            out += EscapeLabelValue(v);
            out += '"';
        }
        out += '}';
    }
    out += ' ';
    out += FormatSampleValue(value);
    out += '\n';
}

// Takes t as local time in the time zone of the process. For 20 October 2017 tm_year is 117 and
// tm_mon is 9, since tm counts years from 1900 and months from 0.
double LocalToUnixSeconds(TDateTime t) {
    const auto p = t.parts();
    std::tm tm{};
    tm.tm_year = p.year - 1900;
    tm.tm_mon = p.month - 1;
    tm.tm_mday = p.day;
    tm.tm_hour = p.hour;
    tm.tm_min = p.minute;
    tm.tm_sec = p.second;
    // Lets mktime find out whether summer time holds at that moment; a fixed 0 would put summer
    // times off by the clock change.
    tm.tm_isdst = -1;
    // mktime reads the time-zone rules into storage of the C library's own; one caller
    // at a time.
    static std::mutex zone;
    const std::lock_guard lock(zone);
    return static_cast<double>(std::mktime(&tm));
}

std::string FormatSampleValue(double value) {
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "+Inf" : "-Inf";
    }
    // Counts and whole seconds read as integers ("1700000000", not "1.7e+09").
    if (std::trunc(value) == value && std::fabs(value) <= 9007199254740992.0) {
        // The bound above keeps this cast within int64_t. Larger whole values, and fractions such
        // as 0.25, go to to_chars, which writes the shortest text that reads back as the same
        // double.
        return std::to_string(static_cast<int64_t>(value));
    }
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string("NaN");
}

// Works from the state passed in alone, without a lock or the database, which lets Scrape call it
// on an empty MetricsState. A family without samples still gets its HELP and TYPE lines.
std::string FormatMetrics(const MetricsState& s) {
    std::string out;
    out.reserve(4096 + 160 * s.use.features.size());

    AppendMetricFamily(out, "kova_licences_in_use",
                       "Licences of a feature in use (not borrowed) since the licence manager's last start.",
                       "gauge");
    for (const auto& f : s.use.features) {
        AppendMetricSample(out, "kova_licences_in_use", {{"feature", f.feature}, {"product", f.product}},
                           static_cast<double>(f.inUse));
    }
    AppendMetricFamily(out, "kova_licences_borrowed",
                       "Licences of a feature borrowed since the licence manager's last start.", "gauge");
    // A second pass over the same features, because samples of two families must not be mixed.
    for (const auto& f : s.use.features) {
        AppendMetricSample(out, "kova_licences_borrowed", {{"feature", f.feature}, {"product", f.product}},
                           static_cast<double>(f.borrowed));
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

    // Ties each metric name to the StatusTally counter it shows, through a pointer to member, so
    // the families share one loop. Another counter of that struct needs only a row here.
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
    }

    single(out, "kova_collect_last_pass_timestamp_seconds", "When the last committed collection pass ended.",
           "gauge", s.lastPassTime);
    single(out, "kova_collect_last_pass_duration_seconds", "How long the last collection pass took.", "gauge",
           s.lastPassDuration);
    single(out, "kova_collect_lines_total", "Log lines stored as usage records since the service started.",
           "counter", static_cast<double>(s.linesTotal));
    single(out, "kova_collect_failures_total",
           "Collection passes that did not commit since the service started.", "counter",
           static_cast<double>(s.failuresTotal));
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
    single(out, "kova_licence_manager_start_timestamp_seconds", "The licence manager's last start (LOG_LOG).",
           "gauge", s.use.managerStart);
    return out;
}

// Looks at the file on each call, so the backlog can grow between scrapes without a Publish. With
// no position, or a file that stat cannot read, the family has no sample.
std::string BytesBehindText(const std::optional<LogPosition>& handled) {
    std::string out;
    AppendMetricFamily(out, "kova_log_bytes_behind",
                       "Bytes of the log not yet handled: its size minus the position handled.", "gauge");
    if (!handled) {
        return out;
    }
    struct stat st {};
    if (::stat(handled->file.c_str(), &st) != 0) {
        return out;  // no log: nothing to be behind on
    }
    const auto size = static_cast<int64_t>(st.st_size);
    // The position holds only for the same file, told by device and inode, that has not shrunk
    // below it. With 400 bytes handled, that file at 1000 bytes is 600 behind; a new file of 1000
    // is 1000 behind, and the old one cut to 300 is 300 behind.
    const bool same = static_cast<uint64_t>(st.st_dev) == handled->device &&
                      static_cast<uint64_t>(st.st_ino) == handled->inode && size >= handled->bytes;
    AppendMetricSample(out, "kova_log_bytes_behind", {},
                       static_cast<double>(same ? size - handled->bytes : size));
    return out;
}

void ServiceMetrics::SetHandledPosition(std::optional<LogPosition> position) {
    std::lock_guard lock(mutex_);
    handled_ = std::move(position);
}

// Formats before taking the lock, so a scrape waits only for the pointer to change. The lock does
// not cover state_, which must not be changed while this runs.
void ServiceMetrics::Publish() {
    auto text = std::make_shared<const std::string>(FormatMetrics(state_));
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
}

std::string ServiceMetrics::Scrape() const {
    std::shared_ptr<const std::string> text;
    std::shared_ptr<const std::string> status;
    std::optional<LogPosition> handled;
    {
        // Copying the shared pointers is cheap and keeps both texts alive even if Publish or
        // SetStatusText replaces them meanwhile. The string building and the stat below then hold
        // up no other thread.
        std::lock_guard lock(mutex_);
        text = text_;
        status = status_;
        handled = handled_;
    }
    // Before the first Publish, a scrape gets the families of an empty state.
    std::string out = text ? *text : FormatMetrics(MetricsState{});
    out += BytesBehindText(handled);
    if (status) {
        // Added as it stands, so it must consist of complete lines in the same format, for metrics
        // not already written above.
        out += *status;
    }
    return out;
}

// Replaces the earlier status text as a whole; the copy into shared storage is made before the
// lock.
void ServiceMetrics::SetStatusText(std::string text) {
    auto shared = std::make_shared<const std::string>(std::move(text));
    std::lock_guard lock(mutex_);
    status_ = std::move(shared);
}

}  // namespace kova::collector
