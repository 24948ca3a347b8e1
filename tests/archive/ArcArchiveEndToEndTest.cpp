// ARC archives made by Debian's arc at test time, and that of the shared corpus, listed
// as `arc l` lists them; the same archive named .PAK.
#include "output/FixedTexts.h"
#include "support/ArchiveScan.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tavorn::test {
namespace {

// The members `arc l` lists: the lines between the rule under the heading and the rule
// over the total, each a name and a length.
std::vector<ListerEntry> ArcListing(const std::string& archive) {
    std::istringstream in(CommandOutput("arc l " + Quoted(archive) + " 2>/dev/null"));
    std::vector<ListerEntry> entries;
    std::string line;
    bool inList = false;
    while (std::getline(in, line)) {
        if (line.rfind("============", 0) == 0) {
            inList = true;
            continue;
        }
        if (!inList)
            continue;
        if (line.rfind("        ====", 0) == 0)
            break;
        std::istringstream words(line);
        ListerEntry e;
        std::string length;
        words >> e.path >> length;
        e.size = std::stoull(length);
        entries.push_back(e);
    }
    return entries;
}

void RequireArc() {
    ASSERT_EQ(Shell("command -v arc >/dev/null 2>&1"), 0)
        << "arc is missing: scripts/ensure-packages.sh arc (test.sh installs it)";
}

TEST(ArcArchive, ListsWhatArcListsAlsoAsPak) {
    RequireArc();
    TempTree tree;
    // Debian's arc 5.21 loops forever on a name that is not 8.3: these all are.  The
    // contents make it store, pack and crunch.
    tree.File("src/README.TXT", std::string(1234, 'r'));
    tree.File("src/EMPTY.DAT");
    std::string text;
    for (int i = 0; text.size() < 70000; ++i)
        text += "line " + std::to_string(i % 7) + '\n';
    tree.File("src/BIG.TXT", text);
    tree.File("src/PACK.TXT", std::string(55, 'a') + "b");
    std::string noise;
    for (unsigned i = 1; noise.size() < 777; ++i)
        noise += static_cast<char>(i * 2654435761u >> 24);
    tree.File("src/UTIL.C", noise);
    tree.File("src/x", "1");
    ASSERT_EQ(Shell("TZ=UTC touch -d '1993-06-10 21:05' " + Quoted(tree.Path("src/README.TXT"))),
              0);
    tree.Dir("out");
    ASSERT_EQ(Shell("cd " + Quoted(tree.Path("src")) + " && TZ=UTC timeout 60 arc a " +
                    Quoted(tree.Path("out/X.ARC")) + " * >/dev/null 2>&1"),
              0);
    std::vector<ListerEntry> listed = ArcListing(tree.Path("out/X.ARC"));
    ASSERT_EQ(listed.size(), 6u);
    // PAK archives are ARC archives with more methods.
    ASSERT_EQ(Shell("cp " + Quoted(tree.Path("out/X.ARC")) + " " + Quoted(tree.Path("out/Y.PAK"))),
              0);
    RunResult r = RunTavorn({"-e", "-a", "out", kEveryName}, InDir(tree.Root()));
    EXPECT_EQ(r.err, "");
    std::vector<std::string> expected = ExpectedLines(listed);
    std::vector<std::string> twice = expected;
    twice.insert(twice.end(), expected.begin(), expected.end());
    EXPECT_EQ(ShownLines(MemberLines(r.out)), twice);
    EXPECT_NE(r.out.find("\n" + std::to_string(twice.size()) + texts::kFiles), std::string::npos);
    // DOS date and time words, shown as stored.
    std::string readmeWhen;
    for (const MemberLine& m : MemberLines(r.out))
        if (m.name == "README.TXT")
            readmeWhen = m.when;
    EXPECT_EQ(readmeWhen, ShownWhen(93, 6, 10, 21, 5));
}

TEST(ArcCorpus, ListsWhatArcLists) {
    RequireArc();
    if (CorpusDir().empty())
        GTEST_SKIP() << "no shared corpus beside the repository";
    TempTree tree;
    tree.Copy(CorpusDir() + "/formats/generated/ARC-TOP.ARC", "in/ARC-TOP.ARC");
    RunResult r = RunTavorn({"-e", "-a", "in", kEveryName}, InDir(tree.Root()));
    EXPECT_EQ(r.err, "");
    std::vector<ListerEntry> listed = ArcListing(tree.Path("in/ARC-TOP.ARC"));
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(ShownLines(MemberLines(r.out)), ExpectedLines(listed));
}

} // namespace
} // namespace tavorn::test
