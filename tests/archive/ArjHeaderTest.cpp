// ARJ headers built byte by byte, well formed and damaged, through the real binary.
#include "archive/Crc32.h"
#include "output/FixedTexts.h"
#include "support/ArchiveScan.h"

#include <gtest/gtest.h>

namespace tavorn::test {
namespace {

using zip::Le16;
using zip::Le32;

// One header as the builder lays it out.
struct ArjEntry {
    std::string path = "FILE.TXT";
    std::string data = "data";
    unsigned char type = 0;            // 0 binary, 1 text, 2 main, 3 directory, 4 and 5 labels
    unsigned char host = 0;            // 0 MS-DOS: DOS words; 2 UNIX: seconds since 1970
    // The date is the high word and the time the low one: 0x1ACA is year 1980 + 13, month 6, day
    // 10, and 0xA8A0 is hour 21, minute 5.
    std::uint32_t time = 0x1ACAA8A0;   // 1993-06-10 21:05 as DOS words
    std::uint32_t original = 0;        // the original size; 0: the data's size
    std::string extra;                 // extra data after the 30 fixed bytes
    std::vector<std::string> extended; // extended headers
    int firstSize = -1;                // when not -1, the fixed-part size the header claims
    int basicSize = -1;                // when not -1, the basic header size it claims
    bool goodCrc = true;
};

// Lays out 30 fixed bytes, counting the size byte itself, then the extra data, the path and two
// zero bytes. firstSize changes only the size the first byte claims, not the layout.
std::string Basic(const ArjEntry& e) {
    std::string b;
    b += static_cast<char>(e.firstSize >= 0 ? e.firstSize : 30 + static_cast<int>(e.extra.size()));
    b += "\x0B\x01";
    b += static_cast<char>(e.host);
    b += '\x10'; // '/' as the separator
    b += '\0';   // stored
    b += static_cast<char>(e.type);
    b += '\0';
    b += Le32(e.time);
    b += Le32(static_cast<std::uint32_t>(e.data.size()));
    b += Le32(e.original ? e.original : static_cast<std::uint32_t>(e.data.size()));
    b += Le32(0) + Le16(0) + Le16(0) + std::string(2, '\0');
    b += e.extra + e.path + '\0' + '\0';
    return b;
}

// Wraps the basic header in its id, size and CRC, then adds the extended headers. The CRC is taken
// over the bytes really built, after a false firstSize has gone in, so a header with a wrong
// fixed-part size still has a matching CRC and has to be refused for the size.
std::string Header(const ArjEntry& e) {
    std::string basic = Basic(e);
    auto crc = [](const std::string& s) {
        return Crc32(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    };
    std::string h = "\x60\xEA";
    h += Le16(static_cast<std::uint16_t>(e.basicSize >= 0 ? e.basicSize
                                                          : static_cast<int>(basic.size())));
    h += basic + Le32(crc(basic) + (e.goodCrc ? 0 : 1));
    // Each extended header carries its own size and CRC. An empty string here would write a zero
    // size, the same two bytes that end the list below.
    for (const std::string& x : e.extended)
        h += Le16(static_cast<std::uint16_t>(x.size())) + x + Le32(crc(x));
    return h + Le16(0);
}

ArjEntry MainHeader() {
    ArjEntry main;
    main.path = "A.ARJ";
    main.type = 2;
    main.data.clear();
    return main;
}

// The header id with a basic header size of zero. The length is given because the literal holds
// zero bytes, and without it the string would stop after two characters.
const std::string kEndMark("\x60\xEA\x00\x00", 4);

// The main header, each member with its data, and the end mark.
std::string Archive(const std::vector<ArjEntry>& members, const std::string& end = kEndMark) {
    std::string bytes = Header(MainHeader());
    for (const ArjEntry& e : members)
        bytes += Header(e) + e.data;
    return bytes + end;
}

ArjEntry Entry(const std::string& path, unsigned char type = 0) {
    ArjEntry e;
    e.path = path;
    e.type = type;
    // A directory has no data behind its header, so both its size fields come out as 0.
    if (type == 3)
        e.data.clear();
    return e;
}

using Case = HeaderCase;

void Check(const Case& c) {
    CheckHeaderCase(c, "A.ARJ", texts::kArjRun);
}

TEST(ArjHeader, FileTypesAndNames) {
    ArjEntry text = Entry("DOCS/NOTE.TXT", 1);
    text.extended = {"an extended header", "another"};
    // Backslashes separate here although the flag byte names '/'; the name is still expected
    // without its directories, its extension cut from TEXT to TEX.
    ArjEntry dos = Entry("DIR\\SUB\\LONGNAME.TEXT");
    // The accented letter takes two bytes but counts as one character, so the eight characters
    // kept before the dot are nine bytes.
    ArjEntry utf8 = Entry("dir/caf\xC3\xA9-au-lait.txt");
    Check({"binary, text with extended headers, directory, a DOS path, a UTF-8 name",
           Archive({Entry("FILE.TXT"), text, Entry("DOCS/DEEP", 3), dos, utf8}),
           {"FILE.TXT", "NOTE.TXT", "", "LONGNAME.TEX", "caf\xC3\xA9-au-.txt"},
           false});
    // Labels name a disk or a chapter, not a file; what follows them is listed.
    Check({"volume and chapter labels are passed over",
           Archive({Entry("VOLUME", 4), Entry("<<<001>>>", 5), Entry("AFTER.DOC")}),
           {"AFTER.DOC"},
           false});
    Check({"an empty archive lists nothing", Archive({}), {}, false});
    Check({"what follows the end mark is not read",
           Archive({Entry("FILE.TXT")}, kEndMark + "trailing bytes \x60\xEA"),
           {"FILE.TXT"},
           false});
}

TEST(ArjHeader, MarksDatesAndSizes) {
    ArjEntry unix = Entry("sub/unix.txt");
    unix.host = 2;
    // Host 2 makes this a count of seconds: 8829 days reach 1994-03-05, and the 51600 seconds left
    // are 14:20. The expected line holds only while the scan runs in UTC.
    unix.time = 762877200; // 1994-03-05 14:20 UTC
    ArjEntry dir = Entry("sub", 3);
    ArjEntry packed = Entry("PACKED.BIN");
    // Far from the 4 bytes of data, so the test tells the original size from the compressed one.
    packed.original = 123456789;
    ArchiveScan scan = ScanArchive("A.ARJ", Archive({Entry("DOS.TXT"), unix, dir, packed}));
    ASSERT_EQ(scan.r.err, "");
    const std::vector<std::string> shown = ShowEach(scan.members);
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "* 'DOS.TXT' 4 " + ShownWhen(93, 6, 10, 21, 5),
                         "+ 'unix.txt' 4 " + ShownWhen(94, 3, 5, 14, 20),
                         "+ '' 0 " + ShownWhen(93, 6, 10, 21, 5),
                         "* 'PACKED.BIN' 123456789 " + ShownWhen(93, 6, 10, 21, 5),
                     }));
}

