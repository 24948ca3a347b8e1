// Compressed TAR files under -z, made at test time by GNU tar with gzip, bzip2, xz and
// zstd, listed as `tar tvf` lists them; compressed files that hold no TAR; hostile
// streams (a decompression bomb, cut streams, garbage) ending with the bad-header message
// within bounded memory and time; and the listing without -z, as ever.
#include "output/FixedTexts.h"
#include "support/ArchiveScan.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

namespace tavorn::test {
namespace {

// The members `tar tvf` lists (GNU tar tells the compression by the bytes): the path
// (a link's target cut off), the size, and whether it is a directory.
std::vector<ListerEntry> TarListing(const std::string& archive) {
    std::istringstream in(
        CommandOutput("tar --quoting-style=literal -tvf " + Quoted(archive) + " 2>/dev/null"));
    std::vector<ListerEntry> entries;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string mode, owner, size, date, time;
        words >> mode >> owner >> size >> date >> time;
        std::string path;
        std::getline(words, path);
        path.erase(0, 1); // the blank before it
        const char* cut = mode[0] == 'l' ? " -> " : mode[0] == 'h' ? " link to " : nullptr;
        if (cut)
            path.resize(path.find(cut));
        entries.push_back({path, std::stoull(size), mode[0] == 'd'});
    }
    return entries;
}

// The count of the paths `tar tf` lists that end in ".c" or ".C".
std::size_t TarCountOfC(const std::string& archive) {
    return std::stoul(
        CommandOutput("tar -tf " + Quoted(archive) + " 2>/dev/null | grep -c -i '[.]c$' || true"));
}

// The source files (one C file among them), with twenty C files more, a member of 3 MB in front of
// the last of them (its data unpacked and dropped across many buffers) and a path of 300 bytes (a
// GNU long name, read and then passed over).
void MakePackedSource(TempTree& tree) {
    MakeSourceFiles(tree, "src");
    for (int i = 0; i < 20; ++i)
        tree.File("src/c" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".c",
                  std::string(100 + i, 'c'));
    tree.File("src/" + std::string(99, 'a') + "/" + std::string(200, 'b') + ".c", "long");
    std::string big;
    for (unsigned i = 0; big.size() < 3000000; ++i)
        big += std::to_string(i * 104729u) + '\n';
    tree.File("src/zz/big.dat", big);
    tree.File("src/zz/last.c", "last");
}

// The archivers' commands, each writing its archive as the file named last.
struct Packer {
    const char* name; // the archive's host name
    const char* command;
};
const Packer kPackers[] = {
    {"x.tar.gz", "tar czf"},         {"x.tgz", "tar czf"},    {"x.tar.bz2", "tar cjf"},
    {"x.tbz2", "tar cjf"},           {"x.tar.xz", "tar cJf"}, {"x.txz", "tar cJf"},
    {"x.tar.zst", "tar --zstd -cf"},
};

TEST(PackedTar, EachCompressorListsAsTarDoes) {
    TempTree tree;
    MakePackedSource(tree);
    for (const Packer& p : kPackers) {
        SCOPED_TRACE(p.name);
        const std::string dir = std::string("out-") + p.name;
        tree.Dir(dir);
        ASSERT_EQ(Shell("cd " + Quoted(tree.Path("src")) + " && " + p.command + " ../" + dir + "/" +
                        p.name + " ."),
                  0);
        const std::string archive = tree.Path(dir + "/" + p.name);
        std::vector<ListerEntry> listed = TarListing(archive);
        ASSERT_GE(listed.size(), 30u);
        RunOptions run = InDir(tree.Root());
        run.env["TZ"] = "UTC";
        // Every member, as tar lists them.
        RunResult all = RunTavorn({"-z", "-a", dir, kEveryName}, run);
        EXPECT_EQ(all.err, "");
        EXPECT_EQ(ShownLines(MemberLines(all.out)), ExpectedLines(listed));
        // The C files, counted as tar lists them.
        RunResult c = RunTavorn({"-z", "-a", "-p", dir, "*.C"}, run);
        EXPECT_EQ(c.err, "");
        std::size_t members = 0;
        std::istringstream lines(c.out);
        std::string line;
        while (std::getline(lines, line))
            members += line.find('\\') == std::string::npos; // the heading has the path
        EXPECT_EQ(members, TarCountOfC(archive));
        EXPECT_EQ(members, 23u);
        // The same letter from TAVORN.
        run.env["TAVORN"] = "/z";
        EXPECT_EQ(RunTavorn({"-a", "-p", dir, "*.C"}, run).out, c.out);
    }
}

// What tavorn lists of `dir` without opening any archive: the listing of files alone.
std::string FilesOnly(const std::string& root, const std::string& dir,
                      const std::vector<std::string>& letters) {
    std::vector<std::string> args = letters;
    args.push_back("-n");
    args.push_back(dir);
    args.push_back("*.*");
    return RunTavorn(args, InDir(root)).out;
}

// Without -z nothing changes: the compressed files are files like any other, with -e too.
// With -z a compressed file whose start is no TAR header is one as well, without a word.
TEST(PackedTar, FilesLikeAnyOtherWithoutZOrWithoutTar) {
    TempTree tree;
    tree.File("src/a.c", "int a;\n");
    tree.Dir("packed");
    tree.Dir("notar");
    for (const Packer& p : kPackers)
        ASSERT_EQ(Shell("cd " + Quoted(tree.Path("src")) + " && " + p.command + " ../packed/" +
                        p.name + " ."),
                  0);
    ASSERT_EQ(Shell("cd " + Quoted(tree.Path("notar")) +
                    " && seq 1 20000 > text && gzip -k text && bzip2 -k text && xz -k text"
                    " && zstd -q text && head -c 3000 /dev/urandom > random.gz"
                    " && cp random.gz random.xz && printf 'hi' | gzip > short.gz"
                    " && head -c 1000 /dev/zero | gzip > zeros.gz && rm text"),
              0);
    for (const std::vector<std::string>& letters :
         {std::vector<std::string>{}, {"-e"}, {"-p"}, {"-e", "-b"}}) {
        std::vector<std::string> args = letters;
        args.push_back("packed");
        args.push_back("*.*");
        RunResult r = RunTavorn(args, InDir(tree.Root()));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, FilesOnly(tree.Root(), "packed", letters));
    }
    for (const std::vector<std::string>& letters :
         {std::vector<std::string>{"-z"}, {"-z", "-e"}, {"-z", "-p"}}) {
        std::vector<std::string> args = letters;
        args.push_back("notar");
        args.push_back("*.*");
        RunResult r = RunTavorn(args, InDir(tree.Root()));
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, FilesOnly(tree.Root(), "notar", letters));
        EXPECT_NE(r.out.find("NOTAR\\TEXT.GZ"), std::string::npos) << r.out;
    }
}

