// The RAR scanner on headers built byte by byte, in memory: RAR 1.5-4 blocks, RAR 5
// headers and their variable-length integers and Unicode names, damaged, cut short and
// claiming more than the file holds.
#include "archive/RarFields.h"
#include "output/FixedTexts.h"
#include "support/MemberLines.h"
#include "support/MemoryPlatform.h"
#include "support/RarBytes.h"

#include <gtest/gtest.h>

namespace tavorn::test {
namespace {

using fuzz::ListArchiveBytes;
using fuzz::Scanner;

const std::string kBad = std::string(texts::kRarRun) + texts::kUnknownHeader + "C:\\IN\\A.ARC'\n";

std::vector<std::string> Names(const std::string& out) {
    std::vector<std::string> names;
    for (const MemberLine& m : MemberLines(out))
        names.push_back(std::string(1, m.mark) + m.name);
    return names;
}

// What a scan of one archive must show: the member names, each after its mark, and
// whether it ends with the bad-header message.
void Expect(const std::string& bytes, const std::vector<std::string>& names, bool bad) {
    fuzz::ScanOutput o = ListArchiveBytes(Scanner::kRar, bytes);
    EXPECT_EQ(Names(o.out), names) << o.out;
    EXPECT_EQ(o.err, bad ? kBad : "");
}

TEST(RarFields, VariableLengthIntegers) {
    struct Case {
        std::string bytes;
        int result;
        std::uint64_t value;
        std::size_t length;
    } cases[] = {
        {std::string(1, '\0'), 0, 0, 1},
        {"\x7F", 0, 127, 1},
        {"\x80\x01", 0, 128, 2},
        {"\xFF\x7F", 0, 16383, 2},
        {"\x80\x80\x01", 0, 16384, 3},
        {std::string("\x80\x00", 2), 0, 0, 2}, // not the shortest form, still read
        {"\x05\x80", 0, 5, 1},                 // bytes after its end are not its
        {std::string(9, '\xFF') + "\x01", 0, UINT64_MAX, 10},
        {std::string(9, '\x80') + "\x02", -1, 0, 0},                // a 65th bit
        {std::string(10, '\x80') + std::string(1, '\0'), -1, 0, 0}, // an eleventh byte
        {"\x80", -1, 0, 0},                                         // cut short
        {"", -1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes));
        std::uint64_t value = 99;
        std::size_t length = 99;
        int result = ReadVint(reinterpret_cast<const unsigned char*>(c.bytes.data()),
                              c.bytes.size(), value, length);
        EXPECT_EQ(result, c.result);
        if (result == 0) {
            EXPECT_EQ(value, c.value);
            EXPECT_EQ(length, c.length);
        }
    }
}

TEST(RarFields, EncodedUnicodeNames) {
    struct Case {
        const char* what;
        std::string oem;
        std::string encoded;
        std::string name; // UTF-8
    } cases[] = {
        // High byte 30h; flags 01 01 10 00: two units 30xxh, one of two bytes, one byte.
        {"all four codes but the run", "????",
         "\x30\x58\x42\x44\x16\x4E"
         "A",
         "\xE3\x81\x82\xE3\x81\x84\xE4\xB8\x96"
         "A"},
        // Flags 11: a run of 1 + 2 units copied from the code-page name.
        {"a run copied", "abc.txt",
         std::string("\x00\xC0\x01", 3) + "\x00"
                                          "\x04",
         "abc"},
        // Flags 11, length 80h: two units high byte 04h and the code-page bytes + 10h.
        {"a corrected run", "\x20\x21", std::string("\x04\xC0\x80\x10", 4), "\xD0\xB0\xD0\xB1"},
        // Two two-byte units: a surrogate pair makes one character.
        {"a surrogate pair", "??", std::string("\x00\xA0\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80"},
        {"a lone surrogate", "?a", std::string("\x00\x80\x3D\xD8", 4) + "a", "?a"},
        {"a zero unit ends the name", "ab",
         std::string("\x00\x00", 2) + "a" + std::string(1, '\0') + "b", "a"},
        {"a run past the code-page name", "ab", std::string("\x00\xC0\x05", 3), "ab"},
        {"a two-byte unit cut short", "a", std::string("\x00\x80\x41", 3), ""},
        {"a flag byte and nothing after it", "a", std::string("\x00\x00", 2), ""},
        {"only the high byte", "a", std::string("\x00", 1), ""},
        {"nothing", "a", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = "old";
        DecodeRarUnicodeName(reinterpret_cast<const unsigned char*>(c.oem.data()), c.oem.size(),
                             reinterpret_cast<const unsigned char*>(c.encoded.data()),
                             c.encoded.size(), name);
        EXPECT_EQ(name, c.name);
    }
}

TEST(RarFields, Crc32OfTheCheckString) {
    EXPECT_EQ(CrcOf("123456789"), 0xCBF43926u);
    EXPECT_EQ(CrcOf(""), 0u);
}

TEST(Rar4Header, MembersNamesAndSizes) {
    Rar4File plain{"README.TXT"};
    Rar4File deep{"SRC\\LIB\\LONGNAME.CPP"};
    Rar4File directory{"SRC\\LIB"};
    directory.flags |= 0x00E0;
    directory.data = "";
    directory.size = 0;
    Rar4File large{"BIG.ISO"};
    large.flags |= 0x0100;
    large.size = 0x123456789ull;
    Rar4File utf8{"caf\xC3\xA9-long-name.txt"};
    utf8.flags |= 0x0200; // no zero byte: UTF-8 alone
    Rar4File comment{"CMT"};
    comment.type = 0x7A; // a service header, not a member
    comment.data = std::string(100, 'c');
    Rar4File cp{"caf\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9.txt"}; // UTF-8 without the flag
    fuzz::ScanOutput o = ListArchiveBytes(
        Scanner::kRar, Rar4Archive({Rar4FileBlock(plain), Rar4FileBlock(comment),
                                    Rar4FileBlock(deep), Rar4FileBlock(directory),
                                    Rar4FileBlock(large), Rar4FileBlock(utf8), Rar4FileBlock(cp)}) +
                           "bytes after the end of the archive");
    EXPECT_EQ(o.err, "");
    std::vector<MemberLine> lines = MemberLines(o.out);
    std::vector<MemberLine> expected = {
        {'*', "README.TXT", 4, "Jun-10-93   9:05p"},
        {'+', "LONGNAME.CPP", 4, "Jun-10-93   9:05p"},
        {'+', "", 0, "Jun-10-93   9:05p"},
        {'*', "BIG.ISO", 0x123456789ull, "Jun-10-93   9:05p"},
        {'*', "caf\xC3\xA9-lon.txt", 4, "Jun-10-93   9:05p"},
        {'*', "caf\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9.txt", 4, "Jun-10-93   9:05p"},
    };
    ASSERT_EQ(lines.size(), expected.size()) << o.out;
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]) << Show(lines[i]);
}

TEST(Rar4Header, UnicodeNameDecodedFromTheEncodedForm) {
    // Code-page name "??.TXT"; encoded: high byte 30h, flags 01 01 11 00, two units
    // 3042h and 3044h, then a run of 2 + 2 from the code-page name (".TXT").
    Rar4File f{std::string("??.TXT\0", 7) + std::string("\x30\x5C\x42\x44\x02", 5)};
    f.flags |= 0x0200;
    Expect(Rar4Archive({Rar4FileBlock(f)}), {"*\xE3\x81\x82\xE3\x81\x84.TXT"}, false);
}

TEST(Rar4Header, EncryptedHeadersListNothing) {
    // Behind an archive header with the password flag every header is encrypted: even
    // bytes that would read as a file header are not taken for one.
    Expect(kRar4Signature + Rar4Main(0x0080) + std::string(64, '\x5A'), {}, true);
    Expect(kRar4Signature + Rar4Main(0x0080) + Rar4FileBlock(Rar4File("GUESS.TXT")) + Rar4End(), {},
           true);
    // Encrypted data alone leaves the names readable.
    Rar4File f{"SECRET.TXT"};
    f.flags |= 0x0004;
    Expect(Rar4Archive({Rar4FileBlock(f)}), {"*SECRET.TXT"}, false);
}

TEST(Rar4Header, DamagedBlocksEndTheScanWithTheMessage) {
    const std::string first = Rar4FileBlock(Rar4File("FIRST.TXT"));
    const std::string last = Rar4FileBlock(Rar4File("LAST.TXT"));
    std::string badCrc = Rar4FileBlock(Rar4File("BAD.TXT"));
    badCrc[0] ^= 1;
    std::string shortHeader = Rar4Block(0x74, 0x8000, Le32(4) + Le32(4) + "\x03");
    Rar4File longName{"NAME.TXT"};
    std::string nameOver = Rar4FileBlock(longName);
    nameOver[7 + 19] = 9; // a name size one past the header
    std::string sizeSix = Rar4Block(0x75, 0, "");
    sizeSix[5] = 6;
    sizeSix[6] = 0;
    Rar4File huge{"HUGE.BIN"};
    huge.flags |= 0x0100;
    huge.packed = INT64_MAX; // past every position a file can have
    struct Case {
        const char* what;
        std::string block;
        std::vector<std::string> names;
    } cases[] = {
        {"header CRC", badCrc, {"*FIRST.TXT"}},
        {"file header shorter than its fields", shortHeader, {"*FIRST.TXT"}},
        {"name past the header", nameOver, {"*FIRST.TXT"}},
        {"header size below 7", sizeSix, {"*FIRST.TXT"}},
        {"packed size past every position", Rar4FileBlock(huge), {"*FIRST.TXT", "*HUGE.BIN"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Expect(kRar4Signature + Rar4Main() + first + c.block + last + Rar4End(), c.names, true);
    }
}

TEST(Rar4Header, OldBlocksAreSkippedByTheirSizes) {
    // An old comment block without data, a recovery record with a data size, an
    // authenticity block whose CRC was never valid.
    std::string authenticity = Rar4Block(0x76, 0, "AV");
    authenticity[0] ^= 0x55;
    Expect(Rar4Archive({Rar4Block(0x75, 0, "comment"), Rar4FileBlock(Rar4File("A.TXT")),
                        Rar4Block(0x78, 0x8000, Le32(5) + "RR") + "12345", authenticity,
                        Rar4FileBlock(Rar4File("B.TXT"))}),
           {"*A.TXT", "*B.TXT"}, false);
}

TEST(Rar4Header, DataPastTheEndIsListedThenTheMessage) {
    // A member whose data the file does not hold is listed, and the scan ends with the
    // message; an archive without an end block (RAR before 2.9) ends quietly.
    Rar4File f("CUT.TXT");
    f.packed = 1000;
    Expect(kRar4Signature + Rar4Main() + Rar4FileBlock(f), {"*CUT.TXT"}, true);
    Rar4File cmt("CMT");
    cmt.type = 0x7A;
    cmt.packed = 1000;
    Expect(kRar4Signature + Rar4Main() + Rar4FileBlock(Rar4File("A.TXT")) + Rar4FileBlock(cmt),
           {"*A.TXT"}, true);
    Expect(kRar4Signature + Rar4Main() + Rar4FileBlock(Rar4File("OLD.TXT")), {"*OLD.TXT"}, false);
}

TEST(Rar4Header, CommentsInsideTheHeadersOfRar15And20) {
    // RAR 1.5-2.x keep the archive comment inside the archive header and a file's comment
    // inside its file header, each as a comment block of its own; the header's CRC
    // covers its fixed fields (and the name) only, the comment block has its own.
    Rar4File commented{"NOTE.TXT"};
    commented.comment = Rar4CommentBlock("a file comment");
    const std::string rest = Rar4FileBlock(Rar4File("A.TXT")) + Rar4FileBlock(commented) +
                             Rar4FileBlock(Rar4File("Z.TXT")) + Rar4End();
    Expect(kRar4Signature + Rar4MainWithComment(Rar4CommentBlock("an archive comment")) + rest,
           {"*A.TXT", "*NOTE.TXT", "*Z.TXT"}, false);
    // The comment's own bytes are no part of the header's CRC; the fixed fields are.
    std::string main = Rar4MainWithComment(Rar4CommentBlock("an archive comment"));
    std::string otherComment = main;
    otherComment[main.size() - 1] ^= 1;
    Expect(kRar4Signature + otherComment + rest, {"*A.TXT", "*NOTE.TXT", "*Z.TXT"}, false);
    std::string badFixed = main;
    badFixed[9] ^= 1; // a reserved byte
    Expect(kRar4Signature + badFixed + rest, {}, true);
    std::string badName = Rar4FileBlock(commented);
    badName[32 + 2] ^= 1; // within the name, which the CRC covers
    Expect(kRar4Signature + main + badName + Rar4End(), {}, true);
    // A header with the comment flag too short for the fields its CRC covers.
    std::string shortMain = Rar4Block(0x73, 0x0002, "");
    Expect(kRar4Signature + shortMain + rest, {}, true);
    Rar4File tooShort{"N.TXT"};
    tooShort.comment = Rar4CommentBlock("c");
    std::string nameOver = Rar4FileBlock(tooShort);
    nameOver[7 + 19] = 0x7F; // a name size past the header
    Expect(kRar4Signature + main + nameOver + Rar4End(), {}, true);
}

TEST(Rar4Header, RepeatedMarkerIsABlockOfItsOwn) {
    // Some writers and repairers leave the marker block twice: the second is a block
    // of its own, passed over like the others; a damaged copy of it is a damaged block.
    const std::string members = Rar4FileBlock(Rar4File("A.TXT")) + Rar4End();
    Expect(kRar4Signature + kRar4Signature + Rar4Main() + members, {"*A.TXT"}, false);
    Expect(kRar4Signature + Rar4Main() + kRar4Signature + members, {"*A.TXT"}, false);
    std::string damaged = kRar4Signature;
    damaged[3] = 'x';
    Expect(kRar4Signature + damaged + Rar4Main() + members, {}, true);
}

TEST(Rar5Header, MembersNamesSizesAndTimes) {
    Rar5File plain{"README.TXT"};
    Rar5File deep{"src/lib/longname.cpp"};
    deep.fileFlags = 0x0004; // no time field: the extra area has it
    deep.extra = Rar5FileTimeRecord(116444736000000000ull + 740000000ull * 10000000ull);
    Rar5File unixTime{"UNIX.TXT"};
    unixTime.fileFlags = 0;
    unixTime.extra = Vint(3) + Vint(2) + "ab" + Rar5UnixTimeRecord(740000000); // a hash first
    Rar5File untimed{"NOTIME.TXT"};
    untimed.fileFlags = 0;
    Rar5File directory{"src/lib"};
    directory.fileFlags = 0x0003;
    directory.data = "";
    directory.size = 0;
    // Nine characters in UTF-8, cut to eight.
    const std::string eight = "\xE6\xBC\xA2\xE5\xAD\x97\xE9\x95\xB7\xE3\x81\x84\xE5\x90\x8D"
                              "\xE5\x89\x8D\xE3\x81\xA7\xE3\x81\x99";
    Rar5File large{eight + "\xE3\x81\xAD.iso"};
    large.size = 0x123456789ABull;
    Rar5File quickOpen{"QO"};
    quickOpen.type = 3; // a service header, not a member
    quickOpen.data = std::string(300, 'q');
    fuzz::ScanOutput o = ListArchiveBytes(
        Scanner::kRar,
        Rar5Archive({Rar5FileHeader(plain), Rar5FileHeader(quickOpen), Rar5FileHeader(deep),
                     Rar5FileHeader(unixTime), Rar5FileHeader(untimed), Rar5FileHeader(directory),
                     Rar5FileHeader(large)}) +
            "bytes after the end of the archive");
    EXPECT_EQ(o.err, "");
    const std::string when = ShownWhen(93, 6, 13, 19, 33);
    std::vector<MemberLine> expected = {
        {'*', "README.TXT", 4, when}, {'+', "longname.cpp", 4, when},
        {'*', "UNIX.TXT", 4, when},   {'*', "NOTIME.TXT", 4, ShownWhen(0, 0, 0, 0, 0)},
        {'+', "", 0, when},           {'*', eight + ".iso", 0x123456789ABull, when},
    };
    std::vector<MemberLine> lines = MemberLines(o.out);
    ASSERT_EQ(lines.size(), expected.size()) << o.out;
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]) << Show(lines[i]);
}

TEST(Rar5Header, EncryptedHeadersListNothing) {
    std::string encryption = Rar5Header(4, 0, Vint(0) + Vint(0) + Vint(15) + std::string(16, 's'));
    Expect(kRar5Signature + encryption + std::string(200, '\x5A'), {}, true);
    Expect(kRar5Signature + encryption + Rar5Main() + Rar5FileHeader(Rar5File("GUESS.TXT")) +
               Rar5End(),
           {}, true);
}

// A RAR 5 header made of `body` (type on), with its size and CRC.
std::string Rar5Raw(const std::string& body) {
    std::string s = Vint(body.size()) + body;
    return Le32(CrcOf(s)) + s;
}

// The fields of a file header without time or CRC: flags, size 4, attributes,
// compression, host OS, the name.
std::string FileFields(const std::string& name) {
    return Vint(0) + Vint(4) + Vint(0x20) + Vint(0) + Vint(0) + Vint(name.size()) + name;
}

TEST(Rar5Header, DamagedHeadersEndTheScanWithTheMessage) {
    const std::string first = Rar5FileHeader(Rar5File("FIRST.TXT"));
    const std::string last = Rar5FileHeader(Rar5File("LAST.TXT"));
    std::string badCrc = Rar5FileHeader(Rar5File("BAD.TXT"));
    badCrc[0] ^= 1;
    // A header size claimed in a file of a few hundred bytes: above the format's bound
    // of 2 MiB, and at the bound but past the file.
    auto claimed = [](std::uint64_t size) {
        std::string s = Vint(size) + Vint(2) + Vint(0);
        return Le32(CrcOf(s)) + s;
    };
    struct Case {
        const char* what;
        std::string header;
        std::vector<std::string> names;
    } cases[] = {
        {"header CRC", badCrc, {"*FIRST.TXT"}},
        {"header size of 2 MiB + 1", claimed(0x200001), {"*FIRST.TXT"}},
        {"header size of 2 MiB past the file", claimed(0x200000), {"*FIRST.TXT"}},
        {"header size in eleven bytes", Le32(0) + std::string(10, '\x80') + "\x01", {"*FIRST.TXT"}},
        {"header size 0", Rar5Raw(""), {"*FIRST.TXT"}},
        {"type cut short", Rar5Raw("\x82"), {"*FIRST.TXT"}},
        {"data size past every position",
         Rar5Raw(Vint(2) + Vint(0x0002) + Vint(UINT64_MAX) + FileFields("HUGE.BIN")),
         {"*FIRST.TXT", "*HUGE.BIN"}},
        {"extra area larger than the header",
         Rar5Raw(Vint(2) + Vint(0x0001) + Vint(200) + FileFields("X.TXT")),
         {"*FIRST.TXT"}},
        {"name past the header",
         Rar5Raw(Vint(2) + Vint(0) + Vint(0) + Vint(4) + Vint(0x20) + Vint(0) + Vint(0) + Vint(50) +
                 "X.TXT"),
         {"*FIRST.TXT"}},
        {"name in the extra area",
         Rar5Raw(Vint(2) + Vint(0x0001) + Vint(3) + Vint(0) + Vint(4) + Vint(0x20) + Vint(0) +
                 Vint(0) + Vint(5) + "X.TXT"),
         {"*FIRST.TXT"}},
        {"time field cut short",
         Rar5Raw(Vint(2) + Vint(0) + Vint(0x0002) + Vint(4) + Vint(0x20) + "\x01\x02"),
         {"*FIRST.TXT"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Expect(kRar5Signature + Rar5Main() + first + c.header + last + Rar5End(), c.names, true);
    }
}

TEST(Rar5Header, DamagedExtraAreaLeavesOutTheTimeOnly) {
    // Records whose sizes run past the area, or that end inside their own fields.
    const std::string extras[] = {
        Vint(50) + Vint(3),
        std::string(1, '\0'),
        Vint(2) + Vint(3) + Vint(2),
        Vint(3) + Vint(3) + Vint(2) + "\x01",
    };
    for (const std::string& extra : extras) {
        Rar5File f{"X.TXT"};
        f.fileFlags = 0;
        f.extra = extra;
        fuzz::ScanOutput o = ListArchiveBytes(Scanner::kRar, Rar5Archive({Rar5FileHeader(f)}));
        EXPECT_EQ(o.err, "");
        std::vector<MemberLine> lines = MemberLines(o.out);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].when, ShownWhen(0, 0, 0, 0, 0));
    }
}

TEST(RarHeader, OtherSignaturesAreNotRead) {
    for (const std::string& bytes :
         {std::string("RE~^ an archive of RAR 1.4"), std::string("Rar!\x1A\x07\x02\x00", 8),
          std::string("Rar!\x1A\x07\x01\x01", 8), std::string("Rar!\x1A\x07", 6),
          std::string("MZ a self-extracting archive") + kRar4Signature + Rar4Main() + Rar4End()}) {
        SCOPED_TRACE(::testing::PrintToString(bytes));
        Expect(bytes, {}, true);
    }
}

// One piece of an archive laid out for the cut test: a header (a member's or not) or
// the data behind one.
struct Piece {
    std::string bytes;
    bool header = true;
    bool member = false;
};

// A member's header and its data as two pieces.
void AddMember(std::vector<Piece>& pieces, const std::string& block, const std::string& data) {
    pieces.push_back({block.substr(0, block.size() - data.size()), true, true});
    if (!data.empty())
        pieces.push_back({data, false, false});
}

TEST(RarHeader, EveryCutOfAnArchiveEndsTheScan) {
    // Cut at every byte: a cut inside a header (the signature included) or before the
    // end of a header's data draws the message, a cut between the end of one block of
    // RAR 1.5-4 after its archive header (or its data) and the next ends the scan quietly,
    // as old writers put no end block; RAR 5 ends every archive with an end header, and
    // every cut draws the message.  Every member whose header is whole is listed.
    Rar4File d{"DIR\\SUB"};
    d.flags |= 0x00E0;
    d.data = "";
    Rar4File u{std::string("?.TXT\0", 6) + std::string("\x30\x40\x42\x02", 4)};
    u.flags |= 0x0200 | 0x0100;
    Rar4File cmt{"CMT"};
    cmt.type = 0x7A;
    std::vector<Piece> rar4 = {{kRar4Signature}, {Rar4Main()}};
    AddMember(rar4, Rar4FileBlock(Rar4File("A.TXT")), "data");
    AddMember(rar4, Rar4FileBlock(d), "");
    rar4.push_back({Rar4FileBlock(cmt).substr(0, Rar4FileBlock(cmt).size() - 4)});
    rar4.push_back({"data", false});
    AddMember(rar4, Rar4FileBlock(u), "data");
    rar4.push_back({Rar4End()});
    Rar5File t{"dir/TIMED.TXT"};
    t.fileFlags = 0;
    t.extra = Rar5FileTimeRecord(130000000000000000ull);
    std::vector<Piece> rar5 = {{kRar5Signature}, {Rar5Main()}};
    AddMember(rar5, Rar5FileHeader(Rar5File("A.TXT")), "data");
    AddMember(rar5, Rar5FileHeader(t), "data");
    rar5.push_back({Rar5End()});
    const std::vector<Piece>& rar5Pieces = rar5;
    for (const std::vector<Piece>* each : {&rar4, &rar5}) {
        const std::vector<Piece>& pieces = *each;
        std::string whole;
        for (const Piece& p : pieces)
            whole += p.bytes;
        for (std::size_t cut = 1; cut < whole.size(); ++cut) {
            SCOPED_TRACE(cut);
            std::size_t at = 0, members = 0;
            bool inside = false;
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                const Piece& p = pieces[i];
                if (cut >= at + p.bytes.size())
                    members += p.member ? 1 : 0;
                else if (cut > at)
                    inside = true;
                // A header whose data is cut off entirely is cut short too.
                if (cut == at + p.bytes.size() && i + 1 < pieces.size() && !pieces[i + 1].header)
                    inside = true;
                at += p.bytes.size();
            }
            const bool rar5 = &pieces == &rar5Pieces;
            const bool beforeBlocks = cut < pieces[0].bytes.size() + pieces[1].bytes.size();
            fuzz::ScanOutput o = ListArchiveBytes(Scanner::kRar, whole.substr(0, cut));
            EXPECT_EQ(o.err, inside || rar5 || beforeBlocks ? kBad : "");
            EXPECT_EQ(MemberLines(o.out).size(), members);
        }
    }
}

} // namespace
} // namespace tavorn::test
