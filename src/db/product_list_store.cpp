#include "db/product_list_store.h"

#include "db/attachment.h"
#include "db/statement.h"
#include "db/transaction_guard.h"

namespace kova::db {

ProductListStore::ProductListStore(Attachment& server) : server_(server) {}

std::vector<std::pair<std::string, std::string>> ProductListStore::entries() {
    TransactionGuard work(server_, {Access::Read});
    Statement q(server_, work.transaction(), "select CODE, DISPLAY from PRODUCTLIST");
    std::vector<std::pair<std::string, std::string>> out;
    for (q.execute(); !q.eof(); q.next()) {
        out.emplace_back(q.field(0).asString(), q.field(1).asString());
    }
    q.close();
    work.commit();
    return out;
}

}  // namespace kova::db
