// tavorn.exe on real temporary trees of a Windows host (wine in CI): listing order,
// aliases of long names, a drive made for the test, a missing drive, keys on a pipe,
// ZIP and LZH archives, gzip-compressed TAR files under -z, and "\r\n" line ends
// throughout.
#include "output/FixedTexts.h"
#include "support/RunTavorn.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <regex>
#include <set>

namespace tavorn::test {
namespace {

// `text` as the program writes it on Windows: every line end "\r\n".
std::string CrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// True when every line feed in `text` ends a "\r\n".
bool OnlyCrLf(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))
            return false;
    return true;
}

// The lines of `text`, split at "\r\n".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

std::string Fixture(const std::string& relative) {
    return SourceDir() + "/tests/fixtures/" + relative;
}

// A drive letter that names no drive now, from `from` on; 0 when all are taken.
char FreeDrive(char from) {
    DWORD drives = GetLogicalDrives();
    for (char letter = from; letter <= 'Z'; ++letter)
        if (!(drives & (1u << (letter - 'A'))))
            return letter;
    return 0;
}

// The member lines of tests/fixtures/zip/infozip.zip and lha/packed1.lzh, as tavorn
// lists them on every host.
const char kZipMembers[] =
    "  * README.TXT                                   14  Jun-10-93   9:05p\n"
    "  * readme                                       11  Jan-01-100   0:30a\n"
    "  * longfile.tex                               3000  Dec-31-113  12:00p\n"
    "  +                                               0  Jul-04-110   1:01p\n"
    "  + manual.txt                                   11  Dec-31-99  11:59p\n"
    "  +                                               0  Jul-04-110   1:01p\n"
    "  +                                               0  Jul-04-110   1:01p\n"
    "  + Parse.c                                      25  Dec-31-99  11:59p\n"
    "  +                                               0  Jul-04-110   1:01p\n"
    "  +                                               0  Jul-04-110   1:01p\n"
    "  +                                               0  Jul-04-110   1:01p\n"
    "  + Final_Co.mar                                  5  Mar-04-121   5:06a\n";
const char kLhaMembers[] =
    "  * readme.txt                                 1234  Jun-10-93   9:05p\n"
    "  * LongFileName.Text                           700  Dec-31-113  12:00p\n"
    "  +                                               0  Jan-02-100   0:30a\n"
    "  + guide.txt                                  3000  Jan-02-100   0:30a\n";

class WindowsHost : public ::testing::Test {
  protected:
    RunResult Run(const std::vector<std::string>& args, const std::string& input = "") {
        RunOptions options = InDir(tree.Root());
        options.input = input;
        RunResult r = RunTavorn(args, options);
        EXPECT_TRUE(OnlyCrLf(r.out)) << r.out;
        EXPECT_TRUE(OnlyCrLf(r.err)) << r.err;
        return r;
    }

    // Copies the two fixture archives into `dir` of the tree.
    void CopyArchives(const std::string& dir) {
        tree.Copy(Fixture("zip/infozip.zip"), dir + "/infozip.zip");
        tree.Copy(Fixture("lha/packed1.lzh"), dir + "/Packed1.lzh");
    }

    // What `-a` prints for the archives of CopyArchives listed under `prefix`.
    static std::string ArchiveListing(const std::string& prefix) {
        return CrLf(Banner() + prefix + "INFOZIP.ZIP:\n" + kZipMembers + prefix + "PACKED1.LZH:\n" +
                    kLhaMembers + "\n16 files found.\n");
    }

    TempTree tree;
};

