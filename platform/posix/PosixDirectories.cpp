// Directory searches, drives and path resolution on a POSIX host.
//
// Each search level reads its directory once: the listing gives the search its
// entries, the aliases, and the resolution of every path the walker builds below it.
// Host calls are made relative to the level's descriptor, so depth is not bounded by
// PATH_MAX; descriptors of levels far from the deepest are closed and reopened on
// demand, so their number stays small however deep the tree is.
//
// The next few subdirectories of each level are read ahead on a second thread
// (DirectoryReadAhead); the walk still opens and checks each directory itself when it
// enters it, and reads it there whenever the reader has not.
#include "platform/posix/PosixPlatform.h"

#include "platform/posix/DirectoryReadAhead.h"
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
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tavorn {

namespace {

// The search state of a POSIX level: which level, and which of its entries is current.
struct PosixFindState : FindState {
    HostLevel* level = nullptr;
    std::size_t index = 0;
};

PosixFindState* StateOf(FindRecord& record) {
    return static_cast<PosixFindState*>(record.state.get());
}

// Levels that keep their descriptor: every kCheckpoint-th and the kRecent deepest.
constexpr std::size_t kCheckpoint = 32;
constexpr std::size_t kRecent = 32;

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }

std::string UpperCopy(const std::string& s) {
    std::string u(s);
    for (char& c : u)
        c = Upper(c);
    return u;
}

// True when the upper-cased `key` equals `part` ignoring ASCII case.
bool KeyEquals(std::string_view key, std::string_view part) {
    if (key.size() != part.size())
        return false;
    for (std::size_t i = 0; i < key.size(); ++i)
        if (key[i] != Upper(part[i]))
            return false;
    return true;
}

// True when the components in `key` begin `parts`.
bool KeyIsPrefix(const std::vector<std::string>& key, const std::vector<std::string>& parts) {
    if (key.size() > parts.size())
        return false;
    for (std::size_t i = 0; i < key.size(); ++i)
        if (!KeyEquals(key[i], parts[i]))
            return false;
    return true;
}

bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i]))
            return false;
    return true;
}

// True when `spec` has the components of `top`'s key (ignoring case), then one more,
// `child` (neither "." nor ".."), then a last one (the "*.*"): the way the walker names
// each subdirectory it enters, told apart without splitting the whole path again.
bool IsChildSpec(const std::string& spec, const HostLevel& top, std::string_view& child) {
    const std::size_t n = spec.size();
    std::size_t i = 0;
    if (n >= 2 && spec[1] == ':') {
        if (Upper(spec[0]) != 'C')
            return false;
        i = 2;
    }
    const bool absolute = i < n && (spec[i] == '\\' || spec[i] == '/');
    if (absolute != top.absolute)
        return false;
    std::size_t matched = 0;
    std::string_view rest[2];
    std::size_t restCount = 0;
    while (i < n) {
        std::size_t j = i;
        while (j < n && spec[j] != '\\' && spec[j] != '/')
            ++j;
        if (j > i) {
            std::string_view part(spec.data() + i, j - i);
            if (matched < top.key.size()) {
                if (!KeyEquals(top.key[matched], part))
                    return false;
                ++matched;
            } else {
                if (restCount == 2)
                    return false;
                rest[restCount++] = part;
            }
        }
        i = j + 1;
    }
    if (restCount != 2 || rest[0] == "." || rest[0] == "..")
        return false;
    child = rest[0];
    return true;
}

int OpenDirAt(int at, const char* name, bool followLinks) {
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW);
    int fd;
    do
        fd = openat(at, name, flags);
    while (fd < 0 && errno == EINTR);
    return fd;
}

// One presented entry of a directory read: where its name lies in the name store, and
// its attribute byte.
struct RawName {
    std::size_t offset;
    std::size_t length;
    std::uint8_t attrib;
};

// The buffers of a directory read, kept from one read to the next so that reading a
// directory allocates nothing per entry beyond the listing itself.
struct ReadScratch {
    std::string store; // the names, one after the other
    std::vector<RawName> names;
    std::vector<std::uint32_t> byHost;  // indexes into names, in byte order of the names
    std::vector<std::string_view> sortedNames;
    std::vector<AliasText> aliases;     // in the order of byHost
    std::vector<std::uint32_t> byAlias; // indexes into byHost, in alias order
};

