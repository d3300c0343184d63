#include "db/product_store.h"

#include <algorithm>

#include "core/error.h"
#include "db/attachment.h"
#include "db/statement.h"
#include "db/transaction_guard.h"

namespace kova::db {

namespace {

const std::vector<std::string> kColumns = {"PRODUCT", "LICENCE", "MEMO", "THRESHOLD",
                                           "NOTICE",  "EMAIL",   "SENT"};

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items) {
        out += (out.empty() ? "" : ",") + item;
    }
    return out;
}

bool hasTable(Attachment& db, Transaction& tr, const char* table) {
    Statement q(db, tr, "select 1 from RDB$RELATIONS where RDB$RELATION_NAME = :T");
    q.set("T", std::string(table));
    q.execute();
    return !q.eof();
}

}  // namespace

ProductStore::ProductStore(Attachment& server) : server_(server) {}

const std::vector<std::string>& ProductStore::columns() const {
    return kColumns;
}

std::vector<std::vector<Value>> ProductStore::rows() {
    return ReadReferenceRows(server_, "select " + joined(kColumns) + " from PRODUCT order by PRODUCT");
}

void ProductStore::setValue(const Value& key, const std::string& column, const Value& value) {
    SetReferenceValue(server_, "PRODUCT", kColumns, key, column, value);
}

void ProductStore::remove(const Value& key) {
    TransactionGuard work(server_);
    Statement q(server_, work.transaction(), "delete from PRODUCT where PRODUCT = :KEY");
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

void ProductStore::setLicenceFrom(const std::string& product, int32_t licence, TDateTime from,
                                  TDateTime today) {
    if (licence < 0) {
        throw kova::Error("保有数は 0 以上で入力してください");
    }
    TransactionGuard work(server_);
    Transaction& tr = work.transaction();
    Statement present(server_, tr, "select LICENCE from PRODUCT where PRODUCT = :PRODUCT");
    present.set("PRODUCT", product);
    present.execute();
    if (present.eof()) {
        throw kova::Error("製品がありません: " + product);
    }
    const int32_t before = present.field(0).isNull() ? 0 : present.field(0).asInt();
    present.close();

    int32_t inForce = licence;
    if (hasTable(server_, tr, "PRODUCT_LICENCE")) {
        LicenceHistory history = LicenceHistory::read(server_, tr);
        const TDateTime day = from.date();
        if (!history.has(product)) {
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
        inForce = LicenceHistory::read(server_, tr).at(product, today, licence);
    }
    Statement up(server_, tr, "update PRODUCT set LICENCE = :N where PRODUCT = :PRODUCT");
    up.set("N", inForce);
    up.set("PRODUCT", product);
    up.execute();
    work.commit();
}

LicenceHistory ProductStore::licenceHistory() {
    TransactionGuard work(server_, {Access::Read});
    LicenceHistory history = LicenceHistory::read(server_, work.transaction());
    work.commit();
    return history;
}

}  // namespace kova::db
