// 7z archives made at test time by 7z (p7zip-full) and bsdtar through the real binary
// under -e, member by member against `7z l -slt`: names (the last component cut to 8.3,
// '+' below a directory), sizes, directories and empty files, modification times (in
// UTC), the count; LZMA and LZMA2 data, solid and not, plain headers (-mhc=off),
// headers encoded with LZMA (7z) and LZMA2 (bsdtar), no times (-mtm=off), encrypted data
// with a plain header; an encrypted header (-mhe=on) gives the bad-header message; an
// encoded header past its bound is refused, one within it unpacked in bounded memory;
// under -l the members' whole paths.
#include "archive/Crc32.h"
#include "names/FileNameRules.h"
#include "output/FixedTexts.h"
#include "support/LiblzmaReference.h"
#include "support/MemberLines.h"
#include "support/RunTavorn.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace tavorn::test {
namespace {

bool Have(const char* tool) {
    return Shell(std::string("command -v ") + tool + " >/dev/null") == 0;
}

// `7z l -slt` of `archive` in UTC, its entries in order; `code` its exit code.
std::vector<ListedMember> SevenZipList(const std::string& archive, int& code) {
    TempTree scratch;
    code = Shell("TZ=UTC 7z l -slt " + Quoted(archive) + " >" + Quoted(scratch.Path("out")) +
                 " 2>/dev/null");
    std::istringstream in(ReadFile(scratch.Path("out")));
    std::vector<ListedMember> listed;
    std::string line;
    bool entries = false;
    while (std::getline(in, line)) {
        if (line == "----------") {
            entries = true;
            continue;
        }
        if (!entries)
            continue;
        if (line.rfind("Path = ", 0) == 0) {
            listed.emplace_back();
            listed.back().path = line.substr(7);
            listed.back().when = ShownWhen(0, 0, 0, 0, 0);
        } else if (listed.empty()) {
            continue;
        } else if (line.rfind("Size = ", 0) == 0) {
            listed.back().size = std::stoull(line.substr(7));
        } else if (line.rfind("Attributes = D", 0) == 0) {
            listed.back().directory = true;
        } else if (line.rfind("Modified = ", 0) == 0 && line.size() > 11) {
            int year, month, day, hour, minute;
            if (std::sscanf(line.c_str() + 11, "%d-%d-%d %d:%d", &year, &month, &day, &hour,
                            &minute) == 5)
                listed.back().when = ShownWhen(year - 1900, month, day, hour, minute);
        }
    }
    return listed;
}

// Lists the directory `dir` of `tree` with -e -a.
RunResult ListDir(const TempTree& tree, const std::string& dir) {
    return RunTavorn({"-e", "-a", dir, "*.*"}, InDir(tree.Root()));
}

// The tree the archives pack, under `src`.
void MakeSource(TempTree& tree) {
    tree.File("src/README.TXT", std::string(1234, 'r'));
    tree.File("src/long file name.text", "long");
    tree.File("src/caf\xC3\xA9 \xF0\x9F\x98\x80.txt", "utf-8 name, a character past U+FFFF");
    tree.File("src/EMPTY.DAT", "");
    tree.File("src/SUB/DEEP/MAIN.C", std::string(70000, 'm'));
    tree.File("src/SUB/UTIL.C", std::string(777, 'c'));
    tree.Dir("src/NOTHING");
    tree.SetTime("src/README.TXT", 1999, 12, 31, 23, 58);
    tree.SetTime("src/SUB/DEEP/MAIN.C", 2024, 2, 29, 12, 0);
    tree.SetTime("src/long file name.text", 1980, 1, 2, 0, 0);
}

TEST(SevenZipLister, ArchivesOf7zAndBsdtarListAs7zDoes) {
    if (!Have("7z") || !Have("bsdtar"))
        GTEST_SKIP() << "7z or bsdtar is missing (Debian packages p7zip-full, libarchive-tools)";
    TempTree tree;
    MakeSource(tree);
    const struct {
        const char* name;
        const char* command; // run in src/, the archive made as ../a/NAME
    } archives[] = {
        {"LZMA.7Z", "7z a -bd -m0=lzma ../a/LZMA.7Z ."},
        {"LZMA2.7Z", "7z a -bd -m0=lzma2 -ms=off ../a/LZMA2.7Z ."},
        {"SOLID.7Z", "7z a -bd -ms=on -mx=9 ../a/SOLID.7Z ."},
        {"PLAIN.7Z", "7z a -bd -mhc=off ../a/PLAIN.7Z ."},
        {"STORED.7Z", "7z a -bd -mx=0 ../a/STORED.7Z ."},
        {"NOTIME.7Z", "7z a -bd -mtm=off ../a/NOTIME.7Z ."},
        {"SECRET.7Z", "7z a -bd -pSECRET ../a/SECRET.7Z ."},
        {"BSD2.7Z", "bsdtar -cf ../a/BSD2.7Z --format 7zip --options 7zip:compression=lzma2 ."},
        {"BSD1.7Z", "bsdtar -cf ../a/BSD1.7Z --format 7zip --options 7zip:compression=lzma1 ."},
    };
    std::size_t compared = 0;
    for (const auto& archive : archives) {
        SCOPED_TRACE(archive.name);
        tree.Dir(std::string("one/") + archive.name);
        ASSERT_EQ(Shell("cd " + Quoted(tree.Path("src")) + " && mkdir -p ../a && " +
                        archive.command + " >/dev/null && mv ../a/" + archive.name + " " +
                        Quoted(tree.Path(std::string("one/") + archive.name + "/"))),
                  0);
        int code = 0;
        std::vector<ListedMember> listed =
            SevenZipList(tree.Path(std::string("one/") + archive.name + "/" + archive.name), code);
        ASSERT_EQ(code, 0);
        ASSERT_GE(listed.size(), 9u);
        RunResult r = ListDir(tree, std::string("one/") + archive.name);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        std::vector<MemberLine> lines = MemberLines(r.out);
        ASSERT_EQ(lines.size(), listed.size()) << r.out;
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i], ExpectedLine(listed[i]))
                << listed[i].path << ": " << Show(lines[i]);
        // Every member is counted, as every disk entry is.
        EXPECT_NE(r.out.find("\n" + std::to_string(listed.size()) + " files found."),
                  std::string::npos)
            << r.out;
        compared += lines.size();
    }
    EXPECT_GE(compared, 9u * 9u);
}

