// What each LHA header level makes of names, marks, sizes and times, on headers built
// byte by byte, through the real binary.
#include "support/LhaBytes.h"
#include "support/MemberLines.h"
#include "support/RunTavorn.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

namespace tavorn::test {
namespace {

// The given chain replaces the member's whole chain and is not added to it. At level 2 the name
// itself lives in the chain, so a case that calls this must bring its own 0x01 header to have a
// name; one with only a 0x00 header is expected to list as the empty name.
LhaMember WithChain(LhaMember m, std::vector<LhaExtension> chain) {
    m.extensions = chain;
    return m;
}

// Builds the data of a 0x42 extended header: 16 bytes, the packed size first, each number with its
// lowest byte first. 5000000000 is 0x12A05F200 and comes out as 00 F2 05 2A 01 00 00 00.
std::string Sizes64(std::uint64_t packed, std::uint64_t unpacked) {
    std::string bytes;
    for (std::uint64_t v : {packed, unpacked})
        for (int i = 0; i < 8; ++i)
            bytes += static_cast<char>((v >> (8 * i)) & 0xFF);
    return bytes;
}

// One expected line of the listing. The defaults fit a level-0 or level-1 member built without
// further changes. A level-2 row has another time, and because the fields are filled in order it
// must write out the size 4 to reach `when`.
struct Shown {
    char mark;
    std::string name;
    std::uint64_t size = 4;
    std::string when = "Jun-10-93   9:05p";
};

// Members are packed into one archive in this order, and `shown` must hold one row for each listed
// line in the same order. Many cases end with a plain NEXT.TXT: it can only be listed if the size
// and length of the member before it were worked out correctly.
struct Case {
    const char* what;
    std::vector<LhaMember> members;
    std::vector<Shown> shown;
};

// Runs the real binary over a fresh tree that holds a single archive. Standard error must stay
// empty, so only archives that read through to their end mark belong here; damaged ones need a
// check that expects the message.
void CheckListing(const Case& c, const RunOptions& base = RunOptions()) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    tree.File("in/A.LZH", LhaArchive(c.members));
    RunOptions options = base;
    // The tree exists only within this call, so the working directory is set here and whatever
    // `base` held for it is overwritten. The rest of `base`, such as a TZ setting, is kept.
    options.cwd = tree.Root();
    RunResult r = RunTavorn({"-a", "in", kEveryName}, options);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    std::vector<MemberLine> lines = MemberLines(r.out);
    // This has to be ASSERT and not EXPECT: the loop indexes `c.shown` by the number of listed
    // lines, and a surplus line would read past its end.
    ASSERT_EQ(lines.size(), c.shown.size()) << r.out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].mark, c.shown[i].mark) << i;
        EXPECT_EQ(lines[i].name, c.shown[i].name) << i;
        EXPECT_EQ(lines[i].size, c.shown[i].size) << i;
        EXPECT_EQ(lines[i].when, c.shown[i].when) << i;
    }
}

// Sets the two DOS words that levels 0 and 1 carry. They are raw 16-bit values, so a case can also
// pass a date no calendar has, such as month 13.
LhaMember Dated(LhaMember m, std::uint16_t date, std::uint16_t time) {
    m.dosDate = date;
    m.dosTime = time;
    return m;
}

// Sets the level-2 time, which counts seconds from 1970-01-01 UTC and is shown in the zone of TZ,
// unlike the DOS words.
LhaMember Stamped(LhaMember m, std::uint32_t stamp) {
    m.stamp = stamp;
    return m;
}

LhaMember Method(LhaMember m, const char* id) {
    m.method = id;
    return m;
}

// Padding lies after the end of the extended header chain but still belongs to the header, so a
// reader that starts the data where the chain ends would miss the next member.
LhaMember Padded(LhaMember m, int padding) {
    m.padding = padding;
    return m;
}

LhaMember WithArea(LhaMember m, const std::string& area) {
    m.area = area;
    return m;
}

// Overrides the sizes written in the header without touching the data, so the two can disagree on
// purpose. That is how the 64-bit cases plant 32-bit sizes that must not be used.
LhaMember Sized(LhaMember m, std::int64_t packed, std::uint32_t unpacked) {
    m.packed = packed;
    m.unpacked = unpacked;
    return m;
}

