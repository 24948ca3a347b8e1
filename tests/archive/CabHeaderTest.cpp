// The CAB scanner on cabinets built byte by byte, in memory: reserved areas, the
// cabinets of a set, the file table, damaged, cut short and claiming more than the file
// holds.
#include "output/FixedTexts.h"
#include "support/CabBytes.h"
#include "support/MemberLines.h"
#include "support/MemoryPlatform.h"

#include <gtest/gtest.h>

namespace tavorn::test {
namespace {

using fuzz::ListArchiveBytes;
using fuzz::Scanner;

const std::string kBad = std::string(texts::kCabRun) + texts::kUnknownHeader + "C:\\IN\\A.ARC'\n";

std::vector<std::string> Names(const std::string& out) {
    std::vector<std::string> names;
    for (const MemberLine& m : MemberLines(out))
        names.push_back(std::string(1, m.mark) + m.name);
    return names;
}

void Expect(const Cabinet& cab, const std::vector<std::string>& names, bool bad) {
    fuzz::ScanOutput o = ListArchiveBytes(Scanner::kCab, CabBytes(cab));
    EXPECT_EQ(Names(o.out), names) << o.out;
    EXPECT_EQ(o.err, bad ? kBad : "");
}

TEST(CabHeader, FileTableNamesSizesTimesAndMarks) {
    Cabinet cab;
    cab.folders = 2;
    cab.files = {
        {"README.TXT", 1234},
        {"SRC\\LIB\\LONGNAME.CPP", 0xFFFFFFFFu, 1, 0x5CD0, 0xAA85},
        {"long file name with spaces.txt", 0},
        // The flag says UTF-8: cut by characters.
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9.txt", 7, 0,
         0x1ACA, 0xA8A0, 0xA1},
        // Without the flag a name in well-formed UTF-8 is taken as such, as in ZIP.
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9.txt", 8},
        {"CP850\x82\x82\x82\x82.TXT", 9},
    };
    fuzz::ScanOutput o = ListArchiveBytes(Scanner::kCab, CabBytes(cab));
    EXPECT_EQ(o.err, "");
    const std::string when = ShownWhen(93, 6, 10, 21, 5);
    const std::string eightE = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
    std::vector<MemberLine> expected = {
        {'*', "README.TXT", 1234, when},
        {'+', "LONGNAME.CPP", 0xFFFFFFFFu, ShownWhen(126, 6, 16, 21, 20)},
        {'*', "long fil.txt", 0, when},
        {'*', eightE + ".txt", 7, when},
        {'*', eightE + ".txt", 8, when},
        {'*', "CP850\x82\x82\x82.TXT", 9, when},
    };
    std::vector<MemberLine> lines = MemberLines(o.out);
    ASSERT_EQ(lines.size(), expected.size()) << o.out;
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]) << Show(lines[i]);
}

TEST(CabHeader, ReservedAreasAndTheCabinetsOfASet) {
    Cabinet cab;
    cab.files = {{"A.TXT"}, {"B.TXT"}};
    for (int reserve : {-1, 0, 1, 255, 60000}) {
        for (bool linked : {false, true}) {
            SCOPED_TRACE(reserve);
            SCOPED_TRACE(linked);
            cab.headerReserve = reserve;
            cab.folderReserve = reserve < 0 ? 0 : reserve % 256;
            cab.dataReserve = 8;
            cab.previous = linked ? "PART1.CAB" : "";
            cab.next = linked ? std::string(255, 'N') : "";
            Expect(cab, {"*A.TXT", "*B.TXT"}, false);
        }
    }
    // Files continued from the previous cabinet, into the next, or both, are listed in
    // this one too.
    cab.headerReserve = -1;
    cab.folderReserve = 0;
    cab.files = {
        {"FROM.TXT", 4, 0xFFFD}, {"HERE.TXT"}, {"BOTH.TXT", 4, 0xFFFF}, {"TO.TXT", 4, 0xFFFE}};
    Expect(cab, {"*FROM.TXT", "*HERE.TXT", "*BOTH.TXT", "*TO.TXT"}, false);
}

TEST(CabHeader, DamagedHeadersAndTablesEndTheScanWithTheMessage) {
    struct Case {
        const char* what;
        Cabinet cab;
        std::vector<std::string> names;
    } cases[4 + 4];
    Cabinet base;
    base.files = {{"FIRST.TXT"}, {"SECOND.TXT"}};
    for (Case& c : cases) {
        c.cab = base;
        c.names = {};
    }
    cases[0].what = "a folder index the table does not hold";
    cases[0].cab.files[1].folder = 1;
    cases[0].names = {"*FIRST.TXT"};
    cases[1].what = "a name of 257 bytes";
    cases[1].cab.files[1].name = std::string(257, 'n');
    cases[1].names = {"*FIRST.TXT"};
    cases[2].what = "more files than the file can hold";
    cases[2].cab.declaredFiles = 65535;
    cases[3].what = "a file table past the end";
    cases[3].cab.filesOffset = 0xFFFFFFF0;
    cases[4].what = "more folders than the file can hold";
    cases[4].cab.declaredFolders = 65535;
    cases[5].what = "a header reserve above 60000";
    cases[5].cab.headerReserve = 60001;
    cases[6].what = "a previous cabinet's name of 257 bytes";
    cases[6].cab.previous = std::string(257, 'p');
    cases[7].what = "one file more than the table holds";
    cases[7].cab.declaredFiles = 3;
    cases[7].cab.files.push_back({"", 0}); // room for the count, but not an entry
    cases[7].cab.files.pop_back();
    cases[7].names = {"*FIRST.TXT", "*SECOND.TXT"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string bytes = CabBytes(c.cab);
        if (std::string(c.what) == "one file more than the table holds")
            bytes += std::string(17, 'x'); // seventeen bytes, without a zero to end a name
        fuzz::ScanOutput o = ListArchiveBytes(Scanner::kCab, bytes);
        EXPECT_EQ(Names(o.out), c.names) << o.out;
        EXPECT_EQ(o.err, kBad);
    }
}

