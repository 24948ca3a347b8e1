// The directory walker: one object per level of the current descent path.
#include "walk/SearchDirObject.h"

#include "archive/ArcStream.h"
#include "archive/Search7zObject.h"
#include "archive/SearchArcPakObject.h"
#include "archive/SearchArjObject.h"
#include "archive/SearchCabObject.h"
#include "archive/SearchFatObject.h"
#include "archive/SearchIsoObject.h"
#include "archive/SearchLhaObject.h"
#include "archive/SearchPackedTarObject.h"
#include "archive/SearchRarObject.h"
#include "archive/SearchTarObject.h"
#include "archive/SearchZipObject.h"
#include "archive/SelfExtractor.h"
#include "names/DosDateTime.h"
#include "names/FileNameRules.h"
#include "output/Console.h"
#include "output/FixedTexts.h"
#include "output/ListingLine.h"
#include "state/SearchState.h"

#include <memory>
#include <type_traits>
#include <vector>

namespace tavorn {

namespace {

// Makes a `Scanner` for the archive at `path`, or for the one `inside` an image or an
// archive, and runs it, its heading `hostPath` when that is not null (-l); a scanner that
// cannot read from inside an image leaves such an archive unopened, and one that must
// seek (`frontToBack` false) one that can only be read front to back.
template <class Scanner, bool frontToBack = true>
void ScanWith(char** patterns, const std::string& path, const ArcSource* inside,
              const std::string* hostPath) {
    if (!frontToBack && inside && ReadFrontToBack(*inside))
        return;
    if constexpr (std::is_constructible_v<Scanner, char**, const std::string&, const ArcSource*>) {
        Scanner scanner(patterns, path, inside);
        scanner.ShowAs(hostPath);
        scanner.Run();
    } else if (!inside) {
        Scanner scanner(patterns, path);
        scanner.ShowAs(hostPath);
        scanner.Run();
    }
}

// Makes the image scanner `Scanner` for the image at `path` and runs it, the archives on
// it found by the table below; an image inside an image is not opened.
template <class Scanner>
void ScanImageWith(char** patterns, const std::string& path, const ArcSource* inside,
                   const std::string* hostPath) {
    if (inside)
        return;
    Scanner scanner(patterns, path, FindArchiveScan);
    scanner.ShowAs(hostPath);
    scanner.Run();
}

// Makes the scanner of a compressed TAR file (`namedTar`: its extension says TAR) and runs
// it, the file read from `inside` an image or archive when that is not null.
template <Packing packing, bool namedTar>
void ScanPacked(char** patterns, const std::string& path, const ArcSource* inside,
                const std::string* hostPath) {
    SearchPackedTarObject scanner(patterns, path, packing, namedTar, inside);
    scanner.ShowAs(hostPath);
    scanner.Run();
}

// One archive format the walk opens: the extension that names it (a dot and three
// upper-case letters, or two), whether it waits for -e, its scanner, and whether the scan
// reads the file's end before anything else.
struct ArchiveFormat {
    char extension[5];
    bool onRequest;
    ArchiveScan scan;
    bool readsEnd = false;
};

// Every archive format the walk opens, one row each, those opened always first: a new
// format is one more row, {".EXT", true, ScanWith<ItsScanner>} (ScanImageWith for an
// image, whose scanner opens the archives on it), and the include of its scanner above.
constexpr ArchiveFormat kArchiveFormats[] = {
    {".LZH", false, ScanWith<SearchLhaObject>},
    {".ZIP", false, ScanWith<SearchZipObject>},
    {".LHA", true, ScanWith<SearchLhaObject>},
    {".LZS", true, ScanWith<SearchLhaObject>},
    {".JAR", true, ScanWith<SearchZipObject>},
    {".ARJ", true, ScanWith<SearchArjObject>},
    {".ARC", true, ScanWith<SearchArcPakObject>},
    {".PAK", true, ScanWith<SearchArcPakObject>},
    {".TAR", true, ScanWith<SearchTarObject>},
    {".CAB", true, ScanWith<SearchCabObject, false>},
    {".RAR", true, ScanWith<SearchRarObject>},
    {".IMG", true, ScanImageWith<SearchFatObject>},
    {".IMA", true, ScanImageWith<SearchFatObject>},
    {".VFD", true, ScanImageWith<SearchFatObject>},
    {".DSK", true, ScanImageWith<SearchFatObject>},
    {".FLP", true, ScanImageWith<SearchFatObject>},
    {".ISO", true, ScanImageWith<SearchIsoObject>},
    {".7Z", true, ScanWith<Search7zObject, false>, true},
    {".EXE", true, ScanSelfExtractor, true},
};

// True when no row opened always follows one opened on request: the search stops at the
// first of those without -e.
constexpr bool AlwaysOpenedRowsFirst() {
    bool onRequest = false;
    for (const ArchiveFormat& format : kArchiveFormats) {
        if (format.onRequest)
            onRequest = true;
        else if (onRequest)
            return false;
    }
    return true;
}
static_assert(AlwaysOpenedRowsFirst(), "the rows opened always come first");

// The compressed files -z opens, by the extension of their 8.3 name (two or three
// letters: x.tar.gz is XTAR~1.GZ): the TAR names first, then the files that are scanned
// only when they unpack to a TAR header.
struct PackedFormat {
    char extension[5];
    ArchiveScan scan;
};
constexpr PackedFormat kPackedFormats[] = {
    {".TGZ", ScanPacked<Packing::kGzip, true>},   {".TBZ", ScanPacked<Packing::kBzip2, true>},
    {".TXZ", ScanPacked<Packing::kXz, true>},     {".GZ", ScanPacked<Packing::kGzip, false>},
    {".BZ2", ScanPacked<Packing::kBzip2, false>}, {".XZ", ScanPacked<Packing::kXz, false>},
    {".ZST", ScanPacked<Packing::kZstd, false>},
};

// The scanner -z gives the file `name`, or null.
ArchiveScan FindPackedScan(const std::string& name) {
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos || name.find('.', dot + 1) != std::string::npos)
        return nullptr;
    for (const PackedFormat& format : kPackedFormats)
        if (EqualIgnoringAsciiCase(name.substr(dot), format.extension))
            return format.scan;
    return nullptr;
}

// The scanner of the archive formats of kArchiveFormats for the file `name`, or null.
ArchiveScan FindFormatScan(const std::string& name) {
    // The end is compared first: most names fail there, and only a name that ends in an
    // archive's extension is searched for an earlier dot.  Extensions have three letters
    // but one, of two (.7Z).
    const std::size_t n = name.size();
    const bool threeLetters = n >= 4 && name[n - 4] == '.';
    // Only a format opened on request has two letters: without -e such a name is no archive.
    if (!threeLetters && (!everyFormat || n < 3 || name[n - 3] != '.'))
        return nullptr;
    const std::size_t dot = threeLetters ? n - 4 : n - 3;
    for (const ArchiveFormat& format : kArchiveFormats) {
        if (format.onRequest && !everyFormat)
            break; // the rows opened on request come last
        if ((format.extension[3] != '\0') != threeLetters ||
            format.extension[1] != AsciiUpperChar(name[dot + 1]) ||
            format.extension[2] != AsciiUpperChar(name[dot + 2]) ||
            (threeLetters && format.extension[3] != AsciiUpperChar(name[n - 1])))
            continue;
        return name.find('.') == dot ? format.scan : nullptr;
    }
    return nullptr;
}

} // namespace

