// libFuzzer target: one input is a name and a pattern, split into 8.3 and matched.
#include "support/MemoryPlatform.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    tavorn::fuzz::CheckNameRules(data, size);
    return 0;
}
