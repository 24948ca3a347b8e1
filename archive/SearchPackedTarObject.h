// The scanner of compressed TAR files (-z): the TAR scanner, reading the bytes a decoder
// unpacks from the file instead of the file's own (archive/UnpackedSource.h).
#pragma once

#include "archive/SearchTarObject.h"
#include "archive/StreamDecoder.h"

namespace tavorn {

// Lists the matching members of one compressed TAR file.
class SearchPackedTarObject : public SearchTarObject {
  public:
    // Opens `path` as the TAR scanner does.  `namedTar`: the file's extension says it is
    // a TAR (.TGZ, .TBZ, .TXZ), so it is scanned whatever its unpacked start holds;
    // otherwise (.GZ, .BZ2, .XZ, .ZST) only when that start is a TAR header.  With
    // `inside`, the file is a member of an image or archive, read from there (-z).
    SearchPackedTarObject(char** patterns, const std::string& path, Packing packing, bool namedTar,
                          const ArcSource* inside = nullptr);
    ~SearchPackedTarObject() override;

    // Unpacks the file as a stream and scans it as a TAR archive.
    void Run() override;

  private:
    Packing packing;
    bool namedTar;
};

} // namespace tavorn
