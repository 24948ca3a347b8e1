// The directory walker: one object per level of the current descent path.
#include "walk/SearchDirObject.h"

#include "output/Console.h"
#include "output/FixedTexts.h"
#include "output/SearchState.h"
#include "archive/SearchLhaObject.h"
#include "archive/SearchZipObject.h"
#include "names/FileNameRules.h"
#include "output/ListingLine.h"

#include <memory>
#include <vector>

namespace tavorn {

namespace {

// True when `name` from its first dot on equals `ext` (a dot and three upper-case
// letters), ignoring case.  The end is compared first: most names fail there, and only
// a name that ends so is searched for an earlier dot.
bool HasExtension(const std::string& name, const char* ext) {
    const std::size_t n = name.size();
    if (n < 4 || name[n - 4] != '.')
        return false;
    for (std::size_t k = 1; k < 4; ++k)
        if (AsciiUpperChar(name[n - 4 + k]) != ext[k])
            return false;
    return name.find('.') == n - 4;
}

} // namespace

bool IsLhaFile(const std::string& name) { return HasExtension(name, ".LZH"); }
bool IsZipFile(const std::string& name) { return HasExtension(name, ".ZIP"); }

void AppendBackslash(std::string& path) { path += '\\'; }

SearchDirObject::SearchDirObject(char** patternList, std::string& pathBuffer)
    : patterns(patternList), path(pathBuffer), pathLength(pathBuffer.size()) {}

SearchDirObject::~SearchDirObject() { Host().FindClose(findRecord); }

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
        work.assign(path, 0, pathLength);
        AppendBackslash(work);
        work += entry;
        ListEntry(work, findRecord.size, findRecord.attrib, findRecord.date, findRecord.time);
    }
    // The entry's path is built only for a walk or a scan below it.
    const bool lha = !isDir && !noArchive && IsLhaFile(entry);
    const bool zip = !isDir && !noArchive && !lha && IsZipFile(entry);
    if (!isDir && !lha && !zip)
        return nullptr;
    path.resize(pathLength);
    AppendBackslash(path);
    path += entry;
    if (isDir)
        return std::make_unique<SearchDirObject>(patterns, path);
    // Only files are archives; a directory named X.ZIP is walked instead.
    if (lha) {
        SearchLhaObject scanner(patterns, path);
        scanner.Run();
    } else {
        SearchZipObject scanner(patterns, path);
        scanner.Run();
    }
    path.resize(pathLength);
    return nullptr;
}

void SearchDirObject::ListEntry(std::string& name, std::uint64_t size, std::uint8_t attrib,
                                std::uint16_t date, std::uint16_t time) {
    if (attrib & kAttrDirectory) {
        ++dirCount;
        if (!listDirs)
            return;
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
