// The host's failures during a walk, injected into the real binary's calls: a call that
// fails for the host's own reason (a bad sector, a file system that needs repair, a stale
// network handle, a FUSE server gone, memory) ends the run with an error line naming the
// reason and exit code 1; one that fails for the entry's sake (gone, refused) leaves the
// entry out.  Never a shorter listing with exit 0.  The failures are made by strace's
// injection (each thread's Nth call of a kind), and on the read-ahead's threads alone by
// the read shim (tests/support/ReadShim.cpp).
#include "output/FixedTexts.h"
#include "support/RunTavorn.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tavorn::test {
namespace {

// The errors of a host that failed, by their names for strace and their numbers.
struct HostError {
    const char* name;
    int number;
};
const HostError kHostErrors[] = {
    {"EIO", EIO},           {"ENOMEM", ENOMEM},       {"EUCLEAN", EUCLEAN}, {"ESTALE", ESTALE},
    {"ENOTCONN", ENOTCONN}, {"EOVERFLOW", EOVERFLOW}, {"EINVAL", EINVAL},
};

// The calls of the walk (the status calls all show as newfstatat).
const char* const kWalkCalls[] = {"openat", "newfstatat", "getdents64",
                                  "lseek",  "pread64",    "faccessat2"};

// A tree of every kind of call under top/in: subdirectories two deep, a link to a file
// (its status asked while the directory is read), a directory that only its owner may
// search (its search permission asked), a ZIP archive (opened and read).
void MakeTree(TempTree& tree) {
    tree.File("top/in/a/f.txt", "f");
    tree.File("top/in/a/b/g.txt", "g");
    tree.File("top/in/c/h.txt", "h");
    tree.File("top/in/own/k.txt", "k");
    ASSERT_EQ(Shell("cd " + Quoted(tree.Path("top/in")) +
                    " && ln -s ../a/f.txt c/link.txt && chmod 700 own && echo m > m.txt" +
                    " && zip -q z.zip m.txt && rm m.txt"),
              0);
}

struct Outcome {
    std::string out;
    std::string err;
    int exitCode = -1;
};

// Runs the binary in `cwd` on `args` under `strace -f` behind `launcher` (a command that
// starts it, or nothing; strace's options for the binary after a "|") with `readers`
// read-ahead threads, injecting `inject` (none when empty) and logging the calls to `log`
// (none when empty).
Outcome RunStraced(const std::string& cwd, const std::string& launcher, const std::string& readers,
                   const std::string& inject, const std::string& args,
                   const std::string& log = "") {
    const std::size_t bar = launcher.find('|');
    const std::string before = launcher.substr(0, bar);
    const std::string options = bar == std::string::npos ? "" : launcher.substr(bar + 1);
    TempTree scratch;
    const std::string out = scratch.Path("out"), err = scratch.Path("err");
    Outcome o;
    o.exitCode = Shell(
        "cd " + Quoted(cwd) + " && unset TAVORN; TZ=UTC0 TAVORN_READAHEAD=" + readers + " " +
        before + " strace -f -qq " + options + " -o " + (log.empty() ? "/dev/null" : Quoted(log)) +
        (inject.empty() ? "" : " -e inject=" + inject) + " " + Quoted(TavornBinary()) + " " + args +
        " > " + Quoted(out) + " 2> " + Quoted(err));
    o.out = ReadFile(out);
    o.err = ReadFile(err);
    return o;
}

// How many times each call was made in the run `log` shows, by the thread that made it
// most often (strace counts the calls to fail thread by thread).
std::map<std::string, int> CountCalls(const std::string& log) {
    std::map<std::pair<std::string, std::string>, int> byThread;
    std::istringstream lines(ReadFile(log));
    for (std::string line; std::getline(lines, line);) {
        // "PID call(...": the pid padded with blanks to five columns.
        const std::size_t pidEnd = line.find(' ');
        const std::size_t from = line.find_first_not_of(' ', pidEnd);
        const std::size_t paren = line.find('(', from);
        if (from != std::string::npos && paren != std::string::npos)
            ++byThread[{line.substr(from, paren - from), line.substr(0, pidEnd)}];
    }
    std::map<std::string, int> counts;
    for (const auto& [key, n] : byThread)
        counts[key.first] = std::max(counts[key.first], n);
    return counts;
}

// The run is the whole listing with exit 0, or an error line in the program's form that
// names the host's reason, with exit 1 after a beginning of the whole listing; or the
// program never started (the failure hit the loader).  The loader's own line about a
// preloaded library it could not open is not the program's.
void ExpectWholeOrError(Outcome o, const std::string& whole, const HostError& error) {
    if (o.exitCode == 127 && o.out.empty() &&
        o.err.find("error while loading shared libraries") != std::string::npos)
        return;
    if (o.err.rfind("ERROR: ld.so: object ", 0) == 0)
        o.err.erase(0, o.err.find('\n') + 1);
    if (o.exitCode == 0) {
        EXPECT_EQ(o.out, whole) << "a listing that is not the whole one, with exit 0";
        EXPECT_EQ(o.err, "");
        return;
    }
    EXPECT_EQ(o.exitCode, 1) << o.err;
    EXPECT_EQ(o.err.rfind("Object '", 0), 0u) << o.err;
    EXPECT_NE(o.err.find(texts::kReasonStart + std::string(std::strerror(error.number)) +
                         texts::kReasonEnd),
              std::string::npos)
        << o.err;
    EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(whole.compare(0, o.out.size(), o.out), 0) << o.out;
}

// Every call of a walk (its start path of two components, its directories, statuses,
// search checks and an archive), each in turn failing with each error of a host that
// failed: with the walk alone; with the read-ahead's threads (whose own Nth calls fail
// too, and leave what they could not read to the walk); with so few descriptors that
// the walk closes levels and opens them again; on a file system that leaves the entries'
// types unknown (each entry's status asked while its directory is read).
TEST(HostError, EveryCallThatFailsForTheHostEndsTheRunOrListsWhole) {
    if (Shell("command -v strace >/dev/null 2>&1 && command -v prlimit >/dev/null 2>&1") != 0)
        GTEST_FAIL() << "strace and prlimit are needed (Debian packages strace, util-linux)";
    TempTree tree;
    MakeTree(tree);
    TempTree scratch;
    const std::string args = "top/in '*.*'";
    const Outcome whole = RunStraced(tree.Root(), "", "0", "", args);
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    ASSERT_NE(whole.out.find("\\Z.ZIP:"), std::string::npos) << whole.out;
    ASSERT_NE(whole.out.find("\\OWN\\K.TXT"), std::string::npos) << whole.out;
    ASSERT_NE(whole.out.find("\\C\\LINK.TXT"), std::string::npos) << whole.out;
    struct Setting {
        const char* launcher;
        const char* readers;
    };
    const std::string unknown = std::string("| -E LD_PRELOAD=") + TAVORN_READ_SHIM +
                                " -E TAVORN_SHIM_UNKNOWN=1" +
                                " -E ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0";
    for (const Setting setting :
         {Setting{"", "0"}, Setting{"", "4"}, Setting{"prlimit --nofile=9", "0"},
          Setting{unknown.c_str(), "0"}}) {
        const std::string log = scratch.Path("log");
        const Outcome clean =
            RunStraced(tree.Root(), setting.launcher, setting.readers, "", args, log);
        ASSERT_EQ(clean.out, whole.out) << setting.launcher << clean.err;
        const std::map<std::string, int> counts = CountCalls(log);
        for (const char* call : kWalkCalls) {
            auto it = counts.find(call);
            ASSERT_NE(it, counts.end()) << call << " was never called";
            for (int n = 1; n <= it->second; ++n) {
                for (const HostError& error : kHostErrors) {
                    SCOPED_TRACE(std::string(setting.launcher) + " " + setting.readers +
                                 " readers, " + call + " #" + std::to_string(n) + " " + error.name);
                    ExpectWholeOrError(RunStraced(tree.Root(), setting.launcher, setting.readers,
                                                  std::string(call) + ":error=" + error.name +
                                                      ":when=" + std::to_string(n),
                                                  args),
                                       whole.out, error);
                }
            }
        }
    }
}

// A start directory whose component cannot be opened for the host's own reason is
// reported as such, never taken for a pattern (which gives the usage text, or a walk of
// the whole drive).
TEST(HostError, StartPathComponentThatFailsIsReported) {
    if (Shell("command -v strace >/dev/null 2>&1") != 0)
        GTEST_FAIL() << "strace is needed (Debian package strace)";
    TempTree tree;
    MakeTree(tree);
    // The opens of ".", "top" and "in" in the working directory, after the loader's.
    TempTree scratch;
    const std::string log = scratch.Path("log");
    ASSERT_EQ(RunStraced(tree.Root(), "", "0", "", "top/in '*.*'", log).exitCode, 0);
    std::istringstream lines(ReadFile(log));
    int n = 0, inOpen = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" openat(") == std::string::npos)
            continue;
        ++n;
        if (line.find("\"in\"") != std::string::npos)
            inOpen = n;
    }
    ASSERT_GT(inOpen, 0);
    const Outcome o = RunStraced(tree.Root(), "", "0",
                                 "openat:error=EIO:when=" + std::to_string(inOpen), "top/in '*.*'");
    EXPECT_EQ(o.exitCode, 1);
    EXPECT_EQ(o.err, std::string(texts::kStartCheck) + std::strerror(EIO) + texts::kReasonEnd +
                         "top/in" + texts::kSubjectEnd);
    EXPECT_EQ(o.out.find(texts::kUsage), std::string::npos) << o.out;
}

