// A file that lies inside an open image (a member of a floppy or CD image, a partition of
// a disk image, the archive behind a self-extractor's stub) or inside an open archive (a
// member, under -z), read as a file of its own: where its bytes lie in the image, as a
// map of extents, how they are packed there, and the scan that the walk's table of
// formats gives it.
#pragma once

#include "archive/StreamDecoder.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavorn {

class ArcStream;

// One run of a file's bytes in its image: the `length` bytes of the file from
// `fileOffset` on lie at `imageOffset` in the image, one after the other.
struct ArcExtent {
    std::uint64_t fileOffset;
    std::uint64_t imageOffset;
    std::uint64_t length;
};

// A file inside an image: the image's open stream, its extents in the order of their
// file offsets (the first at 0, each starting where the one before it ends) and their
// count.  The file's size is the sum of their lengths.  A member of an archive is one
// extent, its packed bytes, stored as they are or compressed (`packing`); a compressed
// one, or one inside a stream read front to back, is read front to back in turn.
struct ArcSource {
    ArcStream* image;
    const ArcExtent* extents;
    std::size_t extentCount;
    Packing packing = Packing::kStored;
};

// Makes the scanner of the archive at `path` and runs it once; when `inside` is not null
// the archive is read from there instead of being opened, and `path` is its heading; its
// heading shows `hostPath` instead when that is not null (-l).
using ArchiveScan = void (*)(char** patterns, const std::string& path, const ArcSource* inside,
                             const std::string* hostPath);
// The scan for a file named `name` found inside an image, else null (the walk's table of
// formats, given to an image's scanner by the walk).
using ArchiveScanFinder = ArchiveScan (*)(const std::string& name);

} // namespace tavorn
