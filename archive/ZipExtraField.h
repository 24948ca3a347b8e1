// The extra field of a ZIP header: a run of blocks, each an id (2 bytes), a length
// (2 bytes) and that many bytes of data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavorn {

// Finds the first block with `id` in the `length` bytes at `extra`; 0 with its data in
// `data` and `dataLength`, -1 when there is none (a block that overruns the field ends
// the search).
int FindExtraBlock(const unsigned char* extra, std::size_t length, std::uint16_t id,
                   const unsigned char*& data, std::size_t& dataLength);

} // namespace tavorn
