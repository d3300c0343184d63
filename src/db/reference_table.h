#pragma once

#include <string>
#include <vector>

#include "db/value.h"

namespace kova::db {

// A reference table as an editing grid sees it: its rows, and the edits of one cell or
// one row, found by the row's key (the first column). Each call is a unit of work of its
// own, committed for good before it returns, so that other programs (the tool's
// synchronisation, the service) see the change at once; a failed call changes nothing
// and throws with the database's message.
class ReferenceTable {
  public:
    virtual ~ReferenceTable() = default;

    // The columns the rows hold, the key first.
    virtual const std::vector<std::string>& columns() const = 0;
    // Every row shown, in the table's display order, values in columns() order.
    virtual std::vector<std::vector<Value>> rows() = 0;
    // Sets one column of the row keyed `key`. A column not in columns() is refused.
    virtual void setValue(const Value& key, const std::string& column, const Value& value) = 0;
    // Removes the row keyed `key` (the attribute tables mark it deleted).
    virtual void remove(const Value& key) = 0;
};

class Attachment;

// Every row a select gives, in a read transaction of its own (for ReferenceTable::rows).
std::vector<std::vector<Value>> ReadReferenceRows(Attachment& server, const std::string& sql);
// Sets `column` of the row of `table` whose key (the first of `columns`) is `key`, in a
// transaction of its own; a column not in `columns` is refused before anything is sent,
// so that only the store's own names reach the statement.
void SetReferenceValue(Attachment& server, const std::string& table, const std::vector<std::string>& columns,
                       const Value& key, const std::string& column, const Value& value);

}  // namespace kova::db
