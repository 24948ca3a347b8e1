// The LZMA and LZMA2 decoders.
//
// LZMA properties (7z coder 030101, 5 bytes):
//   0  1  (pb * 5 + lp) * 9 + lc      lc 0-8, lp 0-4, pb 0-4
//   1  4  dictionary size             below 4 KiB taken as 4 KiB
// LZMA2 properties (7z coder 21, 1 byte): the dictionary size, 0-40: (2 | (b & 1)) <<
//   (b / 2 + 11), 40 meaning 4 GiB - 1.
// LZMA2 chunks, each opened by a control byte (sizes big-endian, stored less one):
//   00                      the end of the stream
//   01 UU UU data           uncompressed, the dictionary reset first
//   02 UU UU data           uncompressed, the dictionary kept
//   1rruuuuu UU UU PP PP [S] LZMA: unpacked size uuuuu:UUUU + 1, packed size PPPP + 1;
//                           rr 0 nothing reset, 1 the state reset, 2 the state reset and
//                           new properties S (lc, lp, pb as above, lc + lp at most 4),
//                           3 all that and the dictionary reset; the range decoder
//                           starts anew in every LZMA chunk, and ends with its data.
// The first chunk resets the dictionary, and an LZMA chunk comes after properties.
#include "archive/LzmaDecoder.h"

#include <algorithm>
#include <cstring>

namespace tavorn {

PackedInput::~PackedInput() = default;

MemoryInput::MemoryInput(const unsigned char* bytes, std::size_t count) {
    at = bytes;
    end = bytes + count;
}

namespace {

constexpr int kProbabilityBits = 11;
constexpr std::uint16_t kProbabilityStart = 1 << (kProbabilityBits - 1);
constexpr int kMoveBits = 5;
constexpr std::uint32_t kTopValue = 1u << 24;
constexpr unsigned kStates = 12;
constexpr unsigned kPositionBitsMost = 4;
constexpr unsigned kEndPositionModel = 14;
constexpr unsigned kFullDistances = 1 << (kEndPositionModel >> 1);
constexpr unsigned kAlignBits = 4;
constexpr unsigned kLengthToPositionStates = 4;
constexpr unsigned kMatchLeast = 2;
constexpr std::uint32_t kSmallestDictionary = 1 << 12;

// The range decoder over one input: -1 from a step once the input ended or lied.
class RangeDecoder {
  public:
    // Starts on `input`: a zero byte, then the code in four bytes; -1 when damaged.
    int Start(PackedInput& input) {
        in = &input;
        failed = false;
        range = 0xFFFFFFFFu;
        code = 0;
        if (in->Next() != 0)
            return -1;
        for (int i = 0; i < 4; ++i)
            code = (code << 8) | Byte();
        if (failed || code == range)
            return -1;
        return 0;
    }
    // One bit by the probability at `p`, which it adapts.
    unsigned Bit(std::uint16_t& p) {
        const std::uint32_t bound = (range >> kProbabilityBits) * p;
        unsigned bit;
        if (code < bound) {
            p = static_cast<std::uint16_t>(p + (((1u << kProbabilityBits) - p) >> kMoveBits));
            range = bound;
            bit = 0;
        } else {
            p = static_cast<std::uint16_t>(p - (p >> kMoveBits));
            code -= bound;
            range -= bound;
            bit = 1;
        }
        Normalize();
        return bit;
    }
    // `count` bits of equal probability, the first the highest.
    std::uint32_t DirectBits(unsigned count) {
        std::uint32_t result = 0;
        while (count-- > 0) {
            range >>= 1;
            code -= range;
            const std::uint32_t t = 0u - (code >> 31);
            code += range & t;
            if (code == range)
                failed = true;
            Normalize();
            result = (result << 1) + (t + 1);
        }
        return result;
    }
    // A symbol of `bits` bits through the tree of probabilities at `probs`.
    unsigned Tree(std::uint16_t* probs, unsigned bits) {
        unsigned m = 1;
        for (unsigned i = 0; i < bits; ++i)
            m = (m << 1) + Bit(probs[m]);
        return m - (1u << bits);
    }
    // A symbol of `bits` bits through the tree at `probs`, the lowest bit first.
    unsigned ReverseTree(std::uint16_t* probs, unsigned bits) {
        unsigned m = 1, symbol = 0;
        for (unsigned i = 0; i < bits; ++i) {
            const unsigned bit = Bit(probs[m]);
            m = (m << 1) + bit;
            symbol |= bit << i;
        }
        return symbol;
    }
    // True when the stream ended cleanly: nothing left in the code.
    bool Finished() const { return code == 0; }
    // True when the input ended before the stream or the stream lied.
    bool Failed() const { return failed; }

