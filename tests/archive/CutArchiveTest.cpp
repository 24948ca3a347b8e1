// An archive cut short (a download broken off, a copy to a full disk) never lists fewer
// members in silence: cut at every byte, each real archive either lists the members
// before the cut and then gives the bad-header message, or ends where its own format
// lets an archive end (an LHA archive at a header without its final 0 byte, a RAR 1.5-4
// archive at a block without its end block, the first disk of a spanned ZIP set).
#include "archive/ByteOrder.h"
#include "output/FixedTexts.h"
#include "support/CabBytes.h"
#include "support/MemberLines.h"
#include "support/MemoryPlatform.h"
#include "support/RunTavorn.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace tavorn::test {
namespace {

using fuzz::ListArchiveBytes;
using fuzz::Scanner;

const unsigned char* Bytes(const std::string& s, std::size_t at) {
    return reinterpret_cast<const unsigned char*>(s.data()) + at;
}

// Where each LHA header begins, and the end mark: the header's own sizes and the packed
// size lead from one to the next (level 1 counts its extended headers in the packed size).
std::set<std::size_t> LhaBoundaries(const std::string& s) {
    std::set<std::size_t> at;
    std::size_t pos = 0;
    while (pos + 21 <= s.size() && s[pos] != 0) {
        at.insert(pos);
        const unsigned level = Bytes(s, pos)[20];
        const std::size_t header = level == 2 ? Get16(Bytes(s, pos)) : Bytes(s, pos)[0] + 2u;
        pos += header + Get32(Bytes(s, pos + 7));
    }
    at.insert(pos);
    return at;
}

// Where each RAR 1.5-4 block after the archive header begins: a block's size, and the
// data size that file and service blocks and blocks with flag 8000h carry.
std::set<std::size_t> Rar4Boundaries(const std::string& s) {
    std::set<std::size_t> at;
    std::size_t pos = 7;
    bool mainSeen = false;
    while (pos + 7 <= s.size()) {
        if (mainSeen)
            at.insert(pos);
        const unsigned char type = Bytes(s, pos)[2];
        const std::uint16_t flags = Get16(Bytes(s, pos + 3));
        std::size_t next = pos + Get16(Bytes(s, pos + 5));
        if (type == 0x74 || type == 0x7A || (flags & 0x8000))
            next += Get32(Bytes(s, pos + 7));
        mainSeen = mainSeen || type == 0x73;
        if (type == 0x7B)
            break;
        pos = next;
    }
    return at;
}

struct Sample {
    std::string what;
    Scanner scanner;
    std::string bytes;
    std::set<std::size_t> quietCuts; // cuts the format lets an archive end at
    bool quietEverywhere = false;    // the first disk of a spanned set
};

std::vector<std::string> FixturesOf(const std::string& folder, const std::string& extension) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == extension)
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void AddSample(std::vector<Sample>& samples, const std::string& what, Scanner scanner,
               const std::string& bytes) {
    Sample s{what, scanner, bytes, {}, false};
    if (scanner == Scanner::kLha)
        s.quietCuts = LhaBoundaries(bytes);
    if (scanner == Scanner::kRar && bytes.compare(0, 7, "Rar!\x1a\x07\x00", 7) == 0)
        s.quietCuts = Rar4Boundaries(bytes);
    s.quietEverywhere = scanner == Scanner::kZip && bytes.compare(0, 4, "PK\x07\x08", 4) == 0;
    samples.push_back(s);
}

