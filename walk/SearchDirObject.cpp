// The directory walker: one object per level of the current descent path.
#include "walk/SearchDirObject.h"

#include "output/Console.h"
#include "output/SearchState.h"
#include "archive/SearchLhaObject.h"
#include "archive/SearchZipObject.h"
#include "names/FileNameRules.h"
#include "output/ListingLine.h"

#include <memory>

namespace tavorn {

namespace {

// True when `name` from its first dot on equals `ext` (upper case), ignoring case.
bool HasExtension(const std::string& name, const char* ext) {
    std::size_t dot = name.find('.');
    if (dot == std::string::npos)
        return false;
    std::size_t i = dot;
    for (; i < name.size() && ext[i - dot]; ++i) {
        char c = name[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 0x20);
        if (c != ext[i - dot])
            return false;
    }
    return i == name.size() && ext[i - dot] == '\0';
}

} // namespace

bool IsLhaFile(const std::string& name) { return HasExtension(name, ".LZH"); }
bool IsZipFile(const std::string& name) { return HasExtension(name, ".ZIP"); }

void AppendBackslash(std::string& path) { path += '\\'; }

SearchDirObject::SearchDirObject(char** patternList, const std::string& path)
    : patterns(patternList), dirPath(path) {
    searchSpec = dirPath;
    AppendBackslash(searchSpec);
    prefix = searchSpec;
    searchSpec += "*.*";
}

SearchDirObject::~SearchDirObject() { Host().FindClose(findRecord); }

void SearchDirObject::Run() {
    if (Host().FindFirst(searchSpec, findRecord) != 0)
        return;
    std::string work;
    do {
        const std::string& entry = findRecord.name;
        if (entry.empty() || entry[0] == '.')
            continue;
        const bool isDir = (findRecord.attrib & kAttrDirectory) != 0;
        // Size and time are asked of the host only for a line that shows them: a brief
        // or plain listing prints the name alone, which the directory read gave.
        const bool printed = !archivesOnly && (!isDir || listDirs) && !brief && !plain;
        bool detailed = false;
        for (patternCursor = patterns; *patternCursor; ++patternCursor) {
            if (MatchName(entry, *patternCursor) != 0)
                continue;
            if (printed && !detailed) {
                if (Host().FindDetails(findRecord) != 0)
                    break; // vanished since the directory was read: left out
                detailed = true;
            }
            work = prefix;
            work += entry;
            ListEntry(work, findRecord.size, findRecord.attrib, findRecord.date,
                      findRecord.time);
        }
        // The path of the entry is built only for a walk or a scan below it.
        if (isDir) {
            work = prefix;
            work += entry;
            auto child = std::make_unique<SearchDirObject>(patterns, work);
            child->Run();
        } else if (!noArchive) {
            // Only files are archives; a directory named X.ZIP was walked above.
            if (IsLhaFile(entry)) {
                work = prefix;
                work += entry;
                auto scanner = std::make_unique<SearchLhaObject>(patterns, work);
                scanner->Run();
            } else if (IsZipFile(entry)) {
                work = prefix;
                work += entry;
                auto scanner = std::make_unique<SearchZipObject>(patterns, work);
                scanner->Run();
            }
        }
    } while (Host().FindNext(findRecord) == 0);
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
