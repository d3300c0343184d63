/*
 * Builds the log text in memory from counters alone, with no clock or random source, so equal
 * arguments give equal text. A fixed start-up header comes first, then one line per loop step,
 * each one second after the last.
 */
#include "support/log_gen.h"

#include <cstdio>

namespace kova::test {

std::string generateLog(int64_t usageLines, int startYear) {
    static const char* features[] = {"ZEPRA_JPN", "ZEPRA_PRO_JPN", "ZEPRA_DRAFT_ENG", "ZP21_CAM_JPN",
                                     "OTHER_CAD_JPN"};
    std::string out;
    out.reserve(static_cast<size_t>(usageLines) * 56 + 1024);
    char buf[256];
    out += " 1:56:00 (lmgrd) pid 3372\n";
    std::snprintf(buf, sizeof buf,
                  " 1:56:05 (lmgrd) FlexNet Licensing (v11.16.2.0) started on LICSRV (IBM PC) (1/1/%d)\n",
                  startYear);
    out += buf;
    out += " 1:56:09 (kovad) Server started on LICSRV for:\tZEPRA_JPN\n";
    out += " 1:56:11 (kovad) EXTERNAL FILTERS are OFF\n";
    int64_t second = 2 * 3600;  // seconds since the start day's midnight
    const int perDay = 40000;   // usage lines a day (at most 31 days: the dates stay in January)
    for (int64_t i = 0; i < usageLines; ++i) {
        if (i > 0 && i % perDay == 0) {
            // Jumps to 02:00 of the next day. At i = 40000, second is 7200 + 40000 = 47200, which
            // becomes 86400 + 7200 = 93600.
            second = (second / 86400 + 1) * 86400 + 2 * 3600;
        }
        second += 1;
        const int64_t tod = second % 86400;
        const int h = static_cast<int>(tod / 3600), m = static_cast<int>(tod / 60 % 60),
                  s = static_cast<int>(tod % 60);
        const int user = static_cast<int>((i / 2) % 37);
        const char* feature = features[(i / 2) % 5];
        // A TIMESTAMP takes the place of a usage line. As i is odd here, it replaces an IN: the
        // checkout at 498 gets no checkin at 499.
        if (i % 500 == 499) {
            const int64_t day = second / 86400;  // days after 1 January
            std::snprintf(buf, sizeof buf, "%2d:%02d:%02d (kovad) TIMESTAMP 1/%lld/%d\n", h, m, s,
                          static_cast<long long>(day + 1), startYear);
        } else {
            std::snprintf(buf, sizeof buf, "%2d:%02d:%02d (kovad) %s: \"%s\" user%02d@PC-%03d  \n", h, m, s,
                          i % 2 == 0 ? "OUT" : "IN", feature, user, user);
        }
        out += buf;
    }
    return out;
}

}  // namespace kova::test
