// Every spelling of a start directory on a POSIX host names the same directory, is
// resolved once, and the walk below it opens each directory once, whatever the spelling;
// a path through the program's own descriptors names what it named at the start.
#include "output/FixedTexts.h"
#include "support/RunTavorn.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <sstream>

namespace tavorn::test {
namespace {

// The listed lines of a plain listing with the start prefix `prefix` cut off each; a
// line that does not start with it is kept whole, so that it shows in the comparison.
std::set<std::string> Relative(const std::string& out, const std::string& prefix) {
    std::set<std::string> names;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        names.insert(line.compare(0, prefix.size(), prefix) == 0 ? line.substr(prefix.size())
                                                                 : "whole: " + line);
    return names;
}

// The start path as the program shows it in front of each name: upper case, one
// trailing separator taken off, then a backslash.
std::string ShownPrefix(std::string spelling) {
    if (!spelling.empty() && (spelling.back() == '/' || spelling.back() == '\\'))
        spelling.pop_back();
    for (char& c : spelling)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 0x20);
    return spelling + "\\";
}

// One tree: top/proj holds a file and a subdirectory with one; `lnk` is a link to
// proj beside it, `up` a link to top inside it, so that a link can be typed as the last
// component or in a parent component.
struct SpellingTree {
    TempTree tree;
    SpellingTree() {
        tree.File("top/proj/a.txt", "a");
        tree.File("top/proj/sub/b.txt", "b");
        tree.Dir("top/proj/sub/deeper");
        EXPECT_EQ(symlink("proj", tree.Path("top/lnk").c_str()), 0);
        EXPECT_EQ(symlink("../..", tree.Path("top/proj/sub/up").c_str()), 0);
    }
};

TEST(StartSpelling, EverySpellingListsTheSameFiles) {
    SpellingTree t;
    const std::set<std::string> expected = {"A.TXT", "SUB\\B.TXT"};
    struct {
        const char* cwd;      // below the tree's root
        const char* spelling; // the start directory as typed
    } cases[] = {
        {"top", "proj"},
        {"top", "PROJ"},
        {"top", "Proj"},
        {"top/proj", "."},
        {"top", "./proj"},
        {"top", "proj/."},
        {"top", "proj/../proj"},
        {"top", "proj//sub/.."},
        {"top", "lnk"},
        {"top", "LNK"},
        {"top", "lnk/sub/up/proj"},
        {"top", "proj/"},
        {"top", "proj\\"},
        {"top/proj/sub/deeper", "../.."},
        {"top/proj/sub/deeper", "..\\..\\..\\proj"},
        {"top/proj/sub", "UP\\PROJ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cwd) + ": " + c.spelling);
        RunResult r = RunTavorn({"-p", c.spelling, "*.TXT"}, InDir(t.tree.Path(c.cwd)));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(Relative(r.out, ShownPrefix(c.spelling)), expected) << r.out;
    }
}

// A component names an entry by its alias before its host name: beside a file SRC, the
// directory src is SRC~1, so "src" names the file, which is no directory to start in.
TEST(StartSpelling, AliasOfAFileWinsOverADirectorysHostName) {
    TempTree tree;
    tree.File("clash/SRC", "a file");
    tree.File("clash/src/in.txt", "x");
    RunResult byName = RunTavorn({"clash/src", "*.TXT"}, InDir(tree.Root()));
    EXPECT_EQ(byName.exitCode, 1);
    EXPECT_EQ(byName.out, Banner() + texts::kUsage);
    RunResult byAlias = RunTavorn({"-p", "clash/src~1", "*.TXT"}, InDir(tree.Root()));
    EXPECT_EQ(byAlias.exitCode, 0) << byAlias.err;
    EXPECT_EQ(byAlias.out, "CLASH/SRC~1\\IN.TXT\n");
}

// The host calls of a walk, counted by strace: for a start path and a walk of `dirs`
// directories, one open each and a few for the start path's components; one status
// call per directory and per listed file, and a few more.
TEST(StartSpelling, EachDirectoryIsOpenedOnceWhateverTheSpelling) {
    if (Shell("command -v strace >/dev/null 2>&1") != 0)
        GTEST_FAIL() << "strace is needed (Debian package strace)";
    TempTree tree;
    const int dirs = 120; // top/d000 .. top/d119, each with one file and one subdirectory
    for (int i = 0; i < dirs / 2; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "top/d%03d/in/x.txt", i);
        tree.File(name, "x");
    }
    struct {
        const char* cwd;
        const char* spelling;
    } cases[] = {{"", "top"}, {"top", "."}, {"top/d000", ".."}, {"", "./top/../top"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cwd) + ": " + c.spelling);
        std::string log = tree.Path("strace.log");
        std::string command =
            "cd " + Quoted(tree.Path(c.cwd)) +
            " && strace -f -qq -e trace=openat,open,fstat,newfstatat,statx,stat,lstat -o " +
            Quoted(log) + " " + Quoted(TavornBinary()) + " -n " + Quoted(c.spelling) +
            " '*.TXT' >/dev/null";
        ASSERT_EQ(Shell(command), 0);
        std::string text = ReadFile(log);
        int directoryOpens = 0;
        int statusCalls = 0;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            // A call that another thread's interrupted shows twice: counted once.
            if (line.find("resumed>") != std::string::npos)
                continue;
            if (line.find("O_DIRECTORY") != std::string::npos &&
                line.find("= -1") == std::string::npos)
                ++directoryOpens;
            if (line.find("stat") != std::string::npos && line.find("open") == std::string::npos)
                ++statusCalls;
        }
        // The walk: top, every d..., every in; the start path: its base and components.
        EXPECT_GE(directoryOpens, dirs + 1);
        EXPECT_LE(directoryOpens, dirs + 1 + 4) << text;
        const int listedFiles = dirs / 2;
        EXPECT_GE(statusCalls, dirs) << "the count sees the status calls";
        EXPECT_LE(statusCalls, dirs + 1 + listedFiles + 64) << text;
    }
}

