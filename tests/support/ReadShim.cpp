// A library preloaded under the real binary to make its directory reads behave as other
// file systems' do, set by the environment of the run:
//   TAVORN_SHIM_UNKNOWN=1       every entry's type is DT_UNKNOWN (NFS, older XFS, FUSE)
//   TAVORN_SHIM_SHORT=N         every read asks for at most N bytes, so that each comes
//                               back short of the caller's buffer (as when a signal is
//                               pending) while more entries follow
//   TAVORN_SHIM_VANISH=PREFIX   entries whose names begin with PREFIX are removed just
//                               after the read that returned them
// The program reads directories with syscall(SYS_getdents64, ...); that call is the one
// taken over here, and every other system call goes through unchanged.  No system header
// that declares syscall() is included, so that this definition is the only one.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/syscall.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

using RealSyscall = long (*)(long, ...);

RealSyscall Real() {
    static RealSyscall real = reinterpret_cast<RealSyscall>(dlsym(RTLD_NEXT, "syscall"));
    return real;
}

constexpr long kRemoveDirectory = 0x200; // AT_REMOVEDIR

} // namespace

extern "C" long syscall(long number, ...) {
    va_list ap;
    va_start(ap, number);
    long a[6];
    for (long& x : a)
        x = va_arg(ap, long);
    va_end(ap);
    if (number != SYS_getdents64)
        return Real()(number, a[0], a[1], a[2], a[3], a[4], a[5]);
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
