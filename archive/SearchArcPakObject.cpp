// The ARC scanner, for ARC and PAK archives.
//
// Every header (numbers little-endian):
//   0  1  marker 1A
//   1  1  method: 0 the end of the archive (the header ends here); a file with 1 stored
//         (the old short header), 2 stored, 3 packed, 4 squeezed, 5 to 8 crunched,
//         9 squashed, 10 crushed and 11 distilled (PAK), 12 to 19 later methods;
//         20 to 29 information items and 30 to 39 control items (ARC 6), whose data is
//         no file; 40 and up reserved
//   2 13  name, ended by a zero byte
//  15  4  compressed size: the data that follows the header
//  19  2  DOS date                  21  2  DOS time
//  23  2  CRC-16 of the file
//  25  4  original size; method 1 ends its header before it (25 bytes in all), and its
//         original size is the compressed size
// What follows the end mark (PAK keeps comments there) is not read.
#include "archive/SearchArcPakObject.h"

#include "names/DosDateTime.h"
#include "output/FixedTexts.h"

namespace tavorn {

namespace {

// The offsets of the table above, and the values of its fields.
constexpr std::size_t kMarkerAt = 0, kMethodAt = 1, kNameAt = 2, kNameSize = 13, kPackedAt = 15,
                      kDateAt = 19, kTimeAt = 21, kSizeAt = 25;
constexpr std::size_t kShortHeaderSize = 25, kHeaderSize = 29;
constexpr unsigned char kMarker = 0x1A;
constexpr unsigned char kEndMark = 0, kShortMethod = 1, kFirstItem = 20, kFirstReserved = 40;

} // namespace

SearchArcPakObject::SearchArcPakObject(char** patternList, const std::string& path,
                                       const ArcSource* inside)
    : SearchArcObject(patternList, path, inside) {}

SearchArcPakObject::~SearchArcPakObject() = default;

void SearchArcPakObject::Run() {
    if (!arcStream.IsOpen())
        return; // the archive vanished before it could be opened
    ScanHeaders(texts::kArcFileRun);
}

HeaderResult SearchArcPakObject::ReadNextHeader() {
    std::size_t got = arcStream.Read(arcHeader, 2);
    if (arcStream.Bad())
        return HeaderResult::kDamaged;
    if (got == 0)
        return HeaderResult::kEnd; // an archive that ends without its end mark, at a header's place
    if (got < 2 || arcHeader[kMarkerAt] != kMarker)
        return HeaderResult::kDamaged;
    const unsigned char method = arcHeader[kMethodAt];
    if (method == kEndMark)
        return HeaderResult::kEnd;
    if (method >= kFirstReserved)
        return HeaderResult::kDamaged;
    const std::size_t size = method == kShortMethod ? kShortHeaderSize : kHeaderSize;
    if (arcStream.Read(arcHeader + 2, size - 2) != size - 2 || arcStream.Bad())
        return HeaderResult::kDamaged;
    packedSize = Get32(arcHeader + kPackedAt);
    if (method >= kFirstItem)
        return HeaderResult::kPassedOver; // an information or control item: its data is no file
    NameUpToZero(arcHeader + kNameAt, kNameSize, storedName);
    NameFromStoredPath(false);
    // Methods 1 and 2 store the file as it is; no other is read.
    memberPacking = method == kShortMethod || method == 2 ? Packing::kStored : Packing::kUnreadable;
    unpackedSize = method == kShortMethod ? packedSize : Get32(arcHeader + kSizeAt);
    DecodeDosDateTime(Get16(arcHeader + kDateAt), Get16(arcHeader + kTimeAt), year, month, day,
                      hour, minute);
    return HeaderResult::kMember;
}

} // namespace tavorn
