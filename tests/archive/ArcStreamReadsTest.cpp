// The bytes the archive reader asks of the host: a scan that seeks over members larger
// than its buffer reads little more than their headers, one over small members and a
// stream read straight on read in whole buffers, each byte once; the listing is the
// archiver's either way.  Counted by the in-memory host.
#include "archive/ArcStream.h"
#include "support/MemoryPlatform.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace tavorn::test {
namespace {

// A TAR of `members` files of `size` bytes each, written by tar.
std::string TarOf(std::size_t members, std::size_t size) {
    TempTree tree;
    const std::string data = Noise(size);
    for (std::size_t i = 0; i < members; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "in/m%04zu.bin", i);
        tree.File(name, data);
    }
    EXPECT_EQ(Shell("cd " + Quoted(tree.Path("in")) + " && tar --format=ustar -cf ../a.tar *"), 0);
    return ReadFile(tree.Path("a.tar"));
}

TEST(ArcStreamReads, ATarScanReadsWhatItsHeadersNeed) {
    struct Case {
        const char* what;
        std::size_t members, size;
        bool sparse; // the members lie further apart than a buffer holds
    };
    const Case cases[] = {
        {"members of 100 KiB", 48, 100 * 1024, true},
        {"members of 200 KiB", 24, 200 * 1024, true},
        {"members of 1000 bytes", 400, 1000, false},
        {"members of 10 KiB", 120, 10 * 1024, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string bytes = TarOf(c.members, c.size);
        ASSERT_GT(bytes.size(), c.members * c.size);
        const fuzz::ScanOutput scan = fuzz::ListArchiveBytes(fuzz::Scanner::kTar, bytes);
        EXPECT_EQ(scan.err, "");
        // Every member listed, in the archive's order.
        for (std::size_t i = 0, at = 0; i < c.members; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "m%04zu.bin", i);
            at = scan.out.find(name, at);
            ASSERT_NE(at, std::string::npos) << name << "\n" << scan.out;
        }
        // Never a byte twice.
        EXPECT_LE(scan.bytesRead, bytes.size());
        if (c.sparse) {
            // The first fill, then a page or two about each header.
            EXPECT_LE(scan.bytesRead, kArcBufferSize + c.members * 8192);
        } else {
            // Read through in whole buffers, as one read of the file would.
            EXPECT_LE(scan.readCalls, bytes.size() / kArcBufferSize + 2);
        }
    }
}

TEST(ArcStreamReads, ReadingOnGrowsToWholeBuffersAndASeekReadsAPage) {
    const std::string bytes = Noise(20 * kArcBufferSize + 123);
    fuzz::MemoryPlatform platform(reinterpret_cast<const unsigned char*>(bytes.data()),
                                  bytes.size());
    SetHost(&platform);
    {
        ArcStream stream;
        ASSERT_EQ(stream.Open("C:\\IN\\A.ARC"), 0);
        std::string read;
        char chunk[777];
        std::size_t n;
        while ((n = stream.Read(chunk, sizeof chunk)) > 0)
            read.append(chunk, n);
        EXPECT_EQ(read, bytes);
        EXPECT_EQ(platform.bytesRead, bytes.size());
        // Whole buffers, and the two reads at the end that find nothing more.
        EXPECT_LE(platform.readCalls, bytes.size() / kArcBufferSize + 3);

        // A seek far off reads the page that holds the bytes asked for, and no more.
        const std::uint64_t at = 7 * kArcBufferSize + 5000;
        platform.bytesRead = platform.readCalls = 0;
        ASSERT_EQ(stream.Seek(at), 0);
        EXPECT_EQ(stream.Get(), static_cast<unsigned char>(bytes[at]));
        EXPECT_EQ(platform.readCalls, 1u);
        EXPECT_LE(platform.bytesRead, std::min<std::size_t>(4096, kArcBufferSize));
        // A seek back into it reads nothing; a peek of a whole buffer gets one.
        ASSERT_EQ(stream.Seek(at - 1), 0);
        EXPECT_EQ(stream.Get(), static_cast<unsigned char>(bytes[at - 1]));
        EXPECT_EQ(platform.readCalls, 1u);
        std::string peeked(kArcBufferSize, '\0');
        EXPECT_EQ(stream.Peek(&peeked[0], peeked.size()), kArcBufferSize);
        EXPECT_EQ(peeked, bytes.substr(at, kArcBufferSize));
        EXPECT_EQ(stream.Tell(), at);
        // A read across a page's edge is one read.
        ASSERT_EQ(stream.Seek(15 * kArcBufferSize + 4090), 0);
        platform.readCalls = 0;
        char across[12];
        EXPECT_EQ(stream.Read(across, sizeof across), sizeof across);
        EXPECT_EQ(std::string(across, sizeof across),
                  bytes.substr(15 * kArcBufferSize + 4090, sizeof across));
        EXPECT_EQ(platform.readCalls, 1u);
    }
    SetHost(nullptr);
}

} // namespace
} // namespace tavorn::test
