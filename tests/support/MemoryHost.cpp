// The in-memory platform as the host's own, for the unit tests that link the core
// without a host layer: a host with no files, whose output goes nowhere.
#include "support/MemoryPlatform.h"

namespace tavorn {

Platform& HostPlatform() {
    static fuzz::MemoryPlatform memory(nullptr, 0);
    return memory;
}

} // namespace tavorn
