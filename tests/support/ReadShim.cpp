// A library preloaded under the real binary to make its directory reads behave as other
// file systems' do, set by the environment of the run:
//   TAVORN_SHIM_UNKNOWN=1       every entry's type is DT_UNKNOWN (NFS, older XFS, FUSE)
//   TAVORN_SHIM_SHORT=N         every read asks for at most N bytes, so that each comes
//                               back short of the caller's buffer (as when a signal is
//                               pending) while more entries follow
//   TAVORN_SHIM_VANISH=PREFIX   entries whose names begin with PREFIX are removed just
//                               after the read that returned them
//   TAVORN_SHIM_FAIL=CALL:ERRNO every call CALL (getdents64, openat, fstat, fstatat) made
//                               on a thread other than the process's first, the readers
//                               beside the walk, fails with the error number ERRNO; a
//                               line is appended to the file TAVORN_SHIM_FAILED for each
// The program reads directories with syscall(SYS_getdents64, ...); that call is the one
// taken over here, with openat, fstat and fstatat for the failures, and every other
// system call goes through unchanged.  No system header that declares syscall() or
// openat() is included, so that these definitions are the only ones.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

struct stat;

namespace {

using RealSyscall = long (*)(long, ...);

RealSyscall Real() {
    static RealSyscall real = reinterpret_cast<RealSyscall>(dlsym(RTLD_NEXT, "syscall"));
    return real;
}

constexpr long kRemoveDirectory = 0x200; // AT_REMOVEDIR
// Linux's open flags, for the failure log and for an open that passes a mode.
constexpr long kWriteOnly = 01, kCreate = 0100, kAppend = 02000, kTemporary = 020000000;
constexpr long kCurrentDirectory = -100; // AT_FDCWD

// True when the call `call` is to fail on this thread, with errno set and the failure
// logged.
bool FailHere(const char* call) {
    const char* fail = std::getenv("TAVORN_SHIM_FAIL");
    const std::size_t n = std::strlen(call);
    if (!fail || std::strncmp(fail, call, n) != 0 || fail[n] != ':' ||
        Real()(SYS_gettid) == Real()(SYS_getpid))
        return false;
    if (const char* log = std::getenv("TAVORN_SHIM_FAILED")) {
        long fd = Real()(SYS_openat, kCurrentDirectory, log, kWriteOnly | kCreate | kAppend, 0644);
        if (fd >= 0) {
            Real()(SYS_write, fd, call, static_cast<long>(n));
            Real()(SYS_write, fd, "\n", 1L);
            Real()(SYS_close, fd);
        }
    }
    errno = std::atoi(fail + n + 1);
    return true;
}

template <typename Function> Function Next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" int openat(int dirFd, const char* path, int flags, ...) {
    long mode = 0;
    if (flags & (kCreate | kTemporary)) {
        va_list ap;
        va_start(ap, flags);
        mode = va_arg(ap, int);
        va_end(ap);
    }
    if (FailHere("openat"))
        return -1;
    static auto real = Next<int (*)(int, const char*, int, ...)>("openat");
    return real(dirFd, path, flags, static_cast<int>(mode));
}

extern "C" int fstat(int fd, struct stat* st) {
    if (FailHere("fstat"))
        return -1;
    static auto real = Next<int (*)(int, struct stat*)>("fstat");
    return real(fd, st);
}

extern "C" int fstatat(int dirFd, const char* path, struct stat* st, int flags) {
    if (FailHere("fstatat"))
        return -1;
    static auto real = Next<int (*)(int, const char*, struct stat*, int)>("fstatat");
    return real(dirFd, path, st, flags);
}

extern "C" long syscall(long number, ...) {
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (long& x : a)
        x = va_arg(ap, long);
    va_end(ap);
    if (number != SYS_getdents64)
        return Real()(number, a[0], a[1], a[2], a[3], a[4], a[5]);
    if (FailHere("getdents64"))
        return -1;
    long count = a[2];
    if (const char* shortRead = std::getenv("TAVORN_SHIM_SHORT")) {
        long most = std::atol(shortRead);
        if (most > 0 && most < count)
            count = most;
    }
    long n = Real()(number, a[0], a[1], count);
    if (n <= 0)
        return n;
    const bool unknown = std::getenv("TAVORN_SHIM_UNKNOWN") != nullptr;
    const char* vanish = std::getenv("TAVORN_SHIM_VANISH");
    char* buffer = reinterpret_cast<char*>(a[1]);
    for (long pos = 0; pos < n;) {
        // linux_dirent64: ino (8), off (8), reclen (2), type (1), name
        unsigned short reclen;
        std::memcpy(&reclen, buffer + pos + 16, sizeof reclen);
        if (unknown)
            buffer[pos + 18] = DT_UNKNOWN;
        const char* name = buffer + pos + 19;
        if (vanish && *vanish && std::strncmp(name, vanish, std::strlen(vanish)) == 0 &&
            Real()(SYS_unlinkat, a[0], name, 0L) != 0)
            Real()(SYS_unlinkat, a[0], name, kRemoveDirectory);
        pos += reclen;
    }
    return n;
}
