#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/datetime.h"
#include "db/licence_history.h"
#include "db/reference_table.h"

namespace kova::db {

class Attachment;

// The one writer of PRODUCT and PRODUCT_LICENCE on the server database: the licences
// owned and their history, the notice settings and the memo that the options pages
// edit, the SENT flag of the notice check, and new products found by the collector.
// Every call is a unit of work with a transaction of its own, committed for good (never
// retained) before it returns; a refused call changes nothing. The one exception is
// addWithin, which writes inside the caller's unit of work.
//
// The history's changes are kept by (product, day). Whatever is written, LICENCE is left
// the count in force on the caller's `today`, so that every reader that knows no history
// (and a database before it) keeps seeing the present count.
class ProductStore : public ReferenceTable {
  public:
    // On the server attachment, which must outlive the store and be connected when a
    // call is made.
    explicit ProductStore(Attachment& server);

    // PRODUCT, LICENCE, MEMO, THRESHOLD, NOTICE, EMAIL, SENT, ISSUED; ordered by PRODUCT.
    // ISSUED is read only: the licences the servers' latest polls say they issue for the
    // product's features (SERVER_FEATURE through PRODUCTLIST, retired servers left out),
    // NULL when no poll told a count (and on a database before schema 1.14).
    const std::vector<std::string>& columns() const override;
    std::vector<std::vector<Value>> rows() override;
    // A new PRODUCT key takes the product's history with it; ISSUED is refused.
    void setValue(const Value& key, const std::string& column, const Value& value) override;
    // The product and its history.
    void remove(const Value& key) override;

    // Sets the notice flag of one product (1: a notice is due or sent). False when the
    // product is not there (removed meanwhile).
    bool setSent(const std::string& product, bool sent);
    // Adds the products not there yet, with their other columns empty, all in one
    // transaction. Returns how many were added.
    int addMissing(const std::vector<std::string>& products);
    // Adds the product unless it is there, in `work`: a write transaction on the server
    // attachment that the caller commits or rolls back with the rest of its work (a
    // collection pass and the product its rows name last or vanish together). True when
    // added. A product another transaction is adding at the same time fails at once in a
    // no-wait transaction (DbError: a lock conflict or a duplicate key); `work` goes on.
    bool addWithin(Transaction& work, const std::string& product);

    // The licences owned of the product from the day of `from` on, kept in the history
    // (a database of schema 1.14; before it only LICENCE is set, as always). The first
    // change of a product keeps the count it had until then as its earliest count. A
    // later change stays; LICENCE becomes the count in force on `today`. One unit of work.
    // Refused: a negative count, a product that is not there. Returns LICENCE as written.
    int32_t setLicenceFrom(const std::string& product, int32_t licence, TDateTime from, TDateTime today);
    // Replaces the product's change of `day` by one of `licence` from `newDay` (the same
    // day or another). Refused: a negative count, no change of `day` (removed meanwhile),
    // another change already on `newDay`. Returns LICENCE as written. One unit of work.
    int32_t correctLicenceChange(const std::string& product, TDateTime day, TDateTime newDay, int32_t licence,
                                 TDateTime today);
    // Removes the product's change of `day` (refused when there is none). With changes
    // left, LICENCE becomes the count in force on `today`; without, LICENCE stays as it
    // was and holds for every moment again. Returns LICENCE as written. One unit of work.
    int32_t removeLicenceChange(const std::string& product, TDateTime day, TDateTime today);
    // Every stored change (empty before schema 1.14).
    LicenceHistory licenceHistory();
    // The product's changes, oldest first (empty before schema 1.14).
    std::vector<LicenceChange> licenceChanges(const std::string& product);
    // Whether the database keeps the history (schema 1.14 on).
    bool hasLicenceHistory();

  private:
    // Sets LICENCE to the count in force on `today` after a change of the history, in the
    // change's transaction; returns it.
    int32_t storeInForce(Transaction& tr, const std::string& product, TDateTime today);

    Attachment& server_;
};

}  // namespace kova::db
