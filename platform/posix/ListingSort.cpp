// The two sorts of a listing's records, by host name and by alias.
#include "platform/posix/ListingSort.h"

#include <algorithm>
#include <cstring>

namespace tavorn {

namespace {

// The fewest records sorted by their key bytes rather than by comparisons.
constexpr std::size_t kRadixFrom = 96;

// Puts the first 12 bytes of `name` (of `length`), zero-padded, into the record's
// inline key: two fixed loads and a mask, since names are read where 16 bytes from
// their start can always be loaded.
inline void SetInlineKey(ListedEntry& entry, const char* name, std::size_t length) {
    std::uint64_t low = LoadWord(name), high = LoadWord(name + 8);
    if (length < 8) {
        low &= FirstBytes(length);
        high = 0;
    } else if (length < 16) {
        high &= FirstBytes(length - 8);
    }
    StoreWord(entry.key, low);
    std::memcpy(entry.key + 8, &high, 4);
}

// True when the inline keys of `a` and `b` are the same bytes.
inline bool SameKey(const ListedEntry& a, const ListedEntry& b) {
    return std::memcmp(a.key, b.key, sizeof a.key) == 0;
}

} // namespace

int SortByKey(ListedEntry* records, std::size_t n, SharedRoom& room) {
    if (n < kRadixFrom) {
        std::sort(records, records + n,
                  [](const ListedEntry& a, const ListedEntry& b) { return KeyLess(a, b); });
        return 0;
    }
    constexpr int kWidth = sizeof records->key;
    std::uint64_t headFirst, headDiffer = 0;
    std::uint32_t tailFirst, tailDiffer = 0;
    std::memcpy(&headFirst, records[0].key, 8);
    std::memcpy(&tailFirst, records[0].key + 8, 4);
    for (std::size_t k = 1; k < n; ++k) {
        std::uint64_t head;
        std::uint32_t tail;
        std::memcpy(&head, records[k].key, 8);
        std::memcpy(&tail, records[k].key + 8, 4);
        headDiffer |= head ^ headFirst;
        tailDiffer |= tail ^ tailFirst;
    }
    // The bytes that differ somewhere, in the key's own order.
    unsigned char differ[kWidth];
    std::memcpy(differ, &headDiffer, 8);
    std::memcpy(differ + 8, &tailDiffer, 4);
    ListedEntry* from = records;
    ListedEntry* to = room.As<ListedEntry>(n);
    if (!to)
        return -1;
    for (int j = kWidth - 1; j >= 0; --j) {
        if (!differ[j])
            continue;
        std::size_t start[256] = {};
        for (std::size_t k = 0; k < n; ++k)
            ++start[static_cast<unsigned char>(from[k].key[j])];
        std::size_t sum = 0;
        for (std::size_t& s : start) {
            std::size_t c = s;
            s = sum;
            sum += c;
        }
        for (std::size_t k = 0; k < n; ++k)
            to[start[static_cast<unsigned char>(from[k].key[j])]++] = from[k];
        std::swap(from, to);
    }
    if (from != records)
        std::copy(from, from + n, records);
    return 0;
}

int SortByHostName(ListedEntry* records, std::size_t n, SortScratch& scratch, const char* store,
                   std::size_t shared) {
    constexpr std::size_t kWidth = sizeof records->key;
    FallibleArray<SortRun>& runs = scratch.runs;
    runs.clear();
    if (runs.PushBack(SortRun{0, n, 0}) != 0)
        return -1;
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
            std::sort(first, first + size,
                      [store, rest](const ListedEntry& a, const ListedEntry& b) {
                          std::uint64_t ha = KeyHigh(a), hb = KeyHigh(b);
                          if (ha != hb)
                              return ha < hb;
                          std::uint32_t la = KeyLow(a), lb = KeyLow(b);
                          if (la != lb)
                              return la < lb;
                          // Alike in the key: a name that ended within it is the other one.
                          if (a.key[kWidth - 1] == 0)
                              return false;
                          return std::strcmp(store + a.NameOffset() + rest,
                                             store + b.NameOffset() + rest) < 0;
                      });
            continue;
        }
        if (SortByKey(first, size, scratch.room) != 0)
            return -1;
        for (std::size_t i = 0; i < size;) {
            std::size_t j = i + 1;
            while (j < size && SameKey(first[i], first[j]))
                ++j;
            // Names alike in all the key's bytes, the last one a name byte, go on.
            if (j - i > 1 && first[i].key[kWidth - 1] != 0 &&
                runs.PushBack({run.begin + i, run.begin + j, run.depth + 1}) != 0)
                return -1;
            i = j;
        }
    }
    return 0;
}

} // namespace tavorn
