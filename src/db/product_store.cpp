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
    TransactionGuard work(server_, {Access::Read});
    Statement q(server_, work.transaction(), "select " + joined(kColumns) + " from PRODUCT order by PRODUCT");
    std::vector<std::vector<Value>> out;
    for (q.execute(); !q.eof(); q.next()) {
        std::vector<Value> row;
        for (int i = 0; i < q.fieldCount(); ++i) {
            row.push_back(q.field(i).value());
        }
        out.push_back(std::move(row));
    }
    q.close();
    work.commit();
    return out;
}

void ProductStore::setValue(const Value& key, const std::string& column, const Value& value) {
    if (std::find(kColumns.begin(), kColumns.end(), column) == kColumns.end()) {
        throw Error("PRODUCT has no column " + column);
    }
    TransactionGuard work(server_);
    Statement q(server_, work.transaction(),
                "update PRODUCT set " + column + " = :NEWVALUE where PRODUCT = :KEY");
    q.set("NEWVALUE", value);
    q.set("KEY", key);
    q.execute();
    q.close();
    work.commit();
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
