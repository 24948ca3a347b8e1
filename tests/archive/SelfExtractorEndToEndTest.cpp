// Self-extractors under -e, laid out as their makers lay them out: unzipsfx's stub with a
// ZIP behind it (offsets adjusted by `zip -A`, and not), and the committed mingw stubs of
// tests/fixtures/sfx/ with an LHA, ARJ, RAR, CAB or 7z archive appended, each listed as
// the archive alone is listed, under the executable's heading.
#include "archive/SelfExtractor.h"
#include "output/FixedTexts.h"
#include "support/ArchiveScan.h"
#include "support/ZipBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace tavorn::test {
namespace {

namespace fs = std::filesystem;

std::string Fixture(const std::string& relative) {
    return SourceDir() + "/tests/fixtures/" + relative;
}

// The stubs: stripped, and with a COFF symbol table after its sections.
const char* const kStubs[] = {"sfx/STUB.EXE", "sfx/STUBSYM.EXE"};

// What a run of `tavorn -e DIR '*.*'` in the tree wrote, the banner and summary left out
// of the comparison: the member lines and standard error, with `name` for the archive.
struct Listing {
    std::vector<MemberLine> members;
    std::string err;
    std::string out;
    int exitCode = -1;
};

Listing ListDir(const TempTree& tree, const std::string& dir,
                const std::vector<std::string>& flags = {"-e"}) {
    std::vector<std::string> args = flags;
    args.push_back(dir);
    args.push_back(kEveryName);
    RunOptions run = InDir(tree.Root());
    run.env["TZ"] = "UTC";
    RunResult r = RunTavorn(args, run);
    return {MemberLines(r.out), r.err, r.out, r.exitCode};
}

// `text` with every `from` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// Puts `archive` alone in the tree as ARC\X.`ext`, and behind `stub` as SFX\X.EXE, and
// checks that both list the same members under their own headings, with the same lines on
// standard error.
void ExpectListedAsTheArchive(const std::string& stub, const std::string& archive,
                              const std::string& ext) {
    SCOPED_TRACE(stub + " + " + archive);
    TempTree tree;
    tree.Copy(archive, "arc/X." + ext);
    tree.File("sfx/X.EXE", ReadFile(stub) + ReadFile(archive));
    const Listing alone = ListDir(tree, "arc");
    const Listing sfx = ListDir(tree, "sfx");
    // Listed, or (an encrypted header) reported: the archive was read either way.
    ASSERT_TRUE(!alone.members.empty() || !alone.err.empty());
    EXPECT_EQ(sfx.members, alone.members);
    EXPECT_EQ(sfx.err, Replaced(alone.err, "ARC\\X." + ext, "SFX\\X.EXE"));
    if (!alone.members.empty()) {
        EXPECT_NE(sfx.out.find("SFX\\X.EXE:\n"), std::string::npos) << sfx.out;
    }
    EXPECT_EQ(sfx.exitCode, alone.exitCode);
}

std::vector<std::string> FixturesOf(const std::string& dir, const std::string& ext) {
    std::vector<std::string> paths;
    for (const auto& entry : fs::directory_iterator(Fixture(dir)))
        if (entry.path().extension() == ext)
            paths.push_back(entry.path().string());
    std::sort(paths.begin(), paths.end());
    return paths;
}

TEST(SelfExtractor, ListsEachFixtureBehindEachStubAsTheArchiveAlone) {
    std::size_t checked = 0;
    for (const char* stub : kStubs) {
        for (const std::string& lzh : FixturesOf("lha", ".lzh"))
            ExpectListedAsTheArchive(Fixture(stub), lzh, "LZH"), ++checked;
        for (const std::string& rar : FixturesOf("rar", ".rar"))
            ExpectListedAsTheArchive(Fixture(stub), rar, "RAR"), ++checked;
        for (const std::string& zip : FixturesOf("zip", ".zip"))
            if (zip.find("split") == std::string::npos) // a disk of a set: no end record
                ExpectListedAsTheArchive(Fixture(stub), zip, "ZIP"), ++checked;
    }
    EXPECT_GE(checked, 2u * (7 + 7 + 10));
}

// ARJ, CAB and 7z archives made now, each appended to each stub as `cat stub.exe a.7z >
// X.EXE` lays it out: 7z with its header encoded (as 7z writes it), plain, and with the
// members in several solid blocks.
TEST(SelfExtractor, ListsArjCabAnd7zArchivesMadeNowBehindEachStub) {
    ASSERT_EQ(Shell("command -v arj >/dev/null 2>&1 && command -v gcab >/dev/null 2>&1 && "
                    "command -v 7z >/dev/null 2>&1"),
              0)
        << "arj, gcab or 7z is missing: scripts/ensure-packages.sh arj gcab p7zip-full "
           "(test.sh installs them)";
    TempTree made;
    MakeSourceFiles(made, "src");
    const std::string src = Quoted(made.Path("src"));
    ASSERT_EQ(Shell("cd " + src + " && TZ=UTC arj a -r " + Quoted(made.Path("x.arj")) +
                    " '*' >/dev/null 2>&1 && gcab -c " + Quoted(made.Path("x.cab")) +
                    " $(find . -type f | sort) >/dev/null 2>&1 && 7z a -bd " +
                    Quoted(made.Path("x.7z")) + " . >/dev/null && 7z a -bd -mhc=off " +
                    Quoted(made.Path("plain.7z")) + " . >/dev/null && 7z a -bd -ms=e " +
                    Quoted(made.Path("blocks.7z")) + " . >/dev/null"),
              0);
    for (const char* stub : kStubs) {
        ExpectListedAsTheArchive(Fixture(stub), made.Path("x.arj"), "ARJ");
        ExpectListedAsTheArchive(Fixture(stub), made.Path("x.cab"), "CAB");
        for (const char* sevenZip : {"x.7z", "plain.7z", "blocks.7z"})
            ExpectListedAsTheArchive(Fixture(stub), made.Path(sevenZip), "7Z");
    }
}

TEST(SelfExtractor, ListsUnzipsfxArchivesWithOffsetsAdjustedAndNot) {
    ASSERT_EQ(Shell("test -x /usr/bin/unzipsfx && command -v zip >/dev/null 2>&1"), 0)
        << "unzipsfx or zip is missing: scripts/ensure-packages.sh unzip zip";
    TempTree made;
    MakeSourceFiles(made, "src");
    const std::string src = Quoted(made.Path("src"));
    // One archive with sizes in its local headers, one with data descriptors (-fd), whose
    // sizes only the central directory holds.
    ASSERT_EQ(Shell("cd " + src + " && zip -q -r " + Quoted(made.Path("plain.zip")) +
                    " . && zip -q -r -fd " + Quoted(made.Path("desc.zip")) + " ."),
              0);
    for (const char* zip : {"plain.zip", "desc.zip"})
        for (bool adjusted : {true, false}) {
            SCOPED_TRACE(std::string(zip) + (adjusted ? " zip -A" : " as appended"));
            TempTree tree;
            tree.Copy(made.Path(zip), "arc/X.ZIP");
            tree.File("sfx/X.EXE", ReadFile("/usr/bin/unzipsfx") + ReadFile(made.Path(zip)));
            if (adjusted) {
                ASSERT_EQ(Shell("zip -q -A " + Quoted(tree.Path("sfx/X.EXE"))), 0);
            }
            const Listing alone = ListDir(tree, "arc");
            const Listing sfx = ListDir(tree, "sfx");
            ASSERT_GE(alone.members.size(), 8u);
            EXPECT_EQ(sfx.members, alone.members);
            EXPECT_EQ(sfx.err, "");
            EXPECT_NE(sfx.out.find("SFX\\X.EXE:\n"), std::string::npos) << sfx.out;
        }
}

// Executables that hold no archive a scanner reads, each listed as the file it is, with
// nothing on standard error.
TEST(SelfExtractor, AnExecutableWithoutAnArchiveIsAFileAndNothingIsSaid) {
    const std::string stub = ReadFile(Fixture("sfx/STUB.EXE"));
    const std::string lzh = ReadFile(Fixture("lha/stored1.lzh"));
    // The first header alone, its checksum wrong.
    std::string damagedLzh = lzh.substr(0, 2 + static_cast<unsigned char>(lzh[0]));
    damagedLzh[1] = static_cast<char>(damagedLzh[1] ^ 0x55);
    zip::ZipMember member;
    member.name = "IN.TXT";
    member.data = "in";
    const std::string plainZip = zip::ZipArchive({member});
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"the stub alone", stub},
        {"a stub with bytes of no format behind it", stub + std::string(70000, 'x')},
        {"an LHA header whose checksum fails", stub + damagedLzh},
        {"an archive past the window", stub + std::string(kSfxWindow, '\0') + lzh},
        {"a ZIP with no stub in front (a ZIP named .EXE)", plainZip},
        {"an LHA archive with no stub in front", lzh},
        {"an empty executable", ""},
        {"a stub cut inside its headers", stub.substr(0, 100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempTree tree;
        tree.File("in/X.EXE", c.bytes);
        const Listing listed = ListDir(tree, "in");
        EXPECT_EQ(listed.exitCode, 0);
        EXPECT_EQ(listed.err, "");
        EXPECT_TRUE(listed.members.empty()) << listed.out;
        EXPECT_EQ(listed.out.find("X.EXE:"), std::string::npos) << listed.out;
        if (!c.bytes.empty()) {
            EXPECT_NE(listed.out.find("IN\\X.EXE "), std::string::npos) << listed.out;
        }
    }
}

TEST(SelfExtractor, AnArchiveAfterBytesOfOtherDataInsideTheWindowIsFound) {
    const std::string stub = ReadFile(Fixture("sfx/STUB.EXE"));
    const std::string lzh = ReadFile(Fixture("lha/packed2.lzh"));
    for (std::size_t gap : {std::size_t{1}, std::size_t{4096}, std::size_t{65535},
                            std::size_t{65536}, std::size_t{kSfxWindow - 1}}) {
        SCOPED_TRACE(gap);
        TempTree tree;
        tree.File("arc/X.LZH", lzh);
        tree.File("sfx/X.EXE", stub + std::string(gap, 'x') + lzh);
        EXPECT_EQ(ListDir(tree, "sfx").members, ListDir(tree, "arc").members);
    }
}

// A self-extractor on a CD image and on a floppy image is looked into where it lies, as
// the archives on an image are, under the heading of its path in the image; so is a 7z
// archive on the floppy, whose scanner now reads from inside an image as the others do.
TEST(SelfExtractor, OneOnAnImageIsLookedIntoInPlace) {
    ASSERT_EQ(Shell("command -v genisoimage >/dev/null 2>&1 && command -v mcopy >/dev/null 2>&1 "
                    "&& command -v mkfs.fat >/dev/null 2>&1 && command -v 7z >/dev/null 2>&1"),
              0)
        << "genisoimage, mtools, dosfstools or 7z is missing (test.sh installs them)";
    TempTree tree;
    tree.Copy(Fixture("lha/packed2.lzh"), "arc/X.LZH");
    tree.File("cd/SUB/X.EXE",
              ReadFile(Fixture("sfx/STUB.EXE")) + ReadFile(Fixture("lha/packed2.lzh")));
    tree.Copy(Fixture("sfx/STUBSYM.EXE"), "cd/PLAIN.EXE");
    MakeSourceFiles(tree, "src");
    ASSERT_EQ(Shell("cd " + Quoted(tree.Root()) + " && (cd src && 7z a -bd ../seven.7z . " +
                    ">/dev/null) && mkdir img seven && cp seven.7z seven/A.7Z && " +
                    "genisoimage -quiet -R -o img/IN.ISO cd && " +
                    "mkfs.fat -C -F 12 img/IN.IMG 600 >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -i " +
                    "img/IN.IMG cd/SUB/X.EXE ::X.EXE && MTOOLS_SKIP_CHECK=1 mcopy -i img/IN.IMG " +
                    "seven.7z ::A.7Z"),
              0);
    const Listing alone = ListDir(tree, "arc");
    ASSERT_FALSE(alone.members.empty());
    const Listing sevenAlone = ListDir(tree, "seven");
    ASSERT_FALSE(sevenAlone.members.empty());
    const Listing images = ListDir(tree, "img");
    EXPECT_EQ(images.err, "");
    const struct {
        const char* heading;
        const std::vector<MemberLine>& members;
    } found[] = {{"IMG\\IN.ISO\\SUB\\X.EXE:\n", alone.members},
                 {"IMG\\IN.IMG\\X.EXE:\n", alone.members},
                 {"IMG\\IN.IMG\\A.7Z:\n", sevenAlone.members}};
    for (const auto& f : found) {
        const std::string heading = f.heading;
        SCOPED_TRACE(heading);
        const std::size_t at = images.out.find(heading);
        ASSERT_NE(at, std::string::npos) << images.out;
        // The lines under the heading are the archive's members, as it lists them alone.
        std::vector<MemberLine> under = MemberLines(images.out.substr(at + heading.size()));
        under.resize(std::min(under.size(), f.members.size()));
        EXPECT_EQ(under, f.members);
    }
    EXPECT_EQ(images.out.find("PLAIN.EXE:"), std::string::npos) << images.out;
}

// The calls one walk made on each file, from `strace` of it: the opens, the statuses by
// name and by descriptor, the reads.
struct FileCalls {
    int opens = 0;
    int namedStatuses = 0;
    int statuses = 0;
    int reads = 0;
};

std::map<std::string, FileCalls> CallsOnFiles(const std::string& log) {
    std::map<std::string, FileCalls> calls;
    std::map<std::string, std::string> open; // descriptor to file while it is open
    std::istringstream lines(ReadFile(log));
    static const std::regex opened(R"re(^openat\(\d+, "([^"]+)".*\) = (\d+)$)re");
    static const std::regex named(R"re(^newfstatat\(\d+, "([^"]+)")re");
    static const std::regex onDescriptor(R"re(^(?:newfstatat|fstat)\((\d+), ""?)re");
    static const std::regex read(R"re(^pread64\((\d+),)re");
    static const std::regex closed(R"re(^close\((\d+)\))re");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, opened)) {
            ++calls[m[1]].opens;
            open[m[2]] = m[1];
        } else if (std::regex_search(line, m, named) && m[1].str() != "") {
            ++calls[m[1]].namedStatuses;
        } else if (std::regex_search(line, m, onDescriptor) && open.count(m[1])) {
            ++calls[open[m[1]]].statuses;
        } else if (std::regex_search(line, m, read) && open.count(m[1])) {
            ++calls[open[m[1]]].reads;
        } else if (std::regex_search(line, m, closed)) {
            open.erase(m[1]);
        }
    }
    return calls;
}

// Under -e an executable is decided in the fewest calls that decide it: one open, one
// status of the open file (its type and size), one read of its head, and for a program
// with symbols one read of their string table's length; a self-extractor is opened once,
// its archive scanned through the same descriptor.
TEST(SelfExtractor, EachExecutableIsOpenedOnceAndReadNoMoreThanItsStubAsks) {
    ASSERT_EQ(Shell("command -v strace >/dev/null 2>&1"), 0) << "strace is missing";
    TempTree tree;
    tree.File("in/PLAIN.EXE", ReadFile(Fixture("sfx/STUB.EXE")));
    tree.File("in/SYMBOLS.EXE", ReadFile(Fixture("sfx/STUBSYM.EXE")));
    tree.File("in/LHA.EXE",
              ReadFile(Fixture("sfx/STUBSYM.EXE")) + ReadFile(Fixture("lha/packed2.lzh")));
    tree.File("in/ZIP.EXE",
              ReadFile(Fixture("sfx/STUB.EXE")) + ReadFile(Fixture("zip/infozip.zip")));
    const std::string log = tree.Path("trace");
    ASSERT_EQ(Shell("cd " + Quoted(tree.Root()) + " && TAVORN_READAHEAD=0 strace -qq -e " +
                    "trace=openat,newfstatat,fstat,pread64,close -o " + Quoted(log) + " " +
                    Quoted(TavornBinary()) + " -e in '*.TXT' >/dev/null"),
              0);
    std::map<std::string, FileCalls> calls = CallsOnFiles(log);
    const struct {
        const char* name;
        int reads; // 0: as many as its scan takes
    } files[] = {{"PLAIN.EXE", 1}, {"SYMBOLS.EXE", 2}, {"LHA.EXE", 0}, {"ZIP.EXE", 0}};
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const FileCalls& c = calls[f.name];
        EXPECT_EQ(c.opens, 1);
        EXPECT_EQ(c.namedStatuses, 0);
        EXPECT_EQ(c.statuses, 1);
        if (f.reads != 0) {
            EXPECT_EQ(c.reads, f.reads);
        } else {
            EXPECT_GE(c.reads, 3); // the head, the tail, the scan
        }
    }
}

TEST(SelfExtractor, WithoutEveryFormatAnExecutableIsNotOpened) {
    TempTree tree;
    tree.File("in/X.EXE", ReadFile(Fixture("sfx/STUB.EXE")) + ReadFile(Fixture("lha/packed2.lzh")));
    tree.File("in/Y.EXE", ReadFile(Fixture("sfx/STUB.EXE")));
    const Listing listed = ListDir(tree, "in", {});
    EXPECT_TRUE(listed.members.empty()) << listed.out;
    EXPECT_EQ(listed.err, "");
    // Opened, it would be read: strace sees no open of either under the plain walk.
    ASSERT_EQ(Shell("command -v strace >/dev/null 2>&1"), 0) << "strace is missing";
    const std::string log = tree.Path("trace");
    ASSERT_EQ(Shell("cd " + Quoted(tree.Root()) + " && strace -f -qq -e trace=openat -o " +
                    Quoted(log) + " " + Quoted(TavornBinary()) + " in '*.*' >/dev/null"),
              0);
    EXPECT_EQ(ReadFile(log).find("X.EXE"), std::string::npos);
    EXPECT_EQ(ReadFile(log).find("Y.EXE"), std::string::npos);
}

} // namespace
} // namespace tavorn::test
