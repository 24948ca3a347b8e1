// The FAT directory entry rules: 8.3 names as DOS shows them, VFAT long names checked by
// their checksum and order; the boot sector's checks.
#include "archive/FatBootSector.h"
#include "archive/FatDirectory.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavorn {
namespace {

// An 8.3 entry with the 11 name bytes `name11`.
std::string ShortEntry(const std::string& name11) {
    std::string entry(32, '\0');
    // `name11` has to be exactly 11 bytes: a shorter or longer one would change the entry's
    // 32-byte length and shift what follows.
    entry.replace(0, 11, name11);
    entry[11] = 0x20;
    return entry;
}

// The pointer lasts only as long as `s`; a temporary passed here lives until the end of the full
// expression, long enough for the call it is an argument of.
const unsigned char* Bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// The long-name entry of part `order` (40h added for the last) of `name`, in UTF-16
// units, for the 8.3 entry `shortEntry`.
std::string LongEntry(int order, bool last, const std::u16string& name,
                      const std::string& shortEntry) {
    std::string entry(32, '\0');
    entry[0] = static_cast<char>(order | (last ? 0x40 : 0));
    entry[11] = 0x0F;
    // The checksum of the 8.3 name ties the part to its short entry; the case with another 8.3
    // entry fails on this byte alone, its parts being whole and in order.
    entry[13] = static_cast<char>(FatNameChecksum(Bytes(shortEntry)));
    // The 13 units lie in three runs, around the attribute, type and checksum bytes (11 to 13) and
    // the cluster field (26 and 27).
    static const int at[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int i = 0; i < 13; ++i) {
        const std::size_t k = (order - 1) * 13 + i;
        // A name that ends inside a part gets one 0 unit, then FFFFh as filler. The 30-unit name
        // of the test below leaves units 26 to 29 (".txt") for part 3, then the 0 at 30 and filler
        // from 31 to 38.
        const char16_t unit = k < name.size() ? name[k] : k == name.size() ? 0 : 0xFFFF;
        entry[at[i]] = static_cast<char>(unit & 0xFF);
        entry[at[i] + 1] = static_cast<char>(unit >> 8);
    }
    return entry;
}

TEST(FatHeader, ShortNamesAsDosShowsThem) {
    // Padding spaces go, inner ones stay. A first byte of 05h stands for E5h, which in that place
    // would mark a deleted entry. The literal is split after \x05 because B and C would be read as
    // further hex digits.
    const struct {
        const char* name11;
        const char* shown;
    } cases[] = {
        {"README  TXT", "README.TXT"},
        {"NOEXT      ", "NOEXT"},
        {"A       B  ", "A.B"},
        {"ABCDEFGHIJK", "ABCDEFGH.IJK"},
        {"\x05"
         "BC     TXT",
         "\xE5"
         "BC.TXT"},
        {"A B     C D", "A B.C D"},
        {"\xE5"
         "X      TXT",
         "\xE5"
         "X.TXT"},
    };
    // Shared by all cases, so a name left over from the case before would show up as a mismatch.
    std::string shown;
    for (const auto& c : cases) {
        FatShortName(Bytes(ShortEntry(c.name11)), shown);
        EXPECT_EQ(shown, c.shown) << c.name11;
    }
}

TEST(FatHeader, LongNamesNeedEveryPartInOrderAndTheChecksum) {
    const std::string shortEntry = ShortEntry("ALONGN~1TXT");
    const std::u16string name = u"A long name, with \u00E9 and \U0001F600.txt";
    const std::string p1 = LongEntry(1, false, name, shortEntry);
    const std::string p2 = LongEntry(2, false, name, shortEntry);
    const std::string p3 = LongEntry(3, true, name, shortEntry);
    const struct {
        const char* what;
        std::vector<std::string> parts;
        std::string entry;
        const char* name;
    } cases[] = {
        {"whole", {p3, p2, p1}, shortEntry, "A long name, with \xC3\xA9 and \xF0\x9F\x98\x80.txt"},
        {"a part missing", {p3, p1}, shortEntry, nullptr},
        {"the last part missing", {p2, p1}, shortEntry, nullptr},
        {"parts out of order", {p3, p1, p2}, shortEntry, nullptr},
        {"another 8.3 entry", {p3, p2, p1}, ShortEntry("OTHER   TXT"), nullptr},
        {"no parts", {}, shortEntry, nullptr},
    };
    // Parts are added in disk order, the last part first, as they precede their 8.3 entry.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FatLongName longName;
        for (const std::string& part : c.parts)
            longName.Add(Bytes(part));
        std::string taken;
        EXPECT_EQ(longName.Take(Bytes(c.entry), taken), c.name ? 0 : -1);
        EXPECT_EQ(taken, c.name ? c.name : "");
        // Taken once: the next entry has no long name of its own.
        EXPECT_EQ(longName.Take(Bytes(c.entry), taken), -1);
    }
}

TEST(FatHeader, BootSectorFieldsAreChecked) {
    // A 1.44 MB floppy's BPB, as mkfs.fat writes it.
    std::string sound(512, '\0');
    const unsigned char bpb[] = {0xEB, 0x3C, 0x90, 'm',  'k',  'f',  's',  '.',  'f',  'a',
                                 't',  0x00, 0x02, 0x01, 0x01, 0x00, 0x02, 0xE0, 0x00, 0x40,
                                 0x0B, 0xF0, 0x09, 0x00, 0x12, 0x00, 0x02, 0x00};
    sound.replace(0, sizeof bpb, reinterpret_cast<const char*>(bpb), sizeof bpb);
    sound[510] = '\x55';
    sound[511] = '\xAA';
    FatVolume volume;
    // The unchanged sector must pass first, so that each refusal below comes from the changed
    // field.
    ASSERT_EQ(ReadFatBootSector(Bytes(sound), volume), 0);
    EXPECT_EQ(volume.fatBits, 12);
    // One reserved sector and two FATs of 9 put the root at sector 19; its 224 entries of 32 bytes
    // fill 14 sectors, so data starts at 33. That leaves 2880 - 33 = 2847 clusters of one sector,
    // few enough for FAT12.
    EXPECT_EQ(volume.clusterCount, 2847u);
    EXPECT_EQ(volume.rootOffset, 19u * 512);
    EXPECT_EQ(volume.dataOffset, 33u * 512);
    EXPECT_EQ(volume.volumeBytes, 2880u * 512);
    const struct {
        const char* what;
        std::size_t at;
        unsigned char value;
    } damaged[] = {
        {"no jump", 0, 0x00},
        {"sector of 384 bytes", 12, 0x01},
        {"3 sectors a cluster", 13, 3},
        {"no reserved sector", 14, 0},
        {"no FAT", 16, 0},
        {"media byte 12h", 21, 0x12},
        {"a FAT of no sectors", 22, 0},
        {"a FAT too small for its clusters", 22, 2},
        {"a volume of its areas alone", 19, 33},
    };
    for (const auto& d : damaged) {
        std::string sector = sound;
        sector[d.at] = static_cast<char>(d.value);
        // The sector count is 16 bits wide: with the high byte 0Bh left in place it would be 2849,
        // not 33.
        if (d.at == 19)
            sector[20] = 0;
        EXPECT_EQ(ReadFatBootSector(Bytes(sector), volume), -1) << d.what;
    }
}

} // namespace
} // namespace tavorn
