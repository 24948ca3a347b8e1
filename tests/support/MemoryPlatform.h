// A platform that serves one archive from memory and throws all output away, so that
// the archive scanners and the name rules can be driven by arbitrary bytes: by the
// fuzz targets and by the test that replays the inputs they once failed on.
#pragma once

#include "archive/ByteOrder.h"
#include "archive/Crc32.h"
#include "archive/Search7zObject.h"
#include "archive/SearchArcPakObject.h"
#include "archive/SearchArjObject.h"
#include "archive/SearchCabObject.h"
#include "archive/SearchFatObject.h"
#include "archive/SearchIsoObject.h"
#include "archive/SearchLhaObject.h"
#include "archive/SearchPackedTarObject.h"
#include "archive/SearchRarObject.h"
#include "archive/SearchTarObject.h"
#include "archive/SearchZipObject.h"
#include "archive/SelfExtractor.h"
#include "names/AliasReach.h"
#include "names/FileNameRules.h"
#include "output/Console.h"
#include "platform/Platform.h"
#include "state/SearchState.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

namespace tavorn::fuzz {

// The host of a scan whose only file is the archive in `bytes`.
class MemoryPlatform final : public Platform {
  public:
    // Serves `size` bytes at `data` as the one archive; they must outlive the platform.
    MemoryPlatform(const unsigned char* data, std::size_t size) : bytes(data), length(size) {}

    int DriveExists(int driveNumber) override { return driveNumber == 3 ? 0 : -1; }
    int CurrentDrive() override { return 2; }
    int GetAttributes(const std::string&, std::uint8_t& attrib) override {
        attrib = kAttrArchive;
        return 0;
    }
    int FindFirst(const std::string&, FindRecord&) override { return -1; }
    int FindNext(FindRecord&) override { return -1; }
    int FindDetails(FindRecord&) override { return -1; }
    void FindClose(FindRecord& record) override { record.state.reset(); }
    int HostName(FindRecord&, std::string&) override { return -1; }
    int HostDirectory(const std::string& path, std::string& hostPath) override {
        hostPath = path;
        return 0;
    }
    char HostSeparator() override { return '/'; }

    int OpenArchive(const std::string&, std::uint64_t& size, bool& absent) override {
        absent = vanished;
        if (vanished)
            return -1;
        if (open)
            return -1; // a scanner opens its archive once
        open = true;
        size = length;
        return 7;
    }
    long long ReadArchive(int handle, std::uint64_t offset, void* buffer,
                          std::size_t count) override {
        if (handle != 7 || !open)
            std::abort(); // a read through a handle that is not open
        if (offset > farthestAsked)
            farthestAsked = offset;
        if (offset >= length)
            return 0;
        std::size_t n = length - static_cast<std::size_t>(offset);
        if (n > count)
            n = count;
        // A read that reaches a byte it cannot have fails whole, as a read of a locked
        // range or a bad sector does.
        if (offset + n > failFrom)
            return -1;
        std::memcpy(buffer, bytes + offset, n);
        ++readCalls;
        bytesRead += n;
        return static_cast<long long>(n);
    }
    void CloseArchive(int handle) override {
        if (handle != 7 || !open)
            std::abort(); // closed twice, or a handle never given out
        open = false;
    }

    int GetKey() override { return 'Y'; }
    // Always UTC, computed here so that a scan never touches the host's time zone data.
    int BreakDownTime(std::uint32_t stamp, bool, CalendarTime& out) override {
        long long days = stamp / 86400;
        long long seconds = stamp % 86400;
        // Days since 1970-01-01 to a civil date (March-based years).
        long long z = days + 719468;
        long long era = z / 146097;
        long long doe = z - era * 146097;
        long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        long long mp = (5 * doy + 2) / 153;
        long long month = mp < 10 ? mp + 3 : mp - 9;
        long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
        out.year = static_cast<int>(year - 1900);
        out.month = static_cast<int>(month);
        out.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
        out.hour = static_cast<int>(seconds / 3600);
        out.minute = static_cast<int>(seconds / 60 % 60);
        return 0;
    }
    const char* GetEnv(const char*) override { return nullptr; }

