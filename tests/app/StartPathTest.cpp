// The start directory and the pattern list, decided against the tree in memory of
// tests/support/MemoryTree.h, so that the operands whose walk would start at the root of
// the machine never walk it.
#include "app/SearchAppObject.h"
#include "output/Console.h"
#include "output/FixedTexts.h"
#include "state/SearchState.h"
#include "support/MemoryTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavorn {
namespace {

class StartPath : public ::testing::Test {
  protected:
    void SetUp() override { SetHost(&host); }
    void TearDown() override { SetHost(nullptr); }
    fuzz::MemoryTree host; // drive C:, the current directory C:\WORK
};

TEST_F(StartPath, OperandsThatWalkFromTheRootOfTheCurrentDrive) {
    struct {
        std::vector<std::string> operands;
        std::string startPath;
        std::vector<std::string> patterns;
    } cases[] = {
        {{"c:\\", "*.txt"}, "C:", {"*.TXT"}},
        {{"*.c"}, "C:", {"*.C"}},
        {{"notes.txt"}, "C:", {"NOTES.TXT"}}, // a file: a pattern
        {{"..\\src\\", "*.c"}, "..\\SRC", {"*.C"}},
        {{"C:\\SRC", "*.C", "x.h"}, "C:\\SRC", {"*.C", "X.H"}},
        // A lone separator is the root, kept whole; one of two is stripped.
        {{"\\", "*.c"}, "\\", {"*.C"}},
        {{"/", "*.c"}, "/", {"*.C"}},
        {{"\\\\", "*.c"}, "\\", {"*.C"}},
        {{"//", "*.c"}, "/", {"*.C"}},
    };
    for (auto& c : cases) {
        std::vector<std::string> storage(c.operands);
        std::vector<char*> argv;
        for (std::string& s : storage)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        SearchAppObject app(static_cast<int>(c.operands.size()), argv.data());
        ASSERT_EQ(app.ResolveStartPath(), 0) << c.operands[0];
        ASSERT_EQ(app.CheckPatterns(), 0) << c.operands[0];
        EXPECT_EQ(app.startPath, c.startPath) << c.operands[0];
        std::vector<std::string> patterns;
        for (char** p = app.argv; *p; ++p)
            patterns.push_back(*p);
        EXPECT_EQ(patterns, c.patterns) << c.operands[0];
    }
}

TEST_F(StartPath, WalkFromTheRootListsWithTheDrivePrefix) {
    std::string operand = "*.c";
    char* argv[] = {operand.data(), nullptr};
    SearchAppObject app(1, argv);
    ASSERT_EQ(app.ResolveStartPath(), 0);
    ASSERT_EQ(app.CheckPatterns(), 0);
    plain = 1; // no banner, bare paths
    app.RunSearch();
    plain = 0;
    FlushOut();
    EXPECT_EQ(host.out, "C:\\SRC\\MAIN.C\nC:\\SRC\\LIB\\UTIL.C\n");
}

// The root typed as a lone separator lists each path behind that separator alone, never
// behind two (which would name a server on Windows).
TEST_F(StartPath, WalkFromALoneSeparatorListsBehindIt) {
    for (const char* root : {"\\", "/"}) {
        std::string operand = root, pattern = "*.c";
        char* argv[] = {operand.data(), pattern.data(), nullptr};
        SearchAppObject app(2, argv);
        ASSERT_EQ(app.ResolveStartPath(), 0);
        ASSERT_EQ(app.CheckPatterns(), 0);
        plain = 1;
        host.out.clear();
        app.RunSearch();
        plain = 0;
        FlushOut();
        EXPECT_EQ(host.out, std::string(root) + "SRC\\MAIN.C\n" + root + "SRC\\LIB\\UTIL.C\n");
    }
}

// A first operand that names no directory becomes a pattern and the walk starts at the
// root; on a terminal a note says so when the operand looks like a mistyped directory.
TEST_F(StartPath, MistypedStartDirectoryIsNotedOnATerminalOnly) {
    auto note = [](const std::string& operand) {
        return std::string(texts::kNoStartDirectory) + operand + texts::kSearchFromRoot +
               "C:" + texts::kSearchFromRootEnd;
    };
    struct {
        std::vector<std::string> operands;
        bool errorIsTerminal;
        std::string err;
    } cases[] = {
        {{"tols", "*.txt"}, true, note("tols")},
        {{"tols", "*.txt", "*.c"}, true, note("tols")},
        {{"tols", "*.txt"}, false, ""},
        {{"tols"}, true, ""},          // a lone operand: the pattern itself
        {{"to?s", "*.txt"}, true, ""}, // a wildcard: meant as a pattern
        {{"tol*", "*.txt"}, true, ""},
        {{"*.c", "*.h"}, true, ""},
        {{"c:\\src", "*.c"}, true, ""},                  // a directory: the start
        {{"c:", "*.c"}, true, ""},                       // a drive: the start
        {{"notes.txt", "*.c"}, true, note("notes.txt")}, // a file is no directory
        {{"t\x1bls", "*.c"}, true, note("t?ls")},        // its control bytes made safe
    };
    for (auto& c : cases) {
        host.err.clear();
        host.errorIsTerminal = c.errorIsTerminal;
        std::vector<std::string> storage(c.operands);
        std::vector<char*> argv;
        for (std::string& s : storage)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        SearchAppObject app(static_cast<int>(c.operands.size()), argv.data());
        ASSERT_EQ(app.ResolveStartPath(), 0) << c.operands[0];
        ASSERT_EQ(app.CheckPatterns(), 0) << c.operands[0];
        app.NoteMissingStart();
        EXPECT_EQ(host.err, c.err) << c.operands[0] << " terminal " << c.errorIsTerminal;
    }
    host.errorIsTerminal = false;
}

} // namespace
} // namespace tavorn
