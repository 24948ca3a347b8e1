// One archive scanned through the real binary under -e, with a sound ZIP archive after
// it, so that every scan also shows that the walk went on; for the header tests of the
// formats searched on request.
#pragma once

#include "archive/SearchArcObject.h"
#include "names/FileNameRules.h"
#include "output/FixedTexts.h"
#include "support/LhaBytes.h"
#include "support/MemberLines.h"
#include "support/RunTavorn.h"
#include "support/TempTree.h"
#include "support/ZipBytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace tavorn::test {

// What the scan of IN\NAME printed.
struct ArchiveScan {
    RunResult r;
    std::vector<MemberLine> members; // those of the archive under test
    bool walkWentOn = false;         // the ZIP archive after it was listed
};

// Lists IN\`name` holding `bytes` (`name` an 8.3 name in capitals), then IN\ZZ.ZIP with
// its one member AFTER.TXT, with -e -a and a pattern every name matches.
inline ArchiveScan ScanArchive(const std::string& name, const std::string& bytes,
                               const RunOptions* given = nullptr) {
    TempTree tree;
    tree.File("in/" + name, bytes);
    zip::ZipMember after;
    after.name = "AFTER.TXT";
    after.data = "after";
    tree.File("in/ZZ.ZIP", zip::ZipArchive({after}));
    RunOptions options = given ? *given : RunOptions();
    options.cwd = tree.Root();
    ArchiveScan scan;
    scan.r = RunTavorn({"-e", "-a", "in", kEveryName}, options);
    scan.members = MemberLines(scan.r.out);
    std::size_t at = scan.r.out.find("IN\\ZZ.ZIP:\n");
    scan.walkWentOn =
        at != std::string::npos && !scan.members.empty() && scan.members.back().name == "AFTER.TXT";
    if (scan.walkWentOn)
        scan.members.pop_back();
    return scan;
}

// The names of member lines, in order.
inline std::vector<std::string> MemberNames(const std::vector<MemberLine>& lines) {
    std::vector<std::string> names;
    for (const MemberLine& m : lines)
        names.push_back(m.name);
    return names;
}

// The bad-header line of the scanner whose Run signature is `who`, for IN\`name`.
inline std::string BadHeaderLine(const char* who, const std::string& name) {
    return std::string(who) + texts::kUnknownHeader + "IN\\" + name + texts::kSubjectEnd;
}

// One row of a header table: what it shows, the archive's bytes, the member names it
// lists, and whether its scan ends with the bad-header message.
struct HeaderCase {
    const char* what;
    std::string bytes;
    std::vector<std::string> names;
    bool bad;
};

// Scans `c` as IN\`file` and checks it: exit code 0, the names listed, the bad-header
// line of `who` exactly when `c.bad`, and the walk gone on after it.
inline void CheckHeaderCase(const HeaderCase& c, const std::string& file, const char* who) {
    SCOPED_TRACE(c.what);
    ArchiveScan scan = ScanArchive(file, c.bytes);
    EXPECT_EQ(scan.r.exitCode, 0);
    EXPECT_EQ(scan.r.err, c.bad ? BadHeaderLine(who, file) : "");
    EXPECT_TRUE(scan.walkWentOn) << scan.r.out;
    EXPECT_EQ(MemberNames(scan.members), c.names);
}

// One member as a format's own lister shows it: its path as stored, its size, and
// whether it is a directory.
struct ListerEntry {
    std::string path;
    std::uint64_t size = 0;
    bool directory = false;
};

// The mark, name and size a listing gives the lister's entry by the ZIP rule: the last
// component cut to 8.3 (a directory as a path ending in a separator, so with no name);
// '+' when a directory part stands in front of it.
inline std::string Expected(const ListerEntry& e) {
    std::string path = e.path;
    if (e.directory && (path.empty() || path.back() != '/'))
        path += '/';
    std::string drive, dir, name, ext;
    SplitPath(path, drive, dir, name, ext, IsUtf8WithHighBytes(path));
    return std::string(dir.empty() ? "*" : "+") + " '" + name + ext + "' " + std::to_string(e.size);
}

// The same columns of a member line of the listing.
inline std::string Shown(const MemberLine& m) {
    return std::string(1, m.mark) + " '" + m.name + "' " + std::to_string(m.size);
}

// Every expected line, and every listed one, for a comparison in order.
inline std::vector<std::string> ExpectedLines(const std::vector<ListerEntry>& entries) {
    std::vector<std::string> lines;
    for (const ListerEntry& e : entries)
        lines.push_back(Expected(e));
    return lines;
}
inline std::vector<std::string> ShownLines(const std::vector<MemberLine>& members) {
    std::vector<std::string> lines;
    for (const MemberLine& m : members)
        lines.push_back(Shown(m));
    return lines;
}

// Fills `dir` of `tree` with the files the archiver tests pack: 8.3 names, long names
// with blanks and several dots, a UTF-8 name, mixed case, an empty file, a file over
// 64 KiB and directories two deep; README.TXT dated 1993-06-10 21:05 UTC.
inline void MakeSourceFiles(TempTree& tree, const std::string& dir) {
    tree.File(dir + "/README.TXT", std::string(1234, 'r'));
    tree.File(dir + "/long file name with spaces.txt", std::string(42, 'l'));
    tree.File(dir + "/archive.tar.gz.bak", "123456789");
    tree.File(dir + "/caf\xC3\xA9 au lait.txt", "cafe\n");
    tree.File(dir + "/Mixed.Case", std::string(100, 'm'));
    tree.File(dir + "/empty.dat");
    std::string big;
    for (int i = 0; big.size() < 70000; ++i)
        big += std::to_string(i * 7919) + ' ';
    tree.File(dir + "/sub/deeper/notes.doc", big);
    tree.File(dir + "/sub/util.c", std::string(777, 'c'));
    Shell("TZ=UTC touch -d '1993-06-10 21:05' " + Quoted(tree.Path(dir + "/README.TXT")));
}

} // namespace tavorn::test
