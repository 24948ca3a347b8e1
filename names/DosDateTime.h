// The date and time words of DOS directory entries and archive headers.
#pragma once

#include <cstdint>

namespace tavorn {

// Decodes DOS date and time words: `year` from 1900 (the date's bits 15-9 count from
// 1980), `month` and `day` as stored (bits 8-5 and 4-0; a month outside 1 to 12 is kept,
// and shown as "???"), `hour` and `minute` from the time's bits 15-11 and 10-5.
inline void DecodeDosDateTime(std::uint16_t date, std::uint16_t time, int& year, int& month,
                              int& day, int& hour, int& minute) {
    year = (date >> 9) + 80;
    month = (date >> 5) & 15;
    day = date & 31;
    hour = (time >> 11) & 31;
    minute = (time >> 5) & 63;
}

} // namespace tavorn
