/*
 * Converts between one signed count of milliseconds since 1899-12-30 and calendar fields, the
 * days-as-double form and the system clock. The count is split into a day number and a time of day
 * with floorDiv(), so that moments before day zero still get a time of day from 0 up. The calendar
 * functions count days from 1970-01-01, so kUnixEpochDay is added to their results and subtracted
 * from their input.
 */
#include "core/datetime.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "core/error.h"

namespace kova {

namespace {

// Days from 1899-12-30 to 1970-01-01.
constexpr int64_t kUnixEpochDay = 25569;
// 0001-01-01 and 9999-12-31 as day numbers.
constexpr int64_t kFirstDay = -693593;
constexpr int64_t kLastDay = 2958465;

// Rounds toward negative infinity where C++ division truncates. With ms_ = -1 the day is -1, not
// 0, which leaves 86399999 ms as time of day: 1899-12-29 23:59:59.999.
int64_t floorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

// Howard Hinnant's days_from_civil / civil_from_days, counted from 1970-01-01;
// exact for the whole proleptic Gregorian calendar.
int64_t daysFromCivil(int64_t y, int m, int d) {
    // Years are counted from March, which puts the leap day last, so January and February belong
    // to the year before. 1970-01-01 becomes year 1969 with era 4, yoe 369 and doy 306; doe is
    // then 135080, and 4 * 146097 + 135080 - 719468 gives 0.
    y -= m <= 2 ? 1 : 0;
    const int64_t era = floorDiv(y, 400);
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct Civil {
    int64_t year;
    int month;
    int day;
};

Civil civilFromDays(int64_t z) {
    z += 719468;
    const int64_t era = floorDiv(z, 146097);
    const int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365, or the last day of a leap year would land in
    // the next year. For z = 0 doe is 135080, yoe 369, doy 306 and mp 10, which leads back to
    // 1970-01-01.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

}  // namespace

bool TDateTime::isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int TDateTime::daysInMonth(int year, int month) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) {
        return 0;
    }
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

std::optional<TDateTime> TDateTime::tryFromParts(int year, int month, int day, int hour, int minute,
                                                 int second, int msec) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) {
        return std::nullopt;
    }
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 ||
        msec > 999) {
        return std::nullopt;
    }
    const int64_t dayNumber = daysFromCivil(year, month, day) + kUnixEpochDay;
    return TDateTime(dayNumber * msPerDay + hour * msPerHour + minute * msPerMinute + second * msPerSecond +
                     msec);
}

TDateTime TDateTime::fromParts(int year, int month, int day, int hour, int minute, int second, int msec) {
    if (auto value = tryFromParts(year, month, day, hour, minute, second, msec)) {
        return *value;
    }
    // Seven ints of up to 11 characters, six separators and the terminator need 84 bytes, so even
    // wild field values fit.
    char text[96];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d.%03d", year, month, day, hour, minute,
                  second, msec);
    throw Error(std::string("無効な日付または時刻です: ") + text);
}

TDateTime TDateTime::fromDays(double days) {
    // The date is the integer part toward zero, so the whole open interval around
    // the first and last day numbers is valid.
    if (!std::isfinite(days) || days <= static_cast<double>(kFirstDay - 1) ||
        days >= static_cast<double>(kLastDay + 1)) {
        char text[64];
        std::snprintf(text, sizeof text, "%.17g", days);
        throw Error(std::string("日時の値が範囲外です: ") + text);
    }
    // For |days| >= 1 the subtraction is exact, so the only rounding left is the one
    // to whole milliseconds. A fraction that rounds up to a full day carries into
    // the next day through the sum.
    const double whole = std::trunc(days);
    // The fraction has the sign of the value, so it is made positive: -1.25 gives day -1 and
    // 21600000 ms, in total -64800000. Between -1 and 0 the day is 0, so -0.25 and 0.25 mean the
    // same moment.
    const double fraction = std::fabs(days - whole);
    const auto dayNumber = static_cast<int64_t>(whole);
    const int64_t timeMs = std::llround(fraction * static_cast<double>(msPerDay));
    return TDateTime(dayNumber * msPerDay + timeMs);
}

// For a negative day the fraction is subtracted, so that its absolute value is the time of day.
// -64800000 ms is day -1 plus 21600000 ms, hence -1 - 0.25 = -1.25.
double TDateTime::days() const {
    const int64_t dayNumber = floorDiv(ms_, msPerDay);
    const double fraction = static_cast<double>(ms_ - dayNumber * msPerDay) / static_cast<double>(msPerDay);
    const auto whole = static_cast<double>(dayNumber);
    return dayNumber >= 0 ? whole + fraction : whole - fraction;
}

DateTimeParts TDateTime::parts() const {
    const int64_t dayNumber = floorDiv(ms_, msPerDay);
    int64_t t = ms_ - dayNumber * msPerDay;
    const Civil c = civilFromDays(dayNumber - kUnixEpochDay);
    DateTimeParts p{};
    p.year = static_cast<int>(c.year);
    p.month = c.month;
    p.day = c.day;
    p.hour = static_cast<int>(t / msPerHour);
    t %= msPerHour;
    p.minute = static_cast<int>(t / msPerMinute);
    t %= msPerMinute;
    p.second = static_cast<int>(t / msPerSecond);
    p.msec = static_cast<int>(t % msPerSecond);
    return p;
}

TDateTime TDateTime::date() const {
    // Floors to the midnight that starts the same day; truncation would move -64800000 to day 0,
    // the next day.
    return TDateTime(floorDiv(ms_, msPerDay) * msPerDay);
}

int64_t TDateTime::timeOfDayMs() const {
    return ms_ - floorDiv(ms_, msPerDay) * msPerDay;
}

int TDateTime::isoWeekday() const {
    // Day 0 (1899-12-30) was a Saturday, ISO weekday 6.
    const int64_t dayNumber = floorDiv(ms_, msPerDay);
    // The % of a negative number can be negative, so 7 is added before the second %. Day -6 gives
    // -1, then 6, and so 7, a Sunday.
    return static_cast<int>(((dayNumber + 5) % 7 + 7) % 7) + 1;
}

int TDateTime::dayOfYear() const {
    const int64_t dayNumber = floorDiv(ms_, msPerDay) - kUnixEpochDay;
    const Civil c = civilFromDays(dayNumber);
    return static_cast<int>(dayNumber - daysFromCivil(c.year, 1, 1)) + 1;
}

TDateTime TDateTime::now() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const int64_t unixMs = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
    // localtime_r takes whole seconds, so the milliseconds are split off here and added back at
    // the end; flooring keeps that rest within 0..999 before 1970 as well.
    const auto seconds = static_cast<std::time_t>(floorDiv(unixMs, 1000));
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
        // Without a local time zone the best remaining answer is UTC.
        return TDateTime(unixMs + kUnixEpochDay * msPerDay);
    }
    // A leap second (tm_sec 60) is shown as the last second of its minute.
    const int second = local.tm_sec > 59 ? 59 : local.tm_sec;
    const int64_t dayNumber =
        daysFromCivil(local.tm_year + 1900LL, local.tm_mon + 1, local.tm_mday) + kUnixEpochDay;
    return TDateTime(dayNumber * msPerDay + local.tm_hour * msPerHour + local.tm_min * msPerMinute +
                     second * msPerSecond + (unixMs - floorDiv(unixMs, 1000) * 1000));
}

}  // namespace kova
