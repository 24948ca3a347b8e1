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
#include "archive/SearchArcFileObject.h"

#include "output/FixedTexts.h"
#include "output/ListingLine.h"

namespace tavorn {

SearchArcFileObject::SearchArcFileObject(char** patternList, const std::string& path,
                                         const ArcSource* inside)
    : SearchArcObject(patternList, path, inside) {}

SearchArcFileObject::~SearchArcFileObject() = default;

void SearchArcFileObject::Run() {
    if (!arcStream.IsOpen())
        return; // the archive vanished before it could be opened
    bool headingShown = false;
    for (;;) {
        int result = ReadArcHeader();
        if (result == 2)
            break;
        if (result < 0) {
            ReportBadHeader(texts::kArcFileRun);
            break;
        }
        if (result == 0)
            ListMatches(headingShown);
        if (SkipMemberData() != 0 || arcStream.Tell() > arcStream.Size()) {
            ReportBadHeader(texts::kArcFileRun);
            break;
        }
    }
}

int SearchArcFileObject::ReadArcHeader() {
    std::size_t got = arcStream.Read(arcHeader, 2);
    if (arcStream.Bad())
        return -1;
    if (got == 0)
        return 2; // an archive that ends without its end mark, at a header's place
    if (got < 2 || arcHeader[0] != 0x1A)
        return -1;
    const unsigned char method = arcHeader[1];
    if (method == 0)
        return 2;
    if (method >= 40)
        return -1;
    const std::size_t size = method == 1 ? 25 : 29;
    if (arcStream.Read(arcHeader + 2, size - 2) != size - 2 || arcStream.Bad())
        return -1;
    packedSize = Get32(arcHeader + 15);
    if (method >= 20)
        return 1; // an information or control item: its data is passed over
    NameUpToZero(arcHeader + 2, 13, storedName);
    NameFromStoredPath(false);
    unpackedSize = method == 1 ? packedSize : Get32(arcHeader + 25);
    DecodeDosDateTime(Get16(arcHeader + 19), Get16(arcHeader + 21), year, month, day, hour, minute);
    return 0;
}

} // namespace tavorn
