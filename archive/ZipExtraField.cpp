// Walking the blocks of a ZIP extra field, and the zip64 block.
#include "archive/ZipExtraField.h"

#include "archive/ByteOrder.h"

namespace tavorn {

namespace {
// Walks an extra field block by block to find the zip64 one, then reads its 8-byte values in
// sequence over the sizes and offset the caller passed in, which must already hold the header's
// 32-bit values.
constexpr std::uint32_t kMissing32 = 0xFFFFFFFFu;
} // namespace

int FindExtraBlock(const unsigned char* extra, std::size_t length, std::uint16_t id,
                   const unsigned char*& data, std::size_t& dataLength) {
    for (std::size_t e = 0; e + 4 <= length;) {
        std::size_t blockLength = Get16(extra + e + 2);
        // Tested before the id, so a block handed back lies wholly inside the field.
        if (e + 4 + blockLength > length)
            return -1;
        if (Get16(extra + e) == id) {
            data = extra + e + 4;
            dataLength = blockLength;
            return 0;
        }
        e += 4 + blockLength;
    }
    return -1;
}

int ReadZip64Block(const unsigned char* extra, std::size_t length, bool bothSizes,
                   std::uint64_t& unpacked, std::uint64_t& packed, std::uint64_t* offset) {
    const unsigned char* block = nullptr;
    std::size_t blockLength = 0;
    if (FindExtraBlock(extra, length, 0x0001, block, blockLength) != 0)
        return -1;
    // With only the packed size missing, a central block holds it at byte 0, but a 16-byte local
    // block holds it at byte 8.
    bool takeUnpacked = unpacked == kMissing32;
    bool takePacked = packed == kMissing32;
    // A local header's block is written with both sizes or with none.
    if (bothSizes && (takeUnpacked || takePacked) && blockLength >= 16)
        takeUnpacked = takePacked = true;
    int taken = 0;
    std::size_t used = 0;
    // A block too short leaves the value unchanged and uncounted.
    auto take = [&](bool wanted, std::uint64_t& value) {
        if (wanted && used + 8 <= blockLength) {
            value = Get64(block + used);
            used += 8;
            ++taken;
        }
    };
    take(takeUnpacked, unpacked);
    take(takePacked, packed);
    if (offset)
        take(*offset == kMissing32, *offset);
    // Zero still tells ReadZipHeader that a zip64 block exists.
    return taken;
}

} // namespace tavorn
