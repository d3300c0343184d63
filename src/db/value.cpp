/*
 * Converts a column value to the type the caller asks for, whatever type the database delivered.
 * The integer, double and text conversions visit the variant with one lambda per alternative, so a
 * new alternative in Value must be handled in them to compile.
 */
#include "db/value.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kova::db {

namespace {

// Joins several lambdas into one object whose call operators overload each other, letting
// std::visit pick by type.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Reads the leading integer and ignores the rest: " 42abc" gives 42 and "3.7" gives 3. Text
// without leading digits, or beyond the 64-bit range, gives 0.
int64_t parseInteger(const std::string& s) {
    size_t b = 0;
    while (b < s.size() && (s[b] == ' ' || s[b] == '\t')) {
        ++b;
    }
    int64_t v = 0;
    auto [p, ec] = std::from_chars(s.data() + b, s.data() + s.size(), v);
    if (ec != std::errc()) {
        return 0;
    }
    (void)p;
    return v;
}

}  // namespace

// Doubles round half away from zero, so 2.5 gives 3 and -2.5 gives -3.
int64_t Field::asInt64() const {
    return std::visit(Overloaded{[](std::monostate) -> int64_t { return 0; }, [](int64_t v) { return v; },
                                 [](double v) { return static_cast<int64_t>(std::llround(v)); },
                                 [](const std::string& v) { return parseInteger(v); },
                                 [](const TDateTime& v) { return v.milliseconds(); }},
                      value_);
}

double Field::asDouble() const {
    return std::visit(Overloaded{[](std::monostate) { return 0.0; },
                                 [](int64_t v) { return static_cast<double>(v); }, [](double v) { return v; },
                                 [](const std::string& v) { return std::strtod(v.c_str(), nullptr); },
                                 [](const TDateTime& v) { return v.days(); }},
                      value_);
}

std::string Field::asString() const {
    return std::visit(
        Overloaded{[](std::monostate) { return std::string(); }, [](int64_t v) { return std::to_string(v); },
                   [](double v) {
                       char buf[64];
                       // Without a precision this writes the shortest text that reads back as the
                       // same double, such as "0.1".
                       auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
                       return ec == std::errc() ? std::string(buf, p) : std::string();
                   },
                   [](const std::string& v) { return v; },
                   [](const TDateTime& v) { return v.format("yyyy/mm/dd hh:nn:ss"); }},
        value_);
}

TDateTime Field::asDateTime() const {
    if (const auto* dt = std::get_if<TDateTime>(&value_)) {
        return *dt;
    }
    if (const auto* d = std::get_if<double>(&value_)) {
        return TDateTime::fromDays(*d);
    }
    // Integers and text are not converted; like NULL, they give the default date-time.
    return TDateTime();
}

}  // namespace kova::db
