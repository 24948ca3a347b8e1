// Finding the archive behind an executable's stub.
//
// MZ header (numbers little-endian):
//   0  2  "MZ"                         4  2  pages of 512 bytes in the image (the last
//   2  2  bytes used in the last page          one partly, when the word at 2 is not 0)
//         (0: all 512)                60  4  offset of the new header (PE)
// PE header, at the offset in MZ+60:
//   0  4  "PE" 0 0                    12  4  offset of the COFF symbol table (0: none)
//   6  2  number of sections          16  4  number of symbols (18 bytes each; the
//  20  2  size of the optional header         string table's length, 4 bytes, follows)
//  24     optional header: magic 10Bh (PE32) or 20Bh (PE32+); its data directories at
//         96 (PE32) or 112 (PE32+), the count of them 4 bytes before; the fifth is the
//         certificate table (a file offset and a size, 4 bytes each)
//         section table: 40 bytes a section, the size of its data at 16, its file
//         offset at 20
// A stub ends after the last byte of its sections and its symbol table (a DOS program
// where its MZ header says); a signed stub's certificate, at the end, is no archive.
//
// The signatures looked for in the window after the stub, and what must hold besides:
//   LHA   ?? ?? "-l??-" at 2 (or "-pm?-"), level at 20: levels 0 and 1 their header
//         checksum (the byte at 1, the sum of the header's bytes from 2 on); level 2 its
//         total size at 0 and the chain of extended headers inside it, and the header's
//         CRC-16 where its common extended header (type 0) holds one
//   ARJ   60 EA, the basic header's size (2, at most 2600), the header, its CRC-32 (4);
//         the main header's file type (the header's byte 6) 2
//   RAR   "Rar!" 1A 07 00: the archive header after it (CRC-16 (2), type 73h, flags (2),
//         size (2, 13 or more)), its CRC the low half of the CRC-32 of the header from
//         its type on (of its fixed fields alone when flag 0002h says a comment follows); "Rar!" 1A
//         07 01 00: the first header's CRC-32 (4), its size as a variable-length integer, the
//         header, of type 1 (main) or 4 (encryption)
//   CAB   "MSCF", the reserved fields 0, the cabinet's size within the file, the first
//         file entry inside the cabinet, version 1.3, a folder and a file at least
//   7z    "7z" BC AF 27 1C, major version 0, the CRC-32 (at 8) of the start header's 20
//         bytes after it
// A ZIP is found by its end record in the last 64 KiB and 22 bytes (the comment's length
// reaching the end of the file, one disk), the central directory where the record says
// it ends, and the local header of the directory's first entry: the difference between
// where the directory lies and where the record says it lies is the stub in front of an
// archive whose offsets were not adjusted; `zip -A` adjusts them.
#include "archive/SelfExtractor.h"

#include "archive/ByteOrder.h"
#include "archive/Crc32.h"
#include "archive/RarFields.h"
#include "archive/SearchArjObject.h"
#include "archive/SearchCabObject.h"
#include "archive/SearchLhaObject.h"
#include "archive/SearchRarObject.h"
#include "archive/SearchZipObject.h"
#include "archive/ZipExtraField.h"
#include "output/Console.h"
#include "output/FixedTexts.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

