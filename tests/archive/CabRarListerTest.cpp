// CAB and RAR archives from real writers through the real binary under -e, member by
// member against what the formats' own listers print: cabinets made here by gcab and
// those of the shared corpus against `cabextract -l`; RAR archives (free tools cannot
// write RAR) from libarchive's test suite, a few in tests/fixtures/rar and the rest in
// the shared corpus, against `lsar -j`.
#include "names/FileNameRules.h"
#include "output/FixedTexts.h"
#include "support/MemberLines.h"
#include "support/RunTavorn.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>

namespace tavorn::test {
namespace {

namespace fs = std::filesystem;

// Checks tavorn's member lines against the lister's entries, in order.
void Compare(const std::vector<MemberLine>& lines, const std::vector<ListedMember>& listed) {
    ASSERT_EQ(lines.size(), listed.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        MemberLine want = ExpectedLine(listed[i]);
        if (want.when.empty())
            want.when = lines[i].when;
        EXPECT_EQ(lines[i], want) << listed[i].path << ": " << Show(lines[i]);
    }
}

// Runs `command` in the shell; what it printed on standard output, and its exit code.
std::string Output(const std::string& command, int& code) {
    TempTree scratch;
    code = Shell("{ " + command + "; } >" + Quoted(scratch.Path("out")) + " 2>/dev/null");
    return ReadFile(scratch.Path("out"));
}

bool Have(const char* tool) {
    return Shell(std::string("command -v ") + tool + " >/dev/null") == 0;
}

// `cabextract -l` of one cabinet: " size | dd.mm.yyyy hh:mm:ss | name" lines.
std::vector<ListedMember> CabextractList(const std::string& cabinet, int& code) {
    std::istringstream in(Output("cabextract -l " + Quoted(cabinet), code));
    std::vector<ListedMember> listed;
    std::string line;
    while (std::getline(in, line)) {
        unsigned long long size;
        int day, month, year, hour, minute, second, used = 0;
        if (std::sscanf(line.c_str(), " %llu | %d.%d.%d %d:%d:%d | %n", &size, &day, &month, &year,
                        &hour, &minute, &second, &used) < 7 ||
            used == 0)
            continue;
        ListedMember entry;
        entry.path = line.substr(static_cast<std::size_t>(used));
        entry.size = size;
        entry.when = ShownWhen(year - 1900, month, day, hour, minute);
        listed.push_back(entry);
    }
    return listed;
}

// `lsar -j` of one archive, read by python: the entries in order, or `code` not 0 when
// lsar could not read the archive.
std::vector<ListedMember> LsarList(const std::string& archive, int& code) {
    const char* reader = "import json,sys\n"
                         "d=json.load(sys.stdin)\n"
                         "if d.get('lsarError'): sys.exit(3)\n"
                         "for e in d.get('lsarContents',[]):\n"
                         "  sys.stdout.buffer.write(('%d\\t%d\\t' % (e.get('XADFileSize',0), 1 if "
                         "e.get('XADIsDirectory') else 0)).encode() + "
                         "e['XADFileName'].encode('utf-8','surrogateescape') + b'\\n')\n";
    TempTree scratch;
    scratch.File("read.py", reader);
    std::istringstream in(Output(
        "lsar -j " + Quoted(archive) + " | python3 " + Quoted(scratch.Path("read.py")), code));
    std::vector<ListedMember> listed;
    std::string line;
    while (std::getline(in, line)) {
        std::size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
        if (tab1 == std::string::npos || tab2 == std::string::npos)
            continue;
        ListedMember entry;
        entry.size = std::stoull(line.substr(0, tab1));
        entry.directory = line[tab1 + 1] == '1';
        entry.path = line.substr(tab2 + 1);
        listed.push_back(entry);
    }
    return listed;
}

// The archives under `dir` (when it exists) with extension `ext` (lower case, with its
// dot), sorted.
std::vector<std::string> ArchivesUnder(const std::string& dir, const std::string& ext) {
    std::vector<std::string> files;
    std::error_code ec;
    if (dir.empty() || !fs::is_directory(dir, ec))
        return files;
    for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
        std::string name = e.path().filename().string();
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (e.is_regular_file() && lower.size() > ext.size() &&
            lower.compare(lower.size() - ext.size(), ext.size(), ext) == 0)
            files.push_back(e.path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Lists the directory `dir` of `tree`, which holds one archive, with -e -a and returns
// the member lines.  `dir` must exist: a start directory that is none would be taken
// for a pattern and start the walk at the root.
std::vector<MemberLine> ListAlone(const TempTree& tree, const std::string& dir, RunResult& r) {
    if (!fs::is_directory(tree.Path(dir))) {
        ADD_FAILURE() << "no directory " << dir;
        return {};
    }
    r = RunTavorn({"-e", "-a", dir, "*.*"}, InDir(tree.Root()));
    return MemberLines(r.out);
}

TEST(CabLister, GcabCabinetsListAsCabextractDoes) {
    if (!Have("gcab") || !Have("cabextract"))
        GTEST_SKIP() << "gcab or cabextract is missing (Debian packages gcab, cabextract)";
    TempTree tree;
    tree.File("src/README.TXT", std::string(1234, 'r'));
    tree.File("src/SUB/DEEP/MAIN.C", std::string(5000, 'm'));
    tree.File("src/long file name.text", "long");
    tree.File("src/\xC3\xA9t\xC3\xA9 d\xE2\x80\x99hiver.txt", "utf-8 name");
    tree.File("src/EMPTY", "");
    tree.SetTime("src/README.TXT", 1999, 12, 31, 23, 58);
    tree.SetTime("src/SUB/DEEP/MAIN.C", 2024, 2, 29, 12, 0);
    tree.SetTime("src/long file name.text", 1980, 1, 1, 0, 0);
    const std::string files = "README.TXT SUB/DEEP/MAIN.C 'long file name.text' "
                              "'\xC3\xA9t\xC3\xA9 d\xE2\x80\x99hiver.txt' EMPTY";
    for (const char* dir : {"cab/1", "cab/2", "cab/3"})
        tree.Dir(dir);
    ASSERT_EQ(Shell("cd " + Quoted(tree.Path("src")) + " && gcab -c ../cab/1/STORED.CAB " + files +
                    " && gcab -cz ../cab/2/ZIPPED.CAB " + files +
                    " && gcab -cn ../cab/3/NOPATH.CAB " + files),
              0);
    std::size_t compared = 0;
    for (const char* cab : {"1/STORED.CAB", "2/ZIPPED.CAB", "3/NOPATH.CAB"}) {
        SCOPED_TRACE(cab);
        int code = 0;
        std::vector<ListedMember> listed = CabextractList(tree.Path("cab/") + cab, code);
        ASSERT_EQ(code, 0);
        ASSERT_EQ(listed.size(), 5u);
        RunResult r;
        std::vector<MemberLine> lines = ListAlone(tree, std::string("cab/") + cab[0], r);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        Compare(lines, listed);
        compared += lines.size();
    }
    EXPECT_EQ(compared, 15u);
    // Without -e a cabinet is a file like any other; a pattern picks members.
    RunResult plain = RunTavorn({"cab", "*.*"}, InDir(tree.Root()));
    EXPECT_TRUE(MemberLines(plain.out).empty()) << plain.out;
    EXPECT_NE(plain.out.find("CAB\\1\\STORED.CAB "), std::string::npos) << plain.out;
    RunResult picked = RunTavorn({"-e", "-a", "cab", "*.C"}, InDir(tree.Root()));
    std::vector<MemberLine> mains = MemberLines(picked.out);
    ASSERT_EQ(mains.size(), 3u); // STORED and ZIPPED keep the directory, NOPATH does not
    EXPECT_EQ(mains[0].name, "MAIN.C");
    EXPECT_NE(picked.out.find("CAB\\3\\NOPATH.CAB:\n  * MAIN.C"), std::string::npos) << picked.out;
}

TEST(CabLister, CorpusCabinetsListAsCabextractDoes) {
    std::vector<std::string> cabinets =
        ArchivesUnder(CorpusDir().empty() ? "" : CorpusDir() + "/formats", ".cab");
    if (cabinets.empty())
        GTEST_SKIP() << "no shared corpus of CAB archives";
    if (!Have("cabextract"))
        GTEST_SKIP() << "cabextract is missing (Debian package cabextract)";
    std::size_t compared = 0;
    for (const std::string& cabinet : cabinets) {
        SCOPED_TRACE(cabinet);
        TempTree tree;
        tree.Copy(cabinet, "in/A.CAB");
        RunResult r;
        std::vector<MemberLine> lines = ListAlone(tree, "in", r);
        EXPECT_EQ(r.exitCode, 0);
        int code = 0;
        std::vector<ListedMember> listed = CabextractList(tree.Path("in/A.CAB"), code);
        if (code != 0)
            continue; // cabextract refuses it: tavorn must only end its scan
        EXPECT_EQ(r.err, "");
        Compare(lines, listed);
        compared += 1;
    }
    EXPECT_GE(compared, 7u);
}

// Archives whose headers are encrypted: only the archive itself can be read.
bool HeadersEncrypted(const std::string& path) {
    return path.find("encrypted_filenames") != std::string::npos ||
           path.find("encryption_header") != std::string::npos;
}

// Archives made (mostly by fuzzers) to trip a reader: lsar reads on through what tavorn
// takes for a damaged header (a header size of 0, names of control bytes), so the two
// are not compared; tavorn must end the scan, with the message or without.
bool MadeToTrip(const std::string& path) {
    for (const char* word : {"overflow", "invalid", "huge", "leftshift", "out_of_bounds",
                             "use_after_free", "underflow", "leak", "bad_", "truncated"})
        if (fs::path(path).filename().string().find(word) != std::string::npos)
            return true;
    return false;
}

TEST(RarLister, CorpusArchivesListAsLsarDoes) {
    // The fixtures, then the corpus's archives that are not among them.
    std::vector<std::string> archives = ArchivesUnder(SourceDir() + "/tests/fixtures/rar", ".rar");
    ASSERT_GE(archives.size(), 7u);
    const std::size_t fixtures = archives.size();
    for (const std::string& path :
         ArchivesUnder(CorpusDir().empty() ? "" : CorpusDir() + "/formats", ".rar")) {
        std::string name = fs::path(path).filename().string();
        if (!fs::exists(SourceDir() + "/tests/fixtures/rar/" + name))
            archives.push_back(path);
    }
    const bool corpus = archives.size() > fixtures;
    if (!Have("lsar") || !Have("python3"))
        GTEST_SKIP() << "lsar or python3 is missing (Debian packages unar, python3)";
    const std::string bad = std::string(texts::kRarRun) + texts::kUnknownHeader + "IN\\A.RAR'\n";
    std::size_t compared = 0, encrypted = 0;
    for (const std::string& archive : archives) {
        SCOPED_TRACE(archive);
        // Alone in its directory, so that lsar lists this volume and not its set.
        TempTree tree;
        tree.Copy(archive, "in/A.RAR");
        RunResult r;
        std::vector<MemberLine> lines = ListAlone(tree, "in", r);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(r.err.empty() || r.err == bad) << r.err;
        if (HeadersEncrypted(archive)) {
            EXPECT_TRUE(lines.empty());
            EXPECT_EQ(r.err, bad);
            ++encrypted;
            continue;
        }
        int code = 0;
        std::vector<ListedMember> listed = LsarList(tree.Path("in/A.RAR"), code);
        if (code != 0 || listed.empty() || MadeToTrip(archive))
            continue; // lsar cannot read it, or reads it otherwise
        EXPECT_EQ(r.err, "");
        Compare(lines, listed);
        ++compared;
    }
    // Without the corpus, the fixtures alone: two with encrypted headers, five listed.
    EXPECT_GE(encrypted, corpus ? 4u : 2u);
    EXPECT_GE(compared, corpus ? 40u : 5u);
}

TEST(RarLister, CommentsInsideTheHeadersOfRar15And20) {
    // Archives of RAR 1.5 and 2.0 (from python rarfile's tests) with an archive comment
    // inside the archive header and a comment inside every file header, one with its
    // data encrypted: each member as the archive's own lister shows it.
    struct Case {
        const char* file;
        std::vector<MemberLine> lines;
    } cases[] = {
        {"rar15-comment.rar",
         {{'*', "FILE1.TXT", 7, "Nov-03-110   7:49p"},
          {'*', "FILE2.TXT", 8, "Nov-03-110   7:49p"}}},
        {"rar202-comment-nopsw.rar",
         {{'*', "FILE1.TXT", 7, "Nov-03-110   0:27a"},
          {'*', "FILE2.TXT", 7, "Nov-03-110   0:27a"}}},
        {"rar202-comment-psw.rar",
         {{'*', "FILE1.TXT", 7, "Nov-03-110   0:27a"},
          {'*', "FILE2.TXT", 7, "Nov-03-110   0:27a"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TempTree tree;
        tree.Copy(SourceDir() + "/tests/fixtures/rar/" + c.file, "in/A.RAR");
        RunResult r;
        std::vector<MemberLine> lines = ListAlone(tree, "in", r);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(lines.size(), c.lines.size()) << r.out;
        for (std::size_t i = 0; i < lines.size(); ++i)
            EXPECT_EQ(lines[i], c.lines[i]) << Show(lines[i]);
    }
}

} // namespace
} // namespace tavorn::test
