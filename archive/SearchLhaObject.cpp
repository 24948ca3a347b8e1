// The LHA scanner.
//
// The 21 bytes that open a header of every level (numbers little-endian):
//   0  1  level 0/1: header size; level 2: total header size, low byte
//   1  1  level 0/1: header checksum; level 2: total header size, high byte
//   2  5  method id, such as -lh5- or -lhd- (a directory)
//   7  4  packed size (level 1: the extended headers counted in it)
//  11  4  size before packing
//  15  4  level 0/1: DOS time word, DOS date word; level 2: seconds since 1970 UTC
//  19  1  attribute (level 0) or reserved
//  20  1  header level
// Level 0:  21 name length n, 22 name (n), CRC-16 (2), extension area up to byte
//           header size + 2.
// Level 1:  21 name length n, 22 name (n), CRC-16 (2), OS id (1), size of the first
//           extended header (2), the chain.
// Level 2:  21 CRC-16 (2), 23 OS id (1), 24 size of the first extended header (2), the
//           chain; the data begins at the total header size (the chain may be padded).
// Extended header of size S: type (1), data (S - 3), size of the next one (2; 0 ends
// the chain).  Types: 01h file name, 02h directory name (components ended by FFh), 42h
// 64-bit sizes (packed data, then size before packing, 8 bytes each).  An archive ends
// with a 0 byte.  A Unix symbolic link is stored as the path "name|target" (method
// -lhd-), cut at its last separator like any other path: the '|' stands in the
// directory header when the target holds a separator, else in the file name.
#include "archive/SearchLhaObject.h"

#include "names/DosDateTime.h"
#include "names/FileNameRules.h"
#include "output/FixedTexts.h"
#include "state/SearchState.h"

#include <cstring>
#include <vector>