TEST_F(WindowsHost, ListsEntriesInAliasOrderWithCrLfLineEnds) {
    tree.File("zed.txt", "z");
    tree.File("B.TXT", "bb");
    tree.File("a.txt", "aaa");
    tree.File("sub/c.txt");
    tree.File("sub/deeper/d.txt");
    tree.File("other.dat");
    tree.SetTime("a.txt", 2021, 3, 4, 13, 5);
    RunResult r = Run({"-p", ".", "*.TXT"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, CrLf(".\\A.TXT\n.\\B.TXT\n.\\SUB\\C.TXT\n.\\SUB\\DEEPER\\D.TXT\n"
                          ".\\ZED.TXT\n"));
    // The full line: the size and the last-write time in local time, as on POSIX hosts.
    r = Run({".", "A.TXT"});
    EXPECT_EQ(r.out, CrLf(Banner() + ".\\A.TXT" + std::string(34, ' ') +
                          "         3  Mar-04-121   1:05p\n\n1 file found.\n"));
}

TEST_F(WindowsHost, LongNamesGetUniqueEightThreeAliasesThatNameTheirFiles) {
    std::vector<std::string> names = {"a.b.c", "my documents.txt", "x.tar.gz",
                                      "caf\xc3\xa9 cr\xc3\xa8me.txt", "readme.txt"};
    for (int i = 1; i <= 12; ++i)
        names.push_back("Long File Name " + std::string(i < 10 ? "0" : "") + std::to_string(i) +
                        ".text");
    for (const std::string& name : names)
        tree.File("long/" + name, name);
    RunResult r = Run({"-p", "long", "*.*"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), names.size()) << r.out;
    const std::string part = "[A-Z0-9!#$%&'()@^_`{}~-]";
    const std::regex shape("LONG\\\\" + part + "{1,8}(\\." + part + "{1,3})?");
    std::set<std::string> seen, contents;
    for (const std::string& line : lines) {
        EXPECT_TRUE(std::regex_match(line, shape)) << line;
        EXPECT_TRUE(seen.insert(line).second) << "listed twice: " << line;
        // The listed path opens the very file: each holds its own long name.
        contents.insert(ReadFile(tree.Path(line)));
    }
    EXPECT_EQ(contents, std::set<std::string>(names.begin(), names.end()));
    EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end())) << r.out;
    // An 8.3 long name is its own alias.
    EXPECT_TRUE(seen.count("LONG\\README.TXT")) << r.out;
}

// Writes `content` to the file at the Windows path `path`.
void WriteHostFile(const std::string& path, const std::string& content) {
    std::wstring wide(path.begin(), path.end());
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    CloseHandle(file);
    EXPECT_EQ(written, content.size());
}

TEST_F(WindowsHost, SearchesADriveMadeForTheTest) {
    // Drive T: for the test.  Under wine it is the link dosdevices/t: that the test
    // fixture WineTestDrive makes (wine's DefineDosDevice makes no drive); on Windows
    // it is made here, over the temporary tree.
    bool defined = false;
    std::wstring treeRoot(tree.Root().begin(), tree.Root().end());
    if (GetFileAttributesW(L"T:\\") == INVALID_FILE_ATTRIBUTES)
        defined = DefineDosDeviceW(0, L"T:", treeRoot.c_str());
    DWORD root = GetFileAttributesW(L"T:\\");
    ASSERT_TRUE(root != INVALID_FILE_ATTRIBUTES && (root & FILE_ATTRIBUTE_DIRECTORY))
        << "no drive T: to search";
    CreateDirectoryW(L"T:\\arc", nullptr);
    WriteHostFile("T:\\arc\\infozip.zip", ReadFile(Fixture("zip/infozip.zip")));
    WriteHostFile("T:\\arc\\Packed1.lzh", ReadFile(Fixture("lha/packed1.lzh")));
    WriteHostFile("T:\\arc\\notes.txt", "");
    for (const char* start : {"t:", "T:\\", "t:/"}) {
        RunResult r = Run({"-a", start, "*.*"});
        EXPECT_EQ(r.exitCode, 0) << start << r.err;
        EXPECT_EQ(r.out, ArchiveListing("T:\\ARC\\")) << start;
    }
    RunResult r = Run({"-p", "-n", "T:\\", "NOTES.TXT"});
    EXPECT_EQ(r.out, CrLf("T:\\ARC\\NOTES.TXT\n"));
    // A drive alone is its root, whatever that drive's current directory ("=T:" in the
    // environment, as the Command Prompt keeps it); "t:." names that directory.
    RunOptions elsewhere = InDir(tree.Root());
    elsewhere.env["=T:"] = "T:\\arc";
    r = RunTavorn({"-p", "-n", "t:", "NOTES.TXT"}, elsewhere);
    EXPECT_EQ(r.out, CrLf("T:\\ARC\\NOTES.TXT\n"));
    r = RunTavorn({"-p", "-n", "t:.", "NOTES.TXT"}, elsewhere);
    EXPECT_EQ(r.out, CrLf("T:.\\NOTES.TXT\n"));
    for (const wchar_t* name :
         {L"T:\\arc\\infozip.zip", L"T:\\arc\\Packed1.lzh", L"T:\\arc\\notes.txt"})
        DeleteFileW(name);
    RemoveDirectoryW(L"T:\\arc");
    if (defined)
        DefineDosDeviceW(DDD_REMOVE_DEFINITION, L"T:", nullptr);
}

