// The walk over trees that fight back: unreadable directories, special files, links and
// mount loops, great depth and width, names no DOS machine would hold, and entries that
// vanish while the walk looks at them.  Each case runs the real binary on a real tree.
#include "platform/posix/PosixPlatform.h"
#include "support/RunTavorn.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <vector>

namespace tavorn::test {
namespace {

// Runs the binary in `cwd` behind `launcher` (a command that runs its arguments, such
// as setpriv or unshare with a script), through the shell so the launcher can work.
// A run that takes more than a minute is killed and shows as exit code 124.
RunResult RunBehind(const std::string& launcher, const std::string& cwd,
                    const std::vector<std::string>& args, const std::string& scratch) {
    std::string command = "cd " + Quoted(cwd) + " && unset TAVORN TZ; timeout -s KILL 60 " +
                          launcher + " " + Quoted(TavornBinary());
    for (const std::string& a : args)
        command += " " + Quoted(a);
    command += " <&- >" + Quoted(scratch + "/out") + " 2>" + Quoted(scratch + "/err");
    RunResult r;
    r.exitCode = Shell(command);
    r.out = ReadFile(scratch + "/out");
    r.err = ReadFile(scratch + "/err");
    return r;
}

// The lines of `text`.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// A directory the walk cannot read is passed over without a word and the walk goes on;
// root reads everything, so the run is made as the unprivileged user "nobody".
TEST(HostileTree, DirectoryThatCannotBeReadIsPassedOverQuietly) {
    std::string launcher;
    if (geteuid() == 0) {
        if (Shell("setpriv --reuid=65534 --regid=65534 --clear-groups " + Quoted(TavornBinary()) +
                  " -h >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "cannot run the binary as nobody";
        launcher = "setpriv --reuid=65534 --regid=65534 --clear-groups";
    }
    // No permission at all, search only (no listing), listing only (no entry can be
    // looked at): none of its entries can be shown.
    for (const char* mode : {"000", "111", "444"}) {
        SCOPED_TRACE(mode);
        TempTree tree;
        TempTree scratch;
        tree.File("top/a.txt", "a");
        tree.File("top/locked/secret.txt", "s");
        tree.File("top/locked/inner/deep.txt", "d");
        tree.File("top/z/z.txt", "z");
        ASSERT_EQ(Shell("chmod 755 " + Quoted(tree.Root()) + " && chmod " + mode + " " +
                        Quoted(tree.Path("top/locked"))),
                  0);
        RunResult r = RunBehind(launcher, tree.Root(), {"-p", "top", "*.*"}, scratch.Root());
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "TOP\\A.TXT\nTOP\\Z\\Z.TXT\n");
    }
}

// FIFOs, sockets and devices named like archives are never presented, so never opened:
// opening a FIFO would wait for a writer, reading /dev/zero would never end.
TEST(HostileTree, SpecialFilesNamedLikeArchivesAreNeverOpened) {
    struct Case {
        const char* what;
        const char* make; // shell command run in the directory "top"
    };
    const Case cases[] = {
        {"FIFO", "mkfifo X.ZIP && mkfifo Y.LZH"},
        {"socket", "python3 -c \"import socket\nfor n in ('X.ZIP', 'Y.LZH'):\n"
                   "    socket.socket(socket.AF_UNIX).bind(n)\""},
        {"character device", "mknod X.ZIP c 1 5 && mknod Y.LZH c 1 5"},
        {"link to a character device", "ln -s /dev/zero X.ZIP && ln -s /dev/zero Y.LZH"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        tree.File("top/a.txt", "a");
        if (Shell("cd " + Quoted(tree.Path("top")) + " && (" + c.make + ") 2>/dev/null") != 0) {
            std::printf("[   NOTE   ] cannot make a %s here; case left out\n", c.what);
            continue;
        }
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"-p", "top", "*.*"},
              std::vector<std::string>{"-p", "-a", "top", "*.*"},
              std::vector<std::string>{"top", "X.ZIP", "Y.LZH"}}) {
            RunOptions options = InDir(tree.Root());
            options.timeoutSeconds = 20;
            RunResult r = RunTavorn(args, options);
            EXPECT_EQ(r.signal, 0) << "killed: the run hung";
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.err, "");
            if (args[0] != "-p")
                EXPECT_EQ(r.out, Banner() + "\nNo file found.\n");
            else if (args[1] == "-a")
                EXPECT_EQ(r.out, "");
            else
                EXPECT_EQ(r.out, "TOP\\A.TXT\n");
        }
    }
}