namespace tavorn {

namespace {

// The bytes read at the start: the MZ and PE headers and the section table of any stub
// a linker writes.
constexpr std::size_t kHeadBytes = 4096;
constexpr std::uint64_t kEndRecord = 22;
constexpr std::uint64_t kLongestComment = 65535;
constexpr std::size_t kLongestArjHeader = 2600;
// The bytes of the window held at once, and what is read again of the piece before it:
// the longest header a check reads.
constexpr std::size_t kWindowPiece = 65536;
constexpr std::size_t kLongestCheck = 2 + 2 + kLongestArjHeader + 4;

// The CRC-16 of LHA headers (polynomial A001h, reflected, from 0).
std::uint16_t Crc16(const unsigned char* bytes, std::size_t count) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

bool IsLower(unsigned char c) {
    return c >= 'a' && c <= 'z';
}

// An LHA header at `p` (`count` bytes held), checked as the table above says.
bool IsLhaHeader(const unsigned char* p, std::size_t count) {
    if (count < 22 || p[2] != '-' || p[6] != '-' ||
        !(IsLower(p[5]) || (p[5] >= '0' && p[5] <= '9')))
        return false;
    if (!((p[3] == 'l' && (p[4] == 'h' || p[4] == 'z')) || (p[3] == 'p' && p[4] == 'm')))
        return false;
    if (p[20] <= 1) {
        const std::size_t size = p[0];
        if (size < 20 || count < 2 + size)
            return false;
        unsigned int sum = 0;
        for (std::size_t i = 2; i < 2 + size; ++i)
            sum += p[i];
        return (sum & 0xFF) == p[1];
    }
    if (p[20] != 2)
        return false;
    const std::size_t total = Get16(p);
    if (total < 26 || count < total)
        return false;
    // The chain of extended headers must end inside the header's total size.
    std::size_t at = 24;
    std::size_t crcAt = 0;
    for (;;) {
        const std::size_t next = Get16(p + at);
        if (next == 0)
            break;
        if (next < 3 || at + 2 + next > total)
            return false;
        if (p[at + 2] == 0 && next >= 5)
            crcAt = at + 3;
        at += next;
    }
    if (crcAt == 0)
        return true;
    std::vector<unsigned char> copy(p, p + total);
    copy[crcAt] = copy[crcAt + 1] = 0;
    return Crc16(copy.data(), total) == Get16(p + crcAt);
}

// An ARJ main header at `p`.
bool IsArjHeader(const unsigned char* p, std::size_t count) {
    if (count < 4 || p[0] != 0x60 || p[1] != 0xEA)
        return false;
    const std::size_t size = Get16(p + 2);
    if (size < 30 || size > kLongestArjHeader || count < 4 + size + 4)
        return false;
    return p[4 + 6] == 2 && Crc32(p + 4, size) == Get32(p + 4 + size);
}

// A RAR signature and the first header after it at `p`.
bool IsRarStart(const unsigned char* p, std::size_t count) {
    if (count < 8 || std::memcmp(p, "Rar!\x1A\x07", 6) != 0)
        return false;
    if (p[6] == 0) {
        if (count < 7 + 13)
            return false;
        const std::size_t size = Get16(p + 7 + 5);
        if (p[7 + 2] != 0x73 || size < 13 || count < 7 + size)
            return false;
        // A header of RAR 1.5-2.x that holds the archive comment (flag 0002h) has the CRC
        // of its fixed fields alone, as the RAR scanner checks it.
        const std::size_t covered = (Get16(p + 7 + 3) & 0x0002) ? 13 : size;
        return (Crc32(p + 7 + 2, covered - 2) & 0xFFFF) == Get16(p + 7);
    }
    if (p[6] != 1 || p[7] != 0 || count < 8 + 4 + 1)
        return false;
    std::uint64_t size = 0, type = 0;
    std::size_t sizeLength = 0, typeLength = 0;
    const unsigned char* h = p + 8 + 4;
    if (ReadVint(h, count - 12, size, sizeLength) != 0 || size == 0 ||
        size > count - 12 - sizeLength ||
        ReadVint(h + sizeLength, static_cast<std::size_t>(size), type, typeLength) != 0)
        return false;
    return (type == 1 || type == 4) &&
           Crc32(h, sizeLength + static_cast<std::size_t>(size)) == Get32(p + 8);
}

// A cabinet header at `p`, `left` bytes of the file from there on.
bool IsCabHeader(const unsigned char* p, std::size_t count, std::uint64_t left) {
    if (count < 36 || std::memcmp(p, "MSCF", 4) != 0 || Get32(p + 4) != 0 || Get32(p + 12) != 0 ||
        Get32(p + 20) != 0 || p[24] != 3 || p[25] != 1)
        return false;
    const std::uint32_t size = Get32(p + 8);
    const std::uint32_t files = Get32(p + 16);
    return size >= 36 && size <= left && files >= 36 && files < size && Get16(p + 26) > 0 &&
           Get16(p + 28) > 0 && Get16(p + 30) <= 7;
}

// A 7z signature header at `p`.
bool IsSevenZipStart(const unsigned char* p, std::size_t count) {
    return count >= 32 && std::memcmp(p, "7z\xBC\xAF\x27\x1C", 6) == 0 && p[6] == 0 &&
           Crc32(p + 12, 20) == Get32(p + 8);
}

// The ZIP behind the stub, found from its end record; 0 with `found` set, else -1.
int FindZip(ArcStream& exe, std::uint64_t stubEnd, std::uint64_t end, SfxArchive& found) {
    if (end < stubEnd + kEndRecord)
        return -1;
    const std::uint64_t from = std::max(
        stubEnd, end > kEndRecord + kLongestComment ? end - kEndRecord - kLongestComment : 0);
    std::vector<unsigned char> tail(static_cast<std::size_t>(end - from));
    if (exe.ReadAt(from, tail.data(), tail.size()) != tail.size())
        return -1;
    for (std::size_t at = tail.size() - kEndRecord + 1; at-- > 0;) {
        const unsigned char* e = tail.data() + at;
        // The comment must reach the end of the file exactly, and the archive be one disk.
        if (!IsPkSignature(e, 5, 6) || at + kEndRecord + Get16(e + 20) != tail.size() ||
            Get16(e + 4) != 0 || Get16(e + 6) != 0 || Get16(e + 8) != Get16(e + 10))
            continue;
        std::uint64_t recordsStart = from + at;
        std::uint64_t dirSize = Get32(e + 12);
        std::uint64_t dirOffset = Get32(e + 16);
        std::uint64_t entries = Get16(e + 10);
        // A zip64 end record, right before its locator, gives the numbers that do not fit.
        unsigned char z64[56 + 20];
        if (recordsStart >= stubEnd + sizeof z64 &&
            exe.ReadAt(recordsStart - sizeof z64, z64, sizeof z64) == sizeof z64 &&
            IsPkSignature(z64 + 56, 6, 7) && IsPkSignature(z64, 6, 6)) {
            recordsStart -= sizeof z64;
            entries = Get64(z64 + 32);
            dirSize = Get64(z64 + 40);
            dirOffset = Get64(z64 + 48);
        }
        if (entries == 0 || dirSize < 46 || dirSize > recordsStart - stubEnd)
            return -1;
        const std::uint64_t dirStart = recordsStart - dirSize;
        if (dirOffset > dirStart)
            return -1;
        const std::uint64_t shift = dirStart - dirOffset;
        unsigned char h[46];
        if (exe.ReadAt(dirStart, h, sizeof h) != sizeof h || !IsPkSignature(h, 1, 2))
            return -1;
        std::uint64_t first = Get32(h + 42);
        if (first == 0xFFFFFFFFu) {
            const std::size_t nameLength = Get16(h + 28), extraLength = Get16(h + 30);
            std::vector<unsigned char> extra(extraLength);
            std::uint64_t unpacked = Get32(h + 24), packed = Get32(h + 20);
            if (46 + nameLength + extraLength > dirSize ||
                exe.ReadAt(dirStart + 46 + nameLength, extra.data(), extraLength) != extraLength ||
                ReadZip64Block(extra.data(), extraLength, false, unpacked, packed, &first) <= 0)
                return -1;
        }
        // The first local header must lie behind a stub: a file that opens with the
        // archive is that archive, and no self-extractor.
        unsigned char local[4];
        if (shift + first == 0 || first >= dirStart - shift ||
            exe.ReadAt(shift + first, local, sizeof local) != sizeof local ||
            !IsPkSignature(local, 3, 4))
            return -1;
        found = {SfxFormat::kZip, shift, first};
        return 0;
    }
    return -1;
}

// The format whose header starts at `p`, checked; kNone when none does.
SfxFormat FormatAt(const unsigned char* p, std::size_t count, std::uint64_t left) {
    switch (p[0]) {
    case 0x60:
        return IsArjHeader(p, count) ? SfxFormat::kArj : SfxFormat::kNone;
    case 'R':
        return IsRarStart(p, count) ? SfxFormat::kRar : SfxFormat::kNone;
    case 'M':
        return IsCabHeader(p, count, left) ? SfxFormat::kCab : SfxFormat::kNone;
    case '7':
        return IsSevenZipStart(p, count) ? SfxFormat::kSevenZip : SfxFormat::kNone;
    default:
        break;
    }
    return count > 2 && p[2] == '-' && IsLhaHeader(p, count) ? SfxFormat::kLha : SfxFormat::kNone;
}

// The first archive whose header starts in [from, from + kSfxWindow) and before `end`.
int FindInWindow(ArcStream& exe, std::uint64_t from, std::uint64_t end, SfxArchive& found) {
    const std::uint64_t last = std::min(end, from + kSfxWindow); // no header starts from here
    std::vector<unsigned char> piece;
    for (std::uint64_t at = from; at < last; at += kWindowPiece) {
        // A piece holds the headers that start in it whole, as far as the file has them.
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(kWindowPiece + kLongestCheck, end - at));
        piece.resize(want);
        const std::size_t got = exe.ReadAt(at, piece.data(), want);
        if (got != want)
            return -1;
        const std::size_t starts =
            static_cast<std::size_t>(std::min<std::uint64_t>(kWindowPiece, last - at));
        for (std::size_t i = 0; i < starts; ++i) {
            const SfxFormat format = FormatAt(piece.data() + i, got - i, end - at - i);
            if (format != SfxFormat::kNone) {
                found = {format, at + i, 0};
                return 0;
            }
        }
    }
    return -1;
}

// Runs a `Scanner` on the archive that lies in the file at `path` (or `inside` an image)
// from `origin` on, its first header at `first`; a scanner that cannot read from inside an
// image leaves such an archive unopened.
template <class Scanner>
void ScanFrom(char** patterns, const std::string& path, const ArcSource* inside,
              const std::string* hostPath, const SfxArchive& archive) {
    if constexpr (std::is_constructible_v<Scanner, char**, const std::string&, const ArcSource*>) {
        Scanner scanner(patterns, path, inside);
        scanner.ShowAs(hostPath);
        scanner.StartAt(archive.origin, archive.first);
        scanner.Run();
    } else if (!inside) {
        Scanner scanner(patterns, path);
        scanner.ShowAs(hostPath);
        scanner.StartAt(archive.origin, archive.first);
        scanner.Run();
    }
}

} // namespace