// Every spelling of the root walks the whole root of its drive: drive R:, a root of the
// test's own (under wine the link dosdevices/r: that the fixture WineTestDrive makes; on
// Windows made here over the temporary tree), from its root and from a directory below
// it.  The same entries in the same order as R:\, behind the prefix each spelling shows.
TEST_F(WindowsHost, EverySpellingOfTheRootWalksTheWholeRoot) {
    bool defined = false;
    std::wstring treeRoot(tree.Root().begin(), tree.Root().end());
    if (GetFileAttributesW(L"R:\\") == INVALID_FILE_ATTRIBUTES)
        defined = DefineDosDeviceW(0, L"R:", treeRoot.c_str());
    DWORD root = GetFileAttributesW(L"R:\\");
    ASSERT_TRUE(root != INVALID_FILE_ATTRIBUTES && (root & FILE_ATTRIBUTE_DIRECTORY))
        << "no drive R: to search";
    for (const wchar_t* dir :
         {L"R:\\aa", L"R:\\aa\\sub", L"R:\\aa\\sub\\deep", L"R:\\zz", L"R:\\zz\\last"})
        CreateDirectoryW(dir, nullptr);
    for (const char* file :
         {"R:\\aa\\sub\\deep\\x.txt", "R:\\aa\\a.txt", "R:\\top.txt", "R:\\zz\\last\\z.txt"})
        WriteHostFile(file, "");
    RunOptions options = InDir("R:\\");
    RunResult whole = RunTavorn({"-pd", "r:\\", "*.*"}, options);
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    std::vector<std::string> expected;
    for (const std::string& line : Lines(whole.out)) {
        ASSERT_EQ(line.compare(0, 3, "R:\\"), 0) << line;
        expected.push_back(line.substr(3));
    }
    EXPECT_EQ(expected,
              (std::vector<std::string>{"AA\\", "AA\\A.TXT", "AA\\SUB\\", "AA\\SUB\\DEEP\\",
                                        "AA\\SUB\\DEEP\\X.TXT", "TOP.TXT", "ZZ\\", "ZZ\\LAST\\",
                                        "ZZ\\LAST\\Z.TXT"}))
        << whole.out;
    struct {
        const char* spelling; // the start directory as typed
        const char* prefix;   // what each listed path begins with
    } cases[] = {
        {"/", "/"},
        {"//", "/"},
        {"/.", "/.\\"},
        {"\\", "\\"},
        {"\\\\", "\\"},
        {"r:", "R:\\"},
        {"r:\\", "R:\\"},
        {"r:/", "R:\\"},
        {"R:\\.", "R:\\.\\"},
        {"r:\\\\", "R:\\\\"},
        {"\\\\?\\R:\\", "\\\\?\\R:\\"},
        {"\\\\?\\r:", "\\\\?\\R:\\"},
    };
    for (const char* cwd : {"R:\\", "R:\\aa\\sub"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(cwd) + ": " + c.spelling);
            RunResult r = RunTavorn({"-pd", c.spelling, "*.*"}, InDir(cwd));
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(r.err, "");
            std::vector<std::string> shown;
            const std::string prefix = c.prefix;
            for (const std::string& line : Lines(r.out))
                shown.push_back(line.compare(0, prefix.size(), prefix) == 0
                                    ? line.substr(prefix.size())
                                    : "whole: " + line);
            EXPECT_EQ(shown, expected) << r.out;
        }
    }
    if (defined)
        DefineDosDeviceW(DDD_REMOVE_DEFINITION, L"R:", nullptr);
}

// `text` with every occurrence of `from` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 0x20);
    return text;
}

