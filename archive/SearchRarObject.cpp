// The RAR scanner: the signature, and what both generations of headers share.
//
// Signatures at the archive's first byte:
//   52 61 72 21 1A 07 00     RAR 1.5-4 (the marker block), blocks follow (Rar4Blocks.cpp)
//   52 61 72 21 1A 07 01 00  RAR 5, headers follow (Rar5Blocks.cpp)
// Anything else, self-extracting archives included, is not read.
#include "archive/SearchRarObject.h"

#include "output/FixedTexts.h"

#include <cstring>

namespace tavorn {

SearchRarObject::SearchRarObject(char** patternList, const std::string& path,
                                 const ArcSource* inside)
    : SearchArcObject(patternList, path, inside) {}

SearchRarObject::~SearchRarObject() = default;

void SearchRarObject::Run() {
    if (!arcStream.IsOpen())
        return; // the archive vanished before it could be opened
    unsigned char signature[7] = {};
    bool headingShown = false;
    int result = -1;
    if (arcStream.Read(signature, 7) == 7 && std::memcmp(signature, "Rar!\x1A\x07", 6) == 0) {
        if (signature[6] == 0)
            result = ScanRar4(headingShown);
        else if (signature[6] == 1 && arcStream.Get() == 0)
            result = ScanRar5(headingShown);
    }
    if (result != 0)
        ReportBadHeader(texts::kRarRun);
}

void SearchRarObject::NameMember(bool utf8, bool directory) {
    // A directory is stored without a separator at its end; with one, its last
    // component is empty and the entry lists as a ZIP directory entry does.
    if (directory && !storedName.empty() && storedName.back() != '/' && storedName.back() != '\\')
        storedName += '/';
    NameFromStoredPath(utf8);
}

} // namespace tavorn
