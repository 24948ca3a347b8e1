// Archive files on a POSIX host: opened relative to their directory's descriptor,
// read with pread so that the program's own reader keeps the position.
#include "platform/posix/PosixPlatform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tavorn {

int PosixPlatform::OpenArchive(const std::string& path, std::uint64_t& size, bool& absent) {
    absent = false;
    int dirFd;
    bool owned;
    HostLevel* level;
    std::string last;
    if (ResolveParent(path, dirFd, owned, level, last) != 0)
        return -1;
    std::string hostName = last;
    if (level) {
        const HostEntry* entry = Lookup(level, last);
        if (!entry || (entry->attrib & kAttrDirectory)) {
            return -1;
        }
        hostName = entry->host;
    } else {
        HostLevel scratch;
        scratch.entries = ReadHostDirectory(dirFd);
        if (const HostEntry* entry = Lookup(&scratch, last))
            hostName = entry->host;
    }
    // O_NONBLOCK: a FIFO that slipped in after the directory was read must not hang the
    // open; the type test below then refuses it.
    int fd;
    do
        fd = openat(dirFd, hostName.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (owned)
        close(dirFd);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    size = static_cast<std::uint64_t>(st.st_size);
    return fd;
}

long long PosixPlatform::ReadArchive(int handle, std::uint64_t offset, void* buffer,
                                     std::size_t count) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX))
        return 0;
    ssize_t n;
    do
        n = pread(handle, buffer, count, static_cast<off_t>(offset));
    while (n < 0 && errno == EINTR);
    return n;
}

void PosixPlatform::CloseArchive(int handle) { close(handle); }

} // namespace tavorn