void ScanSelfExtractor(char** patterns, const std::string& path, const ArcSource* inside,
                       const std::string* hostPath) {
    SfxArchive archive;
    {
        ArcStream exe;
        const bool opened = (inside ? exe.OpenInside(*inside) : exe.Open(path)) == 0;
        if (!opened || FindSfxArchive(exe, archive) != 0) {
            // Only a failure of the host's own ends the walk; else nothing is said.
            EndOnHostFailure(texts::kArchiveOpen, path);
            return;
        }
    }
    switch (archive.format) {
    case SfxFormat::kZip:
        return ScanFrom<SearchZipObject>(patterns, path, inside, hostPath, archive);
    case SfxFormat::kLha:
        return ScanFrom<SearchLhaObject>(patterns, path, inside, hostPath, archive);
    case SfxFormat::kArj:
        return ScanFrom<SearchArjObject>(patterns, path, inside, hostPath, archive);
    case SfxFormat::kRar:
        return ScanFrom<SearchRarObject>(patterns, path, inside, hostPath, archive);
    case SfxFormat::kCab:
        return ScanFrom<SearchCabObject>(patterns, path, inside, hostPath, archive);
    case SfxFormat::kSevenZip: // found and checked: its scanner's case goes here
    case SfxFormat::kNone:
        break;
    }
}

