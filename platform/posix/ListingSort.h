// The two sorts of a directory listing's 16-byte records: by host name, the order the
// alias rules take the names in, and by alias, the order a search presents them.
//
// Both sort by the record's inline key, its first 12 bytes (`ListedEntry::key`).  For
// the host-name sort the key holds 12 bytes of the name, those after the bytes every
// name of the run shares; for the alias sort it holds the alias.  A large run takes one
// counting pass per key byte that differs, a small one is sorted by comparisons, and a
// name's later bytes are read from the store only when its key does not decide.
#pragma once

#include "names/WordOps.h"
#include "platform/posix/DirectoryListing.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

namespace tavorn {

// The first 8 and the next 4 bytes of a record's inline key, as numbers that compare as
// the bytes do.
inline std::uint64_t KeyHigh(const ListedEntry& e) {
    return LoadComparableWord(e.key);
}
inline std::uint32_t KeyLow(const ListedEntry& e) {
    return LoadComparableHalf(e.key + 8);
}

// True when the inline key of `a` comes before that of `b`, as bytes.
inline bool KeyLess(const ListedEntry& a, const ListedEntry& b) {
    std::uint64_t ha = KeyHigh(a), hb = KeyHigh(b);
    return ha < hb || (ha == hb && KeyLow(a) < KeyLow(b));
}

// Room for 16-byte records that the passes of one read take in turn: the spare half of
// the host-name sort, then the names in that order for the alias rules, then the spare
// half of the alias sort.  One room, touched once, where three arrays would each be
// fresh memory for the host to map.
class SharedRoom {
  public:
    // The room as `n` records of the trivially copyable type `T` (16 bytes), their
    // contents undefined; it holds until the next call.  Null when the room cannot be
    // had (only on a thread whose growths may fail).
    template <typename T> T* As(std::size_t n) {
        static_assert(sizeof(T) == kRecord && std::is_trivially_copyable<T>::value,
                      "the room holds 16-byte records");
        if (n > room.size()) {
            // Nothing kept: the room is written before it is read.
            room.Release();
            if (room.ResizeForOverwrite(n) != 0)
                return nullptr;
        }
        return reinterpret_cast<T*>(room.data());
    }
    // Gives the memory back when it holds more than `most` records.
    void Shrink(std::size_t most) {
        if (room.size() > most)
            room.Release();
    }

  private:
    // One 16-byte record.
    struct Record {
        alignas(8) unsigned char bytes[16];
    };
    static constexpr std::size_t kRecord = sizeof(Record);
    FallibleArray<Record> room;
};

// Records [begin, end) of a sort by host name, alike in their first `depth` keys' bytes.
struct SortRun {
    std::size_t begin, end, depth;
};

// The scratch the sorts keep from one directory to the next.
struct SortScratch {
    SharedRoom room;
    FallibleArray<SortRun> runs; // the runs of the host-name sort still to sort
};

// How many names ahead a pass in an order the store does not have asks the memory for.
inline constexpr std::size_t kFetchAhead = 16;

// Sorts `n` records by their inline keys as bytes, with `room` as the spare half.  A
// large run takes one counting pass per key byte, least significant first, and none for
// a byte that is alike in every record (a shared prefix, an extension all the names have).
// 0, or -1 with the records as they were when the room cannot be had.
int SortByKey(ListedEntry* records, std::size_t n, SharedRoom& room);

// Sorts `n` records by their host names in `store` as bytes, all of which begin with the
// same `shared` bytes.  The records are sorted by the next 12 bytes of their names, held
// as the inline key; a run of names alike in those by the 12 after them, and so on, which
// reads a name's later bytes only when they decide.  The inline keys are left holding a
// part of the names.  0, or -1 (the order undone) when the room cannot be had.
int SortByHostName(ListedEntry* records, std::size_t n, SortScratch& scratch, const char* store,
                   std::size_t shared);

} // namespace tavorn
