// The ISO 9660 scanner on images by genisoimage changed byte by byte, in memory: a
// directory that loops, extents past the file, a multi-extent file without its last
// record, descriptors without a primary volume, every cut; and the name rules.
#include "archive/IsoFields.h"
#include "archive/SearchIsoObject.h"
#include "output/FixedTexts.h"
#include "support/MemberLines.h"
#include "support/MemoryPlatform.h"
#include "support/RunTavorn.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tavorn::test {
namespace {

using fuzz::ListArchiveBytes;
using fuzz::Scanner;

const std::string kBad = std::string(texts::kIsoRun) + texts::kUnknownHeader + "C:\\IN\\A.ARC'\n";

bool HaveGenisoimage() {
    return Shell("command -v genisoimage >/dev/null") == 0;
}

// An image by genisoimage of README.TXT, SUB\DEEPER\NOTES.DOC and SUB\GAME.ZIP (a ZIP of
// INSIDE.TXT), with `options`.
std::string MakeImage(const std::string& options = "") {
    TempTree tree;
    tree.File("src/README.TXT", "readme");
    tree.File("src/SUB/DEEPER/NOTES.DOC", "notes");
    tree.File("zip/INSIDE.TXT", "inside");
    Shell("cd " + Quoted(tree.Path("zip")) + " && zip -q ../src/SUB/GAME.ZIP INSIDE.TXT");
    Shell("genisoimage -quiet -no-pad " + options + " -o " + Quoted(tree.Path("CD.ISO")) + " " +
          Quoted(tree.Path("src")));
    return ReadFile(tree.Path("CD.ISO"));
}

// The offset of the directory record whose identifier is `id` (the first one).
std::size_t RecordOf(const std::string& image, const std::string& id) {
    std::string key = std::string(1, static_cast<char>(id.size())) + id;
    std::size_t at = image.find(key, 16 * 2048);
    return at == std::string::npos ? at : at - 32;
}

void Put32Both(std::string& image, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        image[at + i] = static_cast<char>(value >> (8 * i));
        image[at + 7 - i] = static_cast<char>(value >> (8 * i));
    }
}

std::vector<std::string> Names(const std::string& out) {
    std::vector<std::string> names;
    for (const MemberLine& m : MemberLines(out))
        names.push_back(std::string(1, m.mark) + m.name);
    return names;
}

TEST(IsoHeader, ASoundImageListsItsTreeAndTheZipOnIt) {
    if (!HaveGenisoimage())
        GTEST_SKIP() << "genisoimage missing";
    fuzz::ScanOutput o = ListArchiveBytes(Scanner::kIso, MakeImage());
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(Names(o.out), (std::vector<std::string>{"*README.TXT", "+", "+", "+NOTES.DOC",
                                                      "+GAME.ZIP", "*INSIDE.TXT"}))
        << o.out;
    EXPECT_NE(o.out.find("C:\\IN\\A.ARC\\SUB\\GAME.ZIP:\n"), std::string::npos) << o.out;
}

