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

TEST(WindowsPaths, LongPathsGetTheLongForm) {
    std::wstring deep(300, L'x');
    struct {
        std::wstring path;
        std::wstring system;
    } cases[] = {
        {L"C:\\short", L"C:\\short"},
        {L"C:\\" + deep, L"\\\\?\\C:\\" + deep},
        {L"\\\\server\\share\\" + deep, L"\\\\?\\UNC\\server\\share\\" + deep},
        {L"\\\\?\\C:\\" + deep, L"\\\\?\\C:\\" + deep},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemPath(c.path), c.system) << c.path.size();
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
        {"M\xc3\x9cLLER.TXT", L"M\u00dcLLER.TXT"},                 // MÜLLER.TXT from CP437
        {"\xe2\x94\x80\xe2\x96\x91", L"\u2500\u2591"},               // box drawing
        {"\xe6\x97\xa5\xe6\x9c\xac.txt", L"\u65e5\u672c.txt"},
        {"\xf0\x9f\x98\x80!", L"\xd83d\xde00!"},                     // a surrogate pair
        {"caf\xe9.txt", L"caf?.txt"},                                 // Latin-1, not UTF-8
        {"\xe6\x97\xa5\xe6\x97", L"\u65e5??"},                       // a cut sequence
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
                                     ? 1 : Utf8SequenceLength(message.data() + at, message.size() - at);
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
        {LocalTicks(1979, 12, 31, 23, 59, 59), (0 << 9) | (1 << 5) | 1, 0},   // before DOS
        {0, (0 << 9) | (1 << 5) | 1, 0},                                     // 1601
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

} // namespace
} // namespace tavorn