  private:
    // The next input byte; 0 and the failure noted when the input has ended.
    std::uint32_t Byte() {
        const int c = in->Next();
        if (c < 0) {
            failed = true;
            return 0;
        }
        return static_cast<std::uint32_t>(c);
    }
    // Keeps the range above 2^24 by shifting in the next byte.
    void Normalize() {
        if (range < kTopValue) {
            range <<= 8;
            code = (code << 8) | Byte();
        }
    }

    PackedInput* in = nullptr;
    std::uint32_t range = 0;
    std::uint32_t code = 0;
    bool failed = false;
};

// The probabilities of one length coder.
struct LengthCoder {
    std::uint16_t choice;
    std::uint16_t choice2;
    std::uint16_t low[1 << kPositionBitsMost][1 << 3];
    std::uint16_t mid[1 << kPositionBitsMost][1 << 3];
    std::uint16_t high[1 << 8];

    // Sets every probability to its start.
    void Reset() {
        choice = choice2 = kProbabilityStart;
        std::fill(&low[0][0], &low[0][0] + sizeof low / sizeof low[0][0], kProbabilityStart);
        std::fill(&mid[0][0], &mid[0][0] + sizeof mid / sizeof mid[0][0], kProbabilityStart);
        std::fill(high, high + sizeof high / sizeof high[0], kProbabilityStart);
    }
    // A match length less kMatchLeast: 0-7 low, 8-15 mid, 16-271 high.
    unsigned Decode(RangeDecoder& rc, unsigned positionState) {
        if (rc.Bit(choice) == 0)
            return rc.Tree(low[positionState], 3);
        if (rc.Bit(choice2) == 0)
            return 8 + rc.Tree(mid[positionState], 3);
        return 16 + rc.Tree(high, 8);
    }
};

// The LZMA decoder's model and state, kept from one LZMA2 chunk to the next.
class LzmaModel {
  public:
    // Takes lc, lp and pb from their byte; -1 when out of range (or lc + lp above
    // `mostLcLp`).
    int SetProperties(unsigned byte, unsigned mostLcLp) {
        if (byte >= 9 * 5 * 5)
            return -1;
        lc = byte % 9;
        byte /= 9;
        lp = byte % 5;
        pb = byte / 5;
        if (lc + lp > mostLcLp)
            return -1;
        literals.assign(static_cast<std::size_t>(0x300) << (lc + lp), kProbabilityStart);
        return 0;
    }
    // Sets every probability to its start and the state and distances to zero.
    void ResetState() {
        std::fill(literals.begin(), literals.end(), kProbabilityStart);
        for (auto* table : {&isMatch[0][0], &isRep0Long[0][0]})
            std::fill(table, table + kStates * (1 << kPositionBitsMost), kProbabilityStart);
        for (auto* row : {isRep, isRepG0, isRepG1, isRepG2})
            std::fill(row, row + kStates, kProbabilityStart);
        std::fill(&positionSlot[0][0], &positionSlot[0][0] + kLengthToPositionStates * 64,
                  kProbabilityStart);
        std::fill(positionCoders, positionCoders + sizeof positionCoders / 2, kProbabilityStart);
        std::fill(align, align + sizeof align / 2, kProbabilityStart);
        lengths.Reset();
        repLengths.Reset();
        state = 0;
        rep0 = rep1 = rep2 = rep3 = 0;
    }
    // Decodes until `out` holds `target` bytes (the dictionary begins at `dictionaryStart`
    // and holds at most `dictionarySize`); 1 when an end marker came first (before any
    // byte of `target` was missing only if `target` was reached), 0 when `target` was
    // reached, -1 when the stream is damaged.
    int Decode(RangeDecoder& rc, std::vector<unsigned char>& out, std::size_t dictionaryStart,
               std::uint64_t dictionarySize, std::size_t target);

  private:
    // The distance of a match of `length` (less kMatchLeast).
    std::uint32_t DecodeDistance(RangeDecoder& rc, unsigned length);

