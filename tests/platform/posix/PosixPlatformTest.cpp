// How the POSIX host looks to the program: paths, the drive, and time stamps.
#include "platform/posix/PosixPlatform.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

namespace tavorn {
namespace {

using test::TempTree;

// Each row gives a path and its expected outcome. Either slash separates components, doubled ones
// count as one, and a trailing one is ignored. The alias and the host name both lead to an entry,
// but LONGFI~2.TEX fails because the directory has a single name of that alias class. An empty
// path fails too, while a lone backslash is the root directory.
TEST(PosixPaths, ComponentsMatchAliasOrHostNameIgnoringCase) {
    TempTree tree;
    tree.File("Src/Sub Dir/file.txt", "x");
    tree.File("Src/longfilename.text", "y");
    PosixPlatform host;
    // Starts with the drive and a backslash: substr(2) drops "C:" to put another drive in front,
    // and substr(3) drops the backslash too. The row with three ".." relies on the parent of the
    // root being the root itself.
    std::string root = test::DosPath(tree.Root());
    struct {
        std::string path;
        int result;
        // Compared only when result is 0, so the 0 in failing rows is never looked at.
        std::uint8_t attrib;
    } cases[] = {
        {root + "\\SRC", 0, kAttrDirectory},
        {root + "\\src", 0, kAttrDirectory},
        {root + "\\SRC\\SUBDIR~1", 0, kAttrDirectory},
        {root + "\\Src\\sub dir", 0, kAttrDirectory},
        {root + "/src/SUB DIR/", 0, kAttrDirectory},
        {root + "\\\\src\\\\subdir~1\\FILE.TXT", 0, kAttrArchive},
        {root + "\\SRC\\LONGFI~1.TEX", 0, kAttrArchive},
        {root + "\\SRC\\LONGFILENAME.TEXT", 0, kAttrArchive},
        {root + "\\SRC\\.\\SUBDIR~1\\..\\LONGFI~1.TEX", 0, kAttrArchive},
        {root + "\\SRC\\NOSUCH", -1, 0},
        {root + "\\SRC\\LONGFI~2.TEX", -1, 0},
        {"D:" + root.substr(2) + "\\SRC", -1, 0},
        {"C:\\..\\..\\..\\" + root.substr(3) + "\\SRC", 0, kAttrDirectory},
        {"\\", 0, kAttrDirectory},
        {"C:\\", 0, kAttrDirectory},
        {"", -1, 0},
    };
    for (const auto& c : cases) {
        // With all bits set beforehand, a call that succeeded without storing anything would match
        // no row, since each expects just one of the two bits.
        std::uint8_t attrib = 0xFF;
        EXPECT_EQ(host.GetAttributes(c.path, attrib), c.result) << c.path;
        if (c.result == 0) {
            EXPECT_EQ(attrib & (kAttrDirectory | kAttrArchive), c.attrib) << c.path;
        }
    }
}

TEST(PosixPaths, RelativePathsStartAtTheWorkingDirectory) {
    TempTree tree;
    tree.File("Work/Data/a.txt");
    // With a null buffer getcwd allocates the string itself, hence the free at the end.
    char* old = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(tree.Path("Work").c_str()), 0);
    PosixPlatform host;
    std::uint8_t attrib = 0;
    EXPECT_EQ(host.GetAttributes("DATA", attrib), 0);
    // No backslash follows the drive, so the path starts at the working directory and not at the
    // root of C.
    EXPECT_EQ(host.GetAttributes("C:DATA\\A.TXT", attrib), 0);
    EXPECT_EQ(host.GetAttributes("..\\WORK\\DATA", attrib), 0);
    EXPECT_EQ(host.GetAttributes("DATA\\B.TXT", attrib), -1);
    // The working directory belongs to the whole process, so tests run later in it would otherwise
    // start from here.
    ASSERT_EQ(chdir(old), 0);
    free(old);
}

// The character set of the terminal's locale, decided as the C library decides it: the
// first of LC_ALL, LC_CTYPE and LANG that is set and not empty, its codeset compared
// without case and punctuation.
TEST(PosixConsole, UnicodeTerminalFromTheLocaleVariables) {
    // The values are passed as arguments, with nullptr for an unset variable, so the test leaves
    // the environment alone.
    struct {
        const char* lcAll;
        const char* lcCtype;
        const char* lang;
        bool utf8;
    } cases[] = {
        {nullptr, nullptr, nullptr, false},
        {nullptr, nullptr, "C.UTF-8", true},
        {nullptr, nullptr, "en_US.utf8", true},
        {nullptr, nullptr, "de_DE.UTF-8@euro", true},
        {nullptr, nullptr, "de_DE@euro", false},
        {nullptr, nullptr, "en_US.ISO-8859-1", false},
        {nullptr, nullptr, "C", false},
        {nullptr, nullptr, "POSIX", false},
        {nullptr, "UTF-8", nullptr, true},  // the macOS form, a codeset alone
        {nullptr, "C", "C.UTF-8", false},   // LC_CTYPE before LANG
        {"C", "C.UTF-8", "C.UTF-8", false}, // LC_ALL before both
        {"en_GB.UTF-8", "C", "C", true},
        {"", "C.UTF-8", "C", true}, // an empty value counts as unset
        {"", "", "ja_JP.eucJP", false},
        {nullptr, nullptr, "ja_JP.UTF8", true},
    };
    // Streaming a null char pointer is not allowed, so an unset variable prints as "-".
    for (const auto& c : cases)
        EXPECT_EQ(LocaleIsUtf8(c.lcAll, c.lcCtype, c.lang), c.utf8)
            << (c.lcAll ? c.lcAll : "-") << " " << (c.lcCtype ? c.lcCtype : "-") << " "
            << (c.lang ? c.lang : "-");
}

// The two calls number drives differently: CurrentDrive counts from 0, so C is 2, while
// DriveExists counts from 1, so C is 3 and 2 must fail.
TEST(PosixDrives, OnlyDriveCExistsAndIsCurrent) {
    PosixPlatform host;
    EXPECT_EQ(host.CurrentDrive(), 2);
    for (int drive : {0, 1, 2, 4, 26, -47 & 0xFF, 255})
        EXPECT_EQ(host.DriveExists(drive), -1) << drive;
    EXPECT_EQ(host.DriveExists(3), 0);
}

// The date word holds the year since 1980 from bit 9, the month from bit 5 and the day; the time
// word holds hours from bit 11, minutes from bit 5 and seconds halved. Seven year bits end at 127,
// the year 2107, so later times become its last moment, where second 59 is stored as 29. Times
// before 1980 become its first midnight.
TEST(PosixTimes, ModificationTimesPackIntoDosWordsClamped) {
    struct {
        // Seconds since 1970, possibly negative. The largest value lies in a year too big for the
        // C library's int year field, and still has to clamp like any other late time.
        long long seconds;
        std::uint16_t date, time;
    } cases[] = {
        {test::LocalTime(1993, 6, 10, 21, 5), (13 << 9) | (6 << 5) | 10, (21 << 11) | (5 << 5)},
        {test::LocalTime(1980, 1, 1, 0, 0), (0 << 9) | (1 << 5) | 1, 0},
        {0, (0 << 9) | (1 << 5) | 1, 0},
        {-100000, (0 << 9) | (1 << 5) | 1, 0},
        {test::LocalTime(2107, 12, 31, 23, 59) + 59, (127 << 9) | (12 << 5) | 31,
         (23 << 11) | (59 << 5) | 29},
        {test::LocalTime(2300, 1, 1, 0, 0), (127 << 9) | (12 << 5) | 31,
         (23 << 11) | (59 << 5) | 29},
        {9223372036854775807LL, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
    };
    for (const auto& c : cases) {
        std::uint16_t date = 0, time = 0;
        PackDosTime(c.seconds, date, time);
        EXPECT_EQ(date, c.date) << c.seconds;
        EXPECT_EQ(time, c.time) << c.seconds;
    }
}

// Years count from 1900 and months from 1, so 206 is 2106. The flag true asks for UTC, which makes
// the expected hours hold in any time zone.
TEST(PosixTimes, ArchiveStampsBreakDownAsUtcPastTheYear2038) {
    PosixPlatform host;
    CalendarTime t;
    ASSERT_EQ(host.BreakDownTime(0, true, t), 0);
    EXPECT_EQ(t.year, 70);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.hour, 0);
    EXPECT_EQ(t.minute, 0);
    // The largest unsigned 32-bit stamp; read as a signed number it would be -1, a second before
    // 1970.
    ASSERT_EQ(host.BreakDownTime(0xFFFFFFFFu, true, t), 0); // 2106-02-07 06:28:15
    EXPECT_EQ(t.year, 206);
    EXPECT_EQ(t.month, 2);
    EXPECT_EQ(t.day, 7);
    EXPECT_EQ(t.hour, 6);
    EXPECT_EQ(t.minute, 28);
}

} // namespace
} // namespace tavorn
