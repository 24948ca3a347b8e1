// The field codings of RAR headers: the variable-length integers of RAR 5 and the
// encoded Unicode names of RAR 1.5-4.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tavorn {

// The longest variable-length integer: ten bytes of seven bits hold 64.
inline constexpr std::size_t kLongestVint = 10;

// Reads the variable-length integer at `bytes` (at most `count` of them): seven bits a
// byte, lowest first, the top bit set in every byte but the last.  Sets `value` and
// `length` (the bytes it took); -1 when it does not end within `count` bytes or
// within ten, or does not fit in 64 bits.
int ReadVint(const unsigned char* bytes, std::size_t count, std::uint64_t& value,
             std::size_t& length);

// Decodes a RAR 1.5-4 Unicode name into UTF-8 in `name`: `encoded` is what follows
// the zero byte behind the name in the archive's code page, `oem`, whose bytes the
// encoding refers to.  A decoding that runs out of either ends the name there.
void DecodeRarUnicodeName(const unsigned char* oem, std::size_t oemCount,
                          const unsigned char* encoded, std::size_t encodedCount,
                          std::string& name);

} // namespace tavorn
