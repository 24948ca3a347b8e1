// LHA headers built byte by byte, well formed and damaged, through the real binary.
#include "support/LhaBytes.h"
#include "support/MemberLines.h"
#include "support/RunTavorn.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace tavorn::test {
namespace {

const char kBadHeader[] = "Object 'void SearchLhaObject::Run()' : UNKNOWN archive header '";

std::string BadHeader(const std::string& shownPath) {
    return kBadHeader + shownPath + "'\n";
}

// Lists IN\A.LZH, holding `bytes`, and then IN\B.LZH, a sound archive with the one
// member AFTER.TXT, so that every run also shows that the walk went on.
struct Scan {
    RunResult r;
    std::vector<MemberLine> members; // those of A.LZH
    bool walkWentOn = false;
};

Scan ScanArchive(const std::string& bytes, const RunOptions* given = nullptr) {
    TempTree tree;
    tree.File("in/A.LZH", bytes);
    tree.File("in/B.LZH", LhaArchive({Member(1, "AFTER.TXT")}));
    RunOptions options = given ? *given : RunOptions();
    options.cwd = tree.Root();
    Scan scan;
    scan.r = RunTavorn({"-a", "in", kEveryName}, options);
    scan.members = MemberLines(scan.r.out);
    std::size_t after = scan.r.out.find("IN\\B.LZH:\n");
    scan.walkWentOn = after != std::string::npos && !scan.members.empty() &&
                      scan.members.back().name == "AFTER.TXT";
    if (scan.walkWentOn)
        scan.members.pop_back();
    if (after != std::string::npos && scan.r.out.find("IN\\A.LZH:\n") == std::string::npos)
        scan.members.clear(); // A.LZH listed nothing
    return scan;
}

std::vector<std::string> Names(const std::vector<MemberLine>& lines) {
    std::vector<std::string> names;
    for (const MemberLine& m : lines)
        names.push_back(m.name);
    return names;
}

// What one archive must list: its member names, and whether the scan ends with the
// bad-header message.
struct Expect {
    std::vector<std::string> names;
    bool bad = false;
};

void CheckScan(const std::string& bytes, const Expect& expect) {
    Scan scan = ScanArchive(bytes);
    EXPECT_EQ(scan.r.exitCode, 0);
    EXPECT_EQ(scan.r.err, expect.bad ? BadHeader("IN\\A.LZH") : "");
    EXPECT_TRUE(scan.walkWentOn) << scan.r.out;
    EXPECT_EQ(Names(scan.members), expect.names);
}

TEST(LhaHeader, EachLevelCutAtEveryByte) {
    // A level-2 header with a type-0 CRC header, its name and a directory header; a
    // level-1 header with a directory header; a level-0 header with an extension area.
    LhaMember level0 = Member(0, "SUB\\FILE.TXT");
    level0.area = std::string("U\x01\x02\x03\x04", 5);
    LhaMember level1 = Member(1, "FILE.TXT");
    level1.extensions = {{0x02, "SUB\xFF"}, {0x00, "\x12\x34"}};
    LhaMember level2 = Member(2, "FILE.TXT");
    level2.extensions.insert(level2.extensions.begin(), {0x00, "\x12\x34"});
    level2.extensions.push_back({0x02, "SUB\xFF"});
    level2.padding = 2;
    for (const LhaMember& m : {level0, level1, level2}) {
        SCOPED_TRACE(m.level);
        std::string whole = LhaBytes(m);
        std::size_t header = LhaHeaderBytes(m).size();
        // What must be there before the member can be listed: level 0 up to its
        // name, levels 1 and 2 up to the end of the chain of extended headers.
        std::size_t needed = m.level == 0 ? 22 + m.name.size() : header - m.padding;
        TempTree tree;
        for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
            char name[32];
            std::snprintf(name, sizeof name, "in/C%03zu.LZH", cut);
            tree.File(name, whole.substr(0, cut));
        }
        RunResult r = RunTavorn({"-a", "in", kEveryName}, InDir(tree.Root()));
        EXPECT_EQ(r.exitCode, 0);
        // An empty file ends its scan at once and silently, and so does the whole member
        // without its end mark; every other cut draws the message, after the member
        // where the cut comes after `needed`.
        std::string err;
        for (std::size_t cut = 1; cut < whole.size(); ++cut) {
            char shown[32];
            std::snprintf(shown, sizeof shown, "IN\\C%03zu.LZH", cut);
            err += BadHeader(shown);
        }
        EXPECT_EQ(r.err, err);
        // Every archive cut after `needed` lists the member, and only those.
        std::vector<MemberLine> members = MemberLines(r.out);
        EXPECT_EQ(members.size(), whole.size() + 1 - needed);
        for (const MemberLine& member : members) {
            EXPECT_EQ(member.name, "FILE.TXT");
            EXPECT_EQ(member.mark, '+');
        }
    }
}

