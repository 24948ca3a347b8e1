// The RAR scanner: the blocks of RAR 1.5-4.
//
// Block header (numbers little-endian):
//   0  2  CRC: the low 16 bits of the CRC-32 of bytes 2 to the end of the header
//   2  1  type: 72h marker (its 7 bytes fixed; some writers leave it twice), 73h archive,
//         74h file, 75h-79h the old comment, authenticity, subblock, recovery record and
//         signature blocks, 7Ah service (CMT, QO, ACL, STM, RR), 7Bh end of archive
//   3  2  flags: 8000h a data size follows (file and service headers have it always)
//   5  2  header size, these bytes included
//   7  4  data size: the bytes behind the header
// Archive header (73h):
//   7  2  reserved                        9  4  reserved
//  13     a comment block (75h, RAR 1.5-2.x) when flag 0002h is set; the CRC then covers
//         bytes 2 to 12 alone.  Flags: 0080h the headers after it are encrypted.
// File header (74h), and service header (7Ah) alike:
//   7  4  packed size (low half)         24  1  version needed
//  11  4  size (low half)                25  1  method
//  15  1  host OS                        26  2  name size n
//  16  4  CRC-32 of the data             28  4  attributes
//  20  2  DOS time                       32  4  high half of the packed size (flag 0100h)
//  22  2  DOS date                       36  4  high half of the size (flag 0100h)
// then the name (n), salt, extended times.  File flags: 0001h/0002h data continued
// from/in another volume, 0004h encrypted data, 0008h a comment block after the name
// (RAR 1.5-2.x; the CRC then covers bytes 2 to the name's end), E0h all set: a
// directory, 0100h the high halves, 0200h a Unicode name: the name in the code page, a
// zero byte and the encoded name (RarFields.cpp), or UTF-8 alone when there is no zero
// byte.
#include "archive/SearchRarObject.h"

#include "archive/Crc32.h"
#include "archive/RarFields.h"
#include "names/DosDateTime.h"

#include <cstring>

