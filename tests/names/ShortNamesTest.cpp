// The 8.3 aliases of host names, one directory per row.
#include "names/ShortNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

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
        {{"readme.txt", "README.TXT", "ReadMe.txt"},
         {"README~2.TXT", "README.TXT", "README~1.TXT"}},
        {{"longfilename.text"}, {"LONGFI~1.TEX"}},
        {{"LONGFI~1.TEX", "longfilename.text"}, {"LONGFI~1.TEX", "LONGFI~2.TEX"}},
        // Bases of 8 and of 6 characters cut alike share their tails.
        {{"readme-8244.json", "readme.json"}, {"README~1.JSO", "README~2.JSO"}},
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
        // Sequences that are not well-formed UTF-8 count one character per byte: overlong
        // forms, surrogates, code points above U+10FFFF, a cut sequence; the largest
        // well-formed ones beside them count one.
        {{"a\xe0\x80\x80"
          "b.txt",
          "\xc0\xaf.txt", "\xf0\x80\x80\x80z", "\xe6\x97.c"},
         {"A___B~1.TXT", "__~1.TXT", "____Z~1", "__~1.C"}},
        {{"\xed\xa0\x80.c", "\xed\x9f\xbf.h", "\xef\xbf\xbf.x"}, {"___~1.C", "_~1.H", "_~1.X"}},
        {{"\xf4\x90\x80\x80.txt", "\xf4\x8f\xbf\xbf.doc", "\xf5\x80\x80\x80"},
         {"____~1.TXT", "_~1.DOC", "____~1"}},

        // The last dot found eight bytes at a time: at either end of a word, in the first
        // eight bytes read again, two in one word, a '/' (one bit off a dot) just after it.
        {{"abcdefgh./xyz", "abcdefgh.ijklm", "abcdefg.hijklmnop", "a.bcdefghijklmno",
          "ab.cd.efghijk", "a.b.cdefghij", "abcdefgh/.xyz", "abc./defghijk"},
         {"ABCDEF~1._XY", "ABCDEF~1.IJK", "ABCDEF~1.HIJ", "A~1.BCD", "ABCD~1.EFG", "AB~1.CDE",
          "ABCDEF~1.XYZ", "ABC~1._DE"}},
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

// Names not in byte order (against the contract) still get unique aliases, clean names
// claiming theirs first come, first served.
TEST(AssignShortNames, NamesOutOfOrderStayUnique) {
    EXPECT_EQ(AssignShortNames({"readme.txt", "a.txt", "readme.txt", "README.TXT"}),
              (std::vector<std::string>{"README.TXT", "A.TXT", "README~1.TXT", "README~2.TXT"}));
    EXPECT_EQ(AssignShortNames({"b", "a", "b", "a"}),
              (std::vector<std::string>{"B", "A", "B~1", "A~1"}));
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

// The alias rules written out the slow, literal way, for names of lower-case letters,
// digits, '_' and '~' with at most one dot: clean names claim their upper-cased name in
// byte order, then every other name takes the smallest n from 1 whose candidate is free.
std::vector<std::string> ReferenceAliases(const std::vector<std::string>& sorted) {
    std::vector<std::string> bases, exts, aliases(sorted.size());
    std::vector<bool> lossy;
    for (const std::string& name : sorted) {
        std::size_t dot = name.find('.');
        std::string base = name.substr(0, dot);
        std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
        lossy.push_back(base.size() > 8 || ext.size() > 3);
        for (std::string* piece : {&base, &ext})
            for (char& c : *piece)
                c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        bases.push_back(base.substr(0, 8));
        exts.push_back(ext.substr(0, 3));
    }
    std::unordered_set<std::string> taken;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        std::string clean = bases[i] + (exts[i].empty() ? "" : "." + exts[i]);
        if (!lossy[i] && taken.insert(clean).second)
            aliases[i] = clean;
    }
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        if (!aliases[i].empty())
            continue;
        for (unsigned long n = 1;; ++n) {
            std::string tail = "~" + std::to_string(n);
            std::string candidate =
                bases[i].substr(0, 8 - tail.size()) + tail + (exts[i].empty() ? "" : "." + exts[i]);
            if (taken.insert(candidate).second) {
                aliases[i] = candidate;
                break;
            }
        }
    }
    return aliases;
}

