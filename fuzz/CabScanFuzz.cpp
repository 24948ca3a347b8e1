// libFuzzer target: one input is one cabinet, its header and file table read.
#include "support/MemoryPlatform.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    tavorn::fuzz::ScanArchiveBytes(tavorn::fuzz::Scanner::kCab, data, size);
    return 0;
}
