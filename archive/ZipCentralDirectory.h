// The sizes a ZIP archive's central directory records for its members, for members
// whose local header leaves them to a data descriptor.
#pragma once

#include "archive/ArcStream.h"

#include <cstdint>
#include <set>
#include <vector>

namespace tavorn {

// One member's sizes as the central directory holds them.
struct CentralEntry {
    std::uint64_t localOffset = 0; // where its local header begins, from the file's start
    std::uint64_t packedSize = 0;
    std::uint64_t unpackedSize = 0;
    bool zip64 = false; // the sizes came from a zip64 field
};

// The central directory of one archive, read through the archive's stream in pieces
// of bounded size as the scan asks for entries, so that memory stays small whatever
// size the end record declares.  The scan asks in the order of the local headers; a
// directory in that order is read once, header by header.
class ZipCentralDirectory {
  public:
    // Finds the entry whose local header begins at `localOffset`, which must be greater
    // than at the previous call; null when there is none (no end record, a damaged
    // directory, or no such entry).  The entry is valid up to the next call.
    const CentralEntry* Find(ArcStream& stream, std::uint64_t localOffset);

  private:
    // Orders entries by the offset of their local header.
    struct ByOffset {
        bool operator()(const CentralEntry& a, const CentralEntry& b) const {
            return a.localOffset < b.localOffset;
        }
    };

    // Finds the end record and checks where it says the directory lies against the
    // file; -1 when there is no directory to read.
    int Locate(ArcStream& stream);
    // Reads the directory header at the cursor into `entry` and moves the cursor past
    // it; -1 at the end of the directory or at a damaged header.
    int NextEntry(ArcStream& stream, CentralEntry& entry);
    // Keeps an entry read ahead of the one asked for, within the window's bound.
    void Keep(const CentralEntry& entry);
    // The `count` bytes at `offset`, from the piece buffer, refilled when it does not
    // hold them; null when the file does not hold them.
    const unsigned char* Bytes(ArcStream& stream, std::uint64_t offset, std::size_t count);

    bool located = false;
    bool usable = false;              // an end record was found and its directory fits
    std::uint64_t directoryStart = 0; // the first directory header, in the file
    std::uint64_t directoryEnd = 0;   // one past the last byte of the directory
    std::uint64_t shift = 0;          // bytes in front of the archive, added to offsets
    std::uint64_t cursor = 0;         // the next directory header to read
    // Entries read before they were asked for, with offsets at least the last one asked;
    // those from `dropped` up were left out of this pass to keep the window small.
    std::set<CentralEntry, ByOffset> window;
    std::uint64_t dropped = UINT64_MAX;
    CentralEntry found;               // the entry Find returned last
    std::vector<unsigned char> piece; // file bytes [pieceStart, pieceStart + pieceLength)
    std::uint64_t pieceStart = 0;
    std::size_t pieceLength = 0;
};

} // namespace tavorn
