#include "engine/view_helpers.h"

#include <algorithm>

#include <cstdio>
#include <cstdlib>

#include "core/text.h"
#include "db/server_store.h"
#include "db/statement.h"

namespace kova::engine {

std::string FormatMinuteSpan(TDateTime start, TDateTime end) {
    if (start.isNone() || end.isNone()) {
        return "--";
    }
    // Whole part of (minutes + 0.99), in whole milliseconds.
    const int64_t ms = std::llabs(TDateTime::millisecondsBetween(start, end));
    const int64_t m = (ms + 59400) / TDateTime::msPerMinute;
    char buf[64];
    if (m < 60) {
        std::snprintf(buf, sizeof buf, "%10lld分", static_cast<long long>(m));
    } else {
        std::snprintf(buf, sizeof buf, "%5lld時間 %2.2lld分", static_cast<long long>(m / 60),
                      static_cast<long long>(m % 60));
    }
    return buf;
}

std::string SessionStateText(const SUseStatus& session) {
    if (session.IsDenied) {
        return "拒否";
    }
    if (session.InKey == 0) {
        return session.IsRental ? "借用中" : "使用中";
    }
    return session.IsRental ? "借用済" : "使用済";
}

std::string DateTimeText(TDateTime t) {
    return t.isNone() ? std::string() : t.format("yyyy/mm/dd hh:nn:ss");
}

std::string ApplyAliases(std::string text, const TAliasList& aliases) {
    for (const auto& [name, value] : aliases) {
        if (name.empty()) {
            continue;
        }
        std::string out;
        size_t from = 0;
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, from)) {
            out.append(text, from, at - from);
            out += value;
            from = at + name.size();
        }
        out.append(text, from, std::string::npos);
        text = std::move(out);
    }
    return text;
}

std::string ProductAlias(const std::string& name, const TAliasList& aliases) {
    for (const auto& [key, value] : aliases) {
        if (iequalsAscii(key, name)) {
            return value.empty() ? name : value;
        }
    }
    return name;
}

bool PassesRangeFilter(const SUseStatus& session, const TRangeFilter& frame) {
    if (frame.timeBand && !session.TimeRangeCheck(frame.beginTime, frame.endTime)) {
        return false;
    }
    if (frame.weekFilter && (session.DayOfWeek & frame.sWeek) == 0) {
        return false;
    }
    return true;
}

void SubstitutePlaceholderUser(SUseStatus& session, const TUserOfPc& userOfPc) {
    if (session.UserID == kPlaceholderUser) {
        session.UserID = userOfPc ? userOfPc(session.PCID) : std::string();
    }
}

namespace {

// The places of the session columns in a statement's rows, found once per read, so
// that each row is read without looking its columns up by name.
struct SessionColumnPlaces {
    enum {
        IdKey,
        OutTime,
        InTime,
        ProductCode,
        Product,
        UserId,
        PcId,
        Counter,
        Rental,
        OutKey,
        InKey,
        Licences,
        ServerKey
    };
    static constexpr int kCount = 13;
    int at[kCount] = {};
    bool found = false;

    explicit SessionColumnPlaces(const db::Statement& statement) {
        static const char* const names[kCount] = {"IDKEY",  "OUTTIME",  "INTIME",   "PRODUCTCODE", "PRODUCT",
                                                  "USERID", "PCID",     "COUNTER",  "RENTAL",      "OUTKEY",
                                                  "INKEY",  "LICENCES", "SERVERKEY"};
        int matched = 0;
        for (int& a : at) {
            a = -1;
        }
        for (int i = 0; i < statement.fieldCount(); ++i) {
            for (int c = 0; c < kCount; ++c) {
                if (at[c] < 0 && statement.fieldName(i) == names[c]) {
                    at[c] = i;
                    ++matched;
                }
            }
        }
        found = matched == kCount;
    }

    // As SUseStatus::ReadData reads the row.
    void read(const db::Statement& row, SUseStatus& s) const {
        s.IdKey = row.field(at[IdKey]).asInt();
        s.STime = row.field(at[OutTime]).asDateTime();
        const db::Field& in = row.field(at[InTime]);
        s.ETime = in.isNull() ? TDateTime() : in.asDateTime();
        s.Product = row.field(at[Product]).asString();
        s.ProductCode = row.field(at[ProductCode]).asString();
        s.UserID = row.field(at[UserId]).asString();
        s.PCID = row.field(at[PcId]).asString();
        s.Count = row.field(at[Counter]).asInt();
        s.Licences = row.field(at[Licences]).asInt();
        s.RowCount = 0;
        const int rental = row.field(at[Rental]).asInt();
        s.IsRental = rental == 1;
        s.IsDenied = rental == -1;
        s.OutKey = row.field(at[OutKey]).asInt();
        s.InKey = row.field(at[InKey]).asInt();
        s.ServerKey = row.field(at[ServerKey]).asInt();
        s.Enabled = true;
        s.SetDayOfWeek();
        s.Next = nullptr;
    }
};

}  // namespace

