#include "engine/report_list.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <unordered_map>

#include "db/statement.h"
#include "engine/licence_helpers.h"

namespace kova::engine {

namespace {

int64_t bucketWidth(TListUnit unit) {
    return unit == TListUnit::Day ? TDateTime::msPerDay : TDateTime::msPerHour;
}

// The part of o that still fits into a bucket already holding v minutes. In an hour bucket, v = 50
// and o = 20 give 10, so overlapping sessions cannot push a cell above 60.
int64_t CapBucketMinutes(TListUnit unit, int64_t v, int64_t o) {
    const int64_t full = unit == TListUnit::Day ? 1440 : 60;
    return v + o > full ? full - v : o;
}

// Rounds towards plus infinity, also for negative a: 90 / 60 gives 2 and -90 / 60 gives -1.
int64_t ceilDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if (a % b != 0 && ((a < 0) == (b < 0))) {
        ++q;
    }
    return q;
}

// Rounds towards minus infinity, where plain division would cut towards zero: -30 / 60 gives -1,
// not 0. A time before the period thus never falls into bucket 0.
int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if (a % b != 0 && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

}  // namespace

TDistributionGrid DistributionColumns(TDateTime begin, TDateTime end, TListUnit unit) {
    TDistributionGrid grid;
    const int64_t width = bucketWidth(unit);
    // The whole part of (length / width + 0.5), in whole milliseconds.
    const int64_t length = TDateTime::millisecondsBetween(begin, end);
    // Doubling both sides keeps the rounding in integers. In days, 36 hours give (72 + 24) / 48 =
    // 2 columns and 30 hours give 84 / 48, so 1. The clamp leaves at least one column even for an
    // empty period.
    grid.columns = std::clamp<int64_t>(floorDiv(2 * length + width, 2 * width), 1, 1000);
    for (TDateTime t = begin; t < end && static_cast<int64_t>(grid.headers.size()) < grid.columns;
         t = t.addMilliseconds(width)) {
        const DateTimeParts p = t.parts();
        grid.headers.push_back(unit == TListUnit::Day ? std::to_string(p.day) + "日"
                                                      : std::to_string(p.hour) + ":00");
    }
    return grid;
}

// Adds the minutes of one session to the cells it meets and to the row total. Cells are widened
// first, so every index below columns is valid; a cell without minutes stays unset rather than 0.
void AddDistributionMinutes(const SUseStatus& record, const TListSettings& settings, TDistributionRow& row,
                            int64_t columns) {
    const int64_t width = bucketWidth(settings.unit);
    const int64_t full = settings.unit == TListUnit::Day ? 1440 : 60;
    const TDateTime S = record.STime;
    const TDateTime E = record.ETime;
    if (static_cast<int64_t>(row.cells.size()) < columns) {
        row.cells.resize(static_cast<size_t>(columns));
    }
    // Bucket i is [a, c] with a = begin + i * width and c = a + width; the first one
    // ends at the period end when that comes earlier. Buckets run while c is not
    // after the period end.
    auto bucket = [&](int64_t i, TDateTime& a, TDateTime& c) {
        a = settings.begin.addMilliseconds(i * width);
        c = a.addMilliseconds(width);
        if (i == 0 && settings.end < c) {
            c = settings.end;
        }
    };
    auto visit = [&](int64_t i) {
        TDateTime a;
        TDateTime c;
        bucket(i, a, c);
        if (settings.end < c) {
            return false;
        }
        // The bounds are inclusive, so a session that only touches a bucket's edge also meets it.
        // It then counts 0 minutes, and the o > 0 test below keeps the cell unset.
        const bool meets = (a <= S && S <= c) || (a <= E && E <= c) || (S <= a && c <= E);
        if (!meets) {
            return true;
        }
        int64_t o = 0;
        if (S <= a && c <= E) {
            o = full;
        } else if (a <= S && E <= c) {
            o = CountMinutesInRange(settings.frame, S, E);
        } else if (S <= a) {
            // The session began before the bucket and ends in it; the last branch is the reverse,
            // a start inside and an end after it.
            o = CountMinutesInRange(settings.frame, a, E);
        } else {
            o = CountMinutesInRange(settings.frame, S, c);
        }
        if (o > 0) {
            auto& cell = row.cells[static_cast<size_t>(i)];
            if (!cell) {
                cell = o;
            } else {
                // The cap must come before the addition, so that the total grows by the same
                // amount as the cell and remains the sum of the cells.
                o = CapBucketMinutes(settings.unit, *cell, o);
                *cell += o;
            }
            row.total = row.total.value_or(0) + o;
        }
        return true;
    };

    // Only buckets that reach from min(S, E) to max(S, E) can meet the session.
    const TDateTime low = std::min(S, E);
    const TDateTime high = std::max(S, E);
    // With hour buckets from 00:00, a session from 02:30 to 04:10 gives first = 3 - 1 = 2 and last
    // = 4. Unfiltered, these buckets receive 30, 60 and 10 minutes. Bucket 0 is visited on its own
    // because its end may be cut, so the loop starts at 1 or later.
    const int64_t first =
        std::max<int64_t>(1, ceilDiv(TDateTime::millisecondsBetween(settings.begin, low), width) - 1);
    const int64_t last =
        std::min<int64_t>(columns - 1, floorDiv(TDateTime::millisecondsBetween(settings.begin, high), width));
    if (columns > 0 && !visit(0)) {
        return;
    }
    for (int64_t i = first; i <= last; ++i) {
        if (!visit(i)) {
            return;
        }
    }
}

int64_t DistributionTotal(std::vector<std::pair<TDateTime, TDateTime>> sessions,
                          const TListSettings& settings) {
    // Cut to the period; a session that keeps no time there adds nothing.
    std::erase_if(sessions, [&](std::pair<TDateTime, TDateTime>& s) {
        s.first = std::max(s.first, settings.begin);
        s.second = std::min(s.second, settings.end);
        return !(s.first < s.second);
    });
    std::sort(sessions.begin(), sessions.end());
    int64_t minutes = 0;
    for (size_t i = 0; i < sessions.size();) {
        // One stretch: the sessions that overlap it, joined. Sessions that only touch
        // stay apart, as the total report counts them.
        const TDateTime from = sessions[i].first;
        TDateTime to = sessions[i].second;
        for (++i; i < sessions.size() && sessions[i].first < to; ++i) {
            to = std::max(to, sessions[i].second);
        }
        minutes += CountMinutesInRange(settings.frame, from, to);
    }
    return minutes;
}

TListResult ListView(const TListSettings& settings, TListTab tab, const TReportSource& source,
                     const std::function<void(TUseListRow&&)>& takeRow) {
    TListResult result;
    if (tab == TListTab::Distribution) {
        result.distribution = DistributionColumns(settings.begin, settings.end, settings.unit);
    }
    if (settings.products.empty() || !(settings.itemUse || settings.itemRental || settings.itemDeny)) {
        return result;
    }
    result.read = true;

    const int32_t key = FindRestartLogKey(source.cache, source.transaction, settings.begin);
    double share = 1.0;
    const bool narrow = NarrowToPeriod(source, settings.begin, settings.end, &share);
    const SqlCondition userPc = settings.frame.WhereUserPC(settings.itemRental);
    SqlCondition params;
    // The view's user and PC attributes serve only the user and PC condition.
    std::string sql = "SELECT " + std::string(kSessionColumns) + " FROM " +
                      (userPc.empty() ? "LOG_SUMMARY" : "SUMMARY_VIEW") + "\nWHERE OUTKEY > :OUTKEY AND " +
                      TimeColumn("OUTTIME", narrow) + " < :OUTTIME\n";
    sql += "AND " + ProductCondition("PRODUCT", settings.products, params) + "\n";
    const TProductIndex checked(settings.products);
    if (narrow) {
        // A session checked in before the period is not listed (whichever of its group
        // comes first: open sessions hold a count, closed ones none).
        sql += std::string(kReachesPeriod) + "\n";
    }
    if (!(settings.itemUse && settings.itemRental && settings.itemDeny)) {
        std::string values;
        for (const auto& [checked, value] :
             {std::pair{settings.itemUse, "0"}, std::pair{settings.itemRental, "1"},
              std::pair{settings.itemDeny, "-1"}}) {
            if (checked) {
                values += (values.empty() ? "" : ",") + std::string(value);
            }
        }
        sql += "AND RENTAL IN (" + values + ")\n";
    }
    if (!userPc.empty()) {
        sql += "AND " + userPc.text + "\n";
    }
    if (const std::string servers = settings.frame.WhereServers(); !servers.empty()) {
        sql += "AND " + servers + "\n";
    }
    auto bind = [&](db::Statement& q) {
        params.bind(q);
        userPc.bind(q);
        q.set("OUTKEY", key);
        q.set("OUTTIME", settings.end);
        if (narrow) {
            q.set("FROMTIME", settings.begin);
        }
    };

    // Groups of one product on one PC, compared without letter case and visited in
    // that order; each holds its sessions in checkout key order (the chain runs newest
    // first). A year of a large site is held at once: each session is kept small, its
    // names by their place in a list of the names read.
    struct Listed {
        int32_t outKey;
        int32_t inKey;
        int32_t count;
        int32_t licences;
        int32_t server;
        uint32_t user;
        uint32_t pc;
        uint32_t product;
        bool rental;
        bool denied;
        TDateTime start;
        TDateTime end;
    };
    std::vector<std::string> names;
    std::unordered_map<std::string, uint32_t> nameIndex;
    auto intern = [&](std::string&& text) {
        const auto [it, added] = nameIndex.try_emplace(text, static_cast<uint32_t>(names.size()));
        if (added) {
            names.push_back(std::move(text));
        }
        return it->second;
    };
    // The groups by their key, visited in key order once all are read.
    std::vector<std::pair<std::string, std::vector<Listed>>> groups;
    std::unordered_map<std::string, size_t> groupIndex;
    TProgressCounter progress(source.monitor, 10000);
    if (!ReadSessions(
            source, sql, bind, progress,
            [&](SUseStatus&& s) {
                if (checked.find(s.Product).empty() || !PassesRangeFilter(s, settings.frame)) {
                    return;
                }
                // Each server's sessions of the product on the PC are a group of their own.
                std::string key = FoldedKey(s.Product + "@" + s.PCID);
                key += '\x01';
                key += std::to_string(s.ServerKey);
                const auto [at, added] = groupIndex.try_emplace(std::move(key), groups.size());
                if (added) {
                    groups.emplace_back(at->first, std::vector<Listed>{});
                }
                auto& group = groups[at->second].second;
                group.push_back({s.OutKey, s.InKey, s.Count, s.Licences, s.ServerKey,
                                 intern(std::move(s.UserID)), intern(std::move(s.PCID)),
                                 intern(std::move(s.Product)), s.IsRental, s.IsDenied, s.STime, s.ETime});
            },
            share)) {
        result.stopped = true;
    }

    groupIndex.clear();
    std::sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const TDateTime cutOff = settings.now < settings.end ? settings.now : settings.end;
    const std::map<int32_t, TServerLabel> servers = ReadServerLabels(source.cache, source.transaction);
    SUseStatus r;
    for (auto& [text, group] : groups) {
        std::sort(group.begin(), group.end(),
                  [](const Listed& a, const Listed& b) { return a.outKey < b.outKey; });
        TDistributionRow* row = nullptr;
        std::vector<std::pair<TDateTime, TDateTime>> added;
        for (size_t i = group.size(); i-- > 0;) {
            const Listed& l = group[i];
            r.UserID = names[l.user];
            r.PCID = names[l.pc];
            r.Product = names[l.product];
            r.IsRental = l.rental;
            r.IsDenied = l.denied;
            r.OutKey = l.outKey;
            r.InKey = l.inKey;
            r.STime = l.start;
            r.ETime = l.end;
            r.Licences = l.licences;
            // The first session of a group keeps its count; the others hold one while open.
            r.Count = i == 0 ? l.count : (l.inKey == 0 ? 1 : 0);
            r.Display = SessionStateText(r);
            if (r.Count > 0) {
                r.ETime = cutOff;
            } else if (r.Count < 0 || r.ETime < settings.begin) {
                continue;
            }
            if (tab == TListTab::UseList) {
                const bool inUse = r.Display == "使用中" || r.Display == "借用中";
                TUseListRow listed{ApplyAliases(r.GetUserPC(), settings.aliases), r.Product, r.Display,
                                   DateTimeText(r.STime), inUse ? std::string() : DateTimeText(r.ETime),
                                   FormatMinuteSpan(r.STime, r.ETime),
                                   // The text shows the span without its sign; the sort key follows it.
                                   std::llabs(TDateTime::secondsBetween(r.STime, r.ETime)), r.Licences,
                                   ServerName(servers, l.server)};
                if (takeRow) {
                    takeRow(std::move(listed));
                } else {
                    result.useList.push_back(std::move(listed));
                }
            } else {
                if (row == nullptr) {
                    result.distribution.rows.push_back({ApplyAliases(r.GetUserPC(), settings.aliases),
                                                        r.Product,
                                                        std::nullopt,
                                                        {},
                                                        ServerName(servers, l.server)});
                    row = &result.distribution.rows.back();
                }
                AddDistributionMinutes(r, settings, *row, result.distribution.columns);
                added.emplace_back(r.STime, r.ETime);
            }
        }
        if (row != nullptr) {
            // The cells are capped bucket by bucket; the total is counted once over the
            // sessions. A row whose sessions left no minute keeps an empty total.
            const int64_t minutes = DistributionTotal(std::move(added), settings);
            const bool filled = std::any_of(row->cells.begin(), row->cells.end(),
                                            [](const std::optional<int64_t>& c) { return c.has_value(); });
            row->total = minutes > 0 || filled ? std::optional<int64_t>(minutes) : std::nullopt;
        }
        group = {};
    }
    return result;
}

}  // namespace kova::engine