// `count` random names of the shapes that share long prefixes: session files, millisecond
// time stamps, camera names, short bases with long extensions, and clean names that look
// like numeric tails and take their places first; sorted, without repeats.
std::vector<std::string> SimilarNames(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    auto digits = [&](int n) {
        std::string text;
        for (int k = 0; k < n; ++k)
            text += static_cast<char>('0' + random() % 10);
        return text;
    };
    std::vector<std::string> names;
    while (names.size() < count) {
        switch (random() % 7) {
        case 6:
            // Bases of six and of more characters that are cut alike, one extension cut.
            names.push_back("readme" + (random() % 2 ? "-" + digits(1 + random() % 4) : "") +
                            (random() % 2 ? ".json" : ".js"));
            break;
        case 0: {
            std::string name = "sess_";
            for (int k = random() % 27; k > 0; --k)
                name += "ab0"[random() % 3];
            names.push_back(name);
            break;
        }
        case 1:
            names.push_back("17000" + digits(8) + ".jpg");
            break;
        case 2:
            names.push_back("2019060" + digits(1) + "_" + digits(6) + ".jpeg");
            break;
        case 3:
            names.push_back(std::string(1 + random() % 3, 'x') + digits(random() % 2) + ".text");
            break;
        case 4:
            names.push_back(std::string("sess_") + "ab0"[random() % 3] + "~" + digits(1));
            break;
        default: {
            // The clean forms of the tails that time stamps get at widths 1, 2 and 3.
            const char* const stems[] = {"17000", "17000~", "1700~"};
            unsigned width = random() % 3;
            names.push_back(stems[width] + digits(width == 0 ? 1 : 0) + (width == 0 ? "~" : "") +
                            digits(width == 0 ? 1 : width + 1) + ".jpg");
            break;
        }
        }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

TEST(AssignShortNames, SharedPrefixesGetTheSmallestFreeTail) {
    for (unsigned seed : {1u, 2u, 3u}) {
        std::vector<std::string> names = SimilarNames(6000, seed);
        EXPECT_EQ(AssignShortNames(names), ReferenceAliases(names)) << "seed " << seed;
    }
}

// More clean names with a capital than the first table of claims holds (131,072): it
// doubles on the way, and the names after that, which clash with claims made before and
// after the doubling, must still find them taken.
TEST(AssignShortNames, ClaimsOutgrowingTheFirstTableStayTaken) {
    std::vector<std::string> names;
    char name[16];
    for (unsigned i = 0; i < 140000; ++i) {
        std::snprintf(name, sizeof name, "A%06u", i);
        names.push_back(name);
    }
    for (unsigned i = 0; i < 140000; i += 997) {
        std::snprintf(name, sizeof name, "a%06u", i);
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(AssignShortNames(names), ReferenceAliases(names));
}

// `count` random names whose first six characters differ only in the case of a letter or
// in the sixth: byte order interleaves tail classes that share their narrower widths, and
// among them are clean names, clean names that clash once upper-cased, and clean names
// with a tail that an earlier lossy name would otherwise take; sorted, without repeats.
std::vector<std::string> InterleavedNames(std::size_t count, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::string> names;
    while (names.size() < count) {
        std::string name;
        for (char c : std::string("abcde"))
            name += random() % 2 ? c : static_cast<char>(c - 'a' + 'A');
        if (random() % 8 == 0) {
            // ABCDE~12 or ABCDEF~3: the tails of the classes at widths 2 and 1.
            name += random() % 2 ? "~" + std::to_string(10 + random() % 90)
                                 : std::string("F~") + static_cast<char>('1' + random() % 9);
        } else {
            name += "fgFG"[random() % 4];
            for (int k = random() % 4; k > 0; --k)
                name += static_cast<char>('0' + random() % 10);
        }
        if (random() % 2)
            name += random() % 2 ? ".txt" : ".text";
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

TEST(AssignShortNames, InterleavedClassesGetTheSmallestFreeTail) {
    for (unsigned seed : {1u, 2u, 3u}) {
        for (std::size_t count : {300u, 5000u}) {
            std::vector<std::string> names = InterleavedNames(count, seed);
            EXPECT_EQ(AssignShortNames(names), ReferenceAliases(names))
                << "seed " << seed << ", " << count << " names";
        }
    }
}

// Tails of seven digits leave nothing of the base; without an extension their class is
// told only by its width, and it must still count like any other, also when a name of
// another class comes between two of its names.
TEST(AssignShortNames, TailsThatLeaveNoBaseStayUnique) {
    // 999,999 names take the tails of one to six digits, the last two those of seven.
    const std::size_t count = 1000001;
    const std::size_t length = 14;
    std::vector<char> store(count * length + 1);
    std::vector<std::string_view> names;
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(&store[i * length], length + 1, "abcdefg%07zu", i);
        names.emplace_back(&store[i * length], length);
    }
    const std::string between = "abcdefg0999999.x";
    names.insert(names.end() - 1, between);
    std::vector<AliasText> aliases(names.size());
    AssignShortNames(names.data(), names.size(), aliases.data());
    auto text = [&](std::size_t i) { return std::string(aliases[i].text, aliases[i].length); };
    const std::size_t last = names.size() - 1;
    EXPECT_EQ(text(0), "ABCDEF~1");
    EXPECT_EQ(text(last - 3), "A~999999");
    EXPECT_EQ(text(last - 2), "~1000000");
    EXPECT_EQ(text(last - 1), "ABCDEF~1.X");
    EXPECT_EQ(text(last), "~1000001");
}

// Directories of 100,000 names that differ only beyond the sixth character: each name
// must cost about one probe, not one per name before it.
TEST(AssignShortNames, ManyNamesSharingAPrefixAreQuick) {
    std::mt19937 random(7);
    std::vector<std::vector<std::string>> shapes(3);
    for (int i = 0; i < 100000; ++i) {
        std::string session = "sess_";
        for (int k = 0; k < 26; ++k)
            session += "abcdefghijklmnopqrstuvwxyz0123456789"[random() % 36];
        shapes[0].push_back(session);
        shapes[1].push_back(std::to_string(1700000000000ull + random() % 31536000000ull) + ".jpg");
        char camera[32];
        std::snprintf(camera, sizeof camera, "2019%02u%02u_%06u.jpg",
                      static_cast<unsigned>(1 + random() % 12),
                      static_cast<unsigned>(1 + random() % 28),
                      static_cast<unsigned>(random() % 240000));
        shapes[2].push_back(camera);
    }
    for (std::vector<std::string>& names : shapes) {
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        auto start = std::chrono::steady_clock::now();
        std::vector<std::string> aliases = AssignShortNames(names);
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 2.0) << names[0];
        std::sort(aliases.begin(), aliases.end());
        EXPECT_EQ(std::adjacent_find(aliases.begin(), aliases.end()), aliases.end()) << names[0];
    }
}

} // namespace
} // namespace tavorn
