// libFuzzer target: one input is one ARC or PAK archive, scanned header by header.
#include "support/MemoryPlatform.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    tavorn::fuzz::ScanArchiveBytes(tavorn::fuzz::Scanner::kArc, data, size);
    return 0;
}