    unsigned lc = 0, lp = 0, pb = 0;
    std::vector<std::uint16_t> literals;
    std::uint16_t isMatch[kStates][1 << kPositionBitsMost];
    std::uint16_t isRep[kStates], isRepG0[kStates], isRepG1[kStates], isRepG2[kStates];
    std::uint16_t isRep0Long[kStates][1 << kPositionBitsMost];
    std::uint16_t positionSlot[kLengthToPositionStates][1 << 6];
    std::uint16_t positionCoders[1 + kFullDistances - kEndPositionModel];
    std::uint16_t align[1 << kAlignBits];
    LengthCoder lengths, repLengths;
    unsigned state = 0;
    std::uint32_t rep0 = 0, rep1 = 0, rep2 = 0, rep3 = 0;
};

std::uint32_t LzmaModel::DecodeDistance(RangeDecoder& rc, unsigned length) {
    const unsigned lengthState = std::min(length, kLengthToPositionStates - 1);
    const unsigned slot = rc.Tree(positionSlot[lengthState], 6);
    if (slot < 4)
        return slot;
    const unsigned directBits = (slot >> 1) - 1;
    std::uint32_t distance = (2 | (slot & 1)) << directBits;
    if (slot < kEndPositionModel)
        return distance + rc.ReverseTree(positionCoders + distance - slot, directBits);
    distance += rc.DirectBits(directBits - kAlignBits) << kAlignBits;
    return distance + rc.ReverseTree(align, kAlignBits);
}

int LzmaModel::Decode(RangeDecoder& rc, std::vector<unsigned char>& out,
                      std::size_t dictionaryStart, std::uint64_t dictionarySize,
                      std::size_t target) {
    const unsigned positionMask = (1u << pb) - 1;
    const unsigned literalMask = (1u << lp) - 1;
    while (out.size() < target) {
        if (rc.Failed())
            return -1;
        // Positions count from the dictionary's start, as the encoder counted them.
        const std::size_t position = out.size() - dictionaryStart;
        const unsigned positionState = static_cast<unsigned>(position) & positionMask;
        if (rc.Bit(isMatch[state][positionState]) == 0) {
            const unsigned previous = position > 0 ? out.back() : 0;
            std::uint16_t* probs =
                literals.data() + 0x300 * (((static_cast<unsigned>(position) & literalMask) << lc) +
                                           (previous >> (8 - lc)));
            unsigned symbol = 1;
            if (state >= 7) {
                // After a match the literal is coded against the byte the match would give.
                if (rep0 >= position)
                    return -1;
                unsigned matchByte = out[out.size() - rep0 - 1];
                while (symbol < 0x100) {
                    const unsigned matchBit = (matchByte >> 7) & 1;
                    matchByte <<= 1;
                    const unsigned bit = rc.Bit(probs[((1 + matchBit) << 8) + symbol]);
                    symbol = (symbol << 1) | bit;
                    if (matchBit != bit)
                        break;
                }
            }
            while (symbol < 0x100)
                symbol = (symbol << 1) | rc.Bit(probs[symbol]);
            out.push_back(static_cast<unsigned char>(symbol));
            state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
            continue;
        }
        unsigned length;
        if (rc.Bit(isRep[state]) != 0) {
            if (position == 0)
                return -1; // nothing to repeat yet
            if (rc.Bit(isRepG0[state]) == 0) {
                if (rc.Bit(isRep0Long[state][positionState]) == 0) {
                    if (rep0 >= position)
                        return -1;
                    state = state < 7 ? 9 : 11;
                    const unsigned char b = out[out.size() - rep0 - 1];
                    out.push_back(b);
                    continue;
                }
            } else {
                std::uint32_t distance;
                if (rc.Bit(isRepG1[state]) == 0) {
                    distance = rep1;
                } else {
                    if (rc.Bit(isRepG2[state]) == 0) {
                        distance = rep2;
                    } else {
                        distance = rep3;
                        rep3 = rep2;
                    }
                    rep2 = rep1;
                }
                rep1 = rep0;
                rep0 = distance;
            }
            length = repLengths.Decode(rc, positionState);
            state = state < 7 ? 8 : 11;
        } else {
            rep3 = rep2;
            rep2 = rep1;
            rep1 = rep0;
            length = lengths.Decode(rc, positionState);
            state = state < 7 ? 7 : 10;
            rep0 = DecodeDistance(rc, length);
            if (rep0 == 0xFFFFFFFFu)
                return rc.Finished() && !rc.Failed() ? 1 : -1; // the end marker
        }
        if (rc.Failed() || rep0 >= position || rep0 >= dictionarySize)
            return -1;
        length += kMatchLeast;
        // A match never runs past the size the stream was said to have.
        if (length > target - out.size())
            return -1;
        for (std::size_t from = out.size() - rep0 - 1; length > 0; --length, ++from) {
            const unsigned char b = out[from];
            out.push_back(b);
        }
    }
    return rc.Failed() ? -1 : 0;
}

// Empties `out` and reserves a first step of room for `unpackSize` bytes: the rest is taken
// as bytes come, never more than were decoded.
void ReserveOutput(std::vector<unsigned char>& out, std::uint64_t unpackSize) {
    out.clear();
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(unpackSize, 1 << 20)));
}

} // namespace