    int WriteOut(const char* data, std::size_t count, std::string&, bool&) override {
        written += count;
        if (capturedOut)
            capturedOut->append(data, count);
        if (writes)
            writes->push_back("1:" + std::string(data, count));
        return 0;
    }
    void WriteErr(const char* data, std::size_t count) override {
        written += count;
        if (capturedErr)
            capturedErr->append(data, count);
        if (writes)
            writes->push_back("2:" + std::string(data, count));
    }
    int OutputIsTerminal() override { return terminal ? 0 : -1; }
    int ErrorIsTerminal() override { return terminal ? 0 : -1; }
    int OutputShowsUnicode() override { return terminal && unicode ? 0 : -1; }
    // No scan may end the process: reaching here is a fault the fuzzer must see.
    [[noreturn]] void Exit(int) override { std::abort(); }

    bool terminal = false;           // answer "a terminal" to OutputIsTerminal
    bool unicode = false;            // and one that shows UTF-8, to OutputShowsUnicode
    std::size_t written = 0;         // bytes the scan wrote, to keep the output from being unused
    bool open = false;               // the archive is open
    bool vanished = false;           // answer that the archive has gone: nothing to open
    std::uint64_t farthestAsked = 0; // the largest offset a read was asked at
    std::uint64_t failFrom = ~std::uint64_t(0); // a read that reaches this byte fails
    std::uint64_t bytesRead = 0;                // the bytes the archive's reads returned
    std::size_t readCalls = 0;                  // and the reads that returned them
    std::string* capturedOut = nullptr;         // where standard output goes, when set
    std::string* capturedErr = nullptr;         // where standard error goes, when set
    std::vector<std::string>* writes = nullptr; // each write when set: "1:" or "2:", its bytes

