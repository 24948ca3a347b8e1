// The size, date and time columns, formatted by hand, against the printf formats they
// replace: the same bytes for every value, the extreme ones too.
#include "output/ListingLine.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>

namespace tavorn {
namespace {

TEST(ListingLine, SizeColumnIsThePrintfColumn) {
    for (std::uint64_t size : {0ull, 1ull, 9ull, 10ull, 12345678ull, 99999999ull, 100000000ull,
                               4294967295ull, 5000000000ull, 18446744073709551615ull}) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "  %8llu", static_cast<unsigned long long>(size));
        std::string line = "x";
        AppendSize(line, size);
        EXPECT_EQ(line, std::string("x") + expected) << size;
    }
}

TEST(ListingLine, DateAndTimeColumnsAreThePrintfColumns) {
    const int values[] = {INT_MIN, -100, -10, -9, -1, 0,   1,   9,   10,   12,     13,
                          23,      31,   59,  63, 99, 100, 127, 207, 1000, INT_MAX};
    const char* months[] = {"???", "Jan", "Feb", "Mar", "Apr", "May", "Jun",
                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec", "???"};
    for (int month = 0; month <= 13; ++month)
        for (int value : values) {
            // Each field in turn takes the value; the others stay ordinary.
            int fields[4][4] = {
                {value, 10, 21, 5}, {93, value, 21, 5}, {93, 10, value, 5}, {93, 10, 21, value}};
            for (auto& f : fields) {
                int year = f[0], day = f[1], hour = f[2], minute = f[3];
                char expected[128];
                std::snprintf(expected, sizeof expected, "  %s-%02d-%02d  %2d:%02d%c",
                              months[month], day, year, hour <= 12 ? hour : hour - 12, minute,
                              hour < 12 ? 'a' : 'p');
                std::string line;
                AppendDateTime(line, year, month, day, hour, minute);
                EXPECT_EQ(line, expected)
                    << year << " " << month << " " << day << " " << hour << " " << minute;
            }
        }
}

} // namespace
} // namespace tavorn
