// The ZIP scanner.
//
// Local file header (every number little-endian):
//   0  4  signature 50 4B 03 04      14  4  CRC-32
//   4  2  version needed             18  4  compressed size
//   6  2  general purpose flags      22  4  uncompressed size
//   8  2  compression method         26  2  file name length n
//  10  2  DOS time                   28  2  extra field length m
//  12  2  DOS date                   30     name (n), extra field (m), data
// Flag bit 11: the name is in UTF-8.
// Flag bit 3: the CRC and sizes follow the data in a data descriptor
//   [50 4B 07 08] CRC-32 (4), compressed size, uncompressed size (4 each, 8 for zip64)
// and the local header's sizes are zero; the central directory has the true ones.
// Extra field: blocks of id (2), length (2), data; id 0001 is the zip64 field, holding
// the uncompressed and the compressed size (8 bytes each) when the header's are FFFFFFFF.
#include "archive/SearchZipObject.h"

#include "archive/ZipExtraField.h"
#include "names/DosDateTime.h"
#include "names/FileNameRules.h"
#include "output/FixedTexts.h"

namespace tavorn {

namespace {

// The offsets of the local header's fields in the table above, and its flags.
constexpr std::size_t kFlagsAt = 6, kMethodAt = 8, kTimeAt = 10, kDateAt = 12, kCrcAt = 14,
                      kPackedAt = 18, kSizeAt = 22, kNameLengthAt = 26, kExtraLengthAt = 28;
constexpr std::uint16_t kUtf8Name = 0x0800, kDataDescriptor = 0x0008, kEncrypted = 0x0001;

// How a member's data is packed, by its method: stored (0), deflated (8), or by bzip2
// (12), zstd (93) or xz (95); any other method, and encrypted data, cannot be read.
Packing PackingOf(std::uint16_t method, std::uint16_t flags) {
    if (flags & kEncrypted)
        return Packing::kUnreadable;
    switch (method) {
    case 0:
        return Packing::kStored;
    case 8:
        return Packing::kDeflate;
    case 12:
        return Packing::kBzip2;
    case 93:
        return Packing::kZstd;
    case 95:
        return Packing::kXz;
    default:
        return Packing::kUnreadable;
    }
}

// The signatures that may stand after the last local header and end the scan quietly:
// central directory header, end records, zip64 records, digital signature, archive
// extra data.
bool EndsLocalHeaders(const unsigned char* s) {
    if (s[0] != 0x50 || s[1] != 0x4B)
        return false;
    unsigned int kind = (s[2] << 8) | s[3];
    return kind == 0x0102 || kind == 0x0506 || kind == 0x0606 || kind == 0x0607 || kind == 0x0505 ||
           kind == 0x0608;
}

} // namespace

SearchZipObject::SearchZipObject(char** patternList, const std::string& path,
                                 const ArcSource* inside)
    : SearchArcObject(patternList, path, inside) {}

SearchZipObject::~SearchZipObject() = default;

void SearchZipObject::Run() {
    if (!arcStream.IsOpen())
        return; // the archive vanished before it could be opened
    bool headingShown = false;
    bool first = true;
    bool spanned = false; // the first disk of a spanned set: its data runs on to the next
    // A ZIP read front to back (a compressed member of another archive) whose first
    // member's sizes follow its data has them only in its central directory, at the end:
    // it is not opened.
    unsigned char start[30];
    if (arcStream.ForwardOnly() && arcStream.Peek(start, sizeof start) == sizeof start &&
        IsPkSignature(start, 3, 4) && (Get16(start + kFlagsAt) & kDataDescriptor))
        return;
    while (!arcStream.Eof()) {
        headerOffset = arcStream.Tell();
        std::size_t got = arcStream.Read(zipHeader, 30);
        if (got < 30) {
            // Only an end record (22 bytes and up) or the end of a disk whose set goes on
            // may stand here: elsewhere the archive was cut short, before its central
            // directory or inside a header.  A read that failed is reported too.
            if (arcStream.Bad() || !(spanned || (got >= 4 && EndsLocalHeaders(zipHeader))))
                ReportBadHeader(texts::kZipRun);
            break;
        }
        // A split archive opens with a spanning marker (07 08: a disk of a set, also
        // where the set holds one disk; 30 30: a set that turned out to fit one).
        if (first && (IsPkSignature(zipHeader, 7, 8) || IsPkSignature(zipHeader, 0x30, 0x30))) {
            first = false;
            spanned = IsPkSignature(zipHeader, 7, 8);
            arcStream.Seek(headerOffset + 4);
            continue;
        }
        first = false;
        if (EndsLocalHeaders(zipHeader))
            break;
        if (!IsPkSignature(zipHeader, 3, 4) || ReadZipHeader() != 0) {
            ReportBadHeader(texts::kZipRun);
            break;
        }
        ListMatches(headingShown);
        if (ScanMemberArchive(headingShown, texts::kZipRun, packedSize) != 0)
            break;
        if (SkipMemberData() != 0 || (hasDescriptor && SkipDataDescriptor() != 0) ||
            (!spanned && arcStream.Tell() > arcStream.Size())) {
            ReportBadHeader(texts::kZipRun);
            break;
        }
    }
}

int SearchZipObject::ReadZipHeader() {
    std::size_t nameLength = Get16(zipHeader + kNameLengthAt);
    std::size_t extraLength = Get16(zipHeader + kExtraLengthAt);
    nameAndExtra.resize(nameLength + extraLength);
    if (arcStream.Read(nameAndExtra.data(), nameAndExtra.size()) != nameAndExtra.size() ||
        arcStream.Bad())
        return -1;
    NameUpToZero(nameAndExtra.data(), nameLength, storedName);
    // Flag bit 11: the name is UTF-8, and its 8.3 cut counts characters.
    NameFromStoredPath((Get16(zipHeader + kFlagsAt) & kUtf8Name) != 0);

    packedSize = Get32(zipHeader + kPackedAt);
    unpackedSize = Get32(zipHeader + kSizeAt);
    // A zip64 field makes the sizes of a data descriptor 8 bytes each, and gives the
    // sizes that the header leaves at FFFFFFFF.
    zip64Sizes = ReadZip64Block(nameAndExtra.data() + nameLength, extraLength, true, unpackedSize,
                                packedSize, nullptr) >= 0;

    hasDescriptor = false;
    sizesFromDirectory = false;
    if (Get16(zipHeader + kFlagsAt) & kDataDescriptor) {
        if (const CentralEntry* entry = centralDirectory.Find(arcStream, headerOffset)) {
            packedSize = entry->packedSize;
            unpackedSize = entry->unpackedSize;
            zip64Sizes = zip64Sizes || entry->zip64;
            hasDescriptor = true;
            sizesFromDirectory = true;
        } else {
            // Without a directory entry the header's own sizes hold; a writer that gives
            // them (encrypting writers do) still puts a descriptor behind the data.
            hasDescriptor = packedSize != 0;
        }
    }

    // A member whose sizes are known only after its data cannot be read in a stream.
    memberPacking = hasDescriptor && !sizesFromDirectory && packedSize == 0
                        ? Packing::kUnreadable
                        : PackingOf(Get16(zipHeader + kMethodAt), Get16(zipHeader + kFlagsAt));
    memberCrc = Get32(zipHeader + kCrcAt);
    crcKnown = !hasDescriptor;
    DecodeDosDateTime(Get16(zipHeader + kDateAt), Get16(zipHeader + kTimeAt), year, month, day,
                      hour, minute);
    return 0;
}

int SearchZipObject::SkipDataDescriptor() {
    std::uint64_t start = arcStream.Tell();
    unsigned char bytes[4 + 4 + 16 + 4] = {};
    std::size_t got = arcStream.Peek(bytes, sizeof bytes);
    std::size_t lead = got >= 4 && IsPkSignature(bytes, 7, 8) ? 4 : 0;
    // The sizes are 8 bytes each for a zip64 member, else 4.  When the directory gave the
    // sizes, the form that repeats them is the one written (a CRC of 50 4B 07 08 without
    // a signature included); else prefer the length after which the next record, or the
    // end of the file, begins.
    std::size_t width = zip64Sizes ? 8 : 4;
    if (sizesFromDirectory) {
        for (std::size_t at : {lead, std::size_t{0}})
            for (std::size_t w : {width, 12 - width}) {
                std::size_t length = at + 4 + 2 * w;
                if (length > got)
                    continue;
                const unsigned char* sizes = bytes + at + 4;
                std::uint64_t packed = w == 8 ? Get64(sizes) : Get32(sizes);
                std::uint64_t unpacked = w == 8 ? Get64(sizes + 8) : Get32(sizes + 4);
                if (packed == packedSize && unpacked == unpackedSize)
                    return arcStream.Seek(start + length);
            }
    }
    std::size_t preferred = lead + 4 + 2 * width;
    std::size_t other = lead + 4 + 2 * (12 - width);
    for (std::size_t candidate : {preferred, other}) {
        bool atEnd = start + candidate == arcStream.Size();
        bool atRecord =
            candidate + 4 <= got && bytes[candidate] == 0x50 && bytes[candidate + 1] == 0x4B;
        if (atEnd || atRecord)
            return arcStream.Seek(start + candidate);
    }
    return arcStream.Seek(start + preferred);
}

} // namespace tavorn
