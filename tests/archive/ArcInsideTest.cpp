// The archive reader over a file inside an open image (OpenInside): its extents, out of
// the image's order, read as one file through the buffer, across their edges and the
// buffer's, never past them; the image's handle left open; an empty file absent; a failed
// read a hard error.
#include "archive/ArcStream.h"
#include "support/MemoryPlatform.h"

#include <gtest/gtest.h>

namespace tavorn::test {
namespace {

class ArcInsideTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (std::size_t i = 0; i < 200000; ++i)
            bytes += static_cast<char>((i * 7919) >> 3);
        platform = std::make_unique<fuzz::MemoryPlatform>(
            reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        SetHost(platform.get());
        ASSERT_EQ(whole.Open("C:\\IN\\CD.ISO"), 0);
        // Out of order, one empty, one of a byte, two longer than the buffer.
        const std::pair<std::uint64_t, std::uint64_t> runs[] = {
            {70000, 30000}, {5, 70000}, {150000, 0}, {150000, 1}, {120000, 80000}};
        for (const auto& run : runs) {
            extents.push_back(ArcExtent{expected.size(), run.first, run.second});
            expected += bytes.substr(run.first, run.second);
        }
        part = ArcSource{&whole, extents.data(), extents.size()};
    }
    void TearDown() override {
        whole.Close();
        EXPECT_FALSE(platform->open);
        SetHost(nullptr);
    }

    std::string bytes, expected;
    std::unique_ptr<fuzz::MemoryPlatform> platform;
    ArcStream whole;
    std::vector<ArcExtent> extents;
    ArcSource part{};
};

TEST_F(ArcInsideTest, ReadsItsExtentsAsOneFile) {
    {
        ArcStream stream;
        ASSERT_EQ(stream.OpenInside(part), 0);
        EXPECT_EQ(stream.Size(), expected.size());
        std::string read;
        char chunk[777];
        std::size_t n;
        while ((n = stream.Read(chunk, sizeof chunk)) > 0)
            read.append(chunk, n);
        EXPECT_EQ(read, expected);
        EXPECT_TRUE(stream.Eof());
        EXPECT_FALSE(stream.Bad());
        // Seeks to the edges of every run, and reads and peeks across them.
        for (std::uint64_t at :
             {0ull, 29999ull, 30000ull, 99999ull, 100000ull, 100001ull, 179990ull, 179999ull}) {
            SCOPED_TRACE(at);
            ASSERT_EQ(stream.Seek(at), 0);
            char got[20] = {};
            const std::size_t want = std::min<std::uint64_t>(20, expected.size() - at);
            EXPECT_EQ(stream.Peek(got, 20), want);
            EXPECT_EQ(std::string(got, want), expected.substr(at, want));
            EXPECT_EQ(stream.Read(got, 20), want);
            EXPECT_EQ(std::string(got, want), expected.substr(at, want));
            char direct[20] = {};
            EXPECT_EQ(stream.ReadAt(at, direct, 20), want);
            EXPECT_EQ(std::string(direct, want), expected.substr(at, want));
        }
        // Past its end nothing is read, whatever the whole file holds there.
        ASSERT_EQ(stream.Seek(expected.size()), 0);
        EXPECT_EQ(stream.Get(), -1);
    }
    // The file inside closed; the image still open and read.
    EXPECT_TRUE(platform->open);
    char first;
    EXPECT_EQ(whole.Read(&first, 1), 1u);
}

TEST_F(ArcInsideTest, AnEmptyFileIsAbsentAndAFailedReadIsAHardError) {
    const ArcExtent nothing{0, 100, 0};
    const ArcSource empty{&whole, &nothing, 1};
    ArcStream none;
    EXPECT_EQ(none.OpenInside(empty), -1);
    EXPECT_TRUE(none.Absent());
    EXPECT_FALSE(none.IsOpen());

    platform->failFrom = 120500; // inside the last run
    ArcStream stream;
    ASSERT_EQ(stream.OpenInside(part), 0);
    ASSERT_EQ(stream.Seek(100001), 0);
    char buffer[1000];
    EXPECT_LT(stream.Read(buffer, sizeof buffer), sizeof buffer);
    EXPECT_TRUE(stream.Bad());
}

} // namespace
} // namespace tavorn::test
