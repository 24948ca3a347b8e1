// ARJ archives made by Debian's arj at test time, and those of the shared corpus, listed
// as `arj v` lists them.
#include "output/FixedTexts.h"
#include "support/ArchiveScan.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

namespace tavorn::test {
namespace {

// The members `arj v` lists: "NNN) path", then a line whose third word is the original
// size and whose eighth is the attributes ('d' first for a directory).
std::vector<ListerEntry> ArjListing(const std::string& archive) {
    std::istringstream in(CommandOutput("arj v " + Quoted(archive) + " 2>/dev/null"));
    static const std::regex entry("^[0-9]{3}\\) (.*)$");
    std::vector<ListerEntry> entries;
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
        if (!std::regex_match(line, m, entry))
            continue;
        ListerEntry e;
        e.path = m[1].str();
        std::string details;
        std::getline(in, details);
        std::istringstream words(details);
        std::string revision, host, original, packed, ratio, date, time, attributes;
        words >> revision >> host >> original >> packed >> ratio >> date >> time >> attributes;
        e.size = std::stoull(original);
        e.directory = !attributes.empty() && attributes[0] == 'd';
        entries.push_back(e);
    }
    return entries;
}

void RequireArj() {
    ASSERT_EQ(Shell("command -v arj >/dev/null 2>&1"), 0)
        << "arj is missing: scripts/ensure-packages.sh arj (test.sh installs it)";
}

TEST(ArjArchive, ListsWhatArjListsForEachMethodWithAndWithoutDirectories) {
    RequireArj();
    TempTree tree;
    MakeSourceFiles(tree, "src");
    const char* const options[] = {"-r", "-r -m0", "-r -a1"};
    for (const char* option : options) {
        SCOPED_TRACE(option);
        tree.Dir("out");
        std::string path = tree.Path("out/X.ARJ");
        ASSERT_EQ(Shell("rm -f " + Quoted(path) + " && cd " + Quoted(tree.Path("src")) +
                        " && TZ=UTC arj a " + option + " " + Quoted(path) + " '*' >/dev/null 2>&1"),
                  0);
        std::vector<ListerEntry> listed = ArjListing(path);
        ASSERT_GE(listed.size(), 8u);
        RunOptions run = InDir(tree.Root());
        run.env["TZ"] = "UTC";
        RunResult r = RunTavorn({"-e", "-a", "out", kEveryName}, run);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ShownLines(MemberLines(r.out)), ExpectedLines(listed));
        EXPECT_NE(r.out.find("\n" + std::to_string(listed.size()) + texts::kFiles),
                  std::string::npos);
        // The time of a UNIX archive is seconds since 1970, shown in the zone of TZ.
        std::string readmeWhen;
        for (const MemberLine& m : MemberLines(r.out))
            if (m.name == "README.TXT")
                readmeWhen = m.when;
        EXPECT_EQ(readmeWhen, ShownWhen(93, 6, 10, 21, 5));
    }
}

// A file split over volumes: the first volume holds the first piece, with its own sizes,
// as `arj l` lists it; the volumes after it (.A01 ...) are not opened.
TEST(ArjArchive, FirstVolumeListsItsPiece) {
    RequireArj();
    TempTree tree;
    std::string big;
    for (int i = 0; big.size() < 200000; ++i)
        big += std::to_string(i * 2654435761u % 1000003) + ',';
    tree.File("src/big.bin", big);
    tree.File("src/small.txt", "small");
    tree.Dir("out");
    ASSERT_EQ(Shell("cd " + Quoted(tree.Path("src")) + " && arj a -m0 -v60k -y " +
                    Quoted(tree.Path("out/V.ARJ")) + " big.bin small.txt >/dev/null 2>&1"),
              0);
    std::vector<ListerEntry> listed = ArjListing(tree.Path("out/V.ARJ"));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_LT(listed[0].size, big.size());
    RunResult r = RunTavorn({"-e", "-a", "out", kEveryName}, InDir(tree.Root()));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ShownLines(MemberLines(r.out)), ExpectedLines(listed));
}

TEST(ArjCorpus, ListsWhatArjLists) {
    RequireArj();
    if (CorpusDir().empty())
        GTEST_SKIP() << "no shared corpus beside the repository";
    const std::string dir = CorpusDir() + "/formats/generated";
    int archives = 0;
    for (const char* name : {"ARJ-R.ARJ", "ARJ-STORE.ARJ"}) {
        SCOPED_TRACE(name);
        TempTree tree;
        tree.Copy(dir + "/" + name, "in/" + std::string(name));
        RunResult r = RunTavorn({"-e", "-a", "in", kEveryName}, InDir(tree.Root()));
        EXPECT_EQ(r.err, "");
        std::vector<ListerEntry> listed = ArjListing(tree.Path("in/" + std::string(name)));
        ASSERT_FALSE(listed.empty());
        EXPECT_EQ(ShownLines(MemberLines(r.out)), ExpectedLines(listed));
        ++archives;
    }
    EXPECT_EQ(archives, 2);
}

} // namespace
} // namespace tavorn::test
