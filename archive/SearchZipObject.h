// The ZIP scanner: walks the local file headers from the archive's first byte.
#pragma once

#include "archive/SearchArcObject.h"
#include "archive/ZipCentralDirectory.h"

#include <vector>

namespace tavorn {

// Lists the matching members of one ZIP archive.
class SearchZipObject : public SearchArcObject {
  public:
    SearchZipObject(char** patterns, const std::string& path, const ArcSource* inside = nullptr);
    ~SearchZipObject() override;

    // Scans the archive once, header by header; a damaged header ends the scan with the
    // bad-header message.
    void Run() override;
    // Reads the name and extra field of the local header in zipHeader and fills the
    // member record; 0, or -1 when the header is cut short.
    int ReadZipHeader();

  private:
    // Passes over the data descriptor behind the current member's data; -1 when the
    // stream cannot be moved.
    int SkipDataDescriptor();

    unsigned char zipHeader[30] = {};
    std::uint64_t headerOffset = 0;          // where the current local header begins
    bool hasDescriptor = false;              // a data descriptor follows the current member's data
    bool zip64Sizes = false;                 // the current member's sizes are 64-bit
    bool sizesFromDirectory = false;         // the current member's sizes came from the directory
    std::vector<unsigned char> nameAndExtra; // the bytes behind the fixed part, kept for reuse
    ZipCentralDirectory centralDirectory;
};

} // namespace tavorn
