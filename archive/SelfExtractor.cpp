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
#include "archive/Search7zObject.h"
#include "archive/SearchArjObject.h"
#include "archive/SearchCabObject.h"
#include "archive/SearchLhaObject.h"
#include "archive/SearchRarObject.h"
#include "archive/SearchZipObject.h"
#include "archive/ZipExtraField.h"
#include "names/WordOps.h"
#include "output/Console.h"
#include "output/FixedTexts.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace tavorn {

namespace {

// The bytes read at the start: the MZ and PE headers and the section table of any stub
// a linker writes.
constexpr std::size_t kHeadBytes = 4096;
constexpr std::size_t kEndRecord = 22;
constexpr std::size_t kLongestComment = 65535;
// The last bytes of a file that can hold a ZIP's end record.
constexpr std::size_t kTailBytes = kEndRecord + kLongestComment;
constexpr std::size_t kLongestArjHeader = 2600;
// The bytes of the window held at once, and what is read again of the piece before it:
// the longest header a check reads.
constexpr std::size_t kWindowPiece = 65536;
constexpr std::size_t kLongestCheck = 2 + 2 + kLongestArjHeader + 4;
// The room that holds the tail, or a piece of the window.
constexpr std::size_t kRoomBytes = std::max(kTailBytes, kWindowPiece + kLongestCheck);

// Bytes of the file read once and kept for the reads after: `count` bytes from `at` on.
struct HeldBytes {
    std::uint64_t at = 0;
    const unsigned char* bytes = nullptr;
    std::size_t count = 0;

    // The `count` bytes at `offset` when all of them are held here, else null.
    const unsigned char* Holds(std::uint64_t offset, std::size_t n) const {
        if (offset < at || offset - at > count || count - (offset - at) < n)
            return nullptr;
        return bytes + (offset - at);
    }
};

// The executable's reads, each of bytes the file holds by its size: one that comes short
// failed (or the file shrank), and the search cannot say what the file holds.
struct SfxReader {
    ArcStream& exe;
    bool failed = false;

