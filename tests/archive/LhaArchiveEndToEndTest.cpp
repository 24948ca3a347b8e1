// LHA archives made by a real archiver (jlha), through the real binary, checked
// against the archive lister lhasa where it is installed.
#include "support/LhaBytes.h"
#include "support/MemberLines.h"
#include "support/RunTavorn.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

namespace tavorn::test {
namespace {

std::string Fixture(const std::string& name) {
    return SourceDir() + "/tests/fixtures/lha/" + name;
}

// A member line of a default listing.
std::string Line(char mark, const std::string& name, const std::string& rest) {
    // The name is padded to 31 columns and eight blanks follow. A name of 31 characters or more
    // gets no padding, so the rest of the line moves right instead of the name being cut.
    std::string line = "  ";
    line += mark;
    line += ' ';
    line += name;
    if (name.size() < 31)
        line.append(31 - name.size(), ' ');
    return line + "        " + rest + "\n";
}

// The tree the fixtures were made from, as each header level lists it.
std::string FixtureListing(int level) {
    // A level-0 listing shows names cut to 8.3, so LongFileName.Text becomes LongFile.Tex. Years
    // count from 1900, which makes 2013 appear as 113. The entry with an empty name and size 0 is
    // a directory: its stored path ends in a slash, so nothing is left after it to show.
    std::string longName = level == 0 ? "LongFile.Tex" : "LongFileName.Text";
    return "IN\\A.LZH:\n" + Line('*', "readme.txt", "    1234  Jun-10-93   9:05p") +
           Line('*', longName, "     700  Dec-31-113  12:00p") +
           Line('+', "", "       0  Jan-02-100   0:30a") +
           Line('+', "guide.txt", "    3000  Jan-02-100   0:30a");
}

TEST(LhaArchive, JlhaArchivesOfEveryLevelListEveryMember) {
    struct Case {
        const char* file;
        int level;
    } cases[] = {{"packed0.lzh", 0}, {"stored0.lzh", 0}, {"packed1.lzh", 1},
                 {"stored1.lzh", 1}, {"packed2.lzh", 2}, {"stored2.lzh", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TempTree tree;
        // Each fixture is copied under the same name, so one expected heading serves all six
        // archives.
        tree.Copy(Fixture(c.file), "in/A.LZH");
        // Both passes expect the same text, so a time that moved with the TZ setting would fail
        // one of them.
        for (bool utc : {false, true}) {
            RunOptions options = InDir(tree.Root());
            if (utc)
                options.env["TZ"] = "UTC";
            RunResult r = RunTavorn({"-a", "in", "*.*"}, options);
            EXPECT_EQ(r.exitCode, 0);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out, Banner() + FixtureListing(c.level) + "\n4 files found.\n");
        }
    }
}

TEST(LhaArchive, PatternsSelectMembersAndThePlainListingShowsNamesAlone) {
    TempTree tree;
    tree.Copy(Fixture("packed1.lzh"), "in/A.LZH");
    // G*.TXT has to match guide.txt, so case is ignored. Members come out in archive order, not in
    // the order of the patterns, and the entry with the empty name matches none of the three.
    RunResult r = RunTavorn({"-a", "-p", "in", "G*.TXT", "*.TEXT", "README.*"}, InDir(tree.Root()));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    // LongFileName.Text matches *.TEXT: a level-1 name is matched whole.
    EXPECT_EQ(r.out, "IN\\A.LZH\nreadme.txt\nLongFileName.Text\nguide.txt\n");
}

TEST(LhaArchive, PaddedLevelTwoHeaderIsFollowedToTheNextMember) {
    TempTree tree;
    tree.Copy(Fixture("padded2.lzh"), "in/A.LZH");
    // The first name is 222 characters long, past the 31-column field. The line for after.txt
    // appears only if the reader steps over the whole padded header and the data of the first
    // member.
    RunResult r = RunTavorn({"-a", "in", "*.TXT"}, InDir(tree.Root()));
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, Banner() + "IN\\A.LZH:\n" +
                         Line('*', std::string(218, 'a') + ".txt", "       3  Mar-04-121   5:06a") +
                         Line('*', "after.txt", "       6  Mar-04-121   5:06a") +
                         "\n2 files found.\n");
}

// An archive made at test time from files whose times were set first.
TEST(LhaArchive, ArchiveMadeNowShowsTheFilesTimes) {
    if (Shell("command -v jlha > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "jlha is not installed";
    TempTree tree;
    tree.File("src/notes.txt", "some notes\n");
    tree.File("src/sub/deep.txt", std::string(2000, 'd'));
    // The times in UTC, the zone the archiver runs in below.
    ASSERT_EQ(Shell("TZ=UTC touch -d '2024-02-29 23:59' '" + tree.Path("src/notes.txt") +
                    "' && TZ=UTC touch -d '1999-12-31 00:01' '" + tree.Path("src/sub/deep.txt") +
                    "'"),
              0);
    tree.Dir("out");
    // One archive is made per header level from the same two files, named L0 to L2 so that the
    // expected output below can list them in level order.
    for (int level = 0; level <= 2; ++level) {
        SCOPED_TRACE(level);
        std::string archive = tree.Path("out/L" + std::to_string(level) + ".LZH");
        ASSERT_EQ(Shell("cd '" + tree.Path("src") + "' && TZ=UTC jlha c" + std::to_string(level) +
                        " '" + archive + "' notes.txt sub/deep.txt > /dev/null 2>&1"),
                  0);
    }
    // Levels 0 and 1 store a local DOS time, level 2 a Unix time. Reading in the zone the archiver
    // ran in gives the same clock time for all three.
    RunOptions options = InDir(tree.Root());
    options.env["TZ"] = "UTC";
    RunResult r = RunTavorn({"-a", "out", "*.TXT"}, options);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, "");
    // Both names fit 8.3, so level 0 shows them uncut and one string serves every level. deep.txt
    // was stored under sub, hence the '+' and the last component alone.
    std::string members = Line('*', "notes.txt", "      11  Feb-29-124  11:59p") +
                          Line('+', "deep.txt", "    2000  Dec-31-99   0:01a");
    EXPECT_EQ(r.out, Banner() + "OUT\\L0.LZH:\n" + members + "OUT\\L1.LZH:\n" + members +
                         "OUT\\L2.LZH:\n" + members + "\n6 files found.\n");
}

// lhasa's verbose listing of one archive: name, size and date of each member.
struct LhasaMember {
    std::string name;
    std::uint64_t size = 0;
    std::string month;
    int day = 0;
    int year = 0;
};

// If the pipe can't be opened or lhasa prints nothing, the result is empty, which the caller must
// treat as a failure and not as an empty archive.
std::vector<LhasaMember> LhasaList(const std::string& archive) {
    std::vector<LhasaMember> members;
    std::string listing;
    if (FILE* pipe = popen(InFixedLocale("TZ=UTC lhasa v '" + archive + "'").c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            listing.append(buffer, n);
        pclose(pipe);
    }
    // "[generic]  packed size ratio method crc Mon dd yyyy name"
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        // Only member rows start with a bracket; column titles, rulers and totals are skipped.
        if (line.rfind("[", 0) != 0)
            continue;
        std::istringstream fields(line.substr(line.find(']') + 1));
        std::string packed, ratio, method, crc;
        LhasaMember m;
        fields >> packed >> m.size >> ratio >> method >> crc >> m.month >> m.day >> m.year;
        // The name is the rest of the row, read with getline so that blanks inside it survive. The
        // blanks before it have to be dropped first.
        fields >> std::ws;
        std::getline(fields, m.name);
        members.push_back(m);
    }
    return members;
}

TEST(LhaArchive, FixturesAgreeWithLhasa) {
    if (Shell("command -v lhasa > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "lhasa is not installed";
    for (const char* file : {"packed0.lzh", "stored0.lzh", "packed1.lzh", "stored1.lzh",
                             "packed2.lzh", "stored2.lzh", "padded2.lzh"}) {
        SCOPED_TRACE(file);
        // The level digit stands just before ".lzh", five characters from the end: index 6 of the
        // 11 in "packed0.lzh".
        bool levelZero = file[std::string(file).size() - 5] == '0';
        TempTree tree;
        tree.Copy(Fixture(file), "in/A.LZH");
        // The pattern must cover the 222-character name in the padded fixture and also the empty
        // name of a directory entry, or the two counts would differ.
        RunResult r = RunTavorn({"-a", "in", std::string(300, '?')}, InDir(tree.Root()));
        std::vector<MemberLine> ours = MemberLines(r.out);
        std::vector<LhasaMember> theirs = LhasaList(Fixture(file));
        ASSERT_FALSE(theirs.empty());
        ASSERT_EQ(ours.size(), theirs.size());
        for (std::size_t i = 0; i < ours.size(); ++i) {
            const LhasaMember& t = theirs[i];
            // A directory's name ends in a slash, so its last component is empty, as in the
            // program's own listing, while the slash still calls for the mark '+'.
            std::size_t slash = t.name.rfind('/');
            std::string last = slash == std::string::npos ? t.name : t.name.substr(slash + 1);
            if (levelZero) {
                // The 8.3 cut: eight characters before the last dot, three after it.
                std::size_t dot = last.rfind('.');
                // Without a dot the base is the whole name and the extension stays empty. With
                // one, the extension keeps its dot, so four characters are taken:
                // LongFileName.Text gives LongFile and .Tex.
                std::string base = last.substr(0, dot), ext;
                if (dot != std::string::npos)
                    ext = last.substr(dot, 4);
                last = base.substr(0, 8) + ext;
            }
            EXPECT_EQ(ours[i].name, last);
            EXPECT_EQ(ours[i].mark, slash == std::string::npos ? '*' : '+');
            EXPECT_EQ(ours[i].size, t.size);
            char date[32];
            // The program's date form is rebuilt from lhasa's full year: 31 December 2013 becomes
            // Dec-31-113. Only the part before the first blank is compared, since the time of day
            // is not among the fields read from lhasa.
            std::snprintf(date, sizeof date, "%s-%02d-%02d", t.month.c_str(), t.day, t.year - 1900);
            EXPECT_EQ(ours[i].when.substr(0, ours[i].when.find(' ')), date);
        }
    }
}

} // namespace
} // namespace tavorn::test
