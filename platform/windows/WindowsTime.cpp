// Time stamps on a Windows host: DOS words for directory entries in the zone rule in
// force on that date, calendar fields for the time stamps stored in archives, in the
// zone that TZ names when it is set.
#include "platform/windows/WindowsPlatform.h"

#include <windows.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <cwchar>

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

namespace {

// True when `text` is in the one form the C library reads: a zone name of three letters,
// hours west of UTC with optional minutes and seconds, and an optional daylight-saving
// name of three letters ("EST5EDT", "JST-9", "GMT0").
bool IsCLibraryForm(const std::string& text) {
    std::size_t i = 0;
    auto letters = [&](std::size_t count) {
        for (std::size_t k = 0; k < count; ++k, ++i)
            if (i >= text.size() || !std::isalpha(static_cast<unsigned char>(text[i])))
                return false;
        return true;
    };
    auto digits = [&](std::size_t least, std::size_t most) {
        std::size_t start = i;
        while (i < text.size() && i - start < most &&
               std::isdigit(static_cast<unsigned char>(text[i])))
            ++i;
        return i - start >= least;
    };
    if (!letters(3))
        return false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    if (!digits(1, 2))
        return false;
    for (int part = 0; part < 2 && i < text.size() && text[i] == ':'; ++part) {
        ++i;
        if (!digits(2, 2))
            return false;
    }
    return i == text.size() || (letters(3) && i == text.size());
}

// The zone of the system's zone data named `key`, for year `year`; false when the
// system has no such zone.
bool WindowsZoneForYear(const std::wstring& key, int year, TIME_ZONE_INFORMATION& zone) {
    DYNAMIC_TIME_ZONE_INFORMATION dynamic = {};
    if (key.size() >= sizeof dynamic.TimeZoneKeyName / sizeof(wchar_t))
        return false;
    std::wmemcpy(dynamic.TimeZoneKeyName, key.c_str(), key.size() + 1);
    return GetTimeZoneInformationForYear(static_cast<USHORT>(year), &dynamic, &zone) != 0;
}

} // namespace

ZoneRule ZoneRuleFor(const char* tz) {
    ZoneRule rule;
    if (!tz)
        return rule;
    std::string value(tz);
    // ":NAME" is POSIX's way of naming a zone of the system's own.
    if (!value.empty() && value[0] == ':')
        value.erase(0, 1);
    if (value.empty())
        return rule; // as the C library takes it: the system's zone
    if (IsCLibraryForm(value)) {
        rule.kind = ZoneRule::kCLibrary;
        return rule;
    }
    static const char* const kUtcNames[] = {
        "UTC",     "UCT",     "GMT",     "Zulu",     "Universal",     "Greenwich",
        "Etc/UTC", "Etc/UCT", "Etc/GMT", "Etc/Zulu", "Etc/Universal", "Etc/Greenwich",
        "GMT0",    "GMT+0",   "GMT-0",   "Etc/GMT0", "Etc/GMT+0",     "Etc/GMT-0"};
    for (const char* name : kUtcNames)
        if (value == name) {
            rule.kind = ZoneRule::kFixed;
            return rule;
        }
    // The zones of one offset without daylight saving that the zone data keeps by
    // their abbreviations.
    static const struct {
        const char* name;
        int offsetMinutes;
    } kFixedNames[] = {{"EST", -300}, {"MST", -420}, {"HST", -600}};
    for (const auto& fixed : kFixedNames)
        if (value == fixed.name) {
            rule.kind = ZoneRule::kFixed;
            rule.offsetMinutes = fixed.offsetMinutes;
            return rule;
        }
    // Etc/GMT+5 is five hours west of UTC: the sign is POSIX's, the other way round.
    if (value.size() >= 9 && value.compare(0, 7, "Etc/GMT") == 0 &&
        (value[7] == '+' || value[7] == '-')) {
        int hours = 0;
        bool digits = value.size() <= 10;
        for (std::size_t i = 8; i < value.size(); ++i) {
            digits = digits && std::isdigit(static_cast<unsigned char>(value[i]));
            hours = hours * 10 + (value[i] - '0');
        }
        if (digits && hours <= (value[7] == '+' ? 12 : 14)) {
            rule.kind = ZoneRule::kFixed;
            rule.offsetMinutes = (value[7] == '+' ? -hours : hours) * 60;
            return rule;
        }
    }
    TIME_ZONE_INFORMATION zone;
    if (const wchar_t* windows = WindowsZoneOf(value)) {
        if (WindowsZoneForYear(windows, 2000, zone)) {
            rule.kind = ZoneRule::kWindowsZone;
            rule.windowsZone = windows;
            return rule;
        }
    }
    rule.known = false;
    return rule;
}

int WindowsPlatform::TimeZoneKnown() {
    if (!zoneDecided_) {
        zone_ = ZoneRuleFor(GetEnv("TZ"));
        zoneDecided_ = true;
    }
    return zone_.known ? 0 : -1;
}

int WindowsPlatform::BreakDownTime(std::uint32_t stamp, bool utc, CalendarTime& out) {
    TimeZoneKnown();
    if (!utc && zone_.kind == ZoneRule::kCLibrary) {
        // The C library reads TZ in its own "EST5EDT" form.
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
    std::int64_t seconds = stamp;
    if (!utc && zone_.kind == ZoneRule::kFixed)
        seconds += static_cast<std::int64_t>(zone_.offsetMinutes) * 60;
    // Before 1970 by at most a day: the ticks stay far above 0.
    FILETIME at = AsFileTime(
        static_cast<std::uint64_t>(static_cast<std::int64_t>(kUnixEpochTicks) +
                                   seconds * static_cast<std::int64_t>(kTicksPerSecond)));
    SYSTEMTIME fields;
    if (!FileTimeToSystemTime(&at, &fields))
        return -1;
    if (!utc && zone_.kind == ZoneRule::kWindowsZone) {
        // The zone's offsets and daylight-saving rule of that year.
        TIME_ZONE_INFORMATION zone;
        SYSTEMTIME local;
        if (!WindowsZoneForYear(zone_.windowsZone, fields.wYear, zone) ||
            !SystemTimeToTzSpecificLocalTime(&zone, &fields, &local))
            return -1;
        fields = local;
    } else if (!utc && zone_.kind == ZoneRule::kSystem) {
        SYSTEMTIME local;
        if (!SystemTimeToTzSpecificLocalTime(nullptr, &fields, &local))
            return -1;
        fields = local;
    }
    out.year = fields.wYear - 1900;
    out.month = fields.wMonth;
    out.day = fields.wDay;
    out.hour = fields.wHour;
    out.minute = fields.wMinute;
    return 0;
}

} // namespace tavorn