    // Reads `count` bytes at `offset` into `out`, from `held` when it holds them (no read
    // of the file); true when all of them were read.
    bool Read(const HeldBytes& held, std::uint64_t offset, void* out, std::size_t count) {
        if (count == 0)
            return true; // nothing to read (`out` may be null: an empty extra field)
        if (const unsigned char* p = held.Holds(offset, count)) {
            std::memcpy(out, p, count);
            return true;
        }
        if (exe.ReadAt(offset, out, count) == count)
            return true;
        failed = true;
        return false;
    }
};

// Where the last "PK" 05 06 that starts before `limit` in `p` lies, else -1: eight bytes
// at a time over those that hold no 'P', which is most of an archive's bytes.
long LastEndSignature(const unsigned char* p, std::size_t limit) {
    std::size_t i = limit;
    while (i > 0) {
        if (i >= 8 &&
            !HasZeroByte(LoadWord(reinterpret_cast<const char*>(p + i - 8)) ^ EveryByte('P'))) {
            i -= 8;
            continue;
        }
        --i;
        if (p[i] == 'P' && IsPkSignature(p + i, 5, 6))
            return static_cast<long>(i);
    }
    return -1;
}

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

// The ZIP behind the stub, found from its end record in `tail` (the file's last bytes, or
// all of them after the stub when there are fewer); 0 with `found` set, else -1.
int FindZip(SfxReader& in, std::uint64_t stubEnd, std::uint64_t end, const HeldBytes& tail,
            SfxArchive& found) {
    if (tail.count < kEndRecord)
        return -1;
    const std::uint64_t from = tail.at;
    for (long at = LastEndSignature(tail.bytes, tail.count - kEndRecord + 1); at >= 0;
         at = LastEndSignature(tail.bytes, static_cast<std::size_t>(at))) {
        const unsigned char* e = tail.bytes + at;
        // The comment must reach the end of the file exactly, and the archive be one disk.
        if (static_cast<std::size_t>(at) + kEndRecord + Get16(e + 20) != tail.count ||
            Get16(e + 4) != 0 || Get16(e + 6) != 0 || Get16(e + 8) != Get16(e + 10))
            continue;
        std::uint64_t recordsStart = from + static_cast<std::uint64_t>(at);
        std::uint64_t dirSize = Get32(e + 12);
        std::uint64_t dirOffset = Get32(e + 16);
        std::uint64_t entries = Get16(e + 10);
        // A zip64 end record, right before its locator, gives the numbers that do not fit.
        unsigned char z64[56 + 20];
        if (recordsStart >= stubEnd + sizeof z64 &&
            in.Read(tail, recordsStart - sizeof z64, z64, sizeof z64) &&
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
        if (!in.Read(tail, dirStart, h, sizeof h) || !IsPkSignature(h, 1, 2))
            return -1;
        std::uint64_t first = Get32(h + 42);
        if (first == 0xFFFFFFFFu) {
            const std::size_t nameLength = Get16(h + 28), extraLength = Get16(h + 30);
            std::vector<unsigned char> extra(extraLength);
            std::uint64_t unpacked = Get32(h + 24), packed = Get32(h + 20);
            if (46 + nameLength + extraLength > dirSize ||
                !in.Read(tail, dirStart + 46 + nameLength, extra.data(), extraLength) ||
                ReadZip64Block(extra.data(), extraLength, false, unpacked, packed, &first) <= 0)
                return -1;
        }
        // The first local header must lie behind a stub: a file that opens with the
        // archive is that archive, and no self-extractor.
        unsigned char local[4];
        if (shift + first == 0 || first >= dirStart - shift ||
            !in.Read(tail, shift + first, local, sizeof local) || !IsPkSignature(local, 3, 4))
            return -1;
        found = {SfxFormat::kZip, shift, first, end};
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

// The first archive whose header starts in [from, from + kSfxWindow) and before `end`,
// its pieces taken from `held` where it holds them, else read into `room`.
int FindInWindow(SfxReader& in, std::uint64_t from, std::uint64_t end, const HeldBytes& held,
                 unsigned char* room, SfxArchive& found) {
    const std::uint64_t last = std::min(end, from + kSfxWindow); // no header starts from here
    for (std::uint64_t at = from; at < last; at += kWindowPiece) {
        // A piece holds the headers that start in it whole, as far as the file has them.
        const std::size_t want = static_cast<std::size_t>(
            std::min<std::uint64_t>(kWindowPiece + kLongestCheck, end - at));
        const unsigned char* piece = held.Holds(at, want);
        if (!piece) {
            if (!in.Read(HeldBytes(), at, room, want))
                return -1;
            piece = room;
        }
        const std::size_t starts =
            static_cast<std::size_t>(std::min<std::uint64_t>(kWindowPiece, last - at));
        for (std::size_t i = 0; i < starts; ++i) {
            const SfxFormat format = FormatAt(piece + i, want - i, end - at - i);
            if (format != SfxFormat::kNone) {
                found = {format, at + i, 0, end};
                return 0;
            }
        }
    }
    return -1;
}

// Runs a `Scanner` on the archive `inside` the executable, named `path` (its heading
// `hostPath` when not null), its first header at `first`.
template <class Scanner>
void ScanFrom(char** patterns, const std::string& path, const ArcSource& inside,
              const std::string* hostPath, std::uint64_t first) {
    Scanner scanner(patterns, path, &inside);
    scanner.ShowAs(hostPath);
    scanner.StartAt(first);
    scanner.Run();
}

// The search of FindSfxArchive: 0 with `found` set, else -1.
int FindArchive(SfxReader& in, SfxArchive& found) {
    ArcStream& exe = in.exe;
    // Cleared, so that no byte past a short head is ever read unset.
    unsigned char head[kHeadBytes] = {};
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(kHeadBytes, exe.Size()));
    if (!in.Read(HeldBytes(), 0, head, count))
        return -1;
    std::uint64_t stubEnd = 0, symbolsAt = 0;
    std::uint64_t end = exe.Size();
    // A stub of another kind (unzipsfx's is an ELF program) carries a ZIP only: the end
    // record is found without knowing where the stub ends.
    const bool dosStub = FindStubEnd(head, count, stubEnd, symbolsAt) == 0;
    if (!dosStub) {
        stubEnd = 0;
    } else {
        if (symbolsAt != 0 && symbolsAt <= end - 4) {
            // The string table after the symbols: its length, itself counted, comes first.
            unsigned char length[4];
            if (!in.Read(HeldBytes(), symbolsAt, length, 4))
                return -1;
            if (Get32(length) >= 4)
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
    }
    // The file's last bytes after the stub, read once: the end record of a ZIP lies there,
    // and the window's first piece too when they reach back to the stub.
    std::unique_ptr<unsigned char[]> room(new unsigned char[kRoomBytes]);
    HeldBytes tail;
    tail.at = std::max<std::uint64_t>(stubEnd, end > kTailBytes ? end - kTailBytes : 0);
    tail.count = static_cast<std::size_t>(end - tail.at);
    tail.bytes = room.get();
    if (!in.Read(HeldBytes(), tail.at, room.get(), tail.count))
        return -1;
    if (FindZip(in, stubEnd, end, tail, found) == 0)
        return 0;
    if (!dosStub)
        return -1;
    // The tail serves the window when it reaches back to the stub; else the room takes the
    // window's pieces in its place.
    return FindInWindow(in, stubEnd, end, tail.at == stubEnd ? tail : HeldBytes(), room.get(),
                        found);
}

} // namespace

void ScanSelfExtractor(char** patterns, const std::string& path, const ArcSource* inside,
                       const std::string* hostPath) {
    // The search looks at the file's end and seeks: a member that can only be read front
    // to back (compressed, under -z) is listed and not opened.
    if (inside && ReadFrontToBack(*inside))
        return;
    ArcStream exe;
    if ((inside ? exe.OpenInside(*inside) : exe.Open(path)) != 0) {
        // Only a failure of the host's own ends the walk; an executable that cannot be
        // opened is a file, and nothing is said.
        EndOnHostFailure(texts::kArchiveOpen, path);
        return;
    }
    SfxArchive archive;
    const int result = FindSfxArchive(exe, archive);
    if (result == 1) {
        // What the file holds cannot be told: a failure of the host's own ends the walk,
        // any other read that failed is reported as an archive's bad header is.
        EndOnHostFailure((std::string(texts::kSfxRun) + texts::kReasonStart).c_str(), path);
        WriteErr(std::string(texts::kSfxRun) + texts::kUnknownHeader + ShowableErrorName(path) +
                 texts::kSubjectEnd);
        return;
    }
    if (result != 0)
        return; // no archive behind the stub: a file, in silence
    // The archive is read as a file inside the executable, through the handle open here:
    // the file is not opened again.
    const ArcExtent extent{0, archive.origin, archive.end - archive.origin};
    const ArcSource source{&exe, &extent, 1};
    switch (archive.format) {
    case SfxFormat::kZip:
        return ScanFrom<SearchZipObject>(patterns, path, source, hostPath, archive.first);
    case SfxFormat::kLha:
        return ScanFrom<SearchLhaObject>(patterns, path, source, hostPath, archive.first);
    case SfxFormat::kArj:
        return ScanFrom<SearchArjObject>(patterns, path, source, hostPath, archive.first);
    case SfxFormat::kRar:
        return ScanFrom<SearchRarObject>(patterns, path, source, hostPath, archive.first);
    case SfxFormat::kCab:
        return ScanFrom<SearchCabObject>(patterns, path, source, hostPath, archive.first);
    case SfxFormat::kSevenZip:
        return ScanFrom<Search7zObject>(patterns, path, source, hostPath, archive.first);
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
    SfxReader in{exe};
    const int result = FindArchive(in, found);
    return result != 0 && in.failed ? 1 : result;
}

} // namespace tavorn
