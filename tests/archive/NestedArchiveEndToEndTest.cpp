// Archives inside archives under -z, made at test time by Info-ZIP's zip, jlha, GNU tar
// and 7z: ZIPs, LZHs and gzipped TARs inside ZIPs stored and deflated, each listed as the
// piece lists on disk and counted as unzip -l (or tar t) counts it; three levels opened
// and a fourth listed; what is not opened (7z compressed, a ZIP whose sizes follow its
// data, compressed); hostile members (a bomb, a cut stream, an archive that holds
// itself) ending with the bad-header message within bounded memory and time; and the
// listing without -z, as ever.
#include "output/FixedTexts.h"
#include "support/ArchiveScan.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <chrono>
#include <map>
#include <sstream>

namespace tavorn::test {
namespace {

// The sections of a listing: each heading with its member lines, in order.
std::map<std::string, std::vector<std::string>> Sections(const std::string& out) {
    std::map<std::string, std::vector<std::string>> sections;
    std::istringstream in(out);
    std::string line, heading;
    while (std::getline(in, line)) {
        if (line.size() > 1 && line.back() == ':' && line[0] != ' ') {
            heading = line.substr(0, line.size() - 1);
            sections[heading]; // a heading with no lines still shows
        } else if (line.rfind("  ", 0) == 0 && !heading.empty()) {
            sections[heading].push_back(line);
        }
    }
    return sections;
}

// The count of the names `unzip -l` lists in `archive` that end in ".c".
std::size_t UnzipCountOfC(const std::string& archive) {
    return std::stoul(CommandOutput("unzip -Z1 " + Quoted(archive) +
                                    " 2>/dev/null | grep -c -i '[.]c$' || true"));
}

// Makes the pieces in `tree`'s "pieces": a ZIP stored and one deflated, an LZH by jlha and
// a gzipped TAR, each with C files; and CD/STORED.ZIP and CD/PACKED.ZIP holding all four,
// stored and deflated.
void MakeNestedSet(TempTree& tree) {
    for (int i = 0; i < 12; ++i)
        tree.File("src/f" + std::to_string(i) + ".c", std::string(50 + i * 7, 'c'));
    tree.File("src/read.txt", "not C");
    tree.Dir("pieces");
    tree.Dir("cd");
    const std::string src = Quoted(tree.Path("src"));
    ASSERT_EQ(Shell("cd " + src +
                    " && zip -q -0 ../pieces/inner0.zip f0.c f1.c f2.c read.txt"
                    " && zip -q -9 ../pieces/inner8.zip f3.c f4.c f5.c f6.c"
                    " && jlha c i.lzh f7.c f8.c >/dev/null 2>&1 && mv i.lzh ../pieces/"
                    " && tar czf ../pieces/t.tar.gz f9.c f10.c f11.c read.txt"),
              0);
    const std::string pieces = Quoted(tree.Path("pieces"));
    ASSERT_EQ(Shell("cd " + pieces + " && zip -q -0 ../cd/stored.zip *" +
                    " && zip -q -9 ../cd/packed.zip *"),
              0);
}

TEST(NestedArchive, ArchivesInZipsListAsTheyDoOnDisk) {
    TempTree tree;
    MakeNestedSet(tree);
    RunOptions run = InDir(tree.Root());
    run.env["TZ"] = "UTC";
    // The pieces as they lie on disk, each its own section.
    RunResult onDisk = RunTavorn({"-z", "-e", "-a", "pieces", kEveryName}, run);
    ASSERT_EQ(onDisk.err, "");
    auto diskSections = Sections(onDisk.out);
    const char* pieces[] = {"INNER0.ZIP", "INNER8.ZIP", "I.LZH", "T.TAR.GZ"};
    const char* aliases[] = {"INNER0.ZIP", "INNER8.ZIP", "I.LZH", "TTAR~1.GZ"};
    for (const char* letters : {"-z", "-z -e"}) {
        SCOPED_TRACE(letters);
        std::vector<std::string> args = {"-z", "-a", "cd", kEveryName};
        if (std::string(letters) == "-z -e")
            args.insert(args.begin(), "-e");
        RunResult r = RunTavorn(args, run);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.exitCode, 0);
        auto sections = Sections(r.out);
        for (const char* outer : {"CD\\STORED.ZIP", "CD\\PACKED.ZIP"}) {
            SCOPED_TRACE(outer);
            EXPECT_EQ(sections[outer].size(), 4u);
            for (std::size_t i = 0; i < 4; ++i) {
                const std::string inner = std::string(outer) + "\\" + pieces[i];
                ASSERT_EQ(sections.count(inner), 1u) << r.out;
                EXPECT_EQ(sections[inner], diskSections["PIECES\\" + std::string(aliases[i])]);
            }
        }
    }
    // The C files, as unzip -l and tar t count them in the pieces.
    RunResult c = RunTavorn({"-z", "-a", "-b", "cd", "*.C"}, run);
    EXPECT_EQ(c.err, "");
    auto cSections = Sections(c.out);
    for (const char* outer : {"CD\\STORED.ZIP", "CD\\PACKED.ZIP"}) {
        const std::string at = std::string(outer) + "\\";
        EXPECT_EQ(cSections[at + "INNER0.ZIP"].size(),
                  UnzipCountOfC(tree.Path("pieces/inner0.zip")));
        EXPECT_EQ(cSections[at + "INNER8.ZIP"].size(),
                  UnzipCountOfC(tree.Path("pieces/inner8.zip")));
        EXPECT_EQ(cSections[at + "T.TAR.GZ"].size(),
                  std::stoul(CommandOutput("tar tzf " + Quoted(tree.Path("pieces/t.tar.gz")) +
                                           " | grep -c '[.]c$'")));
        EXPECT_EQ(cSections[at + "I.LZH"].size(), 2u);
    }
    // Without -z (with -e too) the members are members and nothing more, as ever: one
    // section for each ZIP on disk.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-a", "cd", kEveryName},
          std::vector<std::string>{"-e", "-a", "cd", kEveryName}}) {
        RunResult plain = RunTavorn(args, run);
        auto sections = Sections(plain.out);
        EXPECT_EQ(sections.size(), 2u) << plain.out;
        EXPECT_EQ(sections["CD\\STORED.ZIP"].size(), 4u);
        EXPECT_EQ(sections["CD\\PACKED.ZIP"].size(), 4u);
    }
}

