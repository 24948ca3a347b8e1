// Reading one directory on a POSIX host: which entries it presents, their aliases, and
// their order.
//
// A listing is held compactly, since a directory may hold millions of entries: the host
// names one after the other in one store, and a fixed 16-byte record per entry with the
// alias inline.  Building it takes two sorts of those records, by host name (the order
// the alias rules take the names in) and by alias (the order a search presents them);
// both sort by an inline key (12 bytes of the name at a time, then the alias), with a
// counting pass per key byte that differs when there are many records, so that a name
// is read from the store only when its first bytes do not decide.  The buffers of a read are kept from one
// directory to the next: reading a directory allocates nothing per entry.
#include "platform/posix/PosixPlatform.h"

#include "names/FileNameRules.h"
#include "names/ShortNames.h"
#include "output/FixedTexts.h"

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
#include <type_traits>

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
// How many names ahead a pass in name order asks the memory for.
constexpr std::size_t kFetchAhead = 16;
// The most entries whose scratch is kept for the next directory.
constexpr std::size_t kKeptScratch = 65536;

// The byte order of the host: the word tricks below read bytes as little-endian words.
#if defined(__BYTE_ORDER__) && defined(__ORDER_BIG_ENDIAN__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool kLittleEndian = false;
#else
constexpr bool kLittleEndian = true;
#endif

// Eight bytes at `p` as a number that compares as the bytes do.
inline std::uint64_t LoadBigEndian(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return kLittleEndian ? __builtin_bswap64(v) : v;
}

