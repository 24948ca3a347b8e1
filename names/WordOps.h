// Eight bytes at a time: the word operations that the alias rules and the directory
// listing share.  A word holds eight bytes of memory, byte 0 (the lowest address) in its
// lowest bits: the program builds for little-endian hosts only (x86-64 Linux and
// Windows), and the static_assert below stops a build for any other.
//
//   memory       'A'  'B'  'C'  00   00   00   00   00
//   LoadWord     0x0000000000434241          ByteOfWord(w, 1) == 'B'
//   ZeroByteMarks                 0x8080808080000000   (bytes 3 to 7 are zero)
//   FirstMarked 3, LastMarked 7; FirstZeroByte(w) == 3
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavorn {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the word operations take byte 0 of a word to be its lowest byte");

// Eight copies of the byte 01h, and of the byte 80h.
constexpr std::uint64_t kEveryByteOne = 0x0101010101010101ull;
constexpr std::uint64_t kEveryByteHigh = 0x8080808080808080ull;

// The word whose eight bytes are all `byte`.
constexpr std::uint64_t EveryByte(unsigned char byte) {
    return byte * kEveryByteOne;
}

// The eight bytes at `p` as one word.
inline std::uint64_t LoadWord(const char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// Stores `word` as the eight bytes at `p`.
inline void StoreWord(char* p, std::uint64_t word) {
    std::memcpy(p, &word, sizeof word);
}

// The eight bytes at `p` as a number that compares as the bytes do (byte 0 the most
// significant).
inline std::uint64_t LoadComparableWord(const char* p) {
    return __builtin_bswap64(LoadWord(p));
}

// The four bytes at `p` as a number that compares as the bytes do.
inline std::uint32_t LoadComparableHalf(const char* p) {
    std::uint32_t half;
    std::memcpy(&half, p, sizeof half);
    return __builtin_bswap32(half);
}

// The word whose byte `k` (0 to 7) is `value` (below 100h), the others zero.
constexpr std::uint64_t ByteInWord(std::uint64_t value, std::size_t k) {
    return value << (8 * k);
}

// Byte `k` (0 to 7) of `word`.
constexpr unsigned ByteOfWord(std::uint64_t word, std::size_t k) {
    return static_cast<unsigned>(word >> (8 * k)) & 0xFF;
}

// The mask of bytes 0 to `n` - 1 of a word, `n` from 0 to 8.
constexpr std::uint64_t FirstBytes(std::size_t n) {
    return n >= 8 ? ~std::uint64_t(0) : (std::uint64_t(1) << (8 * n)) - 1;
}

// The high bit (80h) of each byte of `word` that is zero, and no other bit.
constexpr std::uint64_t ZeroByteMarks(std::uint64_t word) {
    constexpr std::uint64_t kLows = ~kEveryByteHigh;
    return ~(((word & kLows) + kLows) | word | kLows);
}

// True when one of the eight bytes of `word` is zero.
constexpr bool HasZeroByte(std::uint64_t word) {
    // The borrow of a zero byte may mark the byte above it too, but never marks a byte
    // when none is zero: enough for a yes or no, in one instruction fewer.
    return ((word - kEveryByteOne) & ~word & kEveryByteHigh) != 0;
}

// Where the first (lowest) byte that `marks` marks lies, 0 to 7; `marks` is not zero.
inline std::size_t FirstMarked(std::uint64_t marks) {
    return static_cast<std::size_t>(__builtin_ctzll(marks)) / 8;
}

// Where the last (highest) byte that `marks` marks lies, 0 to 7; `marks` is not zero.
inline std::size_t LastMarked(std::uint64_t marks) {
    return static_cast<std::size_t>(63 - __builtin_clzll(marks)) / 8;
}

// Where the first zero byte of `word` lies, 0 to 7; `word` holds one.
inline std::size_t FirstZeroByte(std::uint64_t word) {
    // The quick test's marks may be wrong above the first zero byte, never at or below it.
    return FirstMarked((word - kEveryByteOne) & ~word & kEveryByteHigh);
}

// Bytes 0 to `length` - 1 of `first` (`length` from 0 to 8; its bytes from `length` on
// are zero) followed by the bytes of `second`, as 16 bytes in two words: `low` holds
// bytes 0 to 7, `high` bytes 8 to 15.  The last `length` bytes of `second` do not fit and
// are dropped.
inline void JoinWords(std::uint64_t first, std::size_t length, std::uint64_t second,
                      std::uint64_t& low, std::uint64_t& high) {
    if (length == 0) {
        low = second; // a shift by 64 below would be undefined
        high = 0;
    } else if (length < 8) {
        low = first | second << (8 * length);
        high = second >> (64 - 8 * length);
    } else {
        low = first;
        high = second;
    }
}

} // namespace tavorn
