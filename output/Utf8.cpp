// Reading and writing UTF-8 sequences.
#include "output/Utf8.h"

namespace tavorn {

std::uint32_t Utf8CodePoint(const std::string& text, std::size_t at, std::size_t length) {
    return Utf8CodePoint(text.data(), at, length);
}

// The caller vouches for the sequence: `length` must be 1 to 4, as it indexes kLeadMask unchecked,
// and all its bytes must lie within `text`. Continuation bytes are masked, not verified.
std::uint32_t Utf8CodePoint(const char* text, std::size_t at, std::size_t length) {
    // The lead byte keeps 7, 5, 4 or 3 bits; each continuation byte 6.
    static const unsigned kLeadMask[5] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    std::uint32_t code = static_cast<unsigned char>(text[at]) & kLeadMask[length];
    // The bytes E2 82 AC start as 2h, become 82h, then 20ACh.
    for (std::size_t i = 1; i < length; ++i)
        code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    return code;
}

// The tests run upward, so each code point gets the shortest form that holds it.
void AppendUtf8(std::string& text, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        text += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        // U+00E9 gives C3 A9: the top bits 3h, then the low six, 29h.
        text += static_cast<char>(0xC0 | (codePoint >> 6));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        text += static_cast<char>(0xE0 | (codePoint >> 12));
        text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        // U+1F600 gives F0 9F 98 80.
        text += static_cast<char>(0xF0 | (codePoint >> 18));
        text += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

} // namespace tavorn