TEST_F(WindowsHost, LongFormAndShareStartPathsListWhatTheDriveFormLists) {
    CopyArchives("arc");
    tree.File("arc/sub/notes.txt", "n");
    const std::string root = tree.Root() + "\\arc";
    RunResult byDrive = Run({"-d", root, "*.*"});
    ASSERT_EQ(byDrive.exitCode, 0) << byDrive.err;
    ASSERT_NE(byDrive.out.find("\\SUB\\NOTES.TXT"), std::string::npos) << byDrive.out;
    // Listed with the path as typed, upper-cased.
    for (const std::string& start : {"\\\\?\\" + root, "\\\\?\\" + root + "\\"}) {
        RunResult r = Run({"-d", start, "*.*"});
        EXPECT_EQ(r.exitCode, 0) << start << r.err;
        EXPECT_EQ(r.out, Replaced(byDrive.out, Upper(root), "\\\\?\\" + Upper(root))) << start;
    }
    // A share: under wine \\tavorn-test\share, which the fixture WineTestDrive links to a
    // directory of the build tree; on Windows the administrative share of the tree's
    // drive.  The archives are listed from it as from their directory.
    std::string share = "\\\\tavorn-test\\share";
    if (!GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version"))
        share = "\\\\localhost\\" + root.substr(0, 1) + "$" + root.substr(2);
    else
        for (const char* name : {"infozip.zip", "Packed1.lzh"})
            WriteHostFile(
                share + "\\" + name,
                ReadFile(Fixture(name[0] == 'i' ? "zip/infozip.zip" : "lha/packed1.lzh")));
    DWORD attributes = GetFileAttributesW(std::wstring(share.begin(), share.end()).c_str());
    ASSERT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        << "no share " << share;
    const std::string expected = ArchiveListing(Upper(share) + "\\");
    for (const std::string& start : {share, share + "\\", "\\\\?\\UNC\\" + share.substr(2)}) {
        RunResult r = Run({"-a", start, "*.*"});
        EXPECT_EQ(r.exitCode, 0) << start << r.err;
        std::string typed = Upper(start.back() == '\\' ? start.substr(0, start.size() - 1) : start);
        EXPECT_EQ(r.out, Replaced(expected, Upper(share), typed)) << start;
    }
}

TEST_F(WindowsHost, NamesEndingInADotOrBlankOpenThemselves) {
    // Made through the long form: "x.zip." holds a ZIP archive, "x.zip" is empty;
    // "dir." holds in.txt, "dir" out.txt; "blank " holds blank.txt and "blank" is none.
    const std::string names = "\\\\?\\" + tree.Path("names");
    for (const char* dir : {"", "\\dir.", "\\dir", "\\blank "})
        ASSERT_TRUE(CreateDirectoryW(
            std::wstring(names.begin(), names.end()).append(dir, dir + std::strlen(dir)).c_str(),
            nullptr))
            << dir;
    WriteHostFile(names + "\\x.zip.", ReadFile(Fixture("zip/infozip.zip")));
    WriteHostFile(names + "\\x.zip", "");
    WriteHostFile(names + "\\dir.\\in.txt", "i");
    WriteHostFile(names + "\\dir\\out.txt", "o");
    WriteHostFile(names + "\\blank \\blank.txt", "b");
    RunResult r = Run({"-p", "names", "IN.TXT", "OUT.TXT", "BLANK.TXT", "MANUAL.TXT"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    for (const char* line :
         {"\\IN.TXT\r\n", "\\OUT.TXT\r\n", "\\BLANK.TXT\r\n", "\nmanual.txt\r\n"}) {
        std::size_t first = r.out.find(line);
        EXPECT_NE(first, std::string::npos) << line << "\n" << r.out;
        EXPECT_EQ(r.out.find(line, first + 1), std::string::npos) << line << "\n" << r.out;
    }
}

TEST_F(WindowsHost, LinksToDirectoriesAreNotEnteredFileLinksShowTheirTarget) {
    // T:\links: real\f.txt ("hello"), dirlink -> real, filelink.txt -> real\f.txt,
    // dangling.txt -> nothing, real\loop -> real.  Under wine the fixture WineTestDrive
    // made them; on Windows they are made here.
    bool defined = false;
    if (GetFileAttributesW(L"T:\\links") == INVALID_FILE_ATTRIBUTES) {
        std::wstring root(tree.Root().begin(), tree.Root().end());
        defined = DefineDosDeviceW(0, L"T:", root.c_str());
        ASSERT_TRUE(defined);
        tree.File("links/real/f.txt", "hello");
        const DWORD unprivileged = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
        ASSERT_TRUE(CreateSymbolicLinkW(L"T:\\links\\dirlink", L"real",
                                        SYMBOLIC_LINK_FLAG_DIRECTORY | unprivileged));
        ASSERT_TRUE(CreateSymbolicLinkW(L"T:\\links\\filelink.txt", L"real\\f.txt", unprivileged));
        ASSERT_TRUE(CreateSymbolicLinkW(L"T:\\links\\dangling.txt", L"nowhere", unprivileged));
        ASSERT_TRUE(CreateSymbolicLinkW(L"T:\\links\\real\\loop", L".",
                                        SYMBOLIC_LINK_FLAG_DIRECTORY | unprivileged));
    }
    RunResult r = Run({"-d", "T:\\links", "*.*"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_GE(lines.size(), 6u) << r.out;
    EXPECT_EQ(lines[3].substr(0, 21), "T:\\LINKS\\FILELINK.TXT") << r.out;
    EXPECT_NE(lines[3].find("         5  "), std::string::npos) << r.out;
    EXPECT_EQ(lines[4].substr(0, 14), "T:\\LINKS\\REAL\\") << r.out;
    EXPECT_EQ(lines[5].substr(0, 19), "T:\\LINKS\\REAL\\F.TXT") << r.out;
    EXPECT_EQ(lines.size(), 9u) << r.out; // then a blank line and the two counts
    EXPECT_EQ(r.out.find("DIRLINK"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("DANGLING"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("LOOP"), std::string::npos) << r.out;
    if (defined)
        DefineDosDeviceW(DDD_REMOVE_DEFINITION, L"T:", nullptr);
}

TEST_F(WindowsHost, MissingDriveGivesTheInvalidDriveLine) {
    char letter = FreeDrive('L');
    ASSERT_NE(letter, 0);
    std::string lower(1, static_cast<char>(letter + 0x20));
    for (const std::string& start : {lower + ":", std::string(1, letter) + ":\\DIR"}) {
        RunResult r = Run({start, "*.*"});
        EXPECT_EQ(r.exitCode, 1) << start;
        EXPECT_EQ(r.out, "") << start;
        EXPECT_EQ(r.err, CrLf(std::string(texts::kProgramName) + texts::kInvalidDrive + lower +
                              texts::kInvalidDriveEnd))
            << start;
    }
}

TEST_F(WindowsHost, PromptTakesKeysFromAPipe) {
    tree.File("ask/a.txt");
    tree.File("ask/b.txt");
    const std::string a = "ASK\\A.TXT" + std::string(32, ' ') + texts::kMorePrompt;
    const std::string b = "ASK\\B.TXT" + std::string(32, ' ') + texts::kMorePrompt;
    struct {
        std::string keys;
        std::string tail; // what follows the banner
        int exitCode;
    } cases[] = {
        {"yy", a + "y\n" + b + "y\n\n2 files found.\n", 0},
        {"n", a + "n\n", 0},
        {"xq\x1b[AN", a + "N\n", 0},
        {"", a + "\n", 1},
        {"Y", a + "Y\n" + b + "\n", 1},
    };
    for (const auto& c : cases) {
        RunResult r = Run({"-v", "-b", "ask", "*.TXT"}, c.keys);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.keys;
        EXPECT_EQ(r.out, CrLf(Banner() + c.tail)) << c.keys;
    }
}

TEST_F(WindowsHost, FindsAndListsZipAndLzhArchives) {
    CopyArchives("arc");
    RunResult r = Run({"-a", "arc", "*.*"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, ArchiveListing("ARC\\"));
    // Members are matched by name like files on disk.
    r = Run({"-p", "arc", "GUIDE.TXT", "PARSE.C"});
    EXPECT_EQ(r.out, CrLf("ARC\\INFOZIP.ZIP\nParse.c\nARC\\PACKED1.LZH\nguide.txt\n"));
}

// `bytes` gzipped by zlib as gzip writes them.
std::string Gzipped(std::string bytes) {
    std::string packed(compressBound(static_cast<uLong>(bytes.size())) + 32, '\0');
    z_stream stream{};
    deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    stream.next_in = reinterpret_cast<Bytef*>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = static_cast<uInt>(packed.size());
    deflate(&stream, Z_FINISH);
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    return packed;
}

// A TAR archive of one member `name` holding `data` (a ustar header, its checksum, the
// data padded to a block, two zero blocks), gzipped.
std::string GzippedTar(const std::string& name, const std::string& data) {
    std::string tar(512, '\0');
    std::memcpy(&tar[0], name.data(), name.size());
    std::snprintf(&tar[100], 8, "%07o", 0644);
    std::snprintf(&tar[124], 12, "%011o", static_cast<unsigned>(data.size()));
    std::snprintf(&tar[136], 12, "%011o", 739747500u); // 1993-06-10 21:25 UTC
    tar[156] = '0';
    std::memcpy(&tar[257],
                "ustar\0"
                "00",
                8);
    std::memset(&tar[148], ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : tar)
        sum += c;
    std::snprintf(&tar[148], 8, "%06o", sum);
    return Gzipped(tar + data + std::string((512 - data.size() % 512) % 512 + 1024, '\0'));
}

// -z unpacks gzip files here, .TGZ and a .GZ that holds a TAR; the formats whose libraries
// the Windows build lacks (bzip2, xz, zstd) are files like any other, as is a .GZ without
// a TAR; without -z every one is a file.
TEST_F(WindowsHost, UnpacksGzipTarFilesUnderZ) {
    tree.File("z/src.tgz", GzippedTar("src/main.c", "int main;\n"));
    tree.File("z/old.gz", GzippedTar("old.c", "int old;\n"));
    tree.File("z/plain.gz", Gzipped("plain text, no TAR header\n"));
    tree.File("z/other.tbz", "BZh9 anything");
    tree.File("z/other.zst", "\x28\xB5\x2F\xFD anything");
    RunResult r = Run({"-z", "-p", "z", "*.C"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, CrLf("Z\\OLD.GZ\nold.c\nZ\\SRC.TGZ\nmain.c\n"));
    // Each file on its line; the heading of an archive with a match, then the member.
    r = Run({"-z", "-p", "z", "*.*"});
    EXPECT_EQ(r.out, CrLf("Z\\OLD.GZ\nZ\\OLD.GZ\nold.c\nZ\\OTHER.TBZ\nZ\\OTHER.ZST\n"
                          "Z\\PLAIN.GZ\nZ\\SRC.TGZ\nZ\\SRC.TGZ\nmain.c\n"));
    r = Run({"-e", "-p", "z", "*.C"});
    EXPECT_EQ(r.out, "");
}

TEST_F(WindowsHost, EmptyArchivesArePassedOverLockedOnesDenied) {
    tree.File("arc/empty.zip");
    tree.Copy(Fixture("zip/infozip.zip"), "arc/locked.zip");
    // Another program holds the archive without sharing it.
    std::string locked = tree.Path("arc/locked.zip");
    HANDLE holder = CreateFileW(std::wstring(locked.begin(), locked.end()).c_str(), GENERIC_READ, 0,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    RunResult r = Run({"-a", "arc", "*.*"});
    CloseHandle(holder);
    // EMPTY.ZIP comes first and goes without a word; LOCKED.ZIP ends the run.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, CrLf(Banner()));
    EXPECT_EQ(r.err,
              CrLf(std::string(texts::kAccessDenied) + "ARC\\LOCKED.ZIP" + texts::kSubjectEnd));
}

// The listing's date and time columns for the UTC time `utc` in the system's zone.
std::string InSystemZone(SYSTEMTIME utc) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    SYSTEMTIME local;
    EXPECT_TRUE(SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local));
    char text[32];
    int hour = local.wHour % 12 == 0 ? 12 : local.wHour % 12;
    std::snprintf(text, sizeof text, "%s-%02d-%02d  %2d:%02d%c", kMonths[local.wMonth - 1],
                  local.wDay, local.wYear - 1900, hour, local.wMinute,
                  local.wHour < 12 ? 'a' : 'p');
    return text;
}

TEST_F(WindowsHost, LevelTwoStampsShowInUtcUnlessTzIsSet) {
    // The stamps are 1993-06-10 21:05 and 2013-12-31 12:00 UTC.
    tree.Copy(Fixture("lha/packed2.lzh"), "arc/packed2.lzh");
    const std::string unknown = "Mars/Olympus_Mons";
    struct {
        std::string tz; // empty: not set
        std::string first, second;
    } cases[] = {
        {"", "Jun-10-93   9:05p", "Dec-31-113  12:00p"},
        {"EST5EDT", "Jun-10-93   5:05p", "Dec-31-113   7:00a"},
        // IANA names, as Cygwin and MSYS2 set them: the hours a POSIX host shows.
        {"America/New_York", "Jun-10-93   5:05p", "Dec-31-113   7:00a"},
        {"Europe/Berlin", "Jun-10-93  11:05p", "Dec-31-113   1:00p"},
        {":Asia/Tokyo", "Jun-11-93   6:05a", "Dec-31-113   9:00p"},
        {"Etc/GMT+10", "Jun-10-93  11:05a", "Dec-31-113   2:00a"},
        {"UTC", "Jun-10-93   9:05p", "Dec-31-113  12:00p"},
        // A zone the layer does not know: the system's, and a line that says so.
        {unknown, InSystemZone({1993, 6, 0, 10, 21, 5, 0, 0}),
         InSystemZone({2013, 12, 0, 31, 12, 0, 0, 0})},
    };
    for (const auto& c : cases) {
        RunOptions options = InDir(tree.Root());
        if (!c.tz.empty())
            options.env["TZ"] = c.tz;
        RunResult r = RunTavorn({"-a", "arc", "README.TXT", "LONG*.*"}, options);
        EXPECT_EQ(r.exitCode, 0) << c.tz << r.err;
        EXPECT_NE(r.out.find("1234  " + c.first + "\r\n"), std::string::npos) << c.tz << r.out;
        EXPECT_NE(r.out.find("700  " + c.second + "\r\n"), std::string::npos) << c.tz << r.out;
        EXPECT_EQ(r.err, c.tz != unknown ? std::string()
                                         : CrLf(std::string(texts::kUnknownTimeZone) + unknown +
                                                texts::kUnknownTimeZoneEnd))
            << c.tz;
    }
}

TEST_F(WindowsHost, TreesDeeperThanMaxPathAreWalked) {
    // 24 levels of 24-character names: the long-name paths pass MAX_PATH (260) long
    // before the bottom, where the file and an archive lie.
    std::string relative = "deep";
    for (int level = 0; level < 24; ++level)
        relative += "/a directory name " + std::to_string(100000 + level);
    std::string hostPath = tree.Path(relative);
    ASSERT_GT(hostPath.size(), 600u);
    std::wstring wide = L"\\\\?\\" + std::wstring(hostPath.begin(), hostPath.end());
    for (std::size_t i = 7; i <= wide.size(); ++i)
        if (i == wide.size() || wide[i] == L'\\')
            CreateDirectoryW(wide.substr(0, i).c_str(), nullptr);
    for (const char* name : {"\\bottom.txt", "\\Packed1.lzh"}) {
        std::wstring file = wide + std::wstring(name, name + std::strlen(name));
        HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        std::string content = name[1] == 'P' ? ReadFile(Fixture("lha/packed1.lzh")) : "x";
        DWORD written = 0;
        WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
        CloseHandle(h);
    }
    RunResult r = Run({"-p", "deep", "BOTTOM.TXT", "GUIDE.TXT"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), '\\'), 25) << lines[0];
    EXPECT_EQ(lines[0].substr(lines[0].size() - 11), "\\BOTTOM.TXT") << lines[0];
    EXPECT_EQ(lines[1].substr(lines[1].size() - 12), "\\PACKED1.LZH") << lines[1];
    EXPECT_EQ(lines[2], "guide.txt");
    // The levels below the tree's root are removed with the same long form.
    const std::size_t rootEnd = 4 + tree.Root().size();
    for (std::size_t i = wide.size(); i > rootEnd; --i)
        if (i == wide.size() || wide[i] == L'\\') {
            std::wstring dir = wide.substr(0, i);
            DeleteFileW((dir + L"\\bottom.txt").c_str());
            DeleteFileW((dir + L"\\Packed1.lzh").c_str());
            RemoveDirectoryW(dir.c_str());
        }
}

TEST_F(WindowsHost, ClosedPipeEndsQuietlyWithExitOne) {
    for (int i = 0; i < 2000; ++i)
        tree.File("many/file" + std::to_string(i) + ".txt");
    // Standard output is a pipe whose reader has gone before the first write.
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE readEnd, writeEnd, errRead, errWrite;
    ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inherit, 0));
    ASSERT_TRUE(CreatePipe(&errRead, &errWrite, &inherit, 0));
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
    CloseHandle(readEnd);
    std::string binary = TavornBinary();
    std::wstring command = L"tavorn.exe many *.TXT";
    std::wstring wideBinary(binary.begin(), binary.end());
    std::wstring cwd(tree.Root().begin(), tree.Root().end());
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = writeEnd;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION child = {};
    ASSERT_TRUE(CreateProcessW(wideBinary.c_str(), command.data(), nullptr, nullptr, TRUE,
                               CREATE_NO_WINDOW, nullptr, cwd.c_str(), &startup, &child));
    CloseHandle(writeEnd);
    CloseHandle(errWrite);
    std::string err;
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(errRead, buffer, sizeof buffer, &n, nullptr) && n > 0)
        err.append(buffer, n);
    CloseHandle(errRead);
    EXPECT_EQ(WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(child.hProcess, &code);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
    EXPECT_EQ(code, 1u);
    EXPECT_EQ(err, "");
}

// Lists a file a.txt made in each directory of `starts` (relative to the tree), started
// from that directory as typed: the start path is listed upper-cased.
void ExpectStartPathsList(TempTree& tree, const std::vector<std::string>& starts,
                          const std::vector<std::string>& listed) {
    for (std::string relative : starts) {
        std::replace(relative.begin(), relative.end(), '\\', '/');
        tree.File(relative + "/a.txt", "a");
    }
    for (std::size_t i = 0; i < starts.size(); ++i) {
        RunResult r = RunTavorn({"-p", starts[i], "*.TXT"}, InDir(tree.Root()));
        EXPECT_EQ(r.exitCode, 0) << starts[i] << r.err;
        EXPECT_EQ(r.out, CrLf(listed[i] + "\\A.TXT\n")) << starts[i];
    }
}

TEST_F(WindowsHost, StartPathsOutsideTheAnsiCodePageListTheirFiles) {
    // Neither the Japanese name nor the e with acute is in code page 932, and the first
    // is in no Western code page: in the ANSI form of the command line they are '?'.
    const std::string nihongo = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";
    ExpectStartPathsList(tree, {"uni\\" + nihongo, "caf\xc3\xa9\\"},
                         {"UNI\\" + nihongo, "CAF\xc3\xa9"});
}

// Run by CTest on its own, under wine with LC_ALL=ja_JP.UTF-8 (the test script makes the
// locale with localedef): wine gives a process the ANSI code page of its locale, and
// tavorn.exe, started from here, the same.
TEST(WindowsJapanese, StartPathsWithTrailBytes5ChListTheirFiles) {
    ASSERT_EQ(GetACP(), 932u) << "not run in a Japanese locale";
    // In code page 932 katakana so is 835Ch and hyou 955Ch: their second byte is the
    // backslash; te is 8365h, whose 'e' would upper-case into another character.
    const std::string sofuto = "\xe3\x82\xbd\xe3\x83\x95\xe3\x83\x88";
    const std::string hyouji = "\xe8\xa1\xa8\xe7\xa4\xba";
    const std::string tesuto = "\xe3\x83\x86\xe3\x82\xb9\xe3\x83\x88";
    TempTree tree;
    ExpectStartPathsList(tree, {"jp\\" + sofuto, "jp\\" + hyouji + "\\", "jp\\" + tesuto},
                         {"JP\\" + sofuto, "JP\\" + hyouji, "JP\\" + tesuto});
}

TEST_F(WindowsHost, PathsTypedByLongNameOrAliasNameTheSameDirectory) {
    tree.File("Program Files/Tool/readme.txt");
    RunResult byLongName = Run({"-p", "program files\\tool", "*.TXT"});
    EXPECT_EQ(byLongName.out, CrLf("PROGRAM FILES\\TOOL\\README.TXT\n"));
    RunResult walked = Run({"-p", ".", "README.TXT"});
    std::vector<std::string> lines = Lines(walked.out);
    ASSERT_EQ(lines.size(), 1u) << walked.out;
    // The alias the walk shows for "Program Files" leads back to the same file.
    std::string alias = lines[0].substr(2, lines[0].find('\\', 2) - 2);
    RunResult byAlias = Run({"-p", alias + "\\TOOL", "*.TXT"});
    EXPECT_EQ(byAlias.out, CrLf(alias + "\\TOOL\\README.TXT\n"));
}

// A ZIP member stored in code page 437 (Python's zipfile, UTF-8 flag clear) keeps its
// stored bytes in a pipe, beside a UTF-8 member.  On the console they show as letters:
// wine-console.sh, which runs tavorn.exe on a terminal.
TEST_F(WindowsHost, Cp437MemberNamesKeepTheirBytesInAPipe) {
    tree.Copy(Fixture("zip/py-cp437.zip"), "in/dos.zip");
    RunResult r = Run({"-a", "-p", "in", "*.*"});
    EXPECT_EQ(r.out, CrLf("IN\\DOS.ZIP\nM\x9aLLER.TXT\n\x81"
                          "BER.TXT\n"
                          "\xe6\x97\xa5\xe6\x9c\xac.txt\n"));
}

// Under -l the long names, joined by backslashes, from the start directory's long path
// (relative when typed relative below the current directory, whether typed by alias or
// long name); members by their whole stored path after the archive's path and a colon;
// under -0 each line ends in a zero byte, CR LF nowhere.
TEST_F(WindowsHost, LongNamesAreTheLongPathsAndMembersFollowTheirArchive) {
    tree.File("Program Files/Caf\xc3\xa9 Tool/read me.txt");
    tree.Copy(Fixture("lha/packed1.lzh"), "Program Files/Packed1.lzh");
    RunResult walked = Run({"-p", "-n", ".", "*.TXT"});
    std::vector<std::string> lines = Lines(walked.out);
    ASSERT_EQ(lines.size(), 1u) << walked.out;
    const std::string alias = lines[0].substr(2, lines[0].find('\\', 2) - 2);
    const std::string expected = "Program Files\\Caf\xc3\xa9 Tool\\read me.txt\n"
                                 "Program Files\\Packed1.lzh\n"
                                 "Program Files\\Packed1.lzh:readme.txt\n"
                                 "Program Files\\Packed1.lzh:docs/guide.txt\n";
    for (const std::string& start : {std::string("program files"), alias}) {
        RunResult r = Run({"-l", "-p", start, "*.TXT"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, CrLf(expected)) << start;
    }
    RunResult zero = Run({"-l", "-0", "program files", "*.TXT"});
    std::string ended = expected;
    std::replace(ended.begin(), ended.end(), '\n', '\0');
    EXPECT_EQ(zero.out, ended);
    // An absolute start directory stays absolute: a path that opens the file.
    RunResult absolute = Run({"-l", "-p", "-n", tree.Root(), "*.TXT"});
    lines = Lines(absolute.out);
    ASSERT_EQ(lines.size(), 1u) << absolute.out;
    EXPECT_EQ(ReadFile(lines[0]), "");
    EXPECT_EQ(lines[0].substr(lines[0].size() - 11), "read me.txt") << lines[0];
}

} // namespace
} // namespace tavorn::test
