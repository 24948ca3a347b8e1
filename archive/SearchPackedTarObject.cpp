// The compressed TAR scanner.
#include "archive/SearchPackedTarObject.h"

#include "archive/UnpackedSource.h"
#include "output/Console.h"
#include "output/FixedTexts.h"

namespace tavorn {

SearchPackedTarObject::SearchPackedTarObject(char** patternList, const std::string& path,
                                             Packing with, bool named, const ArcSource* inside)
    : SearchTarObject(patternList, path, inside), packing(with), namedTar(named) {}

SearchPackedTarObject::~SearchPackedTarObject() = default;

void SearchPackedTarObject::Run() {
    if (!arcStream.IsOpen())
        return; // the archive vanished before it could be opened
    std::unique_ptr<StreamDecoder> decoder = MakeDecoder(packing);
    if (!decoder)
        return; // a format this build does not unpack: a file like any other
    UnpackedSource unpacked(arcStream.FileBytes(), arcStream.FileSize(), arcStream.DiskSize(),
                            std::move(decoder));
    arcStream.ReadThrough(&unpacked);
    unsigned char block[512];
    // A .GZ is any file compressed: only one that unpacks to a TAR header is scanned, and
    // any other is left without a word.  The peek leaves the bytes for the scan.
    if (namedTar || (arcStream.Peek(block, sizeof block) == sizeof block && IsTarHeader(block))) {
        SearchTarObject::Run();
    } else if (arcStream.Bad()) {
        // A read the host failed is its failure whatever the file holds.
        EndOnHostFailure((std::string(texts::kTarRun) + texts::kReasonStart).c_str(), archivePath);
    }
    arcStream.ReadThrough(nullptr);
}

} // namespace tavorn
