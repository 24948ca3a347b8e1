// One level of the depth-first directory walk.
#pragma once

#include "platform/Platform.h"

#include <cstdint>
#include <string>

namespace tavorn {

// Searches one directory: lists the entries that match a pattern, walks every
// subdirectory with a walker of its own and hands every LHA or ZIP file to a scanner.
// It keeps references to the pattern list and to its path; both must outlive it.
class SearchDirObject {
  public:
    // A walker for the directory `dirPath` (without a trailing backslash).
    SearchDirObject(char** patterns, const std::string& dirPath);
    ~SearchDirObject();
    SearchDirObject(const SearchDirObject&) = delete;
    SearchDirObject& operator=(const SearchDirObject&) = delete;

    // Walks the level; called once.
    void Run();
    // Prints the line of one disk entry whose path is `name` (a directory gets a
    // trailing backslash), raising the counters as the options say.
    void ListEntry(std::string& name, std::uint64_t size, std::uint8_t attrib, std::uint16_t date,
                   std::uint16_t time);

  private:
    FindRecord findRecord; // this level's search state and current entry
    std::string searchSpec; // the directory path, a backslash and "*.*"
    std::string prefix;     // the directory path and a backslash
    char** patternCursor = nullptr;
    char** patterns;
    const std::string& dirPath;
};

// True when `name` from its first dot on is ".LZH" (".ZIP"), ignoring case.
bool IsLhaFile(const std::string& name);
bool IsZipFile(const std::string& name);
// Appends one backslash to `path`, whatever its last character is.
void AppendBackslash(std::string& path);

} // namespace tavorn
