// The walk never leaves an entry out while it reports success: directory reads cut short
// by signals, by file systems that return less than asked, or by entries whose type the
// read does not tell; the descriptor limit; directories too large to hold; start
// directories that cannot be read; every spelling of the root.  Each run is either the
// whole listing or an error line with exit code 1.
#include "output/FixedTexts.h"
#include "support/DeepChain.h"
#include "support/OwnRoot.h"
#include "support/RunTavorn.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <vector>

namespace tavorn::test {
namespace {

int CountLines(const std::string& text) {
    int n = 0;
    for (char c : text)
        n += c == '\n';
    return n;
}

// How a run is made: its working directory, arguments, the descriptor limit (0: as it
// is), extra environment, descriptors it inherits besides the standard streams.
struct Launch {
    std::string cwd;
    std::vector<std::string> args;
    rlim_t nofile = 0;
    std::vector<std::pair<std::string, std::string>> env;
    int inherited = 0;
};

// Starts the binary as `launch` says, its output and errors into files under
// `scratch`; nothing is inherited but what is asked for.  The child's pid.
pid_t Start(const Launch& launch, const std::string& scratch) {
    std::string out = scratch + "/out", err = scratch + "/err";
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int n = open("/dev/null", O_RDONLY);
    if (o < 0 || e < 0 || n < 0 || dup2(n, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0)
        _exit(127);
    for (int fd = 3; fd < 4096; ++fd)
        close(fd);
    for (int i = 0; i < launch.inherited; ++i)
        if (open("/dev/null", O_RDONLY) < 0)
            _exit(127);
    if (chdir(launch.cwd.c_str()) != 0)
        _exit(127);
    unsetenv("TAVORN");
    unsetenv("TZ");
    for (const auto& [name, value] : launch.env)
        setenv(name.c_str(), value.c_str(), 1);
    if (launch.nofile) {
        struct rlimit limit = {launch.nofile, launch.nofile};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            _exit(127);
    }
    std::vector<char*> argv;
    std::string binary = TavornBinary();
    argv.push_back(binary.data());
    std::vector<std::string> copies(launch.args);
    for (std::string& a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
}

// Waits for `pid` (killed after two minutes); its result, read from `scratch`.
RunResult Finish(pid_t pid, const std::string& scratch) {
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    RunResult r;
    r.out = ReadFile(scratch + "/out");
    r.err = ReadFile(scratch + "/err");
    if (WIFEXITED(status))
        r.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.signal = WTERMSIG(status);
    return r;
}

RunResult RunLaunch(const Launch& launch) {
    TempTree scratch;
    return Finish(Start(launch, scratch.Root()), scratch.Root());
}

// The environment that preloads the test's directory-read shim (tests/support/ReadShim.cpp)
// with `setting`; a sanitized binary is told not to insist on coming first.
std::vector<std::pair<std::string, std::string>>
Shimmed(std::vector<std::pair<std::string, std::string>> setting) {
    setting.push_back({"LD_PRELOAD", TAVORN_READ_SHIM});
    setting.push_back({"ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0"});
    return setting;
}

// A directory under /dev/shm (tmpfs) for the life of a test, removed after it.
struct ShmTree {
    ShmTree() {
        char pattern[] = "/dev/shm/tavorn-test-XXXXXX";
        if (mkdtemp(pattern))
            root = pattern;
    }
    ~ShmTree() {
        if (!root.empty())
            Shell("rm -rf " + Quoted(root));
    }
    std::string root;
};

// Fills `dir` with `count` empty files whose names are `length` bytes long.
void LongNames(const std::string& dir, int count, int length) {
    ASSERT_EQ(Shell("mkdir -p " + Quoted(dir)), 0);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < count; ++i) {
        std::string name = std::to_string(i);
        name = std::string(static_cast<std::size_t>(length) - name.size(), 'n') + name;
        int f = openat(fd, name.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(f, 0);
        close(f);
    }
    close(fd);
}

// A large directory is listed whole while the process is stopped and continued over and
// over during its read: Linux ends a directory read early whenever a signal is pending,
// and a read short of the buffer is no sign of the end.
TEST(ExactWalk, StopsAndContinuesDuringALargeReadLoseNothing) {
    TempTree tree;
    LongNames(tree.Path("big"), 60000, 200);
    TempTree scratch;
    Launch launch{tree.Root(), {"-p", "big", "*.*"}, 0, {}, 0};
    pid_t pid = Start(launch, scratch.Root());
    // A stop and a continue every millisecond or so until the run ends.
    int status = 0;
    int stops = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGSTOP);
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        kill(pid, SIGCONT);
        ++stops;
        std::this_thread::sleep_for(std::chrono::microseconds(700));
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile(scratch.Path("err")), "");
    EXPECT_EQ(CountLines(ReadFile(scratch.Path("out"))), 60000) << stops << " stops";
}

// Reads that come back short of the buffer while more entries follow (as they do under
// a pending signal, or on network and FUSE file systems), on ext4 and on tmpfs: every
// entry is listed.
TEST(ExactWalk, ReadsShortOfTheBufferLoseNothing) {
    TempTree disk;
    ShmTree shm;
    ASSERT_FALSE(shm.root.empty());
    for (const std::string& root : {disk.Root(), shm.root}) {
        SCOPED_TRACE(root);
        LongNames(root + "/big", 3000, 100);
        Launch launch{root, {"-p", "big", "*.*"}, 0, Shimmed({{"TAVORN_SHIM_SHORT", "2000"}}), 0};
        RunResult r = RunLaunch(launch);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(CountLines(r.out), 3000);
    }
}

// File systems that leave every entry's type unknown (NFS, older XFS, many FUSE file
// systems): each entry's status is asked, and the listing is the one a file system that
// tells the types gives: directories walked, archives opened, a link to a file listed as
// the file, a link to a directory and a FIFO not presented, and an entry that vanishes
// between the read and the question left out.
TEST(ExactWalk, EntriesOfUnknownTypeAreAskedForTheirStatus) {
    TempTree tree;
    tree.File("top/a.txt", "a");
    tree.File("top/sub/b.txt", "bb");
    tree.File("top/sub/deeper/c.txt", "ccc");
    tree.File("top/goner.txt", "g");
    tree.Dir("top/gonedir");
    ASSERT_EQ(Shell("cd " + Quoted(tree.Path("top")) +
                    " && echo member > m.txt && zip -q z.zip m.txt && rm m.txt" +
                    " && ln -s a.txt link.txt && ln -s sub dirlink && mkfifo fifo.txt"),
              0);
    Launch plain{tree.Root(), {"-p", "-d", "top", "*.*"}, 0, {}, 0};
    RunResult told = RunLaunch(plain);
    ASSERT_EQ(told.exitCode, 0) << told.err;
    for (const char* name : {"TOP\\GONER.TXT\n", "TOP\\GONEDIR\\\n", "TOP\\LINK.TXT\n",
                             "TOP\\SUB\\DEEPER\\C.TXT\n", "TOP\\Z.ZIP\nm.txt\n"})
        EXPECT_NE(told.out.find(name), std::string::npos) << name << "\n" << told.out;
    EXPECT_EQ(told.out.find("DIRLINK"), std::string::npos) << told.out;
    EXPECT_EQ(told.out.find("FIFO"), std::string::npos) << told.out;

    Launch unknown = plain;
    unknown.env = Shimmed({{"TAVORN_SHIM_UNKNOWN", "1"}});
    RunResult asked = RunLaunch(unknown);
    EXPECT_EQ(asked.exitCode, 0) << asked.err;
    EXPECT_EQ(asked.out, told.out);

    // The same, with two entries removed just after the read that found them.
    std::string expected;
    for (std::size_t at = 0; at < told.out.size();) {
        std::size_t end = told.out.find('\n', at) + 1;
        std::string line = told.out.substr(at, end - at);
        if (line.find("GONE") == std::string::npos)
            expected += line;
        at = end;
    }
    unknown.env = Shimmed({{"TAVORN_SHIM_UNKNOWN", "1"}, {"TAVORN_SHIM_VANISH", "gone"}});
    RunResult r = RunLaunch(unknown);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected);
}

// A chain of 100 levels under 4 to 7 descriptors, nothing inherited but the standard
// streams or some descriptors inherited besides: each run lists all 100 files, or ends
// with an error line and exit code 1, never a short listing that says it is the whole.
// At 5 descriptors and more, every file is listed.
TEST(ExactWalk, LowDescriptorLimitsListEverythingOrFail) {
    if (kSanitizedBuild)
        GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own to check a "
                        "type, and reports a false finding without them";
    TempTree tree;
    tree.Dir("deep");
    MakeChain(tree.Path("deep"), 100, true);
    for (int inherited : {0, 2}) {
        for (rlim_t nofile = 4; nofile <= 7; ++nofile) {
            for (const char* start : {"deep", "."}) {
                SCOPED_TRACE("limit " + std::to_string(nofile) + ", " + std::to_string(inherited) +
                             " inherited, start " + start);
                std::string cwd = std::string(start) == "." ? tree.Path("deep") : tree.Root();
                Launch launch{cwd, {"-p", start, "F.TXT"}, nofile + inherited, {}, inherited};
                RunResult r = RunLaunch(launch);
                if (r.exitCode == 0) {
                    EXPECT_EQ(CountLines(r.out), 100) << r.out;
                    EXPECT_EQ(r.err, "");
                } else {
                    EXPECT_EQ(r.exitCode, 1);
                    EXPECT_NE(r.err.find("Too many open files"), std::string::npos) << r.err;
                }
                if (nofile >= 5) {
                    EXPECT_EQ(r.exitCode, 0) << r.err;
                }
            }
        }
    }
}

// A directory whose names pass what one listing can hold is an error, never a listing
// cut short.  The test build's small-store binary holds 64 KiB of names.
TEST(ExactWalk, DirectoryTooLargeToHoldIsAnError) {
    TempTree tree;
    LongNames(tree.Path("big"), 2000, 60);
    tree.File("small/a.txt");
    std::string binary = TAVORN_SMALL_STORE_BINARY;
    for (const char* dir : {"small", "big"}) {
        SCOPED_TRACE(dir);
        std::string command = "cd " + Quoted(tree.Root()) + " && " + Quoted(binary) + " -p " + dir +
                              " '*.*' >out 2>err";
        int code = Shell(command);
        std::string out = ReadFile(tree.Path("out")), err = ReadFile(tree.Path("err"));
        if (std::string(dir) == "small") {
            EXPECT_EQ(code, 0) << err;
            EXPECT_EQ(out, "SMALL\\A.TXT\n");
        } else {
            EXPECT_EQ(code, 1);
            EXPECT_EQ(err, std::string(texts::kWalkRun) + texts::kDirectoryTooLarge +
                               texts::kReasonEnd + "BIG" + texts::kSubjectEnd);
        }
    }
}

// As an ordinary user: a start directory that cannot be read is still the start
// directory (its status says so), and yields nothing, where taking its name for a
// pattern would walk the whole machine; a readable directory below one that can be
// searched but not read is found by its name as typed.
TEST(ExactWalk, UnreadableStartDirectoriesAreStartDirectories) {
    std::string launcher;
    if (geteuid() == 0) {
        if (Shell("setpriv --reuid=65534 --regid=65534 --clear-groups " + Quoted(TavornBinary()) +
                  " -h >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "cannot run the binary as nobody";
        launcher = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    TempTree tree;
    tree.File("zero/a.txt");
    tree.File("shut/inner/f.txt");
    tree.File("shut/g.txt");
    tree.File("private/p.txt");
    ASSERT_EQ(Shell("chmod 755 " + Quoted(tree.Root()) + " && cd " + Quoted(tree.Root()) +
                    " && chmod 000 zero && chmod 311 shut && chmod 700 private" +
                    " && chown root private 2>/dev/null; true"),
              0);
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    std::vector<Case> cases = {
        {{"zero", "*.TXT"}, Banner() + "\n" + texts::kNoFile},
        {{"shut", "*.TXT"}, Banner() + "\n" + texts::kNoFile},
        {{"-p", "shut/inner", "F.TXT"}, "SHUT/INNER\\F.TXT\n"},
        {{"-p", "shut\\inner\\", "F.TXT"}, "SHUT\\INNER\\F.TXT\n"},
    };
    if (!launcher.empty()) {
        // Another user's directory (root's, run as nobody), by a relative and an absolute
        // path.
        cases.push_back({{"private", "*.TXT"}, Banner() + "\n" + texts::kNoFile});
        cases.push_back({{"-p", tree.Path("private"), "*.TXT"}, ""});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[c.args.size() - 2]);
        std::string command = "cd " + Quoted(tree.Root()) +
                              " && unset TAVORN TZ; timeout -s KILL 20 " + launcher +
                              Quoted(TavornBinary());
        for (const std::string& a : c.args)
            command += " " + Quoted(a);
        int code = Shell(command + " </dev/null >out.txt 2>err.txt");
        std::string out = ReadFile(tree.Path("out.txt"));
        EXPECT_EQ(code, 0);
        EXPECT_EQ(ReadFile(tree.Path("err.txt")), "");
        EXPECT_EQ(out, c.out);
    }
    Shell("chmod -R 755 " + Quoted(tree.Root()));
}

// The lines of `text`.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Every spelling of the root walks the whole root, in a root of the test's own: the same
// entries in the same order as C:\, each behind the prefix its spelling shows, from the
// root and from a directory below it.
TEST(ExactWalk, EverySpellingOfTheRootWalksTheWholeRoot) {
    if (std::string why = OwnRoot::Unavailable(); !why.empty())
        GTEST_SKIP() << why;
    OwnRoot root;
    // The first subdirectory holds one of its own, and the last one is deepest: a walk
    // that stops after its first subdirectory, or before the last, shows.
    root.tree.File("aa/sub/deep/x.txt");
    root.tree.File("aa/a.txt");
    root.tree.File("mm/m.txt");
    root.tree.File("top.txt");
    root.tree.File("zz/last/z.txt");
    RunResult whole = root.Run({"-pd", "c:\\", "*.*"});
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    ASSERT_EQ(whole.err, "");
    std::vector<std::string> expected;
    for (const std::string& line : Lines(whole.out)) {
        ASSERT_EQ(line.compare(0, 3, "C:\\"), 0) << line;
        expected.push_back(line.substr(3));
    }
    for (const char* known : {"AA\\", "AA\\A.TXT", "AA\\SUB\\DEEP\\X.TXT", "BIN\\TAVORN",
                              "MM\\M.TXT", "PROC\\", "TOP.TXT", "ZZ\\LAST\\Z.TXT"})
        EXPECT_NE(std::find(expected.begin(), expected.end(), known), expected.end()) << known;
    struct {
        const char* spelling; // the start directory as typed
        const char* prefix;   // what each listed path begins with
    } cases[] = {
        {"/", "/"},           {"//", "/"},          {"/.", "/.\\"},   {"\\", "\\"},
        {"\\\\", "\\"},       {"c:", "C:\\"},       {"c:\\", "C:\\"}, {"c:/", "C:\\"},
        {"C:\\.", "C:\\.\\"}, {"c:\\\\", "C:\\\\"},
    };
    for (const char* cwd : {"/", "/aa/sub"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(cwd) + ": " + c.spelling);
            RunResult r = root.Run({"-pd", c.spelling, "*.*"}, cwd);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.err, "");
            std::vector<std::string> shown;
            const std::string prefix = c.prefix;
            for (const std::string& line : Lines(r.out))
                shown.push_back(line.compare(0, prefix.size(), prefix) == 0
                                    ? line.substr(prefix.size())
                                    : "whole: " + line);
            EXPECT_EQ(shown, expected) << r.out;
        }
    }
}

} // namespace
} // namespace tavorn::test