  private:
    const unsigned char* bytes;
    std::size_t length;
};

// The patterns a scan matches members against: every member matches both.
inline char** EveryName() {
    static char dotted[] = "*.*";
    static char star[] = "*";
    static char* list[] = {dotted, star, nullptr};
    return list;
}

// Which scanner reads the bytes (kTgz ... kTzst: the compressed TAR scanner, the bytes
// named as a TAR of that packing).
enum class Scanner {
    kZip,
    kLha,
    kArj,
    kArc,
    kTar,
    kCab,
    kRar,
    kFat,
    kIso,
    k7z,
    kTgz,
    kTbz,
    kTxz,
    kTzst,
    kSfx
};

// The scan of a ZIP or TAR archive on an image, read in place from the image's bytes.
template <class Kind>
void ScanInsideImage(char** patterns, const std::string& path, const ArcSource* inside,
                     const std::string*) {
    Kind scan(patterns, path, inside);
    scan.Run();
}

// The archives an image's scanner opens on the volume in memory: ZIP and TAR.
inline ArchiveScan FindScanInImage(const std::string& name) {
    const std::size_t n = name.size();
    if (n > 4 && name.compare(n - 4, 4, ".ZIP") == 0)
        return ScanInsideImage<SearchZipObject>;
    if (n > 4 && name.compare(n - 4, 4, ".TAR") == 0)
        return ScanInsideImage<SearchTarObject>;
    return nullptr;
}

// Makes a `Kind` scanner for the archive at `path` and runs it, matching `patterns`.
template <class Kind> void RunScanner(const std::string& path, char** patterns = EveryName()) {
    Kind scan(patterns, path);
    scan.Run();
}

// Runs the scanner of `scanner` once over the archive at `path` on the installed host.
inline void RunScanner(Scanner scanner, const std::string& path, char** patterns = EveryName()) {
    switch (scanner) {
    case Scanner::kZip:
        RunScanner<SearchZipObject>(path, patterns);
        break;
    case Scanner::kLha:
        RunScanner<SearchLhaObject>(path, patterns);
        break;
    case Scanner::kArj:
        RunScanner<SearchArjObject>(path, patterns);
        break;
    case Scanner::kArc:
        RunScanner<SearchArcPakObject>(path, patterns);
        break;
    case Scanner::kTar:
        RunScanner<SearchTarObject>(path, patterns);
        break;
    case Scanner::kCab:
        RunScanner<SearchCabObject>(path, patterns);
        break;
    case Scanner::kRar:
        RunScanner<SearchRarObject>(path, patterns);
        break;
    case Scanner::kFat: {
        SearchFatObject scan(patterns, path, FindScanInImage);
        scan.Run();
        break;
    }
    case Scanner::kIso: {
        // The ZIP and TAR archives on the image are scanned in place, as the walk has them; the
        // long names are read for plain listings (the fuzz input's last byte picks them).
        SearchIsoObject scan(patterns, path, FindScanInImage);
        scan.WantLongNames(plain != 0);
        scan.Run();
        break;
    }
    case Scanner::k7z:
        RunScanner<Search7zObject>(path, patterns);
        break;
    case Scanner::kTgz:
    case Scanner::kTbz:
    case Scanner::kTxz:
    case Scanner::kTzst: {
        const int packing = static_cast<int>(scanner) - static_cast<int>(Scanner::kTgz);
        SearchPackedTarObject scan(patterns, path, static_cast<Packing>(packing), true);
        scan.Run();
        break;
    }
    case Scanner::kSfx: // an executable, looked into for the archive behind its stub
        ScanSelfExtractor(patterns, path, nullptr, nullptr);
        break;
    }
}

// Sets the CRC of every RAR header that the scan would reach, walking the headers as it
// does: RAR 1.5-4 blocks (the low 16 bits of the CRC-32 of bytes 2 on) and RAR 5 headers
// (the CRC-32 of the size and the bytes it counts).
inline void FixRarChecksums(unsigned char* b, std::size_t size) {
    if (size < 8 || std::memcmp(b, "Rar!\x1A\x07", 6) != 0)
        return;
    if (b[6] == 0) {
        for (std::size_t at = 7; size - at >= 7;) {
            std::size_t length = Get16(b + at + 5);
            if (length < 7 || size - at < length)
                return;
            unsigned type = b[at + 2], flags = Get16(b + at + 3);
            // A header of RAR 1.5-2.x with a comment block inside: the CRC covers the
            // fixed fields (and a file header's name) alone.
            std::size_t covered = length - 2;
            const std::size_t nameAt = (flags & 0x0100) ? 40 : 32;
            if (type == 0x73 && (flags & 0x0002) && length >= 13)
                covered = 11;
            else if (type == 0x74 && (flags & 0x0008) && length >= nameAt &&
                     length - nameAt >= Get16(b + at + 26))
                covered = nameAt - 2 + Get16(b + at + 26);
            std::uint32_t crc = Crc32(b + at + 2, covered);
            b[at] = static_cast<unsigned char>(crc);
            b[at + 1] = static_cast<unsigned char>(crc >> 8);
            std::uint64_t data = 0;
            if ((type == 0x74 || type == 0x7A || (flags & 0x8000)) && length >= 11)
                data = Get32(b + at + 7);
            if ((type == 0x74 || type == 0x7A) && (flags & 0x0100) && length >= 36)
                data |= static_cast<std::uint64_t>(Get32(b + at + 32)) << 32;
            if (data > size - at - length)
                return;
            at += length + static_cast<std::size_t>(data);
        }
        return;
    }
    // A vint at `p` below `end`; 0 bytes when it does not end there.
    auto vint = [&](std::size_t p, std::size_t end, std::uint64_t& value) -> std::size_t {
        value = 0;
        for (std::size_t i = 0; i < 10 && p + i < end; ++i) {
            value |= static_cast<std::uint64_t>(b[p + i] & 0x7F) << (7 * i);
            if ((b[p + i] & 0x80) == 0)
                return i + 1;
        }
        return 0;
    };
    for (std::size_t at = 8; size - at > 5;) {
        std::uint64_t length = 0, type = 0, flags = 0, skip = 0, data = 0;
        std::size_t n = vint(at + 4, size, length);
        if (n == 0 || length > size - at - 4 - n)
            return;
        std::uint32_t crc = Crc32(b + at + 4, n + static_cast<std::size_t>(length));
        for (int k = 0; k < 4; ++k)
            b[at + k] = static_cast<unsigned char>(crc >> (8 * k));
        const std::size_t end = at + 4 + n + static_cast<std::size_t>(length);
        std::size_t p = at + 4 + n, m;
        if ((m = vint(p, end, type)) == 0 || (m = vint(p += m, end, flags)) == 0)
            return;
        p += m;
        if ((flags & 1) && (m = vint(p, end, skip)) != 0)
            p += m;
        if ((flags & 2) && vint(p, end, data) == 0)
            return;
        if (data > size - end)
            return;
        at = end + static_cast<std::size_t>(data);
    }
}

// Makes the header checks of `bytes` pass where the scanner checks them: the CRC-32
// after every ARJ basic header that has room for one, the checksum of every TAR block
// that is not all zeros, the CRC of every RAR header, the CRCs of a 7z signature header
// and of the next header it points to (when the file holds it).  Random changes to a header would
// almost never pass them, and the fuzzer would not get past them to the fields that follow.
inline void FixChecksums(Scanner scanner, std::string& bytes) {
    auto* b = reinterpret_cast<unsigned char*>(bytes.data());
    const std::size_t size = bytes.size();
    if (scanner == Scanner::kArj) {
        for (std::size_t i = 0; i + 4 <= size; ++i) {
            if (b[i] != 0x60 || b[i + 1] != 0xEA)
                continue;
            std::size_t n = Get16(b + i + 2);
            if (n < 30 || n > 2600 || size - i - 4 < n + 4)
                continue;
            std::uint32_t crc = Crc32(b + i + 4, n);
            for (int k = 0; k < 4; ++k)
                b[i + 4 + n + k] = static_cast<unsigned char>(crc >> (8 * k));
        }
    } else if (scanner == Scanner::kTar) {
        for (std::size_t at = 0; at + 512 <= size; at += 512) {
            unsigned sum = 0;
            bool zero = true;
            for (std::size_t i = 0; i < 512; ++i) {
                zero = zero && b[at + i] == 0;
                sum += i >= 148 && i < 156 ? ' ' : b[at + i];
            }
            if (zero)
                continue;
            char field[9];
            std::snprintf(field, sizeof field, "%06o", sum & 0777777u);
            std::memcpy(b + at + 148, field, 6);
            b[at + 154] = 0;
            b[at + 155] = ' ';
        }
    } else if (scanner == Scanner::kRar) {
        FixRarChecksums(b, size);
    } else if (scanner == Scanner::k7z && size >= 32) {
        const std::uint64_t offset = Get64(b + 12), length = Get64(b + 20);
        if (offset <= size - 32 && length <= size - 32 - offset) {
            const std::uint32_t crc = Crc32(b + 32 + offset, static_cast<std::size_t>(length));
            for (int k = 0; k < 4; ++k)
                b[28 + k] = static_cast<unsigned char>(crc >> (8 * k));
        }
        const std::uint32_t crc = Crc32(b + 12, 20);
        for (int k = 0; k < 4; ++k)
            b[8 + k] = static_cast<unsigned char>(crc >> (8 * k));
    }
}

// Scans `size` bytes at `data` as one archive with `scanner`, all output discarded, in
// the listing form that the last byte selects (long or plain lines, to a terminal or
// not, one that shows UTF-8 or not, header checks made to pass or left as they are).
// The archive must be closed afterwards: a scan that leaves it open aborts.
inline void ScanArchiveBytes(Scanner scanner, const unsigned char* data, std::size_t size) {
    static const std::string path = "C:\\FUZZ\\INPUT.ARC";
    // Taken from the input, so that the fuzzer reaches every form.
    unsigned int form = size > 0 ? data[size - 1] % 16u : 0u;
    std::string fixed;
    if ((form & 8) != 0) {
        fixed.assign(reinterpret_cast<const char*>(data), size);
        FixChecksums(scanner, fixed);
        data = reinterpret_cast<const unsigned char*>(fixed.data());
    }
    MemoryPlatform platform(data, size);
    platform.terminal = (form & 1) != 0;
    platform.unicode = (form & 4) != 0;
    SetHost(&platform);
    noQuery = 1;
    plain = (form & 2) != 0 ? 1 : 0;
    brief = 0;
    useUtc = 1;
    fileCount = 0;
    RunScanner(scanner, path);
    if (platform.open)
        std::abort(); // the scanner did not close its archive
    // What is still buffered goes to this platform, not to the next one installed.
    FlushOut();
    SetHost(nullptr);
}

// The scan of an archive found among another's members under -z, read from there.
template <class Kind>
void ScanMember(char** patterns, const std::string& path, const ArcSource* inside,
                const std::string*) {
    Kind scan(patterns, path, inside);
    scan.Run();
}

// The scan of a gzipped TAR found among another's members (a .GZ: only a TAR is scanned).
inline void ScanPackedMember(char** patterns, const std::string& path, const ArcSource* inside,
                             const std::string*) {
    SearchPackedTarObject scan(patterns, path, Packing::kGzip, false, inside);
    scan.Run();
}

// The archives opened among members in the nested scans: ZIP, LZH, TAR and .GZ (by the
// extension of the name the scan asks with, as the walk's table finds them).
inline ArchiveScan FindMemberScan(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos)
        return nullptr;
    std::string extension = name.substr(dot);
    AsciiUpper(extension);
    if (extension == ".ZIP")
        return ScanMember<SearchZipObject>;
    if (extension == ".LZH")
        return ScanMember<SearchLhaObject>;
    if (extension == ".TAR")
        return ScanMember<SearchTarObject>;
    if (extension == ".GZ")
        return ScanPackedMember;
    return nullptr;
}

