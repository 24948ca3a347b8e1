// FAT images made at test time by mkfs.fat and mtools (FAT12, FAT16, FAT32; long names,
// deleted and fragmented files, subdirectories, a ZIP archive on the volume) and hard
// disks partitioned by sfdisk, listed under -e as `mdir -/ -a` lists them; files of the
// images' extensions without a volume, cut images and damaged chains.
#include "archive/ByteOrder.h"
#include "archive/FatBootSector.h"
#include "output/FixedTexts.h"
#include "support/ArchiveScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>

namespace tavorn::test {
namespace {

// mtools refuses images whose geometry it does not like unless told not to check.
const std::string kMtools = "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 ";

// Runs `command` (mtools told not to check) in the root of `tree` and expects it to succeed.
void RunIn(TempTree& tree, const std::string& command) {
    ASSERT_EQ(Shell("cd " + Quoted(tree.Root()) + " && " + kMtools + command + " >/dev/null 2>&1"),
              0)
        << command;
}

// The entries `mdir -/ -a` lists for the volume at byte `offset` of `image`, as the
// listing must show them: mark, 8.3 name in code page 437 (a directory with none), size,
// date and time;
// "." and ".." left out.  Sorted: the walk goes depth first, mdir a directory at a time.
std::vector<std::string> MdirLines(const std::string& image, std::uint64_t offset = 0) {
    std::istringstream in(CommandOutput(kMtools + "mdir -/ -a -i " +
                                        Quoted(image + "@@" + std::to_string(offset)) +
                                        " :: 2>/dev/null | iconv -f UTF-8 -t CP437"));
    static const std::regex entry("^(.{8}) (.{3}) +(<DIR>|[0-9]+) +"
                                  "([0-9]{4})-([0-9]{2})-([0-9]{2}) +([0-9]{2}):([0-9]{2})");
    std::vector<std::string> lines;
    std::string line, directory;
    while (std::getline(in, line)) {
        if (line.rfind("Directory for ::/", 0) == 0) {
            directory = line.substr(17);
            continue;
        }
        std::smatch m;
        if (!std::regex_search(line, m, entry))
            continue;
        auto trim = [](std::string s) { return s.erase(s.find_last_not_of(' ') + 1); };
        std::string name = trim(m[1].str());
        const std::string ext = trim(m[2].str());
        if (name == "." || name == "..")
            continue;
        if (!ext.empty())
            name += "." + ext;
        // mdir shows in small letters a name that Windows NT marks so; DOS shows capitals.
        for (char& c : name)
            c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        const bool isDir = m[3].str() == "<DIR>";
        MemberLine member;
        member.mark = isDir || !directory.empty() ? '+' : '*';
        member.name = isDir ? "" : name;
        member.size = isDir ? 0 : std::stoull(m[3].str());
        member.when =
            ShownWhen(std::stoi(m[4].str()) - 1900, std::stoi(m[5].str()), std::stoi(m[6].str()),
                      std::stoi(m[7].str()), std::stoi(m[8].str()));
        lines.push_back(Show(member));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The member lines of a listing under each heading (the same heading met twice is one).
std::map<std::string, std::vector<std::string>> Sections(const std::string& out) {
    std::map<std::string, std::vector<std::string>> sections;
    std::istringstream in(out);
    std::string line, heading, text = "\n";
    auto flush = [&] {
        if (heading.empty())
            return;
        for (const MemberLine& m : MemberLines(text))
            sections[heading].push_back(Show(m));
        text = "\n";
    };
    while (std::getline(in, line)) {
        if (line.size() > 1 && line[0] != ' ' && line.back() == ':') {
            flush();
            heading = line.substr(0, line.size() - 1);
            continue;
        }
        text += line + "\n";
    }
    flush();
    for (auto& s : sections)
        std::sort(s.second.begin(), s.second.end());
    return sections;
}

// Fills the volume of `image` in `tree`: a tree two deep, long names, a hidden file, a
// deleted file, files freed between others so that GAME.ZIP (zip of the archiver tests'
// files) lies in pieces (on FAT32, whose FSInfo sector tells mtools where to go on, that
// note is made unknown first), an image, and a label.
void FillVolume(TempTree& tree, const std::string& image, bool fat32) {
    MakeSourceFiles(tree, "src");
    RunIn(tree, "cd src && zip -qr ../game.zip .");
    for (int i = 1; i <= 6; ++i)
        tree.File("piece" + std::to_string(i), std::string(5000, static_cast<char>('0' + i)));
    const std::string at = " -i " + Quoted(image) + " ";
    RunIn(tree, "mmd" + at + "::SUB ::SUB/DEEPER ::EMPTY");
    RunIn(tree, "mcopy" + at + "-s src/* ::SUB/DEEPER");
    for (int i = 1; i <= 6; ++i)
        RunIn(tree, "mcopy" + at + "piece" + std::to_string(i) + " ::PIECE" + std::to_string(i));
    RunIn(tree, "mdel" + at + "::PIECE2 ::PIECE4");
    if (fat32)
        RunIn(tree,
              "printf '\\377\\377\\377\\377' | dd of=" + image + " bs=1 seek=1004 conv=notrunc");
    RunIn(tree, "mcopy" + at + "game.zip ::SUB/GAME.ZIP");
    // An image on the volume is a file like any other there.
    RunIn(tree, "mkfs.fat -C -F 12 inner.img 160 && mcopy -i inner.img piece1 ::INSIDE.TXT");
    RunIn(tree, "mcopy" + at + "inner.img ::SUB/INNER.IMG");
    RunIn(tree, "mcopy" + at + "piece1 '::A long name, with blanks.txt'");
    RunIn(tree, "mcopy" + at + "piece1 ::HIDDEN.SYS && mattrib" + at + "+h +s ::HIDDEN.SYS");
    RunIn(tree, "mcopy" + at + "piece1 ::GONE.TXT && mdel" + at + "::GONE.TXT");
}

TEST(FatImage, VolumesOfEachFatListAsMdirListsThem) {
    const struct {
        const char* name;
        int bits;
        int kib;
    } volumes[] = {{"F12.IMA", 12, 1440}, {"F16.IMG", 16, 16384}, {"F32.VFD", 32, 40000}};
    for (const auto& v : volumes) {
        SCOPED_TRACE(v.name);
        TempTree tree;
        tree.Dir("in");
        const std::string image = "in/" + std::string(v.name);
        RunIn(tree, "mkfs.fat -C -F " + std::to_string(v.bits) + " -n 'THE LABEL' " + image + " " +
                        std::to_string(v.kib));
        FillVolume(tree, image, v.bits == 32);
        // GAME.ZIP lies in more than one run of clusters.
        const std::string runs =
            CommandOutput(kMtools + "mshowfat -i " + Quoted(tree.Path(image)) + " ::SUB/GAME.ZIP");
        ASSERT_GE(std::count(runs.begin(), runs.end(), '<'), 2) << runs;
        const std::vector<std::string> expected = MdirLines(tree.Path(image));
        ASSERT_GE(expected.size(), 12u);

        RunResult r = RunTavorn({"-e", "-a", "in", kEveryName}, InDir(tree.Root()));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exitCode, 0);
        auto sections = Sections(r.out);
        const std::string heading = "IN\\" + std::string(v.name);
        EXPECT_EQ(sections[heading], expected);
        // The archive on the volume, read in place, lists as it does on the disk.
        const std::string inner = heading + "\\SUB\\GAME.ZIP";
        ASSERT_EQ(sections.count(inner), 1u) << r.out;
        RunResult onDisk = RunTavorn({"-a", ".", kEveryName}, InDir(tree.Root()));
        EXPECT_EQ(sections[inner], Sections(onDisk.out)[".\\GAME.ZIP"]);
        EXPECT_EQ(sections.size(), 2u) << r.out; // INNER.IMG is not opened
        const std::size_t count = expected.size() + sections[inner].size();
        EXPECT_NE(r.out.find("\n" + std::to_string(count) + texts::kFiles), std::string::npos);
        // The image's heading comes again for its members after the archive's.
        EXPECT_NE(r.out.find(inner + ":\n"), std::string::npos);
        EXPECT_GT(r.out.rfind(heading + ":\n"), r.out.find(inner + ":\n"));

        // Without -e the image is a file like any other.
        RunResult plain = RunTavorn({"-p", "in", "*.*"}, InDir(tree.Root()));
        EXPECT_EQ(plain.out, heading + "\n");
    }
}

TEST(FatImage, PartitionsOfAHardDiskListEachUnderItsNumber) {
    TempTree tree;
    tree.Dir("in");
    const std::string image = "in/DISK.IMG";
    // Two primary partitions (FAT16, FAT32), a Linux one, an extended one holding a
    // FAT12 and a FAT16 logical partition.
    RunIn(tree, "truncate -s 100M " + image);
    RunIn(tree, "printf 'label: dos\\nstart=2048, size=20480, type=6\\n"
                "start=22528, size=81920, type=c\\nstart=104448, size=4096, type=83\\n"
                "start=108544, type=5\\nstart=110592, size=8192, type=1\\n"
                "start=120832, type=e\\n' | sfdisk " +
                    image);
    RunIn(tree,
          "head -c 2097152 /dev/urandom | dd of=" + image + " bs=512 seek=104448 conv=notrunc");
    const struct {
        int number;
        std::uint64_t sector;
        std::uint64_t sectors;
        int bits;
    } parts[] = {{1, 2048, 20480, 16},
                 {2, 22528, 81920, 32},
                 {5, 110592, 8192, 12},
                 {6, 120832, 204800 - 120832, 16}};
    for (const auto& p : parts) {
        RunIn(tree, "mkfs.fat -F " + std::to_string(p.bits) + " --offset " +
                        std::to_string(p.sector) + " " + image + " " +
                        std::to_string(p.sectors / 2));
        const std::string at = " -i " + Quoted(image + "@@" + std::to_string(p.sector * 512)) + " ";
        RunIn(tree, "mmd" + at + "::DIR" + std::to_string(p.number));
        tree.File("part.txt", std::string(100 * p.number, 'p'));
        RunIn(tree, "mcopy" + at + "part.txt ::DIR" + std::to_string(p.number) + "/PART" +
                        std::to_string(p.number) + ".TXT");
        RunIn(tree, "mcopy" + at + "part.txt ::ROOT.TXT");
    }
    std::map<int, std::vector<std::string>> expected;
    for (const auto& p : parts) {
        expected[p.number] = MdirLines(tree.Path(image), p.sector * 512);
        ASSERT_EQ(expected[p.number].size(), 3u) << ::testing::PrintToString(expected[p.number]);
    }
    auto check = [&](const std::string& expectedErr) {
        RunResult r = RunTavorn({"-e", "-a", "in", kEveryName}, InDir(tree.Root()));
        EXPECT_EQ(r.err, expectedErr);
        auto sections = Sections(r.out);
        EXPECT_EQ(sections.size(), 4u) << r.out;
        for (const auto& p : parts)
            EXPECT_EQ(sections["IN\\DISK.IMG:" + std::to_string(p.number)], expected[p.number])
                << p.number;
        // Each partition once, in the order of their numbers.
        std::size_t at = 0;
        for (const auto& p : parts) {
            const std::string heading = "IN\\DISK.IMG:" + std::to_string(p.number) + ":\n";
            EXPECT_EQ(r.out.find(heading), r.out.rfind(heading)) << p.number;
            EXPECT_GT(r.out.find(heading), at) << p.number;
            at = r.out.find(heading);
        }
    };
    check("");
    // The second extended boot record linked to itself: the chain would never end.
    std::fstream disk(tree.Path(image), std::ios::in | std::ios::out | std::ios::binary);
    auto readSector = [&](std::uint64_t sector, unsigned char* bytes) {
        disk.seekg(static_cast<std::streamoff>(sector * 512));
        disk.read(reinterpret_cast<char*>(bytes), 512);
    };
    unsigned char record[512];
    PartitionEntry links[4];
    const std::uint64_t base = 108544;
    readSector(base, record);
    ASSERT_EQ(ReadPartitionTable(record, links), 0);
    const std::uint64_t second = base + links[1].firstSector;
    readSector(second, record);
    ASSERT_EQ(ReadPartitionTable(record, links), 0);
    ASSERT_EQ(links[1].type, 0);
    const std::uint32_t self = static_cast<std::uint32_t>(second - base);
    const unsigned char link[16] = {0,
                                    0,
                                    0,
                                    0,
                                    0x05,
                                    0,
                                    0,
                                    0,
                                    static_cast<unsigned char>(self),
                                    static_cast<unsigned char>(self >> 8),
                                    static_cast<unsigned char>(self >> 16),
                                    static_cast<unsigned char>(self >> 24),
                                    1,
                                    0,
                                    0,
                                    0};
    disk.seekp(static_cast<std::streamoff>(second * 512 + 446 + 16));
    disk.write(reinterpret_cast<const char*>(link), sizeof link);
    disk.close();
    check(std::string(texts::kFatRun) + texts::kUnknownHeader + "IN\\DISK.IMG" +
          texts::kSubjectEnd);
}

TEST(FatImage, FilesWithoutAVolumeAreFilesLikeAnyOther) {
    TempTree tree;
    tree.File("in/TEXT.IMG", "not an image at all\n");
    tree.File("in/ZEROS.DSK", std::string(1474560, '\0'));
    tree.File("in/SHORT.FLP", std::string("\xEB\x3C\x90"));
    std::string sector(512, '\0');
    sector[510] = '\x55';
    sector[511] = '\xAA';
    tree.File("in/NOPARTS.IMA", sector); // a boot signature and an empty table
    RunIn(tree, "head -c 65536 /dev/urandom > in/RANDOM.VFD");
    RunResult r = RunTavorn({"-e", "in", kEveryName}, InDir(tree.Root()));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(MemberLines(r.out).empty()) << r.out;
    EXPECT_NE(r.out.find("\n5" + std::string(texts::kFiles)), std::string::npos) << r.out;
}

// A real FAT12 floppy image: its bytes, and where its parts lie.
struct Floppy {
    std::string bytes;
    FatVolume volume;
    // Sets the FAT entry of `cluster`.
    void SetFat(std::uint32_t cluster, std::uint32_t value) {
        std::size_t at = static_cast<std::size_t>(volume.fatOffset) + cluster + cluster / 2;
        std::uint16_t word = Get16(reinterpret_cast<const unsigned char*>(bytes.data() + at));
        word = cluster & 1 ? static_cast<std::uint16_t>((word & 0x000F) | (value << 4))
                           : static_cast<std::uint16_t>((word & 0xF000) | (value & 0x0FFF));
        bytes[at] = static_cast<char>(word & 0xFF);
        bytes[at + 1] = static_cast<char>(word >> 8);
    }
    // The FAT entry of `cluster`.
    std::uint32_t Fat(std::uint32_t cluster) const {
        std::size_t at = static_cast<std::size_t>(volume.fatOffset) + cluster + cluster / 2;
        std::uint16_t word = Get16(reinterpret_cast<const unsigned char*>(bytes.data() + at));
        return cluster & 1 ? word >> 4 : word & 0x0FFF;
    }
    // The offset of the root directory's entry named `name11` (11 bytes, blank padded).
    std::size_t RootEntry(const char* name11) const {
        for (std::uint32_t i = 0; i < volume.rootEntries; ++i) {
            std::size_t at = static_cast<std::size_t>(volume.rootOffset) + 32 * i;
            if (bytes.compare(at, 11, name11) == 0)
                return at;
        }
        return std::string::npos;
    }
    // The first cluster of the root entry at `at`.
    std::uint32_t FirstCluster(std::size_t at) const {
        return Get16(reinterpret_cast<const unsigned char*>(bytes.data() + at + 26));
    }
    // The offset of the first byte of `cluster`.
    std::size_t ClusterAt(std::uint32_t cluster) const {
        return static_cast<std::size_t>(volume.dataOffset) + (cluster - 2) * volume.clusterBytes;
    }
};

// A floppy with A.TXT, SUB holding 40 files (three clusters of entries), then Z.TXT.
Floppy MakeFloppy(TempTree& tree) {
    RunIn(tree, "mkfs.fat -C -F 12 floppy.img 1440");
    RunIn(tree, "mmd -i floppy.img ::SUB");
    tree.File("a.txt", "a");
    RunIn(tree, "mcopy -i floppy.img a.txt ::A.TXT");
    for (int i = 0; i < 40; ++i)
        RunIn(tree, "mcopy -i floppy.img a.txt ::SUB/F" + std::to_string(i) + ".TXT");
    RunIn(tree, "mcopy -i floppy.img a.txt ::Z.TXT");
    Floppy floppy;
    floppy.bytes = ReadFile(tree.Path("floppy.img"));
    EXPECT_EQ(ReadFatBootSector(reinterpret_cast<const unsigned char*>(floppy.bytes.data()),
                                floppy.volume),
              0);
    return floppy;
}

TEST(FatImage, DamagedChainsEndTheirDirectoryWithTheMessage) {
    TempTree tree;
    Floppy sound = MakeFloppy(tree);
    const std::size_t sub = sound.RootEntry("SUB        ");
    ASSERT_NE(sub, std::string::npos);
    const std::uint32_t first = sound.FirstCluster(sub);
    const std::uint32_t second = sound.Fat(first);
    ASSERT_LT(second, 0xFF0u);
    // SUB's entries hold 16 to a cluster: "." and ".." and F0-F13, then F14-F29, F30-F39.
    // SUB comes first in the root, listed and walked before A.TXT and Z.TXT.
    auto firstOf = [&](int count) {
        std::vector<std::string> names = {""};
        for (int i = 0; i < count; ++i)
            names.push_back("F" + std::to_string(i) + ".TXT");
        names.push_back("A.TXT");
        names.push_back("Z.TXT");
        return names;
    };
    const std::vector<std::string> all = firstOf(40);
    const struct {
        const char* what;
        std::function<void(Floppy&)> damage;
        std::vector<std::string> names;
        bool bad;
    } cases[] = {
        {"sound", [](Floppy&) {}, all, false},
        {"SUB's chain loops back to its first cluster", [&](Floppy& f) { f.SetFat(first, first); },
         firstOf(14), true},
        {"SUB's chain runs into a free cluster", [&](Floppy& f) { f.SetFat(second, 0); },
         firstOf(30), true},
        {"SUB's chain leaves the volume", [&](Floppy& f) { f.SetFat(first, 0xFF0); }, firstOf(14),
         true},
        {"SUB's chain is marked bad", [&](Floppy& f) { f.SetFat(first, 0xFF7); }, firstOf(14),
         true},
        {"SUB starts past the volume",
         [&](Floppy& f) {
             f.bytes[sub + 26] = '\xF0';
             f.bytes[sub + 27] = '\x0F';
         },
         firstOf(0), true},
        {"SUB's F5 is a directory whose cluster is SUB's own (a loop in the tree)",
         [&](Floppy& f) {
             std::size_t at = f.ClusterAt(first) + 7 * 32;
             f.bytes[at + 11] = '\x10';
             f.bytes[at + 26] = static_cast<char>(first & 0xFF);
             f.bytes[at + 27] = static_cast<char>(first >> 8);
         },
         [&] {
             std::vector<std::string> names = all;
             names[1 + 5] = "";
             return names;
         }(),
         true},
        {"the boot sector claims 100 sectors more than the file holds",
         [](Floppy& f) {
             f.bytes[19] = static_cast<char>(2980 & 0xFF);
             f.bytes[20] = static_cast<char>(2980 >> 8);
         },
         all, true},
        {"the image is cut inside SUB's second cluster",
         [&](Floppy& f) { f.bytes.resize(f.ClusterAt(second) + 100); }, firstOf(17), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Floppy floppy = sound;
        c.damage(floppy);
        ArchiveScan scan = ScanArchive("FLOPPY.IMG", floppy.bytes);
        EXPECT_EQ(scan.r.exitCode, 0);
        EXPECT_EQ(scan.r.err, c.bad ? BadHeaderLine(texts::kFatRun, "FLOPPY.IMG") : "");
        EXPECT_TRUE(scan.walkWentOn) << scan.r.out;
        EXPECT_EQ(MemberNames(scan.members), c.names);
    }
}

} // namespace
} // namespace tavorn::test