// The heading of each archive comes again after the archive inside it, before its next
// member; under -l the host's path of the member's archive heads it.
TEST(NestedArchive, TheOuterHeadingComesAgainAfterAnInnerArchive) {
    TempTree tree;
    tree.File("src/a.c", "a");
    tree.File("src/z.c", "z");
    ASSERT_EQ(
        Shell("cd " + Quoted(tree.Path("src")) +
              " && zip -q -0 in.zip a.c && mkdir ../in && zip -q ../in/Outer.zip a.c in.zip z.c"),
        0);
    RunResult r = RunTavorn({"-z", "-a", "-p", "in", "*.C"}, InDir(tree.Root()));
    EXPECT_EQ(r.out, "IN\\OUTER.ZIP\na.c\nIN\\OUTER.ZIP\\IN.ZIP\na.c\nIN\\OUTER.ZIP\nz.c\n");
    RunResult l = RunTavorn({"-z", "-a", "-l", "-p", "in", "*.C"}, InDir(tree.Root()));
    EXPECT_EQ(l.out,
              "in/Outer.zip\nin/Outer.zip:a.c\nin/Outer.zip/in.zip\nin/Outer.zip/in.zip:a.c\n"
              "in/Outer.zip\nin/Outer.zip:z.c\n");
}

// Archives inside a gzipped TAR, itself read front to back: a ZIP, an LZH and a gzipped
// TAR among its members, each listed as on disk.
TEST(NestedArchive, ArchivesInAGzippedTarListAsTheyDoOnDisk) {
    TempTree tree;
    MakeNestedSet(tree);
    ASSERT_EQ(Shell("cd " + Quoted(tree.Path("pieces")) + " && tar czf ../cd/all.tgz *"), 0);
    RunOptions run = InDir(tree.Root());
    run.env["TZ"] = "UTC";
    auto disk = Sections(RunTavorn({"-z", "-a", "pieces", kEveryName}, run).out);
    RunResult r = RunTavorn({"-z", "-a", "cd", kEveryName}, run);
    EXPECT_EQ(r.err, "");
    auto sections = Sections(r.out);
    const char* pieces[] = {"INNER0.ZIP", "INNER8.ZIP", "I.LZH", "T.TAR.GZ"};
    const char* aliases[] = {"INNER0.ZIP", "INNER8.ZIP", "I.LZH", "TTAR~1.GZ"};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string inner = std::string("CD\\ALL.TGZ\\") + pieces[i];
        ASSERT_EQ(sections.count(inner), 1u) << r.out;
        EXPECT_EQ(sections[inner], disk["PIECES\\" + std::string(aliases[i])]);
    }
}