// The bad-header line of the TAR scanner for `path` as the walk names it.
std::string TarBadHeader(const std::string& path) {
    return std::string(texts::kTarRun) + texts::kUnknownHeader + path + texts::kSubjectEnd;
}

// A gzip file of one TAR member of 1 GiB of zeros, about 1 MB, made in a second: the
// deflate blocks of a MiB of zeros after a full flush are the same for every MiB, so one
// is made and repeated; the trailer's CRC and length are those of the whole.
const char kGzipBomb[] = "import sys, tarfile, zlib\n"
                         "info = tarfile.TarInfo('zeros.c'); info.size = 1 << 30\n"
                         "head = info.tobuf(format=tarfile.GNU_FORMAT)\n"
                         "c = zlib.compressobj(9, zlib.DEFLATED, 31)\n"
                         "out = [c.compress(head), c.flush(zlib.Z_FULL_FLUSH)]\n"
                         "mib = bytes(1 << 20)\n"
                         "piece = c.compress(mib) + c.flush(zlib.Z_FULL_FLUSH)\n"
                         "crc = zlib.crc32(head)\n"
                         "for i in range(1024):\n"
                         "    out.append(piece); crc = zlib.crc32(mib, crc)\n"
                         "out.append(c.flush())\n"
                         "data = b''.join(out)[:-8] + crc.to_bytes(4, 'little')\n"
                         "data += ((len(head) + (1 << 30)) & 0xFFFFFFFF).to_bytes(4, 'little')\n"
                         "open(sys.argv[1], 'wb').write(data)\n";

