// The FAT image scanner.
//
// An image is a volume from its first byte (a floppy, a disk formatted without a
// partition table), or a hard disk whose first sector is a master boot record; the boot
// sector and the partition tables are read in archive/FatBootSector.cpp, the directory
// entries in archive/FatDirectory.cpp.  The volume (offsets from its first byte):
//   0                     the boot sector, then the other reserved sectors
//   fatOffset             the FATs, one after another: an entry for each cluster, 12, 16
//                         or 32 bits (FAT32: the low 28), entries 0 and 1 reserved;
//                         0 free, FF7h/FFF7h/FFFFFF7h a bad cluster, FF8h-FFFh /
//                         FFF8h-FFFFh / FFFFFF8h-FFFFFFFh the chain's end, else the next
//                         cluster (FAT12: the entry of cluster n is the low 12 bits of
//                         the word at n + n/2 for even n, its high 12 bits for odd n)
//   rootOffset            FAT12 and FAT16: the root directory, rootEntries entries
//   dataOffset            cluster 2, then each cluster after it
// A directory is an array of 32-byte entries up to an entry whose first byte is 0 or to
// the end of its chain (the fixed root: of its entries); every directory but the root
// opens with "." and "..".
#include "archive/SearchFatObject.h"

#include "archive/ByteOrder.h"
#include "names/DosDateTime.h"
#include "output/FixedTexts.h"
#include "output/NameEncoding.h"
#include "state/SearchState.h"

#include <algorithm>
#include <cstring>

