// Reading one directory on a POSIX host: which entries it presents, their aliases, and
// their order.
//
// A listing is held compactly, since a directory may hold millions of entries: the host
// names one after the other in one store, and a fixed 16-byte record per entry with an
// inline key (ListingSort.h sorts by it).  ReadListing takes five steps:
//   ReadPresentedEntries  every entry the directory presents, its name appended to the
//                         store and a record made, until a read returns nothing
//   SortByHostName        the records in the byte order of their host names, the order
//                         the alias rules take the names in
//   ReorderStore          in a huge directory, the store made again in that order
//   AssignAliases         the 8.3 aliases, each into its record's key
//   SortByAlias           the records in alias order, the order a search presents them
// The buffers of a read are kept from one directory to the next: reading a directory
// allocates nothing per entry.
#include "platform/posix/DirectoryListing.h"

#include "platform/posix/HostFailureNote.h"
#include "platform/posix/PoolLock.h"

#include "names/FileNameRules.h"
#include "names/ShortNames.h"
#include "platform/posix/ListingSort.h"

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
#include <memory>

namespace tavorn {

namespace {

// The bytes asked of the host per directory read.
constexpr std::size_t kReadBuffer = 64 * 1024;
// The most bytes of names one listing holds: its records address them with 30 bits.  A
// test build holds less, to reach the limit cheaply.
#ifdef TAVORN_LARGEST_STORE
constexpr std::size_t kLargestStore = TAVORN_LARGEST_STORE;
#else
constexpr std::size_t kLargestStore = ListedEntry::kOffsetMask;
#endif
// The fewest entries for which the store is made again in name order: a smaller one is
// in the cache whatever its order.
constexpr std::size_t kReorderFrom = 262144;
// The smallest directory size taken as a hint of the room its listing needs, and the
// most room taken on that hint.
constexpr std::uint64_t kHintFrom = 65536;
constexpr std::uint64_t kLargestHint = 16u << 20;
// The most entries whose scratch is kept for the next directory.
constexpr std::size_t kKeptScratch = 65536;

// The bytes asked of the host per directory read by a thread beside the walk: enough for
// a few hundred names, and little for each of many such threads to hold.
constexpr std::size_t kReaderReadBuffer = 16 * 1024;

// The buffer of the host's directory reads, in words (the records are 8-byte aligned),
// with 16 bytes of room past its end: a name is copied into the store 16 bytes at a time.
using ReadBuffer = FallibleArray<std::uint64_t>;

// Makes `buffer` hold reads of `bytes` bytes; 0 or -1.
int MakeReadBuffer(ReadBuffer& buffer, std::size_t bytes) {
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

bool IsDotEntry(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

} // namespace

// The scratch of one thread's reads, kept for the next.
struct ListingScratch {
    ListingScratch() = default;
    ~ListingScratch() { DeleteAliasTables(tables); }
    ListingScratch(const ListingScratch&) = delete;
    ListingScratch& operator=(const ListingScratch&) = delete;
    ReadBuffer buffer; // made at the first read
    SortScratch sort;
    FallibleArray<AliasText> aliases;
    NameStore orderedNames;        // the store being made in name order
    AliasTables* tables = nullptr; // its own alias tables, else the thread's
};

namespace {

// The scratch of the walk's own reads.
ListingScratch& Scratch() {
    static ListingScratch scratch;
    MakeReadBuffer(scratch.buffer, kReadBuffer); // on this thread it cannot fail
    return scratch;
}

// Reads the directory `fd` into the empty `listing`, its records in the directory's own
// order: every presented entry but "." and "..".  `shared` is set to how many bytes all
// the names begin with.  0; -1 with a host failure noted as ReadListing tells.
int ReadPresentedEntries(int fd, DirectoryListing& listing, std::uint64_t sizeHint,
                         ReadBuffer& buffer, std::size_t& shared) {
    FallibleArray<ListedEntry>& entries = listing.entries;
    NameStore& names = listing.names;
    // A directory's own size is about the bytes of its entries on most file systems
    // (a name and a few bytes each): room taken at once is touched once, where growing
    // would copy and touch it again and again.  Pages reserved but never used cost nothing.
    // The room is capped: a directory that once held millions of names keeps its size
    // when they are gone, and its few names must not ask for more than a little memory.
    if (sizeHint > kHintFrom) {
        std::uint64_t room = sizeHint < kLargestHint ? sizeHint : kLargestHint;
        // A hint the memory cannot give is no failure: the listing grows as it reads.
        if (names.Reserve(static_cast<std::size_t>(room)) == 0)
            entries.Reserve(static_cast<std::size_t>(room / 16));
    }
    shared = 0;
    bool cut = false; // the rest is not worth reading: the listing is lost
    bool tooLarge = false;
    bool noMemory = false;
    int result =
        ReadRawEntries(fd, buffer, [&](const char* name, std::size_t length, unsigned char type) {
            if (IsDotEntry(name) || cut)
                return;
            int attrib = PresentedAttrib(fd, name, type);
            if (attrib < 0) {
                // Not presented, or gone; an entry whose status the host failed to give
                // (noted) may be anything.
                cut = attrib == kAttribFailed;
                return;
            }
            if (names.Size() + length + kNameHead + 1 > kLargestStore) {
                cut = tooLarge = true;
                return;
            }
            // Grown by half at a time: a huge directory's store is seldom far above its size.
            // The first name takes only its own room: a chain of thousands of one-entry
            // levels keeps a store at each.
            if (names.Size() + length + kNameHead + 1 > names.Capacity() &&
                names.Reserve(names.Capacity() == 0
                                  ? length + kNameHead + 1
                                  : names.Capacity() + names.Capacity() / 2 + length + 256) != 0) {
                cut = noMemory = true;
                return;
            }
            if (entries.size() == entries.capacity() &&
                entries.Reserve(entries.capacity() + entries.capacity() / 2 + 8) != 0) {
                cut = noMemory = true;
                return;
            }
            // The bytes every name begins with decide no comparison: the sort's keys start
            // after them.
            if (entries.empty()) {
                shared = length;
            } else {
                const char* firstName = names.Data() + entries.front().NameOffset();
                std::size_t k = 0;
                while (k < shared && name[k] == firstName[k])
                    ++k;
                shared = k;
            }
            ListedEntry entry;
            names.AppendRecord(name, length, static_cast<std::uint8_t>(attrib));
            entry.SetPlace(names.Size() - length - 1, static_cast<std::uint8_t>(attrib));
            entries.PushBack(entry); // within the room taken above
        });
    // A listing that lacks entries is no listing: none of it is shown.  A read that
    // failed for the directory's own sake (gone, or refused as /proc/PID/map_files
    // without privilege) yields nothing, and nothing is noted.
    if (result != 0 || cut) {
        if (result != 0)
            NoteIfHostFailure(errno, fd);
        else if (tooLarge)
            NoteHostFailure(HostFailureKind::kTooManyNames);
        else
            NoteHostFailure(std::strerror(ENOMEM));
        listing.Clear();
        return -1;
    }
    return 0;
}

// Makes the store of `listing`, whose records are in host-name order, again in that
// order, with `ordered` as the new store: every later pass then reads it front to back,
// where the directory's own order (a hash order, often) would send each read to another
// place, a cache miss per name in a huge directory.
int ReorderStore(DirectoryListing& listing, NameStore& ordered) {
    FallibleArray<ListedEntry>& entries = listing.entries;
    const std::size_t count = entries.size();
    const char* store = listing.names.Data();
    ordered.Clear();
    if (ordered.Reserve(listing.names.Size()) != 0)
        return -1;
    for (std::size_t k = 0; k < count; ++k) {
        // Each name is elsewhere in the old store: ask for it ahead.
        if (k + kFetchAhead < count)
            __builtin_prefetch(store + entries[k + kFetchAhead].NameOffset() - kNameHead);
        ListedEntry& entry = entries[k];
        std::string_view name = listing.HostName(entry);
        ordered.AppendRecord(name.data(), name.size(), listing.Attrib(entry));
        entry.SetPlace(ordered.Size() - name.size() - 1, entry.Attrib());
    }
    ordered.AppendZeros(NameStore::kSlack);
    listing.names.Swap(ordered);
    if (count > kKeptScratch)
        ordered.Release();
    return 0;
}

// Gives each record of `listing`, in host-name order, the alias the rules give its name
// in that order, in its key: 0, or -1 with the listing empty when the memory for it
// cannot be had.
int AssignAliases(DirectoryListing& listing, ListingScratch& scratch) {
    FallibleArray<ListedEntry>& entries = listing.entries;
    const std::size_t count = entries.size();
    const char* store = listing.names.Data();
    std::string_view* sorted = scratch.sort.room.As<std::string_view>(count);
    if (!sorted || scratch.aliases.ResizeForOverwrite(count) != 0) {
        listing.Clear();
        return -1;
    }
    for (std::size_t k = 0; k < count; ++k) {
        // The names are read in an order the store does not have: ask for them ahead.
        if (k + kFetchAhead < count)
            __builtin_prefetch(store + entries[k + kFetchAhead].NameOffset() - kNameHead);
        sorted[k] = listing.HostName(entries[k]);
    }
    // In a huge directory the records give way to the views while the alias rules run,
    // and are made again from them: it holds only one of the two at a time.
    const bool givenWay = count > kReorderFrom;
    if (givenWay)
        entries.Release();
    const int assigned =
        scratch.tables ? AssignShortNames(sorted, count, scratch.aliases.data(), *scratch.tables)
                       : AssignShortNames(sorted, count, scratch.aliases.data());
    if (assigned != 0 || (givenWay && entries.ResizeForOverwrite(count) != 0)) {
        listing.Clear();
        return -1;
    }
    for (std::size_t k = 0; k < count; ++k) {
        // An alias is at most 12 characters and zero-padded to 16.
        std::memcpy(entries[k].key, scratch.aliases[k].text, sizeof entries[k].key);
        if (givenWay) {
            std::size_t offset = static_cast<std::size_t>(sorted[k].data() - store);
            entries[k].SetPlace(offset, static_cast<std::uint8_t>(store[offset - 1]));
        }
    }
    if (count > kKeptScratch)
        scratch.aliases.Release();
    return 0;
}

// Puts the records of `listing`, whose keys hold their aliases, in alias order: 0, or -1
// with the listing empty when the memory for it cannot be had.
int SortByAlias(DirectoryListing& listing, SharedRoom& room) {
    FallibleArray<ListedEntry>& entries = listing.entries;
    // Aliases are unique within the directory, so the inline key decides every comparison.
    // Clean names keep the order of their host names, which is often the whole order.
    if (!std::is_sorted(entries.begin(), entries.end(),
                        [](const ListedEntry& a, const ListedEntry& b) { return KeyLess(a, b); }) &&
        SortByKey(entries.data(), entries.size(), room) != 0) {
        listing.Clear();
        return -1;
    }
    return 0;
}

// MatchTypedName from the directory's current reading position.
int ScanForTypedName(int fd, std::string_view component, TypedMatch& match);

} // namespace

int NameStore::Reserve(std::size_t total) {
    if (total <= room)
        return 0;
    // Uninitialised: a page of the room costs nothing until a record is written to it.
    void* grown = GrowBytes(bytes, Bytes(), total + kSlack);
    if (!grown)
        return -1;
    bytes = static_cast<char*>(grown);
    room = total;
    return 0;
}

int AskedAttrib(int fd, const char* name, unsigned char type) {
    int attrib;
    if (type == DT_DIR) {
        attrib = kAttrDirectory;
    } else if (type == DT_REG) {
        attrib = kAttrArchive;
    } else if (type == DT_LNK) {
        // A link shows as its target when that is a regular file; links to directories are
        // never presented.  One call: the read said it is a link.  A link whose target
        // has gone (or a loop) presents nothing.
        struct stat st;
        if (fstatat(fd, name, &st, 0) != 0)
            return NoteIfHostFailure(errno, fd) ? kAttribFailed : -1;
        if (!S_ISREG(st.st_mode))
            return -1;
        attrib = kAttrArchive;
    } else if (type == DT_UNKNOWN) {
        // The directory read does not tell: ask.
        struct stat st;
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return NoteIfHostFailure(errno, fd) ? kAttribFailed : -1;
        if (S_ISLNK(st.st_mode)) {
            if (fstatat(fd, name, &st, 0) != 0)
                return NoteIfHostFailure(errno, fd) ? kAttribFailed : -1;
            if (!S_ISREG(st.st_mode))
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
    if (alias.size() > sizeof(ListedEntry::key))
        return -1;
    ListedEntry probe;
    std::memset(probe.key, 0, sizeof probe.key);
    std::memcpy(probe.key, alias.data(), alias.size());
    const std::uint64_t high = KeyHigh(probe);
    const std::uint32_t low = KeyLow(probe);
    auto it = std::lower_bound(entries.begin(), entries.end(), probe,
                               [high, low](const ListedEntry& e, const ListedEntry&) {
                                   std::uint64_t h = KeyHigh(e);
                                   return h < high || (h == high && KeyLow(e) < low);
                               });
    if (it == entries.end() || KeyHigh(*it) != high || KeyLow(*it) != low)
        return -1;
    return static_cast<long>(it - entries.begin());
}

std::size_t CountEntries(int fd) {
    std::size_t count = 0;
    ReadRawEntries(fd, Scratch().buffer, [&](const char* name, std::size_t, unsigned char) {
        if (!IsDotEntry(name))
            ++count;
    });
    return count;
}

long DirectoryListing::Lookup(std::size_t hint, std::string_view name) const {
    if (hint < entries.size() && Alias(entries[hint]) == name)
        return static_cast<long>(hint);
    std::string upper(name);
    AsciiUpper(upper);
    return FindAlias(upper);
}

void ScratchDeleter::operator()(ListingScratch* scratch) const {
    scratch->~ListingScratch();
    FreeBytes(scratch, sizeof(ListingScratch));
}

OwnScratch NewListingScratch() {
    // Made as every growth of a thread beside the walk is made: it may fail.
    void* memory = GrowBytes(nullptr, 0, sizeof(ListingScratch));
    if (!memory)
        return OwnScratch();
    OwnScratch scratch(new (memory) ListingScratch);
    scratch->tables = NewAliasTables();
    if (!scratch->tables || MakeReadBuffer(scratch->buffer, kReaderReadBuffer) != 0)
        return OwnScratch();
    return scratch;
}

void TrimListingScratch(ListingScratch& scratch, bool all) {
    scratch.sort.room.Shrink(0);
    scratch.sort.runs.Release();
    scratch.aliases.Release();
    scratch.orderedNames.Release();
    if (scratch.tables)
        ReleaseAliasTables(*scratch.tables);
    if (all)
        scratch.buffer.Release();
}

int ReadListingByHostName(int fd, DirectoryListing& listing, std::uint64_t sizeHint,
                          ListingScratch& scratch) {
    listing.Clear();
    std::size_t shared = 0;
    if (MakeReadBuffer(scratch.buffer, kReadBuffer) != 0 ||
        ReadPresentedEntries(fd, listing, sizeHint, scratch.buffer, shared) != 0)
        return -1;
    if (listing.entries.empty())
        return 0;
    // Slack for the sixteen-byte loads of the sort (the store's room has it).
    listing.names.AppendZeros(NameStore::kSlack);
    int sorted = SortByHostName(listing.entries.data(), listing.entries.size(), scratch.sort,
                                listing.names.Data(), shared);
    if (sorted == 0 && listing.entries.size() > kReorderFrom)
        sorted = ReorderStore(listing, scratch.orderedNames);
    scratch.sort.room.Shrink(kKeptScratch);
    if (sorted != 0) {
        listing.Clear();
        NoteHostFailure(std::strerror(ENOMEM));
        return -1;
    }
    return 0;
}

int FinishListing(DirectoryListing& listing) {
    return FinishListing(listing, Scratch());
}

int FinishListing(DirectoryListing& listing, ListingScratch& scratch) {
    if (listing.entries.empty())
        return 0;
    int finished = AssignAliases(listing, scratch);
    if (finished == 0)
        finished = SortByAlias(listing, scratch.sort.room);
    scratch.sort.room.Shrink(kKeptScratch);
    return finished;
}

int DirectoryOpenFlags(bool follow, bool pathOnly) {
    int access = O_RDONLY;
    if (pathOnly) {
#ifdef O_PATH
        access = O_PATH;
#else
        return -1;
#endif
    }
    return access | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | (follow ? 0 : O_NOFOLLOW);
}

int ReadSubdirectory(int parentFd, const char* name, dev_t parentDev, ListingScratch& scratch,
                     DirectoryListing& listing, int& fd, struct stat& st, std::uint64_t& began) {
    began = MonotonicNanoseconds();
    fd = openat(parentFd, name, DirectoryOpenFlags(false, false));
    bool ok = fd >= 0 && fstat(fd, &st) == 0 && st.st_dev == parentDev;
    // Every growth of the read may fail (memory, or the readers' share of it).
    if (ok)
        ok = ReadListingByHostName(fd, listing,
                                   st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0,
                                   scratch) == 0 &&
             FinishListing(listing, scratch) == 0;
    if (!ok) {
        if (fd >= 0)
            close(fd);
        fd = -1;
        listing.Release();
        return -1;
    }
    return 0;
}

int ReadListing(int fd, DirectoryListing& listing, std::uint64_t sizeHint) {
    // On the walk's thread every growth succeeds or ends the program.
    if (ReadListingByHostName(fd, listing, sizeHint, Scratch()) != 0)
        return -1;
    FinishListing(listing);
    return 0;
}

int MatchTypedName(int fd, std::string_view component, TypedMatch& match) {
    // The directory may be read again (for the next component after a "..", or for its
    // search): each scan starts from its beginning and leaves it there.  A directory left
    // elsewhere would list as what follows that place.
    int result = ScanForTypedName(fd, component, match);
    if (lseek(fd, 0, SEEK_SET) != 0) {
        NoteIfHostFailure(errno, fd);
        return -1;
    }
    return result;
}

namespace {

int ScanForTypedName(int fd, std::string_view component, TypedMatch& match) {
    match = TypedMatch();
    if (lseek(fd, 0, SEEK_SET) != 0) {
        NoteIfHostFailure(errno, fd);
        return -1;
    }
    if (component.find('~') != std::string_view::npos) {
        // Possibly an alias with a numeric tail: only the directory's aliases tell.
        DirectoryListing listing;
        if (ReadListing(fd, listing) != 0)
            return -1;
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
        if (lseek(fd, 0, SEEK_SET) != 0) {
            NoteIfHostFailure(errno, fd);
            return -1;
        }
    }
    // Without a tail, an alias that answers belongs to a clean name, which equals the
    // component ignoring case; among such names the first in byte order claims the
    // alias, and it is also the first host name that answers.  So the first host name in
    // byte order equal to the component ignoring case decides, among the entries the
    // directory presents; failing those, among its links to directories.
    std::string best;
    std::string bestLink;
    int bestAttrib = 0;
    bool failed = false; // a candidate's status the host failed to give (noted)
    int result = ReadRawEntries(
        fd, Scratch().buffer, [&](const char* name, std::size_t length, unsigned char type) {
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
            failed = failed || attrib == kAttribFailed;
            struct stat st;
            if (type != DT_LNK && type != DT_UNKNOWN)
                return;
            if (fstatat(fd, name, &st, 0) != 0) {
                failed = NoteIfHostFailure(errno, fd) || failed;
                return;
            }
            if (S_ISDIR(st.st_mode) && (bestLink.empty() || candidate < bestLink))
                bestLink.assign(candidate);
        });
    if (result != 0) {
        NoteIfHostFailure(errno, fd);
        return -1;
    }
    // Which name answers cannot be told.
    if (failed)
        return -1;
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
