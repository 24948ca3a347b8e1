// The platform for POSIX hosts: one drive C: rooted at "/", 8.3 aliases for host names,
// directory searches relative to the parent's descriptor, one key from descriptor 0.
// This header holds the layer's interface and the structures its files share; HACKING.md
// maps the files of the layer.
#pragma once

#include "names/FallibleArray.h"
#include "platform/Platform.h"
#include "platform/posix/ReadAhead.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tavorn {

// One entry a directory presents, in a fixed 16-byte record: its sort key inline, where
// its host name starts in the listing's name store, and two bits of its attribute byte
// (what a directory presents is a directory or a file, hidden or not).
struct ListedEntry {
    // The sort key: 12 bytes of the host name while the listing is sorted by host name,
    // then the 8.3 alias, upper case, zero-padded, not terminated.
    char key[12];
    std::uint32_t place = 0; // the name's offset, and kDirectoryBit and kHiddenBit

    static constexpr std::uint32_t kDirectoryBit = 1u << 31;
    static constexpr std::uint32_t kHiddenBit = 1u << 30;
    static constexpr std::uint32_t kOffsetMask = kHiddenBit - 1;

    // Where the host name starts in the name store.
    std::uint32_t NameOffset() const { return place & kOffsetMask; }
    // Sets the name's offset and the attribute bits.
    void SetPlace(std::size_t offset, std::uint8_t attrib) {
        place = static_cast<std::uint32_t>(offset) |
                ((attrib & kAttrDirectory) ? kDirectoryBit : 0u) |
                ((attrib & kAttrHidden) ? kHiddenBit : 0u);
    }
    // The attribute byte.
    std::uint8_t Attrib() const {
        return static_cast<std::uint8_t>(((place & kDirectoryBit) ? kAttrDirectory : kAttrArchive) |
                                         ((place & kHiddenBit) ? kAttrHidden : 0));
    }
};

// The bytes in front of each name in a listing's name store: its length, two bytes
// (names are at most 255 bytes on most hosts, never more than 65535), and its attribute
// byte.
inline constexpr std::size_t kNameHead = 3;

// The length of the name at `offset` in the name store `store`, read from its head.
inline std::size_t StoredNameLength(const char* store, std::size_t offset) {
    const unsigned char* head = reinterpret_cast<const unsigned char*>(store) + offset - kNameHead;
    return static_cast<std::size_t>(head[0] | (head[1] << 8));
}

// Growable bytes for the host names of one listing.  A directory appends millions of
// short names: an append is a few fixed-size copies into room taken beforehand, where a
// string would check and terminate at every one.  Its growth may fail as a FallibleArray's.
class NameStore {
  public:
    NameStore() = default;
    ~NameStore() { Release(); }
    NameStore(const NameStore&) = delete;
    NameStore& operator=(const NameStore&) = delete;
    // The bytes, and how many there are.
    const char* Data() const { return bytes; }
    std::size_t Size() const { return used; }
    // How many bytes fit before the store must grow.
    std::size_t Capacity() const { return room; }
    // The bytes of memory the store holds.
    std::size_t Bytes() const { return bytes ? room + kSlack : 0; }
    // Empties the store, keeping its room.
    void Clear() { used = 0; }
    // Makes room for at least `total` bytes in all, keeping the contents: 0, or -1 (as it
    // was) when the memory cannot be had.
    int Reserve(std::size_t total);
    // Appends one name record: `length` (two bytes), `attrib`, the name and a zero byte.
    // `name` must be followed by at least 15 readable bytes past its zero byte, and the
    // room by kSlack bytes past the record (Reserve leaves them).
    void AppendRecord(const char* name, std::size_t length, std::uint8_t attrib) {
        char* at = bytes + used;
        at[0] = static_cast<char>(length & 0xFF);
        at[1] = static_cast<char>(length >> 8);
        at[2] = static_cast<char>(attrib);
        // Sixteen bytes at a time: the bytes past the zero byte are written over by the
        // next record, or are slack.
        for (std::size_t k = 0; k <= length; k += 16)
            std::memcpy(at + 3 + k, name + k, 16);
        at[3 + length] = 0;
        used += length + 4;
    }
    // Appends `count` zero bytes (at most kSlack).
    void AppendZeros(std::size_t count) {
        std::memset(bytes + used, 0, count);
        used += count;
    }
    // Exchanges the contents of two stores.
    void Swap(NameStore& other) {
        std::swap(bytes, other.bytes);
        std::swap(used, other.used);
        std::swap(room, other.room);
    }
    // Gives the room back.
    void Release() {
        FreeBytes(bytes, Bytes());
        bytes = nullptr;
        used = room = 0;
    }