TEST(PackedTar, HostileStreamsEndWithTheMessage) {
    TempTree tree;
    tree.Dir("in");
    tree.File("src/a.c", "int a;\n");
    std::string noise;
    for (unsigned i = 0; noise.size() < 400000; ++i)
        noise += std::to_string(i * 2654435761u % 1000003) + ' ';
    tree.File("src/noise.c", noise);
    tree.File("src/b.c", "int b;\n");
    tree.File("bomb.py", kGzipBomb);
    const std::string in = Quoted(tree.Path("in"));
    const std::string src = Quoted(tree.Path("src"));
    ASSERT_EQ(Shell("python3 " + Quoted(tree.Path("bomb.py")) + " " + in + "/bomb.tgz"), 0);
    ASSERT_EQ(Shell("gzip -t " + in + "/bomb.tgz"), 0);
    // 1 GiB of zeros after a TAR header, through zstd (fast to make), as a .ZST: scanned
    // because it starts with a TAR header.
    ASSERT_EQ(Shell("cd " + in +
                    " && python3 -c \"import sys, tarfile;"
                    " i = tarfile.TarInfo('zeros.c'); i.size = 1 << 30;"
                    " sys.stdout.buffer.write(i.tobuf())\" > head &&"
                    " { cat head; head -c 1G /dev/zero; } | zstd -q -1 > bomb.zst && rm head"),
              0);
    // Each format cut in the middle of noise.c's data.
    for (const char* packer :
         {"tar czf cut.tgz", "tar cjf cut.tbz", "tar cJf cut.txz", "tar --zstd -cf cut.zst"}) {
        const std::string command = packer;
        const std::string name = command.substr(command.rfind(' ') + 1);
        ASSERT_EQ(Shell("cd " + src + " && " + command + " a.c noise.c b.c && head -c $(( $(stat" +
                        " -c %s " + name + ") / 2 )) " + name + " > ../in/" + name + " && rm " +
                        name),
                  0);
    }
    // A gzip stream damaged in its middle; garbage named as a compressed TAR; compressed
    // garbage named so.
    ASSERT_EQ(Shell("cd " + src +
                    " && tar czf ../in/damaged.tgz a.c noise.c b.c && printf"
                    " '\\377\\377\\377\\377\\377\\377\\377\\377' | dd of=../in/damaged.tgz bs=1"
                    " seek=5000 conv=notrunc 2>/dev/null"),
              0);
    ASSERT_EQ(Shell("cd " + in +
                    " && head -c 5000 /dev/urandom > garbage.tgz && head -c 5000"
                    " /dev/urandom | gzip > random.tgz && head -c 100000 /dev/urandom | xz >"
                    " random.txz"),
              0);
    struct {
        const char* alias;
        std::vector<std::string> members; // listed before the message
    } cases[] = {
        {"BOMB.TGZ", {"zeros.c"}},
        {"BOMB.ZST", {"zeros.c"}},
        {"CUT.TBZ", {}},
        {"CUT.TGZ", {"a.c", "noise.c"}},
        {"CUT.TXZ", {"a.c", "noise.c"}},
        {"CUT.ZST", {"a.c", "noise.c"}},
        {"DAMAGED.TGZ", {"a.c", "noise.c"}},
        {"GARBAGE.TGZ", {}},
        {"RANDOM.TGZ", {}},
        {"RANDOM.TXZ", {}},
    };
    const auto started = std::chrono::steady_clock::now();
    RunResult r = RunTavorn({"-z", "-a", "-p", "in", "*.*"}, InDir(tree.Root()));
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started)
            .count();
    EXPECT_EQ(r.exitCode, 0);
    std::string err;
    std::string out;
    for (const auto& c : cases) {
        err += TarBadHeader(std::string("IN\\") + c.alias);
        if (!c.members.empty())
            out += std::string("IN\\") + c.alias + "\n";
        for (const std::string& member : c.members)
            out += member + "\n";
    }
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(r.out, out);
    // Two bombs of 1 GiB each stopped at their bound (256 times the 1 MB of the first,
    // 64 MiB for the second, of 40 kB), the rest at once; the decoders' memory fixed.
    EXPECT_LT(seconds, 20);
    if (!kSanitizedBuild) {
        EXPECT_LT(r.peakKiB, 48 * 1024);
    }
}

} // namespace
} // namespace tavorn::test
