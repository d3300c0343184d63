/*
 * Turns the polls of one licence server into confirmed up or down changes, expiry notices and
 * metrics text. Observe drives it: it parses the poll output, decides whether the server was
 * reached and passes the server, then its hosts and vendor daemons, through observe. A poll that
 * reached the server also replaces the kept status, saves its features and runs expiryNotices over
 * them. Changes and sent expiry steps go to the HealthHistory, held by reference, so it must
 * outlive the monitor. MetricsText renders only what the last Observe left behind.
 */
#include "collector/server_health.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "collector/metrics_text.h"
#include "core/text.h"

namespace kova::collector {

namespace {

std::string itemWord(HealthItem item) {
    switch (item) {
        case HealthItem::Server:
            return "ライセンスサーバー";
        case HealthItem::Host:
            return "ライセンスサーバーのホスト";
        case HealthItem::VendorDaemon:
            return "ベンダーデーモン";
    }
    return {};
}

// Drops the time of day, so that the days left come out the same for a poll at 00:05 and one at
// 23:55.
TDateTime dayOf(TDateTime t) {
    const auto p = t.parts();
    return TDateTime::fromParts(p.year, p.month, p.day);
}

}  // namespace

HealthHistory::~HealthHistory() = default;

bool MemoryHealthHistory::ExpiryNoticeSent(const std::string& server, const std::string& feature,
                                           TDateTime expiry, int step) {
    // The expiry is part of the key: a renewed licence with a new date has no steps marked and
    // gets its notices again.
    return sent_.count({server, feature, expiry.milliseconds(), step}) != 0;
}

void MemoryHealthHistory::MarkExpiryNoticeSent(const std::string& server, const std::string& feature,
                                               TDateTime expiry, int step, TDateTime) {
    sent_.insert({server, feature, expiry.milliseconds(), step});
}

std::vector<int> ParseExpiryDays(std::string_view text) {
    std::vector<int> days;
    for (const std::string& part : split(text, ',')) {
        const std::string t = trim(part);
        int n = 0;
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
        // The whole part must be used up: "7d" stops at the d and is dropped, and a number too
        // large for int fails through ec.
        if (!t.empty() && ec == std::errc() && end == t.data() + t.size() && n >= 0 &&
            std::find(days.begin(), days.end(), n) == days.end()) {
            days.push_back(n);
        }
    }
    // Sorting through reverse iterators gives largest first, the order expiryNotices relies on to
    // find the smallest step reached.
    std::sort(days.rbegin(), days.rend());
    return days;
}

std::string ServerLabel(const std::string& port, const std::string& host) {
    return port + "@" + host;
}

ServerHealth::ServerHealth(std::string server, HealthHistory& history)
    : server_(std::move(server)), history_(history) {
    // Latest must give this server's changes only, since c.server is not looked at. An item
    // restored as down is not reported down again, but its recovery is.
    for (const HealthChange& c : history_.Latest()) {
        items_[{c.item, c.name}].confirmed = c.up;
    }
}

std::optional<bool> ServerHealth::Confirmed(HealthItem item, const std::string& name) const {
    const auto it = items_.find({item, name});
    if (it == items_.end()) {
        return std::nullopt;
    }
    return it->second.confirmed;
}

void ServerHealth::observe(HealthItem item, const std::string& name, bool up, const std::string& text,
                           TDateTime now, int downPolls, std::vector<HealthNotice>& notices) {
    // An item seen for the first time is created here as up, so finding it up gives nothing and
    // finding it down starts a run.
    State& s = items_[{item, name}];
    if (up == s.confirmed) {
        s.run = 0;
        return;
    }
    // Only the first differing poll stores time and text. With downPolls 2, polls at 10:00 and
    // 10:01 that both see a host down confirm the change at 10:01, and the notice says 10:00.
    if (s.run++ == 0) {
        s.runSince = now;
        s.runText = text;
    }
    // With downPolls at 1 or less the first differing poll already confirms the change.
    if (s.run < std::max(downPolls, 1)) {
        return;
    }
    s.confirmed = up;
    s.run = 0;
    history_.RecordChange({server_, item, name, up, s.runSince, s.runText});
    HealthNotice n;
    n.kind = up ? HealthNotice::Kind::Up : HealthNotice::Kind::Down;
    const std::string what = itemWord(item);
    const std::string where = item == HealthItem::Server ? server_ : name + " (" + server_ + ")";
    n.subject = what + (up ? "復旧: " : "停止: ") + where;
    n.body = what + " " + where + (up ? " は復旧しました。" : " が停止しています。") + "\n" +
             "時刻: " + s.runSince.format("yyyy/mm/dd hh:nn:ss") + " から\n";
    // A recovered server has no such line, because Observe clears failure_ once the server is
    // reached.
    if (!s.runText.empty()) {
        n.body += "状態: " + s.runText + "\n";
    }
    notices.push_back(std::move(n));
}

void ServerHealth::expiryNotices(TDateTime now, const PollSettings& settings,
                                 std::vector<HealthNotice>& notices) {
    if (settings.expiryDays.empty()) {
        return;
    }
    const TDateTime today = dayOf(now);
    for (const FeatureStatus& f : last_.features) {
        if (!f.expiry) {
            continue;
        }
        // Whole days from today's midnight: on 1 May an expiry of 8 May gives 7, one of 30 April
        // gives -1.
        const int64_t left = TDateTime::millisecondsBetween(today, *f.expiry) / TDateTime::msPerDay;
        // The steps reached: the smallest of them decides. One notice for it, and the
        // larger ones count as sent, so that a feature first seen close to its end
        // gets one notice, not one per step.
        std::optional<int> step;
        // No break here: with steps 30 and 7, 20 days left ends on 30, 5 days left on 7, and 40 on
        // none. The last match is the smallest only while expiryDays is sorted largest first.
        for (const int d : settings.expiryDays) {
            if (left <= d) {
                step = d;
            }
        }
        // An expired feature also lands on the smallest step, so the expired wording below appears
        // only when that step was not marked before.
        if (!step || history_.ExpiryNoticeSent(server_, f.feature, *f.expiry, *step)) {
            continue;
        }
        // With 5 days left both 30 and 7 are marked; with 20 left only 30 is, which leaves 7 to
        // come.
        for (const int d : settings.expiryDays) {
            if (d >= *step) {
                history_.MarkExpiryNoticeSent(server_, f.feature, *f.expiry, d, now);
            }
        }
        HealthNotice n;
        n.kind = HealthNotice::Kind::Expiry;
        n.feature = f.feature;
        const std::string date = f.expiry->format("yyyy/mm/dd");
        if (left < 0) {
            n.subject = "ライセンス期限切れ: " + f.feature + " (" + server_ + ") " + date;
            n.body = "ライセンスサーバー " + server_ + " のフィーチャー " + f.feature + " のライセンスは " +
                     date + " に期限が切れました。\n";
        } else {
            n.subject = "ライセンス期限: " + f.feature + " (" + server_ + ") " + date + " まであと " +
                        std::to_string(left) + " 日";
            n.body = "ライセンスサーバー " + server_ + " のフィーチャー " + f.feature + " のライセンスは " +
                     date + " に期限が切れます (あと " + std::to_string(left) + " 日)。\n";
        }
        if (f.issued) {
            n.body += "発行数: " + std::to_string(*f.issued) + "\n";
        }
        notices.push_back(std::move(n));
    }
}

// The caller has to deliver what is returned: a confirmed change or a marked step is not returned
// by a later poll.
std::vector<HealthNotice> ServerHealth::Observe(const PollOutcome& poll, TDateTime now,
                                                const PollSettings& settings) {
    std::vector<HealthNotice> notices;
    lastPoll_ = now;
    ServerStatus status = poll.ran ? ParseServerStatus(poll.output) : ServerStatus{};
    if (!poll.featureInfo.empty()) {
        ApplyFeatureInfo(status, ParseFeatureInfo(poll.featureInfo));
    }
    reached_ = status.Reached();
    // Tested before ran, because a utility that was ended did not end by itself either, and the
    // general text would hide the timeout.
    if (poll.timedOut) {
        failure_ = "lmutil が " + std::to_string(settings.timeout) + " 秒以内に終わりませんでした";
    } else if (!poll.ran) {
        failure_ = "lmutil を実行出来ません";
    } else if (!status.error.empty()) {
        failure_ = status.error;
    } else if (!reached_) {
        failure_ = "ライセンスサーバーの状態を読めません";
        // The text of the first host that is down says more than the general one, so it replaces
        // it.
        for (const HostStatus& h : status.hosts) {
            if (!h.up) {
                failure_ = h.text;
                break;
            }
        }
    } else {
        failure_.clear();
    }
    if (!reached_) {
        // Counts every poll that missed the server, whatever downPolls is.
        ++failures_;
    }
    observe(HealthItem::Server, server_, reached_, failure_, now, settings.downPolls, notices);
    if (reached_) {
        // The hosts and vendor daemons are known only from a poll that reached the server;
        // one that did not says nothing new about them beyond the server's own state.
        for (const HostStatus& h : status.hosts) {
            observe(HealthItem::Host, h.host, h.up, h.text, now, settings.downPolls, notices);
        }
        for (const VendorStatus& v : status.vendors) {
            observe(HealthItem::VendorDaemon, v.vendor, v.up, v.text, now, settings.downPolls, notices);
        }
        // Must come after the loops above, as the move empties status, and before the next two
        // calls, which read last_.
        last_ = std::move(status);
        history_.SaveFeatures(last_.features, now);
        expiryNotices(now, settings, notices);
    } else {
        // The figures of the features stay those of the last poll that reached the
        // server; its hosts and vendor daemons count as down.
        for (HostStatus& h : last_.hosts) {
            // Changes only the figures, not the runs in items_: a host seen down, then a poll that
            // misses the server, then the host down again makes a run of two.
            h.up = false;
        }
        for (VendorStatus& v : last_.vendors) {
            v.up = false;
        }
    }
    return notices;
}

std::string ServerHealth::MetricsText() const {
    const std::string& server = label_.empty() ? server_ : label_;
    std::string out;
    AppendMetricFamily(out, "kova_server_up",
                       "Whether a licence-server host answered UP at the last status poll (1) or not (0).",
                       "gauge");
    // Until a poll has listed hosts, the one in the address stands in: "27000@licsrv01" gives
    // licsrv01. Without an @, npos + 1 wraps to 0 and the whole text is used.
    if (last_.hosts.empty()) {
        const size_t at = server_.find('@');
        AppendMetricSample(out, "kova_server_up", {{"server", server}, {"host", server_.substr(at + 1)}},
                           reached_ ? 1 : 0);
    }
    for (const HostStatus& h : last_.hosts) {
        AppendMetricSample(out, "kova_server_up", {{"server", server}, {"host", h.host}}, h.up ? 1 : 0);
    }
    AppendMetricFamily(out, "kova_vendor_daemon_up",
                       "Whether a vendor daemon was UP at the last status poll (1) or not (0).", "gauge");
    for (const VendorStatus& v : last_.vendors) {
        AppendMetricSample(out, "kova_vendor_daemon_up", {{"server", server}, {"vendor", v.vendor}},
                           v.up ? 1 : 0);
    }
    AppendMetricFamily(out, "kova_licences_issued",
                       "Licences of a feature the licence server issues (Total of N licenses issued).",
                       "gauge");
    for (const FeatureStatus& f : last_.features) {
        // An unknown total gives no sample rather than a 0 that would read as no licences.
        if (f.issued) {
            AppendMetricSample(out, "kova_licences_issued", {{"server", server}, {"feature", f.feature}},
                               static_cast<double>(*f.issued));
        }
    }
    AppendMetricFamily(
        out, "kova_licences_reserved",
        "Licences of a feature held back by RESERVATION lines (counted by the server as in use, held by "
        "no user).",
        "gauge");
    for (const FeatureStatus& f : last_.features) {
        AppendMetricSample(out, "kova_licences_reserved", {{"server", server}, {"feature", f.feature}},
                           static_cast<double>(f.reserved));
    }
    AppendMetricFamily(out, "kova_licences_queued",
                       "Licences of a feature asked for by requests waiting in the queue.", "gauge");
    for (const FeatureStatus& f : last_.features) {
        AppendMetricSample(out, "kova_licences_queued", {{"server", server}, {"feature", f.feature}},
                           static_cast<double>(f.queuedLicences));
    }
    AppendMetricFamily(
        out, "kova_feature_expiry_timestamp_seconds",
        "When the licences of a feature expire (the earliest dated expiry; none for permanent licences).",
        "gauge");
    for (const FeatureStatus& f : last_.features) {
        if (f.expiry) {
            AppendMetricSample(out, "kova_feature_expiry_timestamp_seconds",
                               {{"server", server}, {"feature", f.feature}}, LocalToUnixSeconds(*f.expiry));
        }
    }
    AppendMetricFamily(out, "kova_status_poll_timestamp_seconds",
                       "When the last status poll of the licence server ended.", "gauge");
    // Set by failed polls too, so a fresh time here does not mean that the feature figures are
    // fresh. There is no sample before the first poll.
    if (lastPoll_) {
        AppendMetricSample(out, "kova_status_poll_timestamp_seconds", {{"server", server}},
                           LocalToUnixSeconds(*lastPoll_));
    }
    AppendMetricFamily(out, "kova_status_poll_failures_total",
                       "Status polls that did not reach the licence server since the service started.",
                       "counter");
    // Written even at 0 and never reset during the monitor's life, as a counter may only rise.
    AppendMetricSample(out, "kova_status_poll_failures_total", {{"server", server}},
                       static_cast<double>(failures_));
    return out;
}

}  // namespace kova::collector