// What a level-2 member shows when its stamp is left at 0: the first second of 1970, in UTC.
const char kStamp0[] = "Jan-01-70   0:00a";

TEST(LhaMember, LevelZeroNamesAreThe83CutOfTheLastComponent) {
    std::string deep;
    for (int i = 0; i < 20; ++i)
        deep += "DIR\\";
    // The base name is cut to 8 characters and the extension to 3, with letter case kept:
    // a/b/LongFileName.c becomes LongFile.c. The mark is '+' when a directory part was dropped and
    // '*' otherwise. A path that ends in a separator leaves an empty name. Names with a zero byte
    // are built with an explicit length, since a plain literal would end at that byte.
    const Case cases[] = {
        {"a directory part", {Member(0, "SUBDIR\\README.TXT")}, {{'+', "README.TXT"}}},
        {"a long extension", {Member(0, "LONGNAME.TEXT")}, {{'*', "LONGNAME.TEX"}}},
        {"'/' separators", {Member(0, "a/b/LongFileName.c")}, {{'+', "LongFile.c"}}},
        {"a directory entry",
         {Method(Member(0, "docs/", ""), "-lhd-"), Member(0, "NEXT.TXT")},
         {{'+', "", 0}, {'*', "NEXT.TXT"}}},
        {"a comment after a zero byte",
         {Member(0, std::string("FILE.TXT\0comment here", 21))},
         {{'*', "FILE.TXT"}}},
        {"a stored name of 102 bytes",
         {Member(0, deep + "VERYLONGNAME.EXTENSION")},
         {{'+', "VERYLONG.EXT"}}},
        {"an extension area before the next header",
         {WithArea(Member(0, "FIRST.TXT"), std::string("U\0\0\0\0\x81\xA4\0\0\0\0", 11)),
          Member(0, "SECOND.TXT")},
         {{'*', "FIRST.TXT"}, {'*', "SECOND.TXT"}}},
    };
    for (const Case& c : cases)
        CheckListing(c);
}

TEST(LhaMember, LevelOneNamesAreTheNameFieldWhole) {
    // 200 letters and the five of ".Text" make 205 bytes, far past 8.3, to show that level 1 cuts
    // neither the base name nor the extension.
    std::string longName(200, 'n');
    longName += ".Text";
    // Here the mark comes from the 0x02 directory header alone: DIR\FILE.TXT in the name field is
    // listed whole and still gets '*'. A 0x01 file-name header counts only when the name field is
    // empty.
    const Case cases[] = {
        {"letter case kept", {Member(1, "ReadMe.Text")}, {{'*', "ReadMe.Text"}}},
        {"a path stays in the name", {Member(1, "DIR\\FILE.TXT")}, {{'*', "DIR\\FILE.TXT"}}},
        {"a directory header sets the mark",
         {WithChain(Member(1, "FILE.TXT"), {{0x02, "DIR\xFF"}, {0x00, "ab"}}),
          Member(1, "NEXT.TXT")},
         {{'+', "FILE.TXT"}, {'*', "NEXT.TXT"}}},
        {"name length 0 and a file-name header",
         {WithChain(Member(1, ""), {{0x01, longName}}), Member(1, "NEXT.TXT")},
         {{'*', longName}, {'*', "NEXT.TXT"}}},
        {"a name field wins over a file-name header",
         {WithChain(Member(1, "SHORT.TXT"), {{0x01, "Long Name.Text"}})},
         {{'*', "SHORT.TXT"}}},
        {"a name of 205 bytes", {Member(1, longName)}, {{'*', longName}}},
        {"a comment after a zero byte",
         {Member(1, std::string("NAME.TXT\0remark", 15))},
         {{'*', "NAME.TXT"}}},
        {"a directory entry",
         {Method(WithChain(Member(1, "", ""), {{0x02, "docs\xFF"}}), "-lhd-"),
          Member(1, "NEXT.TXT")},
         {{'+', "", 0}, {'*', "NEXT.TXT"}}},
    };
    for (const Case& c : cases)
        CheckListing(c);
}

