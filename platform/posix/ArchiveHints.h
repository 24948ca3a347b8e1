// The first bytes of the archives among a directory's files, asked of the host ahead of
// their scans: a reader that has read a directory hints them, so that the walk's scan
// then reads them from the cache.
#pragma once

#include "platform/posix/DirectoryListing.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tavorn {

// Which files are archives the walk will open, and how much of each its scan reads first.
class ArchiveHints {
  public:
    // The extensions of the archives the walk will open (".ZIP") and the bytes their scan
    // reads first (no more: the scan then reads from each header on, and a longer hint
    // makes the host read the members' data as well); the archives of the extensions from
    // `endsFrom` on are read from their end first, and their last bytes are hinted too.
    // Set before the first hint.
    void Expect(const char* const* extensions, std::size_t count, std::size_t firstRead,
                std::size_t endsFrom);
    // Asks the host to read ahead the first bytes (and the last, where the kind says so)
    // of each archive among the files of `listing`, the directory `fd`; regular files
    // only.  On any thread.
    void Hint(int fd, const DirectoryListing& listing) const;

  private:
    std::vector<std::string> extensions_; // upper case, with the dot
    std::size_t firstRead_ = 0;           // the bytes of each asked for
    std::size_t endsFrom_ = 0;            // the extensions read at their end too
};

} // namespace tavorn
