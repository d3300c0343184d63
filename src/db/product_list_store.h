#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kova::db {

class Attachment;

// PRODUCTLIST on the server database: which product each licence-manager feature
// counts for. The programs only read it (it is maintained in the database); each call
// reads in a transaction of its own.
class ProductListStore {
  public:
    explicit ProductListStore(Attachment& server);

    // Every (CODE, DISPLAY) pair, in the database's order.
    std::vector<std::pair<std::string, std::string>> entries();

  private:
    Attachment& server_;
};

}  // namespace kova::db
