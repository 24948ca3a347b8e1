// TAR headers built byte by byte (ustar, GNU and pax), well formed and damaged, through
// the real binary.
#include "output/FixedTexts.h"
#include "support/ArchiveScan.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace tavorn::test {
namespace {

// One header block as the builder lays it out.
struct TarEntry {
    std::string name = "FILE.TXT";
    std::string data = "data";
    char type = '0';
    std::string prefix;              // the ustar prefix field
    bool gnu = false;                // GNU magic instead of POSIX
    std::uint64_t mtime = 762877200; // 1994-03-05 14:20 UTC
    std::string sizeField;           // when not empty, the 12 bytes of the size field
    std::string extraAt345;          // GNU fields from 345 on (sparse files)
    std::string mtimeField;          // when not empty, the 12 bytes of the time field
    bool goodChecksum = true;
    bool signedChecksum = false; // summed as signed bytes, as older writers did
};

// Yields width - 1 digits, padded with zeros, and a NUL: Octal(0644, 8) is "0000644" and the NUL.
// The value must fit those digits, since a larger one makes the text longer than the field; 12
// bytes hold sizes below 8 GiB.
std::string Octal(std::uint64_t value, std::size_t width) {
    char text[32];
    std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(width - 1),
                  static_cast<unsigned long long>(value));
    return std::string(text) + '\0';
}

// The outer remainder keeps data that already ends on a block boundary, or is empty, from gaining
// a whole block of zeros: 4 bytes get 508, 512 bytes get none.
std::string Padded(const std::string& data) {
    return data + std::string((512 - data.size() % 512) % 512, '\0');
}

std::string Block(const TarEntry& e) {
    std::string b(512, '\0');
    b.replace(0, std::min<std::size_t>(e.name.size(), 100), e.name.substr(0, 100));
    b.replace(100, 8, Octal(0644, 8));
    b.replace(108, 8, Octal(0, 8));
    b.replace(116, 8, Octal(0, 8));
    b.replace(124, 12, e.sizeField.empty() ? Octal(e.data.size(), 12) : e.sizeField);
    b.replace(136, 12, e.mtimeField.empty() ? Octal(e.mtime, 12) : e.mtimeField);
    b[156] = e.type;
    b.replace(257, 8,
              e.gnu ? std::string("ustar  \0", 8)
                    : std::string("ustar\0"
                                  "00",
                                  8));
    if (!e.prefix.empty())
        b.replace(345, e.prefix.size(), e.prefix);
    if (!e.extraAt345.empty())
        b.replace(345, e.extraAt345.size(), e.extraAt345);
    b.replace(148, 8, "        ");
    unsigned sum = 0;
    for (unsigned char c : b)
        sum += e.signedChecksum ? static_cast<unsigned>(static_cast<signed char>(c)) : c;
    b.replace(148, 8, Octal(sum + (e.goodChecksum ? 0 : 1), 7) + ' ');
    return b;
}

// The block of `e` and its data, padded to a block.
std::string Bytes(const TarEntry& e) {
    return Block(e) + Padded(e.data);
}

// Two zero blocks, the usual end of a TAR archive.
const std::string kEnd(1024, '\0');

// Passing another `end` lets a test stop at the end of the file or put other bytes where the next
// header would begin.
std::string Archive(const std::vector<TarEntry>& entries, const std::string& end = kEnd) {
    std::string bytes;
    for (const TarEntry& e : entries)
        bytes += Bytes(e);
    return bytes + end;
}

// Links, directories and labels are given empty data by the tests, so that their size field is
// zero and the next header follows at once.
TarEntry Entry(const std::string& name, char type = '0', const std::string& data = "data") {
    TarEntry e;
    e.name = name;
    e.type = type;
    e.data = data;
    return e;
}

// A pax record "LENGTH key=value\n", LENGTH counting itself.
std::string Record(const std::string& key, const std::string& value) {
    // The blank, the key, the '=', the value and the line feed: everything but the digits of the
    // length.
    std::size_t rest = 1 + key.size() + 1 + value.size() + 1;
    std::size_t length = rest + 1;
    // The digits count themselves, so the length grows until it agrees. For size=1500 the rest is
    // 11; 12 fails, as two digits make 13, and 13 fits.
    while (std::to_string(length).size() + rest != length)
        ++length;
    return std::to_string(length) + ' ' + key + '=' + value + '\n';
}

