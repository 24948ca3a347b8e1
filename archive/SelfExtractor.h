// Finding the archive of a self-extractor: an executable's stub with an archive behind it.
//
// The stub's end is read from its headers; a ZIP is found by its end record at the end of
// the file, every other format by its signature in a bounded window after the stub,
// checked by the header's own CRC or fields.  Nothing else of the file is read.
#pragma once

#include "archive/ArcSource.h"
#include "archive/ArcStream.h"

#include <cstdint>
#include <string>

namespace tavorn {

// The archive formats a self-extractor may carry.
enum class SfxFormat { kNone, kZip, kLha, kArj, kRar, kCab, kSevenZip };

// Where a self-extractor's archive lies: the scan reads the bytes of the file from
// `origin` to `end` as the archive (a file inside the executable), its first header at
// `first` in it; `end` is the file's end, or where a signed executable's certificate
// begins.
struct SfxArchive {
    SfxFormat format = SfxFormat::kNone;
    std::uint64_t origin = 0;
    std::uint64_t first = 0;
    std::uint64_t end = 0;
};

// The bytes after the stub searched for a signature: the first MiB behind it.
inline constexpr std::uint64_t kSfxWindow = 1 << 20;

// Looks into the executable open in `exe` for an archive behind its stub; 0 with `found`
// set, -1 when it holds none (or is no executable), 1 when a read of bytes the file holds
// by its size failed, so that what it holds cannot be told.
int FindSfxArchive(ArcStream& exe, SfxArchive& found);

// Where the stub of an executable ends, from its first `count` bytes `head` (at least the
// MZ header): the end of a PE image's sections and symbol table, else the image size the
// MZ header states; -1 when `head` is no MZ executable.  `symbolsAt` is set to where a PE
// COFF symbol table ends its fixed part (its string table's length follows), else 0.
int FindStubEnd(const unsigned char* head, std::size_t count, std::uint64_t& stubEnd,
                std::uint64_t& symbolsAt);

// Looks into the executable at `path` (or `inside` an image, `path` its heading) for an
// archive behind its stub and lists its matching members as that format's scanner lists
// them, under the executable's heading (`hostPath` when not null), reading the archive
// through the executable's handle; one that holds none, or cannot be opened, is left as a
// file, in silence; a read that fails gives the bad-header message (a failure of the
// host's own ends the program, as for any archive).  The scan of the walk's table.
void ScanSelfExtractor(char** patterns, const std::string& path, const ArcSource* inside,
                       const std::string* hostPath);

} // namespace tavorn