TEST(SevenZipLister, EncryptedHeaderEmptyArchiveAndWithoutE) {
    if (!Have("7z"))
        GTEST_SKIP() << "7z is missing (Debian package p7zip-full)";
    TempTree tree;
    MakeSource(tree);
    tree.Dir("in");
    ASSERT_EQ(Shell("cd " + Quoted(tree.Path("src")) +
                    " && 7z a -bd -mhe=on -pSECRET ../in/HIDDEN.7Z . >/dev/null" +
                    " && 7z a -bd ../in/EMPTY.7Z README.TXT >/dev/null" +
                    " && 7z d -bd ../in/EMPTY.7Z README.TXT >/dev/null" +
                    " && 7z a -bd ../in/OPEN.7Z README.TXT >/dev/null"),
              0);
    RunResult r = ListDir(tree, "in");
    EXPECT_EQ(r.exitCode, 0);
    // The encrypted header: the message, nothing listed of it; the empty archive: nothing,
    // no message; the walk goes on to the next archive.
    EXPECT_EQ(r.err, std::string(texts::kSevenZipRun) + texts::kUnknownHeader + "IN\\HIDDEN.7Z" +
                         texts::kSubjectEnd);
    EXPECT_EQ(r.out.find("IN\\HIDDEN.7Z:"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("IN\\EMPTY.7Z:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("IN\\OPEN.7Z:\n  * README.TXT"), std::string::npos) << r.out;
    // Without -e a 7z archive is a file like any other, and read by no one.
    RunResult plain = RunTavorn({"in", "*.*"}, InDir(tree.Root()));
    EXPECT_EQ(plain.err, "");
    EXPECT_TRUE(MemberLines(plain.out).empty()) << plain.out;
    EXPECT_NE(plain.out.find("IN\\OPEN.7Z "), std::string::npos) << plain.out;
    // A pattern picks members, and a name of two letters after its dot opens the scanner
    // in any case.
    ASSERT_EQ(Shell("cd " + Quoted(tree.Path("in")) + " && cp OPEN.7Z lower.7z"), 0);
    RunResult picked = RunTavorn({"-e", "-a", "in", "READ*.*"}, InDir(tree.Root()));
    EXPECT_EQ(MemberLines(picked.out).size(), 2u) << picked.out;
    EXPECT_NE(picked.out.find("IN\\LOWER.7Z:\n  * README.TXT"), std::string::npos) << picked.out;
}

TEST(SevenZipLister, UnderLongNamesMembersAreTheirWholePaths) {
    if (!Have("7z"))
        GTEST_SKIP() << "7z is missing (Debian package p7zip-full)";
    TempTree tree;
    MakeSource(tree);
    tree.Dir("in");
    ASSERT_EQ(Shell("cd " + Quoted(tree.Path("src")) + " && 7z a -bd ../in/whole.7z . >/dev/null"),
              0);
    int code = 0;
    std::vector<ListedMember> listed = SevenZipList(tree.Path("in/whole.7z"), code);
    ASSERT_EQ(code, 0);
    ASSERT_GE(listed.size(), 9u);
    // A plain line a member: the archive's host path, a colon, the member's whole stored
    // path (a directory's with '/' at its end, as ZIP stores it), in 7z's order.
    RunResult r = RunTavorn({"-e", "-a", "-l", "-p", "in", "*.*"}, InDir(tree.Root()));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    std::string want = "in/whole.7z\n";
    for (const ListedMember& entry : listed)
        want += "in/whole.7z:" + entry.path + (entry.directory ? "/" : "") + "\n";
    EXPECT_EQ(r.out, want);
}

// The format's NUMBER coding of `value`, in its longest form.
std::string LongNumber(std::uint64_t value) {
    std::string bytes(1, '\xFF');
    for (int i = 0; i < 8; ++i)
        bytes += static_cast<char>(value >> (8 * i));
    return bytes;
}

std::string Le(std::uint64_t value, int count) {
    std::string bytes;
    for (int i = 0; i < count; ++i)
        bytes += static_cast<char>(value >> (8 * i));
    return bytes;
}

// A 7z archive whose encoded header is `stream` (raw LZMA with `properties`), said to
// take `packSize` bytes (the stream, then zeros) and to unpack to `unpackSize`.
std::string EncodedHeaderArchive(const std::string& stream, const std::string& properties,
                                 std::uint64_t packSize, std::uint64_t unpackSize) {
    std::string packed = stream;
    packed.resize(static_cast<std::size_t>(packSize), '\0');
    const std::string header = std::string("\x17\x06\x00\x01\x09", 5) + LongNumber(packSize) +
                               std::string("\x00\x07\x0B\x01\x00\x01\x23\x03\x01\x01\x05", 11) +
                               properties + '\x0C' + LongNumber(unpackSize) + '\0' + '\0';
    const auto crc = [](const std::string& b) {
        return Crc32(reinterpret_cast<const unsigned char*>(b.data()), b.size());
    };
    const std::string start = Le(packed.size(), 8) + Le(header.size(), 8) + Le(crc(header), 4);
    return std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8) + Le(crc(start), 4) + start + packed +
           header;
}

TEST(SevenZipLister, EncodedHeaderUnpacksWithinItsBound) {
    // 60 MiB of zeros pack to a few KiB: claimed from that stream alone, the size passes
    // the bound of 1024 times the packed size and is refused before anything is unpacked;
    // from 64 KiB it is unpacked (no header database: the message), and the memory held
    // is that output's, not more.
    const std::uint64_t size = 60ull << 20;
    std::string stream, properties;
    ASSERT_TRUE(ReferenceEncode(std::string(static_cast<std::size_t>(size), '\0'), false,
                                LzmaShape{3, 0, 2, 1u << 26, 6}, stream, properties));
    ASSERT_LT(stream.size(), 60u << 10);
    // The program starts as a copy of this process: what this one holds it would count.
    stream.shrink_to_fit();
    TempTree tree;
    tree.File("small/HUGE.7Z", EncodedHeaderArchive(stream, properties, stream.size(), size));
    tree.File("large/HUGE.7Z", EncodedHeaderArchive(stream, properties, 64 << 10, size));
    const std::string bad = std::string(texts::kSevenZipRun) + texts::kUnknownHeader;
    RunResult refused = ListDir(tree, "small");
    EXPECT_EQ(refused.err, bad + "SMALL\\HUGE.7Z" + texts::kSubjectEnd);
    RunResult unpacked = ListDir(tree, "large");
    EXPECT_EQ(unpacked.err, bad + "LARGE\\HUGE.7Z" + texts::kSubjectEnd);
    // Under a sanitizer the resident set is not the program's own: the messages alone.
    if (kSanitizedBuild)
        return;
    EXPECT_LT(refused.peakKiB, 24 * 1024) << "peak resident set in KiB";
    EXPECT_GT(unpacked.peakKiB, 60 * 1024) << "the header was not unpacked";
    EXPECT_LT(unpacked.peakKiB, 100 * 1024) << "peak resident set in KiB";
}

} // namespace
} // namespace tavorn::test
