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
#include "archive/ZipCentralDirectory.h"

#include "archive/ByteOrder.h"
#include "archive/ZipExtraField.h"

#include <algorithm>

namespace tavorn {

namespace {

constexpr std::uint32_t kMissing32 = 0xFFFFFFFFu;
// The most bytes of central directory read into memory: far more than any real one.
constexpr std::uint64_t kLargestDirectory = 256ull * 1024 * 1024;
// The end record with a comment of 65535 bytes, the zip64 locator and the zip64 record.
constexpr std::uint64_t kTailBytes = 22 + 65535 + 20 + 56;

} // namespace

void ZipCentralDirectory::Load(ArcStream& stream) {
    loaded = true;
    std::uint64_t size = stream.Size();
    if (size < 22)
        return;
    // One read of the tail holds the end record with the longest comment, the zip64
    // locator and record in front of it, and often the whole directory.
    std::uint64_t tailStart = size > kTailBytes ? size - kTailBytes : 0;
    std::vector<unsigned char> tail(static_cast<std::size_t>(size - tailStart));
    if (stream.ReadAt(tailStart, tail.data(), tail.size()) != tail.size())
        return;
    // Bytes [offset, offset + count) from the tail when it holds them, else from the file.
    auto bytesAt = [&](std::uint64_t offset, unsigned char* out, std::size_t count) {
        if (offset >= tailStart && offset - tailStart <= tail.size() &&
            tail.size() - (offset - tailStart) >= count) {
            std::copy_n(&tail[static_cast<std::size_t>(offset - tailStart)], count, out);
            return true;
        }
        return offset <= size && stream.ReadAt(offset, out, count) == count;
    };
    std::size_t at = tail.size() - 22 + 1;
    bool found = false;
    while (at-- > 0 && tail.size() - at <= 22 + 65535)
        if (IsPkSignature(&tail[at], 5, 6)) {
            found = true;
            break;
        }
    if (!found)
        return;
    const unsigned char* end = &tail[at];
    std::uint64_t endPos = tailStart + at;
    std::uint64_t dirSize = Get32(end + 12);
    std::uint64_t dirOffset = Get32(end + 16);
    std::uint64_t count = Get16(end + 10);
    // The directory ends where the end records begin: the zip64 record when there is one.
    std::uint64_t directoryEnd = endPos;
    unsigned char locator[20];
    unsigned char record[56];
    if (endPos >= 20 + 56 && bytesAt(endPos - 20, locator, 20) && IsPkSignature(locator, 6, 7)) {
        std::uint64_t recordPos = Get64(locator + 8);
        if (!bytesAt(recordPos, record, 56) || !IsPkSignature(record, 6, 6)) {
            // Bytes in front of the archive move the record from where the locator says.
            recordPos = endPos - 20 - 56;
            if (!bytesAt(recordPos, record, 56) || !IsPkSignature(record, 6, 6))
                recordPos = endPos;
        }
        if (recordPos < endPos) {
            count = Get64(record + 32);
            dirSize = Get64(record + 40);
            dirOffset = Get64(record + 48);
            directoryEnd = recordPos;
        }
    }
    if (dirSize > kLargestDirectory || dirSize > directoryEnd || dirOffset > directoryEnd)
        return;
    // Bytes in front of the archive (a self-extractor stub) shift every offset, unless
    // the writer adjusted them.
    std::uint64_t shift = 0;
    if (dirOffset + dirSize < directoryEnd)
        shift = directoryEnd - dirSize - dirOffset;
    if (dirSize > directoryEnd - (dirOffset + shift))
        return;
    std::vector<unsigned char> dir(static_cast<std::size_t>(dirSize));
    if (!bytesAt(dirOffset + shift, dir.data(), dir.size()))
        return;
    entries.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(count, dir.size() / 46)));
    for (std::size_t pos = 0; pos + 46 <= dir.size();) {
        const unsigned char* h = &dir[pos];
        if (!IsPkSignature(h, 1, 2))
            break;
        std::size_t nameLength = Get16(h + 28);
        std::size_t extraLength = Get16(h + 30);
        std::size_t commentLength = Get16(h + 32);
        std::size_t next = pos + 46 + nameLength + extraLength + commentLength;
        if (next > dir.size())
            break;
        CentralEntry entry;
        entry.unpackedSize = Get32(h + 24);
        entry.packedSize = Get32(h + 20);
        entry.localOffset = Get32(h + 42);
        const unsigned char* field = nullptr;
        std::size_t length = 0;
        if (FindExtraBlock(h + 46 + nameLength, extraLength, 0x0001, field, length) == 0) {
            std::size_t used = 0;
            auto take = [&](std::uint64_t& value) {
                if (value == kMissing32 && used + 8 <= length) {
                    value = Get64(field + used);
                    used += 8;
                    entry.zip64 = true;
                }
            };
            take(entry.unpackedSize);
            take(entry.packedSize);
            take(entry.localOffset);
        }
        entry.localOffset += shift;
        entries.push_back(entry);
        pos = next;
    }
    std::sort(entries.begin(), entries.end(), [](const CentralEntry& a, const CentralEntry& b) {
        return a.localOffset < b.localOffset;
    });
}

const CentralEntry* ZipCentralDirectory::Find(ArcStream& stream, std::uint64_t localOffset) {
    if (!loaded)
        Load(stream);
    auto it = std::lower_bound(
        entries.begin(), entries.end(), localOffset,
        [](const CentralEntry& e, std::uint64_t offset) { return e.localOffset < offset; });
    if (it == entries.end() || it->localOffset != localOffset)
        return nullptr;
    return &*it;
}

} // namespace tavorn
