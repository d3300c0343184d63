#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "db/licence_history.h"
#include "db/reference_table.h"

namespace kova::db {

class Attachment;

// The one writer of PRODUCT on the server database: the licences owned, the notice
// settings and the memo that the options pages edit, the SENT flag of the notice check,
// and new products found by the collector. Every call is a unit of work with a
// transaction of its own, committed for good (never retained) before it returns.
class ProductStore : public ReferenceTable {
  public:
    // On the server attachment, which must outlive the store and be connected when a
    // call is made.
    explicit ProductStore(Attachment& server);

    // PRODUCT, LICENCE, MEMO, THRESHOLD, NOTICE, EMAIL, SENT; ordered by PRODUCT.
    const std::vector<std::string>& columns() const override;
    std::vector<std::vector<Value>> rows() override;
    void setValue(const Value& key, const std::string& column, const Value& value) override;
    void remove(const Value& key) override;

    // Sets the notice flag of one product (1: a notice is due or sent). False when the
    // product is not there (removed meanwhile).
    bool setSent(const std::string& product, bool sent);
    // Adds the products not there yet, with their other columns empty, all in one
    // transaction. Returns how many were added.
    int addMissing(const std::vector<std::string>& products);

    // The licences owned of the product from the day of `from` on, kept in the history
    // (a database of schema 1.14; before it only LICENCE is set, as always). The first
    // change of a product keeps the count it had until then as its earliest count. A
    // later change stays; LICENCE becomes the count in force on `today`. One unit of work.
    void setLicenceFrom(const std::string& product, int32_t licence, TDateTime from, TDateTime today);
    // Every stored change (empty before schema 1.14).
    LicenceHistory licenceHistory();

  private:
    Attachment& server_;
};

}  // namespace kova::db
