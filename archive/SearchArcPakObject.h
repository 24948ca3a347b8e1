// The ARC and PAK scanner: one header per member up to the end mark.
#pragma once

#include "archive/SearchArcObject.h"

namespace tavorn {

// Lists the matching members of one ARC or PAK archive.
class SearchArcPakObject : public SearchArcObject {
  public:
    SearchArcPakObject(char** patterns, const std::string& path, const ArcSource* inside = nullptr);
    ~SearchArcPakObject() override;

    // Scans the archive once, header by header, up to its end mark.
    void Run() override;

  private:
    // Reads one header into arcHeader and fills the member record from it, leaving the
    // stream at the member's data; an information or control item is passed over, the
    // end mark or the end of the archive at a header's place is the end.
    HeaderResult ReadNextHeader() override;

    unsigned char arcHeader[29] = {}; // the header read last
};

} // namespace tavorn
