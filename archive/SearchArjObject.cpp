// The ARJ scanner.
//
// Every header, the main header first (numbers little-endian):
//   0  2  header id 60 EA
//   2  2  basic header size b: 0 at the end of the archive, else 30 to 2600
//   4  b  the basic header:
//          0  1  size f of its fixed part with the extra data (at least 30)
//          1  1  archiver version             2  1  version needed to extract
//          3  1  host OS: 2 UNIX and 8 NeXT store the time as seconds since 1970 UTC,
//                the others as DOS words
//          4  1  flags: 01h garbled, 04h continued in the next volume, 08h continued
//                from the previous one, 10h '\' stored as '/'
//          5  1  method                       6  1  file type: 0 binary, 1 text,
//                2 main header, 3 directory, 4 volume label, 5 chapter label
//          7  1  reserved
//          8  4  time: DOS time word, then DOS date word; or seconds since 1970
//         12  4  compressed size             16  4  original size
//         20  4  CRC-32 of the file          24  2  position of the name in the path
//         26  2  access mode                 28  2  first and last chapter
//         30     extra data, up to f (a continued piece's start position, more times)
//          f     the path, ended by a zero byte; then the comment, ended by a zero byte
//  4+b  4  CRC-32 of the b bytes of the basic header
//       extended headers, each: size s (2; 0 ends them), s bytes, CRC-32 (4)
// A local header's compressed data follows its extended headers.  The sizes of a piece
// of a file split over volumes are those of the piece.
#include "archive/SearchArjObject.h"

#include "archive/Crc32.h"
#include "names/DosDateTime.h"
#include "output/FixedTexts.h"

namespace tavorn {

namespace {

constexpr std::size_t kFixedSize = 30; // the fixed part of a basic header
constexpr std::size_t kMaxBasicSize = 2600;
// The offsets of the basic header's fields in the table above (from its byte 4 on).
constexpr std::size_t kFirstSizeAt = 0, kHostAt = 3, kFlagsAt = 4, kMethodAt = 5, kTypeAt = 6,
                      kStampAt = 8, kPackedAt = 12, kSizeAt = 16;
constexpr unsigned char kMainHeader = 2, kBinary = 0, kText = 1, kDirectory = 3, kVolumeLabel = 4,
                        kChapterLabel = 5;
constexpr unsigned char kUnix = 2, kNext = 8; // hosts whose times are seconds since 1970

} // namespace

SearchArjObject::SearchArjObject(char** patternList, const std::string& path,
                                 const ArcSource* inside)
    : SearchArcObject(patternList, path, inside) {}

SearchArjObject::~SearchArjObject() = default;

void SearchArjObject::Run() {
    if (!arcStream.IsOpen())
        return; // the archive vanished before it could be opened
    // The main header opens every archive; its sizes mean nothing.
    if (ReadArjHeader() != HeaderResult::kMember || arjHeader[kTypeAt] != kMainHeader) {
        ReportBadHeader(texts::kArjRun);
        return;
    }
    ScanHeaders(texts::kArjRun);
}

HeaderResult SearchArjObject::ReadNextHeader() {
    const HeaderResult result = ReadArjHeader();
    return result == HeaderResult::kMember ? TakeLocalHeader() : result;
}

HeaderResult SearchArjObject::ReadArjHeader() {
    unsigned char lead[4];
    if (arcStream.Read(lead, 4) != 4 || arcStream.Bad())
        return HeaderResult::kDamaged;
    if (lead[0] != 0x60 || lead[1] != 0xEA)
        return HeaderResult::kDamaged;
    basicSize = Get16(lead + 2);
    if (basicSize == 0)
        return HeaderResult::kEnd;
    if (basicSize < kFixedSize || basicSize > kMaxBasicSize)
        return HeaderResult::kDamaged;
    unsigned char crc[4];
    if (arcStream.Read(arjHeader, basicSize) != basicSize || arcStream.Read(crc, 4) != 4 ||
        arcStream.Bad())
        return HeaderResult::kDamaged;
    // The CRC tells a header from bytes that only begin like one.
    if (Crc32(arjHeader, basicSize) != Get32(crc))
        return HeaderResult::kDamaged;
    if (arjHeader[kFirstSizeAt] < kFixedSize || arjHeader[kFirstSizeAt] > basicSize)
        return HeaderResult::kDamaged;
    // The extended headers are passed over; each is at most 64 KiB and followed by its CRC.
    for (;;) {
        unsigned char size[2];
        if (arcStream.Read(size, 2) != 2 || arcStream.Bad())
            return HeaderResult::kDamaged;
        std::uint16_t extended = Get16(size);
        if (extended == 0)
            return HeaderResult::kMember;
        std::uint64_t next = arcStream.Tell() + extended + 4u;
        if (next > arcStream.Size() || arcStream.Seek(next) != 0)
            return HeaderResult::kDamaged;
    }
}

HeaderResult SearchArjObject::TakeLocalHeader() {
    const std::size_t nameStart = arjHeader[kFirstSizeAt];
    NameUpToZero(arjHeader + nameStart, basicSize - nameStart, storedName);
    packedSize = Get32(arjHeader + kPackedAt);
    unpackedSize = Get32(arjHeader + kSizeAt);
    // Method 0 stores the file as it is; garbled (encrypted) data and a piece of a file
    // split over volumes cannot be read.
    memberPacking = arjHeader[kMethodAt] == 0 && (arjHeader[kFlagsAt] & 0x0D) == 0
                        ? Packing::kStored
                        : Packing::kUnreadable;
    const unsigned char type = arjHeader[kTypeAt];
    if (type == kVolumeLabel || type == kChapterLabel)
        return HeaderResult::kPassedOver; // a label names a disk or a chapter, not a file
    if (type != kBinary && type != kText && type != kDirectory)
        return HeaderResult::kDamaged;
    // A directory is listed as a ZIP directory entry is: a path that ends in a separator.
    if (type == kDirectory)
        storedName += '/';
    NameFromStoredPath(false);
    std::uint32_t stamp = Get32(arjHeader + kStampAt);
    const unsigned char host = arjHeader[kHostAt];
    if (host == kUnix || host == kNext) {
        TimeFromUnixStamp(stamp);
    } else {
        DecodeDosDateTime(static_cast<std::uint16_t>(stamp >> 16),
                          static_cast<std::uint16_t>(stamp & 0xFFFF), year, month, day, hour,
                          minute);
    }
    return HeaderResult::kMember;
}

} // namespace tavorn
