// The ARJ scanner: the main header, then one local header per member up to the end mark.
#pragma once

#include "archive/SearchArcObject.h"

namespace tavorn {

// Lists the matching members of one ARJ archive.
class SearchArjObject : public SearchArcObject {
  public:
    SearchArjObject(char** patterns, const std::string& path, const ArcSource* inside = nullptr);
    ~SearchArjObject() override;

    // Scans the archive once, header by header, up to its end mark.
    void Run() override;

  private:
    // Reads the next local header and fills the member record from it.
    HeaderResult ReadNextHeader() override;
    // Reads one header (its id, basic header, CRC and extended headers) into arjHeader,
    // leaving the stream at what follows it; kMember for any header read, kEnd at the
    // end mark.
    HeaderResult ReadArjHeader();
    // Fills the member record from the local header in arjHeader; a volume or chapter
    // label is passed over, a file type ARJ lacks is damage.
    HeaderResult TakeLocalHeader();

    unsigned char arjHeader[2600] = {}; // the basic header read last
    std::size_t basicSize = 0;          // its size
};

} // namespace tavorn
