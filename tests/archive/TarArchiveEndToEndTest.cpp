// TAR archives made at test time by GNU tar (GNU, pax, ustar and old GNU formats) and by
// python's tarfile (GNU and pax), and those of the shared corpus, listed as `tar tvf`
// lists them.
#include "output/FixedTexts.h"
#include "support/ArchiveScan.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tavorn::test {
namespace {

// The members `tar tvf` lists: mode, owner, size, date, time, then the path (a link's
// target cut off).
std::vector<ListerEntry> TarListing(const std::string& archive) {
    std::istringstream in(
        CommandOutput("tar --quoting-style=literal -tvf " + Quoted(archive) + " 2>/dev/null"));
    std::vector<ListerEntry> entries;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string mode, owner, size, date, time;
        words >> mode >> owner >> size >> date >> time;
        std::string path;
        std::getline(words, path);
        path.erase(0, 1); // the blank before it
        const char* cut = mode[0] == 'l' ? " -> " : mode[0] == 'h' ? " link to " : nullptr;
        if (cut)
            path.resize(path.find(cut));
        ListerEntry e;
        e.path = path;
        e.size = std::stoull(size);
        e.directory = mode[0] == 'd';
        entries.push_back(e);
    }
    return entries;
}

// Lists the one archive in `dir` of `tree` and compares it with `tar tvf`.
void CompareWithTar(TempTree& tree, const std::string& dir, const std::string& name,
                    std::size_t atLeast) {
    SCOPED_TRACE(name);
    std::vector<ListerEntry> listed = TarListing(tree.Path(dir + "/" + name));
    ASSERT_GE(listed.size(), atLeast);
    RunOptions run = InDir(tree.Root());
    run.env["TZ"] = "UTC";
    RunResult r = RunTavorn({"-e", "-a", dir, kEveryName}, run);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ShownLines(MemberLines(r.out)), ExpectedLines(listed));
    EXPECT_NE(r.out.find("\n" + std::to_string(listed.size()) + texts::kFiles), std::string::npos);
    // The time is seconds since 1970, shown in the zone of TZ.
    std::string readmeWhen;
    for (const MemberLine& m : MemberLines(r.out))
        if (m.name == "README.TXT")
            readmeWhen = m.when;
    EXPECT_EQ(readmeWhen, ShownWhen(93, 6, 10, 21, 5));
}

// The source files, a symbolic and a hard link, an empty directory, and, unless
// `ustarOnly`, a path of 300 bytes with a component of 200.
void MakeTarSource(TempTree& tree, bool ustarOnly) {
    MakeSourceFiles(tree, "src");
    tree.Dir("src/empty dir");
    Shell("cd " + Quoted(tree.Path("src")) +
          " && ln -s README.TXT sym.txt && ln README.TXT hard.txt");
    // A path the ustar prefix field must take: 154 bytes of directories.
    tree.File("src/" + std::string(90, 'p') + "/" + std::string(60, 'q') + "/in prefix.txt", "p");
    if (!ustarOnly)
        tree.File("src/" + std::string(99, 'a') + "/" + std::string(200, 'b') + ".txt", "long");
}

TEST(TarArchive, GnuTarInEachFormat) {
    struct {
        const char* format;
        bool ustarOnly;
    } formats[] = {{"gnu", false}, {"pax", false}, {"oldgnu", false}, {"ustar", true}};
    for (const auto& f : formats) {
        TempTree tree;
        MakeTarSource(tree, f.ustarOnly);
        tree.Dir("out");
        ASSERT_EQ(Shell("cd " + Quoted(tree.Path("src")) + " && tar --format=" + f.format +
                        " -cf ../out/X.TAR . 2>/dev/null"),
                  0)
            << f.format;
        CompareWithTar(tree, "out", "X.TAR", 14);
    }
}

TEST(TarArchive, PythonTarfileGnuAndPax) {
    for (const char* format : {"GNU_FORMAT", "PAX_FORMAT"}) {
        TempTree tree;
        MakeTarSource(tree, false);
        tree.Dir("out");
        ASSERT_EQ(Shell("cd " + Quoted(tree.Path("src")) +
                        " && python3 -c \"import tarfile; t = tarfile.open('../out/X.TAR', 'w', "
                        "format=tarfile." +
                        format + "); t.add('.'); t.close()\""),
                  0)
            << format;
        CompareWithTar(tree, "out", "X.TAR", 14);
    }
}

