// The host's own names of what the walk lists, for a listing that names files as the
// host does: an entry's name from its listing, the start directory by the host names of
// the directories it resolved to.
#include "platform/posix/PosixPlatform.h"

namespace tavorn {

int PosixPlatform::HostName(FindRecord& record, std::string& name) {
    HostLevel* level = LevelOf(record);
    if (!level || level->index >= level->listing.entries.size())
        return -1;
    name.assign(level->listing.HostName(level->listing.entries[level->index]));
    return 0;
}

int PosixPlatform::HostDirectory(const std::string& path, std::string& hostPath) {
    // Resolved as the walk's search of it resolves it ("C:" is the root), on the loose
    // chain, so that the levels of the walk stay as they are.
    std::string last;
    std::uint8_t attrib = 0;
    if (ResolvePath(looseChain_, path + "\\", false, last, attrib) != 0) {
        looseChain_.Clear();
        return -1;
    }
    // The base is spelled from the working directory ("/", ".", "./.."), each level
    // below by the host name that answered its component: an alias or a name typed in
    // another case becomes the name a command can open.
    hostPath = looseChain_.At(0).hostName;
    if (hostPath.size() > 2 && hostPath.compare(0, 2, "./") == 0)
        hostPath.erase(0, 2);
    for (std::size_t i = 1; i < looseChain_.Size(); ++i) {
        if (hostPath == ".")
            hostPath.clear();
        else if (hostPath.back() != '/')
            hostPath += '/';
        hostPath += looseChain_.At(i).hostName;
    }
    looseChain_.Clear();
    return 0;
}

char PosixPlatform::HostSeparator() {
    return '/';
}

} // namespace tavorn