// L1.ZIP holds L2.ZIP, which holds L3.ZIP, which holds L4.ZIP: the first three are
// opened and the fourth is listed as a member; on a FAT image, the image is the first.
TEST(NestedArchive, ThreeLevelsOpenAndTheFourthIsListed) {
    TempTree tree;
    tree.File("src/deep.c", "four levels down");
    tree.File("src/l3.c", "three");
    tree.File("src/l2.c", "two");
    ASSERT_EQ(Shell("cd " + Quoted(tree.Path("src")) +
                    " && zip -q L4.zip deep.c && zip -q -0 L3.zip L4.zip l3.c"
                    " && zip -q L2.zip L3.zip l2.c && zip -q -0 L1.zip L2.zip"
                    " && mkdir ../in && cp L1.zip ../in/"),
              0);
    RunResult r = RunTavorn({"-z", "-a", "in", kEveryName}, InDir(tree.Root()));
    EXPECT_EQ(r.err, "");
    auto sections = Sections(r.out);
    EXPECT_EQ(sections.size(), 3u) << r.out;
    EXPECT_EQ(sections.count("IN\\L1.ZIP\\L2.ZIP\\L3.ZIP"), 1u) << r.out;
    const auto& third = sections["IN\\L1.ZIP\\L2.ZIP\\L3.ZIP"];
    ASSERT_EQ(third.size(), 2u);
    EXPECT_EQ(MemberLines(third[0] + "\n")[0].name, "L4.zip");
    EXPECT_EQ(r.out.find("deep.c"), std::string::npos);

    if (Shell("command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null") != 0)
        GTEST_SKIP() << "mkfs.fat and mtools make the image (test.sh installs them)";
    ASSERT_EQ(Shell("cd " + Quoted(tree.Path("src")) +
                    " && mkfs.fat -C -F 12 ../in/disk.img 1440 >/dev/null"
                    " && MTOOLS_SKIP_CHECK=1 mcopy -i ../in/disk.img L2.zip ::L2.ZIP"),
              0);
    RunResult image = RunTavorn({"-z", "-e", "-a", "in", kEveryName}, InDir(tree.Root()));
    EXPECT_EQ(image.err, "");
    auto imageSections = Sections(image.out);
    EXPECT_EQ(imageSections.count("IN\\DISK.IMG\\L2.ZIP\\L3.ZIP"), 1u) << image.out;
    EXPECT_EQ(imageSections.count("IN\\DISK.IMG\\L2.ZIP\\L3.ZIP\\L4.ZIP"), 0u) << image.out;
    EXPECT_EQ(imageSections.count("IN\\L1.ZIP\\L2.ZIP\\L3.ZIP"), 1u) << image.out;
}

// Listed and not opened: a ZIP whose sizes follow its data, compressed inside a ZIP; a
// 7z archive compressed inside a ZIP; an image inside a ZIP, stored or not.  Stored, the
// ZIP with data descriptors is read in place, its sizes from its central directory, and
// the 7z archive where it lies (as on an image).
TEST(NestedArchive, WhatCannotBeReadFrontToBackIsListedAndNotOpened) {
    TempTree tree;
    tree.File("src/a.c", std::string(3000, 'a'));
    tree.File("src/b.c", "b");
    ASSERT_EQ(Shell("cd " + Quoted(tree.Path("src")) +
                    " && 7z a -bd -mx=0 s.7z a.c b.c >/dev/null"
                    " && zip -q -0 - - < a.c | cat > stream.zip"
                    " && mkfs.fat -C -F 12 f.img 360 >/dev/null"
                    " && MTOOLS_SKIP_CHECK=1 mcopy -i f.img a.c ::A.C"
                    " && mkdir ../in && zip -q -9 ../in/packed.zip s.7z stream.zip"
                    " && zip -q -0 ../in/stored.zip s.7z stream.zip f.img"),
              0);
    RunResult r = RunTavorn({"-z", "-e", "-a", "in", kEveryName}, InDir(tree.Root()));
    EXPECT_EQ(r.err, "");
    auto sections = Sections(r.out);
    EXPECT_EQ(sections.count("IN\\PACKED.ZIP\\S.7Z"), 0u) << r.out;
    EXPECT_EQ(sections.count("IN\\PACKED.ZIP\\STREAM.ZIP"), 0u) << r.out;
    EXPECT_EQ(sections["IN\\PACKED.ZIP"].size(), 2u);
    // Both were deflated: what zip cannot make smaller it stores.
    EXPECT_EQ(CommandOutput("unzip -Z -v " + Quoted(tree.Path("in/packed.zip")) +
                            " | grep -c 'compression method: *deflated'"),
              "2\n");
    // Stored, a 7z archive is read where it lies, as on an image.
    EXPECT_EQ(sections["IN\\STORED.ZIP\\S.7Z"].size(), 2u) << r.out;
    EXPECT_EQ(sections["IN\\STORED.ZIP\\STREAM.ZIP"].size(), 1u) << r.out;
    EXPECT_EQ(sections.count("IN\\STORED.ZIP\\F.IMG"), 0u) << r.out;
    EXPECT_EQ(sections["IN\\STORED.ZIP"].size(), 3u);
}

