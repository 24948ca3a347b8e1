// One input of the LZMA decoder's fuzz target, and of its replay: byte 0 picks LZMA
// (bit 0 clear) or LZMA2, the coder's properties follow (5 bytes or 1), then the unpacked
// size (3 bytes, little-endian), then the packed stream.
#pragma once

#include "archive/LzmaDecoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavorn::fuzz {

// The most the fuzz target lets a stream unpack to.
inline constexpr std::uint64_t kLzmaFuzzBound = 1 << 20;

// The parts of one input.
struct LzmaFuzzInput {
    bool lzma2 = false;
    const unsigned char* properties = nullptr;
    std::size_t propertiesSize = 0;
    std::uint64_t unpackSize = 0;
    const unsigned char* packed = nullptr;
    std::size_t packedSize = 0;
};

// Splits `size` bytes at `data` into `input`; false when too short.
inline bool SplitLzmaInput(const unsigned char* data, std::size_t size, LzmaFuzzInput& input) {
    if (size < 1)
        return false;
    input.lzma2 = (data[0] & 1) != 0;
    input.propertiesSize = input.lzma2 ? 1 : 5;
    if (size < 1 + input.propertiesSize + 3)
        return false;
    input.properties = data + 1;
    const unsigned char* at = data + 1 + input.propertiesSize;
    input.unpackSize = at[0] | (at[1] << 8) | (static_cast<std::uint64_t>(at[2]) << 16);
    input.packed = at + 3;
    input.packedSize = size - (1 + input.propertiesSize + 3);
    return true;
}

// Decodes `input` with our decoder into `out`: its result.
inline int DecodeLzmaInput(const LzmaFuzzInput& input, std::vector<unsigned char>& out) {
    MemoryInput in(input.packed, input.packedSize);
    return input.lzma2 ? DecodeLzma2(input.properties, input.propertiesSize, in, input.unpackSize,
                                     kLzmaFuzzBound, out)
                       : DecodeLzma(input.properties, input.propertiesSize, in, input.unpackSize,
                                    kLzmaFuzzBound, out);
}

} // namespace tavorn::fuzz
