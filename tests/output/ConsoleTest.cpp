// The terminal-safe form of names: every control character shows as '?' on a terminal,
// printable text (valid UTF-8 included) stays as it is, and nothing changes elsewhere;
// a name in code page 437 becomes UTF-8 where the terminal shows it.  Every flush asks the
// host, whatever is buffered.
#include "output/Console.h"
#include "support/MemoryPlatform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavorn {
namespace {

struct Shown {
    const char* what;
    std::string name;
    std::string onTerminal;
};

const Shown kShown[] = {
    {"plain ASCII", "readme.txt", "readme.txt"},
    {"C0 controls and DEL", "a\x1b[31m\x07\t\x7f", "a?[31m???"},
    {"NUL", std::string("a\0b", 3), "a?b"},
    {"U+0080, first C1 control", "x\xc2\x80y", "x?y"},
    {"U+009B, CSI",
     "\xc2\x9b"
     "31m",
     "?31m"},
    {"U+009F, last C1 control", "\xc2\x9f", "?"},
    {"U+00A0, first after the C1 range", "\xc2\xa0", "\xc2\xa0"},
    {"letters in UTF-8", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac",
     "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac"},
    {"four-byte character", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    {"lone bytes 80h and 9Fh",
     "a\x80"
     "b\x9f",
     "a?b?"},
    {"lone byte 9Bh (8-bit CSI) before text",
     "\x9b"
     "2J",
     "?2J"},
    {"lone Latin-1 letter stays", "caf\xe9", "caf\xe9"},
    {"lone A0h-BFh stay", "\xa0\xbf", "\xa0\xbf"},
    {"overlong U+0000", "\xc0\x80", "\xc0?"},
    {"overlong C1 control in three bytes", "\xe0\x82\x9b", "\xe0??"},
    {"surrogate", "\xed\xa0\x80", "\xed\xa0?"},
    {"above U+10FFFF", "\xf4\x90\x80\x80", "\xf4???"},
    {"sequence cut by the end", "\xe6\x97", "\xe6?"},
    {"lead byte at the end", "ab\xc2", "ab\xc2"},
    {"lead byte before a C0 control", "\xc2\x1b", "\xc2?"},
    // The bidirectional controls reorder what follows them on the line (a name
    // "txt.exe" shown as "exe.txt"): each is one '?', as the other controls are.
    {"U+202E, right-to-left override", "a\xe2\x80\xaetxt.exe", "a?txt.exe"},
    {"U+061C, Arabic letter mark",
     "\xd8\x9c"
     "x",
     "?x"},
    {"U+200E and U+200F, the marks", "\xe2\x80\x8e\xe2\x80\x8f", "??"},
    {"U+202A to U+202D, embeddings and overrides",
     "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "????"},
    {"U+2066 to U+2069, the isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "????"},
    {"their neighbours stay",
     "\xd8\x9b\xd8\x9d\xe2\x80\x8d\xe2\x80\x90\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
     "\xd8\x9b\xd8\x9d\xe2\x80\x8d\xe2\x80\x90\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
};

TEST(ShowableName, ControlsBecomeQuestionMarksOnATerminal) {
    fuzz::MemoryPlatform platform(nullptr, 0);
    SetHost(&platform);
    for (const Shown& c : kShown) {
        SCOPED_TRACE(c.what);
        platform.terminal = true;
        EXPECT_EQ(ShowableName(c.name), c.onTerminal);
        EXPECT_EQ(ShowableErrorName(c.name), c.onTerminal);
        platform.terminal = false;
        EXPECT_EQ(ShowableName(c.name), c.name);
        EXPECT_EQ(ShowableErrorName(c.name), c.name);
    }
    SetHost(nullptr);
}

// A name in code page 437 shows as its letters on a terminal that shows UTF-8; on any
// other terminal it is filtered as bytes, as before, and elsewhere its bytes stay.
TEST(ShowableName, Cp437NamesShowAsTheirLettersWhereTheTerminalShowsUtf8) {
    struct {
        std::string name;
        std::string asLetters;
        std::string asBytes;
    } cases[] = {
        {"M\x9aLLER.TXT", "M\xc3\x9cLLER.TXT", "M?LLER.TXT"},
        {"\x81"
         "BER\xe1.TXT",
         "\xc3\xbc"
         "BER\xc3\x9f.TXT",
         "?BER\xe1.TXT"},
        {"\x1b[2J\x9b"
         "1m",
         "?[2J\xc2\xa2"
         "1m",
         "?[2J?1m"}, // controls below 80h stay '?'
    };
    fuzz::MemoryPlatform platform(nullptr, 0);
    SetHost(&platform);
    for (const auto& c : cases) {
        platform.terminal = true;
        platform.unicode = true;
        EXPECT_EQ(ShowableName(c.name, NameEncoding::kCp437), c.asLetters);
        EXPECT_EQ(ShowableName(c.name), c.asBytes) << "a UTF-8 name is never converted";
        platform.unicode = false;
        EXPECT_EQ(ShowableName(c.name, NameEncoding::kCp437), c.asBytes);
        platform.terminal = false;
        EXPECT_EQ(ShowableName(c.name, NameEncoding::kCp437), c.name);
    }
    SetHost(nullptr);
}

// Every flush reaches the host, with no bytes when nothing is buffered, so that a host
// that holds lines back for a console writes them (and reports a failed write of them)
// before an error line and before the end.
TEST(Console, EveryFlushAsksTheHostEvenWithNothingBuffered) {
    fuzz::MemoryPlatform platform(nullptr, 0);
    std::vector<std::string> writes;
    platform.writes = &writes;
    SetHost(&platform);
    WriteOut("a line\n");
    FlushOut();
    FlushOut();
    WriteErr("an error\n");
    FlushOutQuietly();
    SetHost(nullptr);
    EXPECT_EQ(writes, (std::vector<std::string>{"1:a line\n", "1:", "1:", "2:an error\n", "1:"}));
}

} // namespace
} // namespace tavorn
