// Output that cannot be written: a full device ends the run with exit code 1 and one
// error line; a reader that has gone (a closed pipe) ends it with exit code 1 quietly.
// Never a success code after lost output.
#include "output/FixedTexts.h"
#include "support/RunTavorn.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace tavorn::test {
namespace {

// The binary with `args`, as a shell command.
std::string Command(const std::vector<std::string>& args) {
    std::string command = Quoted(TavornBinary());
    for (const std::string& a : args)
        command += " " + Quoted(a);
    return command;
}

// A tree whose listing is larger than the output buffer and a pipe's together: 8,000
// files, and a ZIP archive from the samples.
void MakeWideTree(TempTree& tree) {
    tree.Copy(SourceDir() + "/samples/games/oldrel.zip", "top/oldrel.zip");
    tree.ManyFiles("top/wide", 8000, "file%05d.txt");
}

struct Case {
    const char* what;
    std::vector<std::string> args;
};

// Runs that write little (all of it at the end) and much (during the walk, from the
// archive scan too), with and without banner and summary, and the help text.
const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"plain listing of one file", {"-p", "top", "OLDREL.ZIP"}},
        {"nothing found: banner and summary", {"top", "NOSUCH.*"}},
        {"long listing with archive members", {"top", "*.*"}},
        {"long plain listing", {"-p", "top", "*.*"}},
        {"members only", {"-a", "top", "*.*"}},
        {"help", {"-h"}},
    };
    return cases;
}

TEST(OutputFailure, FullDeviceEndsWithExitCodeOneAndOneErrorLine) {
    TempTree tree;
    TempTree scratch;
    MakeWideTree(tree);
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.what);
        std::string err = scratch.Path("err");
        int code = Shell("cd " + Quoted(tree.Root()) + " && unset TAVORN TZ; " + Command(c.args) +
                         " </dev/null >/dev/full 2>" + Quoted(err));
        EXPECT_EQ(code, 1);
        std::string text = ReadFile(err);
        EXPECT_EQ(text, std::string(texts::kOutputFailed) + "No space left on device" +
                            texts::kSubjectEnd);
    }
}

TEST(OutputFailure, ClosedPipeEndsWithExitCodeOneQuietly) {
    TempTree tree;
    TempTree scratch;
    MakeWideTree(tree);
    // `head -1` reads the first line and goes; `true` goes before reading anything.
    for (const char* reader : {"head -1", "true"}) {
        // Only runs that write more than the pipe holds are sure to outlive the reader.
        for (const Case& c : {Cases()[2], Cases()[3]}) {
            SCOPED_TRACE(std::string(reader) + ": " + c.what);
            std::string err = scratch.Path("err");
            std::string out = scratch.Path("out");
            std::string code = scratch.Path("code");
            int shell =
                Shell("cd " + Quoted(tree.Root()) + " && unset TAVORN TZ; exec bash -c " +
                      Quoted(Command(c.args) + " </dev/null 2>" + Quoted(err) + " | " + reader +
                             " >" + Quoted(out) + "; echo ${PIPESTATUS[0]} >" + Quoted(code)));
            ASSERT_EQ(shell, 0);
            EXPECT_EQ(ReadFile(code), "1\n") << "141 is death by SIGPIPE";
            EXPECT_EQ(ReadFile(err), "");
            if (std::string(reader) == "head -1") {
                std::string first = ReadFile(out);
                EXPECT_EQ(first.find('\n'), first.size() - 1) << "one whole line";
            }
        }
    }
}

} // namespace
} // namespace tavorn::test
