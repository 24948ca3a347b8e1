// libFuzzer target: one input is a command line's operands (split at zero bytes and line
// feeds), decided into a start path and patterns and searched on a small tree in memory.
#include "support/MemoryTree.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    tavorn::fuzz::CheckStartPath(data, size);
    return 0;
}
