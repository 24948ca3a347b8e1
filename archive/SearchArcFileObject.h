// The ARC scanner, for ARC and PAK archives: one header per member up to the end mark.
#pragma once

#include "archive/SearchArcObject.h"

namespace tavorn {

// Lists the matching members of one ARC or PAK archive.
class SearchArcFileObject : public SearchArcObject {
  public:
    SearchArcFileObject(char** patterns, const std::string& path,
                        const ArcSource* inside = nullptr);
    ~SearchArcFileObject() override;

    // Scans the archive once, header by header, up to its end mark.
    void Run() override;
    // Reads one header into arcHeader and fills the member record from it, leaving the
    // stream at the member's data; 0 for a file, 1 for an item that is no file, 2 at
    // the end mark or at the end of the archive, -1 when damaged.
    int ReadArcHeader();

  private:
    unsigned char arcHeader[29] = {}; // the header read last
};

} // namespace tavorn
