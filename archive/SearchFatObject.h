// The FAT image scanner: floppy and hard-disk images, FAT12, FAT16 and FAT32, the
// volume's directory tree walked by its cluster chains, the archives on it scanned in
// place.
#pragma once

#include "archive/FatBootSector.h"
#include "archive/FatDirectory.h"
#include "archive/SearchArcObject.h"

#include <vector>

namespace tavorn {

// Lists the matching files of one image: of its volume, or of each FAT partition of a
// hard-disk image under a heading of its own (the image's path, a colon and the
// partition's number: 1 to 4 in the partition table, 5 on in the extended partition).
class SearchFatObject : public SearchArcObject {
  public:
    // A scanner of the image at `path`, or, with `inside`, of the partition that lies
    // there (`path` its heading); a file on the volume whose name `findScan` gives a scan
    // is scanned in place after its line.
    SearchFatObject(char** patterns, const std::string& path, ArchiveScanFinder findScan,
                    const ArcSource* inside = nullptr);
    ~SearchFatObject() override;

    // Lists the volume that starts the image, else the FAT partitions of its partition
    // table; a file that holds neither lists nothing, and says nothing.
    void Run() override;
    // Lists the volume that starts the stream; -1, with nothing said, when its first
    // sector is not the boot sector of a FAT volume.
    int ScanOwnVolume();

  private:
    // One directory on the way down: where its entries are read, and the lengths of the
    // paths in front of its name.
    struct DirLevel {
        std::uint32_t firstCluster; // 0 for the fixed root of FAT12 and FAT16
        std::uint32_t cluster;      // the cluster being read
        std::uint32_t index;        // the next entry in it (or in the fixed root)
        std::size_t shortLength;    // the length of shortPath up to this directory
        std::size_t longLength;     // and of longPath
    };

    // Walks the volume whose boot sector is `sector`; -1 when it is none.
    int ScanVolume(const unsigned char* sector);
    // Scans every FAT partition of `table` (the master boot record's), the logical ones
    // in its extended partition after the primary ones.
    void ScanPartitions(const PartitionEntry (&table)[4]);
    // Scans the partition of `bytes` bytes at `firstByte` in the image as partition
    // `number`.
    void ScanPartition(std::uint64_t firstByte, std::uint64_t bytes, int number, std::uint8_t type);
    // Reads the entry of `level` that comes next into `entry`: 0, 1 at the end of the
    // directory's chain, -1 when the chain loops, leaves the volume or the file.
    int NextEntry(DirLevel& level, unsigned char* entry);
    // The cluster after `cluster` in its chain, into `next`: 0, 1 at the chain's end, -1
    // when the FAT cannot be read or names no cluster of the volume.
    int NextCluster(std::uint32_t cluster, std::uint32_t& next);
    // Takes `cluster` as a cluster of a directory: -1 when it is no cluster of the
    // volume, lies past the file or was read as one already (a loop).
    int ClaimDirectoryCluster(std::uint32_t cluster);
    // Lists the file or directory entry `entry` of the directory read last, its long
    // name taken from the entries in front of it.
    void ListEntry(const unsigned char* entry, bool isDirectory);
    // Scans the file of `entry` in place when its name is an archive's.
    void ScanInside(const unsigned char* entry);
    // Writes the bad-header message, once for the volume.
    void NoteDamage();

    ArchiveScanFinder findScan;
    FatVolume volume;
    std::vector<DirLevel> levels;      // the directories on the way down, deepest last
    std::vector<unsigned char> seen;   // a bit for each cluster of the file read as a directory
    std::uint32_t clustersInFile = 0;  // the clusters whose first byte the file holds
    std::uint64_t chainSteps = 0;      // clusters left for the chains of scanned files
    unsigned char fatCache[4096] = {}; // bytes of the FAT, from fatCacheAt on
    std::uint64_t fatCacheAt = 0;
    std::size_t fatCacheLength = 0;
    FatLongName longName;           // the long-name parts of the entry coming
    std::string shortName;          // the entry's 8.3 name
    std::string longText;           // its long name, when it has one
    std::string component;          // the entry's name in its whole path: long, else 8.3
    std::string shortPath;          // the 8.3 path of the directory read, '\' between names
    std::string longPath;           // its long path, '/' between names
    std::string innerHeading;       // the heading of an archive scanned in place
    std::vector<ArcExtent> extents; // where that archive lies in the image
    bool headingShown = false;
    bool damaged = false; // the message was written
};

} // namespace tavorn
