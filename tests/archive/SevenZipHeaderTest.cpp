// The 7z scanner on archives built byte by byte, in memory: the signature header and its
// CRCs, the header database's streams and files (sizes from substreams and from a
// folder's own output, empty streams, empty files, directories), counts that disagree,
// claims past the file or past the bound of an encoded header, an encrypted header; and
// an archive made by 7z cut at every byte and read with a failing read from every byte.
#include "archive/ByteOrder.h"
#include "archive/Crc32.h"
#include "output/FixedTexts.h"
#include "support/MemberLines.h"
#include "support/MemoryPlatform.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

namespace tavorn::test {
namespace {

using fuzz::ListArchiveBytes;
using fuzz::Scanner;

const std::string kBad =
    std::string(texts::kSevenZipRun) + texts::kUnknownHeader + "C:\\IN\\A.ARC'\n";

// The format's NUMBER coding of `value`.
std::string Number(std::uint64_t value) {
    for (unsigned extra = 0; extra < 8; ++extra) {
        if (value >> (8 * extra + (7 - extra)) != 0)
            continue;
        std::string bytes(1,
                          static_cast<char>(((0xFF00u >> extra) & 0xFF) | (value >> (8 * extra))));
        for (unsigned i = 0; i < extra; ++i)
            bytes += static_cast<char>(value >> (8 * i));
        return bytes;
    }
    std::string bytes(1, '\xFF');
    for (unsigned i = 0; i < 8; ++i)
        bytes += static_cast<char>(value >> (8 * i));
    return bytes;
}

std::string Le(std::uint64_t value, int bytes) {
    std::string text;
    for (int i = 0; i < bytes; ++i)
        text += static_cast<char>(value >> (8 * i));
    return text;
}

std::uint32_t Crc(const std::string& bytes) {
    return Crc32(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// ASCII `name` as a stored UTF-16LE name with its zero unit.
std::string Utf16(const std::string& name) {
    std::string units;
    for (char c : name)
        units += std::string(1, c) + '\0';
    return units + std::string(2, '\0');
}

// An archive: the signature header pointing at `header` after `packed`.
std::string SevenZip(const std::string& packed, const std::string& header) {
    const std::string start = Le(packed.size(), 8) + Le(header.size(), 8) + Le(Crc(header), 4);
    return std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8) + Le(Crc(start), 4) + start + packed +
           header;
}

// A property of the files info: its id, size and data.
std::string Property(unsigned id, const std::string& data) {
    return std::string(1, static_cast<char>(id)) + Number(data.size()) + data;
}

// The parts of the sound archive, to be changed one at a time.
struct Parts {
    std::string packed = "hello world!";
    std::string packInfo = std::string("\x06\x00\x01\x09", 4) + Number(12) + '\0';
    std::string folder = std::string("\x01\x01\x00", 3); // one coder: copy (id 00)
    std::string unpackSizes = Number(12);
    std::string subStreams = std::string("\x08\x0D\x02\x09\x05\x00", 6);
    std::uint64_t fileCount = 4;
    std::string names = Utf16("A.TXT") + Utf16("DIR/B.TXT") + Utf16("EMPTY.TXT") + Utf16("DIR");
    unsigned char namesExternal = 0;

    std::string Header() const {
        // 2000-01-02 03:04 UTC as a FILETIME, for every file.
        const std::uint64_t fileTime = (946782240ull + 11644473600ull) * 10000000ull;
        std::string times(1, '\x01');
        times += '\0';
        for (std::uint64_t i = 0; i < fileCount; ++i)
            times += Le(fileTime, 8);
        return std::string("\x01\x04", 2) + packInfo + std::string("\x07\x0B\x01\x00", 4) + folder +
               '\x0C' + unpackSizes + '\0' + subStreams + '\0' + '\x05' + Number(fileCount) +
               Property(0x0E, "\x30") + Property(0x0F, "\x80") +
               Property(0x11, std::string(1, static_cast<char>(namesExternal)) + names) +
               Property(0x14, times) + '\0' + '\0';
    }
    std::string Archive() const { return SevenZip(packed, Header()); }
};

// The member lines of a scan, as mark, name and size.
std::vector<std::string> Lines(const std::string& out) {
    std::vector<std::string> lines;
    for (const MemberLine& m : MemberLines(out))
        lines.push_back(std::string(1, m.mark) + m.name + " " + std::to_string(m.size));
    return lines;
}

TEST(SevenZipHeader, HeadersBuiltByteByByte) {
    const std::vector<std::string> sound = {"*A.TXT 5", "+B.TXT 7", "*EMPTY.TXT 0", "+ 0"};
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::string> lines;
        bool bad;
    };
    std::vector<Case> cases;
    Parts p;
    cases.push_back({"sound", p.Archive(), sound, false});
    {
        std::string b = p.Archive();
        b[9] ^= 1;
        cases.push_back({"the signature header's CRC damaged", b, {}, true});
        b = p.Archive();
        b[28] ^= 1;
        cases.push_back({"the next header's CRC damaged", b, {}, true});
        b = p.Archive();
        b[6] = 1;
        cases.push_back({"major version 1", b, {}, true});
    }
    {
        // The next header's offset past the file, its CRCs right.
        const std::string header = p.Header();
        const std::string start = Le(1000, 8) + Le(header.size(), 8) + Le(Crc(header), 4);
        cases.push_back({"the next header past the file",
                         std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8) + Le(Crc(start), 4) + start +
                             p.packed + header,
                         {},
                         true});
    }
    cases.push_back({"an empty archive (no next header)", SevenZip("", ""), {}, false});
    {
        Parts q;
        q.fileCount = 5;
        cases.push_back({"more files than names", q.Archive(), {}, true});
        q = Parts();
        q.names = Utf16("A.TXT") + Utf16("DIR/B.TXT") + Utf16("EMPTY.TXT") + "D\0I\0R";
        cases.push_back({"a name without its zero unit", q.Archive(), {}, true});
        q = Parts();
        q.namesExternal = 1;
        cases.push_back({"names kept elsewhere (external)", q.Archive(), {}, true});
        q = Parts();
        q.subStreams = std::string("\x08\x0D\x02\x09", 4) + Number(13) + '\0';
        cases.push_back({"a stream larger than its folder", q.Archive(), {}, true});
        q = Parts();
        q.subStreams = std::string("\x08\x0D\x01\x00", 4);
        cases.push_back({"fewer streams than files with data", q.Archive(), {}, true});
        q = Parts();
        q.packInfo = std::string("\x06\x00\x01\x09", 4) + Number(1000) + '\0';
        cases.push_back(
            {"packed data past the file: listed, then the message", q.Archive(), sound, true});
        q = Parts();
        // Two coders, the second's output bound to the first's input: the folder's size is
        // the first's output (12), not the second's (99).
        q.folder = std::string("\x02\x04\x03\x03\x01\x03\x01\x00\x00\x01", 10);
        q.unpackSizes = Number(12) + Number(99);
        cases.push_back({"a folder of two coders", q.Archive(), sound, false});
        q.unpackSizes = Number(99) + Number(12);
        cases.push_back({"a folder of two coders, the first output 99",
                         q.Archive(),
                         {"*A.TXT 5", "+B.TXT 94", "*EMPTY.TXT 0", "+ 0"},
                         false});
    }
    {
        // Encoded headers: a streams info with one folder of one coder.
        const std::string streams = std::string("\x06\x00\x01\x09", 4) + Number(10) + '\0' +
                                    std::string("\x07\x0B\x01\x00", 4);
        const std::string lzma =
            std::string("\x01\x23\x03\x01\x01\x05\x5D\x00\x00\x10\x00", 11); // 030101, 5 bytes
        cases.push_back({"an encoded header claiming 60 MiB from 10 bytes",
                         SevenZip(std::string(10, '\0'), '\x17' + streams + lzma + '\x0C' +
                                                             Number(60u << 20) + '\0' + '\0'),
                         {},
                         true});
        const std::string aes = std::string("\x01\x24\x06\xF1\x07\x01\x01\x00", 8);
        cases.push_back({"an encrypted header (AES)",
                         SevenZip(std::string(10, '\0'),
                                  '\x17' + streams + aes + '\x0C' + Number(100) + '\0' + '\0'),
                         {},
                         true});
        const std::string ppmd = std::string("\x01\x03\x03\x04\x01", 5);
        cases.push_back({"a header packed by a method not decoded (PPMd)",
                         SevenZip(std::string(10, '\0'),
                                  '\x17' + streams + ppmd + '\x0C' + Number(100) + '\0' + '\0'),
                         {},
                         true});
        cases.push_back({"an encoded header whose stream is damaged",
                         SevenZip(std::string(10, '\x55'),
                                  '\x17' + streams + lzma + '\x0C' + Number(100) + '\0' + '\0'),
                         {},
                         true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fuzz::ScanOutput o = ListArchiveBytes(Scanner::k7z, c.bytes);
        EXPECT_EQ(Lines(o.out), c.lines) << o.out;
        EXPECT_EQ(o.err, c.bad ? kBad : "");
    }
    // The times: every file's FILETIME as its date and time in UTC.
    fuzz::ScanOutput o = ListArchiveBytes(Scanner::k7z, p.Archive());
    for (const MemberLine& m : MemberLines(o.out))
        EXPECT_EQ(m.when, ShownWhen(100, 1, 2, 3, 4));
}

TEST(SevenZipHeader, ArchiveBy7zCutAtEveryByteOrFailingToReadReportsItself) {
    if (Shell("command -v 7z >/dev/null") != 0)
        GTEST_SKIP() << "7z is missing (Debian package p7zip-full)";
    TempTree tree;
    tree.File("src/ONE.TXT", "one one one");
    tree.File("src/SUB/TWO.TXT", std::string(3000, '2'));
    tree.File("src/EMPTY.TXT", "");
    for (const char* options : {"", "-mhc=off"}) {
        SCOPED_TRACE(options);
        ASSERT_EQ(Shell("cd " + Quoted(tree.Path("src")) + " && rm -f ../A.7Z && 7z a -bd " +
                        options + " ../A.7Z . >/dev/null"),
                  0);
        const std::string bytes = ReadFile(tree.Path("A.7Z"));
        fuzz::ScanOutput whole = ListArchiveBytes(Scanner::k7z, bytes);
        ASSERT_EQ(Lines(whole.out).size(), 4u) << whole.out;
        ASSERT_EQ(whole.err, "");
        // The header lies at the end: every cut loses some of it, and says so.
        for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
            fuzz::ScanOutput o = ListArchiveBytes(Scanner::k7z, bytes.substr(0, cut));
            EXPECT_EQ(o.err, kBad) << "cut at " << cut;
            EXPECT_TRUE(MemberLines(o.out).empty()) << "cut at " << cut;
        }
        // A read that fails at any byte the scan reads: the message, never a short list.
        for (std::uint64_t from = 0; from < bytes.size(); ++from) {
            fuzz::ScanOutput o = ListArchiveBytes(Scanner::k7z, bytes, from);
            if (o.err.empty())
                EXPECT_EQ(Lines(o.out), Lines(whole.out)) << "failing from " << from;
            else
                EXPECT_EQ(o.err, kBad) << "failing from " << from;
        }
    }
}

} // namespace
} // namespace tavorn::test
