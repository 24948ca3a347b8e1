// Standard output and standard error sent to one file, or one pipe: the lines appear in
// the order the program wrote them, whatever the buffering of standard output.
#include "output/FixedTexts.h"
#include "support/RunTavorn.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <string>

namespace tavorn::test {
namespace {

TEST(StreamOrder, ErrorLinesStandBetweenTheListedLinesAroundThem) {
    TempTree tree;
    TempTree scratch;
    // Listed files and damaged archives by turns, in the walk's order.
    tree.File("top/a.txt", "a");
    tree.File("top/b.zip", std::string(40, '#'));
    tree.File("top/c.txt", "c");
    tree.File("top/d.zip", std::string(40, '#'));
    tree.File("top/e.txt", "e");
    auto listed = [](const char* name) {
        std::string line = std::string("TOP\\") + name;
        return line + std::string(41 - line.size(), ' ') + "\n";
    };
    auto damaged = [](const char* name) {
        return std::string(texts::kZipRun) + texts::kUnknownHeader + "TOP\\" + name +
               texts::kSubjectEnd;
    };
    const std::string expected = Banner() + listed("A.TXT") + damaged("B.ZIP") + listed("C.TXT") +
                                 damaged("D.ZIP") + listed("E.TXT") + "\n3" + texts::kFiles;
    // To a file and through a pipe; both are fully buffered, neither is a terminal.
    const std::string out = Quoted(scratch.Path("out"));
    for (const std::string& into : {" >" + out + " 2>&1", " 2>&1 | cat >" + out}) {
        SCOPED_TRACE(into);
        ASSERT_EQ(Shell("cd " + Quoted(tree.Root()) + " && unset TAVORN TZ; " +
                        Quoted(TavornBinary()) + " -b top '*.TXT' </dev/null" + into),
                  0);
        EXPECT_EQ(ReadFile(scratch.Path("out")), expected);
    }
}

} // namespace
} // namespace tavorn::test
