/*
 * Works out which products held licences at a moment or over a period, and from which log key
 * sessions must be read to cover one. The queries run in the caller's transaction, which is
 * neither started nor ended here. The period overload of GetLicensedProducts and OwnedSpans use
 * the history alike: the count in force at the beginning, with the present count as fallback, then
 * the changes inside the period. FindRestartLogKey stands apart and reads LOG_LOG in the cache.
 */
#include "engine/licence_helpers.h"

#include <algorithm>
#include <optional>

#include "db/statement.h"

namespace kova::engine {

std::vector<TLicensedProduct> GetLicensedProducts(db::Attachment& server, db::Transaction& transaction) {
    std::vector<TLicensedProduct> list;
    db::Statement q(server, transaction, "select * from PRODUCT");
    for (q.execute(); !q.eof(); q.next()) {
        const int licence = q.field("LICENCE").asInt();
        if (licence > 0) {
            list.push_back({q.field("PRODUCT").asString(), licence, q.field("MEMO").asString()});
        }
    }
    return list;
}

std::vector<TLicensedProduct> GetLicensedProducts(db::Attachment& server, db::Transaction& transaction,
                                                  const db::LicenceHistory& history, TDateTime begin,
                                                  TDateTime end) {
    std::vector<TLicensedProduct> list;
    db::Statement q(server, transaction, "select * from PRODUCT");
    for (q.execute(); !q.eof(); q.next()) {
        TLicensedProduct p{q.field("PRODUCT").asString(), q.field("LICENCE").asInt(),
                           q.field("MEMO").asString()};
        // The row is judged by its count then, not now: with 5 in force at begin and a present
        // LICENCE of 0 it is listed, with licence 0.
        bool licensed = history.at(p.name, begin, p.licence) > 0;
        // Changes matter only if nothing was owned at begin; a period that is a single moment
        // stops at that answer.
        if (!licensed && begin < end) {
            for (const db::LicenceChange& change : history.changesWithin(p.name, begin, end)) {
                if (change.validFrom < end && change.licence > 0) {
                    licensed = true;
                    break;
                }
            }
        }
        if (licensed) {
            list.push_back(std::move(p));
        }
    }
    return list;
}

std::vector<OwnedSpan> OwnedSpans(const db::LicenceHistory& history, const std::string& product,
                                  int32_t present, TDateTime begin, TDateTime end) {
    std::vector<OwnedSpan> spans;
    if (!(begin < end)) {
        return spans;
    }
    // Each span is entered as if it lasted to the end; the next change cuts it short.
    spans.push_back({begin, end, history.at(product, begin, present)});
    for (const db::LicenceChange& change : history.changesWithin(product, begin, end)) {
        // The period is half open, so a change exactly at end opens no span. Stopping here relies
        // on changes coming in time order.
        if (!(change.validFrom < end)) {
            break;
        }
        spans.back().to = change.validFrom;
        // With 5 from day 1 to 31, a change to 5 on day 10 leaves one span; a change to 8 on day
        // 20 gives 1-20 with 5 and 20-31 with 8.
        if (spans.back().licence == change.licence) {
            spans.back().to = end;  // the same count again: one span
            continue;
        }
        spans.push_back({change.validFrom, end, change.licence});
    }
    return spans;
}

int32_t FindRestartLogKey(db::Attachment& cache, db::Transaction& transaction, TDateTime time) {
    // LOGKEY is the start key of each run, also of runs already closed, and LASTDATE
    // may carry a time of day: a run ended before the period only when its last day
    // lies before the period's first day. Each server's runs are walked on their own;
    // the lowest of the servers' keys serves them all.
    db::Statement q(cache, transaction,
                    "SELECT SERVERKEY,LOGKEY,LASTDATE FROM LOG_LOG WHERE PIDTIME < :STIME\n"
                    "ORDER BY SERVERKEY, LOGKEY DESC");
    q.set("STIME", time);
    const TDateTime day = time.date();
    std::optional<int32_t> lowest;
    bool haveServer = false;
    int32_t server = 0;
    bool found = false;  // the server's result is known; its other rows are passed over
    bool first = true;
    int32_t laterStart = 0;
    auto take = [&](int32_t key) {
        lowest = lowest ? std::min(*lowest, key) : key;
        found = true;
    };
    for (q.execute(); !q.eof(); q.next()) {
        const int32_t rowServer = q.field("SERVERKEY").asInt();
        if (!haveServer || rowServer != server) {
            // A server with no ended run needs all its sessions, so it contributes 0.
            if (haveServer && !found) {
                take(0);
            }
            haveServer = true;
            server = rowServer;
            found = false;
            first = true;
            laterStart = 0;
        }
        if (found) {
            continue;
        }
        const int32_t key = q.field("LOGKEY").asInt();
        if (q.field("LASTDATE").asDateTime().date() < day) {
            // With keys 90, 70, 50 and only run 50 ended before the day, the result is 70; had 90
            // ended too, it is 90.
            take(first ? key : laterStart);
            continue;
        }
        laterStart = key;
        first = false;
    }
    q.close();
    // The last server has no following row to close it inside the loop.
    if (haveServer && !found) {
        take(0);
    }
    return lowest.value_or(0);
}

}  // namespace kova::engine