// Takes raw text rather than keys and values, so that the damaged cases can pass records that
// Record would never build.
TarEntry Pax(const std::string& records) {
    return Entry("PaxHeader/x", 'x', records);
}
// The name travels as the data of an 'L' entry, with its closing NUL counted in the size, and
// applies to the entry after it.
TarEntry LongName(const std::string& name) {
    return Entry("././@LongLink", 'L', name + '\0');
}

using Case = HeaderCase;

void Check(const Case& c) {
    CheckHeaderCase(c, "A.TAR", texts::kTarRun);
}

TEST(TarHeader, NamesOfEachForm) {
    TarEntry prefixed = Entry("name.txt");
    prefixed.prefix = "some/dir";
    TarEntry gnuPrefix = Entry("GNU.TXT");
    gnuPrefix.gnu = true;
    gnuPrefix.extraAt345 = "12345670123"; // GNU keeps times there, not a prefix
    const std::string deep = std::string(150, 'd') + "/" + std::string(120, 'e') + "/LONGNAME.TEXT";
    Check({"ustar prefix, GNU fields, GNU long name, pax path, directories, links",
           Archive({prefixed, gnuPrefix, LongName(deep), Entry("short.txt"),
                    Pax(Record("path", "pax/caf\xC3\xA9-au-lait.txt")), Entry("ignored.txt"),
                    Entry("dir/", '5', ""), Entry("bare-dir", '5', ""), Entry("link.txt", '1', ""),
                    Entry("sym.txt", '2', ""), Entry("fifo", '6', ""), Entry("contig.dat", '7')}),
           {"name.txt", "GNU.TXT", "LONGNAME.TEX", "caf\xC3\xA9-au-.txt", "", "", "link.txt",
            "sym.txt", "fifo", "contig.dat"},
           false});
    // Records for all members, a long link target and a volume label name no file.
    Check({"global pax records, long link targets and volume labels are passed over",
           Archive({Entry("pax_global_header", 'g', Record("comment", "nothing")),
                    Entry("././@LongLink", 'K', std::string(300, 'k') + '\0'),
                    Entry("LABEL", 'V', ""), Entry("after.txt")}),
           {"after.txt"},
           false});
}

TEST(TarHeader, DirectoriesLinksDevicesAndFifosHaveNoData) {
    // A directory, a link, a device or a FIFO has no data behind its header whatever its
    // size field says (nor a pax size): listed with size 0, the next header read next.
    // A checksum summed as signed bytes (older writers) holds as well.
    TarEntry signedSum = Entry("caf\xE9.txt");
    signedSum.signedChecksum = true;
    std::vector<TarEntry> entries = {Entry("FIRST.TXT")};
    for (char type : {'1', '2', '3', '4', '5', '6'}) {
        TarEntry e =
            Entry(type == '5' ? std::string("DIR/") : std::string("TYPE") + type, type, "");
        e.sizeField = Octal(1000, 12);
        entries.insert(entries.end(), {e, Entry("NEXT.TXT")});
    }
    TarEntry paxSized = Entry("PAXLINK", '1', "");
    entries.insert(entries.end(), {Pax(Record("size", "1000")), paxSized, Entry("LAST.TXT")});
    entries.push_back(signedSum);
    ArchiveScan scan = ScanArchive("A.TAR", Archive(entries));
    EXPECT_EQ(scan.r.err, "");
    EXPECT_TRUE(scan.walkWentOn);
    std::vector<std::string> want = {"* 'FIRST.TXT' 4"};
    for (const char* name : {"TYPE1", "TYPE2", "TYPE3", "TYPE4", "", "TYPE6"})
        want.insert(want.end(),
                    {std::string(*name ? "* '" : "+ '") + name + "' 0", "* 'NEXT.TXT' 4"});
    want.insert(want.end(), {"* 'PAXLINK' 0", "* 'LAST.TXT' 4", "* 'caf\xE9.txt' 4"});
    EXPECT_EQ(ShownLines(scan.members), want);
}

