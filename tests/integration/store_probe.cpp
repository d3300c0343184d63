// A second process for the store tests: it runs one store call on the database named by
// its first argument (password in $KOVA_PROBE_PASSWORD) and reports how it ended. The
// test kills it while the call is in progress.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "db/attachment.h"
#include "db/attribute_store.h"
#include "db/product_store.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: store_probe DATABASE pcs|products COUNT\n";
        return 2;
    }
    try {
        kova::db::ConnectParams p;
        p.database = argv[1];
        p.userName = "SYSDBA";
        const char* password = std::getenv("KOVA_PROBE_PASSWORD");
        p.password = password ? password : "";
        kova::db::Attachment att;
        att.attach(p);
        const std::string what = argv[2];
        const int count = std::stoi(argv[3]);
        int changed = 0;
        if (what == "pcs") {
            changed = kova::db::AttributeStore(att, kova::db::AttributeStore::Kind::Pc).takeNamesFromLog();
        } else {
            std::vector<std::string> products;
            for (int i = 0; i < count; ++i) {
                products.push_back("P" + std::to_string(100000 + i));
            }
            changed = kova::db::ProductStore(att).addMissing(products);
        }
        std::cout << changed << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
