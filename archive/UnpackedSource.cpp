// The unpacking reader.
#include "archive/UnpackedSource.h"

#include <algorithm>

namespace tavorn {

namespace {
// The packed bytes read from the file at a time.
constexpr std::size_t kInputPiece = 65536;
// The unpacked bytes the first read gives at most: a TAR header and more.
constexpr std::size_t kFirstRead = 4096;
constexpr std::uint64_t kLargestPosition = 0x7FFFFFFFFFFFFFFFull;
} // namespace

std::unique_ptr<StreamDecoder> MakeDecoder(Packing packing) {
    switch (packing) {
    case Packing::kGzip:
        return MakeGzipDecoder();
    case Packing::kDeflate:
        return MakeDeflateDecoder();
    case Packing::kBzip2:
        return MakeBzip2Decoder();
    case Packing::kXz:
        return MakeXzDecoder();
    case Packing::kZstd:
        return MakeZstdDecoder();
    case Packing::kStored:
    case Packing::kUnreadable:
        break;
    }
    return nullptr;
}

std::uint64_t UnpackBound(std::uint64_t size) {
    if (size > kLargestPosition / kUnpackRatio)
        return kLargestPosition;
    return size > kUnpackFloor / kUnpackRatio ? size * kUnpackRatio : kUnpackFloor;
}

UnpackedSource::UnpackedSource(ByteSource& from, std::uint64_t size, std::uint64_t boundSize,
                               std::unique_ptr<StreamDecoder> with)
    : packed(from), packedSize(size), decoder(std::move(with)) {
    mostUnpacked = UnpackBound(boundSize);
    damaged = !decoder;
}

UnpackedSource::~UnpackedSource() = default;

std::uint64_t UnpackedSource::Size() const {
    return ended ? unpacked : kLargestPosition;
}

bool UnpackedSource::FillInput() {
    if (inputStart < inputEnd)
        return true;
    if (packedOffset >= packedSize)
        return false;
    // The piece is never larger than the packed bytes (a small member of an archive), and
    // is not cleared: it is written before it is read.
    if (!input) {
        inputRoom = static_cast<std::size_t>(std::min<std::uint64_t>(kInputPiece, packedSize));
        input.reset(new unsigned char[inputRoom]);
    }
    // A read that fails ends the input here; the stream is then cut, and the failure the
    // host noted (if it was the host's) is what the scan reports.
    inputStart = 0;
    const long long got = packed.ReadAt(
        packedOffset, input.get(),
        static_cast<std::size_t>(std::min<std::uint64_t>(inputRoom, packedSize - packedOffset)));
    inputEnd = got > 0 ? static_cast<std::size_t>(got) : 0;
    packedOffset += inputEnd;
    if (inputEnd == 0)
        packedOffset = packedSize;
    return inputEnd > 0;
}

long long UnpackedSource::Unpack(unsigned char* out, std::size_t count) {
    while (!ended && !damaged) {
        FillInput();
        const bool inputEnds = packedOffset >= packedSize;
        std::size_t consumed = 0;
        std::size_t produced = 0;
        DecodeStep step = decoder->Decode(input.get() + inputStart, inputEnd - inputStart,
                                          inputEnds, consumed, out, count, produced);
        inputStart += consumed;
        unpacked += produced;
        if (unpacked > mostUnpacked) {
            damaged = true; // a decompression bomb, or as good as one
            break;
        }
        if (step == DecodeStep::kDamaged) {
            // The bytes unpacked before the damage are given first; the next read fails.
            damaged = true;
            if (produced > 0)
                return static_cast<long long>(produced);
            break;
        }
        if (step == DecodeStep::kEnded) {
            // Another stream may follow (gzip members, bzip2 streams); else this is the end.
            if (!decoder->OneStream() && (inputStart < inputEnd || !inputEnds)) {
                if (decoder->Restart() != 0)
                    damaged = true;
            } else {
                ended = true;
            }
        } else if (produced == 0 && consumed == 0) {
            // No step forward and the stream not ended: with the input used up it was cut
            // short; with input left, the decoder can go no further either.
            damaged = true;
            break;
        }
        if (produced > 0)
            return static_cast<long long>(produced);
    }
    return damaged ? -1 : 0;
}

long long UnpackedSource::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) {
    if (damaged || offset < unpacked)
        return -1; // damaged, or behind what was unpacked: a stream cannot go back
    if (count == 0)
        return 0;
    // The first read is of the start alone: most files that are looked at only for a TAR
    // header (a .GZ among a tarball's members) are then never unpacked further.
    if (offset == 0 && unpacked == 0)
        count = std::min(count, kFirstRead);
    auto* out = static_cast<unsigned char*>(buffer);
    // Bytes between the last read and this one: unpacked into the caller's room and dropped.
    while (unpacked < offset) {
        if (ended)
            return -1; // a skip past the end of the data: the archive claims bytes it lacks
        std::uint64_t gap = offset - unpacked;
        if (Unpack(out, static_cast<std::size_t>(std::min<std::uint64_t>(gap, count))) < 0)
            return -1;
    }
    std::size_t done = 0;
    while (done < count && !ended) {
        long long n = Unpack(out + done, count - done);
        if (n < 0)
            return done > 0 ? static_cast<long long>(done) : -1;
        done += static_cast<std::size_t>(n);
    }
    return static_cast<long long>(done);
}

} // namespace tavorn
