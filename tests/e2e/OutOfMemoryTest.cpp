// Memory that runs out: under an address-space limit every run ends within seconds,
// either with its whole listing or with the out-of-memory line and exit code 1, and the
// lines made before that moment come first.  Never a hang, never a signal.
//
// The limits are taken from the binary under test: the least at which it loads at all
// and the least at which the run succeeds, both found by bisection, and runs are made
// at limits spread between the two, the first allocations of the start-up included.
#include "output/FixedTexts.h"
#include "support/RunTavorn.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavorn::test {
namespace {

// How one limited run ended.
struct Limited {
    int code = -1;   // the shell's $?: 128 + the signal for a killed run
    std::string out; // standard output
    std::string err; // standard error
};

// The address sanitizer reserves terabytes of address space for its shadow memory: a
// sanitized binary cannot start under any limit that its own allocations would reach.
constexpr bool kSanitized = kSanitizedBuild;

// The step of the limits, in KiB.
constexpr long kStep = 64;

// Runs `args` in `cwd` with the address space limited to `kib` KiB, with the variables
// `env` ("NAME=VALUE ..."); a run still going after five seconds is killed.
Limited RunUnder(long kib, const std::string& cwd, const std::vector<std::string>& args,
                 const TempTree& scratch, const std::string& env = "") {
    std::string command = "cd " + Quoted(cwd) + " && unset TAVORN TZ; " + env +
                          " timeout -s KILL 5 prlimit --as=" + std::to_string(kib * 1024) + " " +
                          Quoted(TavornBinary());
    for (const std::string& a : args)
        command += " " + Quoted(a);
    command += " </dev/null >" + Quoted(scratch.Path("out")) + " 2>" + Quoted(scratch.Path("err")) +
               "; echo $? >" + Quoted(scratch.Path("rc"));
    Shell(command);
    Limited r;
    r.code = std::stoi("0" + ReadFile(scratch.Path("rc")));
    r.out = ReadFile(scratch.Path("out"));
    r.err = ReadFile(scratch.Path("err"));
    return r;
}

// The least limit (a multiple of kStep) in (low, high] for which `holds` is true, when
// it is false at `low` and true at `high`.
template <typename Test> long Bisect(long low, long high, Test holds) {
    while (high - low > kStep) {
        long middle = (low + high) / 2 / kStep * kStep;
        if (middle <= low)
            middle = low + kStep;
        (holds(middle) ? high : low) = middle;
    }
    return high;
}

TEST(OutOfMemory, EveryLimitEndsWithTheListingOrTheMessage) {
    if (kSanitized)
        GTEST_SKIP() << "a sanitized binary cannot run under an address-space limit";
    ASSERT_EQ(Shell("command -v prlimit >/dev/null && command -v timeout >/dev/null"), 0)
        << "prlimit and timeout (util-linux, coreutils) are needed";
    TempTree tree;
    TempTree scratch;
    // A few files listed first, then one directory whose listing is large: 100,000 long
    // names, the shape that once made the start-up hang.
    tree.File("top/a/one.tex", "1");
    tree.File("top/a/two.tex", "2");
    tree.ManyFiles("top/d", 100000, "a_rather_long_file_name_of_the_kind_%06d_seen_in_logs.txt");
    tree.File("top/d/x.tex", "x");
    const std::vector<std::string> args = {"-b", "top", "*.TEX"};

    RunResult full = RunTavorn(args, InDir(tree.Root()));
    ASSERT_EQ(full.exitCode, 0) << full.err;
    ASSERT_EQ(full.out, Banner() + "TOP\\A\\ONE.TEX                            \n"
                                   "TOP\\A\\TWO.TEX                            \n"
                                   "TOP\\D\\X.TEX                              \n\n"
                                   "3 files found.\n");

    auto succeeds = [&](long kib) {
        Limited r = RunUnder(kib, tree.Root(), args, scratch);
        return r.code == 0 && r.out == full.out;
    };
    // Below the program: the dynamic loader failing to map a library or to make the first
    // thread's thread-local storage (exit 127 and its message), and further down the
    // system failing to start the binary at all.
    auto loads = [&](long kib) {
        Limited r = RunUnder(kib, tree.Root(), args, scratch);
        return !(r.code == 127 && (r.err.find("error while loading") != std::string::npos ||
                                   r.err.find("cannot allocate TLS") != std::string::npos));
    };
    const long ceiling = 4L << 20; // 4 GiB, far above what the run needs
    ASSERT_TRUE(succeeds(ceiling));
    long done = Bisect(kStep, ceiling, succeeds);
    long floor = 256;
    while (floor < done && loads(floor))
        floor += 256;
    ASSERT_LT(floor, done) << "no limit at which the loader fails";
    long start = Bisect(floor, done, loads);
    ASSERT_LT(start + 8 * kStep, done) << "the run needs no memory beyond loading";

    // The first allocations after loading, then limits spread up to the least that is
    // enough, and that one.
    std::vector<long> limits;
    for (int i = 0; i < 12; ++i)
        limits.push_back(start + i * kStep);
    for (int i = 1; i < 16; ++i)
        limits.push_back(start + (done - start) * i / 16 / kStep * kStep);
    for (long kib = done - 4 * kStep; kib <= done; kib += kStep)
        limits.push_back(kib);

    int messages = 0;
    for (long kib : limits) {
        SCOPED_TRACE("limit " + std::to_string(kib) + " KiB (loads at " + std::to_string(start) +
                     ", succeeds at " + std::to_string(done) + ")");
        Limited r = RunUnder(kib, tree.Root(), args, scratch);
        ASSERT_NE(r.code, 137) << "killed after five seconds: a hang";
        ASSERT_LT(r.code, 128) << "ended by a signal: " << r.err;
        if (r.code == 0) {
            EXPECT_EQ(r.out, full.out);
            EXPECT_EQ(r.err, "");
            continue;
        }
        ++messages;
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, texts::kOutOfCore);
        EXPECT_EQ(full.out.compare(0, r.out.size(), r.out), 0)
            << "what was written is the start of the listing: " << r.out;
    }
    EXPECT_GT(messages, 0) << "no limit was low enough to run out of memory";
}

