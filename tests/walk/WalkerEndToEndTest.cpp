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

// Only -e opens .LHA and .LZS (LHA) and .JAR (ZIP); without it they are files like any
// other, and so are compressed tar files: F.TAR.GZ is seen as FTAR~1.GZ, and neither .GZ
// nor .TGZ is an archive's extension, even with -e.
TEST(Walker, FormatsOnRequestAreOpenedOnlyUnderE) {
    TempTree tree;
    tree.File("src/inner.txt", "inner\n");
    tree.Dir("top");
    ASSERT_EQ(Shell("cd '" + tree.Path("src") + "' && jlha c ../top/a.lha inner.txt >/dev/null " +
                    "2>&1 && " +
                    "cp ../top/a.lha ../top/b.lzs && cp ../top/a.lha ../top/c.lzh && " +
                    "zip -q ../top/d.jar inner.txt && cp ../top/d.jar ../top/e.zip && " +
                    "tar cf ../top/f.tar.gz inner.txt && cp ../top/f.tar.gz ../top/g.tgz"),
              0);
    const std::string disk = "TOP\\A.LHA\nTOP\\B.LZS\nTOP\\C.LZH\nTOP\\D.JAR\nTOP\\E.ZIP\n"
                             "TOP\\FTAR~1.GZ\nTOP\\G.TGZ\n";
    RunResult r = RunTavorn({"-p", "top", "*.*"}, InDir(tree.Root()));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "TOP\\A.LHA\nTOP\\B.LZS\nTOP\\C.LZH\nTOP\\C.LZH\ninner.txt\nTOP\\D.JAR\n"
                     "TOP\\E.ZIP\nTOP\\E.ZIP\ninner.txt\nTOP\\FTAR~1.GZ\nTOP\\G.TGZ\n");
    r = RunTavorn({"-p", "-e", "top", "*.*"}, InDir(tree.Root()));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "TOP\\A.LHA\nTOP\\A.LHA\ninner.txt\nTOP\\B.LZS\nTOP\\B.LZS\ninner.txt\n"
                     "TOP\\C.LZH\nTOP\\C.LZH\ninner.txt\nTOP\\D.JAR\nTOP\\D.JAR\ninner.txt\n"
                     "TOP\\E.ZIP\nTOP\\E.ZIP\ninner.txt\nTOP\\FTAR~1.GZ\nTOP\\G.TGZ\n");
}

} // namespace
} // namespace tavorn::test