ArchiveScan FindArchiveScan(const std::string& name) {
    const ArchiveScan scan = FindFormatScan(name);
    return scan || !unpackToList ? scan : FindPackedScan(name);
}

void AppendHostName(std::string& hostPath, FindRecord& record) {
    const char separator = Host().HostSeparator();
    if (hostPath.empty() || hostPath.back() != separator)
        hostPath += separator;
    static std::string name; // one walk at a time: its room is kept from name to name
    if (Host().HostName(record, name) == 0)
        hostPath += name;
}

SearchDirObject::SearchDirObject(char** patternList, std::string& pathBuffer,
                                 std::string* hostBuffer)
    : patterns(patternList), path(pathBuffer), pathLength(pathBuffer.size()), hostPath(hostBuffer),
      hostLength(hostBuffer ? hostBuffer->size() : 0) {}

SearchDirObject::~SearchDirObject() {
    Host().FindClose(findRecord);
}

int SearchDirObject::Start() {
    path.resize(pathLength);
    AppendBackslash(path);
    path += "*.*";
    int result = Host().FindFirst(path, findRecord);
    path.resize(pathLength);
    // A directory the host could not list for want of its own means is an error: left
    // out, it would pass for one that holds nothing.
    if (result != 0)
        EndOnHostFailure(texts::kWalkRun, path);
    return result;
}

