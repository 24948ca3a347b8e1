// UTF-8 code points: the one a sequence holds (its length and its code point by the rules
// of names/Utf8Sequence.h), the bytes of one, and whether a text is ASCII.
#pragma once

#include "names/Utf8Sequence.h"
#include "names/WordOps.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavorn {

// The code point of the sequence of `length` bytes (from Utf8SequenceLength) at `at`.
inline std::uint32_t Utf8CodePoint(const std::string& text, std::size_t at, std::size_t length) {
    return Utf8CodePoint(text.data(), at, length);
}
// True when every byte of `text` is below 80h: an ASCII text, one character a byte.
// Asked for every listed line, so eight bytes at a time and inline: a text of eight
// bytes or more is read as whole words, the last one overlapping the one before.
inline bool IsAscii(const std::string& text) {
    const char* p = text.data();
    std::size_t n = text.size();
    if (n >= 8) {
        std::uint64_t bits = LoadWord(p + n - 8);
        for (std::size_t at = 0; at + 8 < n; at += 8)
            bits |= LoadWord(p + at);
        return (bits & kEveryByteHigh) == 0;
    }
    unsigned bits = 0;
    for (std::size_t at = 0; at < n; ++at)
        bits |= static_cast<unsigned char>(p[at]);
    return bits < 0x80;
}
// Appends the UTF-8 bytes of `codePoint` (at most U+10FFFF) to `text`.
void AppendUtf8(std::string& text, std::uint32_t codePoint);

} // namespace tavorn
