// Terminal cells from the generated width table.
#include "output/DisplayWidth.h"

#include "names/Utf8Sequence.h"
#include "output/CellWidths.h"
#include "output/Utf8.h"

#include <algorithm>
#include <iterator>

namespace tavorn {

namespace {

// True when `codePoint` lies in one of the sorted, disjoint `ranges`.
template <std::size_t N> bool InRanges(const CellRange (&ranges)[N], std::uint32_t codePoint) {
    const CellRange* after = std::upper_bound(
        std::begin(ranges), std::end(ranges), codePoint,
        [](std::uint32_t code, const CellRange& range) { return code < range.first; });
    return after != std::begin(ranges) && codePoint <= (after - 1)->last;
}

} // namespace

int CodePointCells(std::uint32_t codePoint) {
    // Below the first mark every code point takes one cell: Latin text asks no table.
    if (codePoint < kZeroCells[0].first)
        return 1;
    if (InRanges(kZeroCells, codePoint))
        return 0;
    return InRanges(kTwoCells, codePoint) ? 2 : 1;
}

std::size_t DisplayWidth(const std::string& text) {
    if (IsAscii(text))
        return text.size(); // one cell a byte, the usual case

    std::size_t cells = 0;
    for (std::size_t at = 0; at < text.size();) {
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++cells;
            ++at;
            continue;
        }
        std::size_t length = Utf8SequenceLength(text.data() + at, text.size() - at);
        if (length == 0) {
            ++cells; // a byte outside UTF-8 shows as one character
            ++at;
            continue;
        }
        cells += static_cast<std::size_t>(CodePointCells(Utf8CodePoint(text, at, length)));
        at += length;
    }
    return cells;
}

} // namespace tavorn
