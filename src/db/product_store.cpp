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

}  // namespace kova::db
