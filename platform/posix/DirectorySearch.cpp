// Directory searches on a POSIX host: find first, next, details and close.
//
// The levels of the walk are the deepest levels of the chain.  The walker names each
// subdirectory it enters as the path of the deepest level, a backslash and the entry's
// alias: that is told apart by comparing the path with the one the level was entered by,
// and costs one lookup in the listing already read and one openat, never a resolution
// from the top.  Each directory searched is opened once, checked once (fstat: the loop
// guard and the search permission) and read once (twice when it was read ahead too long
// before the walk came to it).
#include "platform/posix/PosixPlatform.h"

#include "names/FileNameRules.h"
#include "platform/posix/ReadAhead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <cstring>

namespace tavorn {

namespace {

// The search state of a POSIX level: which level, known by depth and id.
struct PosixFindState : FindState {
    std::size_t depth = 0;
    std::uint64_t id = 0;
};

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// True when the directory `fd`, on device `dev`, is on a kernel pseudo file system, which
// holds no user files (proc, sysfs, cgroups, devpts, debugfs, tracefs, securityfs, pstore,
// bpf, configfs, mqueue, hugetlbfs, efivarfs, binfmt_misc, fusectl), or on autofs, whose
// directories mount a file system when they are entered; also when the host cannot tell
// (noted when that is its failure), since such a directory is not entered either.  Asked
// once per device.
bool IsPseudoFileSystem(int fd, dev_t dev) {
#ifdef __linux__
    static std::vector<std::pair<dev_t, bool>> known;
    for (const auto& k : known)
        if (k.first == dev)
            return k.second;
    // The f_type values of linux/magic.h.
    static const unsigned long kPseudo[] = {
        0x9fa0,     0x62656572, 0x0027e0eb, 0x63677270, 0x1cd1,     0x64626720,
        0x74726163, 0x73636673, 0x6165676c, 0xcafe4a11, 0x62656570, 0x19800202,
        0x958458f6, 0xde5e81e4, 0x42494e4d, 0x65735543, 0x0187,
    };
    struct statfs fs;
    bool pseudo = false;
    if (fstatfs(fd, &fs) != 0) {
        NoteIfHostFailure(errno, fd);
        return true;
    }
    unsigned long type = static_cast<unsigned long>(fs.f_type) & 0xffffffffu;
    for (unsigned long magic : kPseudo)
        pseudo = pseudo || type == magic;
    known.emplace_back(dev, pseudo);
    return pseudo;
#else
    (void)fd;
    (void)dev;
    return false;
#endif
}

// The directory part of a search specification "DIR\*.*": everything before the last
// separator, the separator kept when it is the root's.
std::string_view DirectoryPart(std::string_view spec) {
    std::size_t pos = spec.find_last_of("\\/");
    if (pos == std::string_view::npos)
        return spec.size() >= 2 && spec[1] == ':' ? spec.substr(0, 2) : std::string_view();
    if (pos == 0 || (pos == 2 && spec[1] == ':'))
        return spec.substr(0, pos + 1);
    return spec.substr(0, pos);
}

} // namespace

PosixPlatform::~PosixPlatform() = default;

void PosixPlatform::DropReadAhead() {
    chain_.DropReadAhead();
}

int PosixPlatform::EnterSubdirectory(std::string_view dirPart, std::size_t n,
                                     std::string_view child) {
    HostLevel& top = chain_.Top();
    // A subdirectory of the deepest level, opened from its entry, never through
    // a link.
    long index = top.listing.Lookup(top.index, child);
    if (index < 0)
        return -1;
    const ListedEntry& entry = top.listing.entries[static_cast<std::size_t>(index)];
    if (!(top.listing.Attrib(entry) & kAttrDirectory))
        return -1;
    int topFd = chain_.Fd(chain_.Size() - 1);
    if (topFd < 0)
        return -1;
    // Read ahead already (then opened once, by the reader), or opened here.
    ReadAhead::Taken taken;
    const char* name = top.listing.HostNameText(entry);
    const ReadAhead::Taking taking = readAhead_.Wanted()
                                         ? readAhead_.Take(top.id, name, taken_, taken)
                                         : ReadAhead::Taking::kNotAsked;
    // Asked for, it was one of the level's pins; taken, it is the level's now.
    if (taking != ReadAhead::Taking::kNotAsked && top.pins > 0)
        chain_.SetPins(top, top.pins - 1);
    bool readAhead = taking == ReadAhead::Taking::kTaken;
    int fd = taken.fd;
    struct stat st = taken.st;
    if (!readAhead || taken.stale) {
        int own = chain_.OpenDirectory(topFd, name, false);
        if (own >= 0 && fstat(own, &st) != 0) {
            NoteIfHostFailure(errno, own);
            close(own);
            own = -1;
        }
        // Read ahead too long ago (the walk waited on a pipe, or was stopped):
        // opened again by name, as the walk alone would now.  The same
        // directory keeps the descriptor the reads below it went through (and
        // is read again, with the status taken now); anything else there, or
        // nothing, is the walk's own, and what was read below it is forgotten
        // before its descriptor closes.
        if (readAhead && own >= 0 && st.st_dev == taken.st.st_dev && st.st_ino == taken.st.st_ino &&
            lseek(fd, 0, SEEK_SET) == 0) {
            close(own);
            own = fd;
        } else if (readAhead) {
            readAhead_.ForgetLevel(taken.id);
            close(fd);
            readAhead = false;
        }
        if (own < 0)
            return -1;
        // A file system mounted here is a pseudo one only if it is another
        // device: such a directory is listed, never entered.  (The readers
        // leave every other device to this.)
        if (!readAhead && st.st_dev != top.dev && IsPseudoFileSystem(own, st.st_dev)) {
            close(own);
            return -1;
        }
        fd = own;
    }
    // A level entering its last entry has no further use for its descriptor:
    // a chain of single subdirectories holds one descriptor, not one a level.
    if (top.index + 1 >= top.listing.entries.size() && static_cast<std::size_t>(index) == top.index)
        chain_.Close(chain_.Size() - 1);
    chain_.specPath.resize(n);
    chain_.specPath.append(dirPart.data() + n, dirPart.size() - n);
    const AheadPlace place =
        top.place.Entry(static_cast<std::size_t>(index), top.listing.entries.size());
    HostLevel& level = chain_.Push(fd, st, top.listing.HostName(entry), false);
    level.specLength = chain_.specPath.size();
    level.place = place;
    if (readAhead) {
        if (!taken.stale)
            level.listing.Swap(taken_);
        level.readAhead = !taken.stale;
        level.id = taken.id;
        level.ahead = taken.ahead;
        chain_.SetPins(level, taken.below);
    }
    return 0;
}

int PosixPlatform::EnterDirectory(std::string_view dirPart) {
    if (startKept_) {
        // The search of the start directory that the driver has just checked.
        startKept_ = false;
        if (chain_.Size() != 0 && EqualIgnoringAsciiCase(dirPart, resolvedStart_)) {
            chain_.specPath.assign(dirPart.data(), dirPart.size());
            chain_.Top().specLength = chain_.specPath.size();
            return 0;
        }
    }
    if (chain_.Size() != 0 && chain_.Top().listed) {
        HostLevel& top = chain_.Top();
        const std::size_t n = top.specLength;
        // The level's path, separators, a name: separators in a row are one, also after
        // a path that ends in one (the root, C:\ with a second backslash typed after it).
        std::size_t from = n;
        while (from < dirPart.size() && IsSeparator(dirPart[from]))
            ++from;
        const bool joined = from > n || (n > 0 && IsSeparator(chain_.specPath[n - 1]));
        if (dirPart.size() > from && joined &&
            std::memcmp(dirPart.data(), chain_.specPath.data(), n) == 0) {
            std::string_view child = dirPart.substr(from);
            if (child.find_first_of("\\/") == std::string_view::npos && child != "." &&
                child != "..")
                return EnterSubdirectory(dirPart, n, child);
        }
    }
    // Anywhere else: resolved afresh, which ends the searches in progress.
    std::string path(dirPart);
    std::string last;
    std::uint8_t attrib = 0;
    if (ResolvePath(chain_, path, false, last, attrib) != 0) {
        chain_.Clear();
        return -1;
    }
    chain_.specPath = path;
    chain_.Top().specLength = chain_.specPath.size();
    return 0;
}

int PosixPlatform::ListTop() {
    HostLevel& top = chain_.Top();
    int fd = chain_.Fd(chain_.Size() - 1);
    // A directory that can be read but not searched names entries none of which can be
    // looked at: it presents nothing.  Search bits for everyone settle it without a call.
    // One that can be searched but not read (held as a place) cannot be listed.
    bool refused = fd < 0 || top.pathOnly;
    if (!refused && (top.mode & 0111) != 0111 && faccessat(fd, ".", X_OK, AT_EACCESS) != 0) {
        // Refused, or a check the host failed to make (noted): nothing is listed either way.
        NoteIfHostFailure(errno, fd);
        refused = true;
    }
    // A directory already on the walk's path (a bind mount of an ancestor) is not entered
    // again.
    if (!refused && !chain_.OnPath(top.dev, top.ino)) {
        int read = 0;
        if (top.readAhead) {
            // Read and finished by a reader.
        } else if (readAhead_.On() && !readAhead_.Wanted()) {
            // Timed, so that a slow disk wakes the read-ahead.
            const std::uint64_t began = MonotonicNanoseconds();
            read = ReadListing(fd, top.listing, top.size);
            readAhead_.NoteOwnRead(MonotonicNanoseconds() - began, top.listing.entries.size());
        } else {
            read = ReadListing(fd, top.listing, top.size);
        }
        top.readAhead = false;
        if (read == 0 && !top.listing.entries.empty()) {
            chain_.MarkListed();
            chain_.RequestAhead();
            return 0;
        }
    }
    chain_.Pop();
    return -1;
}

int PosixPlatform::FindFirst(const std::string& spec, FindRecord& record) {
    FindClose(record);
    ClearHostFailure();
    if (EnterDirectory(DirectoryPart(spec)) != 0 || ListTop() != 0)
        return -1;
    HostLevel& top = chain_.Top();
    auto* state = new PosixFindState;
    state->depth = chain_.Size() - 1;
    state->id = top.id;
    record.state.reset(state);
    const ListedEntry& entry = top.listing.entries[0];
    // An alias fits the string's own room: appended to an empty one, it is copied in place.
    std::string_view alias = DirectoryListing::Alias(entry);
    record.name.clear();
    record.name.append(alias.data(), alias.size());
    record.attrib = top.listing.Attrib(entry);
    record.size = 0;
    record.date = record.time = 0;
    return 0;
}

HostLevel* PosixPlatform::LevelOf(const FindRecord& record) {
    auto* state = static_cast<const PosixFindState*>(record.state.get());
    if (!state || state->depth >= chain_.Size() || chain_.At(state->depth).id != state->id)
        return nullptr;
    return &chain_.At(state->depth);
}

int PosixPlatform::FindNext(FindRecord& record) {
    HostLevel* level = LevelOf(record);
    if (!level || level->index + 1 >= level->listing.entries.size())
        return -1;
    const ListedEntry& entry = level->listing.entries[++level->index];
    // An alias fits the string's own room: appended to an empty one, it is copied in place.
    std::string_view alias = DirectoryListing::Alias(entry);
    record.name.clear();
    record.name.append(alias.data(), alias.size());
    record.attrib = level->listing.Attrib(entry);
    record.size = 0;
    record.date = record.time = 0;
    return 0;
}

int PosixPlatform::FindDetails(FindRecord& record) {
    ClearHostFailure();
    HostLevel* found = LevelOf(record);
    if (!found || found->index >= found->listing.entries.size())
        return -1;
    HostLevel& level = *found;
    const ListedEntry& entry = level.listing.entries[level.index];
    int fd = chain_.Fd(static_cast<const PosixFindState*>(record.state.get())->depth);
    struct stat st;
    if (fd < 0)
        return -1;
    if (fstatat(fd, level.listing.HostNameText(entry), &st, 0) != 0) {
        NoteIfHostFailure(errno, fd); // else vanished, or refused: left out
        return -1;
    }
    bool isDir = (level.listing.Attrib(entry) & kAttrDirectory) != 0;
    if (isDir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode))
        return -1; // replaced by something else since the directory was read
    record.size = isDir ? 0 : static_cast<std::uint64_t>(st.st_size);
    if (!isDir && (st.st_mode & 0222) == 0)
        record.attrib |= kAttrReadOnly;
    PackDosTime(static_cast<long long>(st.st_mtime), record.date, record.time);
    return 0;
}