TEST(LhaMember, LevelTwoNamesComeFromTheFileNameHeader) {
    // 36 letters and ".TXT" make the 40 characters.
    std::string forty(36, 'x');
    forty += ".TXT";
    // The 227-letter name is chosen for its header size: 26 fixed bytes, 3 for the type and next
    // size of the extended header, and 227 make 256. That is stored as 00 01, so the first byte is
    // zero like an end mark, and a reader that looked at this byte alone would stop before Z.TXT.
    // An empty directory header is still a directory header and gives '+'.
    const Case cases[] = {
        {"a name of 40 characters", {Member(2, forty)}, {{'*', forty, 4, kStamp0}}},
        {"an empty directory header",
         {WithChain(Member(2, "A.TXT"), {{0x01, "A.TXT"}, {0x02, ""}})},
         {{'+', "A.TXT", 4, kStamp0}}},
        {"no file-name header: the empty name, not the previous one",
         {Member(2, "NAMED.TXT"), WithChain(Member(2, ""), {{0x00, "ab"}})},
         {{'*', "NAMED.TXT", 4, kStamp0}, {'*', "", 4, kStamp0}}},
        {"a later file-name header wins",
         {WithChain(Member(2, ""), {{0x01, "FIRST.TXT"}, {0x01, "SECOND.TXT"}})},
         {{'*', "SECOND.TXT", 4, kStamp0}}},
        {"a comment after a zero byte",
         {Member(2, std::string("X.TXT\0note", 10))},
         {{'*', "X.TXT", 4, kStamp0}}},
        {"a total header size of 256 in the middle",
         {Member(2, "A.TXT"), Member(2, std::string(227, 'm')), Member(2, "Z.TXT")},
         {{'*', "A.TXT", 4, kStamp0},
          {'*', std::string(227, 'm'), 4, kStamp0},
          {'*', "Z.TXT", 4, kStamp0}}},
        {"a padded header",
         {Padded(Member(2, "PAD.TXT"), 1), Member(2, "NEXT.TXT")},
         {{'*', "PAD.TXT", 4, kStamp0}, {'*', "NEXT.TXT", 4, kStamp0}}},
    };
    for (const Case& c : cases)
        CheckListing(c);
}

// A Unix symbolic link is stored as the path "name|target" (method -lhd-, no data), cut
// at its last separator like any path, as LHa for UNIX writes it: the member is listed
// under what stands before the first '|', marked by the directories in front of it.
TEST(LhaMember, SymbolicLinksAreListedUnderTheNameBeforeTheBar) {
    // Link members carry no data, hence the listed size 0. At level 2 the name argument is left
    // empty because the chain passed in replaces the one that would hold it.
    auto link = [](int level, const std::string& name, std::vector<LhaExtension> chain) {
        return Method(WithChain(Member(level, name, ""), chain), "-lhd-");
    };
    // Directory headers separate their parts with 0xFF. With d, e, "link|", "a|b" and then c as
    // the file name, the first bar ends the name: "link" is listed, and d and e in front of it
    // give '+'. With "link|" as the first part nothing stands before it, so the mark is '*'. Some
    // literals are split after \xff because a following hex digit such as e or a would be read
    // into the escape.
    const Case cases[] = {
        {"level 0, a target with directories",
         {link(0, "d\\link|/tmp/some/path", {}), Member(0, "NEXT.TXT")},
         {{'+', "link", 0}, {'*', "NEXT.TXT"}}},
        {"level 0, a target in the same directory",
         {link(0, "rel|real.txt", {})},
         {{'*', "rel", 0}}},
        {"level 1, the bar in the directory header",
         {link(1, "path", {{0x02, "d\xfflink|\xfftmp\xffsome\xff"}}), Member(1, "NEXT.TXT")},
         {{'+', "link", 0}, {'*', "NEXT.TXT"}}},
        {"level 1, the bar in the name field", {link(1, "rel|real.txt", {})}, {{'*', "rel", 0}}},
        {"level 2, a link at the top, an absolute target",
         {link(2, "", {{0x02, "link|\xfftmp\xffsome\xff"}, {0x01, "path"}})},
         {{'*', "link", 0, kStamp0}}},
        {"level 2, a link in a directory, a bar in the target too",
         {link(2, "",
               {{0x02, "d\xff"
                       "e\xff"
                       "link|\xff"
                       "a|b\xff"},
                {0x01, "c"}})},
         {{'+', "link", 0, kStamp0}}},
        {"level 2, a target in the same directory",
         {link(2, "", {{0x02, "d\xff"}, {0x01, "rel|real.txt"}})},
         {{'+', "rel", 0, kStamp0}}},
    };
    for (const Case& c : cases)
        CheckListing(c);
}

