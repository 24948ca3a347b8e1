// The ISO 9660 scanner.
//
// Volume descriptors, one a sector from sector 16 (2048 bytes each; "both" numbers
// little-endian, then the same big-endian):
//    0  1  type: 0 boot record, 1 primary, 2 supplementary (Joliet when its escape
//          sequences say so), 3 partition, 255 the set's terminator
//    1  5  "CD001"                      6  1  version (1)
//   80  8  volume space size in logical blocks (both)
//   88 32  escape sequences (supplementary: "%/@", "%/C", "%/E" for Joliet)
//  128  4  logical block size (both 2-byte numbers): 512, 1024 or 2048
//  156 34  the root directory's record (see IsoFields.cpp)
// The tree: each directory an extent of records (IsoFields.cpp), "." and ".." first;
// a file of more than one extent is a run of records of one name, each but the last
// flagged 80h.  Records never cross a sector: a zero length byte ends the sector's.
//
// A member is named by its primary name without ";1" and a trailing dot, cut to 8.3 as
// the other scanners cut, and marked '+' below the root; its size is its data length
// (the extents of a multi-extent file summed); its date and time are the record's, as
// recorded, in the zone of the machine that wrote the image (the GMT offset is not
// applied: DOS with its CD-ROM extension shows them so).  A directory is listed as a
// ZIP directory entry is (a path ending in a separator: no name, '+').  Associated
// files and the "." and ".." records are passed over; hidden files are listed.
#include "archive/SearchIsoObject.h"

#include "names/FileNameRules.h"
#include "output/FixedTexts.h"
#include "state/SearchState.h"

#include <cstring>