// The attribute byte of one raw entry of `fd`, or -1 when it is not presented.
int AttribOf(int fd, const char* name, unsigned char type) {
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

// Collects the presented entries of the freshly opened directory `fd`, "." and ".." left
// out, into `scratch`.
void ReadNames(int fd, ReadScratch& scratch) {
    scratch.store.clear();
    scratch.names.clear();
    auto add = [&](const char* name, unsigned char type) {
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            return;
        int attrib = AttribOf(fd, name, type);
        if (attrib < 0)
            return;
        std::size_t length = std::strlen(name);
        scratch.names.push_back({scratch.store.size(), length, static_cast<std::uint8_t>(attrib)});
        scratch.store.append(name, length);
    };
#ifdef __linux__
    alignas(8) char buffer[32768];
    for (;;) {
        long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (long pos = 0; pos < n;) {
            // linux_dirent64: ino (8), off (8), reclen (2), type (1), name
            unsigned short reclen;
            std::memcpy(&reclen, buffer + pos + 16, sizeof reclen);
            add(buffer + pos + 19, static_cast<unsigned char>(buffer[pos + 18]));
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
        add(d->d_name, d->d_type);
    closedir(dir);
#endif
}

bool ViewLess(std::string_view a, std::string_view b) {
    // Byte order, as std::string compares.
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    int c = n ? std::memcmp(a.data(), b.data(), n) : 0;
    return c < 0 || (c == 0 && a.size() < b.size());
}

// Fills `entries` from the directory `fd`: every presented entry with its alias, sorted
// by alias.  Strings already in `entries` are reused, so a recycled listing seldom
// allocates.
void ReadListing(int fd, std::vector<HostEntry>& entries) {
    static thread_local ReadScratch scratch;
    ReadNames(fd, scratch);
    const std::size_t count = scratch.names.size();
    // The names live in the store; views are made once it has stopped growing.
    std::vector<std::uint32_t>& byHost = scratch.byHost;
    byHost.resize(count);
    for (std::size_t i = 0; i < count; ++i)
        byHost[i] = static_cast<std::uint32_t>(i);
    const char* store = scratch.store.data();
    auto view = [&](std::uint32_t i) {
        return std::string_view(store + scratch.names[i].offset, scratch.names[i].length);
    };
    std::sort(byHost.begin(), byHost.end(),
              [&](std::uint32_t a, std::uint32_t b) { return ViewLess(view(a), view(b)); });
    scratch.sortedNames.resize(count);
    for (std::size_t k = 0; k < count; ++k)
        scratch.sortedNames[k] = view(byHost[k]);
    scratch.aliases.resize(count);
    AssignShortNames(scratch.sortedNames.data(), count, scratch.aliases.data());
    std::vector<std::uint32_t>& byAlias = scratch.byAlias;
    byAlias.resize(count);
    for (std::size_t k = 0; k < count; ++k)
        byAlias[k] = static_cast<std::uint32_t>(k);
    const AliasText* aliases = scratch.aliases.data();
    std::sort(byAlias.begin(), byAlias.end(), [aliases](std::uint32_t a, std::uint32_t b) {
        return std::memcmp(aliases[a].text, aliases[b].text, sizeof aliases[a].text) < 0;
    });
    entries.resize(count);
    for (std::size_t j = 0; j < count; ++j) {
        std::uint32_t k = byAlias[j];
        HostEntry& entry = entries[j];
        entry.alias.assign(aliases[k].text, aliases[k].length);
        entry.host.assign(scratch.sortedNames[k].data(), scratch.sortedNames[k].size());
        entry.attrib = scratch.names[byHost[k]].attrib;
    }
}

// Listings of closed levels, kept for the next levels to fill.
std::vector<std::vector<HostEntry>>& SpareListings() {
    static std::vector<std::vector<HostEntry>> spare;
    return spare;
}

// Keeps `listing` for reuse when it holds anything worth keeping.
void RecycleListing(std::vector<HostEntry>& listing) {
    if (listing.capacity() != 0)
        SpareListings().push_back(std::move(listing));
    listing = std::vector<HostEntry>();
}

} // namespace

std::vector<HostEntry> ReadHostDirectory(int fd) {
    std::vector<HostEntry> entries;
    ReadListing(fd, entries);
    return entries;
}

void ReadHostListing(int fd, std::vector<HostEntry>& entries) { ReadListing(fd, entries); }

bool SplitHostPath(const std::string& path, std::vector<std::string>& parts, bool& absolute) {
    std::size_t i = 0;
    if (path.size() >= 2 && path[1] == ':') {
        if (Upper(path[0]) != 'C')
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

PosixPlatform::~PosixPlatform() { delete readAhead_; }

int PosixPlatform::DriveExists(int driveNumber) { return driveNumber == 3 ? 0 : -1; }

int PosixPlatform::CurrentDrive() { return 2; }

// The entry of `level` that `component` names: by alias, else by host name (the first
// in byte order), ignoring ASCII case.
const HostEntry* PosixPlatform::Lookup(HostLevel* level, const std::string& component) {
    std::string upper = UpperCopy(component);
    auto it = std::lower_bound(
        level->entries.begin(), level->entries.end(), upper,
        [](const HostEntry& e, const std::string& key) { return e.alias < key; });
    if (it != level->entries.end() && it->alias == upper)
        return &*it;
    const HostEntry* best = nullptr;
    for (const HostEntry& e : level->entries)
        if (SameIgnoringCase(e.host, component) && (!best || e.host < best->host))
            best = &e;
    return best;
}

int PosixPlatform::LevelFd(HostLevel* level) {
    if (level->fd >= 0)
        return level->fd;
    if (!level->parent)
        return -1;
    int parentFd = LevelFd(level->parent);
    if (parentFd < 0)
        return -1;
    int fd = OpenDirAt(parentFd, level->hostName.c_str(), false);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || st.st_dev != level->dev || st.st_ino != level->ino)) {
        close(fd); // renamed or replaced meanwhile: not the directory we listed
        fd = -1;
    }
    level->fd = fd;
    return fd;
}

void PosixPlatform::TrimDescriptors() {
    std::size_t count = levels_.size();
    for (std::size_t i = 0; i < count; ++i) {
        HostLevel* level = levels_[i];
        bool keep = !level->parent || i % kCheckpoint == 0 || i + kRecent >= count;
        if (!keep && level->fd >= 0) {
            DropReadAhead(level); // the reader must be done with the descriptor first
            close(level->fd);
            level->fd = -1;
        }
    }
}

// Hands the next subdirectories of `level`, which sits at `depth` on the descent path, to
// the read-ahead thread until the level's window is full.
void PosixPlatform::FillReadAhead(HostLevel* level, std::size_t depth) {
    if (readAheadFailed_ || level->fd < 0)
        return;
    while (level->aheadCount < kReadAheadPerLevel && level->aheadNext < level->entries.size()) {
        std::size_t index = level->aheadNext;
        const HostEntry& entry = level->entries[index];
        // The walker enters every directory but those whose name starts with a dot; one
        // listed below another already needs no reading.
        if (!(entry.attrib & kAttrDirectory) || entry.alias.empty() || entry.alias[0] == '.' ||
            (level->chainSlot && level->chainSlot->chain[level->chainPos].index == index)) {
            ++level->aheadNext;
            continue;
        }
        if (!readAhead_) {
            readAhead_ = new DirectoryReadAhead;
            if (readAhead_->Start() != 0) {
                delete readAhead_;
                readAhead_ = nullptr;
                readAheadFailed_ = true;
                return;
            }
        }
        std::vector<std::vector<HostEntry>>& spare = SpareListings();
        std::vector<HostEntry> listing;
        if (!spare.empty()) {
            listing = std::move(spare.back());
            spare.pop_back();
        }
        ReadAheadSlot* slot = readAhead_->Queue(level->fd, entry.host, depth, index, listing);
        RecycleListing(listing);
        level->ahead[level->aheadCount].index = index;
        level->ahead[level->aheadCount].slot = slot;
        ++level->aheadCount;
        ++level->aheadNext;
    }
}

// Takes back what was read ahead for entry `index` of `level`, withdrawing the tickets
// of entries before it (the walk has passed them).  0 when that directory was read: its
// listing is swapped into `listing` and its identity copied out, and `held` is the slot
// when a chain was read below it (else null); -1 when there is none.
int PosixPlatform::TakeReadAhead(HostLevel* level, std::size_t index,
                                 std::vector<HostEntry>& listing, dev_t& dev, ino_t& ino,
                                 ReadAheadSlot*& held) {
    held = nullptr;
    std::size_t passed = 0;
    while (passed < level->aheadCount && level->ahead[passed].index < index)
        ++passed;
    int result = -1;
    std::size_t taken = passed;
    for (std::size_t i = 0; i < passed; ++i) {
        std::vector<HostEntry> unused;
        dev_t d;
        ino_t n;
        readAhead_->Take(level->ahead[i].slot, unused, d, n);
        RecycleListing(unused);
    }
    if (passed < level->aheadCount && level->ahead[passed].index == index) {
        bool holds = false;
        result = readAhead_->Take(level->ahead[passed].slot, listing, dev, ino, &holds);
        if (holds)
            held = level->ahead[passed].slot;
        taken = passed + 1;
    }
    std::size_t kept = level->aheadCount - taken;
    for (std::size_t i = 0; i < kept; ++i)
        level->ahead[i] = level->ahead[taken + i];
    level->aheadCount = kept;
    return result;
}

// Takes the listing the reader made of entry `index` of `level` while descending below
// another directory: 0 when there is one, swapped into `listing` with its identity; then
// `below` and `belowPos` name the rest of the chain (below is null when there is none).
// A chain the walk has passed is released.
int PosixPlatform::TakeChain(HostLevel* level, std::size_t index, std::vector<HostEntry>& listing,
                             dev_t& dev, ino_t& ino, ReadAheadSlot*& below,
                             std::size_t& belowPos) {
    below = nullptr;
    ReadAheadSlot* slot = level->chainSlot;
    if (!slot || slot->chain[level->chainPos].index > index)
        return -1;
    std::size_t pos = level->chainPos;
    level->chainSlot = nullptr;
    ReadAheadLink& link = slot->chain[pos];
    if (link.index < index) {
        readAhead_->Release(slot);
        return -1;
    }
    if (!IsFresh(*slot)) {
        readAhead_->Release(slot);
        return -1;
    }
    listing.swap(link.entries);
    dev = link.dev;
    ino = link.ino;
    if (pos + 1 < slot->chainLength) {
        below = slot;
        belowPos = pos + 1;
    } else {
        readAhead_->Release(slot);
    }
    return 0;
}

// Withdraws everything `level` has handed to the read-ahead thread, waiting for the
// directory being read, so that the level's descriptor can be closed.  Those entries
// are considered again when the level reads ahead once more.
void PosixPlatform::DropReadAhead(HostLevel* level) {
    if (level->aheadCount == 0)
        return;
    level->aheadNext = level->ahead[0].index;
    for (std::size_t i = 0; i < level->aheadCount; ++i) {
        std::vector<HostEntry> unused;
        dev_t d;
        ino_t n;
        readAhead_->Take(level->ahead[i].slot, unused, d, n);
        RecycleListing(unused);
    }
    level->aheadCount = 0;
}

// Opens the directory that `parts` names.  The deepest level on the descent path whose
// path is a prefix of it serves the first components, so a path the walker built costs
// one lookup in a listing already read.  On success `fd` is open (owned tells whether
// the caller must close it) and `level` is the level it belongs to, if any.
int PosixPlatform::ResolveDirectory(const std::vector<std::string>& parts, bool absolute,
                                    int& fd, bool& owned, HostLevel*& level) {
    std::size_t next = 0;
    level = nullptr;
    for (auto it = levels_.rbegin(); it != levels_.rend(); ++it) {
        HostLevel* candidate = *it;
        if (candidate->absolute == absolute && KeyIsPrefix(candidate->key, parts)) {
            level = candidate;
            next = candidate->key.size();
            break;
        }
    }
    if (level) {
        fd = LevelFd(level);
        owned = false;
        if (fd < 0)
            return -1;
    } else {
        fd = absolute ? OpenDirAt(AT_FDCWD, "/", true) : OpenDirAt(AT_FDCWD, ".", true);
        owned = true;
        if (fd < 0)
            return -1;
    }
    for (; next < parts.size(); ++next) {
        const std::string& part = parts[next];
        int child = -1;
        if (part == ".") {
            continue;
        } else if (part == "..") {
            child = OpenDirAt(fd, "..", true);
        } else if (level) {
            const HostEntry* entry = Lookup(level, part);
            if (entry && (entry->attrib & kAttrDirectory))
                child = OpenDirAt(fd, entry->host.c_str(), false);
        } else {
            // A directory off the descent path, typed by the user: list it to find the
            // component by alias or host name; failing that, let the host follow links.
            HostLevel scratch;
            scratch.entries = ReadHostDirectory(fd);
            const HostEntry* entry = Lookup(&scratch, part);
            if (entry && (entry->attrib & kAttrDirectory))
                child = OpenDirAt(fd, entry->host.c_str(), true);
            if (child < 0)
                child = OpenDirAt(fd, part.c_str(), true);
        }
        if (owned)
            close(fd);
        level = nullptr;
        fd = child;
        owned = true;
        if (fd < 0)
            return -1;
    }
    return 0;
}

// Opens the directory that holds the last component of `path` and returns that
// component in `last`; -1 when there is none or the directory cannot be opened.
int PosixPlatform::ResolveParent(const std::string& path, int& dirFd, bool& owned,
                                 HostLevel*& level, std::string& last) {
    std::vector<std::string> parts;
    bool absolute = false;
    if (!SplitHostPath(path, parts, absolute) || parts.empty())
        return -1;
    last = parts.back();
    parts.pop_back();
    return ResolveDirectory(parts, absolute, dirFd, owned, level);
}

int PosixPlatform::GetAttributes(const std::string& path, std::uint8_t& attrib) {
    std::vector<std::string> parts;
    bool absolute = false;
    if (path.empty() || !SplitHostPath(path, parts, absolute))
        return -1;
    int fd;
    bool owned;
    HostLevel* level;
    if (ResolveDirectory(parts, absolute, fd, owned, level) == 0) {
        if (owned)
            close(fd);
        attrib = kAttrDirectory;
        return 0;
    }
    std::string last;
    if (ResolveParent(path, fd, owned, level, last) != 0)
        return -1;
    HostLevel scratch;
    if (!level)
        scratch.entries = ReadHostDirectory(fd);
    const HostEntry* entry = Lookup(level ? level : &scratch, last);
    int result = -1;
    if (entry) {
        attrib = entry->attrib;
        result = 0;
    }
    if (owned)
        close(fd);
    return result;
}

int PosixPlatform::FindFirst(const std::string& spec, FindRecord& record) {
    FindClose(record);
    std::vector<std::string> key;
    bool absolute = false;
    int fd;
    HostLevel* found = nullptr;
    std::string hostName;
    HostLevel* top = levels_.empty() ? nullptr : levels_.back();
    std::string_view child;
    bool fromTop = false;   // a subdirectory of `top`, entry `index` of its listing
    std::size_t index = 0;
    if (top && IsChildSpec(spec, *top, child)) {
        // The walker entering a subdirectory of the deepest level: one lookup in the
        // listing already read, and the directory opened from its entry, never through
        // a link.
        int topFd = LevelFd(top);
        if (topFd < 0)
            return -1;
        const HostEntry* entry = Lookup(top, std::string(child));
        if (!entry || !(entry->attrib & kAttrDirectory))
            return -1;
        fd = OpenDirAt(topFd, entry->host.c_str(), false);
        fromTop = true;
        index = static_cast<std::size_t>(entry - top->entries.data());
        found = top;
        hostName = entry->host;
        absolute = top->absolute;
        key.reserve(top->key.size() + 1);
        key = top->key;
        key.push_back(UpperCopy(std::string(child)));
    } else {
        std::vector<std::string> parts;
        if (!SplitHostPath(spec, parts, absolute) || parts.empty())
            return -1;
        parts.pop_back(); // the "*.*" of the search specification
        bool owned;
        HostLevel* parent;
        // A child of the deepest level is opened from its entry, never through a link.
        if (ResolveDirectory(parts, absolute, fd, owned, parent) != 0)
            return -1;
        found = parent;
        if (!owned) {
            // The whole path is an open level already: search it afresh.
            fd = OpenDirAt(fd, ".", false);
            found = nullptr;
        } else if (top && !parts.empty()) {
            // Remember where this directory hangs, for reopening its descriptor later.
            if (top->absolute == absolute && top->key.size() + 1 == parts.size()) {
                const HostEntry* entry =
                    KeyIsPrefix(top->key, parts) ? Lookup(top, parts.back()) : nullptr;
                if (entry) {
                    found = top;
                    hostName = entry->host;
                }
            }
        }
        key.reserve(parts.size());
        for (const std::string& p : parts)
            key.push_back(p == "." || p == ".." ? std::string("\x01") : UpperCopy(p));
    }
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return -1;
    }
    // A directory that can be read but not searched names entries none of which can be
    // looked at: it presents nothing.  Search bits for everyone settle it without a call.
    if ((st.st_mode & 0111) != 0111 && faccessat(fd, ".", X_OK, AT_EACCESS) != 0) {
        close(fd);
        return -1;
    }
    // A directory already on the descent path (a bind mount of an ancestor) is not
    // entered again.
    for (HostLevel* l : levels_)
        if (l->dev == st.st_dev && l->ino == st.st_ino) {
            close(fd);
            return -1;
        }
    auto* level = new HostLevel;
    level->absolute = absolute;
    level->fd = fd;
    level->dev = st.st_dev;
    level->ino = st.st_ino;
    level->parent = found && !hostName.empty() ? found : nullptr;
    level->hostName = std::move(hostName);
    level->key = std::move(key);
    std::vector<std::vector<HostEntry>>& spare = SpareListings();
    if (!spare.empty()) {
        level->entries = std::move(spare.back());
        spare.pop_back();
    }
    // The listing read ahead serves when it is of this very directory; else, or when
    // there is none, the directory is read now.
    bool readAhead = false;
    if (fromTop && (top->aheadCount != 0 || top->chainSlot)) {
        dev_t aheadDev = 0;
        ino_t aheadIno = 0;
        ReadAheadSlot* below = nullptr;
        std::size_t belowPos = 0;
        if (TakeChain(top, index, level->entries, aheadDev, aheadIno, below, belowPos) == 0 ||
            TakeReadAhead(top, index, level->entries, aheadDev, aheadIno, below) == 0)
            readAhead = aheadDev == st.st_dev && aheadIno == st.st_ino;
        if (readAhead && below) {
            // The directories read below it are this level's to use.
            level->chainSlot = below;
            level->chainPos = belowPos;
        } else if (below) {
            readAhead_->Release(below);
        }
    }
    if (fromTop)
        FillReadAhead(top, levels_.size() - 1);
    if (!readAhead)
        ReadListing(fd, level->entries);
    if (level->entries.empty()) {
        if (level->chainSlot)
            readAhead_->Release(level->chainSlot);
        close(fd);
        spare.push_back(std::move(level->entries));
        delete level;
        return -1;
    }
    levels_.push_back(level);
    TrimDescriptors();
    FillReadAhead(level, levels_.size() - 1);
    auto* state = new PosixFindState;
    state->level = level;
    record.state.reset(state);
    record.name = level->entries[0].alias;
    record.attrib = level->entries[0].attrib;
    record.size = 0;
    record.date = record.time = 0;
    return 0;
}


int PosixPlatform::FindNext(FindRecord& record) {
    if (!record.state)
        return -1;
    HostLevel* level = StateOf(record)->level;
    std::size_t index = ++StateOf(record)->index;
    if (index >= level->entries.size())
        return -1;
    record.name = level->entries[index].alias;
    record.attrib = level->entries[index].attrib;
    record.size = 0;
    record.date = record.time = 0;
    return 0;
}

int PosixPlatform::FindDetails(FindRecord& record) {
    if (!record.state)
        return -1;
    HostLevel* level = StateOf(record)->level;
    if (StateOf(record)->index >= level->entries.size())
        return -1;
    const HostEntry& entry = level->entries[StateOf(record)->index];
    int fd = LevelFd(level);
    struct stat st;
    if (fd < 0 || fstatat(fd, entry.host.c_str(), &st, 0) != 0)
        return -1;
    bool isDir = (entry.attrib & kAttrDirectory) != 0;
    if (isDir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        return -1; // replaced by something else since the directory was read
    record.size = isDir ? 0 : static_cast<std::uint64_t>(st.st_size);
    if (!isDir && (st.st_mode & 0222) == 0)
        record.attrib |= kAttrReadOnly;
    PackDosTime(static_cast<long long>(st.st_mtime), record.date, record.time);
    return 0;
}

void PosixPlatform::FindClose(FindRecord& record) {
    if (!record.state)
        return;
    HostLevel* level = StateOf(record)->level;
    record.state.reset();
    auto it = std::find(levels_.begin(), levels_.end(), level);
    if (it == levels_.end())
        return;
    // Levels found below this one lose their parent.
    for (HostLevel* l : levels_)
        if (l->parent == level)
            l->parent = nullptr;
    levels_.erase(it);
    DropReadAhead(level);
    if (level->chainSlot)
        readAhead_->Release(level->chainSlot);
    if (level->fd >= 0)
        close(level->fd);
    SpareListings().push_back(std::move(level->entries));
    delete level;
}

} // namespace tavorn
