// Time stamps on a Windows host: DOS words for directory entries in the zone rule in
// force on that date, calendar fields for the time stamps stored in archives.
#include "platform/windows/WindowsPlatform.h"

#include <windows.h>

#include <ctime>

namespace tavorn {

namespace {

// 100 ns ticks from 1601-01-01 to 1970-01-01.
constexpr std::uint64_t kUnixEpochTicks = 116444736000000000ull;
constexpr std::uint64_t kTicksPerSecond = 10000000ull;

FILETIME AsFileTime(std::uint64_t ticks) {
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return time;
}

} // namespace

void PackDosTime(std::uint64_t writeTime, std::uint16_t& date, std::uint16_t& time) {
    SYSTEMTIME utc, local;
    FILETIME stamp = AsFileTime(writeTime);
    int year, month, day, hour, minute, second;
    bool known = FileTimeToSystemTime(&stamp, &utc) &&
                 SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
    if (known && local.wYear < 1980) {
        year = 1980, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    } else if (!known || local.wYear > 2107) {
        year = 2107, month = 12, day = 31, hour = 23, minute = 59, second = 58;
    } else {
        year = local.wYear, month = local.wMonth, day = local.wDay;
        hour = local.wHour, minute = local.wMinute, second = local.wSecond;
    }
    date = static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
    time = static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

int WindowsPlatform::BreakDownTime(std::uint32_t stamp, bool utc, CalendarTime& out) {
    if (utc) {
        FILETIME at = AsFileTime(kUnixEpochTicks + stamp * kTicksPerSecond);
        SYSTEMTIME fields;
        if (!FileTimeToSystemTime(&at, &fields))
            return -1;
        out.year = fields.wYear - 1900;
        out.month = fields.wMonth;
        out.day = fields.wDay;
        out.hour = fields.wHour;
        out.minute = fields.wMinute;
        return 0;
    }
    // TZ is set: the C library reads it (in its own "PST8PDT" form) as it can.
    std::time_t t = static_cast<std::time_t>(stamp);
    struct tm* fields = std::localtime(&t);
    if (!fields)
        return -1;
    out.year = fields->tm_year;
    out.month = fields->tm_mon + 1;
    out.day = fields->tm_mday;
    out.hour = fields->tm_hour;
    out.minute = fields->tm_min;
    return 0;
}

} // namespace tavorn