// Sizes of 8 GiB and more: GNU tar writes a sparse file's size in base-256, and
// python's tarfile a file's; the archive is a sparse file, its data all holes.
TEST(TarArchive, SizesBeyondOctalFields) {
    TempTree tree;
    tree.Dir("src");
    tree.Dir("out");
    ASSERT_EQ(Shell("cd " + Quoted(tree.Path("src")) +
                    " && truncate -s 9G holes.bin && echo end >> holes.bin"
                    " && tar --format=gnu --sparse -cf ../out/S.TAR holes.bin"
                    " && tar --format=pax --sparse -cf ../out/P.TAR holes.bin && rm holes.bin"),
              0);
    ASSERT_EQ(Shell("cd " + Quoted(tree.Path("out")) +
                    " && python3 -c \"import tarfile\n"
                    "i = tarfile.TarInfo('big/huge.bin'); i.size = 2**33 + 5\n"
                    "h = i.tobuf(format=tarfile.GNU_FORMAT)\n"
                    "f = open('B.TAR', 'wb'); f.write(h)\n"
                    "f.truncate(len(h) + (i.size + 511) // 512 * 512 + 1024)\""),
              0);
    std::vector<ListerEntry> listed;
    for (const char* name : {"B.TAR", "P.TAR", "S.TAR"}) {
        std::vector<ListerEntry> one = TarListing(tree.Path("out/" + std::string(name)));
        ASSERT_EQ(one.size(), 1u) << name;
        EXPECT_GT(one[0].size, 8ull << 30);
        listed.push_back(one[0]);
    }
    RunResult r = RunTavorn({"-e", "-a", "out", kEveryName}, InDir(tree.Root()));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ShownLines(MemberLines(r.out)), ExpectedLines(listed));
}

// Python's tarfile writes what a header says: links, devices and FIFOs with a size and
// no data behind them, as some writers leave them, and pax global records.  No data
// follows such a member; a global record applies to every member after it, as tarfile
// and GNU tar read them (shown by tarfile, which reads all of them on).
TEST(TarArchive, PythonTarfileNoDataMembersAndGlobalRecords) {
    TempTree tree;
    tree.Dir("out");
    ASSERT_EQ(
        Shell("cd " + Quoted(tree.Path("out")) +
              " && python3 -c \"import io, tarfile\n"
              "t = tarfile.open('X.TAR', 'w', format=tarfile.PAX_FORMAT,"
              " pax_headers={'mtime': '1500000000', 'comment': 'all'})\n"
              "def add(name, kind, size, data=b''):\n"
              "    i = tarfile.TarInfo(name); i.type = kind; i.size = size\n"
              "    i.linkname = 'first.txt' if kind in (tarfile.LNKTYPE, tarfile.SYMTYPE)"
              " else ''\n"
              "    t.fileobj.write(i.tobuf(t.format, t.encoding, t.errors)); t.offset += 512\n"
              "    if data:\n"
              "        t.fileobj.write(data + bytes(-len(data) % 512)); t.offset += 512\n"
              "add('first.txt', tarfile.REGTYPE, 4, b'data')\n"
              "for n, k in (('hard', tarfile.LNKTYPE), ('sym', tarfile.SYMTYPE),"
              " ('chr', tarfile.CHRTYPE), ('blk', tarfile.BLKTYPE), ('fifo', tarfile.FIFOTYPE)):\n"
              "    add(n, k, 1000)\n"
              "    add(n + '.txt', tarfile.REGTYPE, 5, b'after')\n"
              "t.close()\""),
        0);
    std::vector<std::string> listed = {"first.txt 4"};
    for (const char* n : {"hard", "sym", "chr", "blk", "fifo"})
        listed.insert(listed.end(), {std::string(n) + " 0", std::string(n) + ".txt 5"});
    ASSERT_EQ(CommandOutput("cd " + Quoted(tree.Path("out")) +
                            " && python3 -c \"import tarfile\n"
                            "for m in tarfile.open('X.TAR'):\n"
                            "    print(m.name, m.size if m.isreg() else 0, int(m.mtime))\""),
              [&] {
                  std::string out;
                  for (const std::string& l : listed)
                      out += l + " 1500000000\n";
                  return out;
              }());
    RunOptions run = InDir(tree.Root());
    run.env["TZ"] = "UTC";
    RunResult r = RunTavorn({"-e", "-a", "out", kEveryName}, run);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> shown;
    for (const MemberLine& m : MemberLines(r.out)) {
        shown.push_back(m.name + " " + std::to_string(m.size));
        EXPECT_EQ(m.when, ShownWhen(117, 7, 14, 2, 40)) << m.name; // the global mtime
    }
    EXPECT_EQ(shown, listed);
}

TEST(TarCorpus, ListsWhatTarLists) {
    if (CorpusDir().empty())
        GTEST_SKIP() << "no shared corpus beside the repository";
    const std::string dir = CorpusDir() + "/formats";
    int archives = 0;
    for (const char* name :
         {"generated/TAR-GNU.TAR", "generated/TAR-OLDGNU.TAR", "generated/TAR-USTAR.TAR",
          "generated/PYGNU.TAR", "generated/PYPAX.TAR",
          // A hard link whose size field is that of its target.
          "libarchive/compat_tar_hardlink_1.tar"}) {
        SCOPED_TRACE(name);
        TempTree tree;
        tree.Copy(dir + "/" + name, "in/X.TAR");
        RunResult r = RunTavorn({"-e", "-a", "in", kEveryName}, InDir(tree.Root()));
        EXPECT_EQ(r.err, "");
        std::vector<ListerEntry> listed = TarListing(tree.Path("in/X.TAR"));
        ASSERT_FALSE(listed.empty());
        EXPECT_EQ(ShownLines(MemberLines(r.out)), ExpectedLines(listed));
        ++archives;
    }
    EXPECT_EQ(archives, 6);
}

} // namespace
} // namespace tavorn::test
