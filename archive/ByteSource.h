// Where the archive reader's buffered bytes come from, when not from the archive file as
// it lies on disk (or in an image): a decoder's unpacked bytes (archive/UnpackedSource.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavorn {

// A run of bytes read by offset, as the archive reader fills its buffer from it.
class ByteSource {
  public:
    virtual ~ByteSource() = default;
    // Reads up to `count` bytes from `offset` on into `buffer`; the count read, 0 at the
    // end, -1 when the bytes cannot be had (the host refused a read, the data is damaged,
    // or `offset` lies where this source cannot go).
    virtual long long ReadAt(std::uint64_t offset, void* buffer, std::size_t count) = 0;
    // The count of bytes the source holds, or a bound above it while that is not known.
    virtual std::uint64_t Size() const = 0;
};

} // namespace tavorn
