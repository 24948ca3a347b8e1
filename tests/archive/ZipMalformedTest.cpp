// ZIP archives built byte by byte, damaged and odd ones among them, scanned through the
// real binary: what is listed, and whether the scan ends with the bad-header message.
#include "support/MemberLines.h"
#include "support/RunTavorn.h"
#include "support/TempTree.h"
#include "support/ZipBytes.h"

#include <gtest/gtest.h>

namespace tavorn::test {
namespace {

using namespace zip;

// Compared with the whole error output, so an archive that should match it has to be stored as
// arc/test.zip; the message shows that path in upper case with a backslash.
const char kBadHeader[] =
    "Object 'void SearchZipObject::Run()' : UNKNOWN archive header 'ARC\\TEST.ZIP'\n";
// The time column expected of members whose dosDate and dosTime are left at the values ZipMember
// starts with. MemberLine equality includes this column, so a change of those defaults has to be
// made here too.
const char kWhen[] = "Jun-10-93   9:05p";

// Sets the name and data only and leaves the rest of the header at ZipMember's defaults. Cases
// that need a damaged or unusual header overwrite single fields of the result before it is turned
// into bytes.
ZipMember Plain(const std::string& name, const std::string& data) {
    ZipMember m;
    m.name = name;
    m.data = data;
    return m;
}

// A member whose sizes follow its data, as streaming writers leave them.
ZipMember Streamed(const std::string& name, const std::string& data, bool signature, bool wide) {
    // The data has to be in place before Descriptor runs, since the descriptor is built from the
    // member. Bit 3 of the flags (value 8) is ZIP's mark that CRC and sizes come after the data.
    ZipMember m = Plain(name, data);
    m.flags = 8;
    m.descriptor = Descriptor(m, signature, wide);
    return m;
}

// One archive and what its scan must give. The two expectations are independent: a damaged archive
// still lists the members met before the damage, so `listed` may be filled while `badHeader` is
// true.
struct ScanCase {
    const char* what;
    std::string bytes;
    std::vector<MemberLine> listed;
    bool badHeader;
};

// Builds the expected line with the default time. The mark is '+' for a stored name with a
// directory part and '*' for one without; `name` is the shortened final component, not the stored
// path.
MemberLine Line(char mark, const std::string& name, std::uint64_t size) {
    return {mark, name, size, kWhen};
}

std::vector<ScanCase> ScanCases() {
    ZipMember a = Plain("a.txt", "alpha");
    ZipMember b = Plain("dir/b.txt", "bravo!");
    // Two intact members with no central directory behind them, so that a case can cut the bytes
    // or append a record of its own and decide alone how the archive ends.
    std::string ab = LocalHeadersOnly({a, b});
    MemberLine la = Line('*', "a.txt", 5), lb = Line('+', "b.txt", 6);

    ZipMember cutName = Plain("cut-name.txt", "");
    // A local header has 30 fixed bytes before the name. Keeping 4 more leaves "cut-" of a name
    // whose declared length is 12, so the file ends inside the name.
    std::string cutNameBytes = LocalBytes(cutName).substr(0, 30 + 4);
    ZipMember cutExtra = Plain("x.txt", "");
    cutExtra.extra = std::string(40, 'E');
    // Keeps the 30 fixed bytes, the 5 of "x.txt" and 10 of the 40 extra bytes, so the name is
    // complete but the extra field is not. Such a member is not listed.
    std::string cutExtraBytes = LocalBytes(cutExtra).substr(0, 30 + 5 + 10);

    ZipMember pastEnd = Plain("past.end", "");
    // Declares a million bytes of data where none are stored. The header itself is complete, so
    // the member is listed with that size, and only the step to the next header fails.
    pastEnd.packedField = 1000000;
    ZipMember huge = Plain("huge.bin", "");
    huge.packedField = 0xFFFFFFFF; // no zip64 field: 4 GiB of data, past the end
    ZipMember wraps = Plain("wraps.bin", "");
    wraps.packedField = wraps.unpackedField = 0xFFFFFFFF;
    // The packed size is 2^64 - 16. The data starts more than 16 bytes into the file, so an
    // unchecked 64-bit sum would wrap to a small offset inside the archive and the scan could read
    // old bytes again.
    wraps.extra = Zip64Extra(5, 0xFFFFFFFFFFFFFFF0ull); // a target past 2^64
    ZipMember beyond = wraps;
    // 2^63 is one more than the largest signed 64-bit file offset. The member is a copy of
    // `wraps`, which is why its case expects the name wraps.bin.
    beyond.extra = Zip64Extra(5, 0x8000000000000000ull); // a target no file can have

    ZipMember big = Plain("big.iso", "abc");
    big.packedField = big.unpackedField = 0xFFFFFFFF;
    // The first value is the unpacked size, which is listed; the second is the packed size and
    // matches the three bytes "abc", so the scan can step from them to the next header.
    big.extra = Zip64Extra(5000000000ull, 3);
    ZipMember bigUnpackedOnly = Plain("part.iso", "abc");
    bigUnpackedOnly.unpackedField = 0xFFFFFFFF;
    bigUnpackedOnly.packedField = 3;
    // A zip64 field holds only the sizes whose header field is FFFFFFFF. Here that is the unpacked
    // one, so the block is 8 bytes long and the packed size of 3 must come from the header;
    // expecting both values would read past the block.
    bigUnpackedOnly.extra = Le16(1) + Le16(8) + Le64(6000000000ull);

    // 126 bytes in all, with the final component at the very end: a reader that kept only the
    // start of the name would lose it. The expected cut to eight and three characters is
    // "Final_Co.mar".
    std::string longName =
        std::string(70, 'd') + "/" + std::string(30, 'e') + "/Final_Component.markdown";
    std::string longFlat = std::string(95, 'f') + ".text";

    ZipMember timeStamped = Plain("stamp.txt", "s");
    // Two well-formed blocks of id, length and data, 9 and 15 bytes long. The scan has to step
    // over these 24 bytes as well as the name to find the single data byte and the header after
    // it.
    timeStamped.extra = Le16(0x5455) + Le16(5) + std::string("\x01\x00\x00\x00\x00", 5) +
                        Le16(0x7875) + Le16(11) + std::string(11, '\0');

    // Used without a central directory, so nothing supplies the sizes: the member is listed with
    // 0, the scan looks for the next header where "zzz" begins, and the member behind it is not
    // reached.
    ZipMember noDirectory = Streamed("nodir.txt", "zzz", true, false);
    ZipMember encryptedStyle = noDirectory;
    // With the packed size known from the header, the scan can pass the data and the descriptor
    // without a directory, so the member after it is listed too.
    encryptedStyle.packedField = 3; // sizes in the header as well as in the descriptor
    ZipMember crcLooksLikeSignature = Streamed("crc.txt", "ccc", false, false);
    // A 12-byte descriptor without signature, whose CRC happens to equal the signature bytes.
    // Taking those four bytes for a signature would make the descriptor 16 bytes long and put the
    // next header 4 bytes too far on.
    crcLooksLikeSignature.descriptor = std::string("PK\x07\x08", 4) + Le32(3) + Le32(3);

    std::string endRecord = EndRecord(0, 0, 0);
    // Members are listed from their headers, before their data is passed: cutting 3 bytes from
    // `ab` leaves "bra" of "bravo!", yet b.txt is expected with its full size of 6. The same cut
    // behind a leading spanning marker must give no message.
    return {
        {"a complete archive ends at the central directory", ZipArchive({a, b}), {la, lb}, false},
        // An archive that ends before its central directory, or in a member's data or
        // header, was cut short: the members before the cut, then the message.
        {"no central directory after the last member", ab, {la, lb}, true},
        {"the last member's data cut short", ab.substr(0, ab.size() - 3), {la, lb}, true},
        {"a file of fewer than 30 bytes", "PK\x03\x04 short", {}, true},
        {"a local header cut short", ab + "PK\x03\x04 short", {la, lb}, true},
        {"a central directory's signature cut short", ab + "PK\x01", {la, lb}, true},
        {"the end record alone", endRecord, {}, false},
        {"an empty archive with a comment", EndRecord(0, 0, 0, "8 bytes!"), {}, false},
        {"an end record after the members",
         ab + EndRecord(2, 0, 0, "comment of 10"),
         {la, lb},
         false},
        {"a zip64 end record", ab + "PK\x06\x06" + std::string(60, '\0'), {la, lb}, false},
        {"a zip64 end locator", ab + "PK\x06\x07" + std::string(60, '\0'), {la, lb}, false},
        {"a digital signature", ab + "PK\x05\x05" + std::string(60, '\0'), {la, lb}, false},
        {"archive extra data", ab + "PK\x06\x08" + std::string(60, '\0'), {la, lb}, false},
        {"a spanning marker at the first byte", "PK\x07\x08" + ZipArchive({a, b}), {la, lb}, false},
        // The first disk of a spanned set ends where the writer began the next one.
        {"the first disk of a spanned set",
         "PK\x07\x08" + ab.substr(0, ab.size() - 3),
         {la, lb},
         false},
        {"a temporary spanning marker at the first byte", "PK00" + ZipArchive({a}), {la}, false},
        {"a temporary spanning marker, no central directory", "PK00" + ab, {la, lb}, true},
        {"a spanning marker behind a member",
         LocalBytes(a) + "PK\x07\x08" + LocalBytes(b),
         {la},
         true},
        {"two spanning markers", "PK\x07\x08PK\x07\x08" + ZipArchive({a}), {}, true},
        {"data in front of the first header", std::string(40, '#') + ZipArchive({a}), {}, true},
        {"a wrong signature after a member",
         LocalBytes(a) + "PK\x03\x05" + LocalBytes(b).substr(4),
         {la},
         true},
        {"a name cut off by the end of the file", LocalBytes(a) + cutNameBytes, {la}, true},
        {"an extra field cut off by the end of the file",
         LocalBytes(a) + cutExtraBytes,
         {la},
         true},
        {"a name length past the end",
         LocalBytes(a) + LocalBytes([] {
             ZipMember m = Plain("n.txt", "");
             // The stored name has 5 bytes but the header claims 65535, more than the file has
             // left, so the name cannot be read and the member is not listed.
             m.nameLength = 0xFFFF;
             return m;
         }()),
         {la},
         true},
        {"a size reaching past the end",
         LocalBytes(a) + LocalBytes(pastEnd) + LocalBytes(b),
         {la, Line('*', "past.end", 1000000)},
         true},
        {"a size of FFFFFFFF without a zip64 field",
         LocalBytes(huge) + LocalBytes(b),
         {Line('*', "huge.bin", 0xFFFFFFFF)},
         true},
        {"a size that would wrap the position",
         LocalBytes(a) + LocalBytes(wraps) + LocalBytes(b),
         {la, Line('*', "wraps.bin", 5)},
         true},
        {"a position no file can have",
         LocalBytes(beyond) + LocalBytes(b),
         {Line('*', "wraps.bin", 5)},
         true},
        {"zip64 sizes over 4 GiB",
         ZipArchive({big, bigUnpackedOnly, b}),
         {Line('*', "big.iso", 5000000000ull), Line('*', "part.iso", 6000000000ull), lb},
         false},
        {"extra fields between name and data",
         ZipArchive({timeStamped, b}),
         {Line('*', "stamp.txt", 1), lb},
         false},
        {"stored names of 80 bytes and more",
         ZipArchive({Plain(longName, "L"), Plain(longFlat, "F"), b}),
         {Line('+', "Final_Co.mar", 1), Line('*', "ffffffff.tex", 1), lb},
         false},
        {"names with a drive, a zero byte, no name part",
         ZipArchive({Plain("C:readme", "1"), Plain(std::string("ab\0cd.txt", 9), "2"),
                     Plain("docs/", ""), Plain("C:", "")}),
         {Line('*', "readme", 1), Line('*', "ab", 1), Line('+', "", 0), Line('*', "", 0)},
         false},
        {"descriptors with signature, 32-bit sizes",
         ZipArchive(
             {Streamed("s1.txt", "one", true, false), Streamed("s2.txt", "two!", true, false), b}),
         {Line('*', "s1.txt", 3), Line('*', "s2.txt", 4), lb},
         false},
        {"descriptors without signature, 32-bit sizes",
         ZipArchive(
             {Streamed("s1.txt", "one", false, false), Streamed("s2.txt", "two!", false, false)}),
         {Line('*', "s1.txt", 3), Line('*', "s2.txt", 4)},
         false},
        {"descriptors with 64-bit sizes, with and without signature",
         ZipArchive(
             {Streamed("w1.txt", "one", true, true), Streamed("w2.txt", "two!", false, true), b}),
         {Line('*', "w1.txt", 3), Line('*', "w2.txt", 4), lb},
         false},
        {"a CRC that looks like the descriptor's signature",
         ZipArchive({crcLooksLikeSignature, b}),
         {Line('*', "crc.txt", 3), lb},
         false},
        {"a descriptor and no central directory: the header's zero sizes",
         LocalHeadersOnly({noDirectory, b}),
         {Line('*', "nodir.txt", 0)},
         true},
        {"a descriptor, no central directory, sizes in the header",
         LocalHeadersOnly({encryptedStyle, b}),
         {Line('*', "nodir.txt", 3), lb},
         true},
    };
}

TEST(ZipMalformed, ScanListsWhatTheHeadersHoldAndReportsDamagedOnes) {
    for (const ScanCase& c : ScanCases()) {
        SCOPED_TRACE(c.what);
        // A new tree for each case keeps the archive of one case out of the next scan, while the
        // fixed path lets the same message text serve them all.
        TempTree tree;
        tree.File("arc/test.zip", c.bytes);
        RunResult r = RunTavorn({"-a", "arc", "*.*"}, InDir(tree.Root()));
        // A damaged archive does not change the exit code; only the error output tells it from an
        // intact one.
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, c.badHeader ? kBadHeader : "");
        std::vector<MemberLine> listed = MemberLines(r.out);
        EXPECT_EQ(listed.size(), c.listed.size());
        // Bounded by both lists because the size check above does not stop the test: on a mismatch
        // the common part is still compared, without reading past the shorter list.
        for (std::size_t i = 0; i < listed.size() && i < c.listed.size(); ++i)
            EXPECT_EQ(listed[i], c.listed[i])
                << Show(listed[i]) << " instead of " << Show(c.listed[i]);
    }
}

TEST(ZipMalformed, WalkGoesOnAfterADamagedArchive) {
    TempTree tree;
    // No ZIP signature at the start, so this archive gives the message and no member. Its name
    // sorts before the others, so the later matches show that the walk went on.
    tree.File("arc/a.zip", std::string(40, '#'));
    tree.File("arc/b.zip", ZipArchive({Plain("found.txt", "x")}));
    tree.File("arc/c/found.txt", "y");
    RunResult r = RunTavorn({"-p", "arc", "FOUND.TXT"}, InDir(tree.Root()));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err,
              "Object 'void SearchZipObject::Run()' : UNKNOWN archive header 'ARC\\A.ZIP'\n");
    // A member is printed as stored, below its archive's path, while a file on disk appears as an
    // upper-case path. The pattern FOUND.TXT matches both, whatever their case.
    EXPECT_EQ(r.out, "ARC\\B.ZIP\nfound.txt\nARC\\C\\FOUND.TXT\n");
}

