// The FAT boot sector and the partition tables.
//
// Boot sector (numbers little-endian), the BIOS parameter block from byte 11:
//   0  3  jump to the boot code: EBh xx (90h), or E9h xx xx
//   3  8  the name of the system that formatted the volume
//  11  2  bytes per sector: 512, 1024, 2048 or 4096
//  13  1  sectors per cluster: 1, 2, 4 ... 128
//  14  2  reserved sectors, the boot sector's among them (at least 1)
//  16  1  number of FATs (at least 1)
//  17  2  entries of the root directory (FAT12 and FAT16; 0 on FAT32)
//  19  2  sectors of the volume, when below 65536, else 0
//  21  1  media: F0h, or F8h to FFh
//  22  2  sectors per FAT (FAT12 and FAT16; 0 on FAT32)
//  24  2  sectors per track      26  2  heads      28  4  hidden sectors
//  32  4  sectors of the volume, when the field at 19 is 0
// FAT32 only:
//  36  4  sectors per FAT
//  40  2  flags: 0080h only the FAT numbered in bits 0-3 is in use (else all are mirrors)
//  42  2  version (0)             44  4  the root directory's first cluster
//  48  2  FSInfo sector           50  2  backup boot sector   52 12  reserved
//  64  1  drive     66  1  29h: serial, label and type follow   67  4  serial
//  71 11  label     82  8  "FAT32   "
// FAT12 and FAT16: 36 drive, 38 29h, 39 serial, 43 label (11), 54 "FAT12   " or "FAT16   ".
// 510  2  55h AAh
// The type, as Linux and mtools take it (mkfs.fat writes FAT32 volumes of fewer clusters
// than Microsoft's rule wants): FAT32 when the sectors per FAT at 22 are 0, else FAT12
// below 4085 data clusters and FAT16 below 65525; the label at 54 or 82 is not read.
//
// Master boot record: boot code, then from 446 four entries of 16 bytes, then 55h AAh at
// 510.  An entry:
//   0  1  boot flag: 80h the partition started, else 00h
//   1  3  first sector as cylinder, head, sector (not read)
//   4  1  type: 00h unused; 05h, 0Fh, 85h extended
//   5  3  last sector as cylinder, head, sector (not read)
//   8  4  first sector (LBA)      12  4  count of sectors
// An extended partition starts with an extended boot record of the same shape: its first
// entry is a logical partition, its first sector counted from that record; its second, of
// an extended type, places the next record, counted from the extended partition's start.
#include "archive/FatBootSector.h"

#include "archive/ByteOrder.h"

namespace tavorn {

namespace {

constexpr unsigned int kFewestFat16Clusters = 4085;
constexpr unsigned int kFewestFat32Clusters = 65525;
constexpr std::uint32_t kMostFat32Clusters = 0x0FFFFFF5; // 28 bits, the marks above them
constexpr std::uint16_t kOneFatInUse = 0x0080;
constexpr std::size_t kTableAt = 446;

bool IsPowerOfTwo(std::uint32_t value) {
    return value != 0 && (value & (value - 1)) == 0;
}

} // namespace

int ReadFatBootSector(const unsigned char* sector, FatVolume& volume) {
    volume = FatVolume{};
    if (sector[0] != 0xEB && sector[0] != 0xE9)
        return -1;
    const std::uint32_t sectorBytes = Get16(sector + 11);
    const std::uint32_t perCluster = sector[13];
    const std::uint32_t reserved = Get16(sector + 14);
    const std::uint32_t fatCount = sector[16];
    const std::uint32_t rootEntries = Get16(sector + 17);
    const std::uint8_t media = sector[21];
    if (sectorBytes < 512 || sectorBytes > 4096 || !IsPowerOfTwo(sectorBytes) ||
        !IsPowerOfTwo(perCluster) || reserved == 0 || fatCount == 0 ||
        (media != 0xF0 && media < 0xF8))
        return -1;
    const std::uint16_t fatSize16 = Get16(sector + 22);
    const std::uint64_t fatSectors = fatSize16 != 0 ? fatSize16 : Get32(sector + 36);
    const std::uint64_t totalSectors =
        Get16(sector + 19) != 0 ? Get16(sector + 19) : Get32(sector + 32);
    const std::uint64_t rootSectors = (rootEntries * 32ull + sectorBytes - 1) / sectorBytes;
    const std::uint64_t dataSector = reserved + fatCount * fatSectors + rootSectors;
    if (fatSectors == 0 || totalSectors <= dataSector)
        return -1;
    const std::uint64_t clusters = (totalSectors - dataSector) / perCluster;
    if (clusters == 0)
        return -1;
    volume.fatBits = fatSize16 == 0 ? 32 : clusters < kFewestFat16Clusters ? 12 : 16;
    if (volume.fatBits == 16 && clusters >= kFewestFat32Clusters)
        return -1; // more clusters than a 16-bit entry can name
    if (volume.fatBits == 32) {
        // FAT32 has no fixed root and gives its FAT's size in the wide field only.
        if (rootEntries != 0 || clusters > kMostFat32Clusters)
            return -1;
        volume.rootCluster = Get32(sector + 44);
        const std::uint16_t flags = Get16(sector + 40);
        std::uint32_t active = 0;
        if (flags & kOneFatInUse) {
            active = flags & 0x0F;
            if (active >= fatCount)
                return -1;
        }
        volume.fatOffset = (reserved + active * fatSectors) * sectorBytes;
    } else {
        if (rootEntries == 0)
            return -1;
        volume.fatOffset = static_cast<std::uint64_t>(reserved) * sectorBytes;
    }
    volume.fatBytes = fatSectors * sectorBytes;
    // The FAT must hold an entry for every cluster, and the two it reserves.
    if (volume.fatBytes * 8 < (clusters + 2) * static_cast<std::uint64_t>(volume.fatBits))
        return -1;
    volume.clusterBytes = sectorBytes * perCluster;
    volume.clusterCount = static_cast<std::uint32_t>(clusters);
    volume.rootOffset = (reserved + fatCount * fatSectors) * sectorBytes;
    volume.rootEntries = rootEntries;
    volume.dataOffset = dataSector * sectorBytes;
    volume.volumeBytes = totalSectors * sectorBytes;
    return 0;
}

int ReadPartitionTable(const unsigned char* sector, PartitionEntry (&entries)[4]) {
    if (sector[510] != 0x55 || sector[511] != 0xAA)
        return -1;
    bool used = false;
    for (int i = 0; i < 4; ++i) {
        const unsigned char* entry = sector + kTableAt + 16 * i;
        if (entry[0] != 0x00 && entry[0] != 0x80)
            return -1;
        entries[i].type = entry[4];
        entries[i].firstSector = Get32(entry + 8);
        entries[i].sectorCount = Get32(entry + 12);
        if (entries[i].type != 0 && entries[i].sectorCount != 0)
            used = true;
    }
    return used ? 0 : -1;
}

bool IsExtendedPartition(std::uint8_t type) {
    return type == 0x05 || type == 0x0F || type == 0x85;
}

bool IsFatPartition(std::uint8_t type) {
    switch (type & 0xEF) { // 10h set: the same type, hidden
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x0B:
    case 0x0C:
    case 0x0E:
        return true;
    default:
        return false;
    }
}

} // namespace tavorn