std::vector<Sample> Samples(const TempTree& tree, std::vector<std::string>& missing) {
    std::vector<Sample> samples;
    const std::string fixtures = SourceDir() + "/tests/fixtures/";
    for (const auto& [folder, extension, scanner] : {std::make_tuple("zip", ".zip", Scanner::kZip),
                                                     std::make_tuple("lha", ".lzh", Scanner::kLha),
                                                     std::make_tuple("rar", ".rar", Scanner::kRar)})
        for (const std::string& name : FixturesOf(fixtures + folder, extension))
            AddSample(samples, name, scanner, ReadFile(fixtures + folder + "/" + name));
    Cabinet cab;
    cab.folders = 2;
    cab.files = {{"README.TXT", 1234}, {"SRC\\MAIN.C", 99, 1}, {"LAST.TXT", 7, 1}};
    AddSample(samples, "cabinet", Scanner::kCab, CabBytes(cab));
    const struct {
        const char* tool;
        const char* name;
        Scanner scanner;
        const char* make;
    } made[] = {
        {"zip", "a.zip", Scanner::kZip, "zip -q -r a.zip one.txt sub three.txt"},
        {"zip", "a.z01", Scanner::kZip, "zip -q -s 64k -r s.zip one.txt big.bin three.txt"},
        {"jlha", "a0.lzh", Scanner::kLha, "jlha c0 a0.lzh one.txt sub/two.txt three.txt"},
        {"jlha", "a1.lzh", Scanner::kLha, "jlha c1 a1.lzh one.txt sub/two.txt three.txt"},
        {"jlha", "a2.lzh", Scanner::kLha, "jlha c2 a2.lzh one.txt sub/two.txt three.txt"},
        {"gcab", "a.cab", Scanner::kCab, "gcab -cz a.cab one.txt sub/two.txt three.txt"},
        {"arj", "a.arj", Scanner::kArj, "arj a -y a.arj one.txt sub/two.txt three.txt"},
    };
    for (const auto& m : made) {
        if (Shell("command -v " + std::string(m.tool) + " >/dev/null 2>&1") != 0 ||
            Shell("cd " + Quoted(tree.Root()) + " && " + m.make + " >/dev/null 2>&1") != 0) {
            missing.push_back(m.tool);
            continue;
        }
        // The first disk of the spanned set is s.z01.
        const std::string file = std::string(m.name) == "a.z01" ? "s.z01" : m.name;
        AddSample(samples, m.name, m.scanner, ReadFile(tree.Path(file)));
    }
    return samples;
}

std::string BadHeader(Scanner scanner) {
    const char* who = scanner == Scanner::kZip   ? texts::kZipRun
                      : scanner == Scanner::kLha ? texts::kLhaRun
                      : scanner == Scanner::kCab ? texts::kCabRun
                      : scanner == Scanner::kArj ? texts::kArjRun
                                                 : texts::kRarRun;
    return std::string(who) + texts::kUnknownHeader + "C:\\IN\\A.ARC'\n";
}

bool IsPrefix(const std::vector<MemberLine>& part, const std::vector<MemberLine>& whole) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

TEST(CutArchive, EveryCutListsWithTheMessageOrEndsWhereTheFormatEnds) {
    TempTree tree;
    tree.File("one.txt", "the first member");
    tree.File("sub/two.txt", std::string(3000, 'x'));
    tree.File("three.txt", "the last");
    tree.File("big.bin", Noise(100000, 54321));
    std::vector<std::string> missing;
    std::size_t cuts = 0, quiet = 0;
    for (const Sample& sample : Samples(tree, missing)) {
        SCOPED_TRACE(sample.what);
        ASSERT_FALSE(sample.bytes.empty());
        const fuzz::ScanOutput whole = ListArchiveBytes(sample.scanner, sample.bytes);
        // Some fixtures are damaged on purpose, or encrypted: those that list nothing
        // whole are no samples of a cut.
        if (!whole.err.empty() || MemberLines(whole.out).empty())
            continue;
        const std::vector<MemberLine> all = MemberLines(whole.out);
        std::size_t silent = 0;
        std::string first;
        for (std::size_t cut = 1; cut < sample.bytes.size(); ++cut) {
            ++cuts;
            const fuzz::ScanOutput part =
                ListArchiveBytes(sample.scanner, sample.bytes.substr(0, cut));
            const std::vector<MemberLine> lines = MemberLines(part.out);
            if (!part.err.empty()) {
                EXPECT_EQ(part.err, BadHeader(sample.scanner)) << "cut at " << cut;
                continue;
            }
            ++quiet;
            const bool allowed = sample.quietEverywhere || sample.quietCuts.count(cut) != 0;
            // A ZIP cut inside its central directory, which the scan does not read, is
            // listed whole.
            const bool whole = lines == all && sample.scanner == Scanner::kZip;
            if (whole || (allowed && IsPrefix(lines, all)))
                continue;
            if (silent++ == 0)
                first = std::to_string(cut);
        }
        EXPECT_EQ(silent, 0u) << "of " << sample.bytes.size() - 1
                              << " cuts, these listed fewer members in silence (the first at "
                              << first << ")";
    }
    std::cout << cuts << " cuts, " << quiet << " of them quiet\n";
    if (!missing.empty())
        GTEST_SKIP() << "the fixtures passed; not installed or failed to write: " << missing.front()
                     << (missing.size() > 1 ? " and more" : "");
}

} // namespace
} // namespace tavorn::test
