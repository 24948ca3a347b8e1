// How many terminal cells a text takes, by the Unicode tables built into the program
// (never by the host's locale, so that a listing is the same on every machine).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavorn {

// The cells of code point `codePoint`: 0 for marks and other zero-width characters, 2
// for East Asian wide and fullwidth ones, 1 for every other.
int CodePointCells(std::uint32_t codePoint);
// The cells `text` takes when written: its UTF-8 characters by CodePointCells, and every
// byte outside a valid UTF-8 sequence (ASCII controls included) one cell, as the '?' or
// the replacement character that stands for it.
std::size_t DisplayWidth(const std::string& text);

} // namespace tavorn
