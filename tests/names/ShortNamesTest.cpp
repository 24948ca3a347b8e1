// The 8.3 aliases of host names, one directory per row.
#include "names/ShortNames.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tavorn {
namespace {

struct AliasCase {
    std::vector<std::string> hostNames;
    std::vector<std::string> aliases; // in the order of hostNames
};

// Aliases are assigned over the names in byte order; the table lists them as a person
// would, so sort a copy and map back.
std::vector<std::string> AliasesFor(const std::vector<std::string>& names) {
    std::vector<std::string> sorted(names);
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> aliases = AssignShortNames(sorted);
    std::vector<std::string> result;
    for (const std::string& n : names)
        result.push_back(aliases[std::find(sorted.begin(), sorted.end(), n) - sorted.begin()]);
    return result;
}

TEST(AssignShortNames, MakesUniqueDeterministicAliases) {
    std::vector<AliasCase> cases = {
        {{"readme.txt"}, {"README.TXT"}},
        {{"readme.txt", "README.TXT", "ReadMe.txt"}, {"README~2.TXT", "README.TXT", "README~1.TXT"}},
        {{"longfilename.text"}, {"LONGFI~1.TEX"}},
        {{"LONGFI~1.TEX", "longfilename.text"}, {"LONGFI~1.TEX", "LONGFI~2.TEX"}},
        {{"a.b.c"}, {"AB~1.C"}},
        {{".bashrc", ".git", ".profile.bak"}, {"BASHRC~1", "GIT~1", "PROFIL~1.BAK"}},
        {{"my documents"}, {"MYDOCU~1"}},
        {{"file+name.txt", "a[1].txt", "a=b.txt"}, {"FILE_N~1.TXT", "A_1_~1.TXT", "A_B~1.TXT"}},
        {{"caf\xc3\xa9.txt"}, {"CAF_~1.TXT"}},
        {{"\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt"}, {"___~1.TXT"}},
        {{"name.", "trail ", "  x.txt"}, {"NAME~1", "TRAIL~1", "X~1.TXT"}},
        {{"x.tar.gz", "notes.zipper"}, {"XTAR~1.GZ", "NOTES~1.ZIP"}},
        {{"x.c++", "what?.txt", "...", "~"}, {"X~1.C__", "WHAT_~1.TXT", "_~1", "~"}},
        {{"ABCDEFGHI", "abcdefgh.ijk", "1234567890.txt"},
         {"ABCDEF~1", "ABCDEFGH.IJK", "123456~1.TXT"}},
        {{"Makefile", "makefile"}, {"MAKEFILE", "MAKEFI~1"}},
        {{"src", "Src", "SRC~1"}, {"SRC~2", "SRC", "SRC~1"}},
        {{"bad\x01name\x7f.txt", "\xff\xfe.bin"}, {"BAD_NA~1.TXT", "__~1.BIN"}},
    };
    AliasCase numbered;
    for (int i = 1; i <= 12; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "LongFileName%02d.txt", i);
        numbered.hostNames.push_back(name);
        std::snprintf(name, sizeof name, i < 10 ? "LONGFI~%d.TXT" : "LONGF~%d.TXT", i);
        numbered.aliases.push_back(name);
    }
    cases.push_back(numbered);
    for (const AliasCase& c : cases)
        EXPECT_EQ(AliasesFor(c.hostNames), c.aliases) << c.hostNames[0];
}

TEST(AssignShortNames, ManySimilarNamesStayUniqueAndPureAscii) {
    std::vector<std::string> names;
    for (int i = 0; i < 50000; ++i)
        names.push_back("similar name " + std::to_string(i) + ".data");
    std::sort(names.begin(), names.end());
    std::vector<std::string> aliases = AssignShortNames(names);
    std::vector<std::string> sorted(aliases);
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
    for (const std::string& a : aliases) {
        ASSERT_LE(a.size(), 12u);
        for (char c : a)
            ASSERT_TRUE(c > 0x20 && c < 0x7f) << a;
    }
}

} // namespace
} // namespace tavorn