TEST(IsoHeader, DamagedTreesEndTheirDirectoryWithTheMessage) {
    if (!HaveGenisoimage())
        GTEST_SKIP() << "genisoimage missing";
    const std::string image = MakeImage();
    const std::size_t sub = RecordOf(image, "SUB");
    const std::size_t deeper = RecordOf(image, "DEEPER");
    const std::size_t notes = RecordOf(image, "NOTES.DOC;1");
    const std::size_t game = RecordOf(image, "GAME.ZIP;1");
    const std::size_t readme = RecordOf(image, "README.TXT;1");
    ASSERT_NE(deeper, std::string::npos);
    ASSERT_NE(notes, std::string::npos);
    const std::uint32_t rootExtent =
        Get32(reinterpret_cast<const unsigned char*>(image.data()) + 16 * 2048 + 156 + 2);
    struct Case {
        const char* what;
        std::size_t at;      // where the change goes
        int field;           // 2 the extent, 10 the size, 25 the flags, 0 the length byte
        std::uint32_t value; // what it becomes
        std::vector<std::string> names;
    };
    const Case cases[] = {
        // DEEPER's records point back at the root: a loop, listed and not entered.
        {"a loop to the root",
         deeper,
         2,
         rootExtent,
         {"*README.TXT", "+", "+", "+GAME.ZIP", "*INSIDE.TXT"}},
        // SUB\DEEPER at SUB's own extent: entered already.
        {"a loop to the parent",
         deeper,
         2,
         0,
         {"*README.TXT", "+", "+", "+GAME.ZIP", "*INSIDE.TXT"}},
        {"a directory past the file",
         deeper,
         2,
         0x00FFFFFF,
         {"*README.TXT", "+", "+", "+GAME.ZIP", "*INSIDE.TXT"}},
        {"a directory reaching past the file",
         deeper,
         10,
         0xFFFFF800u,
         {"*README.TXT", "+", "+", "+GAME.ZIP", "*INSIDE.TXT"}},
        // A file's data past the file (an image cut short): listed, and the rest too.
        {"a file past the file",
         readme,
         2,
         0x00FFFFFF,
         {"*README.TXT", "+", "+", "+NOTES.DOC", "+GAME.ZIP", "*INSIDE.TXT"}},
        {"a file reaching past the file",
         notes,
         10,
         0x7FFFFFFF,
         {"*README.TXT", "+", "+", "+NOTES.DOC", "+GAME.ZIP", "*INSIDE.TXT"}},
        // GAME.ZIP flagged as going on, with no record after it in SUB.
        {"a multi-extent file without its last record",
         game,
         25,
         0x80,
         {"*README.TXT", "+", "+", "+NOTES.DOC"}},
        {"a record shorter than its fixed part",
         game,
         0,
         20,
         {"*README.TXT", "+", "+", "+NOTES.DOC"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string changed = image;
        if (c.field == 0 || c.field == 25)
            changed[c.at + c.field] = static_cast<char>(c.value);
        else
            Put32Both(changed, c.at + c.field, c.value);
        if (c.field == 2 && c.value == 0)
            Put32Both(changed, c.at + 2,
                      Get32(reinterpret_cast<const unsigned char*>(image.data()) + sub + 2));
        fuzz::ScanOutput o = ListArchiveBytes(Scanner::kIso, changed);
        EXPECT_EQ(o.err, kBad);
        EXPECT_EQ(Names(o.out), c.names) << o.out;
    }
}

// GAME.ZIP's record split into two records of one file, the first flagged as going on:
// one member of the summed size, and the ZIP read in place across the two extents.
TEST(IsoHeader, AZipOfTwoExtentsListsAsOneAndIsReadAcrossThem) {
    if (!HaveGenisoimage())
        GTEST_SKIP() << "genisoimage missing";
    TempTree tree;
    tree.File("src/SUB/X.TXT", "x");
    std::string noise(6000, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    tree.File("zip/BIG.BIN", noise);
    tree.File("zip/LAST.TXT", "after the edge");
    Shell("cd " + Quoted(tree.Path("zip")) + " && zip -q -0 ../src/SUB/GAME.ZIP BIG.BIN LAST.TXT");
    Shell("genisoimage -quiet -no-pad -o " + Quoted(tree.Path("CD.ISO")) + " " +
          Quoted(tree.Path("src")));
    const std::string image = ReadFile(tree.Path("CD.ISO"));
    const fuzz::ScanOutput whole = ListArchiveBytes(Scanner::kIso, image);
    ASSERT_EQ(whole.err, "");
    ASSERT_EQ(Names(whole.out),
              (std::vector<std::string>{"+", "+GAME.ZIP", "*BIG.BIN", "*LAST.TXT", "+X.TXT"}))
        << whole.out;
    const std::size_t at = RecordOf(image, "GAME.ZIP;1");
    ASSERT_NE(at, std::string::npos);
    const auto* b = reinterpret_cast<const unsigned char*>(image.data());
    const std::size_t length = b[at];
    const std::uint32_t extent = Get32(b + at + 2);
    const std::uint32_t size = Get32(b + at + 10);
    ASSERT_GT(size, 4096u);
    std::string first = image.substr(at, length), second = first;
    first[25] = static_cast<char>(first[25] | kIsoMultiExtent);
    Put32Both(first, 10, 4096);
    Put32Both(second, 2, extent + 2);
    Put32Both(second, 10, size - 4096);
    std::string split = image;
    // X.TXT's record follows GAME.ZIP's: both move up by one record.
    const std::size_t sectorEnd = (at / 2048 + 1) * 2048;
    std::string after = image.substr(at + length, sectorEnd - at - 2 * length);
    split.replace(at, sectorEnd - at, first + second + after);
    const fuzz::ScanOutput o = ListArchiveBytes(Scanner::kIso, split);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.out, whole.out);
}

TEST(IsoHeader, WhatIsNoVolumeIsQuietAndADamagedSetIsNot) {
    if (!HaveGenisoimage())
        GTEST_SKIP() << "genisoimage missing";
    const std::string image = MakeImage();
    std::string noPrimary = image;
    noPrimary[16 * 2048] = 3; // a partition descriptor, then the terminator
    std::string badBlockSize = image;
    badBlockSize[16 * 2048 + 128] = 1;
    std::string notCd = image;
    notCd[16 * 2048 + 1] = 'X';
    std::string fileRoot = image;
    fileRoot[16 * 2048 + 156 + 25] = 0;
    const struct {
        const char* what;
        std::string bytes;
        bool bad;
    } cases[] = {
        {"no descriptor at sector 16", notCd, false},
        {"shorter than the descriptors", image.substr(0, 16 * 2048 + 100), false},
        {"no primary volume", noPrimary, true},
        {"a block size of 1", badBlockSize, true},
        {"a root that is no directory", fileRoot, true},
        {"cut after the primary descriptor", image.substr(0, 17 * 2048), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fuzz::ScanOutput o = ListArchiveBytes(Scanner::kIso, c.bytes);
        EXPECT_EQ(o.err, c.bad ? kBad : "");
        EXPECT_TRUE(MemberLines(o.out).empty()) << o.out;
    }
}

// Every cut at a sector boundary past the descriptors lists what it holds, then the
// message: the last sector holds the data of the last file.
TEST(IsoHeader, EveryCutReportsItself) {
    if (!HaveGenisoimage())
        GTEST_SKIP() << "genisoimage missing";
    const std::string image = MakeImage("-R -J");
    const std::size_t whole = ListArchiveBytes(Scanner::kIso, image).out.size();
    for (std::size_t length = 17 * 2048; length < image.size(); length += 2048) {
        SCOPED_TRACE(length);
        fuzz::ScanOutput o = ListArchiveBytes(Scanner::kIso, image.substr(0, length));
        EXPECT_EQ(o.err, kBad);
        EXPECT_LE(o.out.size(), whole);
    }
}

TEST(IsoFields, PrimaryAndJolietNames) {
    const struct {
        std::string id;
        const char* name;
    } primary[] = {
        {"README.TXT;1", "README.TXT"},
        {"NOEXT.;1", "NOEXT"},
        {"DIR", "DIR"},
        {"A.B;12", "A.B"},
        {"A;B", "A;B"},
        {std::string("AB\0C;1", 6), "AB"},
        {"X.;", "X"},
    };
    std::string name;
    for (const auto& p : primary) {
        IsoPrimaryName(reinterpret_cast<const unsigned char*>(p.id.data()), p.id.size(), name);
        EXPECT_EQ(name, p.name) << p.id;
    }
    const struct {
        std::string id;
        const char* name;
    } joliet[] = {
        {std::string("\0l\0o\0n\0g\0 \0n\0a\0m\0e\0.\0t\0x\0t\0;\0001", 30), "long name.txt"},
        {std::string("\0c\0a\0f\0\xE9", 8), "caf\xC3\xA9"},
        {std::string("\xD8\x3D\xDE\x00\0.", 6), "\xF0\x9F\x98\x80"}, // the dot cut
        {std::string("\xD8\x3D\0a", 4), ""}, // a lone surrogate ends the name
        {std::string("\0a\0b\0", 5), "ab"},  // an odd byte left over
    };
    for (const auto& j : joliet) {
        IsoJolietName(reinterpret_cast<const unsigned char*>(j.id.data()), j.id.size(), name);
        EXPECT_EQ(name, j.name);
    }
}

TEST(IsoFields, RockRidgeNamesFromTheirEntries) {
    RockRidgeState state;
    // SP with three bytes to skip, then PX-like filler and two NM parts.
    const std::string root("SP\x07\x01\xBE\xEF\x03", 7);
    ReadSystemUse(reinterpret_cast<const unsigned char*>(root.data()), root.size(), true, state);
    EXPECT_EQ(state.skip, 3u);
    const std::string area = std::string("\0\0\0", 3) + std::string("NM\x0A\x01\x01long ", 10) +
                             std::string("NM\x09\x01\x00name", 9) + std::string("ST\x04\x01", 4) +
                             std::string("NM\x06\x01\x00x", 6);
    ReadSystemUse(reinterpret_cast<const unsigned char*>(area.data()), area.size(), false, state);
    EXPECT_TRUE(state.named);
    EXPECT_EQ(state.name, "long name");
    // An entry whose length runs past the area ends it.
    RockRidgeState broken;
    const std::string bad("NM\x40\x01\x00name", 9);
    ReadSystemUse(reinterpret_cast<const unsigned char*>(bad.data()), bad.size(), false, broken);
    EXPECT_FALSE(broken.named);
    // A continuation area named by CE.
    RockRidgeState ce;
    std::string entry("CE\x1C\x01", 4);
    for (std::uint32_t v : {20u, 100u, 30u})
        for (int i = 0; i < 8; ++i)
            entry += static_cast<char>(i < 4 ? v >> (8 * i) : v >> (8 * (7 - i)));
    ReadSystemUse(reinterpret_cast<const unsigned char*>(entry.data()), entry.size(), false, ce);
    EXPECT_TRUE(ce.continued);
    EXPECT_EQ(ce.ceBlock, 20u);
    EXPECT_EQ(ce.ceOffset, 100u);
    EXPECT_EQ(ce.ceLength, 30u);
}

// The ISO scanner with long names, keeping each member's long path instead of listing it.
class LongPathScan : public SearchIsoObject {
  public:
    LongPathScan(char** patterns, const std::string& path)
        : SearchIsoObject(patterns, path, nullptr) {
        WantLongNames(true);
    }
    std::vector<std::string> paths;

  protected:
    void ListCurrent() override { paths.push_back(storedName); }
};

// The long paths of the image in `bytes`, in the scan's order.
std::vector<std::string> LongPaths(const std::string& bytes) {
    fuzz::MemoryPlatform platform(reinterpret_cast<const unsigned char*>(bytes.data()),
                                  bytes.size());
    std::string out, err;
    platform.capturedOut = &out;
    platform.capturedErr = &err;
    SetHost(&platform);
    static const std::string path = "C:\\IN\\A.ISO";
    LongPathScan scan(fuzz::EveryName(), path);
    scan.Run();
    SetHost(nullptr);
    EXPECT_EQ(err, "");
    return scan.paths;
}

// Rock Ridge names where the image has them (also over Joliet), else Joliet names (a
// directory by a file in it; an empty file, whose data is nowhere, and a directory with no
// file keep the primary name), else the primary names.
TEST(IsoHeader, LongPathsFromRockRidgeElseJoliet) {
    if (Shell("command -v genisoimage >/dev/null && command -v xorriso >/dev/null") != 0)
        GTEST_SKIP() << "genisoimage or xorriso missing";
    TempTree tree;
    tree.File("src/long file name.text", "long");
    tree.File("src/Sub Dir/caf\xC3\xA9 menu.txt", "menu");
    tree.File("src/Sub Dir/empty file.txt", "");
    tree.File("src/Only Dirs/inner dir/x.txt", "x");
    tree.File("src/" + std::string(120, 'n') + ".txt", "a name over one NM entry");
    const std::vector<std::string> rockRidge = {
        std::string(120, 'n') + ".txt", "Only Dirs/",         "Only Dirs/inner dir/",
        "Only Dirs/inner dir/x.txt",    "Sub Dir/",           "Sub Dir/caf\xC3\xA9 menu.txt",
        "Sub Dir/empty file.txt",       "long file name.text"};
    const struct {
        const char* writer;
        bool rockRidge;
    } writers[] = {
        {"genisoimage -quiet -R -J -joliet-long", true},
        {"xorriso -as mkisofs -quiet -R", true},
        {"genisoimage -quiet -J -joliet-long", false},
        // xorriso writes Rock Ridge whether asked or not.
        {"xorriso -as mkisofs -quiet -J -joliet-long", true},
    };
    for (const auto& w : writers) {
        SCOPED_TRACE(w.writer);
        const std::string image = tree.Path("CD.ISO");
        Shell("rm -f " + Quoted(image));
        ASSERT_EQ(Shell(std::string(w.writer) + " -o " + Quoted(image) + " " +
                        Quoted(tree.Path("src")) + " 2>/dev/null"),
                  0);
        std::vector<std::string> paths = LongPaths(ReadFile(image));
        std::sort(paths.begin(), paths.end());
        if (w.rockRidge) {
            std::vector<std::string> sorted = rockRidge;
            std::sort(sorted.begin(), sorted.end());
            EXPECT_EQ(paths, sorted);
            continue;
        }
        // Joliet: every file with data and every directory holding one by its Joliet
        // path (names cut at 103 characters by Joliet itself); the empty file and the
        // directory of directories by their primary names.
        EXPECT_EQ(paths, (std::vector<std::string>{
                             "ONLY_DIR/", "Only Dirs/inner dir/", "Only Dirs/inner dir/x.txt",
                             "Sub Dir/", "Sub Dir/EMPTY_FI.TXT", "Sub Dir/caf\xC3\xA9 menu.txt",
                             "long file name.text", std::string(103, 'n')}));
    }
}

} // namespace
} // namespace tavorn::test
