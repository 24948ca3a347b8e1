// The LZMA and LZMA2 decoders that unpack an encoded 7z header: written from the LZMA
// specification (the range decoder, literals, matches, repeated distances) and from the
// LZMA2 chunk format, for one whole output held in memory.  The output is its own
// dictionary, so that no dictionary size a stream claims is ever allocated: what is held
// is what was decoded, at most the bound the caller gives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavorn {

// The packed bytes a decoder reads, one buffer at a time, with a count of those taken.
class PackedInput {
  public:
    virtual ~PackedInput();
    // The next byte, or -1 when the input (or the limit set on it) has ended.
    int Next() {
        if (taken >= limit || (at == end && (Refill() != 0 || at == end)))
            return -1;
        ++taken;
        return *at++;
    }
    // The bytes taken so far.
    std::uint64_t Taken() const { return taken; }
    // Lets Next give no more than `count` bytes past those taken so far.
    void LimitTo(std::uint64_t count) { limit = taken + count; }
    // Lifts the limit.
    void Unlimit() { limit = UINT64_MAX; }

  protected:
    // Makes [at, end) hold the next bytes; -1 when there are none.
    virtual int Refill() = 0;

    const unsigned char* at = nullptr;
    const unsigned char* end = nullptr;

  private:
    std::uint64_t taken = 0;
    std::uint64_t limit = UINT64_MAX;
};

// Packed bytes held in memory.
class MemoryInput : public PackedInput {
  public:
    MemoryInput(const unsigned char* bytes, std::size_t count);

  protected:
    // There is nothing after the bytes given.
    int Refill() override { return -1; }
};

// Decodes an LZMA stream with the 5 property bytes of a 7z coder (lc, lp and pb in one
// byte, the dictionary size) into `out`, exactly `unpackSize` bytes; an end marker may
// end it there.  -1 when the properties or the stream are damaged, the input ends first,
// or `unpackSize` passes `bound`.
int DecodeLzma(const unsigned char* properties, std::size_t propertiesSize, PackedInput& in,
               std::uint64_t unpackSize, std::uint64_t bound, std::vector<unsigned char>& out);

// Decodes an LZMA2 stream with the 1 property byte of a 7z coder (the dictionary size)
// into `out`, exactly `unpackSize` bytes: its chunks up to the end byte, or up to that
// size.  -1 as for DecodeLzma, and for chunks out of order (no dictionary reset first, an
// LZMA chunk before any properties) or whose packed size their data does not fill.
int DecodeLzma2(const unsigned char* properties, std::size_t propertiesSize, PackedInput& in,
                std::uint64_t unpackSize, std::uint64_t bound, std::vector<unsigned char>& out);

} // namespace tavorn
