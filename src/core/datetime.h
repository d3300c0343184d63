#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kova {

// The broken-down form of a TDateTime. Fields are plain numbers: month 1..12,
// day 1..31, hour 0..23, minute and second 0..59, msec 0..999.
struct DateTimeParts {
    int year;
    int month;
    int day;
    int hour;
    int minute;
    int second;
    int msec;

    bool operator==(const DateTimeParts&) const = default;
};

// A local date and time without time zone, counted in whole milliseconds since
// 1899-12-30 00:00:00.000. The zero value (1899-12-30 00:00) means "none", for
// example the checkin time of a session that is still open.
//
// Whole milliseconds make differences and stepping exact; the days-as-double form
// (integer part = days since 1899-12-30, fraction = time of day) is only a storage
// format, converted at the edges with fromDays()/days().
//
// The calendar is the proleptic Gregorian one. Values are meant to stay within the
// years 1..9999; arithmetic does not check for int64 overflow, and parts() and
// format() of a value outside that range give the arithmetic extension of the
// calendar rather than an error.
class TDateTime {
  public:
    static constexpr int64_t msPerSecond = 1000;
    static constexpr int64_t msPerMinute = 60 * msPerSecond;
    static constexpr int64_t msPerHour = 60 * msPerMinute;
    static constexpr int64_t msPerDay = 24 * msPerHour;

    constexpr TDateTime() = default;

    [[nodiscard]] static constexpr TDateTime fromMilliseconds(int64_t ms) { return TDateTime(ms); }
    [[nodiscard]] constexpr int64_t milliseconds() const { return ms_; }
    [[nodiscard]] constexpr bool isNone() const { return ms_ == 0; }

    // The days-as-double form. Negative values follow the classic convention: the
    // sign and integer part give the date, the absolute value of the fraction the
    // time of day (-1.25 is 1899-12-29 06:00). The time is rounded to the nearest
    // millisecond. Throws kova::Error for NaN, infinities and values whose date lies
    // outside the years 1..9999.
    static TDateTime fromDays(double days);
    // Inverse of fromDays(); fromDays(x.days()) == x for every value in the years
    // 1..9999.
    [[nodiscard]] double days() const;

    // Throws kova::Error when the fields do not form a valid date (years 1..9999)
    // and time of day.
    static TDateTime fromParts(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                               int msec = 0);
    [[nodiscard]] static std::optional<TDateTime> tryFromParts(int year, int month, int day, int hour = 0,
                                                               int minute = 0, int second = 0, int msec = 0);
    static bool isLeapYear(int year);
    // 0 for a month outside 1..12.
    static int daysInMonth(int year, int month);

    [[nodiscard]] DateTimeParts parts() const;
    [[nodiscard]] TDateTime date() const;
    [[nodiscard]] int64_t timeOfDayMs() const;
    // ISO 8601: 1 = Monday ... 7 = Sunday.
    [[nodiscard]] int isoWeekday() const;
    // 1 = 1 January.
    [[nodiscard]] int dayOfYear() const;

    [[nodiscard]] constexpr TDateTime addMilliseconds(int64_t ms) const { return TDateTime(ms_ + ms); }
    [[nodiscard]] constexpr TDateTime addSeconds(int64_t s) const { return TDateTime(ms_ + s * msPerSecond); }
    [[nodiscard]] constexpr TDateTime addMinutes(int64_t m) const { return TDateTime(ms_ + m * msPerMinute); }
    [[nodiscard]] constexpr TDateTime addHours(int64_t h) const { return TDateTime(ms_ + h * msPerHour); }
    [[nodiscard]] constexpr TDateTime addDays(int64_t d) const { return TDateTime(ms_ + d * msPerDay); }

    // Signed: b - a. Seconds are whole seconds, truncated toward zero, so a span of
    // -1.5 s gives -1.
    static constexpr int64_t millisecondsBetween(TDateTime a, TDateTime b) { return b.ms_ - a.ms_; }
    static constexpr int64_t secondsBetween(TDateTime a, TDateTime b) {
        return (b.ms_ - a.ms_) / msPerSecond;
    }

    constexpr auto operator<=>(const TDateTime&) const = default;
    constexpr bool operator==(const TDateTime&) const = default;

    // Local wall-clock time of the system, millisecond precision.
    static TDateTime now();

    // Formats with the classic date-time pattern letters (case-insensitive):
    //   yyyy, yy (also y)   year with four / two digits
    //   m, mm               month without / with leading zero; minutes instead when
    //                       the previous pattern letter was an h, or the next one
    //                       is an s ("hh:mm", "mm:ss")
    //   mmm, mmmm           English month name, short / long
    //   d, dd               day; ddd, dddd English weekday name, short / long
    //   h, hh               hour (12-hour when an AM/PM marker follows before the
    //                       next h)
    //   n, nn / s, ss       minute / second
    //   z, zzz              milliseconds without / with padding to three digits
    //   ampm                "AM" or "PM"; am/pm and a/p print the marker in the
    //                       letter case written in the pattern
    // Text in single or double quotes is copied without the quotes; every other
    // character is copied as it is.
    [[nodiscard]] std::string format(std::string_view pattern) const;

    // "m/d/yyyy" or "yyyy/m/d", with '/' or '-' as the (one) separator, blanks
    // around allowed. The result has time 00:00. nullopt for anything else,
    // including dates that do not exist.
    [[nodiscard]] static std::optional<TDateTime> parseDate(std::string_view text);
    // "h:mm:ss", "hh:mm:ss" or "h:mm"; a one-digit hour may be preceded by a blank
    // (" 9:05:00"). The result is a time of day on the zero date. nullopt when the
    // text is not such a time or a field is out of range.
    [[nodiscard]] static std::optional<TDateTime> parseTime(std::string_view text);

  private:
    constexpr explicit TDateTime(int64_t ms) : ms_(ms) {}

    int64_t ms_ = 0;
};

}  // namespace kova
