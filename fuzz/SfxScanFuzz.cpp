// libFuzzer target: one input is one executable, looked into for the archive behind its
// stub and, when one is found, scanned by that format's scanner.
#include "support/MemoryPlatform.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    tavorn::fuzz::ScanArchiveBytes(tavorn::fuzz::Scanner::kSfx, data, size);
    return 0;
}
