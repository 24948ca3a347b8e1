// The bytes a decoder unpacks from an archive file, as a source the archive reader fills
// its buffer from (ArcStream::ReadThrough): the way a scanner reads a compressed file
// front to back, the one place where data is unpacked.
//
// Only forward: a read at an offset beyond the bytes unpacked so far unpacks up to it and
// drops what lies between, a read before them is refused.  Memory is fixed whatever the
// file (this reader's input piece and the decoder's state); time is proportional to the
// bytes unpacked, which are bounded: past kUnpackFloor bytes and kUnpackRatio times the
// file's size the stream is taken as damaged (a decompression bomb).  The fuzz build makes
// the floor small (TAVORN_UNPACK_FLOOR) so that its inputs reach it quickly.  The packed
// bytes are the file's own, or those of a member of an archive (a stream of its own
// again), whose bound is that of the file on disk that holds them all.
#pragma once

#include "archive/ByteSource.h"
#include "archive/StreamDecoder.h"

#include <memory>
#include <vector>

namespace tavorn {

#ifndef TAVORN_UNPACK_FLOOR
#define TAVORN_UNPACK_FLOOR (std::uint64_t{64} << 20)
#endif

// Any file may unpack to this many bytes.
inline constexpr std::uint64_t kUnpackFloor = TAVORN_UNPACK_FLOOR;
// A file larger than kUnpackFloor / kUnpackRatio may unpack to this many times its size.
inline constexpr std::uint64_t kUnpackRatio = 256;

// The most bytes a file of `size` bytes may unpack to: kUnpackFloor, or kUnpackRatio
// times its size.
std::uint64_t UnpackBound(std::uint64_t size);

// The unpacked bytes of one compressed file.
class UnpackedSource : public ByteSource {
  public:
    // Reads the `packedSize` packed bytes of `packed` (fewer where it ends before) with
    // `decoder`, unpacking no more than a file of `boundSize` bytes may.  Keeps a
    // reference to `packed`.
    UnpackedSource(ByteSource& packed, std::uint64_t packedSize, std::uint64_t boundSize,
                   std::unique_ptr<StreamDecoder> decoder);
    ~UnpackedSource() override;
    UnpackedSource(const UnpackedSource&) = delete;
    UnpackedSource& operator=(const UnpackedSource&) = delete;

    // Reads up to `count` unpacked bytes from `offset` on: the count (fewer at the end of
    // the stream or before damage found further on), 0 at the end, -1 before the bytes
    // already unpacked, past the end, after damage, a cut stream or too many bytes.
    long long ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override;
    // The count of unpacked bytes once the stream has ended; the largest position before.
    std::uint64_t Size() const override;

  private:
    // Unpacks up to `count` bytes into `out`: at least one unless the stream ended (0)
    // or is damaged (-1, and `damaged` set).
    long long Unpack(unsigned char* out, std::size_t count);
    // Reads the next piece of packed bytes when the last is used up; false at the file's end.
    bool FillInput();

    ByteSource& packed;
    std::uint64_t packedSize; // the packed bytes claimed: no more are read
    std::unique_ptr<StreamDecoder> decoder;
    std::unique_ptr<unsigned char[]> input; // packed bytes [inputStart, inputEnd) not yet decoded
    std::size_t inputRoom = 0;              // the size of `input`
    std::size_t inputStart = 0;
    std::size_t inputEnd = 0;
    std::uint64_t packedOffset = 0; // the file offset of the next piece
    std::uint64_t unpacked = 0;     // bytes unpacked so far: the offset of the next one
    std::uint64_t mostUnpacked = 0; // the bound of the bytes this file may unpack to
    bool ended = false;             // the stream ended at `unpacked`
    bool damaged = false;
};

} // namespace tavorn
