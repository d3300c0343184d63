/*
 * Reads and edits the attribute and caption tables of either PCs or users through one set of SQL
 * texts. The constructor picks the table and key names once, and the methods splice them into
 * their statements, while names and values from callers of the methods here travel as parameters.
 * The methods that build their own statements open a TransactionGuard, close their statements and
 * commit last, so an exception on the way leaves the work uncommitted.
 */
#include "db/attribute_store.h"

#include <algorithm>
#include <map>

#include "core/error.h"
#include "core/text.h"
#include "db/attachment.h"
#include "db/statement.h"
#include "db/transaction_guard.h"

namespace kova::db {

// columns_ copies key_, which works because members are initialised in the order the header
// declares them; key_ must stay declared before columns_.
AttributeStore::AttributeStore(Attachment& server, Kind kind)
    : server_(server),
      kind_(kind),
      table_(kind == Kind::Pc ? "PCINFO" : "USERINFO"),
      titleTable_(kind == Kind::Pc ? "PCTITLE" : "USERTITLE"),
      key_(kind == Kind::Pc ? "PCID" : "USERID"),
      columns_{key_, "INFO1", "INFO2", "INFO3", "INFO4", "INFO5"} {}

const std::vector<std::string>& AttributeStore::columns() const {
    return columns_;
}

std::vector<std::vector<Value>> AttributeStore::rows() {
    // The select list must keep the order of columns_, so that value i of a row belongs to column
    // i.
    return ReadReferenceRows(server_, "select " + key_ + ",INFO1,INFO2,INFO3,INFO4,INFO5 from " + table_ +
                                          " where DELETED = 0 order by " + key_);
}

void AttributeStore::setValue(const Value& key, const std::string& column, const Value& value) {
    SetReferenceValue(server_, table_, columns_, key, column, value);
}

void AttributeStore::remove(const Value& key) {
    // The row stays in the table and only its mark changes, which is why takeNamesFromLog() can
    // find it and bring it back. A key without a row matches nothing.
    TransactionGuard work(server_);
    Statement q(server_, work.transaction(),
                "update " + table_ + " set DELETED = 1 where " + key_ + " = :KEY");
    q.set("KEY", key);
    q.execute();
    q.close();
    work.commit();
}

std::array<std::string, 5> AttributeStore::titles() {
    std::array<std::string, 5> out;
    TransactionGuard work(server_, {Access::Read});
    Statement q(server_, work.transaction(), "select TITLE1,TITLE2,TITLE3,TITLE4,TITLE5 from " + titleTable_);
    q.execute();
    // Without a row the five texts stay empty. Field n is 0-based, so field 0 is TITLE1 and lands
    // in out[0].
    if (!q.eof()) {
        for (int n = 0; n < 5; ++n) {
            out[static_cast<size_t>(n)] = q.field(n).asString();
        }
    }
    q.close();
    work.commit();
    return out;
}

void AttributeStore::setTitle(int n, const std::string& title) {
    // The number becomes part of a column name in the SQL text, so it is checked before anything
    // is built: 3 gives TITLE3, while 0 and 6 throw.
    if (n < 1 || n > 5) {
        throw Error(titleTable_ + " has no caption " + std::to_string(n));
    }
    const std::string column = "TITLE" + std::to_string(n);
    TransactionGuard work(server_);
    Statement count(server_, work.transaction(), "select count(*) from " + titleTable_);
    count.execute();
    // A count gives one row even for an empty table, so the field is read without testing eof().
    // Counting and writing share one transaction.
    const bool empty = count.field(0).asInt() == 0;
    count.close();
    // The table holds one row without a key.
    Statement q(server_, work.transaction(),
                empty ? "insert into " + titleTable_ + " (" + column + ") values (:TITLE)"
                      : "update " + titleTable_ + " set " + column + " = :TITLE");
    // Both forms of the statement name their parameter TITLE, so one call serves the insert and
    // the update. The update needs no where clause, as there is a single row.
    q.set("TITLE", title);
    q.execute();
    q.close();
    work.commit();
}

std::vector<std::string> AttributeStore::values(int n) {
    if (n < 0 || n > 5) {
        throw Error(table_ + " has no attribute " + std::to_string(n));
    }
    // 0 picks the key column and 1 to 5 pick INFO1 to INFO5. Only the INFO columns are grouped, to
    // fold repeated values into one; rows without a value form one group of their own. DELETED is
    // not tested, so values of removed rows are listed too.
    const std::string column = n == 0 ? key_ : "INFO" + std::to_string(n);
    TransactionGuard work(server_, {Access::Read});
    Statement q(server_, work.transaction(),
                n == 0
                    ? "select " + column + " from " + table_ + " order by " + column
                    : "select " + column + " from " + table_ + " group by " + column + " order by " + column);
    std::vector<std::string> out;
    for (q.execute(); !q.eof(); q.next()) {
        out.push_back(q.field(0).asString());
    }
    q.close();
    work.commit();
    return out;
}

int AttributeStore::takeNamesFromLog() {
    // Compares the distinct names in the log with the rows of the table, then inserts or revives.
    // With A, B and C in the log, A present and B marked deleted, A is left alone, B is revived, C
    // is inserted and the result is 2.
    TransactionGuard work(server_);
    Transaction& tr = work.transaction();
    std::vector<std::string> names;
    Statement log(server_, tr,
                  "select " + key_ + " from LM_LOG where " + key_ + " IS NOT NULL group by " + key_ +
                      " order by " + key_);
    for (log.execute(); !log.eof(); log.next()) {
        // Records without a user or PC (server lines, refusals without one) name nobody.
        std::string name = log.field(0).asString();
        // Trimming only decides whether the name counts; it is stored and looked up exactly as the
        // log has it, blanks included.
        if (!kova::trim(name).empty()) {
            names.push_back(std::move(name));
        }
    }
    log.close();
    std::map<std::string, int64_t> known;  // name -> DELETED
    Statement rows(server_, tr, "select " + key_ + ", DELETED from " + table_);
    for (rows.execute(); !rows.eof(); rows.next()) {
        // Deleted rows are read as well, as a name that has one must be revived rather than
        // inserted a second time.
        known[rows.field(0).asString()] = rows.field(1).asInt64();
    }
    rows.close();
    // Both statements are made once and run again for each name with a new parameter value. The
    // parameter carries the key column's name, PCID or USERID.
    Statement insert(server_, tr, "insert into " + table_ + "(" + key_ + ") values(:" + key_ + ")");
    Statement revive(
        server_, tr,
        "update " + table_ +
            " set INFO1 = NULL, INFO2 = NULL, INFO3 = NULL, INFO4 = NULL, INFO5 = NULL, DELETED = 0 "
            "where " +
            key_ + " = :" + key_);
    int changed = 0;
    // The log query groups by name, so a name comes up once here and known needs no update after
    // an insert.
    for (const std::string& name : names) {
        const auto it = known.find(name);
        if (it == known.end()) {
            insert.set(key_, name);
            insert.execute();
            ++changed;
        } else if (it->second == 1) {
            revive.set(key_, name);
            revive.execute();
            ++changed;
        }
    }
    insert.close();
    revive.close();
    work.commit();
    return changed;
}

}  // namespace kova::db
