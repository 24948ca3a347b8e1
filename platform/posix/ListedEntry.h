// The records a listing is made of: a fixed 16-byte record per entry (ListedEntry) and one
// store of host names (NameStore), shared by the listing and its sorts.
#pragma once

#include "names/FallibleArray.h"
#include "platform/Platform.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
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

} // namespace tavorn
