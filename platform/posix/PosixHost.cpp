// The POSIX layer as the host's own platform, and the note of its own failures.
#include "platform/posix/PosixPlatform.h"

namespace tavorn {

namespace {
// The reason of the host failure noted since the operation in progress began, kept per
// thread: what a thread reading ahead notes is not the walk's.
thread_local std::string noted;
thread_local bool failed = false;
} // namespace

void NoteHostFailure(const char* reason) {
    if (!failed)
        noted = reason;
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
