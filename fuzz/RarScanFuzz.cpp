// libFuzzer target: one input is one RAR archive (1.5-4 or 5), scanned header by header.
#include "support/MemoryPlatform.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    tavorn::fuzz::ScanArchiveBytes(tavorn::fuzz::Scanner::kRar, data, size);
    return 0;
}
