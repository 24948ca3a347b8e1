// The parts of the test support that are the same on every host.
#include "support/RunTavorn.h"
#include "support/TempTree.h"

#include "output/FixedTexts.h"

#include <ctime>

namespace tavorn::test {

std::string Banner() {
    return texts::kBanner;
}

RunOptions InDir(const std::string& cwd) {
    RunOptions options;
    options.cwd = cwd;
    return options;
}

std::time_t LocalTime(int year, int month, int day, int hour, int minute) {
    struct tm tm = {};
    // struct tm counts years from 1900 and months from 0, so June 1993 goes in as 93 and 5.
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    // With -1, mktime works out itself whether summer time held then.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

std::string Noise(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed;
    for (char& c : bytes) {
        // The product wraps at 32 bits; the top byte is taken because the low bits repeat after
        // short periods.
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

} // namespace tavorn::test
