// The driver through the real binary: operands, patterns, summaries, exit codes.
#include "output/FixedTexts.h"
#include "support/RunTavorn.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tavorn::test {
namespace {

// Runs the built program as a child process and checks what a user would see: standard output,
// standard error and the exit code. GoogleTest makes a new fixture for each test, so a test adds
// files to a tree of its own and then starts the program in that tree's root, where relative
// operands such as "src" resolve. Most tests are tables of argument lists with the expected text,
// compared byte for byte, so a change to the program's wording or column widths shows up here.
const std::string kBannerAndUsage = std::string(texts::kBanner) + texts::kUsage;

// A working directory with two directories SRC and DOCS and a file README.
class Driver : public ::testing::Test {
  protected:
    // The names are created in lower case, while the listings are expected in upper case:
    // "src/main.c" comes back as SRC\MAIN.C.
    void SetUp() override {
        tree.File("src/main.c", "int main;\n");
        tree.File("docs/guide.txt", "guide\n");
        tree.File("README", "readme\n");
    }
    RunResult Run(const std::vector<std::string>& args) {
        return RunTavorn(args, InDir(tree.Root()));
    }
    TempTree tree;
};

struct OperandCase {
    std::vector<std::string> args;
    std::string out; // exact standard output; "*" for "anything but usage"
    std::string err;
    int exitCode;
};

// A lone operand gives the usage text even when it names an existing directory, as "docs" does.
// The start path is echoed as typed but upper-cased, and only its last separator becomes a
// backslash: "./src/" gives "./SRC\MAIN.C".
TEST_F(Driver, OperandsDecideStartPathAndPatterns) {
    // The message shows the drive in lower case whether "Q:" or "q:" was typed.
    const std::string invalidQ = "tavornObject 'void main()' : Invalid drive specification 'q:'\n";
    const OperandCase cases[] = {
        {{}, kBannerAndUsage, "", 1},
        {{"-p"}, kBannerAndUsage, "", 1},
        {{"c:"}, kBannerAndUsage, "", 1},
        {{"c:\\"}, kBannerAndUsage, "", 1},
        {{"Q:X.C", "Y.C"}, "", invalidQ, 1},
        {{"q:x.c", "Y.C"}, "", invalidQ, 1},
        {{"1:X", "Y.C"}, "", "tavornObject 'void main()' : Invalid drive specification '1:'\n", 1},
        {{"src\\", "*.c"}, Banner() + "SRC\\MAIN.C" + std::string(30, ' ') + "*", "", 0},
        {{"docs"}, kBannerAndUsage, "", 1},
        {{"\\"}, kBannerAndUsage, "", 1},
        {{"c:*.c"}, kBannerAndUsage, "", 1},
        {{"-p", "src", "*.c"}, "SRC\\MAIN.C\n", "", 0},
        {{"-p", ".\\src\\", "*.c"}, ".\\SRC\\MAIN.C\n", "", 0},
        {{"-p", "./src/", "*.c"}, "./SRC\\MAIN.C\n", "", 0},
        {{"c:/"}, kBannerAndUsage, "", 1},
    };
    for (const OperandCase& c : cases) {
        RunResult r = Run(c.args);
        std::string shown = c.args.empty() ? "(none)" : c.args[0];
        EXPECT_EQ(r.exitCode, c.exitCode) << shown;
        EXPECT_EQ(r.err, c.err) << shown;
        // A final star makes the text before it a required prefix. The SRC\MAIN.C row stops after
        // 10 characters and 30 blanks because the file's time, which follows, differs from run to
        // run.
        if (!c.out.empty() && c.out.back() == '*')
            EXPECT_EQ(r.out.substr(0, c.out.size() - 1), c.out.substr(0, c.out.size() - 1))
                << shown;
        else
            EXPECT_EQ(r.out, c.out) << shown;
    }
}

// The directory src holds only main.c, so most of the good patterns match nothing: an accepted
// pattern exits with 0 even then.
TEST_F(Driver, PatternsPassOrFailTheStarAndNamePartRules) {
    const char* good[] = {"*",    "*.*",    "A*.C", "A.C*",  "A*",
                          "?X.C", "README", "FOO.", "A.B.C", "*.html"};
    const char* bad[] = {"*A.C",  "A*B",      "A.*C",  "**", "*?", ".C",
                         "C:X.C", "SRC\\X.C", "\\X.C", ".",  ".."};
    for (const char* p : good) {
        RunResult r = Run({"src", p});
        EXPECT_EQ(r.exitCode, 0) << p;
        EXPECT_NE(r.out, kBannerAndUsage) << p;
        // A pattern no alias can match is noted on a terminal only.
        EXPECT_EQ(r.err, "") << p;
    }
    for (const char* p : bad) {
        RunResult r = Run({"src", p});
        EXPECT_EQ(r.exitCode, 1) << p;
        EXPECT_EQ(r.out, kBannerAndUsage) << p;
        EXPECT_EQ(r.err, "") << p;
    }
    // The first pattern is fine, the second is not.
    RunResult r = Run({"src", "*.c", "A*B"});
    EXPECT_EQ(r.exitCode, 1);
    // The usage text stands alone: SRC\MAIN.C, which the first pattern matches, must not be listed
    // before the second is refused.
    EXPECT_EQ(r.out, kBannerAndUsage);
}

// A directory counts as a file too under -d: "*.*" finds three files and three directories, hence
// 6 and 3. "*" matches only names without an extension, here ONE and TWO.
TEST_F(Driver, SummaryCountsFilesAndDirectories) {
    tree.File("count/one/a.x");
    tree.File("count/two/b.x");
    tree.File("count/two/c.x");
    tree.Dir("count/empty.y");
    struct {
        std::vector<std::string> args;
        std::string summary;
    } cases[] = {
        {{"count", "*.NONE"}, "\nNo file found.\n"},
        {{"count", "A.X"}, "\n1 file found.\n"},
        {{"count", "*.X"}, "\n3 files found.\n"},
        {{"-d", "count", "*.NONE"}, "\nNo file found.\nNo directory found.\n"},
        {{"-d", "count", "ONE"}, "\n1 file found.\n1 directory found.\n"},
        {{"-d", "count", "*"}, "\n2 files found.\n2 directorys found.\n"},
        {{"-d", "count", "*.*"}, "\n6 files found.\n3 directorys found.\n"},
        {{"count", "*"}, "\nNo file found.\n"},
    };
    for (const auto& c : cases) {
        RunResult r = Run(c.args);
        EXPECT_EQ(r.exitCode, 0);
        // Stops the test on short output, where the unsigned subtraction below would wrap and
        // substr would throw.
        ASSERT_GE(r.out.size(), c.summary.size());
        EXPECT_EQ(r.out.substr(r.out.size() - c.summary.size()), c.summary) << c.args.back();
    }
}

TEST_F(Driver, MatchingDirectoryIsListedWithBackslashUnderD) {
    tree.Dir("top/match.dir");
    tree.SetTime("top/match.dir", 2001, 2, 3, 0, 30);
    RunResult r = Run({"-d", "top", "*.DIR"});
    std::string name = "TOP\\MATCH.DIR\\";
    // The year is printed as years since 1900, so 2001 is 101, and the hour after midnight is 0.
    EXPECT_EQ(r.out, Banner() + name + std::string(41 - name.size(), ' ') +
                         "         0  Feb-03-101   0:30a\n\n1 file found.\n1 directory found.\n");
}

// 33000 is past 32767, so a signed 16-bit counter would show -32536. With -p there is no banner or
// summary and lines equal files; the second run checks the counter itself.
TEST_F(Driver, CountsAreNotCutAt16Bits) {
    for (int i = 0; i < 33000; ++i)
        tree.File("many/f" + std::to_string(i) + ".q");
    RunResult r = Run({"-p", "many", "*.Q"});
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 33000);
    r = Run({"many", "*.Q"});
    EXPECT_NE(r.out.find("\n33000 files found.\n"), std::string::npos);
}

