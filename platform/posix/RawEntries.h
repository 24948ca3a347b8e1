// The host's directory reads, record by record: the buffer they read into and the raw
// entries of one directory handed to a visitor, for the listings and for the names typed
// by the user.
#pragma once

#include "names/FallibleArray.h"
#include "names/WordOps.h"

#include <dirent.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavorn {

// The buffer of the host's directory reads, in words (the records are 8-byte aligned),
// with 16 bytes of room past its end: a name is copied into the store 16 bytes at a time.
using ReadBuffer = FallibleArray<std::uint64_t>;

// Makes `buffer` hold reads of `bytes` bytes; 0 or -1.
inline int MakeReadBuffer(ReadBuffer& buffer, std::size_t bytes) {
    return buffer.capacity() != 0 ? 0 : buffer.Resize(bytes / 8 + 2);
}

// Calls `visit(name, length, type)` for every raw entry of the freshly opened directory
// `fd`, reading into `into` until a read returns nothing: a read short of the buffer may
// be followed by more (a pending signal cuts one short on any file system).  0 at the
// end, -1 with errno when a read fails.
template <typename Visit> int ReadRawEntries(int fd, ReadBuffer& into, Visit visit) {
#ifdef __linux__
    char* buffer = reinterpret_cast<char*>(into.data());
    const std::size_t size = (into.size() - 2) * 8;
    for (;;) {
        long n = syscall(SYS_getdents64, fd, buffer, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return n == 0 ? 0 : -1;
        for (long pos = 0; pos < n;) {
            // linux_dirent64: ino (8), off (8), reclen (2), type (1), name
            unsigned short reclen;
            std::memcpy(&reclen, buffer + pos + 16, sizeof reclen);
            // The record is padded with zero bytes to a multiple of 8: the name ends in
            // its last 8 bytes.
            const char* name = buffer + pos + 19;
            std::size_t room = reclen - 19u;
            std::size_t from = room > 8 ? room - 8 : 0;
            visit(name, from + FirstZeroByte(LoadWord(name + from)),
                  static_cast<unsigned char>(buffer[pos + 18]));
            pos += reclen;
        }
    }
#else
    (void)into;
    int copy = dup(fd);
    DIR* dir = copy >= 0 ? fdopendir(copy) : nullptr;
    if (!dir) {
        if (copy >= 0)
            close(copy);
        return -1;
    }
    // A name is handed on with room past its end, as the Linux reader's buffer has it.
    char padded[sizeof(dirent::d_name) + 16] = {};
    for (;;) {
        errno = 0;
        struct dirent* d = readdir(dir);
        if (!d)
            break;
        std::size_t length = std::strlen(d->d_name);
        std::memcpy(padded, d->d_name, length + 1);
        visit(padded, length, d->d_type);
    }
    int error = errno;
    closedir(dir);
    errno = error;
    return error == 0 ? 0 : -1;
#endif
}

// True for the entries "." and "..", which no listing holds.
inline bool IsDotEntry(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

} // namespace tavorn
