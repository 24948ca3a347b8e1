// The descriptors the walk's levels may hold, and the room the process's table is made
// with before threads share it.
#include "platform/posix/DescriptorBudget.h"

#include "platform/posix/DirectoryListing.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

namespace tavorn {

namespace {

// Descriptors the rest of the program may hold besides the levels: an archive, a
// directory being opened, one being reopened, and one to spare.
constexpr std::size_t kReserved = 4;
// The most level descriptors worth holding, however high the limit.
constexpr std::size_t kMostLevels = 8192;

// The descriptors the process holds already (inherited ones too): the entries of
// /proc/self/fd where there is one, else the three standard streams.
std::size_t OpenDescriptors() {
    int fd = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return 3;
    std::size_t count = CountEntries(fd);
    close(fd);
    return count > 0 ? count - 1 : 3; // the listing's own descriptor left out
}

} // namespace

std::size_t LevelBudget() {
    static const std::size_t budget = [] {
        struct rlimit limit;
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
            limit.rlim_cur >= kMostLevels + kReserved + 1024)
            return kMostLevels;
        std::size_t room = static_cast<std::size_t>(limit.rlim_cur);
        std::size_t used = OpenDescriptors() + kReserved;
        std::size_t levels = room > used ? room - used : 0;
        if (levels > kMostLevels)
            levels = kMostLevels;
        return levels < kFewestLevels ? kFewestLevels : levels;
    }();
    return budget;
}

void GrowDescriptorTable(std::size_t count) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    if (limit.rlim_cur != RLIM_INFINITY && count >= limit.rlim_cur)
        count = static_cast<std::size_t>(limit.rlim_cur) - 1;
    // The lowest free descriptor from `count` on, as a copy of any descriptor open.
    for (int fd = 0; fd < 3; ++fd) {
        int high = fcntl(fd, F_DUPFD_CLOEXEC, static_cast<int>(count));
        if (high >= 0) {
            close(high);
            return;
        }
        if (errno != EBADF)
            return;
    }
}

} // namespace tavorn
