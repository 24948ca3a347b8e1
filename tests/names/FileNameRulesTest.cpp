// The 8.3 split and the wildcard match, as tables.
#include "names/FileNameRules.h"

#include <gtest/gtest.h>

namespace tavorn {
namespace {

// Runs fixed inputs through the path split, the wildcard match and the ASCII upper-casing, and
// compares each result with an expected value. The split and match tests loop over local tables,
// and a failed row prints its path or its pattern and name. The tests share no state, so a new
// rule usually needs just a new row.
struct SplitCase {
    // The parts keep their marks: drive its colon, dir its last slash if the path has one, ext its
    // dot.
    std::string path, drive, dir, name, ext;
};

TEST(SplitPath, CutsPathsIntoDriveDirectoryNameAndExtension) {
    // Name is cut to 8 characters and ext to 4 with its dot, so "longfilename.text" gives
    // "longfile" and ".tex". Dots that end a path after a separator or drive belong to dir.
    const SplitCase cases[] = {
        {"DOCS/README.TXT", "", "DOCS/", "README", ".TXT"},
        {"C:\\DOS\\SYS.COM", "C:", "\\DOS\\", "SYS", ".COM"},
        {"a.b.c", "", "", "a.b", ".c"},
        {"longfilename.text", "", "", "longfile", ".tex"},
        {"TOOLONGNAME", "", "", "TOOLONGN", ""},
        {"C:FOO", "C:", "", "FOO", ""},
        {"C:", "C:", "", "", ""},
        {"\\DIR\\", "", "\\DIR\\", "", ""},
        {"..", "", "..", "", ""},
        {".", "", ".", "", ""},
        {"C:..", "C:", "..", "", ""},
        {"X/.", "", "X/.", "", ""},
        {"FOO.", "", "", "FOO", "."},
        {"FOO..", "", "", "FOO.", "."},
        {".TXT", "", "", "", ".TXT"},
        {"..TXT", "", ".", "", ".TXT"},
        {"X/..A", "", "X/.", "", ".A"},
        {"A.B/C", "", "A.B/", "C", ""},
        {"X:Y:Z", "X:", "", "Y:Z", ""},
        {"AB:CD", "", "", "AB:CD", ""},
        {"*.*", "", "", "*", ".*"},
        {"   SPACED.TXT", "", "", "SPACED", ".TXT"},
        {"", "", "", "", ""},
        {std::string(90, 'A'), "", "", "AAAAAAAA", ""},
        // Paths are held whole: a long directory part is not cut.
        {std::string(70, 'x') + "/y.z", "", std::string(70, 'x') + "/", "y", ".z"},
        {std::string(100, 'd') + "\\" + std::string(60, 'n') + ".text", "",
         std::string(100, 'd') + "\\", "nnnnnnnn", ".tex"},
    };
    for (const SplitCase& c : cases) {
        // Starting from "?" proves that SplitPath also writes the parts that are empty.
        std::string drive = "?", dir = "?", name = "?", ext = "?";
        SplitPath(c.path, drive, dir, name, ext);
        EXPECT_EQ(drive, c.drive) << c.path;
        EXPECT_EQ(dir, c.dir) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
        EXPECT_EQ(ext, c.ext) << c.path;
    }
}

struct MatchCase {
    const char* pattern;
    std::string name;
    bool match;
};

TEST(MatchName, FollowsTheWildcardRules) {
    const MatchCase cases[] = {
        {"*.*", "README", true},
        {"*.*", "README.TXT", true},
        {"*.*", "A.B.C", false},
        {"*", "README", true},
        {"*", "A.B", false},
        {"*.", "README", true},
        {"*.", "A.B", false},
        {"*.C", "X.C", true},
        {"*.C", "X.CPP", false},
        {"*.TXT", std::string(59, 'n') + ".TXT", true},
        {"*.TXT", std::string(300, 'n') + ".TXT", true},
        {"FOO", "FOO.TXT", false},
        {"FOO.", "FOO", true},
        {"FOO.*", "FOO", true},
        {"A..", "A", false},
        {"A?.TXT", "AB.TXT", true},
        {"A?.TXT", "A.TXT", false},
        {"?.C", "AB.C", false},
        {"?????", "A.TXT", true},
        {"??", "A", true},
        {"?", "AB", false},
        {"*.?", "A", true},
        {"README.TXT", "readme.txt", true},
        {"*T.C", "TEST.C", false},
        {"readme.txt", "README.TXT", false},
        {"readme.txt", "readme.txt", false},
        {"*", "", true},
        {"?", "", true},
        {"A", "", false},
    };
    // MatchName takes the name first, the reverse of the table's order, and returns 0 for a match.
    for (const MatchCase& c : cases)
        EXPECT_EQ(MatchName(c.name, c.pattern) == 0, c.match) << c.pattern << " ~ " << c.name;
}

TEST(AsciiUpper, ChangesOnlyAsciiLetters) {
    std::string text = "abc-XYZ_\xe9\xff{}";
    AsciiUpper(text);
    EXPECT_EQ(text, "ABC-XYZ_\xe9\xff{}");
    // A writable array, since the letters are changed in place; "`" and "{" are the neighbours of
    // a and z.
    char operand[] = "*.txt\xe9`{";
    AsciiUpper(operand);
    EXPECT_STREQ(operand, "*.TXT\xe9`{");
    // Every byte: only a-z move, whatever the locale would say of bytes above 7Fh.
    for (int c = 0; c < 256; ++c) {
        char byte = static_cast<char>(c);
        // The range test uses the int c, because byte may be negative above 127 where char is
        // signed.
        char expected = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : byte;
        EXPECT_EQ(AsciiUpperChar(byte), expected) << c;
    }
}

} // namespace
} // namespace tavorn
