// One directory as the POSIX layer holds it: a compact listing of the entries it presents
// (a 16-byte record each and one store of names), the reads that make it, whole or in
// two halves, and the host rules a typed name is matched by.
#pragma once

#include "names/FallibleArray.h"
#include "platform/Platform.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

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

// The flags of an openat of a directory: for reading, or with `pathOnly` only as a place
// to search (-1 where the host has no such open); through a link only with `follow`.  One
// rule for the walk and the readers beside it: the same listing depends on it.
int DirectoryOpenFlags(bool follow, bool pathOnly);

// A subdirectory read beside the walk: the directory `name` below `parentFd` opened as the
// walk opens a subdirectory (never through a link), its status taken and only a directory
// of `parentDev` read (a file system mounted there is the walk's to decide on), read and
// finished with `scratch`.  0 with `fd` open, `st` its status and `listing` read; -1 with
// nothing open and `listing` empty (refused, gone, another device, or the memory or the
// readers' share of it ran short: the walk does it then).  `began` is the monotonic time
// just before its open.
int ReadSubdirectory(int parentFd, const char* name, dev_t parentDev, ListingScratch& scratch,
                     DirectoryListing& listing, int& fd, struct stat& st, std::uint64_t& began);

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

} // namespace tavorn