namespace tavorn {

namespace {

constexpr unsigned char kMarkerBlock = 0x72;
constexpr unsigned char kArchiveBlock = 0x73;
constexpr unsigned char kFileBlock = 0x74;
constexpr unsigned char kAuthenticityBlock = 0x76;
constexpr unsigned char kSignatureBlock = 0x79;
constexpr unsigned char kServiceBlock = 0x7A;
constexpr unsigned char kEndBlock = 0x7B;

constexpr std::uint16_t kArchiveComment = 0x0002; // archive flags
constexpr std::uint16_t kEncryptedHeaders = 0x0080;
constexpr std::uint16_t kFileComment = 0x0008; // file flags
constexpr std::uint16_t kLargeSizes = 0x0100;
constexpr std::uint16_t kUnicodeName = 0x0200;
constexpr std::uint16_t kDirectoryBits = 0x00E0;
constexpr std::uint16_t kDataSizeFollows = 0x8000;

// Offsets in a block counted from its byte 2, where `header` begins: the bytes the CRC
// covers.
constexpr std::size_t kTypeAt = 0, kFlagsAt = 1, kDataSizeAt = 5, kPackedAt = 5, kSizeAt = 9,
                      kTimeAt = 18, kDateAt = 20, kNameSizeAt = 24, kHighPackedAt = 30,
                      kHighSizeAt = 34, kNameAt = 30, kLargeNameAt = 38, kArchiveFieldsEnd = 11;

// The marker block as it stands at the archive's first byte.
constexpr unsigned char kMarker[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};

// The count of `header`'s bytes that the CRC of a block of `type` and `flags` covers:
// all of them, but for a header of RAR 1.5-2.x that holds a comment block, whose CRC
// covers its fixed fields (and a file header's name); 0 when the header is too short
// for them.
std::size_t CoveredBytes(const std::vector<unsigned char>& header, unsigned char type,
                         std::uint16_t flags) {
    if (type == kArchiveBlock && (flags & kArchiveComment))
        return header.size() < kArchiveFieldsEnd ? 0 : kArchiveFieldsEnd;
    if (type == kFileBlock && (flags & kFileComment)) {
        const std::size_t nameAt = (flags & kLargeSizes) ? kLargeNameAt : kNameAt;
        if (header.size() < nameAt)
            return 0;
        const std::size_t nameSize = Get16(header.data() + kNameSizeAt);
        return header.size() - nameAt < nameSize ? 0 : nameAt + nameSize;
    }
    return header.size();
}

} // namespace

int SearchRarObject::ScanRar4(bool& headingShown) {
    bool archiveBlockSeen = false;
    for (;;) {
        unsigned char base[7];
        std::size_t got = arcStream.Read(base, 7);
        if (got == 0 && !arcStream.Bad() && archiveBlockSeen)
            return 0; // writers before RAR 2.9 put no end block
        if (got < 7)
            return -1;
        std::uint16_t size = Get16(base + 5);
        if (size < 7)
            return -1;
        header.assign(base + 2, base + 7);
        header.resize(size - 2u);
        if (arcStream.Read(header.data() + 5, header.size() - 5) != header.size() - 5 ||
            arcStream.Bad())
            return -1;
        const unsigned char type = header[kTypeAt];
        const std::uint16_t flags = Get16(header.data() + kFlagsAt);
        // A second marker block is a block of its own: its bytes are fixed, no CRC.
        if (type == kMarkerBlock && std::memcmp(base, kMarker, 7) == 0)
            continue;
        // The old authenticity and signature blocks were written without a valid CRC.
        const std::size_t covered = CoveredBytes(header, type, flags);
        if (type != kAuthenticityBlock && type != kSignatureBlock &&
            (covered == 0 || (Crc32(header.data(), covered) & 0xFFFF) != Get16(base)))
            return -1;
        if (type == kEndBlock)
            return 0;
        archiveBlockSeen = archiveBlockSeen || type == kArchiveBlock;
        if (type == kArchiveBlock && (flags & kEncryptedHeaders))
            return -1; // nothing behind this header can be read without the password
        packedSize = 0;
        if (type == kFileBlock || type == kServiceBlock) {
            if (header.size() < kNameAt)
                return -1;
            packedSize = Get32(header.data() + kPackedAt);
            if (flags & kLargeSizes) {
                if (header.size() < kLargeNameAt)
                    return -1;
                packedSize |= static_cast<std::uint64_t>(Get32(header.data() + kHighPackedAt))
                              << 32;
            }
            // Service headers (comments, quick open data, ACLs, streams) are no members.
            if (type == kFileBlock) {
                if (ReadRar4FileHeader(flags) != 0)
                    return -1;
                ListMatches(headingShown);
            }
        } else if (flags & kDataSizeFollows) {
            if (header.size() < kDataSizeAt + 4)
                return -1;
            packedSize = Get32(header.data() + kDataSizeAt);
        }
        // Data that the file does not hold: the archive is cut short (or lies).
        if (packedSize > arcStream.Size() - arcStream.Tell() || SkipMemberData() != 0)
            return -1;
    }
}

int SearchRarObject::ReadRar4FileHeader(std::uint16_t flags) {
    const bool large = (flags & kLargeSizes) != 0;
    const std::size_t nameAt = large ? kLargeNameAt : kNameAt;
    const std::size_t nameSize = Get16(header.data() + kNameSizeAt);
    if (header.size() - nameAt < nameSize)
        return -1;
    const unsigned char* name = header.data() + nameAt;
    bool utf8;
    if (flags & kUnicodeName) {
        const void* zero = nameSize > 0 ? std::memchr(name, 0, nameSize) : nullptr;
        if (zero) {
            std::size_t oem =
                static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - name);
            DecodeRarUnicodeName(name, oem, name + oem + 1, nameSize - oem - 1, storedName);
            utf8 = true;
            if (storedName.empty()) {
                // Nothing decoded: the code-page name is all there is.
                storedName.assign(reinterpret_cast<const char*>(name), oem);
                utf8 = false;
            }
        } else {
            storedName.assign(reinterpret_cast<const char*>(name), nameSize);
            utf8 = true;
        }
    } else {
        NameUpToZero(name, nameSize, storedName);
        utf8 = false; // a code page, unless its bytes are well-formed UTF-8
    }
    unpackedSize = Get32(header.data() + kSizeAt);
    if (large)
        unpackedSize |= static_cast<std::uint64_t>(Get32(header.data() + kHighSizeAt)) << 32;
    DecodeDosDateTime(Get16(header.data() + kDateAt), Get16(header.data() + kTimeAt), year, month,
                      day, hour, minute);
    NameMember(utf8, (flags & kDirectoryBits) == kDirectoryBits);
    return 0;
}

} // namespace tavorn
