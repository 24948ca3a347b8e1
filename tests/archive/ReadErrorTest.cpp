// A read that fails partway through an archive (a bad sector, a range another program
// has locked) never shortens its listing in silence: whatever the scanner and wherever
// the failing byte, either the listing is whole or the archive is reported.
#include "archive/ArcStream.h"
#include "support/CabBytes.h"
#include "support/MemoryPlatform.h"
#include "support/RunTavorn.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavorn::test {
namespace {

using fuzz::ListArchiveBytes;
using fuzz::Scanner;

// One archive of each kind: small ones by real writers (the fixtures, the kept FAT
// images) and, for CAB, byte
// by byte, which the scanner reads whole at its first read; and, at test time, archives
// by Info-ZIP's zip, jlha, arj, arc, GNU tar (also compressed with gzip, bzip2, xz and
// zstd) and 7z with a member larger than the scanner's buffer between two small ones, so
// that reads fail past the first one too (and a FAT
// image by mkfs.fat and mtools holding those files, a subdirectory after them and such a
// ZIP archive in it, and a CD
// image by genisoimage holding those files, a subdirectory and such a ZIP archive in it);
// self-extractors, the committed stubs with such archives behind them.
struct Sample {
    std::string what;
    Scanner scanner;
    std::string bytes;
};

std::vector<Sample> Samples(const TempTree& tree, std::vector<std::string>& missing) {
    const std::string fixtures = SourceDir() + "/tests/fixtures/";
    std::vector<Sample> samples = {
        {"infozip.zip", Scanner::kZip, ReadFile(fixtures + "zip/infozip.zip")},
        {"py-stream.zip", Scanner::kZip, ReadFile(fixtures + "zip/py-stream.zip")},
        {"stored0.lzh", Scanner::kLha, ReadFile(fixtures + "lha/stored0.lzh")},
        {"packed2.lzh", Scanner::kLha, ReadFile(fixtures + "lha/packed2.lzh")},
        {"read_format_rar.rar", Scanner::kRar, ReadFile(fixtures + "rar/read_format_rar.rar")},
        {"read_format_rar5_fileattr.rar", Scanner::kRar,
         ReadFile(fixtures + "rar/read_format_rar5_fileattr.rar")},
        // Images by mkfs.fat and mtools: a floppy with a ZIP archive in a subdirectory, a
        // disk with a primary and a logical partition.
        {"floppy image", Scanner::kFat,
         ReadFile(SourceDir() + "/fuzz/regressions/fat/seed-fat12-subdir-long-name-zip")},
        {"partitioned image", Scanner::kFat,
         ReadFile(SourceDir() + "/fuzz/regressions/fat/seed-partitions-primary-and-logical")},
        // CD images by genisoimage and xorriso, each with a ZIP archive in a subdirectory.
        {"cd image", Scanner::kIso,
         ReadFile(SourceDir() + "/fuzz/regressions/iso/seed-rock-ridge-joliet-zip")},
        {"cd image by xorriso", Scanner::kIso,
         ReadFile(SourceDir() + "/fuzz/regressions/iso/seed-xorriso-level3")},
    };
    Cabinet cab;
    cab.files = {{"README.TXT", 1234}, {"SRC\\MAIN.C", 99}, {"LAST.TXT", 7}};
    samples.push_back({"cabinet", Scanner::kCab, CabBytes(cab)});
    // Self-extractors: the committed stubs with archives behind them, read through the
    // search (the head, the symbols, the tail, the window) and then the archive's scanner.
    const std::string stub = ReadFile(fixtures + "sfx/STUB.EXE");
    const std::string stubWithSymbols = ReadFile(fixtures + "sfx/STUBSYM.EXE");
    samples.push_back(
        {"stub + packed2.lzh", Scanner::kSfx, stub + ReadFile(fixtures + "lha/packed2.lzh")});
    samples.push_back({"stub with symbols + infozip.zip", Scanner::kSfx,
                       stubWithSymbols + ReadFile(fixtures + "zip/infozip.zip")});
    samples.push_back({"stub + read_format_rar5_fileattr.rar", Scanner::kSfx,
                       stub + ReadFile(fixtures + "rar/read_format_rar5_fileattr.rar")});
    samples.push_back(
        {"stub + cabinet, 70000 bytes after it", Scanner::kSfx,
         stubWithSymbols + std::string(70000, 'x') + CabBytes(cab) + std::string(70000, 'y')});
    const struct {
        const char* tool;
        const char* name;
        Scanner scanner;
        const char* make;
    } made[] = {
        {"zip", "a.zip", Scanner::kZip, "zip -q -0 a.zip one.txt big.bin three.txt"},
        {"jlha", "a.lzh", Scanner::kLha, "jlha c a.lzh one.txt big.bin three.txt"},
        {"arj", "a.arj", Scanner::kArj, "arj a -y a.arj one.txt big.bin three.txt"},
        {"arc", "a.arc", Scanner::kArc, "arc a a.arc one.txt big.bin three.txt"},
        {"tar", "a.tar", Scanner::kTar, "tar cf a.tar one.txt big.bin three.txt"},
        // Compressed (-z): a read that fails cuts the packed stream.
        {"gzip", "a.tgz", Scanner::kTgz, "tar czf a.tgz one.txt big.bin three.txt"},
        {"bzip2", "a.tbz", Scanner::kTbz, "tar cjf a.tbz one.txt big.bin three.txt"},
        {"xz", "a.txz", Scanner::kTxz, "tar cJf a.txz one.txt big.bin three.txt"},
        {"zstd", "a.tzst", Scanner::kTzst, "tar --zstd -cf a.tzst one.txt big.bin three.txt"},
        {"mkfs.fat", "a.img", Scanner::kFat,
         "mkfs.fat -C -F 12 a.img 600 && export MTOOLS_SKIP_CHECK=1 && mcopy -i a.img one.txt "
         "big.bin ::/ && mmd -i a.img ::SUB && mcopy -i a.img three.txt ::SUB/ && "
         "zip -q -0 in.zip one.txt big.bin three.txt && mcopy -i a.img in.zip ::SUB/IN.ZIP"},
        {"genisoimage", "a.iso", Scanner::kIso,
         "mkdir -p cd/SUB && cp one.txt big.bin cd/ && cp three.txt cd/SUB/ && "
         "zip -q -0 cd/SUB/IN.ZIP one.txt big.bin three.txt && "
         "genisoimage -quiet -no-pad -R -o a.iso cd"},
        {"7z", "a.7z", Scanner::k7z, "7z a -bd a.7z one.txt big.bin three.txt"},
    };
    for (const auto& m : made) {
        if (Shell("command -v " + std::string(m.tool) + " >/dev/null 2>&1") != 0 ||
            Shell("cd " + Quoted(tree.Root()) + " && " + m.make + " >/dev/null 2>&1") != 0) {
            missing.push_back(m.tool);
            continue;
        }
        samples.push_back({m.name, m.scanner, ReadFile(tree.Path(m.name))});
        // The 7z archive behind a stub too: its header at the end of the executable.
        if (m.scanner == Scanner::k7z)
            samples.push_back({"stub + a.7z", Scanner::kSfx, stub + ReadFile(tree.Path(m.name))});
    }
    return samples;
}

TEST(ArchiveReadError, NeverShortensAListingInSilence) {
    TempTree tree;
    tree.File("one.txt", "the first member");
    tree.File("big.bin", Noise(kArcBufferSize * 2 + 1000));
    tree.File("three.txt", "the last");
    std::vector<std::string> missing;
    for (const Sample& sample : Samples(tree, missing)) {
        SCOPED_TRACE(sample.what);
        ASSERT_FALSE(sample.bytes.empty());
        const fuzz::ScanOutput whole = ListArchiveBytes(sample.scanner, sample.bytes);
        ASSERT_EQ(whole.err, "");
        ASSERT_NE(whole.out, "") << "the sample lists nothing";
        // The first byte from which failing reads cut the listing short unreported: every
        // byte of the first KiB, then every 61st.
        for (std::size_t from = 0; from < sample.bytes.size(); from += from < 1024 ? 1 : 61) {
            const fuzz::ScanOutput cut = ListArchiveBytes(sample.scanner, sample.bytes, from);
            if (cut.out != whole.out && cut.err.empty()) {
                ADD_FAILURE() << "reads failing from byte " << from << " of " << sample.bytes.size()
                              << " lost\n"
                              << whole.out << "in silence, leaving\n"
                              << cut.out;
                break;
            }
        }
    }
    if (!missing.empty())
        GTEST_SKIP() << "the other kinds passed; not installed or failed to write: "
                     << missing.front() << (missing.size() > 1 ? " and more" : "");
}

} // namespace
} // namespace tavorn::test
