// libFuzzer target: one input is one TAR archive, scanned header by header.
#include "support/MemoryPlatform.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    tavorn::fuzz::ScanArchiveBytes(tavorn::fuzz::Scanner::kTar, data, size);
    return 0;
}
