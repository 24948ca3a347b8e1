// Replays through the fuzz targets' entry points every input kept in fuzz/regressions
// (the inputs a fuzz run once failed on, and a few made by hand), the committed archive
// fixtures and, when present, the shared corpus.  A fault shows as a crash or an abort; under the
// sanitizer build also as a sanitizer report.
#include "support/AliasChecks.h"
#include "support/LzmaFuzzInput.h"
#include "support/MemoryPlatform.h"
#include "support/MemoryTree.h"
#include "support/RunTavorn.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace tavorn::test {
namespace {

namespace fs = std::filesystem;

// The regular files under `dir` (recursively), sorted; notes (*.md) and the scripts
// that made fixtures (*.sh, *.py) left out.
std::vector<std::string> InputsUnder(const std::string& dir) {
    std::vector<std::string> files;
    std::error_code ec;
    if (!fs::is_directory(dir, ec))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
        if (!entry.is_regular_file())
            continue;
        std::string ext = entry.path().extension().string();
        if (ext == ".md" || ext == ".sh" || ext == ".py" || ext == ".txt")
            continue;
        files.push_back(entry.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// True when `path` ends in `ext` (lower case, with its dot) in any case.
bool HasExtension(const std::string& path, const std::string& ext) {
    std::string e = fs::path(path).extension().string();
    std::transform(e.begin(), e.end(), e.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 0x20 : c);
    });
    return e == ext;
}

// The process-wide options a scan sets, put back after each test.
class FuzzRegression : public ::testing::Test {
  protected:
    void SetUp() override {
        saved = {noQuery, plain, brief, useUtc};
        savedCount = fileCount;
    }
    void TearDown() override {
        noQuery = saved[0];
        plain = saved[1];
        brief = saved[2];
        useUtc = saved[3];
        fileCount = savedCount;
    }

    // Feeds the file at `path` to `scanner`; the scan must return.
    static void Scan(fuzz::Scanner scanner, const std::string& path) {
        SCOPED_TRACE(path);
        std::string bytes = ReadFile(path);
        fuzz::ScanArchiveBytes(scanner, reinterpret_cast<const unsigned char*>(bytes.data()),
                               bytes.size());
    }

