// The search for a self-extractor's archive on bytes in memory: where the stub ends, and
// hostile tails (end records with wild offsets and sizes, many false end records) that
// must find nothing, read nothing past the file and end at once.
#include "archive/ByteOrder.h"
#include "archive/Crc32.h"
#include "archive/SelfExtractor.h"
#include "support/MemoryPlatform.h"
#include "support/RunTavorn.h"
#include "support/TempTree.h"
#include "support/ZipBytes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace tavorn::test {
namespace {

std::string Stub() {
    return ReadFile(SourceDir() + "/tests/fixtures/sfx/STUB.EXE");
}

std::string Le16(unsigned v) {
    return std::string{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
std::string Le32(std::uint32_t v) {
    return Le16(v & 0xFFFF) + Le16(v >> 16);
}
std::string Le64(std::uint64_t v) {
    return Le32(static_cast<std::uint32_t>(v)) + Le32(static_cast<std::uint32_t>(v >> 32));
}

// An end record: entries, the directory's size and offset, the comment's length.
std::string EndRecord(unsigned entries, std::uint32_t size, std::uint32_t offset,
                      unsigned commentLength = 0) {
    return std::string("PK\x05\x06", 4) + Le16(0) + Le16(0) + Le16(entries) + Le16(entries) +
           Le32(size) + Le32(offset) + Le16(commentLength);
}

// A central directory header whose local header lies at `local`.
std::string CentralHeader(std::uint32_t local, const std::string& extra = "") {
    return std::string("PK\x01\x02", 4) + std::string(16, '\0') + Le32(0) + Le32(0) + Le16(1) +
           Le16(static_cast<unsigned>(extra.size())) + Le16(0) + std::string(8, '\0') +
           Le32(local) + "A" + extra;
}

// Searches `bytes` as an executable in memory: what FindSfxArchive found, and checks that
// no read was asked past the end of the bytes.
int Find(const std::string& bytes, SfxArchive& found) {
    fuzz::MemoryPlatform platform(reinterpret_cast<const unsigned char*>(bytes.data()),
                                  bytes.size());
    SetHost(&platform);
    ArcStream exe;
    int result = exe.Open("C:\\IN\\X.EXE");
    if (result == 0)
        result = FindSfxArchive(exe, found);
    exe.Close();
    SetHost(nullptr);
    EXPECT_LE(platform.farthestAsked, bytes.size());
    return result;
}

TEST(SfxHeader, TheStubEndsAfterItsSectionsAndSymbols) {
    for (const char* name : {"STUB.EXE", "STUBSYM.EXE"}) {
        SCOPED_TRACE(name);
        const std::string stub = ReadFile(SourceDir() + "/tests/fixtures/sfx/" + name);
        SfxArchive found;
        // The stub alone: nothing behind it.
        EXPECT_EQ(Find(stub, found), -1);
        // An archive right after the stub's end is found there.
        const std::string lzh = ReadFile(SourceDir() + "/tests/fixtures/lha/stored0.lzh");
        ASSERT_EQ(Find(stub + lzh, found), 0);
        EXPECT_EQ(found.format, SfxFormat::kLha);
        EXPECT_EQ(found.origin, stub.size());
        EXPECT_EQ(found.first, 0u);
    }
    std::uint64_t end = 0, symbols = 0;
    const std::string dos = "MZ" + Le16(0x10) + Le16(3) + std::string(58, '\0');
    ASSERT_EQ(
        FindStubEnd(reinterpret_cast<const unsigned char*>(dos.data()), dos.size(), end, symbols),
        0);
    EXPECT_EQ(end, 2u * 512 + 0x10); // two whole pages and 16 bytes of the third
    // A DOS program of that size with an LHA archive behind it, and one whose image
    // holds a header-shaped run that the window does not reach before the stub's end.
    const std::string lzh = ReadFile(SourceDir() + "/tests/fixtures/lha/stored1.lzh");
    std::string program = dos + std::string(end - dos.size(), 'c');
    SfxArchive found;
    ASSERT_EQ(Find(program + lzh, found), 0);
    EXPECT_EQ(found.format, SfxFormat::kLha);
    EXPECT_EQ(found.origin, end);
    // The first 60 bytes (its first header whole) are found behind the image, and not in it.
    ASSERT_EQ(Find(program + lzh.substr(0, 60), found), 0);
    program.replace(100, 60, lzh.substr(0, 60));
    ASSERT_EQ(program.size(), end);
    EXPECT_EQ(Find(program, found), -1);
    EXPECT_EQ(Find(program + "x", found), -1); // nor with a byte behind the image
    EXPECT_EQ(FindStubEnd(reinterpret_cast<const unsigned char*>("ZZ"), 2, end, symbols), -1);
}

TEST(SfxHeader, AZipBehindTheStubIsFoundWhereItsLocalHeadersBegin) {
    zip::ZipMember member;
    member.name = "IN.TXT";
    member.data = "in";
    const std::string archive = zip::ZipArchive({member});
    const std::string stub = Stub();
    SfxArchive found;
    ASSERT_EQ(Find(stub + archive, found), 0);
    EXPECT_EQ(found.format, SfxFormat::kZip);
    EXPECT_EQ(found.origin, stub.size()); // offsets as written: the stub shifts them
    EXPECT_EQ(found.first, 0u);
}

TEST(SfxHeader, HostileEndRecordsFindNothingAndReadNothingPastTheFile) {
    const std::string stub = Stub() + std::string(64, 'x');
    const std::uint32_t at = static_cast<std::uint32_t>(stub.size());
    const std::string central = CentralHeader(0);
    const std::string wild64 =
        CentralHeader(0xFFFFFFFFu, Le16(1) + Le16(8) + Le64(0xFFFFFFFFFFFFFFF0ull));
    const std::string zip64Record = std::string("PK\x06\x06", 4) + Le64(44) + Le16(45) + Le16(45) +
                                    Le32(0) + Le32(0) + Le64(1) + Le64(1) +
                                    Le64(0xFFFFFFFFFFFFFF00ull) + Le64(0xFFFFFFFFFFFFFF00ull);
    const std::string locator =
        std::string("PK\x06\x07", 4) + Le32(0) + Le64(0xFFFFFFFFFFFFFFFFull) + Le32(1);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"a directory of 4 GiB at 4 GiB", stub + EndRecord(1, 0xFFFFFFF0u, 0xFFFFFFF0u)},
        {"a directory larger than the file", stub + EndRecord(1, 0x10000, 0)},
        {"a directory said to lie after itself", stub + central + EndRecord(1, 47, 0xFFFFFF00u)},
        {"a local header at 4 GiB", stub + CentralHeader(0xFFFFFFF0u) + EndRecord(1, 47, 0)},
        {"a zip64 local offset near 2^64", stub + wild64 + EndRecord(1, 59, 0)},
        {"a zip64 record with wild numbers",
         stub + central + zip64Record + locator + EndRecord(0xFFFF, 0xFFFFFFFFu, 0xFFFFFFFFu)},
        {"a local header that is the directory itself", stub + central + EndRecord(1, 47, 0)},
        {"a comment longer than what follows", stub + central + EndRecord(1, 47, 0, 200)},
        {"a comment shorter than what follows",
         stub + central + EndRecord(1, 47, 0, 0) + "trailing"},
        {"no entries", stub + EndRecord(0, 0, 0)},
        {"a directory that is no directory", stub + std::string(47, 'd') + EndRecord(1, 47, 0)},
        {"an end record cut short", stub + EndRecord(1, 47, 0).substr(0, 20)},
        {"a local header signature past the end",
         stub + CentralHeader(at + 100) + EndRecord(1, 47, at)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SfxArchive found;
        EXPECT_EQ(Find(c.bytes, found), -1);
        fuzz::ScanOutput scan = fuzz::ListArchiveBytes(fuzz::Scanner::kSfx, c.bytes);
        EXPECT_EQ(scan.out, "");
        EXPECT_EQ(scan.err, "");
    }
}

TEST(SfxHeader, ATailOfFalseEndRecordsEndsAtOnce) {
    // 64 KiB of end-record signatures, each with a comment length that fails, and a
    // window of header-shaped bytes that fail their checks.
    std::string tail;
    while (tail.size() < 65535)
        tail += std::string("PK\x05\x06", 4);
    std::string lookalikes;
    while (lookalikes.size() < kSfxWindow)
        lookalikes +=
            std::string("\x60\xEA\x10\x00Rar!\x1A\x07\x00MSCF\0\0\0\0-lh5-7z\xBC\xAF\x27\x1C", 30);
    const std::string bytes = Stub() + lookalikes + tail;
    const auto start = std::chrono::steady_clock::now();
    SfxArchive found;
    EXPECT_EQ(Find(bytes, found), -1);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 2000);
}

TEST(SfxHeader, EachFormatsCheckRefusesADamagedHeader) {
    const std::string stub = Stub();
    // A valid ARJ main header's bytes (made here: basic header of 30 bytes, file type 2).
    std::string basic(30, '\0');
    basic[0] = 30;
    basic[6] = 2;
    const std::string arjHeader =
        std::string("\x60\xEA", 2) + Le16(30) + basic +
        Le32(Crc32(reinterpret_cast<const unsigned char*>(basic.data()), basic.size()));
    std::string damaged = arjHeader;
    damaged[10] ^= 1;
    SfxArchive found;
    ASSERT_EQ(Find(stub + arjHeader, found), 0);
    EXPECT_EQ(found.format, SfxFormat::kArj);
    EXPECT_EQ(Find(stub + damaged, found), -1);
    // A 7z signature header: found by its CRC, refused without.
    const std::string start = std::string(12, '\0') + std::string(20, '\x01');
    std::string seven = std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8) +
                        Le32(Crc32(reinterpret_cast<const unsigned char*>(start.data()) + 12, 20)) +
                        start.substr(12);
    ASSERT_EQ(Find(stub + seven, found), 0);
    EXPECT_EQ(found.format, SfxFormat::kSevenZip);
    seven[20] ^= 1;
    EXPECT_EQ(Find(stub + seven, found), -1);
}

} // namespace
} // namespace tavorn::test
