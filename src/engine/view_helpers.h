#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/datetime.h"
#include "engine/range_filter.h"
#include "engine/use_status.h"

namespace kova::db {
class Attachment;
class Statement;
class Transaction;
}  // namespace kova::db

namespace kova::engine {

// The ALIASES section of the tool's settings as name=value lines, in file order.
using TAliasList = std::vector<std::pair<std::string, std::string>>;

// The columns of LOG_SUMMARY (and SUMMARY_VIEW) that SUseStatus::ReadData reads. The
// reports select only these: the ten attribute columns of SUMMARY_VIEW serve the
// user and PC conditions and would only widen every row that is fetched and sorted.
inline constexpr std::string_view kSessionColumns =
    "IDKEY,OUTTIME,INTIME,PRODUCTCODE,PRODUCT,USERID,PCID,COUNTER,RENTAL,OUTKEY,INKEY,LICENCES,SERVERKEY";

// The placeholder user name that some usage records carry instead of a real user.
inline constexpr std::string_view kPlaceholderUser = "LICENSE(S)";

// "--" when either value is the zero date-time; otherwise the span rounded up from
// 0.01 of a minute as "%10d分" below an hour and "%5d時間 %2.2d分" from an hour on.
[[nodiscard]] std::string FormatMinuteSpan(TDateTime start, TDateTime end);
// "拒否", "借用中", "使用中", "借用済" or "使用済".
[[nodiscard]] std::string SessionStateText(const SUseStatus& session);
// "yyyy/mm/dd hh:nn:ss"; empty for the zero date-time.
[[nodiscard]] std::string DateTimeText(TDateTime t);
// Replaces, line after line, every occurrence of a line's name (case-sensitive) by
// its value; each line works on the result of the lines before it.
[[nodiscard]] std::string ApplyAliases(std::string text, const TAliasList& aliases);
// The value of a whole name (letter case ignored, first line wins), or the name
// itself when it has none or an empty one.
[[nodiscard]] std::string ProductAlias(const std::string& name, const TAliasList& aliases);
// The session's own band and weekday tests against the filter (not minute by minute).
[[nodiscard]] bool PassesRangeFilter(const SUseStatus& session, const TRangeFilter& frame);

// The last real user seen on a PC (the name dictionary), empty when unknown.
using TUserOfPc = std::function<std::string(const std::string& pcid)>;

// Replaces the placeholder user of a session just read by the last real user of its
// PC; an empty lookup leaves the user empty.
void SubstitutePlaceholderUser(SUseStatus& session, const TUserOfPc& userOfPc);

// How a report run meets its caller: the progress text (the window's status label)
// and the stop request of a closing window. Both may be left empty.
struct TReportMonitor {
    std::function<void(const std::string& text)> showProgress;
    std::function<bool()> formClosing;

    [[nodiscard]] bool stopRequested() const { return formClosing && formClosing(); }
    void show(const std::string& text) const {
        if (showProgress) {
            showProgress(text);
        }
    }
};

// Counts the rows (or steps) of a run and shows "集計中・・<count>" after every
// `every`-th one.
class TProgressCounter {
  public:
    TProgressCounter(const TReportMonitor& monitor, int64_t every) : monitor_(monitor), every_(every) {}
    void count() {
        if (++count_ % every_ == 0) {
            monitor_.show("集計中・・" + std::to_string(count_));
        }
    }
    [[nodiscard]] int64_t total() const { return count_; }

