// Reading one directory on a POSIX host: which entries it presents, their aliases, and
// their order.
//
// A listing is held compactly, since a directory may hold millions of entries: the host
// names one after the other in one store, and a fixed 24-byte record per entry with the
// alias inline.  Building it takes two sorts of those records, by host name (the order
// the alias rules take the names in) and by alias (the order a search presents them);
// both compare an inline key first (the first 12 bytes of the name, then the alias) so
// that a comparison seldom leaves the record.  The buffers of a read are kept from one
// directory to the next: reading a directory allocates nothing per entry.
#include "platform/posix/PosixPlatform.h"

#include "names/FileNameRules.h"

#include "names/ShortNames.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tavorn {

namespace {

// The bytes asked of the host per directory read.
constexpr std::size_t kReadBuffer = 64 * 1024;
// The most bytes of names one listing holds: its records address them with 32 bits.
constexpr std::size_t kLargestStore = 0xFFFFFFF0u;
// The most entries whose scratch is kept for the next directory.
constexpr std::size_t kKeptScratch = 65536;

// Calls `visit(name, type)` for every raw entry of the freshly opened directory `fd`.
template <typename Visit> void ReadRawEntries(int fd, Visit visit) {
#ifdef __linux__
    // Room past the end: an inline key is read as 16 bytes from the start of a name.
    alignas(8) static char buffer[kReadBuffer + 16];
    for (;;) {
        long n = syscall(SYS_getdents64, fd, buffer, kReadBuffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (long pos = 0; pos < n;) {
            // linux_dirent64: ino (8), off (8), reclen (2), type (1), name
            unsigned short reclen;
            std::memcpy(&reclen, buffer + pos + 16, sizeof reclen);
            visit(buffer + pos + 19, static_cast<unsigned char>(buffer[pos + 18]));
            pos += reclen;
        }
    }
#else
    int copy = dup(fd);
    DIR* dir = copy >= 0 ? fdopendir(copy) : nullptr;
    if (!dir) {
        if (copy >= 0)
            close(copy);
        return;
    }
    while (struct dirent* d = readdir(dir))
        visit(d->d_name, d->d_type);
    closedir(dir);
#endif
}

bool IsDotEntry(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// The first 12 bytes of a record's inline key, as two numbers that compare as the bytes.
inline std::uint64_t KeyHigh(const ListedEntry& e) {
    std::uint64_t v;
    std::memcpy(&v, e.alias, 8);
    return __builtin_bswap64(v);
}
inline std::uint32_t KeyLow(const ListedEntry& e) {
    std::uint32_t v;
    std::memcpy(&v, e.alias + 8, 4);
    return __builtin_bswap32(v);
}

// Puts the first 12 bytes of `name` (of `length`), zero-padded, into the record's
// inline key: two fixed loads and a mask, since names are read where 16 bytes from
// their start can always be loaded.
inline void SetInlineKey(ListedEntry& entry, const char* name, std::size_t length) {
    std::uint64_t low, high;
    std::memcpy(&low, name, 8);
    std::memcpy(&high, name + 8, 8);
    if (length < 8) {
        low &= (std::uint64_t(1) << (8 * length)) - 1;
        high = 0;
    } else if (length < 16) {
        high &= (std::uint64_t(1) << (8 * (length - 8))) - 1;
    }
    std::memcpy(entry.alias, &low, 8);
    std::memcpy(entry.alias + 8, &high, 4);
}

// Eight bytes as a number that compares as the bytes do.
inline std::uint64_t LoadBigEndian(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

// True when one of the eight bytes of `v` is zero.
inline bool HasZeroByte(std::uint64_t v) {
    return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) != 0;
}

// The scratch of one read, kept for the next.
struct ListingScratch {
    std::vector<std::string_view> sortedNames;
    std::vector<AliasText> aliases;
    std::string orderedNames; // the store being made in name order
};

// MatchTypedName from the directory's current reading position.
int ScanForTypedName(int fd, std::string_view component, TypedMatch& match);

} // namespace

int PresentedAttrib(int fd, const char* name, unsigned char type) {
    int attrib;
    if (type == DT_DIR) {
        attrib = kAttrDirectory;
    } else if (type == DT_REG) {
        attrib = kAttrArchive;
    } else if (type == DT_LNK || type == DT_UNKNOWN) {
        // The directory read does not tell: ask.  A link shows as its target when that is
        // a regular file; links to directories are never presented.
        struct stat st;
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return -1;
        if (S_ISLNK(st.st_mode)) {
            if (fstatat(fd, name, &st, 0) != 0 || !S_ISREG(st.st_mode))
                return -1;
            attrib = kAttrArchive;
        } else if (S_ISDIR(st.st_mode)) {
            attrib = kAttrDirectory;
        } else if (S_ISREG(st.st_mode)) {
            attrib = kAttrArchive;
        } else {
            return -1;
        }
    } else {
        return -1; // devices, FIFOs, sockets
    }
    if (name[0] == '.')
        attrib |= kAttrHidden;
    return attrib;
}

long DirectoryListing::FindAlias(std::string_view alias) const {
    if (alias.size() > sizeof(ListedEntry::alias))
        return -1;
    ListedEntry key;
    std::memset(key.alias, 0, sizeof key.alias);
    std::memcpy(key.alias, alias.data(), alias.size());
    const std::uint64_t high = KeyHigh(key);
    const std::uint32_t low = KeyLow(key);
    auto it = std::lower_bound(entries.begin(), entries.end(), key,
                               [high, low](const ListedEntry& e, const ListedEntry&) {
                                   std::uint64_t h = KeyHigh(e);
                                   return h < high || (h == high && KeyLow(e) < low);
                               });
    if (it == entries.end() || KeyHigh(*it) != high || KeyLow(*it) != low)
        return -1;
    return static_cast<long>(it - entries.begin());
}

void ReadListing(int fd, DirectoryListing& listing) {
    static ListingScratch scratch;
    listing.Clear();
    std::vector<ListedEntry>& entries = listing.entries;
    std::string& names = listing.names;
    ReadRawEntries(fd, [&](const char* name, unsigned char type) {
        if (IsDotEntry(name))
            return;
        int attrib = PresentedAttrib(fd, name, type);
        if (attrib < 0)
            return;
        std::size_t length = std::strlen(name);
        if (names.size() + length + 2 > kLargestStore)
            return;
        // Grown by half at a time: a huge directory's store is seldom far above its size.
        if (names.size() + length + 2 > names.capacity())
            names.reserve(names.capacity() + names.capacity() / 2 + length + 4096);
        ListedEntry entry;
        // Until the aliases are made, the inline key holds the first bytes of the name.
        SetInlineKey(entry, name, length);
        names.push_back(static_cast<char>(attrib));
        entry.nameOffset = static_cast<std::uint32_t>(names.size());
        names.append(name, length + 1); // with its zero byte
        if (entries.size() == entries.capacity())
            entries.reserve(entries.capacity() + entries.capacity() / 2 + 64);
        entries.push_back(entry);
    });
    const std::size_t count = entries.size();
    if (count == 0)
        return;
    // Slack for the eight-byte loads of the sort below.
    names.append(8, '\0');
    const char* store = names.data();
    // Byte order of the host names.
    std::sort(entries.begin(), entries.end(), [store](const ListedEntry& a, const ListedEntry& b) {
        std::uint64_t ha = KeyHigh(a), hb = KeyHigh(b);
        if (ha != hb)
            return ha < hb;
        std::uint32_t la = KeyLow(a), lb = KeyLow(b);
        if (la != lb)
            return la < lb;
        // The first 12 bytes agree; a name shorter than that is the other one.
        if (a.alias[11] == 0)
            return false;
        // Then eight more, loaded whole: bytes past a name's zero byte belong to the next
        // one, but the first difference comes at or before the zero byte of the shorter
        // name, and two names that agree up to a zero byte are the same name.
        std::uint64_t wa = LoadBigEndian(store + a.nameOffset + 12);
        std::uint64_t wb = LoadBigEndian(store + b.nameOffset + 12);
        if (wa != wb)
            return wa < wb;
        if (HasZeroByte(wa))
            return false;
        return std::strcmp(store + a.nameOffset + 20, store + b.nameOffset + 20) < 0;
    });
    // The store is made again in the order of the names: every later pass then reads it
    // front to back, where the directory's own order (a hash order, often) would send
    // each read to another place, a cache miss per name in a huge directory.  The views
    // the alias rules take are made on the way.
    std::string& ordered = scratch.orderedNames;
    ordered.clear();
    ordered.reserve(names.size());
    for (ListedEntry& entry : entries) {
        const char* name = store + entry.nameOffset;
        std::size_t length = std::strlen(name);
        ordered.push_back(name[-1]);
        entry.nameOffset = static_cast<std::uint32_t>(ordered.size());
        ordered.append(name, length + 1);
    }
    // Views only after the swap: a short store lives inside the string object itself.
    names.swap(ordered);
    store = names.data();
    if (count > kKeptScratch)
        std::string().swap(ordered);
    std::vector<std::string_view>& sorted = scratch.sortedNames;
    sorted.resize(count);
    for (std::size_t k = 0; k < count; ++k)
        sorted[k] = listing.HostName(entries[k]);
    // The records give way to the views while the alias rules run, and are made again
    // from them: a huge directory holds only one of the two at a time.
    std::vector<ListedEntry>().swap(entries);
    scratch.aliases.resize(count);
    AssignShortNames(sorted.data(), count, scratch.aliases.data());
    entries.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        // An alias is at most 12 characters and zero-padded to 16.
        std::memcpy(entries[k].alias, scratch.aliases[k].text, sizeof entries[k].alias);
        entries[k].nameOffset = static_cast<std::uint32_t>(sorted[k].data() - store);
    }
    if (count > kKeptScratch) {
        std::vector<std::string_view>().swap(scratch.sortedNames);
        std::vector<AliasText>().swap(scratch.aliases);
    }
    // Aliases are unique within the directory, so the inline key decides every comparison.
    // Clean names keep the order of their host names, which is often the whole order.
    auto byAlias = [](const ListedEntry& a, const ListedEntry& b) {
        std::uint64_t ha = KeyHigh(a), hb = KeyHigh(b);
        return ha < hb || (ha == hb && KeyLow(a) < KeyLow(b));
    };
    if (!std::is_sorted(entries.begin(), entries.end(), byAlias))
        std::sort(entries.begin(), entries.end(), byAlias);
}

int MatchTypedName(int fd, std::string_view component, TypedMatch& match) {
    // The directory may be read again (for the next component after a "..", or for its
    // search): each scan starts from its beginning and leaves it there.
    int result = ScanForTypedName(fd, component, match);
    lseek(fd, 0, SEEK_SET);
    return result;
}

namespace {

int ScanForTypedName(int fd, std::string_view component, TypedMatch& match) {
    match = TypedMatch();
    if (lseek(fd, 0, SEEK_SET) != 0)
        return -1;
    if (component.find('~') != std::string_view::npos) {
        // Possibly an alias with a numeric tail: only the directory's aliases tell.
        DirectoryListing listing;
        ReadListing(fd, listing);
        std::string upper(component);
        for (char& c : upper)
            c = AsciiUpperChar(c);
        long index = listing.FindAlias(upper);
        if (index >= 0) {
            const ListedEntry& entry = listing.entries[static_cast<std::size_t>(index)];
            match.hostName.assign(listing.HostName(entry));
            match.attrib = listing.Attrib(entry);
            match.isDirectory = (match.attrib & kAttrDirectory) != 0;
            return 0;
        }
        // No alias answers: the host names decide, as below.
        if (lseek(fd, 0, SEEK_SET) != 0)
            return -1;
    }
    // Without a tail, an alias that answers belongs to a clean name, which equals the
    // component ignoring case; among such names the first in byte order claims the
    // alias, and it is also the first host name that answers.  So the first host name in
    // byte order equal to the component ignoring case decides, among the entries the
    // directory presents; failing those, among its links to directories.
    std::string best;
    std::string bestLink;
    int bestAttrib = 0;
    ReadRawEntries(fd, [&](const char* name, unsigned char type) {
        std::size_t length = std::strlen(name);
        if (length != component.size() || IsDotEntry(name) ||
            !EqualIgnoringAsciiCase(std::string_view(name, length), component))
            return;
        std::string_view candidate(name, length);
        int attrib = PresentedAttrib(fd, name, type);
        if (attrib >= 0) {
            if (best.empty() || candidate < best) {
                best.assign(candidate);
                bestAttrib = attrib;
            }
            return;
        }
        struct stat st;
        if (type != DT_LNK && type != DT_UNKNOWN)
            return;
        if (fstatat(fd, name, &st, 0) == 0 && S_ISDIR(st.st_mode) &&
            (bestLink.empty() || candidate < bestLink))
            bestLink.assign(candidate);
    });
    if (!best.empty()) {
        match.hostName = best;
        match.attrib = static_cast<std::uint8_t>(bestAttrib);
        match.isDirectory = (bestAttrib & kAttrDirectory) != 0;
        return 0;
    }
    if (!bestLink.empty()) {
        match.hostName = bestLink;
        match.attrib = kAttrDirectory;
        match.isDirectory = true;
        return 0;
    }
    return -1;
}

} // namespace

} // namespace tavorn
