// The aliases of one directory on a Windows volume: the volume's short names where they
// serve, the host rules where a volume has none (8.3 generation off) or they would
// clash, as rows of one table.
#include "platform/windows/WindowsPlatform.h"

#include <gtest/gtest.h>

#include <set>

namespace tavorn {
namespace {

struct VolumeCase {
    std::vector<std::string> longNames;
    std::vector<std::string> shortNames; // as the volume reports them; empty: none
    std::vector<std::string> aliases;    // in the order of longNames
};

TEST(WindowsAliases, VolumeShortNamesFirstTheHostRulesForTheRest) {
    std::vector<VolumeCase> cases = {
        // An 8.3 long name has no short name of its own: it serves, upper-cased.
        {{"readme.txt", "Makefile"}, {"", ""}, {"README.TXT", "MAKEFILE"}},
        // The volume's own short names, whatever their tails.
        {{"Long File Name.text", "Program Files"},
         {"LONGFI~3.TEX", "PROGRA~1"},
         {"LONGFI~3.TEX", "PROGRA~1"}},
        // 8.3 generation switched off: the same aliases as on a POSIX host.
        {{"Long File Name.text", "longfilename.text", "a.b.c"},
         {"", "", ""},
         {"LONGFI~1.TEX", "LONGFI~2.TEX", "AB~1.C"}},
        // A generated alias never takes one the volume gave another entry.
        {{"alpha beta.txt", "alphabetical.txt", "alpha gamma.txt"},
         {"ALPHAB~1.TXT", "", ""},
         {"ALPHAB~1.TXT", "ALPHAB~2.TXT", "ALPHAG~1.TXT"}},
        {{"alphabetical.txt", "alpha beta.txt"},
         {"", "ALPHAB~1.TXT"},
         {"ALPHAB~2.TXT", "ALPHAB~1.TXT"}},
        // Names that differ only in case (a case-sensitive folder): the first in byte
        // order keeps the 8.3 name, the other gets a tail.
        {{"readme.txt", "README.TXT"}, {"", ""}, {"README~1.TXT", "README.TXT"}},
        // A short name another entry's long name already shows is not taken twice.
        {{"ABC.TXT", "abc long.txt"}, {"", "ABC.TXT"}, {"ABC.TXT", "ABCLON~1.TXT"}},
        // A short name outside ASCII (an OEM code page's letter) is not shown.
        {{"caf\xc3\xa9 au lait.txt"},
         {"CAF\xc3\x89"
          "AU~1.TXT"},
         {"CAF_AU~1.TXT"}},
        // A short name that is no 8.3 name at all is not taken either.
        {{"odd name.txt"}, {"ODD NAME.TXT"}, {"ODDNAM~1.TXT"}},
    };
    for (const VolumeCase& c : cases) {
        std::vector<std::string> aliases = AssignWindowsAliases(c.longNames, c.shortNames);
        EXPECT_EQ(aliases, c.aliases) << c.longNames.front();
    }
}

TEST(WindowsAliases, ManyEntriesWithoutShortNamesStayUnique) {
    std::vector<std::string> longNames, shortNames;
    for (int i = 0; i < 3000; ++i) {
        longNames.push_back("Report for the year " + std::to_string(i) + ".document");
        // Every third entry has a short name from the volume, as on a volume whose 8.3
        // generation was switched off part way; they are of the kind the host rules make.
        std::string shortName;
        if (i % 3 == 0) {
            std::string tail = "~" + std::to_string(i / 3 + 1);
            shortName = std::string("REPORT").substr(0, 8 - tail.size()) + tail + ".DOC";
        }
        shortNames.push_back(shortName);
    }
    std::vector<std::string> aliases = AssignWindowsAliases(longNames, shortNames);
    std::set<std::string> unique(aliases.begin(), aliases.end());
    EXPECT_EQ(unique.size(), longNames.size());
    for (std::size_t i = 0; i < aliases.size(); ++i) {
        if (!shortNames[i].empty()) {
            EXPECT_EQ(aliases[i], shortNames[i]);
        }
        EXPECT_LE(aliases[i].size(), 12u) << aliases[i];
    }
}

} // namespace
} // namespace tavorn
