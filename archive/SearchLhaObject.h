// The LHA scanner: walks the member headers of levels 0, 1 and 2 from the first byte.
#pragma once

#include "archive/SearchArcObject.h"

#include <vector>

namespace tavorn {

// Lists the matching members of one LHA archive.
class SearchLhaObject : public SearchArcObject {
  public:
    SearchLhaObject(char** patterns, const std::string& path, const ArcSource* inside = nullptr);
    ~SearchLhaObject() override;

    // Scans the archive once, header by header, up to its end mark.
    void Run() override;
    // Reads the next header of any level and fills the member record, leaving the
    // stream at the member's data; the end is a 0 byte (or bytes that open no header)
    // where a header would begin, or the end of the file.
    HeaderResult ReadNextHeader() override;
    // Read the rest of a header of level 0, 1 or 2 after its 21 fixed bytes and fill the
    // member record, leaving the stream at the member's data; 0, or -1 when damaged.
    int ReadLhaHeader0();
    int ReadLhaHeader1();
    int ReadLhaHeader2();
    // Reads and discards `count` bytes; -1 when the archive ends first.
    int SkipBytes(std::uint32_t count);

  private:
    // Reads a 2-byte size into sizeWord; -1 at the end of the archive.
    int ReadSizeWord();
    // Reads the chain of extended headers that follows a level-1 or level-2 header;
    // `sum` gets the total of their sizes.  -1 when the chain is damaged.
    int ReadExtendedHeaders(bool nameFromChain, std::uint64_t& sum);
    // Makes a symbolic link's member the name before its first '|', with the mark of
    // the directories in front of that name, at levels 1 and 2.
    void NameBeforeLinkTarget();
    // Under -l, the member's whole path (directory header and name) into storedName,
    // which levels 1 and 2 do not fill otherwise.
    void WholeStoredPath();

    unsigned char lhaHeader[21] = {}; // the fixed part of the header read last
    std::uint16_t sizeWord = 0;       // the size field read last
    std::uint64_t headerStart = 0;    // where the current header begins
    bool hasLargeSizes = false;       // an extended header gave 64-bit sizes
    std::uint64_t largePacked = 0;    // those sizes: data alone, and before packing
    std::uint64_t largeUnpacked = 0;
    std::string directoryName;             // the directory header of the current member
    std::vector<unsigned char> fieldBytes; // a name or header read last, kept for reuse
};

} // namespace tavorn
