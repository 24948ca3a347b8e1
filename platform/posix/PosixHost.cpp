// The POSIX layer as the host's own platform, and the note of its own failures.
#include "platform/posix/PosixPlatform.h"

#include <cstring>

namespace tavorn {

namespace {
// The reason of the host failure noted since the operation in progress began, kept per
// thread: what a thread reading ahead notes is not the walk's.  Fixed storage: a thread
// beside the walk allocates nothing it cannot do without, and has no thread variable to
// be destroyed when it ends.
thread_local char noted[128];
thread_local bool failed = false;
} // namespace

void NoteHostFailure(const char* reason) {
    if (!failed) {
        std::size_t n = std::strlen(reason);
        if (n >= sizeof noted)
            n = sizeof noted - 1;
        std::memcpy(noted, reason, n);
        noted[n] = 0;
    }
    failed = true;
}

void ClearHostFailure() {
    failed = false;
}

int NotedHostFailure(std::string& reason) {
    if (!failed)
        return -1;
    reason = noted;
    return 0;
}

Platform& HostPlatform() {
    static PosixPlatform posix;
    return posix;
}

} // namespace tavorn
