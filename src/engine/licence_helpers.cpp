#include "engine/licence_helpers.h"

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

int32_t FindRestartLogKey(db::Attachment& cache, db::Transaction& transaction, TDateTime time) {
    // LOGKEY is the start key of each run, also of runs already closed, and LASTDATE
    // may carry a time of day: a run ended before the period only when its last day
    // lies before the period's first day.
    db::Statement q(cache, transaction,
                    "SELECT LOGKEY,LASTDATE FROM LOG_LOG WHERE PIDTIME < :STIME\nORDER BY LOGKEY DESC");
    q.set("STIME", time);
    const TDateTime day = time.date();
    bool first = true;
    int32_t laterStart = 0;
    for (q.execute(); !q.eof(); q.next()) {
        const int32_t key = q.field("LOGKEY").asInt();
        if (q.field("LASTDATE").asDateTime().date() < day) {
            q.close();
            return first ? key : laterStart;
        }
        laterStart = key;
        first = false;
    }
    return 0;
}

}  // namespace kova::engine