namespace tavorn {

namespace {

// The deepest directory walked: a DOS path holds some 30, a Windows one a few hundred.
constexpr std::size_t kDeepest = 1024;
// The most logical partitions read from the chain of extended boot records.
constexpr int kMostLogical = 256;
// The most runs of clusters of a file scanned in place (24 bytes each): a file in more
// pieces is listed, and not opened.
constexpr std::size_t kMostExtents = 65536;

// True for the entries "." and "..", which every subdirectory opens with.
bool IsDotEntry(const unsigned char* entry) {
    static const unsigned char kDot[11] = {'.', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    static const unsigned char kDotDot[11] = {'.', '.', ' ', ' ', ' ', ' ',
                                              ' ', ' ', ' ', ' ', ' '};
    return std::memcmp(entry, kDot, 11) == 0 || std::memcmp(entry, kDotDot, 11) == 0;
}

} // namespace

SearchFatObject::SearchFatObject(char** patternList, const std::string& path,
                                 ArchiveScanFinder finder, const ArcSource* inside)
    : SearchArcObject(patternList, path, inside), findScan(finder) {}

SearchFatObject::~SearchFatObject() = default;

void SearchFatObject::NoteDamage() {
    if (!damaged)
        ReportBadHeader(texts::kFatRun);
    damaged = true;
}

void SearchFatObject::Run() {
    if (!arcStream.IsOpen())
        return; // the image vanished before it could be opened
    unsigned char sector[kBootSectorBytes];
    if (arcStream.Read(sector, sizeof sector) != sizeof sector) {
        if (arcStream.Bad())
            NoteDamage(); // a read that failed, not a small file
        return;
    }
    if (ScanVolume(sector) == 0)
        return;
    PartitionEntry table[4];
    if (ReadPartitionTable(sector, table) == 0)
        ScanPartitions(table);
}

int SearchFatObject::ScanOwnVolume() {
    unsigned char sector[kBootSectorBytes];
    if (!arcStream.IsOpen())
        return -1;
    if (arcStream.Read(sector, sizeof sector) != sizeof sector) {
        if (arcStream.Bad())
            NoteDamage();
        return -1;
    }
    return ScanVolume(sector);
}

void SearchFatObject::ScanPartitions(const PartitionEntry (&table)[4]) {
    const PartitionEntry* extended = nullptr;
    for (int i = 0; i < 4; ++i) {
        const PartitionEntry& entry = table[i];
        if (entry.type == 0 || entry.sectorCount == 0)
            continue;
        if (IsExtendedPartition(entry.type)) {
            if (!extended)
                extended = &entry; // a table holds one; a second is passed over
            continue;
        }
        ScanPartition(entry.firstSector * std::uint64_t{512},
                      entry.sectorCount * std::uint64_t{512}, i + 1, entry.type);
    }
    if (!extended)
        return;
    // The extended boot records, each placing one logical partition and the next record.
    const std::uint64_t base = extended->firstSector;
    std::uint64_t record = base;
    int number = 5;
    for (int count = 0;; ++count) {
        if (count == kMostLogical) {
            NoteDamage(); // more logical partitions than any disk is divided into
            return;
        }
        unsigned char sector[kBootSectorBytes];
        if (arcStream.Seek(record * 512) != 0 ||
            arcStream.Read(sector, sizeof sector) != sizeof sector) {
            NoteDamage(); // the chain leaves the file
            return;
        }
        PartitionEntry links[4];
        if (ReadPartitionTable(sector, links) != 0)
            return; // an extended partition with no logical one in it
        if (links[0].type != 0 && links[0].sectorCount != 0 && !IsExtendedPartition(links[0].type))
            ScanPartition((record + links[0].firstSector) * 512,
                          links[0].sectorCount * std::uint64_t{512}, number++, links[0].type);
        if (!IsExtendedPartition(links[1].type) || links[1].firstSector == 0)
            return;
        // Each record lies after the one before it: a link back would list a partition
        // again and again.
        if (base + links[1].firstSector <= record) {
            NoteDamage();
            return;
        }
        record = base + links[1].firstSector;
    }
}

void SearchFatObject::ScanPartition(std::uint64_t firstByte, std::uint64_t bytes, int number,
                                    std::uint8_t type) {
    if (firstByte >= arcStream.Size()) {
        // A FAT partition the file does not reach was cut off; another kind is not ours.
        if (IsFatPartition(type))
            NoteDamage();
        return;
    }
    ArcExtent extent{0, firstByte, std::min(bytes, arcStream.Size() - firstByte)};
    const ArcSource source{&arcStream, &extent, 1};
    const std::string heading = archivePath + ':' + std::to_string(number);
    SearchFatObject partition(patterns, heading, findScan, &source);
    partition.ScanOwnVolume();
}

int SearchFatObject::NextCluster(std::uint32_t cluster, std::uint32_t& next) {
    const std::uint64_t at = volume.fatBits == 12   ? cluster + cluster / 2
                             : volume.fatBits == 16 ? cluster * std::uint64_t{2}
                                                    : cluster * std::uint64_t{4};
    const std::size_t width = volume.fatBits == 32 ? 4 : 2;
    const std::uint64_t offset = volume.fatOffset + at;
    if (offset < fatCacheAt || offset + width > fatCacheAt + fatCacheLength) {
        // The FAT is read in pieces of its own, apart from the directory's bytes.
        fatCacheAt = offset;
        fatCacheLength = arcStream.ReadAt(offset, fatCache, sizeof fatCache);
        if (fatCacheLength < width)
            return -1; // the FAT lies past the file, or cannot be read
    }
    const unsigned char* bytes = fatCache + (offset - fatCacheAt);
    std::uint32_t value;
    std::uint32_t endMark;
    if (volume.fatBits == 12) {
        value = Get16(bytes);
        value = cluster & 1 ? value >> 4 : value & 0x0FFF;
        endMark = 0x0FF8;
    } else if (volume.fatBits == 16) {
        value = Get16(bytes);
        endMark = 0xFFF8;
    } else {
        value = Get32(bytes) & 0x0FFFFFFF;
        endMark = 0x0FFFFFF8;
    }
    if (value >= endMark)
        return 1;
    if (value < 2 || value > volume.clusterCount + std::uint64_t{1})
        return -1; // free, bad or past the volume: the chain is broken
    next = value;
    return 0;
}

int SearchFatObject::ClaimDirectoryCluster(std::uint32_t cluster) {
    if (cluster < 2 || cluster - 2 >= clustersInFile)
        return -1; // no cluster of the volume, or one the file does not hold
    const std::uint32_t bit = cluster - 2;
    if (seen[bit / 8] & (1u << (bit % 8)))
        return -1; // read as a directory's already: the tree loops
    seen[bit / 8] |= static_cast<unsigned char>(1u << (bit % 8));
    return 0;
}

int SearchFatObject::NextEntry(DirLevel& level, unsigned char* entry) {
    std::uint64_t offset;
    if (level.firstCluster == 0) {
        if (level.index >= volume.rootEntries)
            return 1;
        offset = volume.rootOffset + level.index * std::uint64_t{kFatEntryBytes};
    } else {
        if (level.index == volume.clusterBytes / kFatEntryBytes) {
            std::uint32_t next = 0;
            const int step = NextCluster(level.cluster, next);
            if (step != 0)
                return step;
            if (ClaimDirectoryCluster(next) != 0)
                return -1;
            level.cluster = next;
            level.index = 0;
        }
        offset = volume.dataOffset + (level.cluster - 2) * std::uint64_t{volume.clusterBytes} +
                 level.index * std::uint64_t{kFatEntryBytes};
    }
    ++level.index;
    if (arcStream.Seek(offset) != 0 || arcStream.Read(entry, kFatEntryBytes) != kFatEntryBytes ||
        arcStream.Bad())
        return -1;
    return 0;
}

void SearchFatObject::ListEntry(const unsigned char* entry, bool isDirectory) {
    FatShortName(entry, shortName);
    const bool hasLongName = longName.Take(entry, longText) == 0;
    // The whole path, by long names where they are, for the listing of whole paths.
    storedName = longPath;
    if (!storedName.empty())
        storedName += '/';
    component = hasLongName ? longText : shortName;
    storedName += component;
    if (isDirectory)
        storedName += '/';
    // A directory is listed as the other formats list theirs: an entry of no name, below
    // the root.
    memberName = isDirectory ? std::string() : shortName;
    mark = isDirectory || levels.size() > 1 ? '+' : '*';
    nameEncoding = LegacyNameEncoding(shortName);
    packedSize = 0;
    unpackedSize = isDirectory ? 0 : Get32(entry + 28);
    DecodeDosDateTime(Get16(entry + 24), Get16(entry + 22), year, month, day, hour, minute);
    ListMatches(headingShown);
}

void SearchFatObject::ScanInside(const unsigned char* entry) {
    if (!findScan)
        return;
    const ArchiveScan scan = findScan(shortName);
    const std::uint32_t size = Get32(entry + 28);
    if (!scan || size == 0)
        return;
    // The file's chain, as runs of clusters that follow one another.  The chains of the
    // files scanned share one allowance, the clusters of the file: on a sound volume no
    // cluster belongs to two files.
    const std::uint32_t clusterBytes = volume.clusterBytes;
    const std::uint64_t needed = (size + std::uint64_t{clusterBytes} - 1) / clusterBytes;
    if (needed > chainSteps) {
        NoteDamage();
        return;
    }
    chainSteps -= needed;
    std::uint32_t cluster = Get16(entry + 26);
    if (volume.fatBits == 32)
        cluster |= static_cast<std::uint32_t>(Get16(entry + 20)) << 16;
    extents.clear();
    for (std::uint64_t i = 0; i < needed; ++i) {
        if (cluster < 2 || cluster > volume.clusterCount + std::uint64_t{1}) {
            NoteDamage();
            return;
        }
        const std::uint64_t at = volume.dataOffset + (cluster - 2) * std::uint64_t{clusterBytes};
        const std::uint64_t length = std::min<std::uint64_t>(clusterBytes, size - i * clusterBytes);
        if (!extents.empty() && extents.back().imageOffset + extents.back().length == at) {
            extents.back().length += length;
        } else {
            if (extents.size() == kMostExtents)
                return;
            extents.push_back({i * clusterBytes, at, length});
        }
        std::uint32_t next = 0;
        if (i + 1 < needed && NextCluster(cluster, next) != 0) {
            NoteDamage(); // the chain ends before the file does, or is broken
            return;
        }
        cluster = next;
    }
    innerHeading = archivePath;
    innerHeading += '\\';
    if (!shortPath.empty())
        innerHeading.append(shortPath).append(1, '\\');
    innerHeading += shortName;
    const ArcSource source{&arcStream, extents.data(), extents.size()};
    const long long listedBefore = fileCount;
    // Under -l the heading is the image's host path and the archive's long path in it.
    const std::string hostHeading = longNames ? HostHeadingInside(storedName) : std::string();
    scan(patterns, innerHeading, &source, longNames ? &hostHeading : nullptr);
    // The archive's heading stood last: the image's is due again before its next file.
    if (fileCount != listedBefore)
        headingShown = false;
}

int SearchFatObject::ScanVolume(const unsigned char* sector) {
    if (ReadFatBootSector(sector, volume) != 0)
        return -1;
    const std::uint64_t fileBytes = arcStream.Size();
    if (volume.dataOffset < fileBytes)
        clustersInFile = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            volume.clusterCount,
            (fileBytes - volume.dataOffset + volume.clusterBytes - 1) / volume.clusterBytes));
    seen.assign((clustersInFile + 7) / 8, 0);
    chainSteps = clustersInFile;
    levels.clear();
    shortPath.clear();
    longPath.clear();
    longName.Clear();
    if (volume.fatBits == 32) {
        if (ClaimDirectoryCluster(volume.rootCluster) != 0)
            NoteDamage();
        else
            levels.push_back({volume.rootCluster, volume.rootCluster, 0, 0, 0});
    } else {
        levels.push_back({0, 0, 0, 0, 0});
    }
    unsigned char entry[kFatEntryBytes];
    while (!levels.empty()) {
        const int got = NextEntry(levels.back(), entry);
        if (got != 0 || entry[0] == 0) {
            if (got < 0)
                NoteDamage(); // the directory ends here; the rest of the tree is read
            shortPath.resize(levels.back().shortLength);
            longPath.resize(levels.back().longLength);
            levels.pop_back();
            longName.Clear();
            continue;
        }
        const std::uint8_t attributes = entry[11];
        if (entry[0] == 0xE5) {
            longName.Clear(); // deleted, and the long name in front of it with it
            continue;
        }
        if ((attributes & 0x3F) == kFatLongName) {
            longName.Add(entry);
            continue;
        }
        if ((attributes & kFatVolumeLabel) || IsDotEntry(entry)) {
            longName.Clear();
            continue;
        }
        const bool isDirectory = (attributes & kFatDirectory) != 0;
        ListEntry(entry, isDirectory);
        if (!isDirectory) {
            ScanInside(entry);
            continue;
        }
        std::uint32_t first = Get16(entry + 26);
        if (volume.fatBits == 32)
            first |= static_cast<std::uint32_t>(Get16(entry + 20)) << 16;
        if (levels.size() == kDeepest || ClaimDirectoryCluster(first) != 0) {
            NoteDamage(); // a directory too deep, outside the volume or the file, or a loop
            continue;
        }
        const std::size_t shortLength = shortPath.size();
        const std::size_t longLength = longPath.size();
        if (!shortPath.empty())
            shortPath += '\\';
        shortPath += shortName;
        if (!longPath.empty())
            longPath += '/';
        longPath += component;
        levels.push_back({first, first, 0, shortLength, longLength});
    }
    // A volume larger than the file was cut short: what the file holds is listed.
    if (volume.volumeBytes > fileBytes)
        NoteDamage();
    return 0;
}

} // namespace tavorn