TEST(CabHeader, OtherSignaturesAndEveryCut) {
    fuzz::ScanOutput o = ListArchiveBytes(Scanner::kCab, "ISc(" + std::string(60, '\0'));
    EXPECT_EQ(o.err, kBad);
    EXPECT_EQ(o.out, "");
    // Cut at every byte: the header and tables are checked against the file first, and
    // the cabinet's size against the file's, so every cut draws the message; one in the
    // data lists every member first.
    Cabinet cab;
    cab.files = {{"A.TXT"}, {"DIR\\B.TXT"}};
    cab.headerReserve = 4;
    cab.dataReserve = 2;
    cab.previous = "P.CAB";
    std::string whole = CabBytes(cab);
    const std::size_t dataAt = whole.size() - (8 + 2 + 4);
    for (std::size_t cut = 1; cut < whole.size(); ++cut) {
        SCOPED_TRACE(cut);
        fuzz::ScanOutput c = ListArchiveBytes(Scanner::kCab, whole.substr(0, cut));
        EXPECT_EQ(c.err, kBad);
        // The fixed parts of the entries (17 bytes each with a name's zero) are checked
        // against the file before the first entry is read; names cut short after that.
        if (cut < dataAt)
            EXPECT_LE(MemberLines(c.out).size(), 1u);
        else
            EXPECT_EQ(Names(c.out), (std::vector<std::string>{"*A.TXT", "+B.TXT"}));
    }
}

// The header's version and sizes: a version other than 1.3, a cabinet smaller than its
// tables, a file table out of place are damage, and nothing is listed; a cabinet or a
// folder's data reaching past the end of the file is a cut, and the members are listed
// before the message.  A file longer than the cabinet it holds lists quietly.
TEST(CabHeader, VersionAndSizeFields) {
    Cabinet base;
    base.folders = 2;
    base.files = {{"FIRST.TXT"}, {"SECOND.TXT", 4, 1}};
    const std::size_t size = CabBytes(base).size();
    const std::vector<std::string> both = {"*FIRST.TXT", "*SECOND.TXT"};
    struct Case {
        const char* what;
        void (*change)(Cabinet&, std::size_t size);
        std::vector<std::string> names;
        bool bad;
        std::string tail; // bytes after the cabinet
    } cases[] = {
        {"a sound cabinet", [](Cabinet&, std::size_t) {}, both, false, ""},
        {"bytes after the cabinet", [](Cabinet&, std::size_t) {}, both, false, "trailing"},
        {"version 1.2", [](Cabinet& c, std::size_t) { c.versionMinor = 2; }, {}, true, ""},
        {"version 2.3", [](Cabinet& c, std::size_t) { c.versionMajor = 2; }, {}, true, ""},
        {"version 0.0",
         [](Cabinet& c, std::size_t) { c.versionMajor = c.versionMinor = 0; },
         {},
         true,
         ""},
        {"a cabinet size far past the end",
         [](Cabinet& c, std::size_t) { c.declaredSize = 0x92929292; }, both, true, ""},
        {"a cabinet size one past the end",
         [](Cabinet& c, std::size_t s) { c.declaredSize = s + 1; }, both, true, ""},
        {"a cabinet size smaller than its header",
         [](Cabinet& c, std::size_t) { c.declaredSize = 30; },
         {},
         true,
         ""},
        {"a cabinet size that ends inside the file table",
         [](Cabinet& c, std::size_t) { c.declaredSize = 36 + 2 * 8 + 20; },
         {},
         true,
         ""},
        {"a cabinet size that ends before the data",
         [](Cabinet& c, std::size_t s) { c.declaredSize = s - 12; }, both, true, ""},
        {"a file table over the folder table",
         [](Cabinet& c, std::size_t) { c.filesOffset = 36; },
         {},
         true,
         ""},
        {"a file table past the cabinet's size",
         [](Cabinet& c, std::size_t s) {
             c.filesOffset = s - 4;
             c.declaredSize = s - 8;
         },
         {},
         true,
         ""},
        {"a folder's data past the end of the file",
         [](Cabinet& c, std::size_t s) { c.firstData = s + 100; }, both, true, ""},
        {"a folder's data block cut in its header",
         [](Cabinet& c, std::size_t s) { c.firstData = s - 4; }, both, true, ""},
        {"a folder's data far past the end",
         [](Cabinet& c, std::size_t) { c.firstData = 0xFFFFFFF0; }, both, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Cabinet cab = base;
        c.change(cab, size);
        fuzz::ScanOutput o = ListArchiveBytes(Scanner::kCab, CabBytes(cab) + c.tail);
        EXPECT_EQ(Names(o.out), c.names) << o.out;
        EXPECT_EQ(o.err, c.bad ? kBad : "");
    }
}

} // namespace
} // namespace tavorn::test