TEST(LhaHeader, LevelsOtherThanZeroToTwoEndTheScanWithTheMessage) {
    for (int level : {3, 4, 0x7F, 0xFF}) {
        SCOPED_TRACE(level);
        std::string bad = LhaHeaderBytes(Member(1, "BAD.TXT"));
        bad[20] = static_cast<char>(level);
        CheckScan(LhaBytes(Member(0, "FIRST.TXT")) + bad + LhaArchive({Member(0, "LAST.TXT")}),
                  {{"FIRST.TXT"}, true});
    }
}

TEST(LhaHeader, MethodIdsOfTheLhaFamilyAreMembersAndOthersEndTheScanSilently) {
    struct Case {
        const char* id;
        bool member;
    } cases[] = {
        {"-lh0-", true},     {"-lh5-", true},  {"-lh7-", true},  {"-lh8-", true},  {"-lh9-", true},
        {"-lhd-", true},     {"-lhx-", true},  {"-lzs-", true},  {"-lz4-", true},  {"-lz5-", true},
        {"-pm0-", true},     {"-pm2-", true},  {"-lk7-", true},  {"-LH5-", false}, {"-lH5-", false},
        {"-lh5_", false},    {"_lh5-", false}, {"-l5h-", false}, {"-lh--", false}, {"-lh-5", false},
        {"-lh\x80-", false}, {"     ", false}, {"-1h5-", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        for (int level = 0; level <= 2; ++level) {
            SCOPED_TRACE(level);
            LhaMember m = Member(level, "MIDDLE.TXT");
            m.method = c.id;
            std::string bytes = LhaBytes(Member(level, "FIRST.TXT")) + LhaBytes(m) +
                                LhaArchive({Member(level, "LAST.TXT")});
            Expect expect;
            expect.names = {"FIRST.TXT"};
            if (c.member)
                expect.names = {"FIRST.TXT", "MIDDLE.TXT", "LAST.TXT"};
            CheckScan(bytes, expect);
        }
    }
}

TEST(LhaHeader, DamagedExtendedHeaderChainsEndTheScanWithTheMessage) {
    struct Case {
        const char* what;
        int level;
        std::vector<LhaExtension> chain;
        std::string tail; // bytes after the header instead of the data and later members
    } cases[] = {
        {"size 1", 1, {{0x00, "ab", 1}}, ""},
        {"size 2", 1, {{0x00, "ab", 2}}, ""},
        {"size 2 later in the chain", 2, {{0x01, "X.TXT"}, {0x00, "ab", 2}}, ""},
        {"size 1 in level 2", 2, {{0x01, "X.TXT", 1}}, ""},
        {"chain past the end", 1, {{0x00, "ab", 0x7000}}, ""},
        {"chain past the end in level 2", 2, {{0x01, "X.TXT"}, {0x40, "ab", 0xFFFF}}, ""},
        {"file name past the end", 2, {{0x01, "X.TXT", 0x7000}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LhaMember m = Member(c.level, "X.TXT", "");
        m.extensions = c.chain;
        m.packed = c.level == 1 ? 0x10000 : 0;
        // The damaged header is the archive's last: its chain runs into the end.
        CheckScan(LhaBytes(Member(c.level, "FIRST.TXT")) + LhaHeaderBytes(m),
                  {{"FIRST.TXT"}, true});
    }
}

TEST(LhaHeader, LevelOnePackedSizeSmallerThanItsExtendedHeadersIsDamaged) {
    LhaMember m = Member(1, "SHORT.TXT");
    m.extensions = {{0x02, "DIR\xFF"}, {0x40, std::string(20, 'x')}};
    for (std::int64_t packed : {0, 1, 29, 30}) {
        SCOPED_TRACE(packed);
        m.packed = packed; // the extended headers alone count 7 + 23 = 30
        Expect expect = {{"FIRST.TXT"}, packed < 30};
        if (packed == 30)
            expect.names = {"FIRST.TXT", "SHORT.TXT"}; // no data at all
        CheckScan(
            LhaBytes(Member(1, "FIRST.TXT")) + LhaHeaderBytes(m) +
                (packed == 30 ? LhaArchive({}) : m.data + LhaArchive({Member(1, "LAST.TXT")})),
            expect);
    }
}

} // namespace
} // namespace tavorn::test
