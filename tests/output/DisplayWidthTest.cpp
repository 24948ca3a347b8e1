// Terminal cells of names: wide East Asian characters take two, marks and zero-width
// characters none, bytes outside UTF-8 one each; and the name column padded by them.
#include "output/DisplayWidth.h"
#include "output/ListingLine.h"

#include <gtest/gtest.h>

#include <string>

namespace tavorn {
namespace {

struct Cells {
    const char* what;
    std::string text;
    std::size_t cells;
};

const Cells kCells[] = {
    {"empty", "", 0},
    {"ASCII, controls included", "readme.txt\x1b\x7f", 12},
    {"precomposed e acute", "caf\xc3\xa9.txt", 8},
    // Beyond the first eight bytes, and in the bytes after the last whole eight.
    {"e acute in the second eight bytes", "longer_name_\xc3\xa9.txt", 17},
    {"e acute after sixteen bytes", "sixteen_bytes_ab\xc3\xa9", 17},
    {"e and a combining acute", "cafe\xcc\x81.txt", 8},
    {"two CJK ideographs", "\xe6\x97\xa5\xe6\x9c\xac.txt", 8},
    {"fullwidth A", "\xef\xbc\xa1", 2},
    {"halfwidth katakana", "\xef\xbd\xb6", 1},
    {"Hangul syllable", "\xea\xb0\x80", 2},
    {"Hangul lead, vowel and final jamo", "\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8", 2},
    {"emoji", "\xf0\x9f\x98\x80", 2},
    {"zero width space and joiner",
     "a\xe2\x80\x8b\xe2\x80\x8d"
     "b",
     2},
    {"soft hyphen takes a cell", "\xc2\xad", 1},
    {"enclosing mark", "1\xe2\x83\xa3", 1},
    {"unassigned code point of the CJK extension B block", "\xf0\xaa\x9b\x9e", 2},
    {"box drawing (CP437 letters in UTF-8)", "\xe2\x94\x80\xe2\x95\x90", 2},
    {"C1 control in UTF-8 (shown as '?')", "\xc2\x9b", 1},
    {"lone bytes, one cell each", "M\x9aLLER.TXT", 10},
    {"a cut sequence is two lone bytes", "\xe6\x97", 2},
    {"surrogate bytes are lone bytes", "\xed\xa0\x80", 3},
    {"overlong slash", "\xc0\xaf", 2},
};

TEST(DisplayWidth, CellsOfUnicodeTextFromTheBuiltInTable) {
    for (const Cells& c : kCells)
        EXPECT_EQ(DisplayWidth(c.text), c.cells) << c.what;
}

TEST(DisplayWidth, CodePointsAtTheEdgesOfTheTableRanges) {
    struct {
        std::uint32_t codePoint;
        int cells;
    } cases[] = {
        {0x0000, 1},  {0x02FF, 1},  {0x0300, 0},  {0x036F, 0},   {0x0370, 1},  {0x10FF, 1},
        {0x1100, 2},  {0x115F, 2},  {0x1160, 0},  {0x11FF, 0},   {0x1200, 1},  {0x3040, 1},
        {0x3041, 2},  {0x4E00, 2},  {0x9FFF, 2},  {0xAC00, 2},   {0xD7A3, 2},  {0xD7A4, 1},
        {0xD7B0, 0},  {0xFEFF, 0},  {0xFF60, 2},  {0xFF61, 1},   {0x1F600, 2}, {0x20000, 2},
        {0x3FFFD, 2}, {0x3FFFE, 1}, {0xE0001, 0}, {0x10FFFF, 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CodePointCells(c.codePoint), c.cells) << std::hex << c.codePoint;
}

// The name column is padded to its width in cells, so the columns after it line up;
// ASCII stays byte for byte, and a name wider than the column pushes the rest right.
TEST(DisplayWidth, NameColumnIsPaddedByCells) {
    struct {
        std::string name;
        std::size_t blanks;
    } cases[] = {
        {"plain.txt", 3},
        {"caf\xc3\xa9.txt", 4},
        {"cafe\xcc\x81.txt", 4},
        {"\xe6\x97\xa5\xe6\x9c\xac.txt", 4},
        {"M\x9aLLER.TXT", 2},
        {"twelve chars", 0},
        {"\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5\xe6\x97\xa5", 0},
    };
    for (const auto& c : cases) {
        std::string line = "> ";
        AppendPadded(line, c.name, 12);
        EXPECT_EQ(line, "> " + c.name + std::string(c.blanks, ' ')) << c.name;
    }
}

} // namespace
} // namespace tavorn
