// Every ZIP archive of the shared corpus through the real binary: none may crash, hang
// or list a member twice, and the well-formed ones (python's zipfile reads them and
// their local headers agree with the central directory) list exactly the members that
// zipfile reports, with their sizes.
#include "names/FileNameRules.h"
#include "support/MemberLines.h"
#include "support/RunTavorn.h"
#include "support/TempTree.h"
#include "support/ZipBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

namespace tavorn::test {
namespace {

namespace fs = std::filesystem;

// The corpus archives, in name order.
std::vector<std::string> CorpusArchives() {
    std::vector<std::string> found;
    std::string root = CorpusDir();
    if (root.empty() || !fs::is_directory(root + "/zip"))
        return found;
    for (const auto& entry : fs::recursive_directory_iterator(root + "/zip"))
        if (entry.is_regular_file() && entry.path().extension() == ".zip")
            found.push_back(entry.path().string());
    std::sort(found.begin(), found.end());
    return found;
}

// How many times the local header signature occurs in the file: no scan can list more
// members than that without reading a header twice.
std::size_t LocalSignatures(const std::string& bytes) {
    std::size_t count = 0;
    for (std::size_t at = bytes.find("PK\x03\x04"); at != std::string::npos;
         at = bytes.find("PK\x03\x04", at + 1))
        ++count;
    return count;
}

std::string Unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The member line a stored name and size give: the 8.3 cut of the final component (in
// UTF-8 characters when `utf8`), '+' when there is a directory part.  Only the mark, name
// and size are compared.
MemberLine Expected(const std::string& stored, std::uint64_t size, bool utf8) {
    std::string name = stored.substr(0, stored.find('\0'));
    std::string drive, dir, base, ext;
    SplitPath(name, drive, dir, base, ext, utf8);
    return {dir.empty() ? '*' : '+', base + ext, size, ""};
}

// The members the helper script reports for every well-formed archive.
std::map<std::string, std::vector<MemberLine>> WellFormed(const std::vector<std::string>& paths) {
    std::map<std::string, std::vector<MemberLine>> result;
    TempTree scratch;
    std::string command = "python3 '" + SourceDir() + "/tests/fixtures/zip/well-formed-members.py'";
    for (const std::string& path : paths)
        command += " '" + path + "'";
    if (Shell(command + " > '" + scratch.Path("expected.txt") + "'") != 0)
        return result;
    std::istringstream lines(ReadFile(scratch.Path("expected.txt")));
    std::string kind, current;
    while (lines >> kind) {
        std::string rest;
        std::getline(lines, rest);
        std::istringstream words(rest);
        if (kind == "archive") {
            words >> current;
            result[current];
        } else if (kind == "member") {
            std::string cut, size, hex;
            words >> cut >> size >> hex; // an empty name gives no third word
            result[current].push_back(Expected(Unhex(hex), std::stoull(size), cut == "utf8"));
        }
    }
    return result;
}

TEST(ZipCorpus, EveryArchiveScansCleanlyAndWellFormedOnesMatchZipfile) {
    std::vector<std::string> archives = CorpusArchives();
    if (archives.empty())
        GTEST_SKIP() << "no ZIP archives in the corpus";
    std::map<std::string, std::vector<MemberLine>> wellFormed = WellFormed(archives);
    EXPECT_FALSE(wellFormed.empty()) << "python3 gave no expectations";
    const std::string badHeader =
        "Object 'void SearchZipObject::Run()' : UNKNOWN archive header 'ARC\\TEST.ZIP'\n";
    for (const std::string& path : archives) {
        SCOPED_TRACE(path);
        TempTree tree;
        tree.Dir("arc");
        fs::create_symlink(path, tree.Path("arc/test.zip"));
        RunOptions options = InDir(tree.Root());
        options.timeoutSeconds = 30;
        // 45 '?' match every member name of eight and three characters and a dot, each
        // character up to 4 bytes in UTF-8.
        RunResult r = RunTavorn({"-a", "arc", std::string(45, '?')}, options);
        ASSERT_EQ(r.signal, 0);
        EXPECT_EQ(r.exitCode, 0);
        std::vector<MemberLine> listed = MemberLines(r.out);
        EXPECT_LE(listed.size(), LocalSignatures(ReadFile(path)));
        auto expected = wellFormed.find(path);
        if (expected == wellFormed.end()) {
            EXPECT_TRUE(r.err.empty() || r.err == badHeader) << r.err;
            continue;
        }
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(listed.size(), expected->second.size());
        for (std::size_t i = 0; i < listed.size(); ++i) {
            MemberLine got = listed[i];
            got.when.clear();
            EXPECT_EQ(got, expected->second[i]) << "member " << i << ": " << Show(got)
                                                << " instead of " << Show(expected->second[i]);
        }
    }
}

} // namespace
} // namespace tavorn::test