int FindStubEnd(const unsigned char* head, std::size_t count, std::uint64_t& stubEnd,
                std::uint64_t& symbolsAt) {
    symbolsAt = 0;
    if (count < 64 || head[0] != 'M' || head[1] != 'Z')
        return -1;
    const unsigned int pages = Get16(head + 4), lastPage = Get16(head + 2);
    stubEnd = static_cast<std::uint64_t>(pages) * 512;
    if (lastPage != 0 && lastPage < 512 && stubEnd >= 512)
        stubEnd -= 512 - lastPage;
    const std::uint64_t pe = Get32(head + 60);
    if (pe > count || count - pe < 24 || std::memcmp(head + pe, "PE\0\0", 4) != 0)
        return 0;
    const unsigned char* coff = head + pe + 4;
    const std::size_t sections = Get16(coff + 2), optional = Get16(coff + 16);
    const std::uint64_t table = pe + 24 + optional;
    if (table > count || (count - table) / 40 < sections)
        return 0; // headers past what was read: the DOS stub's size holds
    std::uint64_t imageEnd = table + 40 * sections;
    for (std::size_t i = 0; i < sections; ++i) {
        const unsigned char* s = head + table + 40 * i;
        const std::uint64_t size = Get32(s + 16), offset = Get32(s + 20);
        if (size > 0)
            imageEnd = std::max(imageEnd, offset + size);
    }
    const std::uint64_t symbols = Get32(coff + 8);
    if (symbols != 0) {
        symbolsAt = symbols + 18 * static_cast<std::uint64_t>(Get32(coff + 12));
        imageEnd = std::max(imageEnd, symbolsAt);
    }
    stubEnd = imageEnd;
    return 0;
}

