// libFuzzer target: one input is one LHA archive, scanned header by header.
#include "support/MemoryPlatform.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    tavorn::fuzz::ScanArchiveBytes(tavorn::fuzz::Scanner::kLha, data, size);
    return 0;
}
