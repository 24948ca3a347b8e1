// Reading the central directory through the end record.
//
// End of central directory record (at the end of the file, before a comment):
//   0  4  signature 50 4B 05 06      12  4  size of the central directory
//   4  2  number of this disk        16  4  offset of the central directory
//   6  2  disk of the directory      20  2  comment length n
//   8  2  entries on this disk       22  n  comment
//  10  2  entries in all
// Zip64 end of central directory locator (the 20 bytes before the end record):
//   0  4  signature 50 4B 06 07       8  8  offset of the zip64 end record
// Zip64 end of central directory record:
//   0  4  signature 50 4B 06 06      40  8  size of the central directory
//  32  8  entries in all             48  8  offset of the central directory
// Central directory header:
//   0  4  signature 50 4B 01 02      30  2  extra field length m
//  20  4  compressed size            32  2  comment length k
//  24  4  uncompressed size          42  4  offset of the local header
//  28  2  file name length n         46     name (n), extra field (m), comment (k)
// A size or offset of FFFFFFFF is found in the zip64 extra field (id 0001): the
// uncompressed size, the compressed size and the offset, each 8 bytes, only those
// that are FFFFFFFF in the header, in that order.
//
// The declared size and offset are checked against the file before any of it is read,
// and the directory is read in pieces of a bounded size: a sparse file that declares a
// directory of gigabytes costs one piece.
#include "archive/ZipCentralDirectory.h"

#include "archive/ByteOrder.h"
#include "archive/ZipExtraField.h"

#include <algorithm>
#include <cstring>

namespace tavorn {

namespace {

constexpr std::uint32_t kMissing32 = 0xFFFFFFFFu;
// The bytes read from the file at once: two of the archive reader's buffers.
constexpr std::size_t kPieceSize = 2 * kArcBufferSize;
// The most entries held ahead of the one asked for (about 1 MiB): a directory in
// another order than the local headers is read again past what did not fit.
constexpr std::size_t kWindowEntries = 16384;
// The end record's fixed part and its longest comment.
constexpr std::uint64_t kEndRecord = 22;
constexpr std::uint64_t kLongestComment = 65535;

} // namespace

const unsigned char* ZipCentralDirectory::Bytes(ArcStream& stream, std::uint64_t offset,
                                                std::size_t count) {
    if (offset >= pieceStart && offset - pieceStart <= pieceLength &&
        pieceLength - (offset - pieceStart) >= count)
        return piece.data() + (offset - pieceStart);
    std::uint64_t size = stream.Size();
    if (offset > size || size - offset < count)
        return nullptr;
    // A record longer than a piece (an extra field of up to 64 KiB when the piece is
    // small) gets a piece of its own length.
    std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(std::max(count, kPieceSize), size - offset));
    if (piece.size() < want)
        piece.resize(want);
    pieceStart = offset;
    pieceLength = stream.ReadAt(offset, piece.data(), want);
    return pieceLength >= count ? piece.data() : nullptr;
}

