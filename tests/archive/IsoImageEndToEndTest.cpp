// CD images made by genisoimage and xorriso through the real binary under -e, against
// what `isoinfo -l` and `xorriso -find` list: ISO levels 1 to 3, Joliet and Rock Ridge,
// directories over several sectors, a file of more than one extent, the archives on an
// image, the recorded times, files named .ISO that hold no image, and the listing
// without -e.
#include "names/FileNameRules.h"
#include "output/FixedTexts.h"
#include "support/ArchiveScan.h"
#include "support/MemberLines.h"
#include "support/RunTavorn.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace tavorn::test {
namespace {

bool HaveTools() {
    return Shell("command -v genisoimage >/dev/null && command -v xorriso >/dev/null && "
                 "command -v isoinfo >/dev/null") == 0;
}

// What `isoinfo -l` lists of `image`: every record but "." and "..", by its primary path
// without ";1" and a trailing dot; a multi-extent file's records summed into one.
std::vector<ListerEntry> IsoinfoEntries(const std::string& image) {
    std::istringstream in(CommandOutput("isoinfo -l -i " + Quoted(image)));
    std::vector<ListerEntry> entries;
    std::string line, dir;
    while (std::getline(in, line)) {
        const std::string heading = "Directory listing of /";
        if (line.rfind(heading, 0) == 0) {
            dir = line.substr(heading.size());
            continue;
        }
        // The name follows "[ extent flags]"; for the first record of a multi-extent file
        // isoinfo prints "[ extent FFFF" and the name (a primary name has no blank).
        if (line.size() < 50 || line.find('[') == std::string::npos)
            continue;
        const std::size_t bracket = line.find("]  ");
        std::string name = bracket != std::string::npos
                               ? line.substr(bracket + 3)
                               : line.substr(line.find_last_of(' ', line.size() - 2) + 1);
        while (!name.empty() && name.back() == ' ')
            name.pop_back();
        if (name == "." || name == "..")
            continue;
        if (name.size() > 2 && name.compare(name.size() - 2, 2, ";1") == 0)
            name.resize(name.size() - 2);
        if (!name.empty() && name.back() == '.')
            name.pop_back();
        ListerEntry e;
        e.path = dir + name;
        e.directory = line[0] == 'd';
        // Mode, links, owner, group, then the size.
        std::istringstream fields(line);
        std::string mode, links, owner, group;
        fields >> mode >> links >> owner >> group >> e.size;
        if (e.directory)
            e.size = 0;
        if (!entries.empty() && !e.directory && entries.back().path == e.path &&
            !entries.back().directory)
            entries.back().size += e.size; // the next extent of the same file
        else
            entries.push_back(e);
    }
    return entries;
}

// The number of files and directories `xorriso -find` finds on `image`, its root not
// counted.
std::size_t XorrisoCount(const std::string& image) {
    std::istringstream in(
        CommandOutput("xorriso -indev " + Quoted(image) + " -find / -exec echo 2>/dev/null"));
    std::size_t count = 0;
    std::string line;
    while (std::getline(in, line))
        if (!line.empty() && line != "'/'")
            ++count;
    return count;
}

// The member lines of the image in IN, sorted (isoinfo lists a directory's records
// before those of its subdirectories, tavorn each directory where it stands).
std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(IsoImage, ListsWhatIsoinfoListsForEveryWriterAndLevel) {
    if (!HaveTools())
        GTEST_SKIP() << "genisoimage, xorriso or isoinfo missing";
    TempTree tree;
    MakeSourceFiles(tree, "src");
    // Enough names that the root's records fill more than one sector.
    for (int i = 0; i < 90; ++i)
        tree.File("src/many/FILE" + std::to_string(i) + ".DAT", std::string(i, 'x'));
    const char* const writers[] = {
        "genisoimage -quiet",
        "genisoimage -quiet -iso-level 2",
        "genisoimage -quiet -iso-level 3 -R -J",
        "genisoimage -quiet -iso-level 4",
        "xorriso -as mkisofs -quiet -iso-level 1",
        "xorriso -as mkisofs -quiet -iso-level 2 -J",
        "xorriso -as mkisofs -quiet -iso-level 3 -R -J",
    };
    for (const char* writer : writers) {
        SCOPED_TRACE(writer);
        Shell("rm -rf " + Quoted(tree.Path("in")) + " && mkdir " + Quoted(tree.Path("in")));
        const std::string image = tree.Path("in/CD.ISO");
        ASSERT_EQ(Shell(std::string(writer) + " -o " + Quoted(image) + " " +
                        Quoted(tree.Path("src")) + " 2>/dev/null"),
                  0);
        std::vector<ListerEntry> listed = IsoinfoEntries(image);
        ASSERT_GT(listed.size(), 90u);
        EXPECT_EQ(listed.size(), XorrisoCount(image));
        RunResult r = RunTavorn({"-e", "-a", "in", kEveryName}, InDir(tree.Root()));
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("IN\\CD.ISO:\n"), std::string::npos);
        std::vector<MemberLine> lines = MemberLines(r.out);
        EXPECT_EQ(Sorted(ShownLines(lines)), Sorted(ExpectedLines(listed)));
        EXPECT_NE(r.out.find(std::to_string(listed.size()) + " files found."), std::string::npos)
            << r.out;
    }
}

