// libFuzzer target: one input is a compressed TAR file, unpacked as a stream and scanned
// header by header; its first byte chooses the packing and whether the rest is first made
// a TAR that passes its checksums and gzipped (see ScanPackedTarBytes).
#include "support/MemoryPlatform.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    tavorn::fuzz::ScanPackedTarBytes(data, size);
    return 0;
}