    // The bytes past the room a record may write, and past the last record it may read.
    static constexpr std::size_t kSlack = 16;

  private:
    char* bytes = nullptr;
    std::size_t used = 0;
    std::size_t room = 0;
};

// The presented entries of one directory, sorted by alias.  The name store holds, for
// each entry, the name's length and attribute byte, the host name and a zero byte, so
// that a name can be handed to the host as it lies.  (A directory whose names alone pass
// 1 GiB is refused as a whole: its records address the store with 30 bits.)
struct DirectoryListing {
    FallibleArray<ListedEntry> entries;
    NameStore names;

    // The host name of `entry`, and the same as a C string.
    std::string_view HostName(const ListedEntry& entry) const {
        return std::string_view(names.Data() + entry.NameOffset(),
                                StoredNameLength(names.Data(), entry.NameOffset()));
    }
    const char* HostNameText(const ListedEntry& entry) const {
        return names.Data() + entry.NameOffset();
    }
    // The attribute byte of `entry`.
    std::uint8_t Attrib(const ListedEntry& entry) const { return entry.Attrib(); }
    // The alias of `entry`.
    static std::string_view Alias(const ListedEntry& entry) {
        // Zero-padded: the length is the count of bytes that are not zero.
        std::size_t n = 0;
        for (char c : entry.key)
            n += c != 0;
        return std::string_view(entry.key, n);
    }
    // The index of the entry whose alias is `alias` (upper case), or -1.
    long FindAlias(std::string_view alias) const;
    // The index of the entry whose alias is `name` ignoring ASCII case, or -1: the entry
    // `hint` when its alias is `name`, else by alias.  The walker names the entries of a
    // listing by the aliases the listing gave it; a name typed by the user is matched by
    // MatchTypedName instead.
    long Lookup(std::size_t hint, std::string_view name) const;
    // Empties the listing, keeping its storage for the next directory.
    void Clear() {
        entries.clear();
        names.Clear();
    }
    // The bytes of memory the listing holds.
    std::size_t Bytes() const { return entries.Bytes() + names.Bytes(); }
    // Gives its memory back.
    void Release() {
        entries.Release();
        names.Release();
    }
    // Exchanges the contents of two listings.
    void Swap(DirectoryListing& other) {
        entries.swap(other.entries);
        names.Swap(other.names);
    }
};

// Reads the directory open as `fd` into `listing`: every presented entry but "." and "..",
// with its alias, sorted by alias; `sizeHint`, the directory's own size, lets the listing
// take its room at once.  The directory is read until a read returns nothing: a read
// short of the buffer is no sign of the end (Linux cuts one short whenever a signal is
// pending).  0; -1 with `listing` empty and a host failure noted when the read broke off
// or the names pass what a listing holds; -1 with nothing noted when the directory had
// gone.
int ReadListing(int fd, DirectoryListing& listing, std::uint64_t sizeHint = 0);

// The buffers one thread's directory reads keep from one read to the next, and a set of
// them of its own for a thread that reads directories beside the walk.
struct ListingScratch;
struct ScratchDeleter {
    void operator()(ListingScratch* scratch) const;
};
using OwnScratch = std::unique_ptr<ListingScratch, ScratchDeleter>;
// Made as the calling thread's growths are (null when that may fail and does), with alias
// tables of its own.
OwnScratch NewListingScratch();
// Gives back what `scratch` keeps from one read to the next: its read buffer too with
// `all` (then it reads no more).  On the thread whose scratch it is.
void TrimListingScratch(ListingScratch& scratch, bool all);

// ReadListing in two halves.  The first, which a thread beside the walk may take with
// its own `scratch`: every presented entry read into `listing`, sorted by host name; 0 or
// -1 as ReadListing (a failure noted on the thread that reads).  The second, on the
// walk's thread, or on another with its own `scratch`: the aliases, and the alias order.
int ReadListingByHostName(int fd, DirectoryListing& listing, std::uint64_t sizeHint,
                          ListingScratch& scratch);
int FinishListing(DirectoryListing& listing);
int FinishListing(DirectoryListing& listing, ListingScratch& scratch);

// The entries of the freshly opened directory `fd`, "." and ".." left out.
std::size_t CountEntries(int fd);