// In a walk of /proc a process that has just ended answers EINVAL or ESRCH for what it
// held, and a process's map_files refuse with EACCES: each is an entry gone or not ours,
// and the walk goes on.
TEST(HostError, ProcessesGoneDuringAWalkOfProcAreLeftOut) {
    if (Shell("command -v strace >/dev/null 2>&1") != 0)
        GTEST_FAIL() << "strace is needed (Debian package strace)";
    if (Shell("test -d /proc/self/task") != 0)
        GTEST_SKIP() << "no /proc";
    TempTree scratch;
    const std::string log = scratch.Path("log");
    const std::string args = "-p /proc/self/task 'STATUS'";
    // The calls of each kind up to the open of the start directory and its status: those
    // after them fail.
    ASSERT_EQ(RunStraced(scratch.Root(), "", "0", "", args, log).exitCode, 0);
    std::map<std::string, int> before;
    std::istringstream lines(ReadFile(log));
    bool opened = false;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t from = line.find_first_not_of(' ', line.find(' '));
        const std::size_t paren = line.find('(', from);
        if (from == std::string::npos || paren == std::string::npos)
            continue;
        const std::string call = line.substr(from, paren - from);
        ++before[call];
        if (opened && call == "newfstatat")
            break;
        opened = opened || (call == "openat" && line.find("\"task\"") != std::string::npos);
    }
    ASSERT_TRUE(opened);
    for (const char* readers : {"0", "4"}) {
        for (const char* call : {"getdents64", "newfstatat", "openat"}) {
            for (const char* error : {"EINVAL", "ESRCH", "EACCES"}) {
                SCOPED_TRACE(std::string(readers) + " readers, " + call + " " + error);
                const Outcome o = RunStraced(scratch.Root(), "", readers,
                                             std::string(call) + ":error=" + error +
                                                 ":when=" + std::to_string(before[call] + 1) + "+",
                                             args, log);
                EXPECT_EQ(o.exitCode, 0) << o.err;
                EXPECT_EQ(o.err, "");
                EXPECT_NE(ReadFile(log).find("(INJECTED)"), std::string::npos)
                    << "no call of the walk failed";
            }
        }
    }
}