int ZipCentralDirectory::Locate(ArcStream& stream) {
    std::uint64_t size = stream.Size();
    if (size < kEndRecord)
        return -1;
    // The end record is the last one in the file: searched backwards from where it
    // would stand without a comment, one piece ending at the candidate at a time.
    std::uint64_t lowest =
        size - kEndRecord > kLongestComment ? size - kEndRecord - kLongestComment : 0;
    std::uint64_t endPos = size - kEndRecord + 1;
    unsigned char end[kEndRecord];
    bool found = false;
    while (endPos-- > lowest) {
        if (endPos < pieceStart || endPos + kEndRecord > pieceStart + pieceLength) {
            std::uint64_t from =
                endPos + kEndRecord > kPieceSize ? endPos + kEndRecord - kPieceSize : 0;
            if (Bytes(stream, std::max(from, lowest), kEndRecord) == nullptr ||
                endPos < pieceStart || endPos + kEndRecord > pieceStart + pieceLength)
                return -1;
        }
        const unsigned char* p = piece.data() + (endPos - pieceStart);
        if (IsPkSignature(p, 5, 6)) {
            std::memcpy(end, p, kEndRecord);
            found = true;
            break;
        }
    }
    if (!found)
        return -1;
    std::uint64_t dirSize = Get32(end + 12);
    std::uint64_t dirOffset = Get32(end + 16);
    // The directory ends where the end records begin: the zip64 record when there is one.
    std::uint64_t recordsStart = endPos;
    const unsigned char* locator = endPos >= 20 + 56 ? Bytes(stream, endPos - 20, 20) : nullptr;
    if (locator && IsPkSignature(locator, 6, 7)) {
        std::uint64_t recordPos = Get64(locator + 8);
        const unsigned char* record = Bytes(stream, recordPos, 56);
        if (!record || !IsPkSignature(record, 6, 6)) {
            // Bytes in front of the archive move the record from where the locator says.
            recordPos = endPos - 20 - 56;
            record = Bytes(stream, recordPos, 56);
            if (!record || !IsPkSignature(record, 6, 6))
                recordPos = endPos;
        }
        if (recordPos < endPos) {
            dirSize = Get64(record + 40);
            dirOffset = Get64(record + 48);
            recordsStart = recordPos;
        }
    }
    // Nothing the end records declare is trusted beyond the file that holds them.
    if (dirSize > recordsStart || dirOffset > recordsStart)
        return -1;
    // Bytes in front of the archive (a self-extractor stub) shift every offset, unless
    // the writer adjusted them.
    if (dirOffset + dirSize < recordsStart)
        shift = recordsStart - dirSize - dirOffset;
    if (dirSize > recordsStart - (dirOffset + shift))
        return -1;
    directoryStart = cursor = dirOffset + shift;
    directoryEnd = directoryStart + dirSize;
    return 0;
}

int ZipCentralDirectory::NextEntry(ArcStream& stream, CentralEntry& entry) {
    if (cursor >= directoryEnd || directoryEnd - cursor < 46)
        return -1;
    const unsigned char* h = Bytes(stream, cursor, 46);
    if (!h || !IsPkSignature(h, 1, 2))
        return -1;
    std::size_t nameLength = Get16(h + 28);
    std::size_t extraLength = Get16(h + 30);
    std::size_t commentLength = Get16(h + 32);
    std::uint64_t next = cursor + 46 + nameLength + extraLength + commentLength;
    if (next > directoryEnd)
        return -1;
    entry = CentralEntry();
    entry.unpackedSize = Get32(h + 24);
    entry.packedSize = Get32(h + 20);
    entry.localOffset = Get32(h + 42);
    if (entry.unpackedSize == kMissing32 || entry.packedSize == kMissing32 ||
        entry.localOffset == kMissing32) {
        const unsigned char* extra = Bytes(stream, cursor + 46 + nameLength, extraLength);
        if (!extra)
            return -1;
        entry.zip64 = ReadZip64Block(extra, extraLength, false, entry.unpackedSize,
                                     entry.packedSize, &entry.localOffset) > 0;
    }
    entry.localOffset += shift;
    cursor = next;
    return 0;
}

void ZipCentralDirectory::Keep(const CentralEntry& entry) {
    if (entry.localOffset >= dropped)
        return;
    window.insert(entry);
    if (window.size() > kWindowEntries) {
        auto last = std::prev(window.end());
        dropped = last->localOffset;
        window.erase(last);
    }
}

const CentralEntry* ZipCentralDirectory::Find(ArcStream& stream, std::uint64_t localOffset) {
    if (!located) {
        located = true;
        usable = Locate(stream) == 0;
    }
    if (!usable)
        return nullptr;
    // The scan never asks for an earlier header again.
    while (!window.empty() && window.begin()->localOffset < localOffset)
        window.erase(window.begin());
    if (!window.empty() && window.begin()->localOffset == localOffset) {
        found = *window.begin();
        window.erase(window.begin());
        return &found;
    }
    // Read on; a second pass from the start when the entry may be among those the first
    // one left out.  What lies below the offset asked for is passed over for good.
    for (int pass = 0; pass < 2; ++pass) {
        CentralEntry entry;
        while (NextEntry(stream, entry) == 0) {
            if (entry.localOffset == localOffset) {
                found = entry;
                return &found;
            }
            if (entry.localOffset > localOffset)
                Keep(entry);
        }
        cursor = directoryEnd;
        if (dropped > localOffset)
            return nullptr;
        window.clear();
        dropped = UINT64_MAX;
        cursor = directoryStart;
    }
    return nullptr;
}

} // namespace tavorn