    std::vector<int> saved;
    long long savedCount = 0;
};

std::string Regressions(const std::string& kind) {
    return SourceDir() + "/fuzz/regressions/" + kind;
}

TEST_F(FuzzRegression, KeptZipInputsScanToTheEnd) {
    std::vector<std::string> inputs = InputsUnder(Regressions("zip"));
    ASSERT_FALSE(inputs.empty());
    for (const std::string& path : inputs)
        Scan(fuzz::Scanner::kZip, path);
}

TEST_F(FuzzRegression, KeptLhaInputsScanToTheEnd) {
    std::vector<std::string> inputs = InputsUnder(Regressions("lha"));
    ASSERT_FALSE(inputs.empty());
    for (const std::string& path : inputs)
        Scan(fuzz::Scanner::kLha, path);
}

TEST_F(FuzzRegression, KeptInputsOfTheFormatsOnRequestScanToTheEnd) {
    const struct {
        const char* kind;
        fuzz::Scanner scanner;
    } formats[] = {
        {"arj", fuzz::Scanner::kArj}, {"arc", fuzz::Scanner::kArc}, {"tar", fuzz::Scanner::kTar},
        {"cab", fuzz::Scanner::kCab}, {"rar", fuzz::Scanner::kRar}, {"fat", fuzz::Scanner::kFat},
        {"iso", fuzz::Scanner::kIso}, {"7z", fuzz::Scanner::k7z},   {"sfx", fuzz::Scanner::kSfx}};
    for (const auto& f : formats) {
        std::vector<std::string> inputs = InputsUnder(Regressions(f.kind));
        ASSERT_FALSE(inputs.empty()) << f.kind;
        for (const std::string& path : inputs)
            Scan(f.scanner, path);
    }
}

TEST_F(FuzzRegression, KeptCompressedTarInputsScanToTheEnd) {
    std::vector<std::string> inputs = InputsUnder(Regressions("packed-tar"));
    ASSERT_FALSE(inputs.empty());
    for (const std::string& path : inputs) {
        SCOPED_TRACE(path);
        std::string bytes = ReadFile(path);
        fuzz::ScanPackedTarBytes(reinterpret_cast<const unsigned char*>(bytes.data()),
                                 bytes.size());
    }
}

// The kept inputs of the nested scan's target: each ends; each seed, a ZIP holding
// archives or one made of its one member, lists the members of the archives inside too.
TEST_F(FuzzRegression, KeptNestedInputsScanToTheEnd) {
    std::vector<std::string> inputs = InputsUnder(Regressions("nested"));
    ASSERT_FALSE(inputs.empty());
    for (const std::string& path : inputs) {
        SCOPED_TRACE(path);
        std::string bytes = ReadFile(path);
        fuzz::ScanNestedZipBytes(reinterpret_cast<const unsigned char*>(bytes.data()),
                                 bytes.size());
        // A wrapped seed's outer ZIP holds one member; the others hold no C file at their top.
        if (fs::path(path).filename().string().rfind("seed-", 0) == 0) {
            EXPECT_GE(fileCount, 2) << "the archives inside were not listed";
        }
    }
}

// The kept inputs of the LZMA decoder's target: each ends; a seed, made by hand from a
// stream liblzma packed, unpacks in full.
TEST_F(FuzzRegression, KeptLzmaStreamsDecodeToTheEnd) {
    std::vector<std::string> inputs = InputsUnder(Regressions("lzma"));
    ASSERT_FALSE(inputs.empty());
    std::size_t seeds = 0;
    for (const std::string& path : inputs) {
        SCOPED_TRACE(path);
        const std::string bytes = ReadFile(path);
        fuzz::LzmaFuzzInput input;
        std::vector<unsigned char> out;
        if (!fuzz::SplitLzmaInput(reinterpret_cast<const unsigned char*>(bytes.data()),
                                  bytes.size(), input))
            continue;
        const int result = fuzz::DecodeLzmaInput(input, out);
        if (fs::path(path).filename().string().rfind("seed-", 0) == 0) {
            ++seeds;
            EXPECT_EQ(result, 0);
            EXPECT_EQ(out.size(), input.unpackSize);
        }
    }
    EXPECT_GT(seeds, 0u);
}

// The kept archives cut short (`cut-...`) or with a damaged header field (`damaged-...`),
// which once listed in silence, each end with the bad-header message.
TEST_F(FuzzRegression, KeptCutAndDamagedArchivesEndWithTheMessage) {
    const struct {
        const char* kind;
        fuzz::Scanner scanner;
    } formats[] = {{"zip", fuzz::Scanner::kZip},
                   {"lha", fuzz::Scanner::kLha},
                   {"cab", fuzz::Scanner::kCab},
                   {"rar", fuzz::Scanner::kRar},
                   {"iso", fuzz::Scanner::kIso}};
    std::size_t kept = 0;
    for (const auto& f : formats)
        for (const std::string& path : InputsUnder(Regressions(f.kind))) {
            const std::string name = fs::path(path).filename().string();
            if (name.rfind("cut-", 0) != 0 && name.rfind("damaged-", 0) != 0)
                continue;
            SCOPED_TRACE(path);
            ++kept;
            EXPECT_NE(fuzz::ListArchiveBytes(f.scanner, ReadFile(path)).err, "");
        }
    EXPECT_GE(kept, 8u);
}

TEST_F(FuzzRegression, KeptNameInputsKeepTheSplitPromises) {
    std::vector<std::string> inputs = InputsUnder(Regressions("names"));
    ASSERT_FALSE(inputs.empty());
    for (const std::string& path : inputs) {
        SCOPED_TRACE(path);
        std::string bytes = ReadFile(path);
        fuzz::CheckNameRules(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }
}

TEST_F(FuzzRegression, KeptDirectoriesKeepTheAliasPromises) {
    std::vector<std::string> inputs = InputsUnder(Regressions("aliases"));
    ASSERT_FALSE(inputs.empty());
    for (const std::string& path : inputs) {
        SCOPED_TRACE(path);
        std::string bytes = ReadFile(path);
        auto data = reinterpret_cast<const unsigned char*>(bytes.data());
        ASSERT_FALSE(fuzz::DirectoryNames(data, bytes.size()).empty());
        fuzz::CheckShortNames(data, bytes.size());
    }
}

TEST_F(FuzzRegression, KeptOperandsResolveAndSearchTheTree) {
    std::vector<std::string> inputs = InputsUnder(Regressions("start-path"));
    ASSERT_FALSE(inputs.empty());
    for (const std::string& path : inputs) {
        SCOPED_TRACE(path);
        std::string bytes = ReadFile(path);
        fuzz::CheckStartPath(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }
}

// The tree in memory answers as a host would: the same operands a user might type give
// the listing the walk makes of that tree.
TEST_F(FuzzRegression, TheTreeInMemoryIsSearchedFromTheStartPath) {
    struct {
        std::string input;
        std::string listing; // plain lines, or a piece of the long listing
    } cases[] = {
        {"\x01*.c\nreadme.txt", "C:\\README.TXT\nC:\\SRC\\MAIN.C\nC:\\SRC\\LIB\\UTIL.C\n"},
        {"\x01"
         "c:\\\n*.c",
         "C:\\SRC\\MAIN.C\nC:\\SRC\\LIB\\UTIL.C\n"},
        {"\x01..\\Old.Zip\n*.TXT", "..\\OLD.ZIP\\A.TXT\n"},
        {"\x01"
         "c:/src/lib/../..\nnotes.txt",
         "C:/SRC/LIB/../..\\WORK\\NOTES.TXT\n"},
        {"\x01q:\n*.c", ""},
        {"..\\src\\\n*.c", "..\\SRC\\LIB\\UTIL.C"},
    };
    for (const auto& c : cases) {
        std::string out = fuzz::CheckStartPath(
            reinterpret_cast<const unsigned char*>(c.input.data()), c.input.size());
        if (c.input[0] == '\x01')
            EXPECT_EQ(out, c.listing) << c.input;
        else
            EXPECT_NE(out.find(c.listing), std::string::npos) << c.input << "\n" << out;
    }
}

// Every archive is also fed to the other formats' scanners: a ZIP is hostile input for
// the LHA scanner and the other way round.
TEST_F(FuzzRegression, FixtureAndCorpusArchivesScanWithEveryScanner) {
    std::vector<std::string> inputs = InputsUnder(SourceDir() + "/tests/fixtures");
    if (!CorpusDir().empty()) {
        std::vector<std::string> corpus = InputsUnder(CorpusDir());
        inputs.insert(inputs.end(), corpus.begin(), corpus.end());
    }
    if (inputs.empty())
        GTEST_SKIP() << "no fixtures and no corpus";
    for (const std::string& path : inputs) {
        bool archive = false;
        for (const char* ext :
             {".zip", ".lzh", ".lha", ".arj", ".arc", ".pak", ".tar", ".cab", ".rar", ".7z"})
            archive = archive || HasExtension(path, ext);
        if (!archive)
            continue;
        for (fuzz::Scanner scanner : {fuzz::Scanner::kZip, fuzz::Scanner::kLha, fuzz::Scanner::kArj,
                                      fuzz::Scanner::kArc, fuzz::Scanner::kTar, fuzz::Scanner::kCab,
                                      fuzz::Scanner::kRar, fuzz::Scanner::kIso, fuzz::Scanner::k7z})
            Scan(scanner, path);
    }
}

} // namespace
} // namespace tavorn::test
