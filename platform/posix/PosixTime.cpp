// Time stamps on a POSIX host: DOS words for directory entries, calendar fields for
// the time stamps stored in archives.
#include "platform/posix/PosixPlatform.h"

#include <ctime>

namespace tavorn {

void PackDosTime(long long seconds, std::uint16_t& date, std::uint16_t& time) {
    std::time_t t = static_cast<std::time_t>(seconds);
    struct tm tm;
    int year, month, day, hour, minute, second;
    bool known = localtime_r(&t, &tm) != nullptr;
    if (known ? tm.tm_year < 80 : seconds < 0) {
        year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    } else if (!known || tm.tm_year > 207) {
        year = 2107, month = 12, day = 31, hour = 23, minute = 59, second = 58;
    } else {
        year = tm.tm_year + 1900, month = tm.tm_mon + 1, day = tm.tm_mday;
        hour = tm.tm_hour, minute = tm.tm_min, second = tm.tm_sec;
    }
    if (second > 59)
        second = 59; // a leap second still fits the word
    date = static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    time = static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

int PosixPlatform::BreakDownTime(std::uint32_t stamp, bool utc, CalendarTime& out) {
    std::time_t t = static_cast<std::time_t>(stamp);
    struct tm tm;
    if (!(utc ? gmtime_r(&t, &tm) : localtime_r(&t, &tm)))
        return -1;
    out.year = tm.tm_year;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    return 0;
}

} // namespace tavorn
