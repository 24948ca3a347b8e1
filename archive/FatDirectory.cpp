// FAT directory entries and long names.
//
// An 8.3 entry (numbers little-endian):
//   0  8  name, padded with blanks; a first byte 00h ends the directory, E5h marks the
//         entry deleted, 05h stands for a first byte E5h
//   8  3  extension, padded with blanks
//  11  1  attributes: 01h read-only, 02h hidden, 04h system, 08h volume label,
//         10h directory, 20h archive; 0Fh a long-name entry
//  12  1  case of the name and extension (Windows NT; not read)
//  13  1  creation time, tenths    14  2  creation time    16  2  creation date
//  18  2  last access date
//  20  2  FAT32: the high 16 bits of the first cluster
//  22  2  time of the last write (DOS)    24  2  its date (DOS)
//  26  2  first cluster (its low 16 bits)
//  28  4  size in bytes (0 for a directory)
// A long-name entry, in front of its 8.3 entry, parts last first:
//   0  1  order number: 1 to 20, with 40h on the last part (the first entry)
//   1 10  UTF-16 units 1-5     11  1  attributes 0Fh     12  1  0
//  13  1  checksum of the 8.3 entry's 11 name bytes
//  14 12  units 6-11           26  2  0                  28  4  units 12-13
// A name ends at a unit 0000h; units FFFFh pad the last part after it.
#include "archive/FatDirectory.h"

#include "archive/ByteOrder.h"
#include "output/Utf8.h"

namespace tavorn {

void FatShortName(const unsigned char* entry, std::string& name) {
    name.clear();
    std::size_t base = 8;
    while (base > 0 && entry[base - 1] == ' ')
        --base;
    std::size_t extension = 3;
    while (extension > 0 && entry[8 + extension - 1] == ' ')
        --extension;
    name.assign(reinterpret_cast<const char*>(entry), base);
    if (!name.empty() && static_cast<unsigned char>(name[0]) == 0x05)
        name[0] = static_cast<char>(0xE5);
    if (extension > 0) {
        name += '.';
        name.append(reinterpret_cast<const char*>(entry + 8), extension);
    }
}

std::uint8_t FatNameChecksum(const unsigned char* entry) {
    std::uint8_t sum = 0;
    for (int i = 0; i < 11; ++i)
        sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + entry[i]);
    return sum;
}

void FatLongName::Add(const unsigned char* entry) {
    const int order = entry[0] & 0x3F;
    if (entry[0] & 0x40) {
        // The last part comes first and says how many there are.
        if (order < 1 || order > 20) {
            Clear();
            return;
        }
        parts = order;
        checksum = entry[13];
    } else if (order != expected || order < 1 || entry[13] != checksum) {
        Clear();
        return;
    }
    static constexpr int kUnitAt[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int i = 0; i < 13; ++i)
        units[(order - 1) * 13 + i] = static_cast<char16_t>(Get16(entry + kUnitAt[i]));
    expected = order - 1;
}

int FatLongName::Take(const unsigned char* entry, std::string& name) {
    name.clear();
    // Every part down to 1 must have come, the last one just before this entry.
    const bool whole = parts > 0 && expected == 0 && checksum == FatNameChecksum(entry);
    const int count = parts * 13;
    parts = 0;
    expected = 0;
    if (!whole)
        return -1;
    for (int i = 0; i < count; ++i) {
        std::uint32_t unit = units[i];
        if (unit == 0)
            break;
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < count && units[i + 1] >= 0xDC00 &&
            units[i + 1] < 0xE000) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (unit >= 0xD800 && unit < 0xE000) {
            unit = '?'; // half of a pair alone
        }
        AppendUtf8(name, unit);
    }
    return name.empty() ? -1 : 0;
}

} // namespace tavorn
