// libFuzzer target: one input is one CD image, its volume descriptors and directory tree read (ZIP
// archives on it scanned in place).
#include "support/MemoryPlatform.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    tavorn::fuzz::ScanArchiveBytes(tavorn::fuzz::Scanner::kIso, data, size);
    return 0;
}