// PresentedAttrib for the entries whose directory-read type does not tell: it asks the
// host for their status.
int AskedAttrib(int fd, const char* name, unsigned char type);
// The answer of PresentedAttrib when the host failed to give an entry's status (noted
// on the calling thread): the directory cannot be listed exactly.
inline constexpr int kAttribFailed = -2;

// The attribute byte of the entry `name` of the directory `fd`, whose directory-read type
// is `type` (a DT_ value); -1 when the directory does not present it (or it has gone),
// kAttribFailed when the host failed to tell.  Most entries say what they are and are
// decided here; only the others cost a call.
inline int PresentedAttrib(int fd, const char* name, unsigned char type) {
    if (type == DT_REG && name[0] != '.')
        return kAttrArchive;
    if (type == DT_DIR && name[0] != '.')
        return kAttrDirectory;
    return AskedAttrib(fd, name, type);
}

// What a directory holds under a name typed by the user, ignoring ASCII case.
struct TypedMatch {
    std::string hostName; // the host name that answers, empty when none does
    bool isDirectory = false;
    std::uint8_t attrib = 0;
};

// Finds the entry of the directory `fd` that the component `component` names by the host
// rules: its alias, else its host name (the first in byte order) ignoring ASCII case; a
// link to a directory, which the directory does not present, answers to its host name
// when no presented entry does.  0 with `match` filled, -1 when nothing answers.
int MatchTypedName(int fd, std::string_view component, TypedMatch& match);

// One open directory of the current path: a level of the walk, or a directory the start
// path passed through.
struct HostLevel {
    int fd = -1; // -1 while closed to keep within the descriptor budget
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t mode = 0;
    std::uint64_t size = 0;     // the directory's own size, a hint of what its listing holds
    std::string hostName;       // its name in the level above; for the chain's base, its
                                // spelling from the working directory
    bool viaLink = false;       // reached by a name the host may follow (typed by the user)
    bool pathOnly = false;      // held only as a place (O_PATH): it can be searched, not read
    bool listed = false;        // a level of the walk: `listing` is its directory's listing
    std::size_t specLength = 0; // its directory path's length in the chain's spec path
    std::size_t index = 0;      // the current entry of its search
    std::uint64_t serial = 0;   // tells this level from a later one at the same depth
    std::uint64_t readId = 0;   // how the read-ahead knows it: the serial, or its request's
    std::size_t ahead = 0;      // the first entry not yet asked of the read-ahead
    std::size_t pooled = 0;     // its subdirectories the read-ahead may hold: never fewer
                                // than it holds, since readers use this level's descriptor
    bool readAhead = false;     // `listing` was read ahead, finished
    AheadPlace place;           // its place in the walk's order, for the read-ahead
    DirectoryListing listing;
};

// The directories from the base of the current path down to the deepest level, each
// known by device and inode and held by descriptor within a budget taken from the
// process's real limit.  Levels beyond the budget are closed and reopened on demand.
class LevelChain {
  public:
    LevelChain();
    ~LevelChain();
    LevelChain(const LevelChain&) = delete;
    LevelChain& operator=(const LevelChain&) = delete;

    // The number of levels, and level `i` (0 is the base).
    std::size_t Size() const { return levels_.size(); }
    HostLevel& At(std::size_t i) { return *levels_[i]; }
    HostLevel& Top() { return *levels_.back(); }
    // Adds an open directory as the deepest level; it owns `fd` from now on.
    // The base's `hostName` is its spelling from the working directory ("/", ".", "..").
    HostLevel& Push(int fd, const struct stat& st, std::string_view hostName, bool viaLink,
                    bool pathOnly = false);
    // Removes the deepest level, reopening the one above it when it was closed and its
    // search still has entries to come.
    void Pop();
    // Closes the descriptor of level `i`, which nothing will ask for again unless it is
    // reopened.
    void Close(std::size_t i);
    // Removes every level.
    void Clear();
    // The descriptor of level `i`, reopened when it was closed; -1 when that directory is
    // gone or is no longer the one that was listed.
    int Fd(std::size_t i);
    // Opens the directory `name` below `atFd` (following a link when `follow`) for reading,
    // or with `pathOnly` only as a place to search, within the budget: when the process is
    // out of descriptors, closes levels and tries again, and notes a host failure when
    // none is left to close.
    int OpenDirectory(int atFd, const char* name, bool follow, bool pathOnly = false);
    // Opens the file `name` below `atFd` for reading, within the budget like OpenDirectory.
    int OpenFile(int atFd, const char* name);
    // True when a walk level with this identity is on the current path (a mount loop).
    bool OnPath(dev_t dev, ino_t ino) const;
    // Marks the deepest level as a walk level, for the loop guard.
    void MarkListed();
    // The most level descriptors held at once.
    std::size_t Budget() const { return budget_; }
    // Reads ahead with `pool`, whose `descriptors` come out of the budget.
    void UseReadAhead(ReadAhead* pool, std::size_t descriptors);
    // Asks the read-ahead for the subdirectories the walk will enter next, nearest first:
    // those still to come of the deepest level, then of the levels above it.  It tells
    // the pool where the walk is, and takes the pool's lock only when there is something
    // to ask for.
    void RequestAhead();
    // Forgets everything read ahead; what is still to come is asked for again later.
    void DropReadAhead();
    // Gives back what the read-ahead holds, for good: 0 when it held something.
    int GiveBackReadAhead();