// The readers that read directories beside the walk never end a run the walk alone
// finishes: at every limit at which the walk alone lists the whole tree, the walk with
// readers (as many as the cores suggest, 16, 64) lists the same, with nothing on standard
// error.  A reader's allocation that fails leaves its directory to the walk; a reader
// thread that cannot be made (no room for its stack) is one reader fewer.
TEST(OutOfMemory, ReadersNeverEndARunTheWalkAloneFinishes) {
    if (kSanitized)
        GTEST_SKIP() << "a sanitized binary cannot run under an address-space limit";
    ASSERT_EQ(Shell("command -v prlimit >/dev/null && command -v timeout >/dev/null"), 0)
        << "prlimit and timeout (util-linux, coreutils) are needed";
    TempTree tree;
    TempTree scratch;
    // 780 directories of 20 files, in 30 of 26.
    ASSERT_EQ(Shell("cd " + Quoted(tree.Root()) +
                    " && for a in $(seq 10 39); do for b in $(seq 10 35); do"
                    " mkdir -p t/d$a/s$b && (cd t/d$a/s$b && touch $(seq -f 'file%03g.txt' 20));"
                    " done; done"),
              0);
    const std::vector<std::string> args = {"-b", "t", "*.*"};
    RunOptions alone = InDir(tree.Root());
    alone.env = {{"TAVORN_READAHEAD", "0"}};
    RunResult full = RunTavorn(args, alone);
    ASSERT_EQ(full.exitCode, 0) << full.err;
    ASSERT_NE(full.out.find("15600 files found."), std::string::npos) << full.out;

    int compared = 0;
    for (long mib : {8, 12, 16, 24, 32, 48, 64, 96, 128, 192, 256, 384, 512, 768, 1024}) {
        // Below what the walk alone needs there is nothing to compare.
        if (RunUnder(mib << 10, tree.Root(), args, scratch, "TAVORN_READAHEAD=0").out != full.out)
            continue;
        for (const char* readers : {"", "16", "64"}) {
            SCOPED_TRACE("limit " + std::to_string(mib) + " MiB, readers '" + readers + "'");
            Limited r = RunUnder(mib << 10, tree.Root(), args, scratch,
                                 *readers ? std::string("TAVORN_READAHEAD=") + readers : "");
            EXPECT_EQ(r.code, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, full.out);
            ++compared;
        }
    }
    EXPECT_GE(compared, 30) << "the walk alone failed at most limits";
}

} // namespace
} // namespace tavorn::test