// A start path through /proc/self/fd/N (or /dev/fd/N, /proc/thread-self/fd/N) names what
// descriptor N was when the program started: a directory it inherited, or nothing, never
// a directory the program itself opened while it resolved the path.  The paths go
// through links in the test's tree, relative to it, so that the program's first own
// descriptor is that tree, the base of the resolution: a walk of it, where the program
// took its own descriptor, is a walk of the tree and never of the machine's root (which
// an absolute path would open first).
TEST(StartSpelling, OwnDescriptorsNameWhatTheyNamedAtTheStart) {
    TempTree tree;
    tree.File("aa/a.txt");
    tree.File("aa/sub/s.txt");
    tree.File("top.txt");
    ASSERT_EQ(symlink("/proc", tree.Path("p").c_str()), 0);
    ASSERT_EQ(symlink("/dev/fd", tree.Path("d").c_str()), 0);
    const std::string refused = Banner() + texts::kUsage;
    struct {
        const char* spelling;
        bool inherited; // descriptor 3 open on aa
        std::string out;
    } cases[] = {
        // The base of the resolution is descriptor 3, or 4 after an inherited one.
        {"p/self/fd/3", false, refused},
        {"d/3", false, refused},
        {"p/self/fd/4", true, refused},
        {"p/thread-self/fd/4", true, refused},
        {"d/4", true, refused},
        // The inherited descriptor.
        {"p/self/fd/3", true, "P/SELF/FD/3\\A.TXT\nP/SELF/FD/3\\SUB\\S.TXT\n"},
        {"P/Self/FD/3/", true, "P/SELF/FD/3\\A.TXT\nP/SELF/FD/3\\SUB\\S.TXT\n"},
        {"d/3", true, "D/3\\A.TXT\nD/3\\SUB\\S.TXT\n"},
        {"/dev/fd/3", true, "/DEV/FD/3\\A.TXT\n/DEV/FD/3\\SUB\\S.TXT\n"},
        {"p/thread-self/fd/3/sub", true, "P/THREAD-SELF/FD/3/SUB\\S.TXT\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.spelling) + (c.inherited ? " with 3 inherited" : ""));
        // Descriptors 3 to 9 of the test closed, or 3 open on aa.
        std::string command = "cd " + Quoted(tree.Root()) + " && unset TAVORN TZ; exec " +
                              Quoted(TavornBinary()) + " -p " + Quoted(c.spelling) +
                              " '*.TXT' </dev/null >" + Quoted(tree.Path("out")) + " 2>" +
                              Quoted(tree.Path("err")) + (c.inherited ? " 3<aa" : " 3<&-");
        for (int fd = 4; fd <= 9; ++fd)
            command += " " + std::to_string(fd) + "<&-";
        const int code = Shell(command);
        EXPECT_EQ(ReadFile(tree.Path("out")), c.out);
        EXPECT_EQ(code, c.out == refused ? 1 : 0);
        EXPECT_EQ(ReadFile(tree.Path("err")), "");
    }
}

} // namespace
} // namespace tavorn::test
