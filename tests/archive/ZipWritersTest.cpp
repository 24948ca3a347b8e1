// ZIP archives from real writers (tests/fixtures/zip, made by make-zip-fixtures.sh),
// listed through the real binary: every member with its name, mark, size, date and time.
#include "support/MemberLines.h"
#include "support/RunTavorn.h"
#include "support/TempTree.h"
#include "support/ZipBytes.h"

#include <gtest/gtest.h>

namespace tavorn::test {
namespace {

std::string Fixture(const std::string& name) {
    return SourceDir() + "/tests/fixtures/zip/" + name;
}

const char kReadmeTime[] = "Jun-10-93   9:05p";
const char kLowerTime[] = "Jan-01-100   0:30a";
const char kManualTime[] = "Dec-31-99  11:59p";
const char kDirTime[] = "Jul-04-110   1:01p";

struct WriterCase {
    const char* fixture;
    std::vector<MemberLine> members;
};

const std::vector<WriterCase>& WriterCases() {
    static const std::vector<WriterCase> cases = {
        // Directory entries, UT/ux extra fields, a stored name of more than 80 bytes,
        // archive and member comments.
        {"infozip.zip",
         {{'*', "README.TXT", 14, kReadmeTime},
          {'*', "readme", 11, kLowerTime},
          {'*', "longfile.tex", 3000, "Dec-31-113  12:00p"},
          {'+', "", 0, kDirTime},
          {'+', "manual.txt", 11, kManualTime},
          {'+', "", 0, kDirTime},
          {'+', "", 0, kDirTime},
          {'+', "Parse.c", 25, kManualTime},
          {'+', "", 0, kDirTime},
          {'+', "", 0, kDirTime},
          {'+', "", 0, kDirTime},
          {'+', "Final_Co.mar", 5, "Mar-04-121   5:06a"}}},
        // Encrypted members: the descriptor flag with the sizes in the header too.
        {"infozip-encrypted.zip",
         {{'*', "README.TXT", 14, kReadmeTime}, {'+', "manual.txt", 11, kManualTime}}},
        // Written to a pipe: zero sizes in the headers, descriptors with a signature.
        {"infozip-pipe.zip",
         {{'*', "README.TXT", 14, kReadmeTime},
          {'*', "readme", 11, kLowerTime},
          {'+', "manual.txt", 11, kManualTime}}},
        // A split archive of one segment opens with a spanning marker.
        {"infozip-split.zip",
         {{'*', "README.TXT", 14, kReadmeTime}, {'*', "readme", 11, kLowerTime}}},
        {"7z.zip",
         {{'*', "README.TXT", 14, kReadmeTime},
          {'+', "", 0, kDirTime},
          {'+', "manual.txt", 11, kManualTime},
          {'+', "Parse.c", 25, kManualTime}}},
        // Data descriptors behind every member, UT/ux extra fields.
        {"bsdtar.zip",
         {{'*', "readme", 11, kLowerTime},
          {'+', "manual.txt", 11, kManualTime},
          {'+', "Parse.c", 25, kManualTime}}},
        // A manifest, a directory entry with the CAFE extra field, descriptors.
        {"jar.zip",
         {{'+', "", 0, "Aug-15-122   4:45p"},
          {'+', "MANIFEST.MF", 55, "Aug-15-122   4:45p"},
          {'*', "README.TXT", 14, "Aug-15-122   4:45p"},
          {'*', "manual.txt", 11, "Aug-15-122   4:45p"}}},
        // Zip64 fields in the local headers with the sizes, FFFFFFFF in the header.
        {"py-zip64.zip",
         {{'*', "README.TXT", 14, kReadmeTime},
          {'+', "manual.txt", 440, kManualTime},
          {'+', "", 0, kDirTime}}},
        // Written to an unseekable stream: descriptors with 32-bit sizes ...
        {"py-stream.zip",
         {{'*', "README.TXT", 14, kReadmeTime},
          {'+', "manual.txt", 440, kManualTime},
          {'+', "", 0, kDirTime}}},
        // ... and, with force_zip64, zip64 fields and descriptors with 64-bit sizes.
        {"py-stream-zip64.zip",
         {{'*', "README.TXT", 14, kReadmeTime},
          {'+', "manual.txt", 440, kManualTime},
          {'+', "", 0, kDirTime}}},
    };
    return cases;
}

TEST(ZipWriters, EveryMemberIsListedWithNameMarkSizeDateAndTime) {
    for (const WriterCase& c : WriterCases()) {
        SCOPED_TRACE(c.fixture);
        TempTree tree;
        tree.Copy(Fixture(c.fixture), "arc/test.zip");
        RunResult r = RunTavorn({"-a", "arc", "*.*"}, InDir(tree.Root()));
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        std::string heading = Banner() + "ARC\\TEST.ZIP:\n";
        EXPECT_EQ(r.out.substr(0, heading.size()), heading);
        std::vector<MemberLine> listed = MemberLines(r.out);
        EXPECT_EQ(listed.size(), c.members.size());
        for (std::size_t i = 0; i < listed.size() && i < c.members.size(); ++i)
            EXPECT_EQ(listed[i], c.members[i]) << "member " << i << ": " << Show(listed[i])
                                               << " instead of " << Show(c.members[i]);
        EXPECT_NE(r.out.find("\n\n" + std::to_string(c.members.size()) + " files found.\n"),
                  std::string::npos);
    }
}

TEST(ZipWriters, LongStoredNameIsFoundByTheCutOfItsFinalComponent) {
    TempTree tree;
    tree.Copy(Fixture("infozip.zip"), "arc/test.zip");
    RunResult r = RunTavorn({"-p", "arc", "FINAL_CO.MAR", "PARSE.C"}, InDir(tree.Root()));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    // The heading is a line of its own in a plain listing.
    EXPECT_EQ(r.out, "ARC\\TEST.ZIP\nParse.c\nFinal_Co.mar\n");
}

TEST(ZipWriters, ArchivesOfEveryWriterInOneTreeAreListedInTurn) {
    TempTree tree;
    for (const WriterCase& c : WriterCases())
        tree.Copy(Fixture(c.fixture), std::string("arc/") + c.fixture);
    RunResult r = RunTavorn({"-p", "arc", "README.TXT"}, InDir(tree.Root()));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    // Every writer's archive but bsdtar's holds README.TXT; names sort by their aliases.
    EXPECT_EQ(r.out, "ARC\\7Z.ZIP\nREADME.TXT\n"
                     "ARC\\INFOZIP.ZIP\nREADME.TXT\n"
                     "ARC\\INFOZI~1.ZIP\nREADME.TXT\n"
                     "ARC\\INFOZI~2.ZIP\nREADME.TXT\n"
                     "ARC\\INFOZI~3.ZIP\nREADME.TXT\n"
                     "ARC\\JAR.ZIP\nREADME.TXT\n"
                     "ARC\\PY-STR~1.ZIP\nREADME.TXT\n"
                     "ARC\\PY-STR~2.ZIP\nREADME.TXT\n"
                     "ARC\\PY-ZIP64.ZIP\nREADME.TXT\n");
}

// Names in UTF-8 are cut to 8 and 3 characters, never inside one: those python's zipfile
// flags as UTF-8 (bit 11), and an unflagged name that is valid UTF-8.  A name in a DOS
// code page (not valid UTF-8) keeps the cut of 8 and 3 bytes.
TEST(ZipWriters, Utf8NamesAreCutAtCharacterBoundaries) {
    TempTree tree;
    const char* script = "import sys, zipfile\n"
                         "names = ['\u65e5\u672c\u8a9e.txt',\n"
                         "         '\u65e5\u672c\u8a9e\u306e\u30d5\u30a1\u30a4\u30eb\u540d."
                         "\u30c6\u30ad\u30b9\u30c8',\n"
                         "         'docs/\u00c4rger \u00fcber \u00d6l.markdown',\n"
                         "         '\U0001F600' * 9 + '.txt',\n"
                         "         'plain-ascii-name.text']\n"
                         "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                         "    for n in names:\n"
                         "        z.writestr(n, 'x')\n";
    tree.File("make.py", script);
    tree.Dir("arc");
    ASSERT_EQ(Shell("python3 " + Quoted(tree.Path("make.py")) + " " +
                    Quoted(tree.Path("arc/python.zip"))),
              0);
    zip::ZipMember unflagged;
    unflagged.name = "\xc3\x9cn\xc3\xaf"
                     "c\xc3\xb6"
                     "d\xc3\xa9_name.txt"; // Ünïcödé_name.txt
    zip::ZipMember codePage;
    codePage.name = "\x8e\x99\x9a\x84\x94\x81\xe1\x82\x83.t\x84xt"; // CP437 letters
    tree.File("arc/zbytes.zip", zip::ZipArchive({unflagged, codePage}));
    RunResult r = RunTavorn({"-a", "-p", "arc", "*.*"}, InDir(tree.Root()));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    std::string emoji;
    for (int i = 0; i < 8; ++i)
        emoji += "\xf0\x9f\x98\x80";
    EXPECT_EQ(r.out, "ARC\\PYTHON.ZIP\n"
                     "\u65e5\u672c\u8a9e.txt\n"
                     "\u65e5\u672c\u8a9e\u306e\u30d5\u30a1\u30a4\u30eb.\u30c6\u30ad\u30b9\n"
                     "\u00c4rger \u00fcb.mar\n" +
                         emoji +
                         ".txt\n"
                         "plain-as.tex\n"
                         "ARC\\ZBYTES.ZIP\n"
                         "\xc3\x9cn\xc3\xaf"
                         "c\xc3\xb6"
                         "d\xc3\xa9_.txt\n"
                         "\x8e\x99\x9a\x84\x94\x81\xe1\x82.t\x84x\n");
}

} // namespace
} // namespace tavorn::test
