// The read-ahead: directories read by other threads ahead of the walk give the listing the
// walk alone gives, each directory opened once, nothing read before an answer at the
// prompt shown after it, and nothing read before the walk waited longer than the bound
// (blocked writing, stopped) used after it.  TAVORN_READAHEAD sets the readers (0: none), so that
// each run says whether the pool reads.
#include "platform/posix/ReadAhead.h"
#include "archive/ArcStream.h"
#include "output/FixedTexts.h"
#include "platform/Platform.h"
#include "support/RunTavorn.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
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
    int longHints = 0;    // those that asked for more than a scan's first read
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
        std::smatch hint;
        if (std::regex_search(line, hint, std::regex(R"(fadvise64\(\d+, 0, (\d+),)"))) {
            ++t.archiveHints;
            if (std::stoull(hint[1]) != kArcBufferSize)
                ++t.longHints;
        }
    }
    return t;
}

// With readers, directories are read on other threads than the walk's, the listing is
// the one the walk alone gives, every directory is still opened once, and the archive's
// first bytes are asked for ahead of its scan: what its first fill reads, no more (a
// longer hint reads the members' data too, three times the bytes of a tree of archives
// of a few MiB).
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
        EXPECT_EQ(pooled.longHints, 0);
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

// The threads besides the walk's that read directories (getdents64 under `strace -f`; a
// sanitizer's own thread reads none) in a run with TAVORN_READAHEAD set to `value`, and
// what it wrote on standard error; -1 when strace did not run.
int ReadersThatRead(const std::string& cwd, const std::string& value, std::string& err) {
    TempTree scratch;
    const std::string log = scratch.Path("log"), errFile = scratch.Path("err");
    if (Shell("cd " + Quoted(cwd) + " && unset TAVORN TZ; TAVORN_READAHEAD=" + Quoted(value) +
              " strace -f -qq -e trace=execve,getdents64 -o " + Quoted(log) + " " +
              Quoted(TavornBinary()) + " -p top '*.*' > /dev/null 2> " + Quoted(errFile)) != 0)
        return -1;
    err = ReadFile(errFile);
    std::set<std::string> readers;
    std::string walk; // the thread of the execve, the first line
    std::istringstream lines(ReadFile(log));
    for (std::string line; std::getline(lines, line);) {
        const std::string tid = line.substr(0, line.find(' '));
        if (walk.empty())
            walk = tid;
        if (tid != walk && line.find("getdents64") != std::string::npos)
            readers.insert(tid);
    }
    return walk.empty() ? -1 : static_cast<int>(readers.size());
}