bool ReadSessions(db::Statement& statement, const TUserOfPc& userOfPc, const TReportMonitor& monitor,
                  TProgressCounter& progress, const std::function<void(SUseStatus&&)>& take,
                  bool countLicences) {
    statement.execute();
    const SessionColumnPlaces places(statement);
    while (!statement.eof()) {
        if (monitor.stopRequested()) {
            statement.close();
            return false;
        }
        SUseStatus record;
        if (places.found) {
            places.read(statement, record);
        } else {
            record.ReadData(statement);
        }
        SubstitutePlaceholderUser(record, userOfPc);
        record.Licences = countLicences ? std::max(record.Licences, 1) : 1;
        take(std::move(record));
        progress.count();
        statement.next();
    }
    return true;
}

namespace {

std::string_view withoutTrailingBlanks(std::string_view text) {
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

bool NarrowToPeriod(const TReportSource& source, TDateTime begin, TDateTime end) {
    if (!source.narrowReads) {
        return false;
    }
    db::Statement q(source.cache, source.transaction,
                    "select first 1 OUTTIME from LOG_SUMMARY where OUTTIME is not null order by OUTTIME");
    q.execute();
    if (q.eof()) {
        q.close();
        return true;
    }
    const TDateTime first = q.field(0).asDateTime();
    q.close();
    const int64_t kept = TDateTime::millisecondsBetween(first, end);
    const int64_t asked = TDateTime::millisecondsBetween(begin, end);
    return kept <= 0 || asked * 4 < kept;
}

std::string TimeColumn(std::string_view column, bool indexed) {
    return indexed ? std::string(column) : "(" + std::string(column) + "+0)";
}

std::string ProductCondition(std::string_view prefix, const std::vector<std::string>& products,
                             SqlCondition& into) {
    constexpr size_t kListedProducts = 4;
    if (products.size() > kListedProducts) {
        return "1=1";
    }
    return "PRODUCT IN " + InList(prefix, products, into);
}

TProductIndex::TProductIndex(const std::vector<std::string>& names) {
    for (size_t i = 0; i < names.size(); ++i) {
        at_[std::string(withoutTrailingBlanks(names[i]))].push_back(i);
    }
}

const std::vector<size_t>& TProductIndex::find(std::string_view product) const {
    const auto it = at_.find(std::string(withoutTrailingBlanks(product)));
    return it == at_.end() ? none_ : it->second;
}

std::string InList(std::string_view prefix, const std::vector<std::string>& values, SqlCondition& into) {
    if (values.empty()) {
        return "(NULL)";
    }
    std::string text = "(";
    for (size_t i = 0; i < values.size(); ++i) {
        const std::string name = std::string(prefix) + std::to_string(i);
        text += (i ? ",:" : ":") + name;
        into.params.emplace_back(name, values[i]);
    }
    return text + ")";
}

std::map<int32_t, TServerLabel> ReadServerLabels(db::Attachment& cache, db::Transaction& transaction) {
    std::map<int32_t, TServerLabel> servers;
    if (!db::hasColumn(cache, transaction, "LICSERVER", "SERVERKEY")) {
        return servers;
    }
    db::Statement q(cache, transaction, "select SERVERKEY, NAME, TIMEZONE from LICSERVER order by SERVERKEY");
    for (q.execute(); !q.eof(); q.next()) {
        const int32_t key = q.field("SERVERKEY").asInt();
        const db::Field& zone = q.field("TIMEZONE");
        servers[key] = {key, q.field("NAME").asString(), zone.isNull() ? std::string() : zone.asString()};
    }
    q.close();
    return servers;
}

std::string ServerName(const std::map<int32_t, TServerLabel>& servers, int32_t key) {
    const auto it = servers.find(key);
    return it == servers.end() ? std::string() : it->second.name;
}

std::string FoldedKey(std::string_view text) {
    return toLowerAscii(text);
}

}  // namespace kova::engine