namespace tavorn {

namespace {

constexpr std::uint64_t kFirstDescriptor = 16;
// Real images hold a handful of descriptors: a primary, a Joliet one, a boot record.
constexpr unsigned int kMostDescriptors = 64;
constexpr unsigned char kPrimaryVolume = 1;
constexpr unsigned char kSupplementaryVolume = 2;
constexpr unsigned char kTerminator = 255;
constexpr std::size_t kRootRecordAt = 156;
constexpr std::size_t kRootRecordLength = 34;
// Directory levels entered at most: ISO 9660 allows 8, Rock Ridge writers relocate what
// is deeper unless told not to, and then go on as deep as the host's paths.
constexpr std::size_t kDeepestLevel = 1024;
// Records and sectors read at most in one image (a DVD of 100,000 files reads some
// 300,000): the time a hostile tree can take is bounded by it.
constexpr std::uint64_t kMostSteps = 1u << 22;
// The extents of one multi-extent file (4 GiB each) at most.
constexpr std::size_t kMostExtents = 4096;
// Rock Ridge continuation areas read for one record at most.
constexpr int kMostContinuations = 8;
// Joliet names kept at most (files and directories), under long names only.
constexpr std::size_t kMostJolietNames = 1u << 18;
// The records of a directory looked at for a file that names it in the Joliet tree.
constexpr int kMostPeeks = 64;

} // namespace

SearchIsoObject::SearchIsoObject(char** patternList, const std::string& path,
                                 ArchiveScanFinder find, const ArcSource* inside)
    : SearchArcObject(patternList, path, inside), findScan(find) {
    // Under -l the members are named by their whole long paths (Rock Ridge, else Joliet).
    WantLongNames(tavorn::longNames != 0);
}

SearchIsoObject::~SearchIsoObject() = default;

void SearchIsoObject::NoteBadHeader() {
    if (!reported)
        ReportBadHeader(texts::kIsoRun);
    reported = true;
}

bool SearchIsoObject::InFile(std::uint64_t offset, std::uint64_t length) const {
    return offset <= arcStream.Size() && length <= arcStream.Size() - offset;
}

void SearchIsoObject::Run() {
    if (!arcStream.IsOpen())
        return; // the image vanished before it could be opened
    const int found = ReadVolumeDescriptors();
    if (found == 1)
        return; // not a CD image: a file like any other
    if (found != 0) {
        NoteBadHeader();
        return;
    }
    if (longNames && joliet)
        ReadJolietTree();
    WalkTree();
}

int SearchIsoObject::ReadVolumeDescriptors() {
    unsigned char descriptor[kIsoSectorSize];
    bool primary = false;
    for (unsigned int i = 0; i < kMostDescriptors; ++i) {
        const std::uint64_t sector = kFirstDescriptor + i;
        if (arcStream.Seek(sector * kIsoSectorSize) != 0 ||
            arcStream.Read(descriptor, sizeof descriptor) != sizeof descriptor || arcStream.Bad() ||
            std::memcmp(descriptor + 1, "CD001", 5) != 0) {
            if (arcStream.Bad())
                return -1;
            // Without a descriptor at sector 16 the file is no CD image; a set that stops
            // without its terminator is one cut short, or damaged, unless its primary
            // volume was read already.
            if (i == 0)
                return 1;
            break;
        }
        if (descriptor[0] == kTerminator)
            break;
        if (descriptor[0] == kPrimaryVolume && !primary) {
            blockSize = Get16(descriptor + 128);
            if (blockSize != 512 && blockSize != 1024 && blockSize != 2048)
                return -1;
            std::memcpy(rootBytes, descriptor + kRootRecordAt, kRootRecordLength);
            if (ParseIsoRecord(rootBytes, kRootRecordLength, root) != 0 ||
                (root.flags & kIsoDirectory) == 0)
                return -1;
            primary = true;
        } else if (descriptor[0] == kSupplementaryVolume && !joliet &&
                   IsJolietDescriptor(descriptor) && Get16(descriptor + 128) == blockSize) {
            std::memcpy(jolietRootBytes, descriptor + kRootRecordAt, kRootRecordLength);
            joliet = true;
        }
    }
    return primary ? 0 : -1;
}

int SearchIsoObject::NextRecord(IsoLevel& level, IsoRecord& record) {
    if (level.at >= level.end)
        return 1;
    if (++steps > kMostSteps)
        return -1;
    unsigned char length = 0;
    if (arcStream.Seek(level.at) != 0 || arcStream.Read(&length, 1) != 1 || arcStream.Bad())
        return -1; // the directory's extent reaches past the file
    if (length == 0) {
        // The rest of the sector is unused; the next record begins the next one.
        level.at = (level.at / kIsoSectorSize + 1) * kIsoSectorSize;
        return 1;
    }
    if (length > level.end - level.at)
        return -1;
    recordBytes[0] = length;
    if (arcStream.Read(recordBytes + 1, length - 1u) != length - 1u || arcStream.Bad() ||
        ParseIsoRecord(recordBytes, length, record) != 0)
        return -1;
    level.at += length;
    return 0;
}

void SearchIsoObject::WalkTree() {
    // The root's records lie in its extent, past any extended attribute record.
    const std::uint64_t rootAt =
        (static_cast<std::uint64_t>(root.extent) + root.attributeBlocks) * blockSize;
    if (!InFile(rootAt, root.size)) {
        NoteBadHeader();
        return;
    }
    shownPath = archivePath;
    IsoLevel top;
    top.at = rootAt;
    top.end = rootAt + root.size;
    top.shownLength = shownPath.size();
    levels.push_back(top);
    entered.insert(root.extent);
    bool rootOwnRecord = true;
    IsoRecord record;
    while (!levels.empty()) {
        IsoLevel& level = levels.back();
        const std::size_t depth = levels.size() - 1;
        const int got = NextRecord(level, record);
        if (got == 1) {
            if (level.at >= level.end) {
                if (!extents.empty())
                    NoteBadHeader(); // a multi-extent file without its last record
                extents.clear();
                pendingSize = 0;
                levels.pop_back();
            }
            continue;
        }
        if (got != 0) {
            // A damaged directory ends here; the others are read on.
            NoteBadHeader();
            if (steps > kMostSteps)
                return;
            extents.clear();
            pendingSize = 0;
            levels.pop_back();
            continue;
        }
        if (IsDotRecord(record)) {
            // The root's own record carries the Rock Ridge SP entry, which tells how
            // many bytes every system use area begins with.
            if (rootOwnRecord && depth == 0 && record.id[0] == 0 && longNames) {
                rockRidge = RockRidgeState();
                ReadSystemUse(record.systemUse, record.systemUseLength, true, rockRidge);
                rockRidgeSkip = rockRidge.skip;
            }
            rootOwnRecord = false;
            continue;
        }
        rootOwnRecord = false;
        if (record.flags & kIsoAssociated)
            continue; // a file's second fork, shown by no DOS
        TakeRecord(record, depth);
    }
}

void SearchIsoObject::TakeRecord(const IsoRecord& record, std::size_t depth) {
    const bool directory = (record.flags & kIsoDirectory) != 0;
    const std::uint64_t dataAt =
        (static_cast<std::uint64_t>(record.extent) + record.attributeBlocks) * blockSize;
    if (!directory) {
        if (extents.size() == kMostExtents) {
            NoteBadHeader();
            extents.clear();
            pendingSize = 0;
            return;
        }
        extents.push_back(ArcExtent{pendingSize, dataAt, record.size});
        pendingSize += record.size;
        if (record.flags & kIsoMultiExtent)
            return; // the file goes on in the next record
    }
    IsoLevel& level = levels.back();
    IsoPrimaryName(record.id, record.idLength, component);
    treePath.resize(level.storedLength);
    storedName.assign(treePath).append(component);
    if (directory)
        storedName += '/';
    NameFromStoredPath(false);
    unpackedSize = directory ? 0 : pendingSize;
    packedSize = 0;
    year = record.when[0];
    month = record.when[1];
    day = record.when[2];
    hour = record.when[3];
    minute = record.when[4];
    if (longNames) {
        // Rock Ridge names the records themselves; else the Joliet tree names the file by
        // its data, a directory by a file in it; else the primary name stands.
        ReadRockRidge(record, false);
        longPath.resize(level.longLength);
        if (rockRidge.named && !rockRidge.name.empty()) {
            longPath += rockRidge.name;
            if (directory)
                longPath += '/';
        } else if (directory && JolietDirectoryPath(dataAt, record.size, jolietPath) == 0) {
            longPath = jolietPath;
        } else if (!directory && !extents.empty() &&
                   JolietFilePath(extents.front().imageOffset, pendingSize, jolietPath) == 0) {
            longPath = jolietPath;
        } else {
            longPath += component;
            if (directory)
                longPath += '/';
        }
        storedName = longPath;
    }
    // Every run of the data, and a directory's records, must lie in the file; what lies
    // past its end was cut off.
    bool cut = directory && !InFile(dataAt, record.size);
    for (const ArcExtent& extent : extents)
        if (extent.length > 0 && !InFile(extent.imageOffset, extent.length))
            cut = true;
    ListCurrent();
    if (cut) {
        NoteBadHeader(); // the image was cut short: what its records say is listed
    } else if (!directory && findScan) {
        // An archive on the image is scanned in place, under the image's path and the
        // 8.3 names of the directories down to it.
        ArchiveScan scan = findScan(memberName);
        if (scan) {
            std::string inner(shownPath, 0, level.shownLength);
            inner += '\\';
            inner += memberName;
            const ArcSource source{&arcStream, extents.data(), extents.size()};
            const long long listed = fileCount;
            // Under -l the heading is the image's host path and the archive's long path.
            const std::string hostHeading =
                longNames ? HostHeadingInside(storedName) : std::string();
            scan(patterns, inner, &source, longNames ? &hostHeading : nullptr);
            // What the archive listed came under its own heading.
            if (fileCount != listed)
                headingShown = false;
        }
    }
    extents.clear();
    pendingSize = 0;
    if (!directory || cut)
        return;
    // A directory entered twice (a loop, or two records of one extent) or one too deep
    // is damaged: listed, and not entered.
    if (depth + 1 >= kDeepestLevel || !entered.insert(record.extent).second) {
        NoteBadHeader();
        return;
    }
    IsoLevel child;
    child.at = dataAt;
    child.end = dataAt + record.size;
    child.storedLength = treePath.size() + component.size() + 1;
    treePath += component;
    treePath += '/';
    std::string drive, dir, name, ext;
    SplitPath(component, drive, dir, name, ext, false);
    shownPath.resize(level.shownLength);
    shownPath += '\\';
    shownPath += name;
    shownPath += ext;
    child.shownLength = shownPath.size();
    if (longNames) {
        child.longLength = longPath.size();
    }
    levels.push_back(child);
}

void SearchIsoObject::ReadRockRidge(const IsoRecord& record, bool root) {
    rockRidge = RockRidgeState();
    rockRidge.skip = rockRidgeSkip;
    ReadSystemUse(record.systemUse, record.systemUseLength, root, rockRidge);
    unsigned char area[kIsoSectorSize];
    for (int i = 0; i < kMostContinuations && rockRidge.continued; ++i) {
        rockRidge.continued = false;
        const std::uint64_t at =
            static_cast<std::uint64_t>(rockRidge.ceBlock) * blockSize + rockRidge.ceOffset;
        const std::size_t length = rockRidge.ceLength;
        if (length > sizeof area || !InFile(at, length) ||
            arcStream.ReadAt(at, area, length) != length)
            return;
        // A continuation area has no bytes to skip.
        const std::size_t skip = rockRidge.skip;
        rockRidge.skip = 0;
        ReadSystemUse(area, length, false, rockRidge);
        rockRidge.skip = skip;
    }
}

void SearchIsoObject::ReadJolietTree() {
    IsoRecord jolietRoot;
    if (ParseIsoRecord(jolietRootBytes, kRootRecordLength, jolietRoot) != 0)
        return;
    struct JolietLevel {
        IsoLevel place;
        std::size_t dir = 0;
    };
    std::vector<JolietLevel> path;
    std::unordered_set<std::uint32_t> seen{jolietRoot.extent};
    const std::uint64_t rootAt =
        (static_cast<std::uint64_t>(jolietRoot.extent) + jolietRoot.attributeBlocks) * blockSize;
    if (!InFile(rootAt, jolietRoot.size))
        return;
    jolietDirs.push_back(JolietDir{});
    JolietLevel top;
    top.place.at = rootAt;
    top.place.end = rootAt + jolietRoot.size;
    path.push_back(top);
    IsoRecord record;
    std::string name;
    while (!path.empty()) {
        JolietLevel& level = path.back();
        const int got = NextRecord(level.place, record);
        if (got < 0 && steps > kMostSteps)
            return; // the primary tree gets no steps left either: it reports
        if (got != 0) {
            if (got < 0 || level.place.at >= level.place.end)
                path.pop_back();
            continue;
        }
        if (IsDotRecord(record) || (record.flags & kIsoAssociated) ||
            jolietDirs.size() + jolietFiles.size() >= kMostJolietNames)
            continue;
        IsoJolietName(record.id, record.idLength, name);
        const std::uint64_t dataAt =
            (static_cast<std::uint64_t>(record.extent) + record.attributeBlocks) * blockSize;
        if (!(record.flags & kIsoDirectory)) {
            // A multi-extent file is found by its first extent; empty files share theirs.
            if (record.size > 0 && !jolietFiles.count(dataAt))
                jolietFiles[dataAt] = JolietFile{record.size, level.dir, name};
            continue;
        }
        if (path.size() >= kDeepestLevel || !InFile(dataAt, record.size) ||
            !seen.insert(record.extent).second)
            continue;
        const std::size_t parent = level.dir;
        jolietDirs.push_back(JolietDir{parent, name});
        JolietLevel child;
        child.place.at = dataAt;
        child.place.end = dataAt + record.size;
        child.dir = jolietDirs.size() - 1;
        path.push_back(child);
    }
}

void SearchIsoObject::JolietPath(std::size_t index, std::string& path) const {
    // Up from the directory to the root, then turned around.
    std::vector<std::size_t> up;
    while (index != 0 && up.size() < kDeepestLevel) {
        up.push_back(index);
        index = jolietDirs[index].parent;
    }
    path.clear();
    for (std::size_t i = up.size(); i-- > 0;) {
        path += jolietDirs[up[i]].name;
        path += '/';
    }
}

int SearchIsoObject::JolietFilePath(std::uint64_t dataAt, std::uint64_t size,
                                    std::string& path) const {
    auto found = jolietFiles.find(dataAt);
    if (size == 0 || found == jolietFiles.end())
        return -1;
    JolietPath(found->second.dir, path);
    path += found->second.name;
    return 0;
}

int SearchIsoObject::JolietDirectoryPath(std::uint64_t dataAt, std::uint64_t size,
                                         std::string& path) {
    IsoLevel peek;
    peek.at = dataAt;
    peek.end = dataAt + size;
    IsoRecord record;
    for (int i = 0; i < kMostPeeks;) {
        const int got = NextRecord(peek, record);
        if (got < 0 || peek.at >= peek.end)
            return -1;
        if (got != 0)
            continue;
        ++i;
        if (IsDotRecord(record) || (record.flags & (kIsoDirectory | kIsoAssociated)))
            continue;
        auto found = jolietFiles.find(
            (static_cast<std::uint64_t>(record.extent) + record.attributeBlocks) * blockSize);
        if (record.size > 0 && found != jolietFiles.end()) {
            JolietPath(found->second.dir, path);
            return 0;
        }
    }
    return -1;
}

} // namespace tavorn