// The high bit of each byte of `v` that may be zero: none is set when no byte is zero,
// and the lowest one set marks the first zero byte (those above it may be wrong).
inline std::uint64_t ZeroBytes(std::uint64_t v) {
    return (v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull;
}

// The place of the first zero byte among the eight at `p`, which hold one.
inline std::size_t ZeroByteAt(const char* p) {
    if (!kLittleEndian)
        return std::strlen(p);
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    std::uint64_t zeros = ZeroBytes(v);
    // Little-endian: the lowest flagged byte is the first zero; the flags above it may be
    // wrong, the lowest never is.
    return static_cast<std::size_t>(__builtin_ctzll(zeros) / 8);
}

// Calls `visit(name, length, type)` for every raw entry of the freshly opened directory
// `fd`, reading until a read returns nothing: a read short of the buffer may be followed
// by more (a pending signal cuts one short on any file system).  0 at the end, -1 with
// errno when a read fails.
template <typename Visit> int ReadRawEntries(int fd, Visit visit) {
#ifdef __linux__
    // Room past the end: a name is copied into the store 16 bytes at a time.
    alignas(8) static char buffer[kReadBuffer + 16];
    for (;;) {
        long n = syscall(SYS_getdents64, fd, buffer, kReadBuffer);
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
            visit(name, from + ZeroByteAt(name + from),
                  static_cast<unsigned char>(buffer[pos + 18]));
            pos += reclen;
        }
    }
#else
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

// After a read that failed: a disk that fails to give the entries, or memory that runs
// out in the kernel, breaks the listing off, which is the host's failure.  Any other
// failure is the directory's own and it yields nothing: removed while it was read
// (ENOENT; EINVAL or ESRCH for a process gone from /proc), refused (EACCES, EPERM, as
// /proc/PID/map_files without privilege).
void NoteReadFailure(int error) {
    if (error == EIO || error == ENOMEM)
        NoteHostFailure(std::strerror(error));
}

bool IsDotEntry(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// The first 12 bytes of a record's inline key, as two numbers that compare as the bytes.
inline std::uint64_t KeyHigh(const ListedEntry& e) { return LoadBigEndian(e.alias); }
inline std::uint32_t KeyLow(const ListedEntry& e) {
    std::uint32_t v;
    std::memcpy(&v, e.alias + 8, 4);
    return kLittleEndian ? __builtin_bswap32(v) : v;
}

// Puts the first 12 bytes of `name` (of `length`), zero-padded, into the record's
// inline key: two fixed loads and a mask, since names are read where 16 bytes from
// their start can always be loaded.
inline void SetInlineKey(ListedEntry& entry, const char* name, std::size_t length) {
    if (!kLittleEndian) {
        std::memset(entry.alias, 0, sizeof entry.alias);
        std::memcpy(entry.alias, name, length < sizeof entry.alias ? length : sizeof entry.alias);
        return;
    }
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

// True when one of the eight bytes of `v` is zero.
inline bool HasZeroByte(std::uint64_t v) { return ZeroBytes(v) != 0; }


// Records [begin, end) of a sort by host name, alike in their first `depth` keys' bytes.
struct SortRun {
    std::size_t begin, end, depth;
};

// Room for 16-byte records that the passes of one read take in turn: the spare half of
// the host-name sort, then the names in that order for the alias rules, then the spare
// half of the alias sort.  One room, touched once, where three arrays would each be
// fresh memory for the host to map.
class SharedRoom {
  public:
    // The room as `n` records of the trivially copyable type `T` (16 bytes), their
    // contents undefined; it holds until the next call.
    template <typename T> T* As(std::size_t n) {
        static_assert(sizeof(T) == kRecord && std::is_trivially_copyable<T>::value,
                      "the room holds 16-byte records");
        if (n > records) {
            bytes.reset(new unsigned char[n * kRecord]);
            records = n;
        }
        return reinterpret_cast<T*>(bytes.get());
    }
    // Gives the memory back when it holds more than `most` records.
    void Shrink(std::size_t most) {
        if (records > most) {
            bytes.reset();
            records = 0;
        }
    }

  private:
    static constexpr std::size_t kRecord = 16;
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t records = 0;
};

// The scratch of one read, kept for the next.
struct ListingScratch {
    SharedRoom room;
    std::vector<AliasText> aliases;
    NameStore orderedNames; // the store being made in name order
    std::vector<SortRun> runs; // the runs of the host-name sort still to sort
};

// True when the inline key of `a` comes before that of `b`, as bytes.
inline bool KeyLess(const ListedEntry& a, const ListedEntry& b) {
    std::uint64_t ha = KeyHigh(a), hb = KeyHigh(b);
    return ha < hb || (ha == hb && KeyLow(a) < KeyLow(b));
}

// True when the inline keys of `a` and `b` are the same bytes.
inline bool SameKey(const ListedEntry& a, const ListedEntry& b) {
    return std::memcmp(a.alias, b.alias, sizeof a.alias) == 0;
}

// The fewest records sorted by their key bytes rather than by comparisons.
constexpr std::size_t kRadixFrom = 96;

// Sorts `n` records by their inline keys as bytes, with `room` as the spare half.  A large run takes one counting pass per key byte, least significant
// first, and none for a byte that is alike in every record (a shared prefix, an
// extension all the names have).
void SortByKey(ListedEntry* records, std::size_t n, SharedRoom& room) {
    if (n < kRadixFrom) {
        std::sort(records, records + n, [](const ListedEntry& a, const ListedEntry& b) { return KeyLess(a, b); });
        return;
    }
    constexpr int kWidth = sizeof records->alias;
    std::uint64_t headFirst, headDiffer = 0;
    std::uint32_t tailFirst, tailDiffer = 0;
    std::memcpy(&headFirst, records[0].alias, 8);
    std::memcpy(&tailFirst, records[0].alias + 8, 4);
    for (std::size_t k = 1; k < n; ++k) {
        std::uint64_t head;
        std::uint32_t tail;
        std::memcpy(&head, records[k].alias, 8);
        std::memcpy(&tail, records[k].alias + 8, 4);
        headDiffer |= head ^ headFirst;
        tailDiffer |= tail ^ tailFirst;
    }
    // The bytes that differ somewhere, in the key's own order.
    unsigned char differ[kWidth];
    std::memcpy(differ, &headDiffer, 8);
    std::memcpy(differ + 8, &tailDiffer, 4);
    ListedEntry* from = records;
    ListedEntry* to = room.As<ListedEntry>(n);
    for (int j = kWidth - 1; j >= 0; --j) {
        if (!differ[j])
            continue;
        std::size_t start[256] = {};
        for (std::size_t k = 0; k < n; ++k)
            ++start[static_cast<unsigned char>(from[k].alias[j])];
        std::size_t sum = 0;
        for (std::size_t& s : start) {
            std::size_t c = s;
            s = sum;
            sum += c;
        }
        for (std::size_t k = 0; k < n; ++k)
            to[start[static_cast<unsigned char>(from[k].alias[j])]++] = from[k];
        std::swap(from, to);
    }
    if (from != records)
        std::copy(from, from + n, records);
}

// Sorts `n` records by their host names in `store` as bytes, all of which begin with the
// same `shared` bytes.  The records are sorted by the next 12 bytes of their names, held
// as the inline key; a run of names alike in those by the 12 after them, and so on, which
// reads a name's later bytes only when they decide.  The inline keys are left holding a
// part of the names.
void SortByHostName(ListedEntry* records, std::size_t n, ListingScratch& scratch,
                    const char* store, std::size_t shared) {
    constexpr std::size_t kWidth = sizeof records->alias;
    std::vector<SortRun>& runs = scratch.runs;
    runs.assign(1, SortRun{0, n, 0});
    while (!runs.empty()) {
        SortRun run = runs.back();
        runs.pop_back();
        ListedEntry* first = records + run.begin;
        const std::size_t size = run.end - run.begin;
        // Every name of the run is at least as long as the bytes already compared.
        const std::size_t skip = shared + run.depth * kWidth;
        for (std::size_t k = 0; k < size; ++k) {
            if (k + kFetchAhead < size)
                __builtin_prefetch(store + first[k + kFetchAhead].NameOffset() - kNameHead);
            const std::size_t offset = first[k].NameOffset();
            SetInlineKey(first[k], store + offset + skip, StoredNameLength(store, offset) - skip);
        }
        if (size < kRadixFrom) {
            // Few names: compared whole, the rest of a name read only when its key ties.
            const std::size_t rest = skip + kWidth;
            std::sort(first, first + size, [store, rest](const ListedEntry& a, const ListedEntry& b) {
                std::uint64_t ha = KeyHigh(a), hb = KeyHigh(b);
                if (ha != hb)
                    return ha < hb;
                std::uint32_t la = KeyLow(a), lb = KeyLow(b);
                if (la != lb)
                    return la < lb;
                // Alike in the key: a name that ended within it is the other one.
                if (a.alias[kWidth - 1] == 0)
                    return false;
                return std::strcmp(store + a.NameOffset() + rest, store + b.NameOffset() + rest) < 0;
            });
            continue;
        }
        SortByKey(first, size, scratch.room);
        for (std::size_t i = 0; i < size;) {
            std::size_t j = i + 1;
            while (j < size && SameKey(first[i], first[j]))
                ++j;
            // Names alike in all the key's bytes, the last one a name byte, go on.
            if (j - i > 1 && first[i].alias[kWidth - 1] != 0)
                runs.push_back({run.begin + i, run.begin + j, run.depth + 1});
            i = j;
        }
    }
}

// MatchTypedName from the directory's current reading position.
int ScanForTypedName(int fd, std::string_view component, TypedMatch& match);

} // namespace

void NameStore::Reserve(std::size_t total) {
    if (total <= room)
        return;
    // Uninitialised: a page of the room costs nothing until a record is written to it.
    std::unique_ptr<char[]> grown(new char[total + kSlack]);
    if (used != 0)
        std::memcpy(grown.get(), bytes.get(), used);
    bytes.swap(grown);
    room = total;
}

int AskedAttrib(int fd, const char* name, unsigned char type) {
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

std::size_t CountEntries(int fd) {
    std::size_t count = 0;
    ReadRawEntries(fd, [&](const char* name, std::size_t, unsigned char) {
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
    long index = FindAlias(upper);
    if (index >= 0)
        return index;
    long best = -1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::string_view host = HostName(entries[i]);
        if (EqualIgnoringAsciiCase(host, name) &&
            (best < 0 || host < HostName(entries[static_cast<std::size_t>(best)])))
            best = static_cast<long>(i);
    }
    return best;
}

int ReadListing(int fd, DirectoryListing& listing, std::uint64_t sizeHint) {
    static ListingScratch scratch;
    listing.Clear();
    std::vector<ListedEntry>& entries = listing.entries;
    NameStore& names = listing.names;
    // A directory's own size is about the bytes of its entries on most file systems
    // (a name and a few bytes each): room taken at once is touched once, where growing
    // would copy and touch it again and again.  Pages reserved but never used cost nothing.
    // The room is capped: a directory that once held millions of names keeps its size
    // when they are gone, and its few names must not ask for more than a little memory.
    if (sizeHint > kHintFrom) {
        std::uint64_t room = sizeHint < kLargestHint ? sizeHint : kLargestHint;
        names.Reserve(static_cast<std::size_t>(room));
        entries.reserve(static_cast<std::size_t>(room / 16));
    }
    std::size_t shared = 0; // how many bytes all the names so far begin with
    bool tooLarge = false;
    int result = ReadRawEntries(fd, [&](const char* name, std::size_t length, unsigned char type) {
        if (IsDotEntry(name) || tooLarge)
            return;
        int attrib = PresentedAttrib(fd, name, type);
        if (attrib < 0)
            return;
        if (names.Size() + length + kNameHead + 1 > kLargestStore) {
            tooLarge = true;
            return;
        }
        // Grown by half at a time: a huge directory's store is seldom far above its size.
        // The first name takes only its own room: a chain of thousands of one-entry
        // levels keeps a store at each.
        if (names.Size() + length + kNameHead + 1 > names.Capacity())
            names.Reserve(names.Capacity() == 0
                              ? length + kNameHead + 1
                              : names.Capacity() + names.Capacity() / 2 + length + 256);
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
        if (entries.size() == entries.capacity())
            entries.reserve(entries.capacity() + entries.capacity() / 2 + 8);
        entries.push_back(entry);
    });
    // A listing that lacks entries is no listing: none of it is shown.
    if (result != 0 || tooLarge) {
        if (result != 0)
            NoteReadFailure(errno);
        else
            NoteHostFailure(texts::kDirectoryTooLarge);
        listing.Clear();
        return -1;
    }
    const std::size_t count = entries.size();
    if (count == 0)
        return 0;
    // Slack for the sixteen-byte loads of the sort below.
    names.AppendZeros(NameStore::kSlack);
    const char* store = names.Data();
    SortByHostName(entries.data(), count, scratch, store, shared);
    // The store is made again in the order of the names: every later pass then reads it
    // front to back, where the directory's own order (a hash order, often) would send
    // each read to another place, a cache miss per name in a huge directory.  The views
    // the alias rules take are made on the way.
    if (count > kReorderFrom) {
        NameStore& ordered = scratch.orderedNames;
        ordered.Clear();
        ordered.Reserve(names.Size());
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
        names.Swap(ordered);
        store = names.Data();
        if (count > kKeptScratch)
            ordered.Release();
    }
    std::string_view* sorted = scratch.room.As<std::string_view>(count);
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
        std::vector<ListedEntry>().swap(entries);
    scratch.aliases.resize(count);
    AssignShortNames(sorted, count, scratch.aliases.data());
    if (givenWay)
        entries.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        // An alias is at most 12 characters and zero-padded to 16.
        std::memcpy(entries[k].alias, scratch.aliases[k].text, sizeof entries[k].alias);
        if (givenWay) {
            std::size_t offset = static_cast<std::size_t>(sorted[k].data() - store);
            entries[k].SetPlace(offset, static_cast<std::uint8_t>(store[offset - 1]));
        }
    }
    if (count > kKeptScratch)
        std::vector<AliasText>().swap(scratch.aliases);
    // Aliases are unique within the directory, so the inline key decides every comparison.
    // Clean names keep the order of their host names, which is often the whole order.
    if (!std::is_sorted(entries.begin(), entries.end(),
                        [](const ListedEntry& a, const ListedEntry& b) { return KeyLess(a, b); }))
        SortByKey(entries.data(), count, scratch.room);
    scratch.room.Shrink(kKeptScratch);
    return 0;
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
    int result = ReadRawEntries(fd, [&](const char* name, std::size_t length, unsigned char type) {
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
    if (result != 0) {
        NoteReadFailure(errno);
        return -1;
    }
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
