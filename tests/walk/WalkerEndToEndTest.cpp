// The directory walk through the real binary on real trees.
#include "support/RunTavorn.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

namespace tavorn::test {
namespace {

// The listing of a run without banner and summary: what lies between them.
std::string Listing(const RunResult& r) {
    std::string out = r.out;
    if (out.rfind(Banner(), 0) == 0)
        out.erase(0, Banner().size());
    std::size_t summary = out.rfind("\n\n");
    return summary == std::string::npos ? out : out.substr(0, summary + 1);
}

TEST(Walker, ListingLineHasNameSizeDateAndTimeColumns) {
    TempTree tree;
    tree.File("tools/readme.txt", std::string(1234, 'x'));
    tree.SetTime("tools/readme.txt", 1993, 6, 10, 21, 5);
    RunResult r = RunTavorn({"TOOLS", "*.TXT"}, InDir(tree.Root()));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::string name = "TOOLS\\README.TXT";
    EXPECT_EQ(r.out, Banner() + name + std::string(41 - name.size(), ' ') +
                         "      1234  Jun-10-93   9:05p\n\n1 file found.\n");
    EXPECT_EQ(Listing(r).size(), 71u); // 70 columns and the line feed
}

TEST(Walker, WalksDepthFirstInAliasOrderAndListsTwiceForTwoPatterns) {
    TempTree tree;
    tree.File("top/b.txt");
    tree.File("top/a/z.txt");
    tree.File("top/a/deeper/y.txt");
    tree.File("top/c.doc");
    tree.File("top/.hidden.txt");
    RunResult r = RunTavorn({"-p", "top", "*.TXT", "B.*"}, InDir(tree.Root()));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "TOP\\A\\DEEPER\\Y.TXT\n"
                     "TOP\\A\\Z.TXT\n"
                     "TOP\\B.TXT\n"
                     "TOP\\B.TXT\n"
                     "TOP\\HIDDEN~1.TXT\n");
}

TEST(Walker, DirectoryNamedLikeAnArchiveIsWalkedNotOpened) {
    TempTree tree;
    tree.File("top/DATA.ZIP/inner.txt", "x");
    RunResult r = RunTavorn({"-p", "top", "*.*"}, InDir(tree.Root()));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "TOP\\DATA.ZIP\\INNER.TXT\n");
}

} // namespace
} // namespace tavorn::test
