// The sizes a ZIP archive's central directory records for its members, for members
// whose local header leaves them to a data descriptor.
#pragma once

#include "archive/ArcStream.h"

#include <cstdint>
#include <vector>

namespace tavorn {

// One member's sizes as the central directory holds them.
struct CentralEntry {
    std::uint64_t localOffset = 0; // where its local header begins, from the file's start
    std::uint64_t packedSize = 0;
    std::uint64_t unpackedSize = 0;
    bool zip64 = false;            // the sizes came from a zip64 field
};

// The central directory of one archive, read once on first use.
class ZipCentralDirectory {
  public:
    // Finds the entry whose local header begins at `localOffset`; null when there is none
    // (no end record, a damaged directory, or no such entry).
    const CentralEntry* Find(ArcStream& stream, std::uint64_t localOffset);

  private:
    // Locates the end record and reads every central directory header.
    void Load(ArcStream& stream);

    bool loaded = false;
    std::vector<CentralEntry> entries; // sorted by localOffset
};

} // namespace tavorn
