// The first bytes of the archives a directory holds, hinted to the host.
#include "platform/posix/ArchiveHints.h"

#include "names/FileNameRules.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

namespace tavorn {

void ArchiveHints::Expect(const char* const* extensions, std::size_t count, std::size_t firstRead,
                          std::size_t endsFrom) {
    extensions_.assign(extensions, extensions + count);
    firstRead_ = firstRead;
    endsFrom_ = endsFrom;
}

void ArchiveHints::Hint(int fd, const DirectoryListing& listing) const {
    if (extensions_.empty() || firstRead_ == 0)
        return;
    for (const ListedEntry& entry : listing.entries) {
        if (entry.place & ListedEntry::kDirectoryBit)
            continue;
        std::string_view name = listing.HostName(entry);
        const std::size_t n = name.size();
        if (n < 5 || name[n - 4] != '.')
            continue;
        std::size_t kind = 0;
        while (kind < extensions_.size() &&
               !EqualIgnoringAsciiCase(name.substr(n - 4), extensions_[kind]))
            ++kind;
        if (kind == extensions_.size())
            continue;
        // A hint: the scan that follows reads these bytes from the cache.  Only a regular
        // file is opened (never a device slipped in under the name).
        struct stat st;
        if (fstatat(fd, listing.HostNameText(entry), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        int file = openat(fd, listing.HostNameText(entry),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (file < 0)
            continue;
        const off_t ahead = static_cast<off_t>(firstRead_);
        posix_fadvise(file, 0, ahead, POSIX_FADV_WILLNEED);
        if (kind >= endsFrom_ && st.st_size > ahead)
            posix_fadvise(file, st.st_size - ahead, ahead, POSIX_FADV_WILLNEED);
        close(file);
    }
}

} // namespace tavorn
