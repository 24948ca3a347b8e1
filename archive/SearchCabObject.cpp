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
// Data block (CFDATA): checksum (4), packed size (2), unpacked size (2), the data block
//   reserve, the packed bytes; a folder's blocks follow one another, and the last block
//   of the cabinet ends at its size.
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

#include "names/DosDateTime.h"
#include "output/FixedTexts.h"

#include <algorithm>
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
constexpr unsigned char kVersionMinor = 3; // the one version of the format, 1.3
constexpr unsigned char kVersionMajor = 1;
constexpr std::uint64_t kDataBlockHeader = 8;
// The offsets of the tables above: the cabinet header's, a folder entry's, a file entry's.
constexpr std::size_t kCabinetSizeAt = 8, kFilesAt = 16, kMinorAt = 24, kMajorAt = 25,
                      kFoldersAt = 26, kEntriesAt = 28, kCabFlagsAt = 30;
constexpr std::size_t kFolderDataAt = 0, kFolderBlocksAt = 4;
constexpr std::size_t kEntrySizeAt = 0, kEntryFolderAt = 8, kEntryDateAt = 10, kEntryTimeAt = 12,
                      kEntryAttributesAt = 14;

} // namespace

SearchCabObject::SearchCabObject(char** patternList, const std::string& path,
                                 const ArcSource* inside)
    : SearchArcObject(patternList, path, inside) {}

SearchCabObject::~SearchCabObject() = default;

void SearchCabObject::Run() {
    if (!arcStream.IsOpen())
        return; // the archive vanished before it could be opened
    if (ReadCabHeader() != 0 || ReadCabFolders() != 0 ||
        arcStream.Seek(Get32(cabHeader + kFilesAt)) != 0) {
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
    // The file table is whole, but the members' data is not all in the file: the
    // cabinet was cut short.
    if (dataPastEnd)
        ReportBadHeader(texts::kCabRun);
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
        std::memcmp(cabHeader, "MSCF", 4) != 0 || cabHeader[kMinorAt] != kVersionMinor ||
        cabHeader[kMajorAt] != kVersionMajor)
        return -1;
    cabinetSize = Get32(cabHeader + kCabinetSizeAt);
    // A cabinet larger than the file was cut short: what the file holds of its tables is
    // listed, then the message.
    dataPastEnd = cabinetSize > arcStream.Size();
    folderCount = Get16(cabHeader + kFoldersAt);
    entryCount = Get16(cabHeader + kEntriesAt);
    const std::uint16_t flags = Get16(cabHeader + kCabFlagsAt);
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
    // The folder table, and at least the fixed part of each file entry after it, must be
    // in the cabinet and in the file: a header that claims more is damaged, or cut in
    // its tables, where nothing can be listed.
    folderEntrySize = 8 + folderReserve;
    const std::uint64_t held = std::min<std::uint64_t>(cabinetSize, arcStream.Size());
    const std::uint64_t foldersEnd =
        arcStream.Tell() + static_cast<std::uint64_t>(folderCount) * folderEntrySize;
    const std::uint64_t filesAt = Get32(cabHeader + kFilesAt);
    if (foldersEnd > held || filesAt < foldersEnd || filesAt > held ||
        static_cast<std::uint64_t>(entryCount) * 17 > held - filesAt)
        return -1;
    return 0;
}

int SearchCabObject::ReadCabFolders() {
    const std::uint64_t held = std::min<std::uint64_t>(cabinetSize, arcStream.Size());
    for (unsigned int i = 0; i < folderCount; ++i) {
        unsigned char folder[8];
        const std::uint64_t next = arcStream.Tell() + folderEntrySize;
        if (arcStream.Read(folder, sizeof folder) != sizeof folder || arcStream.Bad() ||
            arcStream.Seek(next) != 0)
            return -1;
        // A folder's blocks, each at least its own header, must lie in the cabinet and
        // in the file; data that lies beyond them was cut off.
        const std::uint64_t blocks = Get16(folder + kFolderBlocksAt);
        const std::uint64_t dataAt = Get32(folder + kFolderDataAt);
        if (blocks > 0 && (dataAt > held || blocks * kDataBlockHeader > held - dataAt))
            dataPastEnd = true;
    }
    return 0;
}

int SearchCabObject::ReadCabFile() {
    unsigned char entry[16];
    if (arcStream.Read(entry, sizeof entry) != sizeof entry || arcStream.Bad())
        return -1;
    const std::uint16_t folder = Get16(entry + kEntryFolderAt);
    if (folder >= folderCount && folder < kFirstContinuedFolder)
        return -1; // a folder the table does not hold
    if (ReadCabString(kLongestName) != 0)
        return -1;
    NameFromStoredPath((entry[kEntryAttributesAt] & kNameIsUtf8) != 0);
    packedSize = 0; // the data lie in the folders, apart from the table
    unpackedSize = Get32(entry + kEntrySizeAt);
    DecodeDosDateTime(Get16(entry + kEntryDateAt), Get16(entry + kEntryTimeAt), year, month, day,
                      hour, minute);
    return 0;
}

} // namespace tavorn
