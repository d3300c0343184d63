#include "db/reference_table.h"

#include <algorithm>

#include "core/error.h"
#include "db/attachment.h"
#include "db/statement.h"
#include "db/transaction_guard.h"

namespace kova::db {

std::vector<std::vector<Value>> ReadReferenceRows(Attachment& server, const std::string& sql) {
    TransactionGuard work(server, {Access::Read});
    Statement q(server, work.transaction(), sql);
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

void SetReferenceValue(Attachment& server, const std::string& table, const std::vector<std::string>& columns,
                       const Value& key, const std::string& column, const Value& value) {
    if (std::find(columns.begin(), columns.end(), column) == columns.end()) {
        throw Error(table + " has no column " + column);
    }
    TransactionGuard work(server);
    Statement q(server, work.transaction(),
                "update " + table + " set " + column + " = :NEWVALUE where " + columns.front() + " = :KEY");
    q.set("NEWVALUE", value);
    q.set("KEY", key);
    q.execute();
    q.close();
    work.commit();
}

}  // namespace kova::db