// Links to directories, loops among links and dangling links are never followed; a
// link to a regular file is listed as that file.
TEST(HostileTree, LinksToDirectoriesAndLinkLoopsAreNeverFollowed) {
    TempTree tree;
    tree.File("top/a.txt", "a");
    tree.File("top/sub/z.txt", "z");
    ASSERT_EQ(Shell("cd " + Quoted(tree.Path("top")) +
                    " && ln -s . self && ln -s ../.. sub/up && ln -s b.lnk a.lnk &&"
                    " ln -s a.lnk b.lnk && ln -s /usr usr && ln -s nowhere gone.zip &&"
                    " ln -s a.txt link.txt && ln -s " +
                    Quoted(tree.Path("top/sub")) + " abs"),
              0);
    RunOptions options = InDir(tree.Root());
    options.timeoutSeconds = 30;
    RunResult r = RunTavorn({"-p", "-d", "top", "*.*"}, options);
    EXPECT_EQ(r.signal, 0) << "killed: the walk looped";
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "TOP\\A.TXT\nTOP\\LINK.TXT\nTOP\\SUB\\\nTOP\\SUB\\Z.TXT\n");
}

// A directory mounted inside itself (a bind-mount loop) is not entered a second time.
// The mount is made in a mount namespace of its own, so it vanishes with the run.
TEST(HostileTree, BindMountLoopIsNotEnteredAgain) {
    if (Shell("unshare -m sh -c 'mount --make-rprivate / && d=$(mktemp -d) &&"
              " mkdir $d/m && mount --bind $d $d/m; r=$?; umount $d/m 2>/dev/null;"
              " rm -r $d; exit $r' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no mount namespace with bind mounts here";
    TempTree tree;
    TempTree scratch;
    tree.File("top/a.txt", "a");
    tree.File("top/sub/z.txt", "z");
    tree.Dir("top/sub/loop");
    std::string script = "unshare -m sh -c 'mount --make-rprivate / && mount --bind top "
                         "top/sub/loop && exec \"$0\" \"$@\"'";
    RunResult r = RunBehind(script, tree.Root(), {"-p", "top", "*.*"}, scratch.Root());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "TOP\\A.TXT\nTOP\\SUB\\Z.TXT\n");
}

// Kernel pseudo file systems hold no user files: met during a walk, such a directory is
// listed (with -d) but not entered, while a tmpfs beside it is walked; typed as the start
// path, it is walked as typed.
TEST(HostileTree, PseudoFileSystemsAreListedNotEntered) {
    if (Shell("unshare -m sh -c 'mount --make-rprivate / && d=$(mktemp -d) &&"
              " mount -t proc proc $d; r=$?; umount $d 2>/dev/null; rmdir $d; exit $r'"
              " >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no mount namespace that can mount proc here";
    TempTree tree;
    TempTree scratch;
    tree.File("top/a.txt", "a");
    tree.Dir("top/p");
    tree.Dir("top/s");
    tree.Dir("top/t");
    const std::string mounts = "unshare -m sh -c 'mount --make-rprivate / && mount -t proc proc "
                               "top/p && mount -t sysfs sysfs top/s && mount -t tmpfs tmpfs "
                               "top/t && : > top/t/x.txt && exec \"$0\" \"$@\"'";
    RunResult r = RunBehind(mounts, tree.Root(), {"-p", "-d", "top", "*.*"}, scratch.Root());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "TOP\\A.TXT\nTOP\\P\\\nTOP\\S\\\nTOP\\T\\\nTOP\\T\\X.TXT\n");
    r = RunBehind(mounts, tree.Root(), {"-p", "top/p", "CPUINFO"}, scratch.Root());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("TOP/P\\CPUINFO\n"), std::string::npos) << r.out;
}

// Makes `depth` nested directories named by `name(level)` under `base` and a file
// "leaf.txt" at the bottom, relative to open descriptors: the host path is longer than
// the host lets a single call name.
void MakeDeepTree(const std::string& base, int depth, std::string (*name)(int)) {
    int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int level = 0; level < depth; ++level) {
        std::string n = name(level);
        ASSERT_EQ(mkdirat(fd, n.c_str(), 0755), 0);
        int next = openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY);
        close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    int file = openat(fd, "leaf.txt", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(write(file, "leaf\n", 5), 5);
    close(file);
    close(fd);
}

std::string LongLevelName(int level) {
    char n[64];
    std::snprintf(n, sizeof n, "a level in a tree with rather long names %03d", level);
    return n;
}

// 200 levels of 44-character names: about 9,000 bytes of host path and 1,800 characters
// of listed path.  Every level is walked and the listed path is whole, also when the
// start path itself is several hundred characters long.
TEST(HostileTree, TwoHundredLevelsDeepAreWalkedAndListedWhole) {
    TempTree tree;
    tree.Dir("top");
    MakeDeepTree(tree.Path("top"), 200, LongLevelName);
    // Every level's alias is ALEVEL~1: the first six characters of the name without
    // its blanks, and the first tail.
    std::string path = "TOP";
    std::string start;
    for (int level = 0; level < 200; ++level) {
        path += "\\ALEVEL~1";
        if (level == 99)
            start = path;
    }
    RunOptions options = InDir(tree.Root());
    options.timeoutSeconds = 120;
    RunResult r = RunTavorn({"-p", "top", "*.TXT"}, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, path + "\\LEAF.TXT\n");

    RunResult listed = RunTavorn({"-d", "top", "ALEVEL~1"}, options);
    EXPECT_EQ(listed.exitCode, 0) << listed.err;
    EXPECT_NE(listed.out.find(path + "\\"), std::string::npos) << "the deepest directory";
    EXPECT_NE(listed.out.find("200 directorys found."), std::string::npos);

    ASSERT_GT(start.size(), 800u);
    RunResult deepStart = RunTavorn({"-p", start, "*.*"}, options);
    EXPECT_EQ(deepStart.exitCode, 0) << deepStart.err;
    EXPECT_EQ(deepStart.err, "");
    EXPECT_EQ(deepStart.out, path + "\\LEAF.TXT\n");
}

// 100,000 entries in one directory: each listed once under an alias of its own.
TEST(HostileTree, HundredThousandEntriesInOneDirectoryAreEachListedOnce) {
    TempTree tree;
    tree.ManyFiles("top/wide", 100000, "entry-%06d.txt");
    RunOptions options = InDir(tree.Root());
    options.timeoutSeconds = 300;
    RunResult r = RunTavorn({"-p", "top", "*.TXT"}, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::vector<std::string> lines = Lines(r.out);
    std::set<std::string> distinct(lines.begin(), lines.end());
    EXPECT_EQ(lines.size(), 100000u);
    EXPECT_EQ(distinct.size(), lines.size());
    EXPECT_EQ(lines.front(), "TOP\\WIDE\\ENTRY-~1.TXT");
    EXPECT_TRUE(distinct.count("TOP\\WIDE\\E~100000.TXT"));
}

// Host names with blanks, control bytes, invalid and valid UTF-8 get aliases of plain
// printable ASCII, so nothing the walk writes can move a terminal's cursor or colour.
TEST(HostileTree, HostileNamesGetSafeAliases) {
    struct Case {
        const char* host;
        const char* alias;
    };
    const Case cases[] = {
        {"my file.txt", "MYFILE~1.TXT"},   {"tab\there.txt", "TAB_HE~1.TXT"},
        {"new\nline.txt", "NEW_LI~1.TXT"}, {"esc\x1b[31mred.txt", "ESC__3~1.TXT"},
        {"del\x7f.txt", "DEL_~1.TXT"},     {"bell\a.txt", "BELL_~1.TXT"},
        {"caf\xc3\xa9.txt", "CAF_~1.TXT"}, {"\xff\xfe.txt", "__~1.TXT"},
        {" lead.txt", "LEAD~1.TXT"},       {"trail .txt", "TRAIL~1.TXT"},
    };
    TempTree tree;
    std::string expected;
    std::set<std::string> aliases;
    for (const Case& c : cases) {
        tree.File(std::string("top/") + c.host, "x");
        aliases.insert(std::string("TOP\\") + c.alias + "\n");
    }
    for (const std::string& a : aliases)
        expected += a;
    RunResult r = RunTavorn({"-p", "top", "*.*"}, InDir(tree.Root()));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected);
    for (char ch : r.out)
        EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7f)) << "byte " << int(ch);
}

// A file removed after the directory was read and before its details are asked for is
// reported as vanished; the search goes on with the next entry.
TEST(HostileTree, FileThatVanishesBeforeItsDetailsIsLeftOut) {
    TempTree tree;
    tree.File("dir/a.txt", "a");
    tree.File("dir/b.txt", "bb");
    tree.File("dir/c.txt", "ccc");
    PosixPlatform host;
    FindRecord record;
    std::string search = tree.Path("dir") + "/*.*";
    ASSERT_EQ(host.FindFirst(search, record), 0);
    EXPECT_EQ(record.name, "A.TXT");
    ASSERT_EQ(host.FindNext(record), 0);
    EXPECT_EQ(record.name, "B.TXT");
    ASSERT_EQ(unlink(tree.Path("dir/b.txt").c_str()), 0);
    EXPECT_EQ(host.FindDetails(record), -1);
    ASSERT_EQ(host.FindNext(record), 0);
    EXPECT_EQ(record.name, "C.TXT");
    EXPECT_EQ(host.FindDetails(record), 0);
    EXPECT_EQ(record.size, 3u);
    host.FindClose(record);
}

} // namespace
} // namespace tavorn::test