    // The directory path of the deepest level as the walker spells it, then room to
    // spare: levels record their length in it.
    std::string specPath;

  private:
    // Closes open levels, shallowest first (never the deepest), until at most `keep` are
    // open.
    void Trim(std::size_t keep);
    // Reopens closed level `i` from the nearest open level above it by host names, the
    // base from the working directory when none is open.
    int ReopenFromAbove(std::size_t i);
    // Reopens closed level `k` below the descriptor `atFd`, checked by device and inode;
    // 0 or -1.
    int Reopen(std::size_t k, int atFd);
    // openat with `flags`, within the budget: when the process is out of descriptors,
    // closes levels and tries again.
    int OpenWithin(int atFd, const char* name, int flags);

    // Lets the read-ahead go of level `level` before its descriptor is closed: with
    // `leaving`, of what was read ahead for it too.  A level whose `pooled` is 0 has
    // nothing in the pool, and the lock is not taken.
    void LetGo(HostLevel* level, bool leaving);

    std::vector<HostLevel*> levels_;
    std::vector<HostLevel*> spare_;  // removed levels, their listings kept for reuse
    ReadAhead* readAhead_ = nullptr; // the pool that reads ahead, if any
    std::size_t openCount_ = 0;      // levels whose descriptor is open
    std::size_t budget_ = 0;         // the most level descriptors held at once
    std::size_t shallowestOpen_ = 0; // no level above this one is open
    std::uint64_t serials_ = 0;      // the serial of the last level pushed
    struct IdentityHash {
        std::size_t operator()(const std::pair<dev_t, ino_t>& id) const {
            return static_cast<std::size_t>(id.second * 0x9E3779B97F4A7C15ull) ^
                   static_cast<std::size_t>(id.first);
        }
    };
    std::unordered_multiset<std::pair<dev_t, ino_t>, IdentityHash> listedIds_;
};

// Answers the program's questions on a POSIX host.
class PosixPlatform final : public Platform {
  public:
    PosixPlatform();
    ~PosixPlatform() override;

    int DriveExists(int driveNumber) override;
    int CurrentDrive() override;
    int GetAttributes(const std::string& path, std::uint8_t& attrib) override;
    int FindFirst(const std::string& spec, FindRecord& record) override;
    int FindNext(FindRecord& record) override;
    int FindDetails(FindRecord& record) override;
    void FindClose(FindRecord& record) override;
    int HostName(FindRecord& record, std::string& name) override;
    int HostDirectory(const std::string& path, std::string& hostPath) override;
    char HostSeparator() override;
    int HostFailure(std::string& reason, HostFailureKind& kind) override;
    void ExpectArchives(const char* const* extensions, std::size_t count,
                        std::size_t firstRead) override;
    void SetReadAhead(long readers) override;
    int GiveBackMemory() override;
    int OnProgramThread() override;
    int OpenArchive(const std::string& path, std::uint64_t& size, bool& absent) override;
    long long ReadArchive(int handle, std::uint64_t offset, void* buffer,
                          std::size_t count) override;
    void CloseArchive(int handle) override;
    int GetKey() override;
    int BreakDownTime(std::uint32_t stamp, bool utc, CalendarTime& out) override;
    const char* GetEnv(const char* name) override;
    int WriteOut(const char* data, std::size_t count, std::string& error,
                 bool& brokenPipe) override;
    void WriteErr(const char* data, std::size_t count) override;
    int OutputIsTerminal() override;
    int ErrorIsTerminal() override;
    int OutputShowsUnicode() override;
    [[noreturn]] void Exit(int code) override;

