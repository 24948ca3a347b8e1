// Option letters from the command line and from TAVORN, judged by their effect on
// the listing of a small tree: a file, a matching directory, a ZIP archive, a JAR
// archive (a ZIP archive that only -e opens) and a compressed TAR file (only -z opens it).
#include "output/FixedTexts.h"
#include "support/RunTavorn.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

namespace tavorn::test {
namespace {

// The flags as the output shows them.
struct Effect {
    int brief = 0, listDirs = 0, noArchive = 0, archivesOnly = 0, plain = 0, query = 0, every = 0;
    int longNames = 0, nulEnded = 0, unpacked = 0;
    bool operator==(const Effect& o) const {
        return brief == o.brief && listDirs == o.listDirs && noArchive == o.noArchive &&
               archivesOnly == o.archivesOnly && plain == o.plain && query == o.query &&
               every == o.every && longNames == o.longNames && nulEnded == o.nulEnded &&
               unpacked == o.unpacked;
    }
};

std::ostream& operator<<(std::ostream& os, const Effect& e) {
    return os << "brief=" << e.brief << " listDirs=" << e.listDirs << " noArchive=" << e.noArchive
              << " archivesOnly=" << e.archivesOnly << " plain=" << e.plain << " query=" << e.query
              << " every=" << e.every << " longNames=" << e.longNames << " nulEnded=" << e.nulEnded
              << " unpacked=" << e.unpacked;
}

class Options : public ::testing::Test {
  protected:
    void SetUp() override {
        tree.File("opt/file.txt", "file\n");
        tree.SetTime("opt/file.txt", 1993, 6, 10, 21, 5);
        tree.Dir("opt/dir.txt");
        tree.SetTime("opt/dir.txt", 1993, 6, 10, 21, 5);
        ASSERT_EQ(Shell("cd '" + tree.Path("opt") +
                        "' && python3 -c \"import zipfile; z = zipfile.ZipFile('arc.zip', 'w'); "
                        "z.writestr(zipfile.ZipInfo('member.txt', (1993, 6, 10, 21, 5, 0)), "
                        "'member'); z.close()\""),
                  0);
        ASSERT_EQ(Shell("cd '" + tree.Path("opt") +
                        "' && python3 -c \"import zipfile; z = zipfile.ZipFile('arc.jar', 'w'); "
                        "z.writestr(zipfile.ZipInfo('jarred.txt', (1993, 6, 10, 21, 5, 0)), "
                        "'jarred'); z.close()\""),
                  0);
        ASSERT_EQ(Shell("cd '" + tree.Path("opt") +
                        "' && mkdir in && echo packed > in/packed.txt && tar czf arc.tgz in"
                        " && rm -r in"),
                  0);
    }

    // Runs with `args` then "opt *.TXT" and reads the flags off the output.
    Effect Observe(const std::vector<std::string>& args, const char* tavornVar,
                   RunResult* result = nullptr) {
        RunOptions options = InDir(tree.Root());
        if (tavornVar)
            options.env["TAVORN"] = tavornVar;
        options.input = std::string(16, 'y');
        std::vector<std::string> all(args);
        all.push_back("opt");
        all.push_back("*.TXT");
        RunResult r = RunTavorn(all, options);
        Effect e;
        e.plain = r.out.rfind(texts::kBanner, 0) != 0;
        e.query = r.out.find(texts::kMorePrompt) != std::string::npos;
        // Under -l the paths are the host's: "opt/file.txt".
        e.longNames = r.out.find("opt/") != std::string::npos;
        e.nulEnded = r.out.find('\0') != std::string::npos;
        e.listDirs =
            r.out.find(e.longNames ? "opt/dir.txt/" : "OPT\\DIR.TXT\\") != std::string::npos;
        e.noArchive = r.out.find("member.txt") == std::string::npos;
        e.archivesOnly =
            !e.noArchive &&
            r.out.find(e.longNames ? "opt/file.txt" : "OPT\\FILE.TXT") == std::string::npos;
        e.brief = !e.plain && r.out.find("Jun-10-93") == std::string::npos;
        e.every = r.out.find("jarred.txt") != std::string::npos;
        e.unpacked = r.out.find("packed.txt") != std::string::npos;
        if (result)
            *result = r;
        return e;
    }

