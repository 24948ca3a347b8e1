// libFuzzer target: one input is a directory of host names (split at zero bytes and line
// feeds), given their 8.3 aliases and checked against what the alias rules promise.
#include "support/AliasChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    tavorn::fuzz::CheckShortNames(data, size);
    return 0;
}
