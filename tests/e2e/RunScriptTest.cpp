// The run script at the top of the repository, started from another directory: it
// builds in the repository and runs tavorn where the user is; with no argument it lists
// the repository's sample tree.
#include "support/RunTavorn.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <string>

namespace tavorn::test {
namespace {

// Runs `tavorn.sh` with `args` (already quoted for the shell) in `cwd`, its standard
// output to `out`; the shell's exit code.  The build takes at most four jobs; a run that
// walks more than the tree it names is stopped by the timeout.
int RunScript(const std::string& cwd, const std::string& args, const std::string& out) {
    return Shell("cd " + Quoted(cwd) + " && unset TAVORN TZ; CMAKE_BUILD_PARALLEL_LEVEL=4 " +
                 "timeout -s KILL 120 sh " + Quoted(SourceDir() + "/tavorn.sh") + " " + args +
                 " </dev/null >" + Quoted(out));
}

// One test, so that no two builds share build-run/ at the same time.
TEST(RunScript, RunsInTheCallersDirectoryAndListsTheSamplesWithoutArguments) {
    TempTree tree;
    TempTree scratch;
    tree.File("tools/a.txt", "a");
    tree.File("tools/deep/b.txt", "b");
    ASSERT_EQ(RunScript(tree.Root(), "-p tools '*.txt'", scratch.Path("out")), 0);
    EXPECT_EQ(ReadFile(scratch.Path("out")), "TOOLS\\A.TXT\nTOOLS\\DEEP\\B.TXT\n");

    ASSERT_EQ(RunScript(tree.Root(), "", scratch.Path("out")), 0);
    RunResult samples = RunTavorn({"samples", "*.*"}, InDir(SourceDir()));
    ASSERT_EQ(samples.exitCode, 0);
    ASSERT_NE(samples.out.find("SAMPLES\\"), std::string::npos) << samples.out;
    EXPECT_EQ(ReadFile(scratch.Path("out")), samples.out);
}

} // namespace
} // namespace tavorn::test
