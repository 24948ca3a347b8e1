// The one rule of the program for what is a UTF-8 character: the names of the host, of
// ZIP members and of the terminal filter are all read by it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavorn {

// The length (2 to 4) of the well-formed UTF-8 sequence that the `size` bytes at `s`
// (at least one) begin with, or 0 when they begin with none (an ASCII byte, a continuation byte, a
// sequence cut short, an overlong form, a surrogate U+D800..U+DFFF or a code point above
// U+10FFFF).
//
//   lead      second byte   then
//   C2..DF    80..BF        -
//   E0        A0..BF        one of 80..BF   (E0 80..9F would be overlong)
//   E1..EC    80..BF        one of 80..BF
//   ED        80..9F        one of 80..BF   (ED A0..BF would be a surrogate)
//   EE..EF    80..BF        one of 80..BF
//   F0        90..BF        two of 80..BF   (F0 80..8F would be overlong)
//   F1..F3    80..BF        two of 80..BF
//   F4        80..8F        two of 80..BF   (F4 90.. would be above U+10FFFF)
inline std::size_t Utf8SequenceLength(const char* s, std::size_t size) {
    const unsigned char lead = static_cast<unsigned char>(s[0]);
    std::size_t length;
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    else
        return 0;
    // The range of the second byte, narrower after E0, ED, F0 and F4.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead == 0xE0)
        low = 0xA0;
    else if (lead == 0xED)
        high = 0x9F;
    else if (lead == 0xF0)
        low = 0x90;
    else if (lead == 0xF4)
        high = 0x8F;
    if (size < length)
        return 0;
    const unsigned char second = static_cast<unsigned char>(s[1]);
    if (second < low || second > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if ((static_cast<unsigned char>(s[k]) & 0xC0) != 0x80)
            return 0;
    return length;
}

// The code point of the sequence of `length` bytes (from Utf8SequenceLength) at `at`.
inline std::uint32_t Utf8CodePoint(const char* text, std::size_t at, std::size_t length) {
    // The lead byte keeps 7, 5, 4 or 3 bits; each continuation byte 6.
    static constexpr unsigned kLeadMask[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    std::uint32_t code = static_cast<unsigned char>(text[at]) & kLeadMask[length];
    for (std::size_t i = 1; i < length; ++i)
        code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    return code;
}

} // namespace tavorn
