// DOS paths on a POSIX host: the one drive C:, and paths typed by the user resolved
// once, component by component, into the chain of directories they pass through.
//
// A component names an entry by its alias or its host name, ignoring ASCII case; a link
// typed by the user is followed; "." stays; ".." goes back to the directory reached
// before the last one, and from the working directory (or the root) to its parent on the
// host.  The start directory resolved while the driver checks it stays open, so the
// search that follows starts from it instead of resolving the path again.
#include "platform/posix/PosixPlatform.h"

#include "names/FileNameRules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavorn {

namespace {

// Opens `name` below `atFd` as a directory and adds it to `chain`; 0 or -1.
int PushDirectory(LevelChain& chain, int atFd, const char* name, bool follow) {
    int fd = chain.OpenDirectory(atFd, name, follow);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return -1;
    }
    chain.Push(fd, st, name, follow);
    return 0;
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

int PosixPlatform::DriveExists(int driveNumber) { return driveNumber == 3 ? 0 : -1; }

int PosixPlatform::CurrentDrive() { return 2; }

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
                int fd = chain.OpenDirectory(chain.Fd(0), "..", false);
                struct stat st;
                if (fd < 0 || fstat(fd, &st) != 0) {
                    if (fd >= 0)
                        close(fd);
                    return -1;
                }
                chain.Clear();
                chain.Push(fd, st, "", false);
            }
            continue;
        }
        int fd = chain.Fd(chain.Size() - 1);
        TypedMatch match;
        if (fd < 0 || MatchTypedName(fd, part, match) != 0)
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
