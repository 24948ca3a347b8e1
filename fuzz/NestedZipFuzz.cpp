// libFuzzer target: one input is a ZIP archive scanned under -z, the ZIP, LZH, TAR and
// gzipped TAR archives among its members opened in turn; its first byte chooses whether
// the rest is first wrapped as the one member of a ZIP, stored or deflated (see
// ScanNestedZipBytes).
#include "support/MemoryPlatform.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    tavorn::fuzz::ScanNestedZipBytes(data, size);
    return 0;
}