int DecodeLzma(const unsigned char* properties, std::size_t propertiesSize, PackedInput& in,
               std::uint64_t unpackSize, std::uint64_t bound, std::vector<unsigned char>& out) {
    if (propertiesSize != 5 || unpackSize > bound)
        return -1;
    LzmaModel model;
    if (model.SetProperties(properties[0], 8 + 4) != 0)
        return -1;
    std::uint32_t dictionarySize = static_cast<std::uint32_t>(properties[1]) |
                                   (static_cast<std::uint32_t>(properties[2]) << 8) |
                                   (static_cast<std::uint32_t>(properties[3]) << 16) |
                                   (static_cast<std::uint32_t>(properties[4]) << 24);
    dictionarySize = std::max(dictionarySize, kSmallestDictionary);
    model.ResetState();
    RangeDecoder rc;
    if (rc.Start(in) != 0)
        return -1;
    ReserveOutput(out, unpackSize);
    const int result =
        model.Decode(rc, out, 0, dictionarySize, static_cast<std::size_t>(unpackSize));
    // The stream may end at its size with an end marker or without one.
    if (result < 0 || out.size() != unpackSize)
        return -1;
    return 0;
}

int DecodeLzma2(const unsigned char* properties, std::size_t propertiesSize, PackedInput& in,
                std::uint64_t unpackSize, std::uint64_t bound, std::vector<unsigned char>& out) {
    if (propertiesSize != 1 || properties[0] > 40 || unpackSize > bound)
        return -1;
    const std::uint64_t dictionarySize = properties[0] == 40
                                             ? 0xFFFFFFFFull
                                             : static_cast<std::uint64_t>(2 | (properties[0] & 1))
                                                   << (properties[0] / 2 + 11);
    ReserveOutput(out, unpackSize);
    LzmaModel model;
    RangeDecoder rc;
    bool needDictionaryReset = true, needProperties = true;
    std::size_t dictionaryStart = 0;
    while (out.size() < unpackSize) {
        const int control = in.Next();
        if (control <= 0)
            return -1; // the end (or the end of the input) before the size
        int high = 0, low = 0;
        if ((high = in.Next()) < 0 || (low = in.Next()) < 0)
            return -1;
        std::uint64_t chunkSize = ((static_cast<std::uint64_t>(high) << 8) | low) + 1;
        if (control == 1 || control == 2) {
            if (control == 1) {
                dictionaryStart = out.size();
                needDictionaryReset = false;
            } else if (needDictionaryReset) {
                return -1;
            }
            if (chunkSize > unpackSize - out.size())
                return -1;
            for (; chunkSize > 0; --chunkSize) {
                const int c = in.Next();
                if (c < 0)
                    return -1;
                out.push_back(static_cast<unsigned char>(c));
            }
            continue;
        }
        if (control < 0x80)
            return -1;
        chunkSize += static_cast<std::uint64_t>(control & 0x1F) << 16;
        int packedHigh = 0, packedLow = 0;
        if ((packedHigh = in.Next()) < 0 || (packedLow = in.Next()) < 0)
            return -1;
        const std::uint64_t packedSize =
            ((static_cast<std::uint64_t>(packedHigh) << 8) | packedLow) + 1;
        const unsigned reset = (control >> 5) & 3;
        if (reset == 3) {
            dictionaryStart = out.size();
            needDictionaryReset = false;
        } else if (needDictionaryReset) {
            return -1;
        }
        if (reset >= 2) {
            const int byte = in.Next();
            if (byte < 0 || model.SetProperties(static_cast<unsigned>(byte), 4) != 0)
                return -1;
            needProperties = false;
        } else if (needProperties) {
            return -1;
        }
        if (reset >= 1)
            model.ResetState();
        if (chunkSize > unpackSize - out.size())
            return -1;
        // The chunk's range decoder reads its packed bytes and no others, all of them.
        const std::uint64_t chunkStart = in.Taken();
        in.LimitTo(packedSize);
        const int result = rc.Start(in) != 0
                               ? -1
                               : model.Decode(rc, out, dictionaryStart, dictionarySize,
                                              out.size() + static_cast<std::size_t>(chunkSize));
        in.Unlimit();
        if (result != 0 || !rc.Finished() || in.Taken() - chunkStart != packedSize)
            return -1;
    }
    return 0;
}

} // namespace tavorn
