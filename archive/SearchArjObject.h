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
    // Reads one header (its id, basic header, CRC and extended headers) into arjHeader,
    // leaving the stream at what follows it; 1 at the end mark, 0 for a header, -1 when
    // damaged.
    int ReadArjHeader();
    // Fills the member record from the local header in arjHeader; 0, 1 for a header
    // that is no member (a volume or chapter label), -1 for a file type ARJ lacks.
    int TakeLocalHeader();

  private:
    unsigned char arjHeader[2600] = {}; // the basic header read last
    std::size_t basicSize = 0;          // its size
};

} // namespace tavorn
