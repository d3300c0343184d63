#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "db/licence_history.h"

namespace kova::db {
class Attachment;
class Transaction;
}  // namespace kova::db

namespace kova::engine {

// A product of the server's PRODUCT table with licences owned.
struct TLicensedProduct {
    std::string name;     // PRODUCT
    int32_t licence = 0;  // LICENCE, above 0
    std::string memo;     // MEMO
};

// The products whose LICENCE is above 0, in the order the table gives them.
[[nodiscard]] std::vector<TLicensedProduct> GetLicensedProducts(db::Attachment& server,
                                                                db::Transaction& transaction);

// A stretch of a period over which one count of licences owned holds.
struct OwnedSpan {
    TDateTime from;
    TDateTime to;
    int32_t licence = 0;

    bool operator==(const OwnedSpan&) const = default;
};

// The counts of licences owned of `product` over [begin, end), in time order: one span
// with the count in force at `begin`, then one from each change inside the period.
// A product without history has `present` over the whole period. Empty when `end` is
// not after `begin`.
[[nodiscard]] std::vector<OwnedSpan> OwnedSpans(const db::LicenceHistory& history, const std::string& product,
                                                int32_t present, TDateTime begin, TDateTime end);

// The LM_LOG key from which the sessions that may reach into a period starting at
// `time` are found: the start key of the oldest licence-manager run that did not end
// before the day of `time`. Runs are the LOG_LOG rows started before `time`, walked
// from the newest key; a run counts as ended before when the day of its LASTDATE is
// before the day of `time`. The result is the start key of the run visited just
// before the first such run (that run's own key when it is the newest), or 0 when
// no run ended before, so that every session is read. With several servers each
// server's runs give such a key and the lowest of them is the result.
[[nodiscard]] int32_t FindRestartLogKey(db::Attachment& cache, db::Transaction& transaction, TDateTime time);

}  // namespace kova::engine