// TAVORN_READAHEAD is a decimal count of readers from 0 to the cap; anything else is said
// on standard error, once, and the run reads ahead as if it were not set (never with more
// readers than the default's 64 for "-1" or a huge number).
TEST(ReadAhead, AReaderCountIsADecimalNumberWithinTheCap) {
    if (Shell("command -v strace >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "strace is missing";
    TempTree tree;
    MakeWideTree(tree, 400);
    const std::string cap = std::to_string(Platform::kMostReadAhead);
    struct Case {
        const char* value;
        int most; // readers that may read; -1 when it is refused
    };
    const Case cases[] = {
        {"0", 0},
        {"1", 1},
        {"16", 16},
        {"004", 4},
        {"-1", -1},
        {"257", -1},
        {"99999999999999999999999", -1},
        {"16 ", -1},
        {" 16", -1},
        {"0x10", -1},
        {"+4", -1},
        {"", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("[") + c.value + "]");
        std::string err;
        const int readers = ReadersThatRead(tree.Root(), c.value, err);
        ASSERT_GE(readers, 0) << "strace did not run";
        if (c.most >= 0) {
            EXPECT_EQ(err, "");
            EXPECT_LE(readers, c.most);
        } else {
            EXPECT_EQ(err, std::string(texts::kBadReaderCount) + c.value +
                               texts::kBadReaderCountCap + cap + texts::kBadReaderCountEnd);
            EXPECT_LE(readers, 64) << "more readers than the default";
        }
    }
}

// A tree whose first directory "top/a" holds more lines than a pipe and the program's
// buffer take, so that the walk blocks writing in it while the readers have read the
// directories after it, and the changes `kChangesWhileWaiting` makes in those: a file
// renamed, a file made, a directory renamed, a directory and a subdirectory made mode 000,
// a directory removed and made again.
void MakeWaitingTree(TempTree& tree) {
    tree.ManyFiles("top/a", 12000, "f%05d.txt");
    for (int i = 10; i < 30; ++i)
        tree.File("top/d" + std::to_string(i) + "/old.txt", "o");
    for (const char* dir : {"d13", "d14", "d15"})
        tree.File(std::string("top/") + dir + "/sub/in.txt", "i");
}
const char kChangesWhileWaiting[] =
    "mv top/d11/old.txt top/d11/new.txt && : > top/d12/made.txt && mv top/d13/sub top/d13/moved"
    " && chmod 000 top/d14 top/d15/sub && rm -r top/d16 && mkdir top/d16 && : > top/d16/anew.txt";

// Blocked writing to a pipe whose reader waits, or stopped as well, for longer than the
// bound while the tree changes in the directories read ahead: the listing (full and
// brief) is the one the walk alone gives of the tree changed before its run.  Run as
// nobody, whom mode 000 keeps out.
TEST(ReadAhead, NothingReadBeforeALongWaitIsUsedAfterIt) {
    std::string launcher;
    if (geteuid() == 0) {
        if (Shell("setpriv --reuid=65534 --regid=65534 --clear-groups " + Quoted(TavornBinary()) +
                  " -h >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "cannot run the binary as nobody";
        launcher = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    // Longer than the bound, from the moment the walk is seen blocked.
    const std::string wait = std::to_string(ReadAhead::kStaleAfter / 1000000 + 500) + "e-3";
    for (const char* how : {"blocked", "stopped"}) {
        for (const char* brief : {"", "-b "}) {
            SCOPED_TRACE(std::string(how) + " " + brief);
            TempTree tree;
            MakeWaitingTree(tree);
            const std::string run =
                "sh -c 'echo $$ > pid; exec \"$@\"' sh env TAVORN_READAHEAD=4 " + launcher +
                Quoted(TavornBinary()) + " " + brief + "top '*.*'";
            const bool stop = std::string(how) == "stopped";
            // The reader of the pipe reads nothing until `go` is made.  Once the walk
            // waits in a write: the changes, and the wait; stopped, it is stopped
            // before the reader reads and continued after the wait.
            std::string script =
                "cd " + Quoted(tree.Root()) + " && chmod 755 . && unset TAVORN TZ || exit 1; { " +
                run + " 2> err.txt; echo $? > rc.txt; } | { while [ ! -e go ]; do sleep 0.02;" +
                " done; cat > out.txt; } & for i in $(seq 500); do [ -s pid ] && grep -q" +
                " pipe_write /proc/$(cat pid)/wchan 2>/dev/null && break; sleep 0.02; done;" +
                " grep -q pipe_write /proc/$(cat pid)/wchan || exit 2; " +
                (stop ? "kill -STOP $(cat pid) && : > go && " : "") + kChangesWhileWaiting +
                " && sleep " + wait + " && " + (stop ? "kill -CONT $(cat pid)" : ": > go") +
                " && wait";
            ASSERT_EQ(Shell(script), 0) << "the walk was not seen waiting in a write";
            EXPECT_EQ(ReadFile(tree.Path("rc.txt")), "0\n") << ReadFile(tree.Path("err.txt"));
            ASSERT_EQ(Shell("cd " + Quoted(tree.Root()) + " && unset TAVORN TZ;" +
                            " TAVORN_READAHEAD=0 " + launcher + Quoted(TavornBinary()) + " " +
                            brief + "top '*.*' > alone.txt"),
                      0);
            const std::string alone = ReadFile(tree.Path("alone.txt"));
            ASSERT_NE(alone.find("TOP\\D11\\NEW.TXT"), std::string::npos) << alone;
            const std::string out = ReadFile(tree.Path("out.txt"));
            // The lines after "top/a", then the whole (top/a's lines are many).
            auto after = [](const std::string& text) {
                const std::size_t at = text.find("TOP\\D1");
                return at == std::string::npos ? text.substr(0, 4000) : text.substr(at);
            };
            EXPECT_EQ(after(out), after(alone));
            EXPECT_TRUE(out == alone);
            Shell("chmod 755 " + Quoted(tree.Path("top/d14")) + " " +
                  Quoted(tree.Path("top/d15/sub")));
        }
    }
}

} // namespace
} // namespace tavorn::test