// A tree of `count` directories, each with a file and a link to it (its status asked
// while the directory is read), for the readers to read.
void MakeWideTree(TempTree& tree, int count) {
    for (int i = 0; i < count; ++i)
        tree.File("top/d" + std::to_string(i) + "/f.txt", "f");
    ASSERT_EQ(Shell("cd " + Quoted(tree.Path("top")) + " && for d in d*; do ln -s f.txt " +
                    "$d/link.txt; done"),
              0);
}

// A reader whose open, status or directory read fails for the host's own reason leaves
// the directory to the walk, which reads it whole: the listing is the walk's alone.
TEST(HostError, ReaderThatFailsLeavesTheDirectoryToTheWalk) {
    TempTree tree;
    MakeWideTree(tree, 200);
    RunOptions alone = InDir(tree.Root());
    alone.env = {{"TAVORN_READAHEAD", "0"}};
    const RunResult whole = RunTavorn({"-p", "top", "*.*"}, alone);
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    ASSERT_NE(whole.out.find("TOP\\D199\\LINK.TXT"), std::string::npos) << whole.out;
    TempTree scratch;
    for (const char* call : {"openat", "fstat", "fstatat", "getdents64"}) {
        for (int error : {EIO, ESTALE, EUCLEAN, ENOMEM}) {
            SCOPED_TRACE(std::string(call) + " " + std::strerror(error));
            // The readers get to a directory before the walk in most runs, not all.
            bool failed = false;
            for (int round = 0; round < 20 && !failed; ++round) {
                const std::string failures = scratch.Path(
                    std::string(call) + "-" + std::to_string(error) + "-" + std::to_string(round));
                RunOptions pooled = InDir(tree.Root());
                pooled.env = {{"TAVORN_READAHEAD", "4"},
                              {"LD_PRELOAD", TAVORN_READ_SHIM},
                              {"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"},
                              {"TAVORN_SHIM_FAIL", std::string(call) + ":" + std::to_string(error)},
                              {"TAVORN_SHIM_FAILED", failures}};
                const RunResult r = RunTavorn({"-p", "top", "*.*"}, pooled);
                EXPECT_EQ(r.exitCode, 0) << r.err;
                EXPECT_EQ(r.err, "");
                EXPECT_EQ(r.out, whole.out);
                failed = !ReadFile(failures).empty();
            }
            EXPECT_TRUE(failed) << "no reader's call failed";
        }
    }
}

} // namespace
} // namespace tavorn::test
