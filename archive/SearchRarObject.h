// The RAR scanner: the block headers of RAR 1.5-4 and the headers of RAR 5, from the
// signature at the archive's first byte.
#pragma once

#include "archive/SearchArcObject.h"

#include <vector>

namespace tavorn {

// Lists the matching members of one RAR archive (one volume of a set).
class SearchRarObject : public SearchArcObject {
  public:
    SearchRarObject(char** patterns, const std::string& path, const ArcSource* inside = nullptr);
    ~SearchRarObject() override;

    // Tells the format from the signature and scans the archive once, header by header,
    // up to the end of archive; a damaged or encrypted header ends the scan with the
    // bad-header message.
    void Run() override;

  private:
    // Scan the blocks after the signature of RAR 1.5-4 (Rar4Blocks.cpp) and of RAR 5
    // (Rar5Blocks.cpp); -1 when the scan ended at a header it could not read.
    int ScanRar4(bool& headingShown);
    int ScanRar5(bool& headingShown);
    // Fill the member record from the file header in `header` (RAR 1.5-4: its bytes
    // from offset 2 on; RAR 5: from its size on, the file flags at `at`, its extra area
    // of `extraSize` bytes at the end); -1 when the header is damaged.
    int ReadRar4FileHeader(std::uint16_t flags);
    int ReadRar5FileHeader(std::size_t at, std::uint64_t extraSize);
    // Reads the time of a RAR 5 file time record in the extra area at `at` up to `end`
    // into `stamp` (seconds since 1970, UTC); -1 when there is none.
    int ReadRar5Time(std::size_t at, std::size_t end, std::uint32_t& stamp);
    // Makes the member's name and mark from storedName (UTF-8 when `utf8`) by the rule
    // of every scanner; a directory's name gets a separator at its end, so that it
    // lists as the directory entries of ZIP archives do.
    void NameMember(bool utf8, bool directory);

    std::vector<unsigned char> header; // the header read last, the bytes its CRC covers
};

} // namespace tavorn