// A ZIP archive of one member `name` holding `data` (deflated by zlib when `deflated`,
// else stored), with its central directory: what the nested scan target wraps its
// input in.
inline std::string OneMemberZip(const std::string& name, const std::string& data, bool deflated) {
    std::string packed = data;
    if (deflated) {
        packed.assign(compressBound(static_cast<uLong>(data.size())) + 32, '\0');
        z_stream stream{};
        if (deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return std::string();
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        stream.avail_in = static_cast<uInt>(data.size());
        stream.next_out = reinterpret_cast<Bytef*>(packed.data());
        stream.avail_out = static_cast<uInt>(packed.size());
        deflate(&stream, Z_FINISH);
        packed.resize(stream.total_out);
        deflateEnd(&stream);
    }
    auto le = [](std::uint64_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i)
            out += static_cast<char>((value >> (8 * i)) & 0xFF);
        return out;
    };
    const std::uint32_t crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
    const std::string sizes = le(crc, 4) + le(packed.size(), 4) + le(data.size(), 4);
    const std::string method = le(deflated ? 8 : 0, 2);
    std::string out = "PK\x03\x04" + le(20, 2) + le(0, 2) + method + le(0, 4) + sizes +
                      le(name.size(), 2) + le(0, 2) + name + packed;
    const std::string central = "PK\x01\x02" + le(20, 2) + le(20, 2) + le(0, 2) + method +
                                le(0, 4) + sizes + le(name.size(), 2) + le(0, 6) + le(0, 8) +
                                le(0, 4) + name;
    return out + central + "PK\x05\x06" + le(0, 4) + le(1, 2) + le(1, 2) + le(central.size(), 4) +
           le(out.size(), 4) + le(0, 2);
}