int FindSfxArchive(ArcStream& exe, SfxArchive& found) {
    found = SfxArchive();
    unsigned char head[kHeadBytes];
    const std::size_t count = exe.ReadAt(0, head, std::min<std::uint64_t>(kHeadBytes, exe.Size()));
    std::uint64_t stubEnd = 0, symbolsAt = 0;
    std::uint64_t end = exe.Size();
    // A stub of another kind (unzipsfx's is an ELF program) carries a ZIP only: the end
    // record is found without knowing where the stub ends.
    if (FindStubEnd(head, count, stubEnd, symbolsAt) != 0)
        return FindZip(exe, 0, end, found);
    if (symbolsAt != 0 && symbolsAt <= end - 4) {
        // The string table after the symbols: its length, itself counted, comes first.
        unsigned char length[4];
        if (exe.ReadAt(symbolsAt, length, 4) == 4 && Get32(length) >= 4)
            stubEnd = std::max(stubEnd, symbolsAt + Get32(length));
    }
    if (stubEnd >= end)
        return -1; // nothing behind the stub: most executables end here
    // A signature at the end of a signed executable is no part of the archive.
    const std::uint64_t pe = Get32(head + 60);
    if (pe + 26 <= count && std::memcmp(head + pe, "PE\0\0", 4) == 0) {
        const unsigned char* optional = head + pe + 24;
        const std::size_t directories = Get16(optional) == 0x20B ? 112 : 96;
        if (pe + 24 + directories + 40 <= count && Get32(optional + directories - 4) > 4) {
            const std::uint64_t certAt = Get32(optional + directories + 32);
            const std::uint64_t certSize = Get32(optional + directories + 36);
            if (certAt >= stubEnd && certSize > 0 && certAt + certSize == end)
                end = certAt;
        }
    }
    if (FindZip(exe, stubEnd, end, found) == 0)
        return 0;
    return FindInWindow(exe, stubEnd, end, found);
}

} // namespace tavorn
