// The boot sector of a FAT volume (its BIOS parameter block) and the partition tables of
// a hard-disk image (the master boot record and the extended boot records after it).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavorn {

// The bytes of a boot sector or partition table that are read: one sector of 512.
inline constexpr std::size_t kBootSectorBytes = 512;

// The geometry of a FAT volume, in bytes from the volume's first byte.
struct FatVolume {
    int fatBits = 0;                // 12, 16 or 32
    std::uint32_t clusterBytes = 0; // bytes per cluster
    std::uint32_t clusterCount = 0; // data clusters, numbered from 2
    std::uint64_t fatOffset = 0;    // the FAT in use (the first, or FAT32's active one)
    std::uint64_t fatBytes = 0;     // the size of one FAT
    std::uint64_t rootOffset = 0;   // FAT12 and FAT16: the fixed root directory
    std::uint32_t rootEntries = 0;  // its 32-byte entries
    std::uint32_t rootCluster = 0;  // FAT32: the root directory's first cluster
    std::uint64_t dataOffset = 0;   // cluster 2
    std::uint64_t volumeBytes = 0;  // the size the boot sector gives the volume
};

// Reads the BIOS parameter block of the boot sector in `sector` (kBootSectorBytes)
// into `volume`; -1 when it is not the boot sector of a FAT volume (a jump, sector and
// cluster sizes that are powers of two, a media byte, areas that fit the volume and a
// FAT that holds every cluster).  The volume's size is not checked against any file.
int ReadFatBootSector(const unsigned char* sector, FatVolume& volume);

// One entry of a partition table: its type, first sector and count of sectors (sectors of
// 512 bytes, from the table's base).
struct PartitionEntry {
    std::uint8_t type = 0;
    std::uint32_t firstSector = 0;
    std::uint32_t sectorCount = 0;
};

// Reads the four entries of the partition table in `sector` (kBootSectorBytes); -1 when
// it is no partition table (no 55h AAh at its end, a boot flag other than 00h or 80h,
// no entry in use).
int ReadPartitionTable(const unsigned char* sector, PartitionEntry (&entries)[4]);

// True for the types of an extended partition (05h, 0Fh, 85h), whose boot records chain
// the logical partitions.
bool IsExtendedPartition(std::uint8_t type);
// True for the types of a FAT partition (01h, 04h, 06h, 0Bh, 0Ch, 0Eh, and those hidden,
// 10h above them).
bool IsFatPartition(std::uint8_t type);

} // namespace tavorn