// Scans `size` bytes at `data` as a ZIP archive under -z, the archives among its members
// opened in turn up to the deepest level, all output discarded.  The first byte chooses:
// bit 0 whether the rest is the archive as it is, or is first wrapped as the one member
// of a ZIP made here (bit 1: deflated, else stored; bits 2 and 3 its name: IN.ZIP,
// IN.LZH, IN.TAR or IN.GZ), so that the fuzzer reaches the inner scans at once; the last
// byte the listing form, as for ScanArchiveBytes.  The archive must be closed afterwards.
inline void ScanNestedZipBytes(const unsigned char* data, std::size_t size) {
    static const std::string path = "C:\\FUZZ\\INPUT.ZIP";
    static const char* const names[] = {"IN.ZIP", "IN.LZH", "IN.TAR", "IN.GZ"};
    if (size == 0)
        return;
    const unsigned int choice = data[0];
    const unsigned int form = data[size - 1] % 8u;
    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((choice & 1) != 0)
        bytes = OneMemberZip(names[(choice >> 2) & 3], bytes, (choice & 2) != 0);
    MemoryPlatform platform(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    platform.terminal = (form & 1) != 0;
    platform.unicode = (form & 4) != 0;
    SetHost(&platform);
    noQuery = 1;
    plain = (form & 2) != 0 ? 1 : 0;
    brief = 0;
    useUtc = 1;
    fileCount = 0;
    SearchArcObject::OpenMembersWith(FindMemberScan);
    {
        SearchZipObject scan(EveryName(), path);
        scan.Run();
    }
    SearchArcObject::OpenMembersWith(nullptr);
    if (platform.open)
        std::abort(); // a scanner did not close its archive
    FlushOut();
    SetHost(nullptr);
}

// Scans `size` bytes at `data` as a compressed TAR file, all output discarded.  The first
// byte chooses: its low two bits the packing (gzip, bzip2, xz, zstd), bit 2 whether the
// file is named as a TAR (.TGZ) or not (.GZ), bit 3 whether the rest is a TAR archive that
// is first made to pass its checksums and gzipped here (then read as gzip), or is already
// the compressed bytes; the last byte the listing form, as for ScanArchiveBytes.  The
// archive must be closed afterwards: a scan that leaves it open aborts.
inline void ScanPackedTarBytes(const unsigned char* data, std::size_t size) {
    static const std::string path = "C:\\FUZZ\\INPUT.TGZ";
    if (size == 0)
        return;
    const unsigned int choice = data[0];
    const unsigned int form = data[size - 1] % 8u;
    Packing packing = static_cast<Packing>(choice & 3);
    std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if ((choice & 8) != 0) {
        FixChecksums(Scanner::kTar, bytes);
        std::string packed(compressBound(static_cast<uLong>(bytes.size())) + 32, '\0');
        z_stream stream{};
        if (deflateInit2(&stream, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return;
        stream.next_in = reinterpret_cast<Bytef*>(bytes.data());
        stream.avail_in = static_cast<uInt>(bytes.size());
        stream.next_out = reinterpret_cast<Bytef*>(packed.data());
        stream.avail_out = static_cast<uInt>(packed.size());
        deflate(&stream, Z_FINISH);
        packed.resize(stream.total_out);
        deflateEnd(&stream);
        bytes.swap(packed);
        packing = Packing::kGzip;
    }
    MemoryPlatform platform(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    platform.terminal = (form & 1) != 0;
    platform.unicode = (form & 4) != 0;
    SetHost(&platform);
    noQuery = 1;
    plain = (form & 2) != 0 ? 1 : 0;
    brief = 0;
    useUtc = 1;
    fileCount = 0;
    {
        SearchPackedTarObject scan(EveryName(), path, packing, (choice & 4) != 0);
        scan.Run();
    }
    if (platform.open)
        std::abort(); // the scanner did not close its archive
    FlushOut();
    SetHost(nullptr);
}

// What a scan wrote: standard output and standard error.
struct ScanOutput {
    std::string out;
    std::string err;
    std::uint64_t bytesRead = 0; // what the scan read of the archive
    std::size_t readCalls = 0;   // in that many reads
};

// Scans `bytes` as the archive C:\IN\A.ARC with `scanner` for the pattern *.* (every
// member once) in the default listing (not
// to a terminal, times in UTC) and returns what it wrote; the process-wide options and
// counter are put back afterwards.  The archive must be closed: a scan that leaves it
// open aborts.  A read that reaches byte `failFrom` fails.
inline ScanOutput ListArchiveBytes(Scanner scanner, const std::string& bytes,
                                   std::uint64_t failFrom = ~std::uint64_t(0)) {
    static const std::string path = "C:\\IN\\A.ARC";
    const int saved[] = {noQuery, plain, brief, useUtc};
    const long long savedCount = fileCount;
    ScanOutput output;
    MemoryPlatform platform(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    platform.capturedOut = &output.out;
    platform.capturedErr = &output.err;
    platform.failFrom = failFrom;
    SetHost(&platform);
    noQuery = 1;
    plain = 0;
    brief = 0;
    useUtc = 1;
    static char every[] = "*.*";
    static char* patterns[] = {every, nullptr};
    RunScanner(scanner, path, patterns);
    if (platform.open)
        std::abort();
    FlushOut();
    SetHost(nullptr);
    output.bytesRead = platform.bytesRead;
    output.readCalls = platform.readCalls;
    noQuery = saved[0];
    plain = saved[1];
    brief = saved[2];
    useUtc = saved[3];
    fileCount = savedCount;
    return output;
}

// Splits `size` bytes at `data` into a name and a pattern at the first line feed (the
// whole input is the name when there is none), then runs the 8.3 split and the match
// on them, checking what the split promises.
// True when `name` has the shape of an 8.3 alias: a base of 1 to 8 characters and an
// optional extension of 1 to 3, each an upper-case letter, a digit or a punctuation
// character an alias keeps.
inline bool IsAliasShaped(const std::string& name) {
    auto kept = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               (c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr);
    };
    std::size_t dot = name.find('.');
    std::size_t baseLength = dot == std::string::npos ? name.size() : dot;
    if (baseLength < 1 || baseLength > 8)
        return false;
    if (dot != std::string::npos && (name.size() - dot - 1 < 1 || name.size() - dot - 1 > 3))
        return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (i != dot && !kept(name[i]))
            return false;
    return true;
}

inline void CheckNameRules(const unsigned char* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    std::size_t cut = input.find('\n');
    std::string name = input.substr(0, cut);
    std::string pattern = cut == std::string::npos ? std::string("*.*") : input.substr(cut + 1);
    AsciiUpper(pattern);

    std::string drive, dir, base, ext;
    SplitPath(name, drive, dir, base, ext);
    if (drive.size() > 2 || base.size() > 8 || ext.size() > 4)
        std::abort();
    if (!ext.empty() && ext[0] != '.')
        std::abort();
    if (drive.size() + dir.size() + base.size() + ext.size() > name.size())
        std::abort();

    // A pattern is a C string; the match sees it up to its first zero byte, as a
    // pattern from the command line would be.
    MatchName(name, pattern.c_str());
    MatchName(base + ext, pattern.c_str());
    // A name matches the pattern made of itself upper-cased, when it holds no wildcard
    // and no zero byte.
    std::string self = name;
    AsciiUpper(self);
    if (self.find_first_of("*?", 0) == std::string::npos && self.find('\0') == std::string::npos &&
        MatchName(name, self.c_str()) != 0)
        std::abort();
    // "*" matches every name without a dot.
    if (name.find('.') == std::string::npos && MatchName(name, "*") != 0)
        std::abort();
    // A pattern that matches a name of the shape of an alias is never told that no alias
    // can match it.
    const std::string zeroCut = pattern.substr(0, pattern.find('\0'));
    if (IsAliasShaped(name) && MatchName(name, zeroCut.c_str()) == 0 &&
        MatchesSomeAlias(zeroCut) != 0)
        std::abort();
    AliasPattern(zeroCut);
}

} // namespace tavorn::fuzz