TEST(IsoImage, AFileOfSeveralExtentsIsOneMemberOfTheirSummedSize) {
    if (!HaveTools())
        GTEST_SKIP() << "genisoimage, xorriso or isoinfo missing";
    TempTree tree;
    tree.File("src/A.TXT", "a");
    // A sparse file over 4 GiB: xorriso writes it as two extents; the image is written
    // through dd as a sparse file, so that it takes almost no disk.
    const std::uint64_t size = 4100ull << 20;
    Shell("truncate -s " + std::to_string(size) + " " + Quoted(tree.Path("src/HUGE.BIN")));
    const std::string image = tree.Path("in/BIG.ISO");
    Shell("mkdir " + Quoted(tree.Path("in")));
    ASSERT_EQ(Shell("xorriso -as mkisofs -quiet -iso-level 3 -o - " + Quoted(tree.Path("src")) +
                    " 2>/dev/null | dd of=" + Quoted(image) + " bs=64k conv=sparse status=none"),
              0);
    const std::string isoinfo = CommandOutput("isoinfo -l -i " + Quoted(image));
    ASSERT_EQ(std::count(isoinfo.begin(), isoinfo.end(), ';'), 3) << isoinfo; // 1 + 2 extents
    std::vector<ListerEntry> listed = IsoinfoEntries(image);
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[1].size, size);
    RunResult r = RunTavorn({"-e", "-a", "in", "*.*"}, InDir(tree.Root()));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ShownLines(MemberLines(r.out)), ExpectedLines(listed));
}

