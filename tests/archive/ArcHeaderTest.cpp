// ARC and PAK headers built byte by byte, well formed and damaged, through the real binary.
#include "output/FixedTexts.h"
#include "support/ArchiveScan.h"

#include <gtest/gtest.h>

namespace tavorn::test {
namespace {

using zip::Le16;
using zip::Le32;

// One entry as the builder lays it out.
struct ArcEntry {
    unsigned char method = 2;
    std::string name = "FILE.TXT";
    std::string data = "data";
    std::uint32_t original = 0;     // the original size; 0: the data's size
    std::uint16_t dosDate = 0x1ACA; // 1993-06-10
    std::uint16_t dosTime = 0xA8A0; // 21:05
    std::int64_t packed = -1;       // the compressed-size field; -1: the data's size
};

// The header (29 bytes, 25 for method 1) and the data of `e`.
std::string Bytes(const ArcEntry& e) {
    std::string name = e.name.substr(0, 12);
    name.resize(13, '\0');
    std::string h = "\x1A";
    h += static_cast<char>(e.method);
    h += name;
    h += Le32(static_cast<std::uint32_t>(e.packed >= 0 ? e.packed
                                                       : static_cast<std::int64_t>(e.data.size())));
    h += Le16(e.dosDate) + Le16(e.dosTime) + Le16(0x1234);
    if (e.method != 1)
        h += Le32(e.original ? e.original : static_cast<std::uint32_t>(e.data.size()));
    return h + e.data;
}

const std::string kEndMark("\x1A\x00", 2);

std::string Archive(const std::vector<ArcEntry>& entries, const std::string& end = kEndMark) {
    std::string bytes;
    for (const ArcEntry& e : entries)
        bytes += Bytes(e);
    return bytes + end;
}

ArcEntry Entry(const std::string& name, unsigned char method = 2) {
    ArcEntry e;
    e.name = name;
    e.method = method;
    return e;
}

using Case = HeaderCase;

void Check(const Case& c, const std::string& file = "A.ARC") {
    CheckHeaderCase(c, file, texts::kArcFileRun);
}

TEST(ArcHeader, MethodsItemsAndTheEndMark) {
    std::vector<ArcEntry> methods;
    std::vector<std::string> names;
    for (unsigned char m = 1; m <= 19; ++m) {
        methods.push_back(Entry("M" + std::to_string(m) + ".DAT", m));
        names.push_back("M" + std::to_string(m) + ".DAT");
    }
    Check({"methods 1 to 19, 10 and 11 those of PAK", Archive(methods), names, false});
    Check({"in a .PAK file", Archive(methods), names, false}, "A.PAK");
    // Information and control items of ARC 6 carry no file; their data is passed over.
    Check({"items 20 to 39 are passed over",
           Archive({Entry("INFO", 20), Entry("FIRST.TXT"), Entry("CONTROL", 30), Entry("LAST", 39),
                    Entry("SECOND.TXT")}),
           {"FIRST.TXT", "SECOND.TXT"},
           false});
    Check({"what follows the end mark is not read (PAK keeps comments there)",
           Archive({Entry("FILE.TXT")}, kEndMark + "comment\x1A\x02"),
           {"FILE.TXT"},
           false});
    Check({"an archive that ends where a header would begin",
           Archive({Entry("FILE.TXT")}, ""),
           {"FILE.TXT"},
           false});
    Check({"the end mark alone", kEndMark, {}, false});
    // A name fills its 13 bytes at most; the last is its zero byte.
    ArcEntry full = Entry("ABCDEFGH.TXT");
    Check({"names cut to 8.3",
           Archive({full, Entry("lower.c"), Entry("NOEXT")}),
           {"ABCDEFGH.TXT", "lower.c", "NOEXT"},
           false});
}

TEST(ArcHeader, SizesAndDates) {
    ArcEntry old = Entry("OLD.TXT", 1); // the short header: the original size is the data's
    old.data = "twelve bytes";
    ArcEntry squeezed = Entry("SQ.TXT", 4);
    squeezed.original = 4000000000u;
    squeezed.dosDate = 0x2853; // 2000-02-19
    squeezed.dosTime = 0x6000; // 12:00
    ArchiveScan scan = ScanArchive("A.ARC", Archive({old, squeezed}));
    ASSERT_EQ(scan.r.err, "");
    const std::vector<std::string> shown = ShowEach(scan.members);
    EXPECT_EQ(shown, (std::vector<std::string>{
                         "* 'OLD.TXT' 12 " + ShownWhen(93, 6, 10, 21, 5),
                         "* 'SQ.TXT' 4000000000 " + ShownWhen(100, 2, 19, 12, 0),
                     }));
}

TEST(ArcHeader, DamagedHeadersEndTheScanWithTheMessage) {
    ArcEntry past = Entry("SECOND.TXT");
    past.packed = 1000; // more data than the archive holds
    const Case cases[] = {
        {"no marker at the start", "PK" + Archive({Entry("FIRST.TXT")}), {}, true},
        {"no marker before the second header",
         Archive({Entry("FIRST.TXT")}, "") + "\x1B" + Bytes(Entry("SECOND.TXT")).substr(1),
         {"FIRST.TXT"},
         true},
        {"a reserved method",
         Archive({Entry("FIRST.TXT"), Entry("SECOND.TXT", 40)}),
         {"FIRST.TXT"},
         true},
        {"a header cut short",
         Archive({Entry("FIRST.TXT")}, "") + Bytes(Entry("SECOND.TXT")).substr(0, 20),
         {"FIRST.TXT"},
         true},
        {"a marker alone at the end", Archive({Entry("FIRST.TXT")}, "\x1A"), {"FIRST.TXT"}, true},
        {"data running past the end",
         Archive({Entry("FIRST.TXT"), past}, ""),
         {"FIRST.TXT", "SECOND.TXT"},
         true},
    };
    for (const Case& c : cases)
        Check(c);
}

TEST(ArcHeader, ArchiveCutAtEveryByteNeverReadsPastIt) {
    ArcEntry old = Entry("OLD.TXT", 1);
    const std::string whole = Archive({Entry("FIRST.TXT", 8), old, Entry("INFO", 20)});
    for (std::size_t length = 1; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        ArchiveScan scan = ScanArchive("A.ARC", whole.substr(0, length));
        // A cut where a header would begin is an archive without its end mark.
        bool atBoundary = length == 33 || length == 33 + 25 + 4 || length == whole.size() - 2;
        EXPECT_EQ(scan.r.err, atBoundary ? "" : BadHeaderLine(texts::kArcFileRun, "A.ARC"));
        EXPECT_TRUE(scan.walkWentOn);
        EXPECT_LE(scan.members.size(), 2u);
    }
}

} // namespace
} // namespace tavorn::test
