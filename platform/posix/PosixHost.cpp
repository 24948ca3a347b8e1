// The POSIX layer as the host's own platform, the note of its own failures, and the one
// rule that sorts a failed call into an entry gone, one refused, or the host's failure.
#include "platform/posix/PosixPlatform.h"

#include <fcntl.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <cstring>

namespace tavorn {

namespace {
// The reason of the host failure noted since the operation in progress began, kept per
// thread: what a thread reading ahead notes is not the walk's.  Fixed storage: a thread
// beside the walk allocates nothing it cannot do without, and has no thread variable to
// be destroyed when it ends.
thread_local char noted[128];
thread_local HostFailureKind notedKind = HostFailureKind::kSystem;
thread_local bool failed = false;
} // namespace

void NoteHostFailure(const char* reason) {
    if (!failed) {
        std::size_t n = std::strlen(reason);
        if (n >= sizeof noted)
            n = sizeof noted - 1;
        std::memcpy(noted, reason, n);
        noted[n] = 0;
        notedKind = HostFailureKind::kSystem;
    }
    failed = true;
}

void NoteHostFailure(HostFailureKind kind) {
    if (!failed) {
        noted[0] = 0;
        notedKind = kind;
    }
    failed = true;
}

void ClearHostFailure() {
    failed = false;
}

int NotedHostFailure(std::string& reason, HostFailureKind& kind) {
    if (!failed)
        return -1;
    reason = noted;
    kind = notedKind;
    return 0;
}

namespace {

// True when the directory `dirFd` is on /proc.
bool OnProc(int dirFd) {
#ifdef __linux__
    struct statfs fs;
    const int result = dirFd == AT_FDCWD ? statfs(".", &fs) : fstatfs(dirFd, &fs);
    return result == 0 && (static_cast<unsigned long>(fs.f_type) & 0xffffffffu) == 0x9fa0;
#else
    (void)dirFd;
    return false;
#endif
}

} // namespace

FailureKind SortFailure(int error, int dirFd) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENXIO:
    case ENODEV:
    case EISDIR:
        return FailureKind::kGone;
    case EACCES:
    case EPERM:
        return FailureKind::kRefused;
    case EINVAL:
    case ESRCH:
        // A process that has ended answers so for what it held (its net directory, its
        // tasks); on a disk either is a failure.
        return OnProc(dirFd) ? FailureKind::kGone : FailureKind::kHost;
    default:
        return FailureKind::kHost;
    }
}

bool NoteIfHostFailure(int error, int dirFd) {
    const bool host = SortFailure(error, dirFd) == FailureKind::kHost;
    if (host)
        NoteHostFailure(std::strerror(error));
    errno = error;
    return host;
}

Platform& HostPlatform() {
    static PosixPlatform posix;
    return posix;
}

} // namespace tavorn