void PosixPlatform::ExpectArchives(const char* const* extensions, std::size_t count,
                                   std::size_t firstRead) {
    readAhead_.ExpectArchives(extensions, count, firstRead);
}

int PosixPlatform::GiveBackMemory() {
    // Only the walk's own thread asks the pool, and never while it holds the pool's lock:
    // nothing that holds it allocates.
    if (OnProgramThread() != 0)
        return -1;
    return chain_.GiveBackReadAhead();
}

int PosixPlatform::OnProgramThread() {
    return pthread_equal(pthread_self(), programThread_) ? 0 : -1;
}

int PosixPlatform::HostFailure(std::string& reason, HostFailureKind& kind) {
    return NotedHostFailure(reason, kind);
}

void PosixPlatform::FindClose(FindRecord& record) {
    if (!record.state)
        return;
    auto* state = static_cast<PosixFindState*>(record.state.get());
    std::size_t depth = state->depth;
    std::uint64_t id = state->id;
    record.state.reset();
    if (depth >= chain_.Size() || chain_.At(depth).id != id)
        return;
    // Searches nest: closing this one ends every search below it.
    while (chain_.Size() > depth)
        chain_.Pop();
    // Back in a level with subdirectories to come: room for them to be read ahead.
    chain_.RequestAhead();
}

} // namespace tavorn
