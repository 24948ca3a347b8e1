// The TAR scanner: ustar, GNU and pax headers, one 512-byte header block per member (and
// the blocks that carry a long name or extended attributes in front of it), up to the
// first zero block.
#pragma once

#include "archive/SearchArcObject.h"

namespace tavorn {

// Lists the matching members of one TAR archive.
class SearchTarObject : public SearchArcObject {
  public:
    SearchTarObject(char** patterns, const std::string& path, const ArcSource* inside = nullptr);
    ~SearchTarObject() override;

    // Scans the archive once, header by header, up to its end.
    void Run() override;

  protected:
    // The member's data without the padding to its last block.
    std::uint64_t MemberDataLength() const override { return dataLength; }

  private:
    // Reads the header blocks of the next member (GNU long-name and pax blocks first)
    // and fills the member record, leaving the stream at its data; a volume label is
    // passed over; the end is a zero block, or the end of the file where a header would
    // begin.
    HeaderResult ReadNextHeader() override;
    // What pax records (or a GNU long name) say of a member; each value only when set.
    struct PaxValues {
        std::string path; // a pax path or GNU.sparse.name, or a GNU 'L' name
        bool hasPath = false;
        bool pathUtf8 = false;  // it came from a pax record, which is UTF-8
        std::uint64_t size = 0; // the data size
        bool hasSize = false;
        std::uint64_t realSize = 0; // the size of a sparse file before its holes are cut
        bool hasRealSize = false;
        std::int64_t time = 0; // seconds since 1970
        bool hasTime = false;
        bool timeKnown = false; // false: the record's time could not be read
        // Forgets every value, keeping the path's storage.
        void Clear();
    };

    // Reads the `size` bytes of a GNU long name into local.path; -1 when damaged.
    int ReadLongName(std::uint64_t size);
    // Reads the `size` bytes of pax records into `into`, keeping path, size, mtime and
    // the GNU sparse name and size.  As GNU tar reads them, the records end at one that
    // is malformed (those before it hold) and a value that is no number is passed over;
    // -1 only when the records cannot be read.
    int ReadPaxRecords(std::uint64_t size, PaxValues& into);
    // The numbers a pax record may give.
    enum class PaxNumber { kSize, kRealSize, kTime };
    // Reads the value of the record `key` (`valueLength` bytes, then its line feed) into
    // `into` by its key; 1 when the record is malformed (no line feed), -1 when it cannot
    // be read.
    int ReadPaxValue(const char* key, std::size_t keyLength, std::uint64_t valueLength,
                     PaxValues& into);
    // The values of ReadPaxValue: a path (or GNU sparse name), a number of `kind`.
    int ReadPaxPath(std::uint64_t valueLength, PaxValues& into);
    int ReadPaxNumber(PaxNumber kind, std::uint64_t valueLength, PaxValues& into);
    // Reads the byte that ends a record: 0 for its line feed, 1 for any other, -1 when the
    // read failed.
    int EndOfRecord();
    // Fills the member record from its own header block in tarBlock, whose size field
    // says `size`; -1 when damaged.
    int ReadMemberHeader(std::uint64_t size);
    // Moves over the further sparse blocks of a GNU sparse file ('S'); -1 when cut.
    int SkipSparseBlocks();
    // Appends `count` bytes of a path to `name`, keeping at most its last component
    // once it grows past the bound of a stored name; -1 when one component alone is
    // longer than that.
    int AppendPathPiece(std::string& name, const unsigned char* bytes, std::size_t count);
    // Moves over `size` bytes of data and the padding to the next block; -1 when the
    // archive ends first.
    int SkipBlocks(std::uint64_t size);

    unsigned char tarBlock[512] = {}; // the header block read last
    PaxValues local;                  // from the blocks in front of this member
    PaxValues global;                 // from the global ('g') records read so far
    std::uint64_t dataLength = 0;     // the current member's data, before its padding
    std::string pathPiece;            // a pax path being read, before its line feed
};

// True when the 512 bytes of `block` are a TAR header: its checksum field holds the sum
// of its bytes (as unsigned or as signed bytes).
bool IsTarHeader(const unsigned char* block);

} // namespace tavorn
