// Which patterns can match an 8.3 alias, against MatchName itself over every alias of a
// small alphabet, and the 8.3 form the note on a long pattern proposes.
#include "names/AliasReach.h"
#include "names/FileNameRules.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tavorn {
namespace {

TEST(AliasReach, PatternsThatCanAndCannotMatchAnAlias) {
    struct {
        const char* pattern;
        int reach;
    } cases[] = {
        {"*", 0},
        {"*.*", 0},
        {"*.HTM", 0},
        {"README", 0},
        {"FOO.", 0},
        {"A*.C", 0},
        {"?X.C", 0},
        {"*.*.*", 0},
        {"????????", 0},
        {"?????????.TXT", -1},
        {"ABCDEFGH.IJK", 0},
        {"~.C__", 0},
        {"*.HTML", -1},
        {"INDEX.HTML", -1},
        {"*.TAR.GZ", -1},
        {"ABCDEFGHI", -1},
        {"A B.TXT", -1},
        {"A.B.C", -1},
        {"CAF\xC3\xA9.TXT", -1},
        {"A+B", -1},
        {"X.C++", -1},
        {"*.*.GZ", -1},
        {"A..", -1},
        {"A*.", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchesSomeAlias(c.pattern), c.reach) << c.pattern;
}

// Every alias of the letters A and B (bases of 1 to 8, extensions of 0 to 3), and
// patterns drawn from those letters, a blank (which no alias holds), '*', '?' and '.':
// a pattern reaches an alias exactly when MatchName accepts one of them.
TEST(AliasReach, AgreesWithMatchNameOverEveryAliasOfTwoLetters) {
    std::vector<std::string> aliases;
    std::vector<std::string> parts[9];
    parts[0].push_back("");
    for (int n = 1; n <= 8; ++n)
        for (const std::string& shorter : parts[n - 1])
            for (char c : {'A', 'B'})
                parts[n].push_back(shorter + c);
    for (int b = 1; b <= 8; ++b)
        for (const std::string& base : parts[b]) {
            aliases.push_back(base);
            for (int e = 1; e <= 3; ++e)
                for (const std::string& ext : parts[e])
                    aliases.push_back(base + "." + ext);
        }
    std::mt19937 random(29);
    const char letters[] = {'A', 'B', ' ', '*', '?', '.'};
    int reached = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string pattern;
        const int length = 1 + static_cast<int>(random() % 11);
        for (int k = 0; k < length; ++k)
            pattern += letters[random() % sizeof letters];
        bool some = false;
        for (const std::string& alias : aliases)
            if (MatchName(alias, pattern.c_str()) == 0) {
                some = true;
                break;
            }
        reached += some;
        ASSERT_EQ(MatchesSomeAlias(pattern), some ? 0 : -1) << "'" << pattern << "'";
    }
    // Both answers were met often.
    EXPECT_GT(reached, 300);
    EXPECT_LT(reached, 2700);
}

TEST(AliasReach, TheEightThreeFormOfALongPattern) {
    struct {
        const char* pattern;
        const char* form;
    } cases[] = {
        {"*.HTML", "*.HTM"},
        {"INDEX.HTML", "INDEX*.HTM"},
        {"*.TAR.GZ", "*.GZ"},
        {"FILE WITH SPACES.TXT", "FILEWI*.TXT"},
        {"CAF\xC3\xA9.TXT", "CAF_*.TXT"},
        {"LONGFILENAME.TEXT", "LONGFI*.TEX"},
        {"A.B.C", "AB*.C"},
        {"A+B", "A_B*"},
        {"*.HTM", ""}, // matches already
        {"*.*.GZ", "*.GZ"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AliasPattern(c.pattern), c.form) << c.pattern;
}

} // namespace
} // namespace tavorn
