// The extra field of a ZIP header: a run of blocks, each an id (2 bytes), a length
// (2 bytes) and that many bytes of data; and the zip64 block (id 0001) among them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavorn {

// Finds the first block with `id` in the `length` bytes at `extra`; 0 with its data in
// `data` and `dataLength`, -1 when there is none (a block that overruns the field ends
// the search).
int FindExtraBlock(const unsigned char* extra, std::size_t length, std::uint16_t id,
                   const unsigned char*& data, std::size_t& dataLength);

// Replaces the values that a header leaves at FFFFFFFF with those of the zip64 block of
// its extra field: the uncompressed size, the compressed size and (when `offset` is not
// null) the local header's offset, 8 bytes each, in that order, only those left out.  A
// local header's block holds both sizes when either is left out (`bothSizes`).  The
// number of values replaced, or -1 when the extra field has no zip64 block.
int ReadZip64Block(const unsigned char* extra, std::size_t length, bool bothSizes,
                   std::uint64_t& unpacked, std::uint64_t& packed, std::uint64_t* offset);

} // namespace tavorn