    TempTree tree;
};

struct OptionCase {
    std::vector<std::string> args;
    const char* tavornVar; // null: not set
    Effect effect;
};

Effect Flags(int brief, int listDirs, int noArchive, int archivesOnly, int plain, int query) {
    Effect e;
    e.brief = brief, e.listDirs = listDirs, e.noArchive = noArchive;
    e.archivesOnly = archivesOnly, e.plain = plain, e.query = query;
    return e;
}

// The same flags with -e in effect: the JAR archive is opened too.
Effect Every(Effect e) {
    e.every = 1;
    return e;
}

// The same flags with -l, or with -0, in effect.
Effect Long(Effect e) {
    e.longNames = 1;
    return e;
}
Effect Zero(Effect e) {
    e.nulEnded = 1;
    return e;
}
// The same flags with -z in effect: the compressed TAR file is opened.
Effect Unpacked(Effect e) {
    e.unpacked = 1;
    return e;
}

TEST_F(Options, CommandLineLettersSetTheFlags) {
    //                               brief dirs noArc arcOnly plain query
    const OptionCase cases[] = {
        {{}, nullptr, Flags(0, 0, 0, 0, 0, 0)},
        {{"-bv"}, nullptr, Flags(1, 0, 0, 0, 0, 1)},
        {{"-b", "-v"}, nullptr, Flags(1, 0, 0, 0, 0, 1)},
        {{"-a", "-d"}, nullptr, Flags(0, 1, 0, 0, 0, 0)},
        {{"-d", "-a"}, nullptr, Flags(0, 0, 0, 1, 0, 0)},
        {{"-d", "-n"}, nullptr, Flags(0, 1, 1, 0, 0, 0)},
        {{"-n", "-a"}, nullptr, Flags(0, 0, 0, 1, 0, 0)},
        {{"-a", "-n"}, nullptr, Flags(0, 0, 1, 0, 0, 0)},
        {{"-dn"}, nullptr, Flags(0, 1, 1, 0, 0, 0)},
        {{"-p"}, nullptr, Flags(0, 0, 0, 0, 1, 0)},
        {{"-pd"}, nullptr, Flags(0, 1, 0, 0, 1, 0)},
        {{"-e"}, nullptr, Every(Flags(0, 0, 0, 0, 0, 0))},
        {{"-eb"}, nullptr, Every(Flags(1, 0, 0, 0, 0, 0))},
        {{"-e", "-a"}, nullptr, Every(Flags(0, 0, 0, 1, 0, 0))},
        {{"-a", "-e"}, nullptr, Every(Flags(0, 0, 0, 1, 0, 0))},
        // -n keeps every archive shut, whatever its format.
        {{"-e", "-n"}, nullptr, Flags(0, 0, 1, 0, 0, 0)},
        {{"-n", "-e"}, nullptr, Flags(0, 0, 1, 0, 0, 0)},
        // -l names by the host's names, -0 ends lines in zero bytes and turns -p on.
        {{"-l"}, nullptr, Long(Flags(0, 0, 0, 0, 0, 0))},
        {{"-ld"}, nullptr, Long(Flags(0, 1, 0, 0, 0, 0))},
        {{"-l", "-a"}, nullptr, Long(Flags(0, 0, 0, 1, 0, 0))},
        {{"-0"}, nullptr, Zero(Flags(0, 0, 0, 0, 1, 0))},
        {{"-0", "-l"}, nullptr, Zero(Long(Flags(0, 0, 0, 0, 1, 0)))},
        // -z unpacks compressed TAR files, whatever -e says; -n keeps them shut too.
        {{"-z"}, nullptr, Unpacked(Flags(0, 0, 0, 0, 0, 0))},
        {{"-ze"}, nullptr, Unpacked(Every(Flags(0, 0, 0, 0, 0, 0)))},
        {{"-z", "-a"}, nullptr, Unpacked(Flags(0, 0, 0, 1, 0, 0))},
        {{"-z", "-n"}, nullptr, Flags(0, 0, 1, 0, 0, 0)},
        {{"-n", "-z"}, nullptr, Flags(0, 0, 1, 0, 0, 0)},
    };
    for (const OptionCase& c : cases) {
        RunResult r;
        EXPECT_EQ(Observe(c.args, c.tavornVar, &r), c.effect)
            << (c.args.empty() ? "(none)" : c.args[0]) << "\n"
            << r.out;
        EXPECT_EQ(r.exitCode, 0);
    }
}

TEST_F(Options, TavornVariableSetsTheFlagsBeforeTheCommandLine) {
    const OptionCase cases[] = {
        {{}, "", Flags(0, 0, 0, 0, 0, 0)},
        {{}, "/b/v", Flags(1, 0, 0, 0, 0, 1)},
        {{}, "/b /v", Flags(1, 0, 0, 0, 0, 1)},
        {{}, "x/by/v", Flags(1, 0, 0, 0, 0, 1)},
        {{}, "/bv", Flags(1, 0, 0, 0, 0, 0)},
        {{}, "-b", Flags(0, 0, 0, 0, 0, 0)},
        {{}, "/B", Flags(0, 0, 0, 0, 0, 0)},
        {{}, "/h", Flags(0, 0, 0, 0, 0, 0)},
        {{}, "/x", Flags(0, 0, 0, 0, 0, 0)},
        {{}, "/", Flags(0, 0, 0, 0, 0, 0)},
        {{"-n"}, "/a", Flags(0, 0, 1, 0, 0, 0)},
        {{"-d"}, "/a", Flags(0, 1, 0, 0, 0, 0)},
        {{"-a"}, "/d/n", Flags(0, 0, 0, 1, 0, 0)},
        {{"-b"}, "/v", Flags(1, 0, 0, 0, 0, 1)},
        {{}, "/p/d", Flags(0, 1, 0, 0, 1, 0)},
        {{}, "/e", Every(Flags(0, 0, 0, 0, 0, 0))},
        {{}, "/l", Long(Flags(0, 0, 0, 0, 0, 0))},
        {{}, "/L", Flags(0, 0, 0, 0, 0, 0)},
        {{}, "/0", Zero(Flags(0, 0, 0, 0, 1, 0))},
        {{"-d"}, "/l/0", Zero(Long(Flags(0, 1, 0, 0, 1, 0)))},
        {{}, "/E", Flags(0, 0, 0, 0, 0, 0)},
        {{"-b"}, "/e", Every(Flags(1, 0, 0, 0, 0, 0))},
        {{"-e"}, "/a", Every(Flags(0, 0, 0, 1, 0, 0))},
        {{"-n"}, "/e", Flags(0, 0, 1, 0, 0, 0)},
        {{}, "/z", Unpacked(Flags(0, 0, 0, 0, 0, 0))},
        {{}, "/Z", Flags(0, 0, 0, 0, 0, 0)},
        {{"-a"}, "/z", Unpacked(Flags(0, 0, 0, 1, 0, 0))},
        {{"-n"}, "/z", Flags(0, 0, 1, 0, 0, 0)},
    };
    for (const OptionCase& c : cases) {
        RunResult r;
        EXPECT_EQ(Observe(c.args, c.tavornVar, &r), c.effect) << "TAVORN=" << c.tavornVar;
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(Options, BadLettersAreReportedEachAndEndWithCodeOne) {
    const std::string prefix = TavornBinary() + texts::kIllegalOption;
    const std::string helpText = std::string(texts::kBanner) + texts::kUsage + texts::kHelp;
    struct {
        std::vector<std::string> args;
        std::string err, out;
        int exitCode;
    } cases[] = {
        {{"-x", "opt", "*.TXT"}, prefix + "x\n", "", 1},
        {{"-xb", "opt", "*.TXT"}, prefix + "x\n", "", 1},
        {{"-x", "-y", "opt", "*.TXT"}, prefix + "x\n" + prefix + "y\n", "", 1},
        {{"-B", "opt", "*.TXT"}, prefix + "B\n", "", 1},
        {{"-:", "opt", "*.TXT"}, prefix + ":\n", "", 1},
        {{"-x", "-h"}, prefix + "x\n", helpText, 0},
        {{"-h", "-x"}, "", helpText, 0},
        {{"-h"}, "", helpText, 0},
        // The program's own letters are not in the help, and -Z is none of them.
        {{"-z", "-h"}, "", helpText, 0},
        {{"-Z", "opt", "*.TXT"}, prefix + "Z\n", "", 1},
    };
    for (const auto& c : cases) {
        RunResult r = RunTavorn(c.args, InDir(tree.Root()));
        EXPECT_EQ(r.err, c.err) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0];
    }
}

// --help and --version are words of their own where an option may stand; every other word
// that begins with "--" is read letter by letter, as are all options.
TEST_F(Options, LongHelpAndVersionAreWordsOfTheirOwn) {
    const std::string prefix = TavornBinary() + texts::kIllegalOption;
    const std::string helpText = std::string(texts::kBanner) + texts::kUsage + texts::kHelp;
    const std::string banner = texts::kBanner;
    const std::string version = banner.substr(0, banner.find('\n') + 1);
    tree.File("--help/inner.txt");
    struct {
        std::vector<std::string> args;
        std::string err, out;
        int exitCode;
    } cases[] = {
        {{"--help"}, "", helpText, 0},
        {{"--help", "opt", "*.TXT"}, "", helpText, 0},
        {{"-b", "--help", "-x"}, "", helpText, 0},
        {{"-x", "--help"}, prefix + "x\n", helpText, 0},
        {{"--version"}, "", version, 0},
        {{"--version", "opt", "*.TXT"}, "", version, 0},
        {{"-x", "--version"}, prefix + "x\n", version, 0},
        {{"-p", "--version", "--help"}, "", version, 0},
        // Not the word itself: letter by letter, as ever.
        {{"--helpx"}, prefix + "-\n", helpText, 0},
        // (v and e are letters of the program; -, r and s are not.)
        {{"--vers", "opt", "*.TXT"}, prefix + "-\n" + prefix + "r\n" + prefix + "s\n", "", 1},
        {{"-bhelp"}, "", helpText, 0},
        // After "--" or after the first operand it is an operand.
        {{"-p", "--", "--help", "*.TXT"}, "", "--HELP\\INNER.TXT\n", 0},
        {{"-p", "opt", "--help"}, "", "", 0},
        {{"-p", "opt", "--version"}, "", "", 0},
    };
    for (const auto& c : cases) {
        RunResult r = RunTavorn(c.args, InDir(tree.Root()));
        EXPECT_EQ(r.err, c.err) << c.args[0] << " " << c.args.size();
        EXPECT_EQ(r.out, c.out) << c.args[0] << " " << c.args.size();
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[0] << " " << c.args.size();
    }
}

TEST_F(Options, OptionsEndAtTheFirstOperandOrDoubleDash) {
    tree.File("-b/inner.txt");
    tree.File("-/inner.txt");
    tree.File("opt/-b");
    // "--" ends the options: -b is the start directory.
    RunResult r = RunTavorn({"-p", "--", "-b", "*.TXT"}, InDir(tree.Root()));
    EXPECT_EQ(r.out, "-B\\INNER.TXT\n");
    // A lone dash is an operand.
    r = RunTavorn({"-p", "-", "*.TXT"}, InDir(tree.Root()));
    EXPECT_EQ(r.out, "-\\INNER.TXT\n");
    // After the first operand, -b is a pattern.
    r = RunTavorn({"-p", "opt", "-b"}, InDir(tree.Root()));
    EXPECT_EQ(r.out, "OPT\\-B\n");
    // On the command line '/' introduces nothing: /b is an operand (no such directory,
    // and as a pattern it names a directory, so it is refused).
    r = RunTavorn({"/b", "opt"}, InDir(tree.Root()));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, std::string(texts::kBanner) + texts::kUsage);
}

} // namespace
} // namespace tavorn::test
