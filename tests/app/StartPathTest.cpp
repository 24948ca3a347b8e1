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

// A refused pattern, or a first operand that is neither a directory nor a pattern: on a
// terminal one line names it as typed and the rule it breaks; elsewhere nothing.
TEST_F(StartPath, RefusedOperandsSayWhichAndWhyOnATerminalOnly) {
    auto bad = [](const std::string& operand, const char* rule) {
        return std::string(texts::kBadPattern) + operand + rule;
    };
    struct {
        std::vector<std::string> operands;
        bool errorIsTerminal;
        std::string reason;
    } cases[] = {
        {{"*a.c"}, true, bad("*a.c", texts::kStarRule)},
        {{"src", "x*y"}, true, bad("x*y", texts::kStarRule)},
        {{"src", "*.c", "src\\x.c"}, true, bad("src\\x.c", texts::kNamesDirectory)},
        {{"src", ".c"}, true, bad(".c", texts::kExtensionAlone)},
        {{"src", "c:x.c"}, true, bad("c:x.c", texts::kNamesDrive)},
        {{"src", ".."}, true, bad("..", texts::kNamesDirectory)},
        {{"src/nonexist", "*.c"},
         true,
         std::string(texts::kNoStartDirectory) + "src/nonexist" + texts::kNorPattern},
        {{"c:*.c"}, true, bad("c:*.c", texts::kNamesDrive)},
        {{"*a.c"}, false, ""},
        {{"src/nonexist", "*.c"}, false, ""},
        {{"src", "*.c", "\x1b*a"}, true, bad("?*a", texts::kStarRule)},
    };
    for (auto& c : cases) {
        host.errorIsTerminal = c.errorIsTerminal;
        std::vector<std::string> storage(c.operands);
        std::vector<char*> argv;
        for (std::string& s : storage)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        SearchAppObject app(static_cast<int>(c.operands.size()), argv.data());
        ASSERT_EQ(app.ResolveStartPath(), 0) << c.operands[0];
        std::vector<std::string> typed(app.argv, argv.data() + c.operands.size());
        ASSERT_EQ(app.CheckPatterns(), 1) << c.operands.back();
        EXPECT_EQ(app.RefusalReason(typed), c.reason)
            << c.operands.back() << " terminal " << c.errorIsTerminal;
    }
    host.errorIsTerminal = false;
}

// A pattern that no alias can match finds nothing on disk: on a terminal a line names it
// with the 8.3 form it would need; not in a pipe, not under -a, not for a pattern that can
// match.
TEST_F(StartPath, PatternsNoAliasMatchesAreNotedOnATerminalOnly) {
    auto note = [](const std::string& operand, const std::string& form) {
        return std::string(texts::kUnmatchablePattern) + operand +
               (form.empty() ? std::string(texts::kNoAliasEnd)
                             : texts::kTryPattern + form + texts::kTryPatternEnd);
    };
    struct {
        std::vector<std::string> operands;
        bool errorIsTerminal;
        bool onlyArchives;
        std::string err;
    } cases[] = {
        {{"src", "*.html"}, true, false, note("*.html", "*.HTM")},
        {{"src", "*.c", "index.html", "*.tar.gz"},
         true,
         false,
         note("index.html", "INDEX*.HTM") + note("*.tar.gz", "*.GZ")},
        {{"src", "file with spaces.txt"}, true, false, note("file with spaces.txt", "FILEWI*.TXT")},
        {{"src", "*.*.gz"}, true, false, note("*.*.gz", "*.GZ")},
        {{"src", "*.html"}, false, false, ""},
        {{"src", "*.html"}, true, true, ""},
        {{"src", "*.htm", "*.*", "a.b"}, true, false, ""},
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
        ASSERT_EQ(app.ResolveStartPath(), 0) << c.operands[1];
        std::vector<std::string> typed(app.argv, argv.data() + c.operands.size());
        ASSERT_EQ(app.CheckPatterns(), 0) << c.operands[1];
        archivesOnly = c.onlyArchives ? 1 : 0;
        app.NoteUnmatchablePatterns(typed);
        archivesOnly = 0;
        EXPECT_EQ(host.err, c.err) << c.operands[1] << " terminal " << c.errorIsTerminal;
    }
    host.errorIsTerminal = false;
}

// Under -l the walk writes the host's names: the start directory's host path, then each
// entry's host name joined by the host's separator; a listed directory ends in it.
TEST_F(StartPath, LongNamesWriteTheHostsPaths) {
    struct {
        std::vector<std::string> operands;
        std::string out;
    } cases[] = {
        {{"C:\\SRC", "*.C"}, "/src/main.c\n/src/lib/util.c\n"},
        {{"..\\src\\", "*.C"}, "/src/main.c\n/src/lib/util.c\n"},
        {{"util.c"}, "/src/lib/util.c\n"},
        {{"c:", "LIB"}, "/src/lib/\n"},
    };
    for (auto& c : cases) {
        host.out.clear();
        std::vector<std::string> storage(c.operands);
        std::vector<char*> argv;
        for (std::string& s : storage)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        SearchAppObject app(static_cast<int>(c.operands.size()), argv.data());
        ASSERT_EQ(app.ResolveStartPath(), 0) << c.operands[0];
        ASSERT_EQ(app.CheckPatterns(), 0) << c.operands[0];
        plain = longNames = listDirs = 1;
        app.RunSearch();
        plain = longNames = listDirs = 0;
        FlushOut();
        EXPECT_EQ(host.out, c.out) << c.operands[0];
    }
}

} // namespace
} // namespace tavorn
