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
    int32_t licence = 0;  // LICENCE: the present count (0 for a product licensed only in the past)
    std::string memo;     // MEMO
};

// The products whose LICENCE is above 0, in the order the table gives them.
[[nodiscard]] std::vector<TLicensedProduct> GetLicensedProducts(db::Attachment& server,
                                                                db::Transaction& transaction);

// The products licensed at some moment of [begin, end), in table order: those whose
// count in force (the history, else the present LICENCE) is at least 1 anywhere in it.
// When end is not after begin the period is the moment begin. A product whose present
// count is 0 but that had licences then is listed; one bought after the period is not.
[[nodiscard]] std::vector<TLicensedProduct> GetLicensedProducts(db::Attachment& server,
                                                                db::Transaction& transaction,
                                                                const db::LicenceHistory& history,
                                                                TDateTime begin, TDateTime end);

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
