// The Windows layer's text rules: paths split as DOS writes them, the long form of long
// paths, text as it is written to the console, and DOS time words from file times.
#include "names/Utf8Sequence.h"
#include "platform/windows/WindowsPlatform.h"
#include "support/windows/LocalFileTime.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace tavorn {
namespace {

TEST(WindowsPaths, SplitIntoAnchorAndComponents) {
    struct {
        std::string path;
        bool ok;
        std::string anchor;
        std::vector<std::string> parts;
    } cases[] = {
        {"C:\\GAMES\\DOOM", true, "C:\\", {"GAMES", "DOOM"}},
        {"d:/games//doom/", true, "D:\\", {"games", "doom"}},
        {"T:", true, "T:", {}},
        {"t:sub\\x", true, "T:", {"sub", "x"}},
        {"\\X", true, "\\", {"X"}},
        {"src\\..\\.", true, "", {"src", "..", "."}},
        {"1:\\X", false, "", {}},
        {"\\\\?\\t:\\src\\a.b", true, "\\\\?\\T:\\", {"src", "a.b"}},
        {"\\\\?\\T:", true, "\\\\?\\T:\\", {}},
        {"\\\\?\\C:\\a/b", true, "\\\\?\\C:\\", {"a/b"}}, // no slashes in the long form
        {"\\\\?\\unc\\Server\\share\\dir", true, "\\\\?\\UNC\\Server\\share\\", {"dir"}},
        {"\\\\server\\share\\dir\\x", true, "\\\\server\\share\\", {"dir", "x"}},
        {"//server/share", true, "\\\\server\\share\\", {}},
        {"\\\\server", false, "", {}},
        {"\\\\server\\", false, "", {}},
        {"\\\\?\\UNC\\server", false, "", {}},
        {"\\\\?\\Volume{1}\\x", false, "", {}},
    };
    for (const auto& c : cases) {
        std::string anchor;
        std::vector<std::string> parts;
        EXPECT_EQ(SplitWindowsPath(c.path, anchor, parts), c.ok) << c.path;
        if (!c.ok)
            continue;
        EXPECT_EQ(anchor, c.anchor) << c.path;
        EXPECT_EQ(parts, c.parts) << c.path;
    }
}

TEST(WindowsPaths, LongPathsAndNamesEndingInADotOrBlankGetTheLongForm) {
    std::wstring deep(300, L'x');
    struct {
        std::wstring path;
        std::wstring system;
    } cases[] = {
        {L"C:\\short", L"C:\\short"},
        {L"C:\\" + deep, L"\\\\?\\C:\\" + deep},
        {L"\\\\server\\share\\" + deep, L"\\\\?\\UNC\\server\\share\\" + deep},
        {L"\\\\?\\C:\\" + deep, L"\\\\?\\C:\\" + deep},
        // Names the plain form would change, at any length.
        {L"C:\\arc\\x.zip.", L"\\\\?\\C:\\arc\\x.zip."},
        {L"C:\\dir.\\x", L"\\\\?\\C:\\dir.\\x"},
        {L"C:\\blank \\*", L"\\\\?\\C:\\blank \\*"},
        {L"\\\\server\\share\\x.", L"\\\\?\\UNC\\server\\share\\x."},
        {L"C:\\.\\a\\..\\b.c", L"C:\\.\\a\\..\\b.c"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemPath(c.path), c.system) << c.path.size();
}

TEST(WindowsCommandLine, SplitAsTheCRuntimeSplits) {
    struct {
        std::wstring line;
        std::vector<std::wstring> words;
    } cases[] = {
        {L"tavorn.exe -p c:\\ *.*", {L"tavorn.exe", L"-p", L"c:\\", L"*.*"}},
        {L"\"C:\\Program Files\\tavorn.exe\" x", {L"C:\\Program Files\\tavorn.exe", L"x"}},
        {L"t \"my dir\\\\\" *.TXT", {L"t", L"my dir\\", L"*.TXT"}}, // 2n backslashes, quote
        {L"t a\\\"b  \t c\\\\\\\"d", {L"t", L"a\"b", L"c\\\"d"}},   // 2n+1: a quote
        {L"t a\\\\b\\ \"\"", {L"t", L"a\\\\b\\", L""}},             // backslashes alone
        {L"t \"a\"\"b\" c\"d e\"f", {L"t", L"a\"b", L"cd ef"}},     // two quotes inside quotes
        {L"t \xff0f\x30bd\x30d5\x30c8 \x65e5\x672c",
         {L"t", L"\xff0f\x30bd\x30d5\x30c8", L"\x65e5\x672c"}},
        {L"\"a b\"c d", {L"a bc", L"d"}}, // the name: no escapes
        {L"t   ", {L"t"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitCommandLine(c.line.c_str()), c.words) << c.line.size();
}

// The console is written in UTF-16: every UTF-8 character reaches it as itself, whatever
// the console's code page (the letters of a code page 437 name included, which the
// program has made UTF-8), a byte outside UTF-8 as '?', a line end as "\r\n".  The text
// goes through a small buffer: a character is never split between two writes.
TEST(WindowsConsole, Utf8TextReachesTheConsoleAsItsCharacters) {
    struct {
        std::string text;
        std::wstring console;
    } cases[] = {
        {"plain ascii\n", L"plain ascii\r\n"},
        {"M\xc3\x9cLLER.TXT", L"M\u00dcLLER.TXT"},     // MÜLLER.TXT from CP437
        {"\xe2\x94\x80\xe2\x96\x91", L"\u2500\u2591"}, // box drawing
        {"\xe6\x97\xa5\xe6\x9c\xac.txt", L"\u65e5\u672c.txt"},
        {"\xf0\x9f\x98\x80!", L"\xd83d\xde00!"}, // a surrogate pair
        {"caf\xe9.txt", L"caf?.txt"},            // Latin-1, not UTF-8
        {"\xe6\x97\xa5\xe6\x97", L"\u65e5??"},   // a cut sequence
        {"\xff\xfe\n\n", L"??\r\n\r\n"},
    };
    for (const auto& c : cases)
        for (std::size_t room : {std::size_t{4}, std::size_t{5}, std::size_t{64}}) {
            std::wstring written;
            std::size_t at = 0;
            wchar_t buffer[64];
            while (at < c.text.size()) {
                std::size_t n = WidenForConsole(c.text.data(), c.text.size(), at, buffer, room);
                ASSERT_GT(n, 0u) << c.text;
                ASSERT_LE(n, room);
                written.append(buffer, n);
            }
            EXPECT_TRUE(written == c.console) << c.text << " in pieces of " << room;
        }
}

// System messages are asked for in UTF-16 and handed on in UTF-8, the text the
// console write expects; none is empty, and the closing period and line end are gone.
TEST(WindowsConsole, SystemMessagesComeAsUtf8) {
    for (unsigned long code : {2ul, 5ul, 32ul, 112ul, 0x7fffffeul}) {
        std::string message = SystemMessage(code);
        ASSERT_FALSE(message.empty()) << code;
        EXPECT_NE(message.back(), '.') << message;
        EXPECT_NE(message.back(), '\n') << message;
        for (std::size_t at = 0; at < message.size();) {
            std::size_t length = static_cast<unsigned char>(message[at]) < 0x80
                                     ? 1
                                     : Utf8SequenceLength(message.data() + at, message.size() - at);
            ASSERT_GT(length, 0u) << message;
            at += length;
        }
    }
}

// The 100 ns ticks of a local time, by the system's zone rule for that date.
std::uint64_t LocalTicks(int year, int month, int day, int hour, int minute, int second) {
    FILETIME stamp = {};
    EXPECT_TRUE(test::LocalFileTime(year, month, day, hour, minute, second, stamp));
    return (static_cast<std::uint64_t>(stamp.dwHighDateTime) << 32) | stamp.dwLowDateTime;
}

TEST(WindowsTimes, LastWriteTimesPackIntoDosWordsClamped) {
    struct {
        std::uint64_t ticks;
        std::uint16_t date, time;
    } cases[] = {
        {LocalTicks(1993, 6, 10, 21, 5, 30), (13 << 9) | (6 << 5) | 10, (21 << 11) | (5 << 5) | 15},
        {LocalTicks(2021, 3, 4, 5, 6, 59), (41 << 9) | (3 << 5) | 4, (5 << 11) | (6 << 5) | 29},
        {LocalTicks(1980, 1, 1, 0, 0, 0), (0 << 9) | (1 << 5) | 1, 0},
        {LocalTicks(1979, 12, 31, 23, 59, 59), (0 << 9) | (1 << 5) | 1, 0}, // before DOS
        {0, (0 << 9) | (1 << 5) | 1, 0},                                    // 1601
        {LocalTicks(2108, 1, 1, 0, 0, 0), (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29},
        {~0ull, (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29}, // no date at all
    };
    for (const auto& c : cases) {
        std::uint16_t date = 0, time = 0;
        PackDosTime(c.ticks, date, time);
        EXPECT_EQ(date, c.date) << c.ticks;
        EXPECT_EQ(time, c.time) << c.ticks;
    }
}

TEST(WindowsTimes, TzValuesGetTheirZoneOrAreKnownNotToHaveOne) {
    struct {
        const char* tz;
        ZoneRule::Kind kind;
        bool known;
        int offsetMinutes;
        std::wstring windowsZone;
    } cases[] = {
        {nullptr, ZoneRule::kSystem, true, 0, L""},
        {"", ZoneRule::kSystem, true, 0, L""},
        {"EST5EDT", ZoneRule::kCLibrary, true, 0, L""},
        {"JST-9", ZoneRule::kCLibrary, true, 0, L""},
        {"PST+8:30:15PDT", ZoneRule::kCLibrary, true, 0, L""},
        {"America/New_York", ZoneRule::kWindowsZone, true, 0, L"Eastern Standard Time"},
        {":Europe/Berlin", ZoneRule::kWindowsZone, true, 0, L"W. Europe Standard Time"},
        {"Asia/Tokyo", ZoneRule::kWindowsZone, true, 0, L"Tokyo Standard Time"},
        {"Australia/Sydney", ZoneRule::kWindowsZone, true, 0, L"AUS Eastern Standard Time"},
        {"UTC", ZoneRule::kFixed, true, 0, L""},
        {"Etc/UTC", ZoneRule::kFixed, true, 0, L""},
        {"Etc/GMT+5", ZoneRule::kFixed, true, -300, L""}, // west of UTC
        {"Etc/GMT-14", ZoneRule::kFixed, true, 840, L""},
        {"Etc/GMT+13", ZoneRule::kSystem, false, 0, L""},
        {"CET", ZoneRule::kWindowsZone, true, 0, L"W. Europe Standard Time"},
        {"HST", ZoneRule::kFixed, true, -600, L""},
        {"Mars/Olympus_Mons", ZoneRule::kSystem, false, 0, L""},
        {"CET-1CEST,M3.5.0,M10.5.0/3", ZoneRule::kSystem, false, 0, L""}, // POSIX rules
        {"america/new_york", ZoneRule::kSystem, false, 0, L""},           // names are exact
    };
    for (const auto& c : cases) {
        ZoneRule rule = ZoneRuleFor(c.tz);
        const char* shown = c.tz ? c.tz : "(not set)";
        EXPECT_EQ(rule.kind, c.kind) << shown;
        EXPECT_EQ(rule.known, c.known) << shown;
        EXPECT_EQ(rule.offsetMinutes, c.offsetMinutes) << shown;
        EXPECT_EQ(rule.windowsZone, c.windowsZone) << shown;
    }
}

TEST(WindowsTimes, NamesOfTheTableAreThoseCldrMaps) {
    // Names once missing, each with the Windows zone CLDR's windowsZones gives it.
    struct {
        const char* tz;
        const wchar_t* windowsZone;
    } cases[] = {
        {"America/Chihuahua", L"Central Standard Time (Mexico)"}, // on -06 since 2022
        {"America/Ojinaga", L"Central Standard Time"},
        {"America/Indiana/Knox", L"Central Standard Time"},
        {"America/Kentucky/Louisville", L"Eastern Standard Time"},
        {"America/Louisville", L"Eastern Standard Time"},
        {"Europe/Ulyanovsk", L"Astrakhan Standard Time"},
        {"America/Scoresbysund", L"Azores Standard Time"},
        {"Pacific/Kanton", L"UTC+13"},
        {"Pacific/Enderbury", L"UTC+13"}, // Kanton's old name
    };
    for (const auto& c : cases) {
        ZoneRule rule = ZoneRuleFor(c.tz);
        EXPECT_EQ(rule.kind, ZoneRule::kWindowsZone) << c.tz;
        EXPECT_TRUE(rule.known) << c.tz;
        EXPECT_EQ(rule.windowsZone, c.windowsZone) << c.tz;
    }
}

} // namespace
} // namespace tavorn