TEST_F(Driver, LargeFileShowsItsWholeSize) {
    // A sparse file of 5 GiB: the size column widens rather than wrapping at 4 GiB.
    tree.Dir("big");
    ASSERT_EQ(Shell("truncate -s 5368709120 '" + tree.Path("big/huge.img") + "'"), 0);
    RunResult r = Run({"big", "*.IMG"});
    // A size cut to 32 bits would read 1073741824.
    EXPECT_NE(r.out.find("  5368709120  "), std::string::npos) << r.out;
}

// Other keys are skipped without echo, so in "xq\x1b[AN" only the N answers. A no ends the run
// with 0 and no summary; input that ends at a prompt gives 1. The prompt follows the last file
// too, so two files need two answers.
TEST_F(Driver, PromptAnswersFromStandardInput) {
    tree.File("ask/a.txt");
    tree.File("ask/b.txt");
    struct {
        std::string keys;
        std::string tail; // what follows the banner
        int exitCode;
    } cases[] = {
        {"yy",
         "ASK\\A.TXT" + std::string(32, ' ') + "  More ?y\nASK\\B.TXT" + std::string(32, ' ') +
             "  More ?y\n\n2 files found.\n",
         0},
        {"n", "ASK\\A.TXT" + std::string(32, ' ') + "  More ?n\n", 0},
        {"xq\x1b[AN", "ASK\\A.TXT" + std::string(32, ' ') + "  More ?N\n", 0},
        {"", "ASK\\A.TXT" + std::string(32, ' ') + "  More ?\n", 1},
        {"Y",
         "ASK\\A.TXT" + std::string(32, ' ') + "  More ?Y\nASK\\B.TXT" + std::string(32, ' ') +
             "  More ?\n",
         1},
    };
    for (const auto& c : cases) {
        RunOptions options = InDir(tree.Root());
        options.input = c.keys;
        RunResult r = RunTavorn({"-v", "-b", "ask", "*.TXT"}, options);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.keys;
        EXPECT_EQ(r.out, Banner() + c.tail) << c.keys;
    }
}

} // namespace
} // namespace tavorn::test
