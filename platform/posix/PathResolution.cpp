// DOS paths on a POSIX host: the one drive C:, and paths typed by the user resolved
// once, component by component, into the chain of directories they pass through.
//
// A component names an entry by its alias or its host name, ignoring ASCII case; a link
// typed by the user is followed; "." stays; ".." goes back to the directory reached
// before the last one, and from the working directory (or the root) to its parent on the
// host.  The start directory resolved while the driver checks it stays open, so the
// search that follows starts from it instead of resolving the path again.
//
// The descriptor directory of the process itself (/proc/self/fd, /dev/fd, and the same
// of each of its threads) holds the program's own descriptors, the directories this very
// resolution holds open among them: an entry of it names what it named when the program
// started, a descriptor the caller handed on, or nothing.
#include "platform/posix/PosixPlatform.h"

#include "names/FileNameRules.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tavorn {

namespace {

// Opens `name` below `atFd` as a directory and adds it to `chain`; 0 or -1.  A
// directory that refuses to be read is still a directory (its status says so): it is
// held as a place, whose entries can be reached by their names but not listed.
int PushDirectory(LevelChain& chain, int atFd, const char* name, bool follow) {
    bool pathOnly = false;
    int fd = chain.OpenDirectory(atFd, name, follow);
    if (fd < 0 && errno == EACCES) {
        fd = chain.OpenDirectory(atFd, name, follow, true);
        pathOnly = true;
    }
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        NoteIfHostFailure(errno, fd);
        close(fd);
        return -1;
    }
    chain.Push(fd, st, name, follow, pathOnly);
    return 0;
}

// The entry `component` of the directory `fd`, which can be searched but not read, by
// its name as typed: its listing cannot be read to match it any other way.  0 or -1.
int MatchNameAsTyped(int fd, const std::string& component, TypedMatch& match) {
    match = TypedMatch();
    struct stat st;
    if (fstatat(fd, component.c_str(), &st, 0) != 0) {
        NoteIfHostFailure(errno, fd); // else nothing of that name, or refused
        return -1;
    }
    if (S_ISDIR(st.st_mode))
        match.attrib = kAttrDirectory;
    else if (S_ISREG(st.st_mode))
        match.attrib = kAttrArchive;
    else
        return -1;
    if (component[0] == '.')
        match.attrib |= kAttrHidden;
    match.hostName = component;
    match.isDirectory = S_ISDIR(st.st_mode);
    return 0;
}

// The descriptors open before the program opened any of its own, in ascending order.
std::vector<int>& InheritedDescriptors() {
    static std::vector<int> inherited;
    return inherited;
}

// The descriptor that a component of a descriptor directory names: its decimal number as
// the kernel reads it (no sign, no leading zero), or -1.
int DescriptorNumber(std::string_view component) {
    if (component.empty() || component.size() > 9 || (component[0] == '0' && component.size() > 1))
        return -1;
    int number = 0;
    for (char c : component) {
        if (c < '0' || c > '9')
            return -1;
        number = number * 10 + (c - '0');
    }
    return number;
}

