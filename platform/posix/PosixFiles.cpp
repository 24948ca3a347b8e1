// Archive files on a POSIX host: opened relative to their directory's descriptor,
// read with pread so that the program's own reader keeps the position.  An archive the
// walker names is an entry of the deepest level, found in the listing already read.
#include "platform/posix/PosixPlatform.h"

#include "platform/posix/PathResolution.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavorn {

int PosixPlatform::OpenParent(const std::string& path, int& dirFd, std::string& hostName,
                              bool& presented) {
    presented = false;
    std::size_t pos = path.find_last_of("\\/");
    std::string_view dirPart =
        pos == std::string::npos ? std::string_view() : std::string_view(path).substr(0, pos);
    std::string_view last =
        pos == std::string::npos ? std::string_view(path) : std::string_view(path).substr(pos + 1);
    if (chain_.Size() != 0 && chain_.Top().listed && pos != std::string::npos &&
        dirPart.size() == chain_.Top().specLength &&
        std::memcmp(dirPart.data(), chain_.specPath.data(), dirPart.size()) == 0) {
        // A file of the deepest level: its entry in the listing already read.
        HostLevel& top = chain_.Top();
        long index = top.listing.Lookup(top.index, last);
        if (index < 0)
            return -1;
        const ListedEntry& entry = top.listing.entries[static_cast<std::size_t>(index)];
        if (entry.Attrib() & kAttrDirectory)
            return -1;
        hostName.assign(top.listing.HostName(entry));
        dirFd = chain_.Fd(chain_.Size() - 1);
        presented = true;
        return dirFd < 0 ? -1 : 0;
    }
    // Anywhere else: the path resolved on its own, leaving the searches alone.
    std::string lastPart;
    std::uint8_t attrib = 0;
    if (ResolvePath(looseChain_, path, true, lastPart, attrib) != 0)
        return -1;
    dirFd = looseChain_.Fd(looseChain_.Size() - 1);
    TypedMatch match;
    if (dirFd < 0 || MatchTypedName(dirFd, lastPart, match, Scratch()) != 0 || match.isDirectory)
        return -1;
    hostName = match.hostName;
    return 0;
}

int PosixPlatform::OpenArchive(const std::string& path, std::uint64_t& size, bool& absent) {
    ClearHostFailure();
    absent = true;
    int dirFd = -1;
    int fd = -1;
    bool presented = false;
    if (OpenParent(path, dirFd, nameBuffer_, presented) == 0)
        fd = OpenNamedArchive(dirFd, nameBuffer_.c_str(), presented, size, absent);
    looseChain_.Clear();
    // Its directory or its status the host failed to give: an archive that may be there.
    std::string reason;
    HostFailureKind kind;
    if (fd < 0 && NotedHostFailure(reason, kind) == 0)
        absent = false;
    return fd;
}

int PosixPlatform::OpenNamedArchive(int dirFd, const char* name, bool presented,
                                    std::uint64_t& size, bool& absent) {
    // A file found any other way, the status first: one that has gone, is no longer a
    // regular file or is empty holds no member, and is never opened; one that refuses to
    // be read is not absent.  A file the listing presents was a regular file when its
    // directory was read: opened at once, without blocking (O_NONBLOCK), its status
    // after the open decides alone, one call fewer for every archive (under -e, every
    // .EXE) of the walk.
    struct stat before;
    if (!presented) {
        if (fstatat(dirFd, name, &before, 0) != 0) {
            absent = SortFailure(errno, dirFd) == FailureKind::kGone;
            NoteIfHostFailure(errno, dirFd);
            return -1;
        }
        if (!S_ISREG(before.st_mode) || before.st_size == 0)
            return -1;
    }
    int fd = chain_.OpenFile(dirFd, name); // a host failure noted there
    if (fd < 0) {
        absent = SortFailure(errno, dirFd) == FailureKind::kGone;
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        absent = SortFailure(errno, fd) == FailureKind::kGone;
        NoteIfHostFailure(errno, fd);
        close(fd);
        return -1;
    }
    if (!S_ISREG(st.st_mode) || st.st_size == 0 ||
        (!presented && (st.st_dev != before.st_dev || st.st_ino != before.st_ino))) {
        close(fd); // no longer a regular file, empty, or replaced between the two looks
        return -1;
    }
    absent = false;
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
    // A read the host failed (a bad sector) is reported as its failure by the scanner.
    if (n < 0)
        NoteIfHostFailure(errno, handle);
    return n;
}

void PosixPlatform::CloseArchive(int handle) {
    close(handle);
}

} // namespace tavorn
