#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"

namespace kova::db {

// A failure reported by the database engine. The message is the engine's own text,
// all its lines joined by "\n" as Firebird formats a status vector.
class DbError : public kova::Error {
  public:
    DbError(const std::string& message, std::vector<intptr_t> gdsCodes, int sqlCode)
        : kova::Error(message), gdsCodes_(std::move(gdsCodes)), sqlCode_(sqlCode) {}

    // The engine's error codes (isc_…), in the order of the status vector.
    const std::vector<intptr_t>& gdsCodes() const { return gdsCodes_; }
    int sqlCode() const { return sqlCode_; }
    bool hasCode(intptr_t gdsCode) const;

    // A lock conflict or update conflict that another transaction causes: worth a retry.
    bool isLockConflict() const;
    // The connection was lost (network, shutdown, engine gone): the attachment is dead.
    bool isConnectionLost() const;
    // The engine refused a row for the row's own sake (a constraint, a value out of range,
    // a bad string): the other rows can still be written. Anything else (I/O, a full
    // disk, a read-only file, a lost connection) is the database's fault: no row can be
    // trusted to be stored until the cause is gone.
    bool isRowFault() const;

  private:
    std::vector<intptr_t> gdsCodes_;
    int sqlCode_;
};

}  // namespace kova::db
