// One decoder of a compressed stream, fed its packed bytes in pieces and writing its
// unpacked bytes into pieces of the caller's: the seam between the unpacking reader
// (archive/UnpackedSource.h) and the compression libraries, one file per library
// (GzipDecoder.cpp, Bzip2Decoder.cpp, XzDecoder.cpp, ZstdDecoder.cpp).  A library the
// build leaves out has a maker that returns null (NoDecoder.cpp.in).  The libraries'
// headers are included there only: they are libraries of the program, not of the host.
#pragma once

#include <cstddef>
#include <memory>

namespace tavorn {

// How the bytes of a file are packed: compressed by one of the libraries' formats (a raw
// deflate stream, as ZIP's method 8 holds it, by zlib too), stored as they are, or by a
// method no decoder here reads.
enum class Packing { kGzip, kBzip2, kXz, kZstd, kDeflate, kStored, kUnreadable };

// What one step of a decoder came to.
enum class DecodeStep {
    kGoing,   // more to come: more input, or more room
    kEnded,   // the stream ended; input after it was not consumed
    kDamaged, // the stream is not one of this format, or is damaged, or needs more memory
              // than the decoder allows itself
};

// A decoder of one compression format, in its library's streaming interface.
class StreamDecoder {
  public:
    virtual ~StreamDecoder() = default;
    // Unpacks from `in` (`inCount` bytes, the last of the file when `inputEnds`) into
    // `out` (room for `outCount`), setting how many bytes it consumed and produced.
    virtual DecodeStep Decode(const unsigned char* in, std::size_t inCount, bool inputEnds,
                              std::size_t& consumed, unsigned char* out, std::size_t outCount,
                              std::size_t& produced) = 0;
    // Gets ready for a stream that follows the one that ended (gzip members, bzip2
    // streams written one after another); -1 when it cannot.
    virtual int Restart() = 0;
    // True when the data holds one stream alone, and its end is the end of the data.
    virtual bool OneStream() const { return false; }
};

// The decoders, each null when its library is not in this build; one whose library could
// not make its state takes every stream for damaged.
std::unique_ptr<StreamDecoder> MakeGzipDecoder();
std::unique_ptr<StreamDecoder> MakeDeflateDecoder();
std::unique_ptr<StreamDecoder> MakeBzip2Decoder();
std::unique_ptr<StreamDecoder> MakeXzDecoder();
std::unique_ptr<StreamDecoder> MakeZstdDecoder();
// The decoder of `packing`, null when this build has none (or the bytes are not compressed).
std::unique_ptr<StreamDecoder> MakeDecoder(Packing packing);

// The most memory the xz decoder may take (its dictionary and state): xz -9 needs 65 MiB.
inline constexpr std::size_t kXzMemoryLimit = 100u << 20;
// The largest zstd window, as a power of two: 128 MiB, the library's own default limit.
inline constexpr int kZstdWindowLog = 27;

} // namespace tavorn