TEST(IsoImage, ArchivesOnTheImageAreScannedInPlaceAndImagesOnItAreNot) {
    if (!HaveTools())
        GTEST_SKIP() << "genisoimage, xorriso or isoinfo missing";
    TempTree tree;
    tree.File("zipsrc/INSIDE.TXT", "inside the zip");
    tree.File("zipsrc/docs/NOTE.TXT", "a note");
    Shell("cd " + Quoted(tree.Path("zipsrc")) + " && zip -q -r ../GAME.ZIP .");
    tree.File("inner/DEEP.TXT", "in an image in an image");
    Shell("genisoimage -quiet -o " + Quoted(tree.Path("INNER.ISO")) + " " +
          Quoted(tree.Path("inner")));
    tree.File("src/README.TXT", "readme");
    tree.File("src/LAST.TXT", "listed after the archives");
    Shell("mkdir -p " + Quoted(tree.Path("src/games/old")) + " && cp " +
          Quoted(tree.Path("GAME.ZIP")) + " " + Quoted(tree.Path("src/games/old/GAME.ZIP")) +
          " && cp " + Quoted(tree.Path("INNER.ISO")) + " " + Quoted(tree.Path("src/INNER.ISO")));
    Shell("mkdir " + Quoted(tree.Path("in")));
    // Each writer places the archive's data elsewhere.
    for (const char* writer : {"genisoimage -quiet -R", "xorriso -as mkisofs -quiet -J"}) {
        SCOPED_TRACE(writer);
        Shell("rm -f " + Quoted(tree.Path("in/CD.ISO")));
        ASSERT_EQ(Shell(std::string(writer) + " -o " + Quoted(tree.Path("in/CD.ISO")) + " " +
                        Quoted(tree.Path("src")) + " 2>/dev/null"),
                  0);
        RunResult r = RunTavorn({"-e", "in", "*.TXT", "*.ZIP", "*.ISO"}, InDir(tree.Root()));
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        // The image's heading, the archive's under the 8.3 path down to it, then the
        // image's again for the members after it.
        std::vector<std::string> headings;
        std::istringstream in(r.out);
        std::string line;
        while (std::getline(in, line))
            if (!line.empty() && line.back() == ':')
                headings.push_back(line);
        EXPECT_EQ(headings, (std::vector<std::string>{
                                "IN\\CD.ISO:", "IN\\CD.ISO\\GAMES\\OLD\\GAME.ZIP:", "IN\\CD.ISO:"}))
            << r.out;
        std::vector<std::string> names = MemberNames(MemberLines(r.out));
        EXPECT_EQ(Sorted(names), Sorted({"INNER.ISO", "LAST.TXT", "README.TXT", "GAME.ZIP",
                                         "INSIDE.TXT", "NOTE.TXT"}))
            << r.out;
        EXPECT_EQ(r.out.find("DEEP.TXT"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("7 files found."), std::string::npos) << r.out;
    }
}

// Trees left unrelocated by xorriso: 130 levels list whole, as isoinfo lists them; of
// 1030 levels the first 1024 directories are listed, the last of them not entered.
TEST(IsoImage, DeepTreesListToTheBound) {
    if (!HaveTools())
        GTEST_SKIP() << "genisoimage, xorriso or isoinfo missing";
    TempTree tree;
    Shell("mkdir " + Quoted(tree.Path("in")));
    for (int levels : {130, 1030}) {
        SCOPED_TRACE(levels);
        std::string path = "src" + std::to_string(levels);
        for (int i = 0; i < levels; ++i)
            path += "/D";
        tree.File(path + "/X.TXT", "x");
        const std::string image = tree.Path("in/DEEP.ISO");
        Shell("rm -f " + Quoted(image));
        ASSERT_EQ(Shell("xorriso -as mkisofs -quiet -R -disable-deep-relocation -o " +
                        Quoted(image) + " " + Quoted(tree.Path("src" + std::to_string(levels))) +
                        " 2>/dev/null"),
                  0);
        ASSERT_EQ(IsoinfoEntries(image).size(), static_cast<std::size_t>(levels) + 1);
        RunResult r = RunTavorn({"-e", "-a", "in", "*.*"}, InDir(tree.Root()));
        std::vector<MemberLine> lines = MemberLines(r.out);
        if (levels == 130) {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(lines.size(), 131u);
            EXPECT_EQ(lines.back().name, "X.TXT");
        } else {
            EXPECT_EQ(r.err, BadHeaderLine(texts::kIsoRun, "DEEP.ISO"));
            EXPECT_EQ(lines.size(), 1024u);
        }
    }
}

TEST(IsoImage, TimesAreShownAsRecordedWhateverTheZones) {
    if (!HaveTools())
        GTEST_SKIP() << "genisoimage, xorriso or isoinfo missing";
    TempTree tree;
    tree.File("src/OLD.TXT", "old");
    Shell("TZ=UTC touch -d '1993-06-10 21:05' " + Quoted(tree.Path("src/OLD.TXT")));
    Shell("mkdir " + Quoted(tree.Path("in")));
    // Written nine hours east of GMT: recorded as 06:05 the next day, offset +9 h.
    ASSERT_EQ(Shell("TZ=Etc/GMT-9 genisoimage -quiet -o " + Quoted(tree.Path("in/CD.ISO")) + " " +
                    Quoted(tree.Path("src"))),
              0);
    for (const char* zone : {"", "UTC", "America/New_York"}) {
        SCOPED_TRACE(zone);
        RunOptions options = InDir(tree.Root());
        if (*zone)
            options.env["TZ"] = zone;
        RunResult r = RunTavorn({"-e", "-a", "in", "*.*"}, options);
        std::vector<MemberLine> lines = MemberLines(r.out);
        ASSERT_EQ(lines.size(), 1u) << r.out;
        EXPECT_EQ(lines[0], (MemberLine{'*', "OLD.TXT", 3, ShownWhen(93, 6, 11, 6, 5)}));
    }
}

TEST(IsoImage, AFileNamedIsoWithoutAVolumeIsAFileLikeAnyOther) {
    TempTree tree;
    zip::ZipMember member;
    member.name = "A.TXT";
    member.data = "a";
    std::string udfLike(40000, '\0');
    udfLike.replace(16 * 2048 + 1, 5, "BEA01");
    const std::pair<const char*, std::string> files[] = {
        {"EMPTY.ISO", ""},
        {"SHORT.ISO", std::string(100, 'x')},
        {"ZEROS.ISO", std::string(70000, '\0')},
        {"ZIP.ISO", zip::ZipArchive({member})},
        {"UDF.ISO", udfLike},
    };
    for (const auto& f : files)
        tree.File(std::string("in/") + f.first, f.second);
    RunResult withE = RunTavorn({"-e", "in", "*.*"}, InDir(tree.Root()));
    RunResult without = RunTavorn({"in", "*.*"}, InDir(tree.Root()));
    EXPECT_EQ(withE.exitCode, 0);
    EXPECT_EQ(withE.err, "");
    EXPECT_EQ(withE.out, without.out);
    EXPECT_NE(withE.out.find("5 files found."), std::string::npos) << withE.out;
}

TEST(IsoImage, WithoutEAnImageIsAFile) {
    if (!HaveTools())
        GTEST_SKIP() << "genisoimage, xorriso or isoinfo missing";
    TempTree tree;
    tree.File("src/README.TXT", "readme");
    Shell("mkdir " + Quoted(tree.Path("in")));
    ASSERT_EQ(Shell("genisoimage -quiet -o " + Quoted(tree.Path("in/CD.ISO")) + " " +
                    Quoted(tree.Path("src"))),
              0);
    RunResult r = RunTavorn({"in", "*.*"}, InDir(tree.Root()));
    EXPECT_EQ(r.out.find("CD.ISO:"), std::string::npos) << r.out;
    EXPECT_TRUE(MemberLines(r.out).empty());
    EXPECT_NE(r.out.find("1 file found."), std::string::npos) << r.out;
    RunResult withE = RunTavorn({"-e", "in", "*.*"}, InDir(tree.Root()));
    EXPECT_NE(withE.out.find("IN\\CD.ISO:\n"), std::string::npos) << withE.out;
}

// Under -l the members of an image are named by their whole long paths (Rock Ridge here),
// and of a FAT image by its long-name entries, under the images' host paths, and an
// archive on an image is headed by the image's host path and its own long path in it;
// without -l all of them by their 8.3 names.
TEST(IsoImage, LongNamesShowWholePathsOfCdAndFatImages) {
    if (!HaveTools() || Shell("command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null") != 0)
        GTEST_SKIP() << "genisoimage, xorriso, isoinfo, mkfs.fat or mtools missing";
    TempTree tree;
    tree.File("src/Sub/Long File Name.txt", "hi");
    ASSERT_EQ(Shell("cd " + Quoted(tree.Path("src/Sub")) +
                    " && zip -q 'Game Archive.zip' 'Long File Name.txt'"),
              0);
    Shell("mkdir " + Quoted(tree.Path("in")));
    ASSERT_EQ(Shell("genisoimage -quiet -R -J -o " + Quoted(tree.Path("in/disk.iso")) + " " +
                    Quoted(tree.Path("src"))),
              0);
    ASSERT_EQ(
        Shell("cd " + Quoted(tree.Path("in")) +
              " && mkfs.fat -C -F 12 f.img 600 >/dev/null && export MTOOLS_SKIP_CHECK=1 &&"
              " mmd -i f.img ::LongDir && mcopy -i f.img '../src/Sub/Long File Name.txt'"
              " '::LongDir/Long File Name.txt' && mcopy -i f.img '../src/Sub/Game Archive.zip'"
              " '::LongDir/Game Archive.zip'"),
        0);
    RunResult shortNames = RunTavorn({"-e", "in", "*.TXT"}, InDir(tree.Root()));
    EXPECT_NE(shortNames.out.find("+ LONG_FIL.TXT"), std::string::npos) << shortNames.out;
    EXPECT_NE(shortNames.out.find("+ LONGFI~1.TXT"), std::string::npos) << shortNames.out;
    RunResult longNames = RunTavorn({"-l", "-e", "in", "*.TXT"}, InDir(tree.Root()));
    EXPECT_NE(longNames.out.find("in/disk.iso:\n  + Sub/Long File Name.txt"), std::string::npos)
        << longNames.out;
    EXPECT_NE(longNames.out.find("in/f.img:\n  + LongDir/Long File Name.txt"), std::string::npos)
        << longNames.out;
    // An archive on an image: the image's host path and the archive's long path in it.
    EXPECT_NE(longNames.out.find("in/disk.iso/Sub/Game Archive.zip:\n  * Long File Name.txt"),
              std::string::npos)
        << longNames.out;
    EXPECT_NE(longNames.out.find("in/f.img/LongDir/Game Archive.zip:\n  * Long File Name.txt"),
              std::string::npos)
        << longNames.out;
}

} // namespace
} // namespace tavorn::test