TEST(ArjHeader, DamagedHeadersEndTheScanWithTheMessage) {
    ArjEntry crc = Entry("SECOND.TXT");
    crc.goodCrc = false;
    ArjEntry tooLarge = Entry("SECOND.TXT");
    tooLarge.basicSize = 2601;
    ArjEntry tooSmall = Entry("SECOND.TXT");
    tooSmall.basicSize = 29;
    ArjEntry shortFixed = Entry("SECOND.TXT");
    shortFixed.firstSize = 29;
    ArjEntry longFixed = Entry("SECOND.TXT");
    // The basic header is 42 bytes here (30 fixed, 10 of name, 2 zeros), so 200 reaches past its
    // end.
    longFixed.firstSize = 200;
    ArjEntry unknownType = Entry("SECOND.TXT", 7);
    ArjEntry secondMain = Entry("SECOND.TXT", 2);
    ArjEntry longData = Entry("SECOND.TXT");
    longData.data = "dat"; // the header says 3 bytes; the archive ends after 2
    // The second header is sound, so its member is expected in the listing along with the message
    // about the missing data.
    std::string cutData = Archive({Entry("FIRST.TXT")}, "") + Header(longData) + "da";
    std::string badExtended = Archive({Entry("FIRST.TXT")}, "") + Header(Entry("SECOND.TXT"));
    // Takes off the zero size that ends the extended headers, so that a claim of 5000 bytes with
    // only five behind it stands in its place. SECOND.TXT is then not expected: a member is listed
    // only once its extended headers have been read.
    badExtended.resize(badExtended.size() - 2);
    badExtended += Le16(5000) + "short";
    const Case cases[] = {
        {"no main header", Header(Entry("FIRST.TXT")) + "data" + kEndMark, {}, true},
        {"bytes in front of the main header", "MZ" + Archive({Entry("FIRST.TXT")}), {}, true},
        {"a header id other than 60 EA",
         Archive({Entry("FIRST.TXT")}, "") + "\x60\xEB" + Header(Entry("SECOND.TXT")).substr(2),
         {"FIRST.TXT"},
         true},
        {"a wrong header CRC", Archive({Entry("FIRST.TXT"), crc}), {"FIRST.TXT"}, true},
        {"a basic header over 2600 bytes",
         Archive({Entry("FIRST.TXT"), tooLarge}),
         {"FIRST.TXT"},
         true},
        {"a basic header under 30 bytes",
         Archive({Entry("FIRST.TXT"), tooSmall}),
         {"FIRST.TXT"},
         true},
        {"a fixed part under 30 bytes",
         Archive({Entry("FIRST.TXT"), shortFixed}),
         {"FIRST.TXT"},
         true},
        {"a fixed part beyond the basic header",
         Archive({Entry("FIRST.TXT"), longFixed}),
         {"FIRST.TXT"},
         true},
        {"a file type ARJ does not have",
         Archive({Entry("FIRST.TXT"), unknownType}),
         {"FIRST.TXT"},
         true},
        {"a second main header", Archive({Entry("FIRST.TXT"), secondMain}), {"FIRST.TXT"}, true},
        {"data running past the end", cutData, {"FIRST.TXT", "SECOND.TXT"}, true},
        {"an extended header running past the end", badExtended, {"FIRST.TXT"}, true},
        {"no end mark", Archive({Entry("FIRST.TXT")}, ""), {"FIRST.TXT"}, true},
    };
    for (const Case& c : cases)
        Check(c);
}

TEST(ArjHeader, ArchiveCutAtEveryByteEndsWithTheMessage) {
    ArjEntry text = Entry("DOCS/NOTE.TXT", 1);
    text.extended = {"x"};
    const std::string whole = Archive({Entry("FILE.TXT"), text, Entry("DOCS", 3)});
    const std::vector<std::string> all = {"FILE.TXT", "NOTE.TXT", ""};
    // Every cut loses at least the last byte of the end mark, without which an archive counts as
    // damaged. At 47 bytes the main header is whole (4 + 37 + 4 + 2), and the message is still
    // expected.
    for (std::size_t length = 1; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        ArchiveScan scan = ScanArchive("A.ARJ", whole.substr(0, length));
        EXPECT_EQ(scan.r.err, BadHeaderLine(texts::kArjRun, "A.ARJ"));
        EXPECT_TRUE(scan.walkWentOn);
        std::vector<std::string> names = MemberNames(scan.members);
        // std::equal below reads as many elements of all as there are names, so this bound must
        // hold first.
        ASSERT_LE(names.size(), all.size());
        EXPECT_TRUE(std::equal(names.begin(), names.end(), all.begin()));
    }
}

} // namespace
} // namespace tavorn::test