// A date word whose month is 0 or 13 to 15 shows "???" in the month's place; other
// columns as the words say.
TEST(ZipMalformed, MonthOutsideTheYearShowsQuestionMarks) {
    struct DateCase {
        std::uint16_t date, time;
        const char* shown;
    } cases[] = {
        {static_cast<std::uint16_t>((13 << 9) | (0 << 5) | 10), 0xA8A0, "?\?\?-10-93   9:05p"},
        {static_cast<std::uint16_t>((20 << 9) | (13 << 5) | 1), 0x0000, "?\?\?-01-100   0:00a"},
        {static_cast<std::uint16_t>((20 << 9) | (12 << 5) | 31), (12 << 11) | (30 << 5),
         "Dec-31-100  12:30p"},
        {static_cast<std::uint16_t>((127 << 9) | (1 << 5) | 1), (23 << 11) | (59 << 5),
         "Jan-01-207  11:59p"},
    };
    for (const DateCase& c : cases) {
        SCOPED_TRACE(c.shown);
        ZipMember m = Plain("d.txt", "x");
        m.dosDate = c.date;
        m.dosTime = c.time;
        TempTree tree;
        tree.File("arc/test.zip", ZipArchive({m}));
        RunResult r = RunTavorn({"-a", "arc", "*.*"}, InDir(tree.Root()));
        std::vector<MemberLine> listed = MemberLines(r.out);
        // Has to stop the case on failure, because the next line reads the first element.
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0].when, c.shown);
    }
}