TEST(LhaMember, SizesAndTimes) {
    const std::uint64_t huge = 5000000000ull;
    const Case cases[] = {
        {"64-bit sizes, level 1",
         {Sized(WithChain(Member(1, "HUGE.BIN", "abc"), {{0x42, Sizes64(3, huge)}}), 0xFFFFFFF0, 7),
          Member(1, "NEXT.TXT")},
         {{'*', "HUGE.BIN", huge}, {'*', "NEXT.TXT"}}},
        {"64-bit sizes, level 2",
         {Sized(WithChain(Member(2, "", "abc"), {{0x01, "HUGE.BIN"}, {0x42, Sizes64(3, huge)}}),
                0xFFFFFFF0, 7),
          Member(2, "NEXT.TXT")},
         {{'*', "HUGE.BIN", huge, kStamp0}, {'*', "NEXT.TXT", 4, kStamp0}}},
        {"DOS words",
         {Dated(Member(0, "A.TXT"), DosDate(2000, 1, 2), DosTime(0, 30))},
         {{'*', "A.TXT", 4, "Jan-02-100   0:30a"}}},
        {"DOS noon and 23:59",
         {Dated(Member(1, "A.TXT"), DosDate(2107, 12, 31), DosTime(12, 0)),
          Dated(Member(1, "B.TXT"), DosDate(1980, 1, 1), DosTime(23, 59))},
         {{'*', "A.TXT", 4, "Dec-31-207  12:00p"}, {'*', "B.TXT", 4, "Jan-01-80  11:59p"}}},
        {"months 0 and 13",
         {Dated(Member(0, "A.TXT"), 0x1A00 | 1, 0),
          Dated(Member(1, "B.TXT"), 0x1A00 | (13 << 5) | 1, 0)},
         {{'*', "A.TXT", 4, "?\?\?-01-93   0:00a"}, {'*', "B.TXT", 4, "?\?\?-01-93   0:00a"}}},
        {"level-2 stamps past 2038",
         {Stamped(Member(2, "A.TXT"), 0x80000000u), Stamped(Member(2, "B.TXT"), 0xFFFFFFFFu)},
         {{'*', "A.TXT", 4, "Jan-19-138   3:14a"}, {'*', "B.TXT", 4, "Feb-07-206   6:28a"}}},
        {"the ids -lh8- and -lh9-",
         {Method(Member(0, "A.TXT"), "-lh8-"), Method(Member(1, "B.TXT"), "-lh9-")},
         {{'*', "A.TXT"}, {'*', "B.TXT"}}},
    };
    for (const Case& c : cases)
        CheckListing(c);
}

// Silence is expected at a zero byte where a header would start, whatever follows it, and when the
// file ends exactly after a member. Any other leftover draws the message, even a single byte. In
// the short-data case the level-1 header takes 27 + 5 = 32 bytes, so 3 of the 10 data bytes
// remain; the member is listed from its header before the gap is met.
TEST(LhaMember, EndOfTheArchive) {
    struct End {
        const char* what;
        std::string bytes;
        std::size_t listed;
        bool bad;
    } ends[] = {
        {"the end mark", LhaArchive({Member(1, "A.TXT")}), 1, false},
        {"no end mark", LhaBytes(Member(1, "A.TXT")), 1, false},
        {"data cut short", LhaBytes(Member(1, "A.TXT", "0123456789")).substr(0, 32 + 3), 1, true},
        {"an end mark and 20 bytes more", LhaArchive({Member(0, "A.TXT")}) + std::string(20, 'z'),
         1, false},
        {"a piece of 20 bytes",
         LhaBytes(Member(0, "A.TXT")) + LhaBytes(Member(0, "B.TXT")).substr(0, 20), 1, true},
        {"a piece of 1 byte", LhaBytes(Member(2, "A.TXT")) + "\x30", 1, true},
        {"a file of 5 zero bytes", std::string(5, '\0'), 0, false},
        {"a file of 5 bytes", "hello", 0, true},
    };
    for (const End& e : ends) {
        SCOPED_TRACE(e.what);
        TempTree tree;
        tree.File("in/A.LZH", e.bytes);
        RunResult r = RunTavorn({"-a", "in", kEveryName}, InDir(tree.Root()));
        // A damaged archive is reported on standard error only; the exit code stays 0.
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(MemberLines(r.out).size(), e.listed);
        EXPECT_EQ(
            r.err,
            e.bad ? "Object 'void SearchLhaObject::Run()' : UNKNOWN archive header 'IN\\A.LZH'\n"
                  : "");
    }
}

