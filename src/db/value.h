#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "core/datetime.h"

namespace kova::db {

// One SQL value as the database layer passes it: NULL, an integer (SMALLINT, INTEGER,
// BIGINT, BOOLEAN), a floating or scaled number, text (CHAR, VARCHAR, text BLOB), or a
// date-time (TIMESTAMP; DATE at 00:00; TIME on the zero date).
using Value = std::variant<std::monostate, int64_t, double, std::string, TDateTime>;

// A column of the current row. The conversions follow the usual dataset rules: NULL
// reads as 0, "" or the zero date-time; numbers read as text in decimal; text that is
// not a number reads as 0.
class Field {
  public:
    Field() = default;
    explicit Field(Value v) : value_(std::move(v)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(value_); }
    const Value& value() const { return value_; }

    int64_t asInt64() const;
    int asInt() const { return static_cast<int>(asInt64()); }
    double asDouble() const;
    std::string asString() const;
    TDateTime asDateTime() const;

  private:
    Value value_;
};

}  // namespace kova::db
