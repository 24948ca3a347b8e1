// Which names are taken as code page 437, and their letters in UTF-8.
#include "output/NameEncoding.h"
#include "names/Utf8Sequence.h"
#include "output/Utf8.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tavorn {
namespace {

TEST(NameEncoding, OnlyNamesThatAreNotUtf8AreCodePage437) {
    struct {
        std::string name;
        NameEncoding encoding;
    } cases[] = {
        {"README.TXT", NameEncoding::kUtf8},
        {"", NameEncoding::kUtf8},
        {"caf\xc3\xa9.txt", NameEncoding::kUtf8},
        {"\xe6\x97\xa5\xe6\x9c\xac.txt", NameEncoding::kUtf8},
        {"M\x9aLLER.TXT", NameEncoding::kCp437},
        {"caf\x82.txt", NameEncoding::kCp437},
        {"\xc3\xa9 and \x82", NameEncoding::kCp437}, // one byte outside UTF-8 decides
        {"cut \xe6\x97", NameEncoding::kCp437},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LegacyNameEncoding(c.name), c.encoding) << c.name;
}

TEST(NameEncoding, Cp437BytesBecomeTheirLetters) {
    struct {
        std::string name;
        std::string utf8;
    } cases[] = {
        {"M\x9aLLER.TXT", "M\xc3\x9cLLER.TXT"}, // U+00DC
        {"\x80\x81\x82\x84\x8e\x99", "\xc3\x87\xc3\xbc\xc3\xa9\xc3\xa4\xc3\x84\xc3\x96"},
        {"\x9b\x9e\x9f", "\xc2\xa2\xe2\x82\xa7\xc6\x92"}, // U+00A2 U+20A7 U+0192
        {"\xb0\xc4\xcd\xdb", "\xe2\x96\x91\xe2\x94\x80\xe2\x95\x90\xe2\x96\x88"},
        {"\xe1\xe3\xfd\xfe\xff", "\xc3\x9f\xcf\x80\xc2\xb2\xe2\x96\xa0\xc2\xa0"},
        {"a\x1b"
         "b\x7f",
         "a\x1b"
         "b\x7f"}, // below 80h nothing changes
    };
    for (const auto& c : cases)
        EXPECT_EQ(Cp437ToUtf8(c.name), c.utf8) << c.name;
}

// Every byte 80h-FFh is one valid character of its own, none of them a control, and no
// two alike.
TEST(NameEncoding, EveryUpperByteIsADistinctPrintableCharacter) {
    std::set<std::uint32_t> seen;
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
        std::string utf8 = Cp437ToUtf8(std::string(1, static_cast<char>(byte)));
        std::size_t length = Utf8SequenceLength(utf8.data(), utf8.size());
        ASSERT_EQ(length, utf8.size()) << byte;
        std::uint32_t code = Utf8CodePoint(utf8, 0, length);
        EXPECT_GE(code, 0xA0u) << byte;
        EXPECT_TRUE(seen.insert(code).second) << byte;
    }
}

} // namespace
} // namespace tavorn