// One stamp lies in summer and one in winter, so a fixed offset cannot pass: EST5EDT is 4 hours
// behind UTC in June (21:05 becomes 5:05p) and 5 in January, where 00:30 also falls back to the
// day before. Berlin is 2 hours ahead and then 1.
TEST(LhaMember, LevelTwoStampsFollowTz) {
    struct Zone {
        const char* tz; // null: not set
        const char* first;
        const char* second;
    } zones[] = {
        {nullptr, "Jun-10-93   9:05p", "Jan-02-100   0:30a"},
        {"UTC", "Jun-10-93   9:05p", "Jan-02-100   0:30a"},
        {"EST5EDT", "Jun-10-93   5:05p", "Jan-01-100   7:30p"},
        {"Europe/Berlin", "Jun-10-93  11:05p", "Jan-02-100   1:30a"},
    };
    std::uint32_t june = 739746300;    // 1993-06-10 21:05 UTC
    std::uint32_t january = 946773000; // 2000-01-02 00:30 UTC
    for (const Zone& z : zones) {
        SCOPED_TRACE(z.tz ? z.tz : "TZ not set");
        RunOptions options;
        if (z.tz)
            options.env["TZ"] = z.tz;
        // Levels 0 and 1 hold DOS words, which no zone changes.
        CheckListing({"stamps",
                      {Stamped(Member(2, "A.TXT"), june), Stamped(Member(2, "B.TXT"), january),
                       Member(0, "C.TXT"), Member(1, "D.TXT")},
                      {{'*', "A.TXT", 4, z.first},
                       {'*', "B.TXT", 4, z.second},
                       {'*', "C.TXT"},
                       {'*', "D.TXT"}}},
                     options);
    }
}

TEST(LhaMember, ControlBytesInNamesShowAsQuestionMarksOnATerminal) {
    // The script command runs a program on a pseudo-terminal, which is the only way here to make
    // the binary see a terminal as its output.
    if (Shell("command -v script > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "script is not installed";
    TempTree tree;
    // The literals are split because a hex escape takes every hex digit that follows: \x01
    // directly before B, or \x7F before D, would be read as one larger number.
    tree.File("in/A.LZH", LhaArchive({Member(1, "A\x01"
                                                "B\x1B.TXT"),
                                      Member(2, "C\x7F"
                                                "D.TXT")}));
    // The same listing is made twice, once into a plain file and once through a pseudo-terminal.
    // The status checked below is that of the last command, and -e makes script return the status
    // of the program it ran. The quotes around *.* keep the shell from expanding it.
    tree.File("run.sh", "cd '" + tree.Root() + "' && TZ=UTC '" + TavornBinary() +
                            "' -a -p in '*.*' > pipe.txt; " + "script -qec \"TZ=UTC '" +
                            TavornBinary() + "' -a -p in '*.*'\" /dev/null > tty.txt");
    ASSERT_EQ(Shell("sh '" + tree.Path("run.sh") + "'"), 0);
    // Away from a terminal the control bytes must arrive unchanged, so that another program
    // reading the names gets the real ones.
    EXPECT_EQ(ReadFile(tree.Path("pipe.txt")), "IN\\A.LZH\nA\x01"
                                               "B\x1B.TXT\nC\x7F"
                                               "D.TXT\n");
    // Each control byte becomes one question mark, 0x7F included. The line ends are \r\n because
    // the terminal itself turns each newline into that pair.
    EXPECT_EQ(ReadFile(tree.Path("tty.txt")), "IN\\A.LZH\r\nA?B?.TXT\r\nC?D.TXT\r\n");
}

} // namespace
} // namespace tavorn::test
