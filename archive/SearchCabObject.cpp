// The CAB scanner.
//
// Cabinet header (CFHEADER; numbers little-endian):
//   0  4  signature "MSCF"               24  1  minor version (3)
//   4  4  reserved                       25  1  major version (1)
//   8  4  size of the cabinet            26  2  number of folders
//  12  4  reserved                       28  2  number of files
//  16  4  offset of the first file entry 30  2  flags: 0001h a previous cabinet,
//  20  4  reserved                              0002h a next one, 0004h reserved areas
//  32  2  set id                         34  2  number of this cabinet in the set
//  36     with flag 0004h: header reserve size (2, at most 60000), folder reserve size
//         (1), data block reserve size (1), the header's reserved area;
//         with flag 0001h: previous cabinet's name, its disk's name (each zero-ended);
//         with flag 0002h: next cabinet's name, its disk's name;
//         then the folder table.
// Folder entry (CFFOLDER): offset of its first data block (4), number of data blocks
//   (2), compression (2), the folder reserve.
// File entry (CFFILE), at the offset the header gives, one after the other:
//   0  4  size                           10  2  DOS date
//   4  4  offset in its folder's data    12  2  DOS time
//   8  2  folder: an index in the table, 14  2  attributes: 01h read-only, 02h hidden,
//         FFFDh continued from the previous     04h system, 20h archive, 40h run after
//         cabinet, FFFEh continued in the       extracting, 80h the name is UTF-8
//         next, FFFFh both                16     name (zero-ended, at most 256 bytes)
// A file continued from a previous cabinet has its entry in this one too, and is
// listed with it, as cabextract lists it.  Names separate components with '\'.
#include "archive/SearchCabObject.h"

#include "output/FixedTexts.h"
#include "output/ListingLine.h"

#include <cstring>

namespace tavorn {

namespace {

constexpr std::uint16_t kPreviousCabinet = 0x0001;
constexpr std::uint16_t kNextCabinet = 0x0002;
constexpr std::uint16_t kReservePresent = 0x0004;
constexpr std::uint16_t kLargestHeaderReserve = 60000;
constexpr std::size_t kLongestName = 256;    // a file name, its zero byte not counted
constexpr std::size_t kLongestCabinet = 256; // a cabinet or disk name likewise
constexpr std::uint16_t kFirstContinuedFolder = 0xFFFD;
constexpr unsigned char kNameIsUtf8 = 0x80;

} // namespace

SearchCabObject::SearchCabObject(char** patternList, const std::string& path)
    : SearchArcObject(patternList, path) {}

SearchCabObject::~SearchCabObject() = default;

void SearchCabObject::Run() {
    if (!arcStream.IsOpen())
        return; // the archive vanished before it could be opened
    if (ReadCabHeader() != 0 || arcStream.Seek(Get32(cabHeader + 16)) != 0) {
        ReportBadHeader(texts::kCabRun);
        return;
    }
    bool headingShown = false;
    for (unsigned int i = 0; i < entryCount; ++i) {
        if (ReadCabFile() != 0) {
            ReportBadHeader(texts::kCabRun);
            return;
        }
        ListMatches(headingShown);
    }
}

int SearchCabObject::ReadCabString(std::size_t longest) {
    storedName.clear();
    for (;;) {
        int c = arcStream.Get();
        if (c < 0 || arcStream.Bad())
            return -1;
        if (c == 0)
            return 0;
        if (storedName.size() == longest)
            return -1;
        storedName += static_cast<char>(c);
    }
}

int SearchCabObject::ReadCabHeader() {
    if (arcStream.Read(cabHeader, sizeof cabHeader) != sizeof cabHeader || arcStream.Bad() ||
        std::memcmp(cabHeader, "MSCF", 4) != 0)
        return -1;
    folderCount = Get16(cabHeader + 26);
    entryCount = Get16(cabHeader + 28);
    const std::uint16_t flags = Get16(cabHeader + 30);
    unsigned int folderReserve = 0;
    if (flags & kReservePresent) {
        unsigned char sizes[4];
        if (arcStream.Read(sizes, 4) != 4 || arcStream.Bad())
            return -1;
        std::uint16_t headerReserve = Get16(sizes);
        if (headerReserve > kLargestHeaderReserve)
            return -1;
        folderReserve = sizes[2];
        if (arcStream.Seek(arcStream.Tell() + headerReserve) != 0)
            return -1;
    }
    // The names of the cabinets before and after this one in its set are not shown.
    for (std::uint16_t link : {kPreviousCabinet, kNextCabinet})
        if ((flags & link) &&
            (ReadCabString(kLongestCabinet) != 0 || ReadCabString(kLongestCabinet) != 0))
            return -1;
    // The folder table, and at least the fixed part of each file entry, must be in the
    // file: a header that claims more than the file holds is damaged.
    const std::uint64_t size = arcStream.Size();
    const std::uint64_t folders = static_cast<std::uint64_t>(folderCount) * (8 + folderReserve);
    if (arcStream.Tell() > size || folders > size - arcStream.Tell())
        return -1;
    const std::uint64_t filesAt = Get32(cabHeader + 16);
    if (filesAt > size || static_cast<std::uint64_t>(entryCount) * 17 > size - filesAt)
        return -1;
    return 0;
}

int SearchCabObject::ReadCabFile() {
    unsigned char entry[16];
    if (arcStream.Read(entry, sizeof entry) != sizeof entry || arcStream.Bad())
        return -1;
    const std::uint16_t folder = Get16(entry + 8);
    if (folder >= folderCount && folder < kFirstContinuedFolder)
        return -1; // a folder the table does not hold
    if (ReadCabString(kLongestName) != 0)
        return -1;
    NameFromStoredPath((entry[14] & kNameIsUtf8) != 0);
    packedSize = 0; // the data lie in the folders, apart from the table
    unpackedSize = Get32(entry);
    DecodeDosDateTime(Get16(entry + 10), Get16(entry + 12), year, month, day, hour, minute);
    return 0;
}

} // namespace tavorn
