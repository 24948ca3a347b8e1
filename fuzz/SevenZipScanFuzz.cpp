// libFuzzer target: one input is one 7z archive, its signature header and header database
// read (an encoded header unpacked).
#include "support/MemoryPlatform.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    tavorn::fuzz::ScanArchiveBytes(tavorn::fuzz::Scanner::k7z, data, size);
    return 0;
}