// The steps after every header, on a byte-built archive: heading once before the first
// listed member, a member listed once per matching pattern, nothing for an archive
// without a match, the columns of brief and plain listings.
TEST(ZipMalformed, HeadingAndMemberLinesFollowTheOptions) {
    TempTree tree;
    tree.File("arc/test.zip", ZipArchive({Plain("one.txt", "1"), Plain("sub/two.doc", "22"),
                                          Plain("three.txt", "333")}));
    // Matches none of the patterns below, so its name must not appear as a heading in any expected
    // output.
    tree.File("arc/none.zip", ZipArchive({Plain("other.bin", "0")}));
    // Pads the name to 31 columns and takes the size already right-aligned to 8. The name may not
    // be longer than 31 characters: the subtraction is unsigned and would wrap to a huge count.
    auto memberLine = [](const std::string& name, const char* size) {
        return "  * " + name + std::string(31 - name.size(), ' ') + "        " + size +
               "  Jun-10-93   9:05p\n";
    };
    const std::string line1 = memberLine("one.txt", "       1");
    const std::string line3 = memberLine("three.txt", "       3");
    // The output is compared as a whole, banner and closing count included. In the second case
    // one.txt matches both patterns, so it is listed twice and the count is 3. In the brief case
    // the 11 characters of "  + two.doc" are filled up to 41 columns. With -p there is no banner,
    // mark or count.
    struct OptionCase {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-a", "arc", "*.TXT"},
         Banner() + "ARC\\TEST.ZIP:\n" + line1 + line3 + "\n2 files found.\n"},
        {{"-a", "arc", "ONE.*", "*.TXT"},
         Banner() + "ARC\\TEST.ZIP:\n" + line1 + line1 + line3 + "\n3 files found.\n"},
        {{"-a", "-b", "arc", "*.DOC"},
         Banner() + "ARC\\TEST.ZIP:\n  + two.doc" + std::string(41 - 11, ' ') +
             "\n\n1 file found.\n"},
        {{"-p", "arc", "*.TXT", "TWO.DOC"}, "ARC\\TEST.ZIP\none.txt\ntwo.doc\nthree.txt\n"},
        {{"-a", "arc", "NOTHERE.*"}, Banner() + "\nNo file found.\n"},
    };
    for (const OptionCase& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 1]);
        RunResult r = RunTavorn(c.args, InDir(tree.Root()));
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, c.out);
    }
}

