// libFuzzer target: one input is one disk image, its boot sector or partition tables and
// its directory tree read, a ZIP or TAR archive on it scanned in place.
#include "support/MemoryPlatform.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    tavorn::fuzz::ScanArchiveBytes(tavorn::fuzz::Scanner::kFat, data, size);
    return 0;
}
