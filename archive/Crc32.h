// The CRC-32 of ZIP and ARJ (polynomial EDB88320h, reflected, all ones in and out).
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavorn {

// The CRC-32 of `count` bytes at `bytes`.
std::uint32_t Crc32(const unsigned char* bytes, std::size_t count);

} // namespace tavorn