// Names are written as stored, but a terminal gets '?' for each control byte, so that an
// archive cannot send escape sequences to it.  The terminal is a pseudo-terminal that
// script(1) provides.
TEST(ZipMalformed, ControlBytesInANameReachATerminalAsQuestionMarks) {
    TempTree tree;
    // The name holds an escape, a bell and a delete byte. Only these become '?' on a terminal; the
    // printable "[2J" after the escape stays.
    tree.File("arc/test.zip", ZipArchive({Plain("a\x1b[2J\x07\x7f.txt", "x")}));
    RunResult piped = RunTavorn({"-a", "-p", "arc", "*.*"}, InDir(tree.Root()));
    // Output that does not go to a terminal keeps the stored bytes. This is checked before the
    // possible skip, so it also runs where script(1) is not installed.
    EXPECT_EQ(piped.out, "ARC\\TEST.ZIP\na\x1b[2J\x07\x7f.txt\n");
    if (Shell("command -v script >/dev/null") != 0)
        GTEST_SKIP() << "no script(1) for a pseudo-terminal";
    // The command passes through two shells. The pattern stands in single quotes inside the
    // double-quoted argument, so neither shell expands it. With -e script returns the command's
    // exit code, which the check below relies on; its own record goes to /dev/null and the
    // terminal output to tty.txt.
    std::string command = "cd '" + tree.Root() + "' && script -qec \"'" + TavornBinary() +
                          "' -a -p arc '*.*'\" /dev/null > '" + tree.Path("tty.txt") + "'";
    ASSERT_EQ(Shell(command), 0);
    // The pseudo-terminal turns each newline into a carriage return and a newline, hence "\r\n"
    // here and "\n" in the piped output.
    EXPECT_EQ(ReadFile(tree.Path("tty.txt")), "ARC\\TEST.ZIP\r\na?[2J??.txt\r\n");
}

} // namespace
} // namespace tavorn::test