  private:
    // Resolves the DOS path `path` into `chain`, from the root or the working directory,
    // component by component: 0 when it names a directory (then the deepest level), 1
    // when its last component names a file (its attribute byte in `attrib`), -1 when it
    // names nothing.  With `parentOnly` the last component is left unresolved and
    // returned in `last`.
    static int ResolvePath(LevelChain& chain, const std::string& path, bool parentOnly,
                           std::string& last, std::uint8_t& attrib);
    // The directory that `dirPart` names, as the deepest level of `chain_`: kept when it
    // is the deepest level already, a subdirectory entry of it, or the start directory
    // resolved before; resolved afresh otherwise.  0, or -1 when it cannot be opened.
    int EnterDirectory(std::string_view dirPart);
    // The level a record searches, or null when its search has ended.
    HostLevel* LevelOf(const FindRecord& record);
    // Lists the deepest level of `chain_` as a walk level; 0, or -1 when it presents
    // nothing or is a directory already on the walk's path.
    int ListTop();

    // The directory of the DOS path `path` and its last component; -1 when there is none.
    int OpenParent(const std::string& path, int& dirFd, std::string& hostName);

    // Opens the archive `name` of the directory `dirFd`, as OpenArchive.
    int OpenNamedArchive(int dirFd, const char* name, std::uint64_t& size, bool& absent);

    ReadAhead readAhead_;       // outlives the chains, which let go of it
    bool readAheadSet_ = false; // SetReadAhead has configured the pool
    DirectoryListing taken_;    // a listing taken from the read-ahead, on its way
    LevelChain chain_;
    LevelChain looseChain_;     // the directories of a path off the current one
    std::string nameBuffer_;    // a host name as a C string
    std::string resolvedStart_; // the directory path last resolved by GetAttributes
    bool startKept_ = false;    // chain_ holds it, ready for the search that follows
    // Forgets what was read ahead: before a key is read, nothing read before the answer
    // may be shown after it.
    void DropReadAhead();

    pthread_t programThread_; // the thread that made the platform, which walks and writes
    int outTerminal_ = -2;    // cached answer of OutputIsTerminal
    int errTerminal_ = -2;    // cached answer of ErrorIsTerminal
    int outUnicode_ = -2;     // cached answer of OutputShowsUnicode
};

// Notes that the operation in progress failed for want of what the host could give, with
// the reason (the first noted stands); ClearHostFailure forgets it as an operation begins,
// NotedHostFailure tells it: 0 with the reason and its kind, or -1.  A limit of the
// layer's own is noted by its kind, without a reason (the layer has no texts).
void NoteHostFailure(const char* reason);
void NoteHostFailure(HostFailureKind kind);
void ClearHostFailure();
int NotedHostFailure(std::string& reason, HostFailureKind& kind);

// What a call of the host that failed means.
enum class FailureKind {
    kGone,    // the entry has gone or is something else now: left out
    kRefused, // not ours to read: left out of a walk, an error for an archive to open
    kHost,    // the host failed (a disk, a network share, memory): the run cannot go on
};
// The kind of the error `error` of a call made in (or on) the directory `dirFd`, the one
// rule of every call of the layer.  ENOENT, ENOTDIR, ELOOP (a link where a directory or
// a file was, or a loop), ENXIO, ENODEV and EISDIR are an entry gone; EACCES and EPERM
// refuse it; EINVAL and ESRCH are a process that has just ended on /proc, and the host's
// failure anywhere else; every other error is the host's.
FailureKind SortFailure(int error, int dirFd);
// Notes the error `error` of a call in `dirFd` as a host failure when it is one, keeping
// errno: true then, false for an entry gone or refused.
bool NoteIfHostFailure(int error, int dirFd);

// True when the locale that the C library takes for the character type, from the values
// of LC_ALL, LC_CTYPE and LANG (null when unset; the first one set and not empty
// counts), has UTF-8 as its character set.
bool LocaleIsUtf8(const char* lcAll, const char* lcCtype, const char* lang);

// Splits a DOS path into components; false for a drive other than C:.  `absolute` is
// set when the path starts at the root.
bool SplitHostPath(const std::string& path, std::vector<std::string>& parts, bool& absolute);

// Packs a modification time into DOS date and time words as local time, clamped to
// 1980-01-01 00:00:00 .. 2107-12-31 23:59:58.
void PackDosTime(long long seconds, std::uint16_t& date, std::uint16_t& time);

} // namespace tavorn