namespace tavorn {

namespace {

bool IsLower(unsigned char c) {
    return c >= 'a' && c <= 'z';
}
bool IsDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// The separators of a directory header: FFh, and the slashes some writers leave.
bool IsLhaSeparator(unsigned char c) {
    return c == 0xFF || c == '/' || c == '\\';
}

// The offsets of the table above.
constexpr std::size_t kSizeAt = 0, kMethodAt = 2, kPackedAt = 7, kOriginalAt = 11, kTimeAt = 15,
                      kDateAt = 17, kStampAt = 15, kLevelAt = 20, kFixedSize = 21;

// Method ids of the LHA family: '-', two lower-case letters, a digit or a lower-case
// letter, '-' (-lh5-, -lhd-, -lzs-, -pm2- ...).
bool IsMethodId(const unsigned char* id) {
    return id[0] == '-' && IsLower(id[1]) && IsLower(id[2]) && (IsDigit(id[3]) || IsLower(id[3])) &&
           id[4] == '-';
}

} // namespace

SearchLhaObject::SearchLhaObject(char** patternList, const std::string& path,
                                 const ArcSource* inside)
    : SearchArcObject(patternList, path, inside) {}

SearchLhaObject::~SearchLhaObject() = default;

void SearchLhaObject::Run() {
    if (!arcStream.IsOpen())
        return; // the archive vanished before it could be opened
    ScanHeaders(texts::kLhaRun);
}

HeaderResult SearchLhaObject::ReadNextHeader() {
    headerStart = arcStream.Tell();
    std::size_t got = arcStream.Read(lhaHeader, kFixedSize);
    if (arcStream.Bad())
        return HeaderResult::kDamaged; // a read that failed, not the end of the file
    if (got == 0)
        return HeaderResult::kEnd;
    if (got < kFixedSize) {
        // A short piece at the end: the end mark, or a header cut short.
        return lhaHeader[kSizeAt] != 0 ? HeaderResult::kDamaged : HeaderResult::kEnd;
    }
    if (!IsMethodId(lhaHeader + kMethodAt))
        return HeaderResult::kEnd;
    // Stored data (-lh0-, -lz4-, -pm0-) is the member as it is; no other method is read.
    const char* method = reinterpret_cast<const char*>(lhaHeader + kMethodAt);
    memberPacking = std::memcmp(method, "-lh0-", 5) == 0 || std::memcmp(method, "-lz4-", 5) == 0 ||
                            std::memcmp(method, "-pm0-", 5) == 0
                        ? Packing::kStored
                        : Packing::kUnreadable;
    int result;
    switch (lhaHeader[kLevelAt]) {
    case 0:
        result = ReadLhaHeader0();
        break;
    case 1:
        result = ReadLhaHeader1();
        break;
    case 2:
        result = ReadLhaHeader2();
        break;
    default:
        result = -1;
        break;
    }
    return result == 0 ? HeaderResult::kMember : HeaderResult::kDamaged;
}

int SearchLhaObject::SkipBytes(std::uint32_t count) {
    unsigned char scratch[4096];
    while (count > 0) {
        std::size_t n = count < sizeof scratch ? count : sizeof scratch;
        if (arcStream.Read(scratch, n) != n || arcStream.Bad())
            return -1;
        count -= static_cast<std::uint32_t>(n);
    }
    return 0;
}

int SearchLhaObject::ReadSizeWord() {
    unsigned char bytes[2];
    if (arcStream.Read(bytes, 2) != 2)
        return -1;
    sizeWord = Get16(bytes);
    return 0;
}

int SearchLhaObject::ReadLhaHeader0() {
    int n = arcStream.Get();
    if (n < 0 || arcStream.Bad())
        return -1;
    fieldBytes.resize(static_cast<std::size_t>(n));
    if (arcStream.Read(fieldBytes.data(), fieldBytes.size()) != fieldBytes.size() ||
        arcStream.Bad())
        return -1;
    NameUpToZero(fieldBytes.data(), fieldBytes.size(), storedName);
    // A symbolic link is stored as "name|target": the member is the name.
    std::size_t bar = storedName.find('|');
    if (bar != std::string::npos)
        storedName.resize(bar);
    // The CRC, and an extension area where the header size says there is one: a cut
    // here shows after the member's data, once the member has been listed.
    unsigned int headerSize = lhaHeader[kSizeAt];
    unsigned int extension = headerSize > 22u + n ? headerSize - 22u - n : 0;
    arcStream.Seek(arcStream.Tell() + 2 + extension);
    SplitPath(storedName, splitDrive, splitDir, splitName, splitExt);
    memberName.assign(splitName).append(splitExt);
    // Levels 0 and 1 come from DOS: a name that is not UTF-8 is in code page 437.
    nameEncoding = LegacyNameEncoding(storedName);
    mark = splitDir.empty() ? '*' : '+';
    packedSize = Get32(lhaHeader + kPackedAt);
    unpackedSize = Get32(lhaHeader + kOriginalAt);
    DecodeDosDateTime(Get16(lhaHeader + kDateAt), Get16(lhaHeader + kTimeAt), year, month, day,
                      hour, minute);
    return 0;
}

int SearchLhaObject::ReadExtendedHeaders(bool nameFromChain, std::uint64_t& sum) {
    sum = 0;
    hasLargeSizes = false;
    directoryName.clear();
    for (;;) {
        if (ReadSizeWord() != 0)
            return -1;
        std::uint16_t size = sizeWord;
        if (size == 0)
            return 0;
        if (size < 3)
            return -1; // smaller than its own type byte and next-size field
        sum += size;
        int type = arcStream.Get();
        if (type < 0 || arcStream.Bad())
            return -1;
        std::uint32_t length = size - 3u;
        if ((type == 0x01 && nameFromChain) || type == 0x02) {
            fieldBytes.resize(length);
            if (arcStream.Read(fieldBytes.data(), length) != length || arcStream.Bad())
                return -1;
            NameUpToZero(fieldBytes.data(), length, type == 0x01 ? memberName : directoryName);
        } else if (type == 0x42 && length >= 16) {
            unsigned char sizes[16];
            if (arcStream.Read(sizes, 16) != 16 || SkipBytes(length - 16) != 0)
                return -1;
            largePacked = Get64(sizes);
            largeUnpacked = Get64(sizes + 8);
            hasLargeSizes = true;
        } else if (SkipBytes(length) != 0) {
            return -1;
        }
        if (type == 0x02)
            mark = '+';
    }
}

void SearchLhaObject::NameBeforeLinkTarget() {
    // The writer cuts "dir/name|target" at its last separator: the '|' is in the
    // directory header when the target holds a separator, else in the file name.
    std::size_t bar = directoryName.find('|');
    if (bar != std::string::npos) {
        std::size_t base = bar;
        while (base > 0 && !IsLhaSeparator(static_cast<unsigned char>(directoryName[base - 1])))
            --base;
        memberName.assign(directoryName, base, bar - base);
        mark = base > 0 ? '+' : '*';
        return;
    }
    bar = memberName.find('|');
    if (bar != std::string::npos)
        memberName.resize(bar);
}

void SearchLhaObject::WholeStoredPath() {
    // The directory header's name up to a link's target, its separators FFh as '/',
    // then the name, unless the target's '|' stood in the directory header.
    std::size_t bar = directoryName.find('|');
    std::size_t end = bar == std::string::npos ? directoryName.size() : bar;
    storedName.clear();
    for (std::size_t i = 0; i < end; ++i)
        storedName += static_cast<unsigned char>(directoryName[i]) == 0xFF ? '/' : directoryName[i];
    if (bar != std::string::npos)
        return;
    if (!storedName.empty() && !IsLhaSeparator(static_cast<unsigned char>(storedName.back())))
        storedName += '/';
    storedName += memberName;
}

int SearchLhaObject::ReadLhaHeader1() {
    int n = arcStream.Get();
    if (n < 0 || arcStream.Bad())
        return -1;
    fieldBytes.resize(static_cast<std::size_t>(n) + 3);
    if (arcStream.Read(fieldBytes.data(), fieldBytes.size()) != fieldBytes.size() ||
        arcStream.Bad())
        return -1;
    NameUpToZero(fieldBytes.data(), static_cast<std::size_t>(n), memberName);
    mark = '*';
    // A name too long for the name field comes in a file-name extended header.
    std::uint64_t sum = 0;
    if (ReadExtendedHeaders(n == 0, sum) != 0)
        return -1;
    NameBeforeLinkTarget();
    nameEncoding = LegacyNameEncoding(memberName);
    if (longNames) {
        WholeStoredPath();
        nameEncoding = LegacyNameEncoding(storedName);
    }
    std::uint64_t packed = Get32(lhaHeader + kPackedAt);
    if (hasLargeSizes) {
        packedSize = largePacked;
        unpackedSize = largeUnpacked;
    } else {
        if (packed < sum)
            return -1; // the extended headers cannot be larger than what counts them
        packedSize = packed - sum;
        unpackedSize = Get32(lhaHeader + kOriginalAt);
    }
    DecodeDosDateTime(Get16(lhaHeader + kDateAt), Get16(lhaHeader + kTimeAt), year, month, day,
                      hour, minute);
    return 0;
}

int SearchLhaObject::ReadLhaHeader2() {
    unsigned char crcAndOs[3];
    if (arcStream.Read(crcAndOs, 3) != 3 || arcStream.Bad())
        return -1;
    mark = '*';
    memberName.clear(); // a member without a file-name header has no name of its own
    std::uint64_t sum = 0;
    if (ReadExtendedHeaders(true, sum) != 0)
        return -1;
    NameBeforeLinkTarget();
    if (longNames)
        WholeStoredPath();
    nameEncoding = NameEncoding::kUtf8; // names of level 2 are shown as stored
    // Archivers pad a header whose size would be a multiple of 256; the total header
    // size says where the data begins.
    std::uint64_t chainEnd = arcStream.Tell();
    std::uint64_t dataStart = headerStart + Get16(lhaHeader);
    if (dataStart > chainEnd && arcStream.Seek(dataStart) != 0)
        return -1;
    packedSize = hasLargeSizes ? largePacked : Get32(lhaHeader + kPackedAt);
    unpackedSize = hasLargeSizes ? largeUnpacked : Get32(lhaHeader + kOriginalAt);
    TimeFromUnixStamp(Get32(lhaHeader + kStampAt));
    return 0;
}

} // namespace tavorn
