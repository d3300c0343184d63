// A second process for the sharing test: it holds an attachment to the database
// while the test process uses the same file, and reports what it sees.
#include <iostream>
#include <string>

#include "db/attachment.h"
#include "db/statement.h"
#include "db/transaction.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: share_probe DATABASE\n";
        return 2;
    }
    try {
        kova::db::ConnectParams p;
        p.database = argv[1];
        p.userName = "SYSDBA";
        kova::db::Attachment att;
        att.attach(p);
        kova::db::Transaction tr(att);
        tr.start();
        kova::db::Statement ins(att, tr, "insert into T (ID, WHO) values (1, 'probe')");
        ins.execute();
        tr.commit();
        std::cout << "ready" << std::endl;

        std::string line;
        std::getline(std::cin, line);  // the test writes its own row meanwhile
        tr.start();
        kova::db::Statement q(att, tr, "select count(*) as N from T");
        q.execute();
        std::cout << "count=" << q.field("N").asInt() << std::endl;
        tr.commit();
        att.detach();
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