TEST(TarHeader, GlobalRecordsApplyToTheMembersAfterThem) {
    // A global header's records hold for every member after it, up to the next global
    // header; a member's own records (and a GNU long name) come before them.
    ArchiveScan scan = ScanArchive(
        "A.TAR", Archive({Entry("pax_global_header", 'g',
                                Record("mtime", "1500000000") + Record("path", "g/glob.txt")),
                          Entry("A.TXT"), Pax(Record("path", "x.txt")), Entry("B.TXT"),
                          LongName("long.txt"), Entry("C.TXT"),
                          Entry("pax_global_header", 'g',
                                Record("mtime", "1600000000") + Record("size", "9") +
                                    Record("comment", "c")),
                          Entry("D.TXT", '0', "123456789"), Pax(Record("mtime", "762877200")),
                          Entry("E.TXT", '0', "123456789")}));
    EXPECT_EQ(scan.r.err, "");
    EXPECT_TRUE(scan.walkWentOn);
    const std::vector<std::string> shown = ShowEach(scan.members);
    const std::string g1 = ShownWhen(117, 7, 14, 2, 40), g2 = ShownWhen(120, 9, 13, 12, 26);
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "+ 'glob.txt' 4 " + g1,
                         "* 'x.txt' 4 " + g1,
                         "* 'long.txt' 4 " + g1,
                         "+ 'glob.txt' 9 " + g2,
                         "+ 'glob.txt' 9 " + ShownWhen(94, 3, 5, 14, 20),
                     }));
}

TEST(TarHeader, DamagedFieldsListedAsGnuTarListsThem) {
    // Where the header's checksum holds, a field that cannot be read does not refuse the
    // member: a time that is no number shows as ???; pax records end at one that is
    // malformed (those before it hold), and a value that is no number is passed over.
    TarEntry badTime = Entry("BADTIME");
    badTime.mtimeField = std::string(12, '9');
    TarEntry hugeTime = Entry("BIGTIME");
    hugeTime.mtimeField = std::string("\x80") + std::string(11, '\x7F');
    const std::string unknown = ShownWhen(0, 0, 0, 0, 0); // ???
    const std::string when = ShownWhen(94, 3, 5, 14, 20);
    struct Row {
        const char* what;
        std::vector<TarEntry> entries;
        std::string shown; // the second member's line
    } rows[] = {
        {"a time that is not octal", {badTime}, "* 'BADTIME' 4 " + unknown},
        {"a base-256 time beyond 64 bits", {hugeTime}, "* 'BIGTIME' 4 " + unknown},
        {"a pax record without its line feed", {Pax("8 path=x"), Entry("N")}, "* 'N' 4 " + when},
        {"a good record, then one without its line feed",
         {Pax(Record("path", "good.txt") + "8 path=x"), Entry("N")},
         "* 'good.txt' 4 " + when},
        {"a pax record longer than the records",
         {Pax("99 path=x\n"), Entry("N")},
         "* 'N' 4 " + when},
        {"a pax record without '='", {Pax("9 pathxx\n"), Entry("N")}, "* 'N' 4 " + when},
        {"a pax length that is no number", {Pax("x8 path=\n"), Entry("N")}, "* 'N' 4 " + when},
        {"a pax size that is no number",
         {Pax(Record("size", "12a") + Record("path", "after.txt")), Entry("N")},
         "* 'after.txt' 4 " + when},
        {"a pax size beyond 64 bits",
         {Pax(Record("size", "99999999999999999999")), Entry("N")},
         "* 'N' 4 " + when},
        {"a pax size past the largest a file can have",
         {Pax(Record("size", "18446744073709551615")), Entry("N")},
         "* 'N' 4 " + when},
        {"a pax time that is no number",
         {Pax(Record("mtime", "12a")), Entry("N")},
         "* 'N' 4 " + unknown},
        {"a pax time with a fraction of 100 digits",
         {Pax(Record("mtime", "1500000000." + std::string(100, '5'))), Entry("N")},
         "* 'N' 4 " + ShownWhen(117, 7, 14, 2, 40)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::vector<TarEntry> entries = {Entry("FIRST.TXT")};
        entries.insert(entries.end(), row.entries.begin(), row.entries.end());
        entries.push_back(Entry("LAST.TXT"));
        ArchiveScan scan = ScanArchive("A.TAR", Archive(entries));
        EXPECT_EQ(scan.r.err, "");
        EXPECT_TRUE(scan.walkWentOn);
        const std::vector<std::string> shown = ShowEach(scan.members);
        EXPECT_EQ(shown, (std::vector<std::string>{"* 'FIRST.TXT' 4 " + when, row.shown,
                                                   "* 'LAST.TXT' 4 " + when}));
    }
}

TEST(TarHeader, SizesAndTimes) {
    TarEntry base256 = Entry("B256.BIN");
    base256.data = std::string(600, 'b');
    base256.sizeField = std::string("\x80\0\0\0\0\0\0\0\0\0\x02\x58", 12); // 600
    // A sparse file: 2 KiB stored of 5,000,000,000 bytes, one more sparse block.
    TarEntry sparse = Entry("SPARSE.BIN", 'S', std::string(2048, 's'));
    sparse.gnu = true;
    std::string gnu(500 - 345, '\0');
    gnu[482 - 345] = 1;
    std::string real = Octal(5000000000ull, 12);
    gnu.replace(483 - 345, 12, real);
    sparse.extraAt345 = gnu;
    std::string sparseBytes = Block(sparse) + std::string(512, '\0') + Padded(sparse.data);
    TarEntry paxSized = Entry("PAXSIZE.BIN", '0', std::string(1500, 'p'));
    paxSized.sizeField = Octal(7, 12); // the record's size wins
    ArchiveScan scan = ScanArchive(
        "A.TAR", Bytes(base256) + sparseBytes +
                     Bytes(Pax(Record("size", "1500") + Record("mtime", "1500000000.25") +
                               Record("comment", std::string(5000, 'c')))) +
                     Bytes(paxSized) + Bytes(Pax(Record("mtime", "-5"))) +
                     Bytes(Entry("EARLY.TXT")) + kEnd);
    ASSERT_EQ(scan.r.err, "");
    const std::vector<std::string> shown = ShowEach(scan.members);
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "* 'B256.BIN' 600 " + ShownWhen(94, 3, 5, 14, 20),
                         "* 'SPARSE.BIN' 5000000000 " + ShownWhen(94, 3, 5, 14, 20),
                         "* 'PAXSIZE.BIN' 1500 " + ShownWhen(117, 7, 14, 2, 40),
                         "* 'EARLY.TXT' 4 " + ShownWhen(70, 1, 1, 0, 0),
                     }));
}

