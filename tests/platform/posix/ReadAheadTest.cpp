// The read-ahead: directories read by other threads ahead of the walk give the listing the
// walk alone gives, each directory opened once, and nothing read before an answer at the
// prompt shown after it.  TAVORN_READAHEAD sets the readers (0: none), so that each run
// says whether the pool reads.
#include "support/RunTavorn.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

namespace tavorn::test {
namespace {

// A tree of `count` directories of two levels under "top", each with a file, two long
// names whose aliases take numeric tails (the readers give them), and a ZIP archive:
// whichever directory a reader reads, it holds an archive to read ahead.
void MakeWideTree(TempTree& tree, int count) {
    for (int i = 0; i < count; ++i) {
        std::string dir = "top/d" + std::to_string(i / 10) + "/e" + std::to_string(i % 10);
        tree.File(dir + "/f" + std::to_string(i) + ".txt", "x");
        tree.File(dir + "/Long name " + std::to_string(i) + " one.txt", "x");
        tree.File(dir + "/Long name " + std::to_string(i) + " two.txt", "x");
    }
    ASSERT_EQ(Shell("cd " + Quoted(tree.Root()) + " && echo m > m.txt && zip -q z.zip m.txt &&" +
                    " for d in top/d*/e*; do cp z.zip $d/; done && rm z.zip m.txt"),
              0);
}

// What `strace -f` saw of the run: the threads that read directories, and the directory
// opens.
struct Traced {
    std::set<std::string> readers;
    int directoryOpens = 0;
    int archiveHints = 0; // archives whose first bytes were asked for ahead
    std::string out;
};

Traced RunTraced(const std::string& cwd, const std::string& readers) {
    TempTree scratch;
    std::string log = scratch.Path("log"), out = scratch.Path("out");
    std::string command = "cd " + Quoted(cwd) + " && unset TAVORN TZ; TAVORN_READAHEAD=" + readers +
                          " strace -f -qq -e trace=openat,getdents64,fadvise64 -o " + Quoted(log) +
                          " " + Quoted(TavornBinary()) + " -p top '*.*' > " + Quoted(out);
    Traced t;
    if (Shell(command) != 0)
        return t;
    t.out = ReadFile(out);
    std::istringstream lines(ReadFile(log));
    for (std::string line; std::getline(lines, line);) {
        if (line.find("resumed>") != std::string::npos)
            continue;
        std::string tid = line.substr(0, line.find(' '));
        if (line.find("getdents64(") != std::string::npos)
            t.readers.insert(tid);
        if (line.find("O_DIRECTORY") != std::string::npos && line.find("= -1") == std::string::npos)
            ++t.directoryOpens;
        if (line.find("fadvise64(") != std::string::npos)
            ++t.archiveHints;
    }
    return t;
}

// With readers, directories are read on other threads than the walk's, the listing is
// the one the walk alone gives, every directory is still opened once, and the archive's
// first bytes are asked for ahead of its scan.
TEST(ReadAhead, ReadersGiveTheSameListingAndOpenEachDirectoryOnce) {
    if (Shell("command -v strace >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is missing";
    TempTree tree;
    MakeWideTree(tree, 400);
    Traced alone = RunTraced(tree.Root(), "0");
    ASSERT_FALSE(alone.out.empty());
    EXPECT_EQ(alone.readers.size(), 1u);
    EXPECT_EQ(alone.archiveHints, 0);
    for (const char* readers : {"1", "4", "16"}) {
        SCOPED_TRACE(readers);
        Traced pooled = RunTraced(tree.Root(), readers);
        EXPECT_EQ(pooled.out, alone.out);
        EXPECT_GT(pooled.readers.size(), 1u) << "no directory was read ahead";
        EXPECT_EQ(pooled.directoryOpens, alone.directoryOpens);
        EXPECT_GT(pooled.archiveHints, 0) << "no archive was read ahead";
        EXPECT_LE(pooled.archiveHints, 400);
    }
}

// A reader thread that cannot be made (the system out of threads: every thread's first,
// or second, attempt refused) is a reader fewer, and with none at all the walk reads
// every directory itself: the listing is the walk's own either way, and nothing is said.
TEST(ReadAhead, ThreadsThatCannotBeMadeLeaveTheirWorkToTheWalk) {
    if (Shell("command -v strace >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is missing";
    TempTree tree;
    TempTree scratch;
    MakeWideTree(tree, 200);
    const std::string alone = RunTraced(tree.Root(), "0").out;
    ASSERT_FALSE(alone.empty());
    for (const char* when : {"1+", "2+"}) {
        SCOPED_TRACE(when);
        const std::string out = scratch.Path("out"), err = scratch.Path("err");
        ASSERT_EQ(Shell("cd " + Quoted(tree.Root()) +
                        " && unset TAVORN TZ; TAVORN_READAHEAD=8 strace -f -qq -o /dev/null"
                        " -e trace=clone,clone3 -e inject=clone,clone3:error=EAGAIN:when=" +
                        when + " " + Quoted(TavornBinary()) + " -p top '*.*' >" + Quoted(out) +
                        " 2>" + Quoted(err)),
                  0);
        EXPECT_EQ(ReadFile(out), alone);
        EXPECT_EQ(ReadFile(err), "");
    }
}

// A path 40 levels deep under "top" (top/a/a/...), each level with three more
// subdirectories, the same three names at every level, each holding a file of its own:
// a directory opened from the wrong parent shows as the wrong file.
void MakeSpine(TempTree& tree) {
    std::string path = "top";
    for (int depth = 0; depth < 40; ++depth) {
        for (const char* side : {"b", "c", "d"})
            tree.File(path + "/" + side + "/f" + std::to_string(depth) + side + ".txt", "x");
        path += "/a";
    }
    tree.File(path + "/end.txt", "x");
}

// Down the spine with 30 descriptors the walk closes the levels above it while their
// side directories wait to be read ahead: no reader opens one through a descriptor the
// walk has closed (or reused), and the listing is the walk's alone.  A reader gets there
// first in some runs only, hence the rounds.
TEST(ReadAhead, NoReaderOpensThroughADescriptorTheWalkClosed) {
    if (Shell("command -v strace >/dev/null 2>&1 && command -v prlimit >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace and prlimit (util-linux) are needed";
    TempTree tree;
    MakeSpine(tree);
    const std::string run =
        "cd " + Quoted(tree.Root()) + " && unset TAVORN TZ; prlimit --nofile=30 ";
    const std::string args = " " + Quoted(TavornBinary()) + " -p top '*.*'";
    ASSERT_EQ(Shell(run + "env TAVORN_READAHEAD=0" + args + " > alone.txt"), 0);
    const std::string alone = ReadFile(tree.Path("alone.txt"));
    ASSERT_NE(alone.find("END.TXT"), std::string::npos) << alone;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(Shell(run + "env TAVORN_READAHEAD=2 strace -f -qq -e trace=openat -o log.txt" +
                        args + " > pooled.txt"),
                  0);
        EXPECT_EQ(ReadFile(tree.Path("pooled.txt")), alone);
        const std::string log = ReadFile(tree.Path("log.txt"));
        ASSERT_NE(log.find("openat("), std::string::npos) << "strace saw no open";
        EXPECT_EQ(log.find("EBADF"), std::string::npos) << log;
    }
}

// Held at the prompt after the first line while the readers have read the directories
// to come, a file is renamed and another made: after the answer the walk shows the tree
// as it is, never what was read before the answer.  Several rounds, since a stale
// listing would show only when a reader got there first.
TEST(ReadAhead, NothingReadBeforeAnAnswerIsShownAfterIt) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        TempTree tree;
        tree.File("top/a.txt", "a");
        for (int i = 0; i < 20; ++i)
            tree.File("top/d" + std::to_string(10 + i) + "/old.txt", "o");
        std::string script =
            "cd " + Quoted(tree.Root()) + " && mkfifo keys && unset TAVORN TZ || exit 1; (" +
            "TAVORN_READAHEAD=4 " + Quoted(TavornBinary()) + " -v -b top '*.*' < keys > out.txt" +
            " 2> err.txt; echo $? > rc.txt) & exec 3> keys && for i in $(seq 100); do" +
            " grep -q 'More' out.txt 2>/dev/null && break; sleep 0.05; done; sleep 0.3;" +
            " mv top/d25/old.txt top/d25/new.txt && : > top/d26/made.txt &&" +
            " printf 'yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy' >&3 && exec 3>&- && wait";
        ASSERT_EQ(Shell(script), 0);
        EXPECT_EQ(ReadFile(tree.Path("rc.txt")), "0\n");
        std::string out = ReadFile(tree.Path("out.txt"));
        EXPECT_NE(out.find("TOP\\D25\\NEW.TXT"), std::string::npos) << out;
        EXPECT_EQ(out.find("TOP\\D25\\OLD.TXT"), std::string::npos) << out;
        EXPECT_NE(out.find("TOP\\D26\\MADE.TXT"), std::string::npos) << out;
    }
}

} // namespace
} // namespace tavorn::test