void SearchDirObject::Run() {
    // Under -z the archives among archives' members are opened by this walk's table.
    SearchArcObject::OpenMembersWith(unpackToList ? FindArchiveScan : nullptr);
    // The host may read the first bytes of the archives this walk will open ahead of it
    // (what a scan's first fill of its buffer reads), and the last ones as well of those
    // whose scan begins at the end, named after the others.
    const char* extensions[sizeof kArchiveFormats / sizeof kArchiveFormats[0]];
    std::size_t count = 0, endsFrom = 0;
    for (const bool atEnd : {false, true}) {
        endsFrom = count;
        for (const ArchiveFormat& format : kArchiveFormats) {
            if (noArchive || (format.onRequest && !everyFormat))
                break;
            if (format.readsEnd == atEnd)
                extensions[count++] = format.extension;
        }
    }
    Host().ExpectArchives(extensions, count, kArcBufferSize, endsFrom);
    if (Start() != 0)
        return;
    std::vector<std::unique_ptr<SearchDirObject>> below; // the descent path, deepest last
    SearchDirObject* level = this;
    for (;;) {
        std::unique_ptr<SearchDirObject> child = level->Visit();
        if (child && child->Start() == 0) {
            below.push_back(std::move(child));
            level = below.back().get();
            continue;
        }
        child.reset();
        // The next entry of the deepest level; a level that has none is done.
        while (Host().FindNext(level->findRecord) != 0) {
            if (below.empty())
                return;
            below.pop_back();
            level = below.empty() ? this : below.back().get();
        }
    }
}

std::unique_ptr<SearchDirObject> SearchDirObject::Visit() {
    const std::string& entry = findRecord.name;
    if (entry.empty() || entry[0] == '.')
        return nullptr;
    const bool isDir = (findRecord.attrib & kAttrDirectory) != 0;
    // Size and time are asked of the host only for a line that shows them: a brief or
    // plain listing prints the name alone, which the directory read gave.
    const bool printed = !archivesOnly && (!isDir || listDirs) && !brief && !plain;
    bool detailed = false;
    bool named = false; // under -l, `hostWork` holds the entry's host path
    for (patternCursor = patterns; *patternCursor; ++patternCursor) {
        if (MatchName(entry, *patternCursor) != 0)
            continue;
        if (printed && !detailed) {
            if (Host().FindDetails(findRecord) != 0) {
                work.assign(path, 0, pathLength);
                AppendBackslash(work);
                work += entry;
                EndOnHostFailure(texts::kWalkRun, work);
                break; // vanished since the directory was read: left out
            }
            detailed = true;
        }
        if (hostPath) {
            // The host path, asked for once however many patterns the entry matches.
            if (!named) {
                hostWork.assign(*hostPath, 0, hostLength);
                AppendHostName(hostWork, findRecord);
                named = true;
            }
            work = hostWork;
        } else {
            work.assign(path, 0, pathLength);
            AppendBackslash(work);
            work += entry;
        }
        ListEntry(work, findRecord.size, findRecord.attrib, findRecord.date, findRecord.time);
    }
    // The entry's path is built only for a walk or a scan below it.
    const ArchiveScan scan = isDir || noArchive ? nullptr : FindArchiveScan(entry);
    if (!isDir && !scan)
        return nullptr;
    path.resize(pathLength);
    AppendBackslash(path);
    path += entry;
    if (hostPath) {
        hostPath->resize(hostLength);
        AppendHostName(*hostPath, findRecord);
    }
    if (isDir)
        return std::make_unique<SearchDirObject>(patterns, path, hostPath);
    // Only files are archives; a directory named X.ZIP is walked instead.
    scan(patterns, path, nullptr, hostPath);
    path.resize(pathLength);
    if (hostPath)
        hostPath->resize(hostLength);
    return nullptr;
}

void SearchDirObject::ListEntry(std::string& name, std::uint64_t size, std::uint8_t attrib,
                                std::uint16_t date, std::uint16_t time) {
    if (attrib & kAttrDirectory) {
        ++dirCount;
        if (!listDirs)
            return;
        if (hostPath)
            name += Host().HostSeparator();
        else
            AppendBackslash(name);
    }
    if (archivesOnly)
        return;
    ++fileCount;
    std::string line;
    line.reserve(128);
    if (plain) {
        line = ShowableName(name);
    } else {
        AppendPadded(line, ShowableName(name), kNameColumn);
        if (!brief) {
            int year, month, day, hour, minute;
            DecodeDosDateTime(date, time, year, month, day, hour, minute);
            AppendSize(line, size);
            AppendDateTime(line, year, month, day, hour, minute);
        }
    }
    EmitListedLine(line);
}

} // namespace tavorn
