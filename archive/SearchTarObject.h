// The TAR scanner: ustar, GNU and pax headers, one 512-byte header block per member (and
// the blocks that carry a long name or extended attributes in front of it), up to the
// first zero block.
#pragma once

#include "archive/SearchArcObject.h"

namespace tavorn {

// Lists the matching members of one TAR archive.
class SearchTarObject : public SearchArcObject {
  public:
    SearchTarObject(char** patterns, const std::string& path);
    ~SearchTarObject() override;

    // Scans the archive once, header by header, up to its end.
    void Run() override;
    // Reads the header blocks of the next member (GNU long-name and pax blocks first)
    // and fills the member record, leaving the stream at its data; 0 for a member, 1 for
    // a volume label, 2 at the end (a zero block, or the end of the file where a header
    // would begin), -1 when damaged.
    int ReadTarHeader();

  private:
    // Reads the `size` bytes of a GNU long name into longName; -1 when damaged.
    int ReadLongName(std::uint64_t size);
    // Reads the `size` bytes of pax records, keeping path, size, mtime and the GNU
    // sparse name and size; -1 when damaged.
    int ReadPaxRecords(std::uint64_t size);
    // Appends `count` bytes of a path to `name`, keeping at most its last component
    // once it grows past the bound of a stored name; -1 when one component alone is
    // longer than that.
    int AppendPathPiece(std::string& name, const unsigned char* bytes, std::size_t count);
    // Moves over `size` bytes of data and the padding to the next block; -1 when the
    // archive ends first.
    int SkipBlocks(std::uint64_t size);

    unsigned char tarBlock[512] = {}; // the header block read last
    std::string longName;             // a name from a GNU 'L' block or a pax path
    bool hasLongName = false;
    bool longNameUtf8 = false; // it came from a pax record, which is UTF-8
    std::uint64_t paxSize = 0; // the data size of a pax record
    bool hasPaxSize = false;
    std::uint64_t realSize = 0; // the size of a sparse file before its holes are cut
    bool hasRealSize = false;
    std::int64_t paxTime = 0; // the time of a pax record, seconds since 1970
    bool hasPaxTime = false;
};

// True when the 512 bytes of `block` are a TAR header: its checksum field holds the sum
// of its bytes (as unsigned or as signed bytes).
bool IsTarHeader(const unsigned char* block);

} // namespace tavorn
