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

#include <cerrno>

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
