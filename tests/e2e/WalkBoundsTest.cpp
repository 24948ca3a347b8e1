// The walk's bounds: descriptors within the process's real limit, memory that grows with
// the deepest path and the entries of one directory (never with their product), and
// archives that vanish while the walk goes on.
#include "output/FixedTexts.h"
#include "support/DeepChain.h"
#include "support/RunTavorn.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <iostream>
#include <sstream>

namespace tavorn::test {
namespace {

// Sanitizer builds keep shadow memory beside every allocation: resident sizes say
// nothing about the program's own.
constexpr bool kSanitized = kSanitizedBuild;

int CountLines(const std::string& text) {
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

// The descriptors this test process holds (those it inherited too): the binary it runs
// inherits them, so its limits are set that many above what it is meant to have free.
int HeldDescriptors() {
    int held = 0;
    for (int fd = 0; fd < 1024; ++fd)
        held += fcntl(fd, F_GETFD) != -1;
    return held;
}

// A tree of 100 levels with one file each, under descriptor limits far below its depth
// (as few as 7 descriptors free beside the standard streams): every file is listed, by a
// named start path and by ".", and nothing is said.
TEST(WalkBounds, LowDescriptorLimitStillListsEveryLevel) {
    TempTree tree;
    tree.Dir("top");
    MakeChain(tree.Path("top"), 100, true);
    TempTree scratch;
    const int inherited = HeldDescriptors() - 3;
    for (int free : {61, 13, 7}) {
        const int limit = free + 3 + inherited;
        for (const char* start : {"top", "."}) {
            SCOPED_TRACE(std::to_string(free) + " descriptors free, start " + start);
            std::string cwd = std::string(start) == "." ? tree.Path("top") : tree.Root();
            std::string out = scratch.Path("out"), err = scratch.Path("err");
            std::string command = "cd " + Quoted(cwd) +
                                  " && prlimit --nofile=" + std::to_string(limit) + " " +
                                  Quoted(TavornBinary()) + " -p " + start + " '*.TXT' > " +
                                  Quoted(out) + " 2> " + Quoted(err);
            EXPECT_EQ(Shell(command), 0);
            EXPECT_EQ(CountLines(ReadFile(out)), 100);
            EXPECT_EQ(ReadFile(err), "");
        }
    }
}

// 20,000 levels of one-character names: the walk's memory grows with the path, so the
// whole chain is walked in a few MiB where a copy of the path per level would take GiB.
TEST(WalkBounds, TwentyThousandLevelsTakeLittleMemory) {
    if (kSanitized)
        GTEST_SKIP() << "resident size is not the program's own under a sanitizer";
    TempTree tree;
    tree.Dir("top");
    MakeChain(tree.Path("top"), 20000, false);
    RunOptions options = InDir(tree.Root());
    options.timeoutSeconds = 300;
    RunResult r = RunTavorn({"-p", "top", "*.TXT"}, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string expected = "TOP";
    for (int level = 0; level < 20000; ++level)
        expected += "\\D";
    EXPECT_EQ(r.out, expected + "\\F.TXT\n");
    EXPECT_LT(r.peakKiB, 64 * 1024) << "peak resident set in KiB";
}

// Where a tree of `files` empty files is made and removed fastest: a memory file system
// (/dev/shm) with room for them, else the usual temporary directory.  On a disk, making
// and removing a million files takes half a minute; in memory a few seconds.
std::string FastBase(unsigned long files) {
    struct statfs fs;
    struct statvfs room;
    if (statfs("/dev/shm", &fs) == 0 && fs.f_type == TMPFS_MAGIC &&
        statvfs("/dev/shm", &room) == 0 && access("/dev/shm", W_OK) == 0 &&
        room.f_favail > files + files / 4 &&
        static_cast<unsigned long long>(room.f_bavail) * room.f_frsize > 256ull << 20)
        return "/dev/shm";
    return "";
}

// One directory of 1,000,000 entries is listed whole within 96 MiB: its names in one
// store and a small record each.
TEST(WalkBounds, MillionEntriesInOneDirectoryStayCompact) {
    if (kSanitized)
        GTEST_SKIP() << "resident size is not the program's own under a sanitizer";
    TempTree tree(FastBase(1000000));
    tree.ManyFiles("wide", 1000000, "photo_%07d.jpg");
    RunOptions options = InDir(tree.Root());
    options.timeoutSeconds = 600;
    RunResult r = RunTavorn({"-p", "wide", "PHOTO_~1.JPG", "*.TXT"}, options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "WIDE\\PHOTO_~1.JPG\n");
    EXPECT_LT(r.peakKiB, 96 * 1024) << "peak resident set in KiB";
}

// The readers beside the walk hold at most their share of memory whatever the size of
// the directories they read: on one directory of 300,000 names and three of 100,000,
// the peak with 64 readers, and with the readers the cores ask for, stays within the
// walk's own peak and the readers' 8 MiB (and 4 MiB for their threads and requests).  A
// reader that would pass its share gives that directory up to the walk.
TEST(WalkBounds, ReadersHoldTheirShareWhateverTheDirectories) {
    if (kSanitized)
        GTEST_SKIP() << "resident size is not the program's own under a sanitizer";
    TempTree tree(FastBase(600000));
    tree.ManyFiles("big/huge", 300000, "a_rather_long_file_name_%07d.txt");
    for (int k = 0; k < 3; ++k)
        tree.ManyFiles("big/wide" + std::to_string(k), 100000, "another_long_name_%07d.dat");
    auto run = [&](const char* readers) {
        RunOptions options = InDir(tree.Root());
        options.timeoutSeconds = 300;
        if (*readers)
            options.env = {{"TAVORN_READAHEAD", readers}};
        RunResult r = RunTavorn({"-p", "big", "A_RATH~1.TXT"}, options);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r;
    };
    RunResult alone = run("0");
    ASSERT_EQ(alone.out, "BIG\\HUGE\\A_RATH~1.TXT\n");
    for (const char* readers : {"64", ""}) {
        RunResult r = run(readers);
        EXPECT_EQ(r.out, alone.out);
        std::cout << "peak resident set: " << r.peakKiB << " KiB with readers '" << readers << "', "
                  << alone.peakKiB << " KiB without\n";
        EXPECT_LE(r.peakKiB, alone.peakKiB + (8 + 4) * 1024) << "readers '" << readers << "'";
    }
}

// An archive removed, or replaced by a FIFO, after its directory was read and before the
// walk reaches it is passed over without a word; the walk lists everything after it and
// ends with its summary.  The walk is held at the prompt after the first line while the
// archive goes: standard input is a FIFO the script writes the key into afterwards.
TEST(WalkBounds, ArchiveThatVanishesDuringTheWalkIsLeftOut) {
    for (const char* replace : {"rm D/Z.ZIP", "rm D/Z.ZIP && mkfifo D/Z.ZIP"}) {
        SCOPED_TRACE(replace);
        TempTree tree;
        tree.File("D/A.TXT", "a");
        tree.File("D/ZZ.TXT", "zz");
        ASSERT_EQ(Shell("cd " + Quoted(tree.Path("D")) +
                        " && echo member > M.TXT && zip -q Z.ZIP M.TXT && rm M.TXT"),
                  0);
        std::string script =
            "cd " + Quoted(tree.Root()) + " && mkfifo keys && unset TAVORN TZ || exit 1; (" +
            Quoted(TavornBinary()) + " -v -b D '*.TXT' < keys > out.txt 2> err.txt;" +
            " echo $? > rc.txt) & exec 3> keys && for i in $(seq 100); do grep -q 'More' out.txt "
            "2>/dev/null && break;"
            " sleep 0.1; done; " +
            replace + " && printf yyyy >&3 && exec 3>&- && wait";
        ASSERT_EQ(Shell(script), 0);
        EXPECT_EQ(ReadFile(tree.Path("err.txt")), "");
        EXPECT_EQ(ReadFile(tree.Path("rc.txt")), "0\n");
        std::string out = ReadFile(tree.Path("out.txt"));
        EXPECT_NE(out.find("D\\ZZ.TXT"), std::string::npos) << out;
        EXPECT_NE(out.find(std::string("2") + texts::kFiles), std::string::npos) << out;
    }
}

} // namespace
} // namespace tavorn::test