  private:
    const TReportMonitor& monitor_;
    int64_t every_;
    int64_t count_ = 0;
};

// Runs a statement over LOG_SUMMARY or SUMMARY_VIEW (parameters set) and hands every
// row, read into a record with the placeholder user substituted, to `take`. Looks at
// the stop request before each row; returns false when it stopped early. Without
// countLicences every session counts as one licence (Licences 1), so the reports give
// session counts.
bool ReadSessions(db::Statement& statement, const TUserOfPc& userOfPc, const TReportMonitor& monitor,
                  TProgressCounter& progress, const std::function<void(SUseStatus&&)>& take,
                  bool countLicences = true);

// Where a report reads its sessions: the cache connection with a transaction the
// caller started (and commits or rolls back), the name dictionary for the
// placeholder user, and the caller's progress and stop request.
struct TReportSource {
    db::Attachment& cache;
    db::Transaction& transaction;
    TUserOfPc userOfPc;
    TReportMonitor monitor;
    // The reports count licences ([OPTIONS] CountLicences=1, the default) or sessions.
    bool countLicences = true;
    // The reads of a short period take only its sessions (the open ones and those
    // checked out or in from its begin on). Off, every session since the restart key
    // is read, which gives the same figures at the cost of the whole history.
    bool narrowReads = true;
    // Attachments that read the sessions of one long read at once, each a range of the
    // session keys: 0 chooses by the machine's cores (at most 8) and the size of the
    // table (one below 40,000 sessions a reader); 1 reads on the cache connection alone.
    int readers = 0;
};

// A read of sessions as ReadSessions above takes it, given as its statement text (a
// SELECT of kSessionColumns with its WHERE and no ORDER BY) and the binding of its
// parameters, so that the source's readers can each run it over a range of the keys on
// an attachment of their own. The rows reach `take` on the calling thread, in no
// particular order (every report orders what it reads itself), each exactly once; the
// stop request and the progress are served there too. A table too small for several
// readers, or `readers` 1, reads in the source's transaction. A database error of any
// reader propagates once every reader has ended.
// `share` is the part of the sessions kept that the read may take (NarrowToPeriod's): a
// read of a small part takes fewer readers.
bool ReadSessions(const TReportSource& source, const std::string& sql,
                  const std::function<void(db::Statement&)>& bind, TProgressCounter& progress,
                  const std::function<void(SUseStatus&&)>& take, double share = 1.0);

// The most ranges a read is split into.
inline constexpr size_t kMostKeyRanges = 8;
// Runs a statement (with a WHERE and no ORDER BY) over the ranges of the session keys
// that ReadSessions would take, each range on a thread and attachment of its own, and
// hands each range's executed statement to `read` on that range's thread: `read` may
// touch only what belongs to its range (range < kMostKeyRanges). With one range it runs
// on the calling thread in the source's transaction. Returns the number of ranges; a
// database error of any range propagates once all have ended.
size_t ReadInKeyRanges(const TReportSource& source, const std::string& sql,
                       const std::function<void(db::Statement&)>& bind,
                       const std::function<void(size_t range, db::Statement& rows)>& read,
                       double share = 1.0);

// Orders two texts as the cache's ORDER BY orders its UTF8 columns: byte by byte, the
// shorter one taken as padded with blanks (so trailing blanks never count). Less than,
// equal to or greater than 0 as a is before, equal to or after b.
[[nodiscard]] int CompareAsSql(std::string_view a, std::string_view b);

// Whether a read of the sessions of a period from `begin` to `end` goes by the indexes
// of the session times (and takes only the sessions that reach into it): only when
// the period is a small part of the history kept (from the first checkout on) and the
// source's narrowReads is on. Over most of the history, reading every row in storage
// order costs less than the index lookups. Either way the figures are the same.
// `share`, when given, is set to the part of the sessions kept that such a read takes:
// the part of the history the period covers when it narrows, 1 otherwise (a read's
// readers are chosen by it).
[[nodiscard]] bool NarrowToPeriod(const TReportSource& source, TDateTime begin, TDateTime end,
                                  double* share = nullptr);

// "(:P0,:P1,...)" for an IN clause over the values, named after the prefix; the
// values are added to `into` for binding. No values give "(NULL)", which matches nothing.
[[nodiscard]] std::string InList(std::string_view prefix, const std::vector<std::string>& values,
                                 SqlCondition& into);

// The condition, after a WHERE, that keeps the sessions that may count in a period
// from :FROMTIME on: the open ones and those checked out or in at or after it. A
// session checked in before the period adds nothing to any figure of it; with the
// indexes of the session times, the reading then follows the period, not the history.
inline constexpr std::string_view kReachesPeriod =
    "AND (INKEY = 0 OR INTIME >= :FROMTIME OR OUTTIME >= :FROMTIME)";

// A time column of LOG_SUMMARY in a condition: as it is, or, when the read does not go
// by the indexes, as an expression of the same value that no index serves.
[[nodiscard]] std::string TimeColumn(std::string_view column, bool indexed);

// "PRODUCT IN (...)" over a few products; over many, a condition that keeps every row
// ("1=1"): comparing each row with a long list costs the engine more than the reader's
// look-up of each row's product (TProductIndex), which drops the other products.
[[nodiscard]] std::string ProductCondition(std::string_view prefix, const std::vector<std::string>& products,
                                           SqlCondition& into);

// Where the sessions of one read over several products go: the positions of a product
// name in the report's product list (all of them when a name is listed twice), found
// as the SQL comparison PRODUCT = :PRODUCT finds them (trailing blanks ignored).
class TProductIndex {
  public:
    explicit TProductIndex(const std::vector<std::string>& names);
    [[nodiscard]] const std::vector<size_t>& find(std::string_view product) const;

  private:
    std::unordered_map<std::string, std::vector<size_t>> at_;
    std::vector<size_t> none_;
};

// A licence server as the reports name it: its LICSERVER key, name and time-zone label.
struct TServerLabel {
    int32_t key = 0;
    std::string name;
    std::string timeZone;

    bool operator==(const TServerLabel&) const = default;
};

// Every server of the cache's LICSERVER by key, in the caller's transaction; empty for
// a cache without the table.
[[nodiscard]] std::map<int32_t, TServerLabel> ReadServerLabels(db::Attachment& cache,
                                                               db::Transaction& transaction);
// The name of the server of that key, or empty when the cache does not know it.
[[nodiscard]] std::string ServerName(const std::map<int32_t, TServerLabel>& servers, int32_t key);

// Letter-case-free key of a text, as the views' sorted lists compare names.
[[nodiscard]] std::string FoldedKey(std::string_view text);

}  // namespace kova::engine
