#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/datetime.h"

namespace kova::db {

class Attachment;
class Transaction;

// One change of the licences owned of a product: the count holds from the start of
// validFrom's day until the next change.
struct LicenceChange {
    std::string product;
    TDateTime validFrom;  // a day, 00:00
    int32_t licence = 0;

    bool operator==(const LicenceChange&) const = default;
};

// The licences owned of every product over time (PRODUCT_LICENCE). A product without
// changes has its present count (PRODUCT.LICENCE) at every moment, as a database
// before the history has; before a product's first change its first count holds.
class LicenceHistory {
  public:
    LicenceHistory() = default;
    explicit LicenceHistory(std::vector<LicenceChange> changes);

    // Reads PRODUCT_LICENCE in the caller's transaction; empty when the database has no
    // such table (a schema before 1.14).
    static LicenceHistory read(Attachment& db, Transaction& tr);

    // The count in force at `when`; `present` when the product has no changes.
    int32_t at(const std::string& product, TDateTime when, int32_t present) const;
    // The changes of the product inside (from, to], ascending: where a report's owned
    // line steps.
    std::vector<LicenceChange> changesWithin(const std::string& product, TDateTime from, TDateTime to) const;
    // Whether the product has any change stored.
    bool has(const std::string& product) const;
    bool empty() const { return byProduct_.empty(); }

  private:
    // Per product: (day, count), ascending by day.
    std::map<std::string, std::vector<std::pair<TDateTime, int32_t>>> byProduct_;
};

}  // namespace kova::db
