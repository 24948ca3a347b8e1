// The word operations, each against the bytes it stands for.
#include "names/WordOps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace tavorn {
namespace {

// Eight bytes written as text, "." for a zero byte.
std::uint64_t Word(const char (&bytes)[9]) {
    char raw[8];
    for (int k = 0; k < 8; ++k)
        raw[k] = bytes[k] == '.' ? '\0' : bytes[k];
    return LoadWord(raw);
}

TEST(WordOps, LoadsAndStoresInMemoryOrder) {
    const char bytes[16] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L'};
    EXPECT_EQ(LoadWord(bytes), 0x4847464544434241ull);
    EXPECT_EQ(ByteOfWord(LoadWord(bytes), 0), 'A');
    EXPECT_EQ(ByteOfWord(LoadWord(bytes), 7), 'H');
    EXPECT_EQ(LoadWord(bytes), ByteInWord('A', 0) | ByteInWord('B', 1) | ByteInWord('C', 2) |
                                   ByteInWord('D', 3) | ByteInWord('E', 4) | ByteInWord('F', 5) |
                                   ByteInWord('G', 6) | ByteInWord('H', 7));
    char stored[9] = {};
    StoreWord(stored, LoadWord(bytes + 1));
    EXPECT_STREQ(stored, "BCDEFGHI");
    EXPECT_EQ(EveryByte('~'), LoadWord("~~~~~~~~"));
    // The comparable loads order numbers as memcmp orders the bytes.
    EXPECT_EQ(LoadComparableWord(bytes), 0x4142434445464748ull);
    EXPECT_EQ(LoadComparableHalf(bytes + 8), 0x494A4B4Cu);
    EXPECT_LT(LoadComparableWord("AB\xff\xff\xff\xff\xff\xff"),
              LoadComparableWord("AC\0\0\0\0\0\0"));
}

TEST(WordOps, FirstBytesMasksTheLeadingBytes) {
    for (std::size_t n = 0; n <= 8; ++n) {
        char kept[8] = {};
        std::memcpy(kept, "ABCDEFGH", n);
        EXPECT_EQ(LoadWord("ABCDEFGH") & FirstBytes(n), LoadWord(kept)) << n;
    }
}

// Each row: eight bytes, then what each test says of their zero bytes.
TEST(WordOps, ZeroBytesAreFoundExactly) {
    struct {
        const char bytes[9];
        std::uint64_t marks;
        std::size_t first, last; // 8: none
    } cases[] = {
        {"ABCDEFGH", 0, 8, 8},
        {"........", kEveryByteHigh, 0, 7},
        {".BCDEFGH", 0x80, 0, 0},
        {"ABCDEFG.", 0x8000000000000000ull, 7, 7},
        {"ABC.....", 0x8080808080000000ull, 3, 7},
        // A byte 01h above a zero byte fools the quick test's marks, never these.
        {"A.\x01"
         "CDEFG",
         0x8000, 1, 1},
        {".\x01.\x01\x01\x01\x01\x01", 0x800080, 0, 2},
        // Bytes with the high bit set are no zero bytes.
        {"\x80\xff\x80.\xfe\x81\x80\x80", 0x80000000, 3, 3},
    };
    for (const auto& c : cases) {
        const std::uint64_t word = Word(c.bytes);
        EXPECT_EQ(ZeroByteMarks(word), c.marks) << c.bytes;
        EXPECT_EQ(HasZeroByte(word), c.marks != 0) << c.bytes;
        if (c.marks == 0)
            continue;
        EXPECT_EQ(FirstMarked(c.marks), c.first) << c.bytes;
        EXPECT_EQ(FirstZeroByte(word), c.first) << c.bytes;
        EXPECT_EQ(LastMarked(c.marks), c.last) << c.bytes;
    }
}

TEST(WordOps, JoinWordsPutsTheSecondBehindTheFirst) {
    const std::uint64_t second = LoadWord("\x2eTXT\0\0\0\0");
    for (std::size_t length = 0; length <= 8; ++length) {
        const std::uint64_t first = LoadWord("ABCDEFGH") & FirstBytes(length);
        std::uint64_t low, high;
        JoinWords(first, length, second, low, high);
        char joined[16];
        StoreWord(joined, low);
        StoreWord(joined + 8, high);
        const std::string expected = std::string("ABCDEFGH", length) + ".TXT";
        EXPECT_EQ(std::string(joined, 16), expected + std::string(16 - expected.size(), '\0'))
            << length;
    }
    // What does not fit in 16 bytes is dropped.
    std::uint64_t low, high;
    JoinWords(LoadWord("ABCDEFG\0"), 7, LoadWord("12345678"), low, high);
    EXPECT_EQ(low, LoadWord("ABCDEFG1"));
    EXPECT_EQ(high, LoadWord("2345678\0"));
}

} // namespace
} // namespace tavorn
