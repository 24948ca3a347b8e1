// Formatting and writing of listing lines.
#include "output/ListingLine.h"

#include "output/Console.h"
#include "output/MorePrompt.h"
#include "output/SearchState.h"

#include <cstdio>

namespace tavorn {

namespace {
constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
} // namespace

void AppendPadded(std::string& line, const std::string& text, std::size_t width) {
    line += text;
    if (text.size() < width)
        line.append(width - text.size(), ' ');
}

void AppendSize(std::string& line, std::uint64_t size) {
    char column[32];
    std::snprintf(column, sizeof column, "  %8llu", static_cast<unsigned long long>(size));
    line += column;
}

void AppendDateTime(std::string& line, int year, int month, int day, int hour, int minute) {
    const char* monthName = month >= 1 && month <= 12 ? kMonths[month - 1] : "???";
    char hourText = hour < 12 ? 'a' : 'p';
    int shownHour = hour <= 12 ? hour : hour - 12;
    char columns[64];
    std::snprintf(columns, sizeof columns, "  %s-%02d-%02d  %2d:%02d%c", monthName, day, year,
                  shownHour, minute, hourText);
    line += columns;
}

void DecodeDosDateTime(std::uint16_t date, std::uint16_t time, int& year, int& month, int& day,
                       int& hour, int& minute) {
    year = (date >> 9) + 80;
    month = (date >> 5) & 15;
    day = date & 31;
    hour = (time >> 11) & 31;
    minute = (time >> 5) & 63;
}

void EmitListedLine(const std::string& line) {
    WriteOut(line);
    if (!noQuery)
        AskMore();
    WriteOut("\n", 1);
}

} // namespace tavorn