// The process a process's (or a thread's) directory of procfs belongs to, as this
// process counts them: the last number of the NStgid line of its status (the innermost
// PID namespace, this process's own when it is there), else of Tgid; -1 when unread.
long OwnerOfProcessDirectory(int dirFd) {
    int fd = openat(dirFd, "status", O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    char text[4096];
    std::size_t used = 0;
    for (ssize_t n;
         used < sizeof text - 1 && (n = read(fd, text + used, sizeof text - 1 - used)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    close(fd);
    text[used] = '\0';
    long owner = -1;
    for (const char* key : {"\nTgid:", "\nNStgid:"}) {
        const char* at = std::strstr(text, key);
        if (!at)
            continue;
        at += std::strlen(key);
        for (char* end = nullptr;; at = end) {
            long value = std::strtol(at, &end, 10);
            if (end == at)
                break;
            owner = value;
        }
    }
    return owner;
}

// True when the directory `fd` is, or may be, the descriptor directory of this process
// or of one of its threads (PID/fd, PID/task/TID/fd of procfs): the "fd" entry of its
// parent, a process's directory whose status names this process.  Taken as such when
// procfs does not say.
bool IsOwnDescriptorDirectory(int fd) {
#ifdef __linux__
    constexpr unsigned long kProcSuperMagic = 0x9fa0;
    struct statfs fs;
    if (fstatfs(fd, &fs) != 0 ||
        (static_cast<unsigned long>(fs.f_type) & 0xffffffffu) != kProcSuperMagic)
        return false;
    struct stat self, named;
    int parent = openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY);
    if (parent < 0)
        return true;
    // Only the "fd" entry of its parent is a descriptor directory (not /proc itself, not
    // PID/fdinfo or PID/ns); whose, its parent's status says.
    bool own = false;
    if (fstat(fd, &self) == 0 && fstatat(parent, "fd", &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        self.st_dev == named.st_dev && self.st_ino == named.st_ino) {
        const long owner = OwnerOfProcessDirectory(parent);
        own = owner < 0 || owner == static_cast<long>(getpid());
    }
    close(parent);
    return own;
#else
    (void)fd;
    return false;
#endif
}

// Notes the descriptors the process holds before it has opened any of its own: those it
// inherited.
void NoteInheritedDescriptors() {
    std::vector<int>& inherited = InheritedDescriptors();
    inherited.clear();
    bool listed = false;
#ifdef __linux__
    // Read with a buffer on the stack: nothing is allocated but the list itself.
    int fd = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        alignas(8) char buffer[4096];
        long n;
        while ((n = syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0) {
            for (long at = 0; at < n;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
                const int number = DescriptorNumber(entry->d_name);
                if (number >= 0 && number != fd)
                    inherited.push_back(number);
                at += entry->d_reclen;
            }
        }
        listed = n == 0;
        close(fd);
    }
#endif
    if (!listed) {
        // No procfs here: each descriptor the limit allows asked in turn.
        inherited.clear();
        struct rlimit limit;
        int highest = 65536;
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
            limit.rlim_cur < static_cast<rlim_t>(highest))
            highest = static_cast<int>(limit.rlim_cur);
        for (int probe = 0; probe < highest; ++probe)
            if (fcntl(probe, F_GETFD) != -1)
                inherited.push_back(probe);
    }
    std::sort(inherited.begin(), inherited.end());
}

} // namespace

bool SplitHostPath(const std::string& path, std::vector<std::string>& parts, bool& absolute) {
    std::size_t i = 0;
    if (path.size() >= 2 && path[1] == ':') {
        if (AsciiUpperChar(path[0]) != 'C')
            return false;
        i = 2;
    }
    absolute = i < path.size() && (path[i] == '\\' || path[i] == '/');
    parts.clear();
    while (i < path.size()) {
        std::size_t j = path.find_first_of("\\/", i);
        if (j == std::string::npos)
            j = path.size();
        if (j > i)
            parts.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    return true;
}

int PosixPlatform::DriveExists(int driveNumber) {
    return driveNumber == 3 ? 0 : -1;
}

int PosixPlatform::CurrentDrive() {
    return 2;
}

int PosixPlatform::ResolvePath(LevelChain& chain, const std::string& path, bool parentOnly,
                               std::string& last, std::uint8_t& attrib) {
    std::vector<std::string> parts;
    bool absolute = false;
    if (!SplitHostPath(path, parts, absolute))
        return -1;
    if (parentOnly) {
        if (parts.empty())
            return -1;
        last = parts.back();
        parts.pop_back();
    }
    // Noted at the first resolution, when the process holds no directory of its own yet
    // (made with the platform, an allocation that fails could not be reported).
    static const bool noted = (NoteInheritedDescriptors(), true);
    (void)noted;
    chain.Clear();
    if (PushDirectory(chain, AT_FDCWD, absolute ? "/" : ".", true) != 0)
        return -1;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        if (part == ".")
            continue;
        if (part == "..") {
            if (chain.Size() > 1) {
                chain.Pop();
            } else if (!absolute) {
                // Above the working directory: its parent on the host becomes the base.
                std::string spelling = chain.At(0).hostName + "/..";
                int fd = chain.Fd(0);
                fd = fd < 0 ? -1 : chain.OpenDirectory(fd, "..", false);
                struct stat st;
                if (fd < 0)
                    return -1;
                if (fstat(fd, &st) != 0) {
                    NoteIfHostFailure(errno, fd);
                    close(fd);
                    return -1;
                }
                chain.Clear();
                chain.Push(fd, st, spelling, false);
            }
            continue;
        }
        int fd = chain.Fd(chain.Size() - 1);
        if (fd >= 0 && IsOwnDescriptorDirectory(fd)) {
            // One of the program's own descriptors names nothing it was handed.
            const int number = DescriptorNumber(part);
            const std::vector<int>& inherited = InheritedDescriptors();
            if (number < 0 || !std::binary_search(inherited.begin(), inherited.end(), number))
                return -1;
        }
        TypedMatch match;
        if (fd < 0 || (chain.Top().pathOnly ? MatchNameAsTyped(fd, part, match)
                                            : MatchTypedName(fd, part, match)) != 0)
            return -1;
        if (!match.isDirectory) {
            if (i + 1 != parts.size())
                return -1;
            attrib = match.attrib;
            return 1;
        }
        if (PushDirectory(chain, fd, match.hostName.c_str(), true) != 0)
            return -1;
    }
    return 0;
}

int PosixPlatform::GetAttributes(const std::string& path, std::uint8_t& attrib) {
    ClearHostFailure();
    startKept_ = false;
    if (path.empty())
        return -1;
    std::string last;
    int result = ResolvePath(chain_, path, false, last, attrib);
    if (result < 0) {
        chain_.Clear();
        return -1;
    }
    if (result == 1) {
        chain_.Clear();
        return 0;
    }
    // A directory: kept open for the search of it that is to come.
    attrib = kAttrDirectory;
    resolvedStart_ = path;
    startKept_ = true;
    return 0;
}

} // namespace tavorn
