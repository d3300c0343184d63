#pragma once

#include <array>
#include <string>
#include <vector>

#include "db/reference_table.h"

namespace kova::db {

class Attachment;

// The one writer of the descriptive attributes of PCs (PCINFO, captions in PCTITLE) or
// of users (USERINFO, USERTITLE) on the server database. Rows are shown while DELETED is
// 0, and removing one marks it DELETED = 1, so that the mark replicates like any edit.
// Every call is a unit of work with a transaction of its own, committed for good (never
// retained) before it returns; a failure changes nothing and throws.
class AttributeStore : public ReferenceTable {
  public:
    enum class Kind { Pc, User };

    // On the server attachment, which must outlive the store and be connected when a
    // call is made.
    AttributeStore(Attachment& server, Kind kind);

    // PCID (or USERID), INFO1 to INFO5; the rows not deleted, ordered by the name.
    const std::vector<std::string>& columns() const override;
    std::vector<std::vector<Value>> rows() override;
    void setValue(const Value& key, const std::string& column, const Value& value) override;
    void remove(const Value& key) override;

    // TITLE1 to TITLE5 of the caption table's one row; empty texts without a row.
    std::array<std::string, 5> titles();
    // Stores caption n (1 to 5), making the row when the table has none.
    void setTitle(int n, const std::string& title);

    // For a filter's list: every name (n = 0; marked deleted or not) or every distinct
    // value of INFOn (n = 1 to 5), in order.
    std::vector<std::string> values(int n);

    // Adds every PC (or user) named in the usage records that has no row, and brings
    // back with empty attributes the ones marked deleted; rows not deleted stay as they
    // are. Names that are empty or blanks name nobody. All in one transaction; returns
    // how many rows were added or brought back.
    int takeNamesFromLog();

    Kind kind() const { return kind_; }

  private:
    Attachment& server_;
    Kind kind_;
    std::string table_;
    std::string titleTable_;
    std::string key_;
    std::vector<std::string> columns_;
};

}  // namespace kova::db
