// Host names on request (-l) and lines ended by zero bytes (-0): disk entries as the
// host's paths, archive headings as the archive's host path, members by their whole
// stored path (under -p after the archive's path and a colon), on trees whose names hold
// blanks, quotes, letters beyond ASCII and line feeds; everything else as without them.
#include "support/RunTavorn.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace tavorn::test {
namespace {

// Python's zipfile writing the members `names` (two bytes each) into `zip`; it gives a
// name beyond ASCII in UTF-8 with the flag that says so.
int MakeZip(const std::string& zip, const std::vector<std::string>& names) {
    std::string command = "python3 -c " +
                          Quoted("import sys, zipfile\n"
                                 "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                 "    for name in sys.argv[2:]:\n"
                                 "        z.writestr(name, 'hi')\n") +
                          " " + Quoted(zip);
    for (const std::string& name : names)
        command += " " + Quoted(name);
    return Shell(command);
}

// `text` cut at `end` bytes: the lines of a listing without their ends.
std::vector<std::string> Lines(const std::string& text, char end) {
    std::vector<std::string> lines;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(end, from)) != std::string::npos; from = at + 1)
        lines.push_back(text.substr(from, at - from));
    EXPECT_EQ(from, text.size()) << "the last line has no end";
    return lines;
}

bool IsRegularFile(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Names a shell and a script find hard: a blank, quotes, UTF-8 letters, line feeds.
const std::vector<std::string> kOddFiles = {
    "odd names/a b.txt",
    "odd names/it's \"q\".txt",
    "caf\xC3\xA9/men\xC3\xBC.txt",
    "lf\ndir/x\ny.txt",
    "plain.txt",
};
const std::vector<std::string> kOddMembers = {
    "doc/history.txt",
    "dir with blank/it's \"q\".txt",
    "na\xC3\xAFve/men\xC3\xBC.txt",
    "line\nfeed.txt",
    "top.txt",
};

TEST(LongNames, PlainLinesAreHostPathsAndMembersFollowTheirArchivesPath) {
    TempTree tree;
    for (const std::string& name : kOddFiles)
        tree.File("top/" + name, "x");
    tree.Dir("top/odd dir");
    ASSERT_EQ(MakeZip(tree.Path("top/odd dir/pack.zip"), kOddMembers), 0);
    const std::string top = tree.Path("top");
    RunResult run = RunTavorn({"-l", "-0", top, "*.*"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string zip = top + "/odd dir/pack.zip";
    std::set<std::string> files, members;
    std::string heading;
    int headings = 0;
    for (const std::string& line : Lines(run.out, '\0')) {
        // The heading is the archive's path alone, and every member line begins with it
        // and a colon.
        if (line.rfind(zip + ":", 0) == 0) {
            EXPECT_EQ(heading, zip) << line;
            members.insert(line.substr(zip.size() + 1));
            continue;
        }
        EXPECT_TRUE(IsRegularFile(line)) << line;
        if (line == zip && !heading.empty())
            ++headings;
        heading = line == zip ? line : std::string();
        files.insert(line);
    }
    std::set<std::string> expected;
    for (const std::string& name : kOddFiles)
        expected.insert(top + "/" + name);
    expected.insert(zip);
    EXPECT_EQ(files, expected);
    EXPECT_EQ(headings, 1) << "the archive's own line, then its heading";
    EXPECT_EQ(members, std::set<std::string>(kOddMembers.begin(), kOddMembers.end()));

    // The same run with line feeds: as many lines as zero bytes before, once the line
    // feeds within names are counted too.
    RunResult fed = RunTavorn({"-l", "-p", top, "*.*"});
    ASSERT_EQ(fed.exitCode, 0) << fed.err;
    std::string expectedFed = run.out;
    std::replace(expectedFed.begin(), expectedFed.end(), '\0', '\n');
    EXPECT_EQ(fed.out, expectedFed);
}

// What xargs -0 gets is what ls can open: the samples, from the top of the repository.
TEST(LongNames, ZeroEndedLinesGoToXargs) {
    TempTree tree;
    const std::string out = tree.Path("ls.out");
    ASSERT_EQ(Shell("cd " + Quoted(SourceDir()) + " && env -u TAVORN " + Quoted(TavornBinary()) +
                    " -n -l -0 samples '*.TXT' | xargs -0 ls -l >" + Quoted(out)),
              0);
    const std::string listed = ReadFile(out);
    EXPECT_NE(listed.find(" samples/README.TXT\n"), std::string::npos) << listed;
    EXPECT_NE(listed.find(" samples/docs/notes.txt\n"), std::string::npos) << listed;
    EXPECT_EQ(std::count(listed.begin(), listed.end(), '\n'), 2) << listed;
}

// A jar under -e: its members by their whole paths, in the columns of the listing.
TEST(LongNames, MembersOfAJarShowTheirWholePaths) {
    TempTree tree;
    tree.Dir("java");
    ASSERT_EQ(
        MakeZip(tree.Path("java/tools.jar"), {"META-INF/MANIFEST.MF", "org/example/Main.class",
                                              "org/example/util/Helper.class"}),
        0);
    const std::string java = tree.Path("java");
    RunResult run = RunTavorn({"-l", "-e", java, "*.CLA"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = Lines(run.out, '\n');
    auto has = [&](const std::string& start) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    };
    EXPECT_TRUE(has(java + "/tools.jar:")) << run.out;
    // A name longer than the column pushes the columns behind it right.
    EXPECT_TRUE(has("  + org/example/Main.class      ")) << run.out;
    EXPECT_TRUE(has("  + org/example/util/Helper.class      ")) << run.out;
    EXPECT_NE(run.out.find("\n2 files found.\n"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("MANIFEST"), std::string::npos) << run.out;
}

// LHA members of every header level by their whole paths: the directory header of
// levels 1 and 2 with '/' for its separators, level 0 as stored (a DOS '\').
TEST(LongNames, LhaMembersOfEveryLevelShowTheirWholePaths) {
    const std::string fixtures = SourceDir() + "/tests/fixtures/lha";
    RunResult run = RunTavorn({"-l", "-p", fixtures, "GUIDE.TXT"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::string expected;
    for (const char* name : {"packed0", "packed1", "packed2", "stored0", "stored1", "stored2"}) {
        const std::string lzh = fixtures + "/" + name + ".lzh";
        expected += lzh + "\n" + lzh + ":docs" + (name[6] == '0' ? "\\" : "/") + "guide.txt\n";
    }
    EXPECT_EQ(run.out, expected);
}

// The start directory as the host names it: a component typed in another case or by its
// alias becomes the host name, relative stays relative, "C:" is the root; a directory
// listed under -d ends in the host's separator.
TEST(LongNames, TheStartDirectoryAsTheHostNamesIt) {
    TempTree tree;
    tree.File("top/caf\xC3\xA9/men\xC3\xBC.txt", "x");
    tree.File("top/Sub Dir/f.txt", "x");
    const std::string top = tree.Path("top");
    const std::string cafe = "caf\xC3\xA9/", menu = "caf\xC3\xA9/men\xC3\xBC.txt\n";
    struct {
        std::string start;
        std::string cwd;
        std::string out;
    } cases[] = {
        {"top", tree.Root(), "top/" + cafe + "\ntop/" + menu + "top/Sub Dir/f.txt\n"},
        {"TOP/CAF_~1", tree.Root(), "top/" + menu},
        {"./top/", tree.Root(), "top/" + cafe + "\ntop/" + menu + "top/Sub Dir/f.txt\n"},
        {".", top, "./" + cafe + "\n./" + menu + "./Sub Dir/f.txt\n"},
        {"../caf\xC3\xA9", top + "/Sub Dir", "../" + menu},
        {"..\\CAF_~1\\", top + "/Sub Dir", "../" + menu},
        {DosPath(top), tree.Root(),
         top + "/" + cafe + "\n" + top + "/" + menu + top + "/Sub Dir/f.txt\n"},
        {top + "/SUBDIR~1", tree.Root(), top + "/Sub Dir/f.txt\n"},
    };
    for (const auto& c : cases) {
        RunResult run =
            RunTavorn({"-l", "-p", "-d", c.start, "CAF_~1", "MEN_~1.TXT", "F.TXT"}, InDir(c.cwd));
        EXPECT_EQ(run.exitCode, 0) << c.start << "\n" << run.err;
        EXPECT_EQ(run.out, c.out) << c.start;
    }
}

// Without the new letters nothing changes; -0 alone ends the plain lines in zero bytes;
// -l changes no count, no order and nothing but the names; both letters work from
// TAVORN too.
TEST(LongNames, OnlyTheNamesAndTheLineEndsChange) {
    const std::string samples = SourceDir() + "/samples";
    RunResult plainRun = RunTavorn({"-p", samples, "*.*"});
    ASSERT_EQ(plainRun.exitCode, 0);
    RunResult zero = RunTavorn({"-0", samples, "*.*"});
    std::string expected = plainRun.out;
    std::replace(expected.begin(), expected.end(), '\n', '\0');
    EXPECT_EQ(zero.out, expected);

    RunResult shortRun = RunTavorn({"-d", samples, "*.*"});
    RunResult longRun = RunTavorn({"-l", "-d", samples, "*.*"});
    ASSERT_EQ(longRun.exitCode, 0);
    const std::vector<std::string> shortLines = Lines(shortRun.out, '\n');
    const std::vector<std::string> longLines = Lines(longRun.out, '\n');
    ASSERT_EQ(shortLines.size(), longLines.size()) << longRun.out;
    for (std::size_t i = 0; i < shortLines.size(); ++i) {
        // A line with a time keeps its last 30 columns (size, date and time); the others
        // are headings, which keep their colon, or the same summary and blank lines.
        const std::string& s = shortLines[i];
        const std::string& l = longLines[i];
        if (!s.empty() && (s.back() == 'a' || s.back() == 'p'))
            EXPECT_EQ(l.substr(l.size() - 30), s.substr(s.size() - 30)) << l;
        else if (!s.empty() && s.back() == ':')
            EXPECT_EQ(l.back(), ':') << l;
        else
            EXPECT_EQ(l, s);
    }
    RunOptions fromEnv;
    fromEnv.env["TAVORN"] = "/l/0";
    EXPECT_EQ(RunTavorn({samples, "*.*"}, fromEnv).out, RunTavorn({"-l0", samples, "*.*"}).out);
}

} // namespace
} // namespace tavorn::test