TEST(TarHeader, TheFirstZeroBlockEndsTheArchive) {
    // The garbage is no valid header, so a scanner that read on past the zero block would report
    // it.
    Check({"one zero block, then anything",
           Archive({Entry("FIRST.TXT")}, std::string(512, '\0') + "garbage"),
           {"FIRST.TXT"},
           false});
    Check({"the end of the file where a header would begin",
           Archive({Entry("FIRST.TXT")}, ""),
           {"FIRST.TXT"},
           false});
    Check({"an empty archive", kEnd, {}, false});
}

TEST(TarHeader, DamagedHeadersEndTheScanWithTheMessage) {
    TarEntry badSum = Entry("SECOND.TXT");
    badSum.goodChecksum = false;
    TarEntry badOctal = Entry("SECOND.TXT");
    badOctal.sizeField = std::string("0000000009\0\0", 12);
    TarEntry negative = Entry("SECOND.TXT");
    negative.sizeField = std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFE", 12);
    TarEntry overflow = Entry("SECOND.TXT");
    overflow.sizeField = std::string("\x80\x01\0\0\0\0\0\0\0\0\0\0", 12);
    TarEntry past = Entry("SECOND.TXT");
    past.sizeField = Octal(2048, 12);
    const std::string first = Bytes(Entry("FIRST.TXT"));
    const Case cases[] = {
        {"a wrong checksum", Archive({Entry("FIRST.TXT"), badSum}), {"FIRST.TXT"}, true},
        {"a size that is not octal", Archive({Entry("FIRST.TXT"), badOctal}), {"FIRST.TXT"}, true},
        {"a size below zero", Archive({Entry("FIRST.TXT"), negative}), {"FIRST.TXT"}, true},
        {"a size beyond 64 bits", Archive({Entry("FIRST.TXT"), overflow}), {"FIRST.TXT"}, true},
        {"data running past the end",
         first + Block(past) + std::string(512, 'x'),
         {"FIRST.TXT", "SECOND.TXT"},
         true},
        {"a block cut short",
         first + Block(Entry("SECOND.TXT")).substr(0, 300),
         {"FIRST.TXT"},
         true},
        {"a long name and then the end",
         first + Bytes(LongName("LONG.TXT")) + kEnd,
         {"FIRST.TXT"},
         true},
        {"pax records and then the end of the file",
         first + Bytes(Pax(Record("path", "x"))),
         {"FIRST.TXT"},
         true},
        {"a pax size beyond the archive",
         Archive({Entry("FIRST.TXT"), Pax(Record("size", "100000000000")), Entry("N")}),
         {"FIRST.TXT", "N"},
         true},
    };
    for (const Case& c : cases)
        Check(c);
}

