// Every archive of the shared LHA corpus through the real binary, member by member
// against the header dump beside it.
#include "names/FileNameRules.h"
#include "support/LhaBytes.h"
#include "support/MemberLines.h"
#include "support/RunTavorn.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>

namespace tavorn::test {
namespace {

namespace fs = std::filesystem;

// One block of a header dump: key to value.
using DumpBlock = std::map<std::string, std::string>;

std::vector<DumpBlock> ReadDump(const std::string& path) {
    std::vector<DumpBlock> blocks;
    DumpBlock block;
    std::string text = ReadFile(path);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line == "--") {
            blocks.push_back(block);
            block.clear();
            continue;
        }
        std::size_t colon = line.find(": ");
        if (colon != std::string::npos)
            block[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return blocks;
}

std::string Get(const DumpBlock& block, const char* key) {
    auto it = block.find(key);
    return it == block.end() ? std::string() : it->second;
}

// Lower case, '/' for every separator, control bytes left out: the form in which the
// dumps show names.
std::string Folded(const std::string& text) {
    std::string folded;
    for (char c : text) {
        if (c == '\\' || static_cast<unsigned char>(c) == 0xFF)
            c = '/';
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 0x20);
        if (static_cast<unsigned char>(c) >= 0x20)
            folded += c;
    }
    return folded;
}

// Archives whose directory headers hold only ".." components, which the dumps leave
// out: their members carry the mark '+' with no path in the dump.
bool DotsOnlyDirectory(const std::string& archive) {
    const std::string tail = "/regression/dotdot.lzh";
    return archive.size() >= tail.size() &&
           archive.compare(archive.size() - tail.size(), tail.size(), tail) == 0;
}

// The calendar fields of `stamp`, in UTC or in the zone `zone`.
std::string WhenIn(std::time_t stamp, const char* zone) {
    struct tm tm;
    if (zone) {
        const char* old = std::getenv("TZ");
        std::string saved = old ? old : "";
        setenv("TZ", zone, 1);
        tzset();
        localtime_r(&stamp, &tm);
        if (old)
            setenv("TZ", saved.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    } else {
        gmtime_r(&stamp, &tm);
    }
    return ShownWhen(tm.tm_year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min);
}

// A pattern that every name of up to 512 characters matches, the empty one too.
const std::string kEveryName(512, '?');

TEST(LhaCorpus, EveryMemberMatchesItsHeaderDump) {
    std::string corpus = CorpusDir();
    if (corpus.empty())
        GTEST_SKIP() << "no shared corpus";
    corpus += "/lha";
    if (!fs::is_directory(corpus))
        GTEST_SKIP() << "no LHA corpus";
    std::vector<std::string> archives;
    for (const auto& entry : fs::recursive_directory_iterator(corpus))
        if (entry.is_regular_file() && entry.path().extension() == ".lzh")
            archives.push_back(entry.path().string());
    std::sort(archives.begin(), archives.end());
    ASSERT_FALSE(archives.empty());

    for (const std::string& archive : archives) {
        SCOPED_TRACE(archive);
        TempTree tree;
        tree.Copy(archive, "in/A.LZH");
        RunResult r = RunTavorn({"-a", "in", kEveryName}, InDir(tree.Root()));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        // Nothing on standard error but, at most, the one bad-header line.
        std::string bad =
            "Object 'void SearchLhaObject::Run()' : UNKNOWN archive header 'IN\\A.LZH'\n";
        EXPECT_TRUE(r.err.empty() || r.err == bad) << r.err;
        std::vector<MemberLine> lines = MemberLines(r.out);
        std::vector<DumpBlock> dump = ReadDump(archive + "-hdr.txt");
        std::size_t compared = 0;
        bool levelThree = false;
        for (const DumpBlock& block : dump) {
            int level = std::atoi(Get(block, "header_level").c_str());
            if (level == 3) {
                levelThree = true; // a level this program does not read
                break;
            }
            ASSERT_LT(compared, lines.size()) << "member missing: " << Get(block, "filename");
            const MemberLine& got = lines[compared++];
            SCOPED_TRACE(got.name);
            std::string path = Get(block, "path");
            std::string file = Get(block, "filename");
            // The whole name as the archiver stored it, as far as the dump shows it.
            std::string full = Folded(path + file);
            if (block.count("symlink_target")) {
                // A symbolic link, stored as "name|target": listed under its name (8.3
                // at level 0), marked by the directory in front of it.
                std::string drive, dir, name, ext;
                SplitPath(file, drive, dir, name, ext);
                EXPECT_EQ(Folded(got.name), Folded(level == 0 ? name + ext : file));
                EXPECT_EQ(got.mark, path.empty() ? '*' : '+');
            } else if (level == 0) {
                // The 8.3 cut of the stored name's last component.
                std::string drive, dir, name, ext;
                SplitPath(path + file, drive, dir, name, ext);
                EXPECT_EQ(Folded(got.name), Folded(name + ext));
                EXPECT_EQ(got.mark, path.empty() ? '*' : '+');
            } else if (got.mark == '+') {
                // A directory extended header: the name after it alone.
                EXPECT_TRUE(full.find('/') != std::string::npos || DotsOnlyDirectory(archive));
                EXPECT_EQ(Folded(got.name), full.substr(full.rfind('/') + 1));
            } else {
                // No directory header: a path, if any, stays in the name as stored.
                EXPECT_EQ(Folded(got.name), full);
            }
            EXPECT_EQ(std::to_string(got.size), Get(block, "length"));
            std::time_t stamp = std::atoll(Get(block, "timestamp").c_str());
            if (level == 2) {
                EXPECT_EQ(got.when, WhenIn(stamp, nullptr));
            } else if (block.count("os9_perms")) {
                // OS-9 headers carry a time of their own, which the dump shows; the DOS
                // words hold the archiving machine's local time, whole hours away.
                bool found = false;
                for (int hours = -14; hours <= 14 && !found; ++hours)
                    found = got.when == WhenIn(stamp + hours * 3600, "Europe/London");
                EXPECT_TRUE(found) << got.when;
            } else {
                EXPECT_EQ(got.when, WhenIn(stamp, "Europe/London"));
            }
        }
        if (levelThree) {
            EXPECT_EQ(r.err, bad);
        }
    }
}

} // namespace
} // namespace tavorn::test
