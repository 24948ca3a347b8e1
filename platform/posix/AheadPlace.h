// Where a directory falls in the walk's order, as pure arithmetic: the read-ahead reads
// the earliest first, and keeps room for what the walk enters next.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavorn {

// Where a directory falls in the walk's order: the share [lo, lo + width) of the whole
// walk that its subtree takes.  The base takes all of it; the entry k of a directory of
// n entries takes the k-th n-th of its directory's share.  Shares too small to split
// again come out equal, and then the deeper is read first.
struct AheadPlace {
    std::uint64_t lo = 0;
    std::uint64_t width = ~std::uint64_t(0);
    // True when `place` is in this one's share.
    bool Holds(AheadPlace place) const {
        return place.lo >= lo && (width == 0 ? place.lo == lo : place.lo - lo < width);
    }
    // The place of entry `k` of `n` entries of the directory at this place.
    AheadPlace Entry(std::size_t k, std::size_t n) const {
        AheadPlace place;
        place.width = n > 0 ? width / n : width;
        place.lo = lo + place.width * k;
        return place;
    }
};

} // namespace tavorn
