// UTF-8 code points: the one a sequence holds (its length by the rule of
// names/Utf8Sequence.h), the bytes of one, and whether a text is ASCII.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavorn {

// The code point of the sequence of `length` bytes (from Utf8SequenceLength) at `at`.
std::uint32_t Utf8CodePoint(const std::string& text, std::size_t at, std::size_t length);
std::uint32_t Utf8CodePoint(const char* text, std::size_t at, std::size_t length);
// True when every byte of `text` is below 80h: an ASCII text, one character a byte.
bool IsAscii(const std::string& text);
// Appends the UTF-8 bytes of `codePoint` (at most U+10FFFF) to `text`.
void AppendUtf8(std::string& text, std::uint32_t codePoint);

} // namespace tavorn
