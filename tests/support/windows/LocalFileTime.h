// A local date and time as a Windows file time, for the Windows test support.
#pragma once

#include <windows.h>

namespace tavorn::test {

// `stamp` for the local time year-month-day hour:minute:second, by the system's zone
// rule for that date (as the program reads a file's time back); false when Windows
// refuses the date.
inline bool LocalFileTime(int year, int month, int day, int hour, int minute, int second,
                          FILETIME& stamp) {
    SYSTEMTIME local = {};
    local.wYear = static_cast<WORD>(year);
    local.wMonth = static_cast<WORD>(month);
    local.wDay = static_cast<WORD>(day);
    local.wHour = static_cast<WORD>(hour);
    local.wMinute = static_cast<WORD>(minute);
    local.wSecond = static_cast<WORD>(second);
    SYSTEMTIME utc;
    return TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) &&
           SystemTimeToFileTime(&utc, &stamp);
}

} // namespace tavorn::test
