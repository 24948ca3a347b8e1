// The bound of what a compressed file may unpack to, at its edge: a gzipped TAR of
// exactly kUnpackFloor bytes lists quietly, one whose end block lies past it ends with the
// bad-header message (scanned in memory, so that nothing but the bound decides; what lies
// after a TAR's end is not read).
#include "archive/UnpackedSource.h"
#include "output/FixedTexts.h"
#include "support/MemoryPlatform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include <zlib.h>

namespace tavorn::test {
namespace {

// A TAR of one member `huge.c` whose data and end blocks fill `total` bytes (zeros after
// the header), gzipped; its packed size is a small part of kUnpackFloor / kUnpackRatio,
// so the floor is its bound.
std::string GzippedTarOf(std::uint64_t total) {
    std::string header(512, '\0');
    std::memcpy(&header[0], "huge.c", 6);
    std::snprintf(&header[100], 8, "%07o", 0644);
    std::snprintf(&header[124], 12, "%011llo", static_cast<unsigned long long>(total - 512 - 1024));
    std::snprintf(&header[136], 12, "%011o", 0u);
    header[156] = '0';
    std::memcpy(&header[257],
                "ustar\0"
                "00",
                8);
    std::memset(&header[148], ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : header)
        sum += c;
    std::snprintf(&header[148], 8, "%06o", sum);
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
    std::string packed;
    std::string zeros(1 << 20, '\0');
    unsigned char out[1 << 16];
    std::uint64_t left = total - 512;
    auto feed = [&](const std::string& piece, std::size_t count, int flush) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
        stream.avail_in = static_cast<uInt>(count);
        do {
            stream.next_out = out;
            stream.avail_out = sizeof out;
            deflate(&stream, flush);
            packed.append(reinterpret_cast<char*>(out), sizeof out - stream.avail_out);
        } while (stream.avail_out == 0);
    };
    feed(header, header.size(), Z_NO_FLUSH);
    while (left > 0) {
        std::size_t n = left < zeros.size() ? static_cast<std::size_t>(left) : zeros.size();
        left -= n;
        feed(zeros, n, left == 0 ? Z_FINISH : Z_NO_FLUSH);
    }
    deflateEnd(&stream);
    EXPECT_LT(packed.size() * kUnpackRatio, kUnpackFloor);
    return packed;
}

TEST(UnpackBound, TheFloorIsTheLastByteAFileMayUnpackTo) {
    const fuzz::ScanOutput within =
        fuzz::ListArchiveBytes(fuzz::Scanner::kTgz, GzippedTarOf(kUnpackFloor));
    EXPECT_EQ(within.err, "");
    EXPECT_NE(within.out.find("huge.c"), std::string::npos) << within.out;
    const fuzz::ScanOutput past =
        fuzz::ListArchiveBytes(fuzz::Scanner::kTgz, GzippedTarOf(kUnpackFloor + 1024));
    EXPECT_EQ(past.err, std::string(texts::kTarRun) + texts::kUnknownHeader + "C:\\IN\\A.ARC" +
                            texts::kSubjectEnd);
    EXPECT_NE(past.out.find("huge.c"), std::string::npos) << past.out;
}

} // namespace
} // namespace tavorn::test