// A long name is kept to its last component once it passes 64 KiB, so that a name of
// any length costs bounded memory; a component longer than that is refused.
TEST(TarHeader, LongNamesOfAnyLengthInBoundedMemory) {
    std::string deep;
    while (deep.size() < 4u << 20)
        deep += "dir/";
    // Longer than the 65536 bytes kept of a name, with no slash inside at which it could be
    // shortened.
    const std::string huge(70000, 'n');
    const Case cases[] = {
        {"a GNU long name of 4 MiB",
         Archive({LongName(deep + "LAST.TXT"), Entry("x")}),
         {"LAST.TXT"},
         false},
        {"a pax path of 4 MiB",
         Archive({Pax(Record("path", deep + "PAX.TXT")), Entry("x")}),
         {"PAX.TXT"},
         false},
        {"a GNU long name whose component passes 64 KiB",
         Archive({Entry("FIRST.TXT"), LongName("d/" + huge), Entry("x")}),
         {"FIRST.TXT"},
         true},
        {"a pax path whose component passes 64 KiB",
         Archive({Entry("FIRST.TXT"), Pax(Record("path", huge)), Entry("x")}),
         {"FIRST.TXT"},
         true},
    };
    for (const Case& c : cases)
        Check(c);
}

// The memory of a run does not grow with the length of a long name.
TEST(TarHeader, LongNameCostsNoMoreMemoryThanAShortOne) {
    if (kSanitizedBuild)
        GTEST_SKIP() << "the sanitizer's shadow memory says nothing of the program's own";
    TempTree tree;
    {
        // Made and dropped before the runs: a child's peak counts the parent's pages.
        std::string deep;
        while (deep.size() < 16u << 20)
            deep += "dir/";
        // Both ways of giving a long name apply to the same member. The pax path wins and ends in
        // a slash, so its last component, and the name shown, is empty.
        tree.File("large/A.TAR",
                  Archive({LongName(deep + "LAST.TXT"), Pax(Record("path", deep)), Entry("x")}));
    }
    tree.File("small/A.TAR", Archive({Entry("x")}));
    RunResult small = RunTavorn({"-e", "-a", "small", kEveryName}, InDir(tree.Root()));
    RunResult large = RunTavorn({"-e", "-a", "large", kEveryName}, InDir(tree.Root()));
    EXPECT_EQ(large.err, "");
    EXPECT_EQ(MemberNames(MemberLines(large.out)), std::vector<std::string>{""});
    // The allowance is 1 MiB while each name takes 16 MiB, so holding even one of them whole would
    // fail.
    EXPECT_LT(large.peakKiB, small.peakKiB + 1024);
}

TEST(TarHeader, ArchiveCutAnywhereNeverReadsPastIt) {
    const std::string whole =
        Archive({LongName(std::string(200, 'l') + "/NAME.TXT"), Entry("FIRST.TXT"),
                 Pax(Record("path", "p/PAX.TXT") + Record("size", "700")),
                 Entry("x", '0', std::string(700, 'z'))});
    // Cuts go byte by byte while they fall within the first eight bytes of a block and otherwise
    // move on by 61, which varies the offset without running the program for every length.
    for (std::size_t length = 1; length < whole.size(); length += length % 512 < 8 ? 1 : 61) {
        SCOPED_TRACE(length);
        ArchiveScan scan = ScanArchive("A.TAR", whole.substr(0, length));
        // A damaged archive must not stop the walk over the other files.
        EXPECT_TRUE(scan.walkWentOn);
        EXPECT_LE(scan.members.size(), 3u);
        // Only a cut at a block boundary after a whole member, or after the first zero
        // block, ends quietly.
        if (length % 512 != 0 && length < whole.size() - 512) {
            EXPECT_EQ(scan.r.err, BadHeaderLine(texts::kTarRun, "A.TAR"));
        }
    }
}

} // namespace
} // namespace tavorn::test
