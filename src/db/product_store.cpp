#include "db/product_store.h"

#include <algorithm>

#include "core/error.h"
#include "db/attachment.h"
#include "db/statement.h"
#include "db/transaction_guard.h"

namespace kova::db {

namespace {

const std::vector<std::string> kColumns = {"PRODUCT", "LICENCE", "MEMO", "THRESHOLD",
                                           "NOTICE",  "EMAIL",   "SENT", "ISSUED"};
// The columns of PRODUCT itself: the ones an edit may set.
const std::vector<std::string> kTableColumns(kColumns.begin(), kColumns.end() - 1);

bool hasTable(Attachment& db, Transaction& tr, const char* table) {
    Statement q(db, tr, "select 1 from RDB$RELATIONS where RDB$RELATION_NAME = :T");
    q.set("T", std::string(table));
    q.execute();
    return !q.eof();
}

const char* const kNegative = "保有数は 0 以上で入力してください";
const std::string kNoProduct = "製品がありません: ";
const std::string kNoChange = "保有数の変更がありません: ";

}  // namespace

ProductStore::ProductStore(Attachment& server) : server_(server) {}

const std::vector<std::string>& ProductStore::columns() const {
    return kColumns;
}

std::vector<std::vector<Value>> ProductStore::rows() {
    bool polled = false;
    {
        TransactionGuard look(server_, {Access::Read});
        polled = hasTable(server_, look.transaction(), "SERVER_FEATURE");
        look.commit();
    }
    std::string columns;
    for (const std::string& c : kTableColumns) {
        columns += "p." + c + ",";
    }
    // Each feature counts once per server; a feature of no product adds to none.
    const std::string issued =
        polled ? "(select sum(f.ISSUED) from SERVER_FEATURE f join PRODUCTLIST l on l.CODE = f.FEATURE "
                 "where l.DISPLAY = p.PRODUCT and not exists (select 1 from LICSERVER s "
                 "where s.SERVERKEY = f.SERVERKEY and s.RETIRED <> 0))"
               : "cast(null as bigint)";
    return ReadReferenceRows(server_, "select " + columns + issued + " from PRODUCT p order by p.PRODUCT");
}

void ProductStore::setValue(const Value& key, const std::string& column, const Value& value) {
    if (column != "PRODUCT") {
        SetReferenceValue(server_, "PRODUCT", kTableColumns, key, column, value);
        return;
    }
    TransactionGuard work(server_);
    Transaction& tr = work.transaction();
    Statement q(server_, tr, "update PRODUCT set PRODUCT = :NEWVALUE where PRODUCT = :KEY");
    q.set("NEWVALUE", value);
    q.set("KEY", key);
    q.execute();
    q.close();
    if (hasTable(server_, tr, "PRODUCT_LICENCE")) {
        Statement h(server_, tr, "update PRODUCT_LICENCE set PRODUCT = :NEWVALUE where PRODUCT = :KEY");
        h.set("NEWVALUE", value);
        h.set("KEY", key);
        h.execute();
    }
    work.commit();
}

void ProductStore::remove(const Value& key) {
    TransactionGuard work(server_);
    Transaction& tr = work.transaction();
    if (hasTable(server_, tr, "PRODUCT_LICENCE")) {
        Statement h(server_, tr, "delete from PRODUCT_LICENCE where PRODUCT = :KEY");
        h.set("KEY", key);
        h.execute();
    }
    Statement q(server_, tr, "delete from PRODUCT where PRODUCT = :KEY");
    q.set("KEY", key);
    q.execute();
    work.commit();
}

bool ProductStore::setSent(const std::string& product, bool sent) {
    TransactionGuard work(server_);
    Statement q(server_, work.transaction(), "update PRODUCT set SENT = :SENT where PRODUCT = :PRODUCT");
    q.set("SENT", sent ? 1 : 0);
    q.set("PRODUCT", product);
    q.execute();
    const bool found = q.rowsAffected() > 0;
    q.close();
    work.commit();
    return found;
}

int ProductStore::addMissing(const std::vector<std::string>& products) {
    TransactionGuard work(server_);
    Statement q(server_, work.transaction(),
                "insert into PRODUCT (PRODUCT) select cast(:PRODUCT as varchar(255)) from RDB$DATABASE "
                "where not exists (select 1 from PRODUCT where PRODUCT = :PRODUCT)");
    int added = 0;
    for (const std::string& p : products) {
        q.set("PRODUCT", p);
        q.execute();
        added += static_cast<int>(q.rowsAffected());
    }
    q.close();
    work.commit();
    return added;
}

bool ProductStore::addWithin(Transaction& work, const std::string& product) {
    if (&work.attachment() != &server_) {
        throw kova::Error("ProductStore::addWithin: the transaction is on another database");
    }
    Statement q(server_, work,
                "insert into PRODUCT (PRODUCT) select cast(:PRODUCT as varchar(255)) from RDB$DATABASE "
                "where not exists (select 1 from PRODUCT where PRODUCT = :PRODUCT)");
    q.set("PRODUCT", product);
    q.execute();
    return q.rowsAffected() > 0;
}

int32_t ProductStore::setLicenceFrom(const std::string& product, int32_t licence, TDateTime from,
                                     TDateTime today) {
    if (licence < 0) {
        throw kova::Error(kNegative);
    }
    TransactionGuard work(server_);
    Transaction& tr = work.transaction();
    Statement present(server_, tr, "select LICENCE from PRODUCT where PRODUCT = :PRODUCT");
    present.set("PRODUCT", product);
    present.execute();
    if (present.eof()) {
        throw kova::Error(kNoProduct + product);
    }
    const int32_t before = present.field(0).isNull() ? 0 : present.field(0).asInt();
    present.close();

    int32_t inForce = licence;
    if (hasTable(server_, tr, "PRODUCT_LICENCE")) {
        const TDateTime day = from.date();
        Statement known(server_, tr, "select first 1 1 from PRODUCT_LICENCE where PRODUCT = :PRODUCT");
        known.set("PRODUCT", product);
        known.execute();
        const bool hasHistory = !known.eof();
        known.close();
        if (!hasHistory) {
            // What held until now holds for the whole past before this change.
            Statement first(
                server_, tr,
                "insert into PRODUCT_LICENCE (PRODUCT, VALIDFROM, LICENCE) values (:PRODUCT, :DAY, :N)");
            first.set("PRODUCT", product);
            first.set("DAY", TDateTime::fromParts(1900, 1, 1));
            first.set("N", before);
            if (day > TDateTime::fromParts(1900, 1, 1)) {
                first.execute();
            }
        }
        Statement q(
            server_, tr,
            "update or insert into PRODUCT_LICENCE (PRODUCT, VALIDFROM, LICENCE) values (:PRODUCT, :DAY, :N) "
            "matching (PRODUCT, VALIDFROM)");
        q.set("PRODUCT", product);
        q.set("DAY", day);
        q.set("N", licence);
        q.execute();
        q.close();
        inForce = storeInForce(tr, product, today);
    } else {
        Statement up(server_, tr, "update PRODUCT set LICENCE = :N where PRODUCT = :PRODUCT");
        up.set("N", inForce);
        up.set("PRODUCT", product);
        up.execute();
    }
    work.commit();
    return inForce;
}

int32_t ProductStore::storeInForce(Transaction& tr, const std::string& product, TDateTime today) {
    // The latest change on or before today; before the first change, the first count.
    Statement q(
        server_, tr,
        "select first 1 LICENCE from PRODUCT_LICENCE where PRODUCT = :PRODUCT and VALIDFROM <= :TODAY "
        "order by VALIDFROM desc");
    q.set("PRODUCT", product);
    q.set("TODAY", today.date());
    q.execute();
    if (q.eof()) {
        q.close();
        q.setSql("select first 1 LICENCE from PRODUCT_LICENCE where PRODUCT = :PRODUCT order by VALIDFROM");
        q.set("PRODUCT", product);
        q.execute();
    }
    if (q.eof()) {
        // No history left: the present count holds for every moment, as it stands.
        q.close();
        Statement now(server_, tr, "select LICENCE from PRODUCT where PRODUCT = :PRODUCT");
        now.set("PRODUCT", product);
        now.execute();
        return now.eof() || now.field(0).isNull() ? 0 : now.field(0).asInt();
    }
    const int32_t inForce = q.field(0).asInt();
    q.close();
    Statement up(server_, tr, "update PRODUCT set LICENCE = :N where PRODUCT = :PRODUCT");
    up.set("N", inForce);
    up.set("PRODUCT", product);
    up.execute();
    return inForce;
}

int32_t ProductStore::correctLicenceChange(const std::string& product, TDateTime day, TDateTime newDay,
                                           int32_t licence, TDateTime today) {
    if (licence < 0) {
        throw kova::Error(kNegative);
    }
    TransactionGuard work(server_);
    Transaction& tr = work.transaction();
    if (newDay.date() != day.date()) {
        Statement taken(server_, tr,
                        "select 1 from PRODUCT_LICENCE where PRODUCT = :PRODUCT and VALIDFROM = :DAY");
        taken.set("PRODUCT", product);
        taken.set("DAY", newDay.date());
        taken.execute();
        if (!taken.eof()) {
            throw kova::Error("その日の変更はすでにあります: " + newDay.date().format("yyyy/mm/dd"));
        }
    }
    Statement q(server_, tr,
                "update PRODUCT_LICENCE set VALIDFROM = :NEWDAY, LICENCE = :N "
                "where PRODUCT = :PRODUCT and VALIDFROM = :DAY");
    q.set("NEWDAY", newDay.date());
    q.set("N", licence);
    q.set("PRODUCT", product);
    q.set("DAY", day.date());
    q.execute();
    if (q.rowsAffected() == 0) {
        throw kova::Error(kNoChange + product + " " + day.date().format("yyyy/mm/dd"));
    }
    q.close();
    const int32_t inForce = storeInForce(tr, product, today);
    work.commit();
    return inForce;
}

int32_t ProductStore::removeLicenceChange(const std::string& product, TDateTime day, TDateTime today) {
    TransactionGuard work(server_);
    Transaction& tr = work.transaction();
    Statement q(server_, tr, "delete from PRODUCT_LICENCE where PRODUCT = :PRODUCT and VALIDFROM = :DAY");
    q.set("PRODUCT", product);
    q.set("DAY", day.date());
    q.execute();
    if (q.rowsAffected() == 0) {
        throw kova::Error(kNoChange + product + " " + day.date().format("yyyy/mm/dd"));
    }
    q.close();
    const int32_t inForce = storeInForce(tr, product, today);
    work.commit();
    return inForce;
}

std::vector<LicenceChange> ProductStore::licenceChanges(const std::string& product) {
    // Every day the history can hold lies after the zero date.
    return licenceHistory().changesWithin(product, TDateTime{}, TDateTime::fromParts(9999, 12, 31));
}

bool ProductStore::hasLicenceHistory() {
    TransactionGuard look(server_, {Access::Read});
    const bool found = hasTable(server_, look.transaction(), "PRODUCT_LICENCE");
    look.commit();
    return found;
}

LicenceHistory ProductStore::licenceHistory() {
    TransactionGuard work(server_, {Access::Read});
    LicenceHistory history = LicenceHistory::read(server_, work.transaction());
    work.commit();
    return history;
}

}  // namespace kova::db
