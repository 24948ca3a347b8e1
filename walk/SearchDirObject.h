// The depth-first directory walk, one object per level of the current descent path.
#pragma once

#include "archive/ArcSource.h"
#include "platform/Platform.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tavorn {

// Searches one directory: lists the entries that match a pattern, walks every
// subdirectory with a walker of its own and hands every archive file to its scanner.
// All levels share one path buffer: a level's directory path is its first `pathLength`
// bytes, and the walk appends to it on the way down and cuts it on the way back, so the
// memory of a walk grows with the length of the deepest path, not with its square.
// It keeps references to the pattern list and to the path buffer; both must outlive it.
// Under -l a second buffer beside it, shared alike, holds the same directories' host
// path, from which the lines are written.
class SearchDirObject {
  public:
    // A walker for the directory whose path (without a trailing backslash) is `path`;
    // `hostPath`, under -l only, is the host's path of the same directory.
    SearchDirObject(char** patterns, std::string& path, std::string* hostPath = nullptr);
    ~SearchDirObject();
    SearchDirObject(const SearchDirObject&) = delete;
    SearchDirObject& operator=(const SearchDirObject&) = delete;

    // Walks the level and every level below it; called once.  The levels below live on
    // a stack of their own rather than the program's, so depth costs heap only.
    void Run();
    // Prints the line of one disk entry whose path is `name` (a directory gets a
    // trailing backslash, or the host's separator under -l), raising the counters as the
    // options say.
    void ListEntry(std::string& name, std::uint64_t size, std::uint8_t attrib, std::uint16_t date,
                   std::uint16_t time);

  private:
    // Starts the search of this level: 0 with its first entry current, -1 when it
    // presents nothing.
    int Start();
    // Lists the current entry when it matches and scans it when it is an archive; the
    // walker of the level below when it is a directory, else null.
    std::unique_ptr<SearchDirObject> Visit();

    FindRecord findRecord; // this level's search state and current entry
    std::string work;      // the path of an entry being listed
    std::string hostWork;  // under -l, the host path of the entry being listed
    char** patternCursor = nullptr;
    char** patterns;
    std::string& path;      // the shared path buffer
    std::size_t pathLength; // the length of this level's directory path in it
    std::string* hostPath;  // under -l, the shared host path buffer; else null
    std::size_t hostLength; // the length of this level's host path in it
};

// The scan for a file named `name` when its extension (from its first dot on, ignoring
// case) is an archive format's, else null; the formats opened on request count only
// under -e.  (ArchiveScan is archive/ArcSource.h's: an image's scanner asks this too.)
ArchiveScan FindArchiveScan(const std::string& name);
// Appends one backslash to `path`, whatever its last character is, unless `path` is a lone
// separator, the root typed as / or \ alone.  Inline: the walk joins every name with it.
inline void AppendBackslash(std::string& path) {
    // A lone separator is the root already: a second one would make "\\NAME", which
    // names a server on Windows.
    if (path.size() == 1 && (path[0] == '\\' || path[0] == '/'))
        return;
    path += '\\';
}
// Appends the host's separator and the host name of `record`'s current entry to the host
// path `hostPath` (no separator after a root, which ends in one).
void AppendHostName(std::string& hostPath, FindRecord& record);

} // namespace tavorn