// A raw deflate stream of `bytes` at `level` (0: stored blocks, five bytes more a block).
std::string RawDeflate(const std::string& bytes, int level) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// A ZIP of one deflated member `name` holding `data`: its deflate stream, then zeros up
// to `packed` bytes (read to the stream's end, the rest passed over), the whole padded by
// its comment to `length` bytes.
std::string DeflatedZip(const std::string& name, const std::string& data, std::size_t packed,
                        std::size_t length) {
    zip::ZipMember member;
    member.name = name;
    member.method = 8;
    member.data = RawDeflate(data, 9);
    EXPECT_LE(member.data.size(), packed);
    member.data.resize(packed, '\0');
    member.unpackedField = static_cast<std::int64_t>(data.size());
    member.unpacked = data.size();
    std::string archive = zip::ZipArchive({member});
    EXPECT_LE(archive.size(), length);
    return zip::ZipArchive({member}, std::string(length - archive.size(), ' '));
}

TEST(NestedArchive, HostileMembersEndWithTheBadHeaderMessage) {
    TempTree tree;
    // A bomb: 80 MB of zeros stored in a ZIP, that ZIP deflated in another, which a file
    // of a few hundred KB holds: its unpacking passes the bound (64 MiB for so small a
    // file) before the stored ZIP's end.
    ASSERT_EQ(Shell("cd " + Quoted(tree.Root()) +
                    " && mkdir bomb && head -c 80000000 /dev/zero > zeros.bin"
                    " && zip -q -0 zeros.zip zeros.bin && zip -q -9 bomb/BOMB.ZIP zeros.zip"
                    " && rm zeros.bin zeros.zip"),
              0);
    const auto start = std::chrono::steady_clock::now();
    RunResult bomb = RunTavorn({"-z", "-a", "bomb", kEveryName}, InDir(tree.Root()));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(bomb.err, std::string(texts::kZipRun) + texts::kUnknownHeader +
                            "BOMB\\BOMB.ZIP\\ZEROS.ZIP" + texts::kSubjectEnd);
    EXPECT_NE(bomb.out.find("zeros.bin"), std::string::npos);
    EXPECT_LT(seconds, 20.0);
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(bomb.peakKiB, 40 * 1024) << "the unpacking holds no more than its pieces";
#endif

    // A cut stream: a ZIP deflated in another that ends inside that member's data.
    tree.File("src/big.c", Noise(300000));
    ASSERT_EQ(Shell("cd " + Quoted(tree.Path("src")) +
                    " && zip -q -0 in.zip big.c && zip -q -9 whole.zip in.zip"
                    " && mkdir ../cut && head -c 150000 whole.zip > ../cut/CUT.ZIP"),
              0);
    RunResult cut = RunTavorn({"-z", "-a", "cut", kEveryName}, InDir(tree.Root()));
    EXPECT_NE(cut.err.find(std::string(texts::kZipRun) + texts::kUnknownHeader +
                           "CUT\\CUT.ZIP\\IN.ZIP" + texts::kSubjectEnd),
              std::string::npos)
        << cut.err;

    // An archive that holds itself: SELF.ZIP deflated in LOOP.ZIP, with the same CRC and
    // sizes as the SELF.ZIP that it holds, deflated too; opened, it would open again at
    // each level (here the third holds a ZIP of its own size with a member of its own).
    const std::size_t packed = 500, length = 1000;
    const std::string third = DeflatedZip("THIRD.TXT", std::string(300, 't'), packed, length);
    const std::string second = DeflatedZip("SELF.ZIP", third, packed, length);
    ASSERT_EQ(second.size(), length);
    const std::string first = DeflatedZip("SELF.ZIP", second, packed, length);
    tree.File("loop/LOOP.ZIP", first);
    RunResult loop = RunTavorn({"-z", "-a", "loop", kEveryName}, InDir(tree.Root()));
    EXPECT_EQ(loop.err, std::string(texts::kZipRun) + texts::kUnknownHeader +
                            "LOOP\\LOOP.ZIP\\SELF.ZIP" + texts::kSubjectEnd);
    EXPECT_EQ(loop.out.find("THIRD.TXT"), std::string::npos) << loop.out;
}

} // namespace
} // namespace tavorn::test
