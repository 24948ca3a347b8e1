// Names as characters in a pipe: the name column padded by the cells a name takes, and
// names in code page 437 (ZIP members without the UTF-8 flag, LHA level-0 and level-1
// names) written as the bytes stored, matched on those bytes.  The same archives on a
// terminal are in TerminalTest.cpp.
#include "support/RunTavorn.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavorn::test {
namespace {

// Python's zipfile writing `names` into `zip`; a name written "437:NAME" is stored in
// code page 437 with the UTF-8 flag clear, as DOS archivers wrote names (zipfile itself
// writes every name beyond ASCII in UTF-8, with the flag).  Every member is dated
// 1993-06-10 21:05 and holds two bytes.
int MakeZip(const std::string& zip, const std::vector<std::string>& names) {
    std::string command =
        "python3 -c " +
        Quoted("import sys, zipfile\n"
               "class Dos(zipfile.ZipInfo):\n"
               "    def _encodeFilenameFlags(self):\n"
               "        return self.filename.encode('cp437'), self.flag_bits\n"
               "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
               "    for name in sys.argv[2:]:\n"
               "        dos = name.startswith('437:')\n"
               "        info = (Dos if dos else zipfile.ZipInfo)(name[4:] if dos else name,\n"
               "                                                 (1993, 6, 10, 21, 5, 0))\n"
               "        z.writestr(info, 'hi')\n") +
        " " + Quoted(zip);
    for (const std::string& name : names)
        command += " " + Quoted(name);
    return Shell(command);
}

// jlha writing the files `names` of directory `dir` into `lzh` with header `level`.  It
// stores each name in ISO 8859-1, so a file named with U+0080-U+00FF gives those bytes:
// the way to write the code page 437 bytes a DOS archiver stored.
int MakeLzh(const std::string& dir, const std::string& lzh, int level,
            const std::vector<std::string>& names) {
    std::string command =
        "cd " + Quoted(dir) + " && jlha c" + std::to_string(level) + " " + Quoted(lzh);
    for (const std::string& name : names)
        command += " " + Quoted(name);
    return Shell(command + " >/dev/null 2>&1");
}

// A member line of a brief listing: the name in 31 columns of `cells` cells, six blanks.
std::string BriefMember(const std::string& name, std::size_t cells) {
    return "  * " + name + std::string(cells < 31 ? 31 - cells : 0, ' ') + "      \n";
}

// Names that take fewer cells than bytes still fill their column, so that the columns
// after them line up with those of ASCII names; a name wider than the column pushes
// the rest of the line.  Disk lines are padded the same way when the start path typed
// is not ASCII.
TEST(ShownNames, NameColumnIsPaddedByTheCellsANameTakes) {
    TempTree tree;
    tree.Dir("caf\xc3\xa9");
    tree.File("caf\xc3\xa9/a.txt", "a");
    ASSERT_EQ(
        MakeZip(tree.Path("names.zip"),
                {"plain.txt", "caf\xc3\xa9.txt", "cafe\xcc\x81.txt", "\xe6\x97\xa5\xe6\x9c\xac.txt",
                 "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"
                 "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe6\x97\xa5\xe6\x9c\xac.txt"}),
        0);
    RunResult r = RunTavorn({"-a", "-b", ".", "*.TXT"}, InDir(tree.Root()));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, Banner() + ".\\NAMES.ZIP:\n" + BriefMember("plain.txt", 9) +
                         BriefMember("caf\xc3\xa9.txt", 8) + BriefMember("cafe\xcc\x81.txt", 8) +
                         BriefMember("\xe6\x97\xa5\xe6\x9c\xac.txt", 8) +
                         // cut to 8 characters and the extension: 16 cells and 4
                         BriefMember("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe6\x97\xa5\xe6\x9c"
                                     "\xac\xe8\xaa\x9e\xe6\x97\xa5\xe6\x9c\xac.txt",
                                     20) +
                         "\n5 files found.\n");

    // The start path as typed, upper-cased in ASCII only: "CAFé\A.TXT" takes 10 cells.
    r = RunTavorn({"-b", "caf\xc3\xa9", "*.*"}, InDir(tree.Root()));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              Banner() + "CAF\xc3\xa9\\A.TXT" + std::string(31, ' ') + "\n\n1 file found.\n");
}

// In a pipe a code page 437 name stays the bytes stored, whatever the locale, and the
// patterns match those bytes; each stored byte takes one column.
TEST(ShownNames, Cp437NamesKeepTheirStoredBytesInAPipe) {
    TempTree tree;
    ASSERT_EQ(MakeZip(tree.Path("dos.zip"), {"437:M\xc3\x9cLLER.TXT",
                                             "437:\xc3\xbc"
                                             "BER.TXT",
                                             "fl\xc3\xbc.txt"}),
              0);
    tree.File("lha/M\xc2\x9aLLER.TXT", "hi");
    tree.File("lha/\xc2\x81"
              "BER.TXT",
              "ho");
    for (int level : {0, 1})
        ASSERT_EQ(MakeLzh(tree.Path("lha"), tree.Path("dos" + std::to_string(level) + ".lzh"),
                          level,
                          {"M\xc2\x9aLLER.TXT", "\xc2\x81"
                                                "BER.TXT"}),
                  0);
    for (const char* locale : {"C.UTF-8", "C"}) {
        SCOPED_TRACE(locale);
        RunOptions options = InDir(tree.Root());
        options.env["LC_ALL"] = locale;
        RunResult r = RunTavorn({"-a", "-b", ".", "M?LLER.TXT",
                                 "\x81"
                                 "BER.*"},
                                options);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::string members = BriefMember("M\x9aLLER.TXT", 10) + BriefMember("\x81"
                                                                             "BER.TXT",
                                                                             8);
        EXPECT_EQ(r.out, Banner() + ".\\DOS.ZIP:\n" + members + ".\\DOS0.LZH:\n" + members +
                             ".\\DOS1.LZH:\n" + members + "\n6 files found.\n");
        r = RunTavorn({"-p", "-a", ".", "*.TXT"}, options);
        EXPECT_EQ(r.out, ".\\DOS.ZIP\nM\x9aLLER.TXT\n\x81"
                         "BER.TXT\nfl\xc3\xbc.txt\n"
                         ".\\DOS0.LZH\nM\x9aLLER.TXT\n\x81"
                         "BER.TXT\n"
                         ".\\DOS1.LZH\nM\x9aLLER.TXT\n\x81"
                         "BER.TXT\n");
    }
}

} // namespace
} // namespace tavorn::test
