// RAR 5 variable-length integers and RAR 1.5-4 encoded Unicode names.
//
// An encoded name (it follows the zero byte that ends the code-page name N):
//   0  1  high byte H, the upper half of the units that take one byte below
//   then groups: a flag byte, four two-bit codes from its top down, each with its bytes:
//     0  one byte b: the unit b
//     1  one byte b: the unit H * 256 + b
//     2  two bytes: the unit, low byte first
//     3  a length byte L: below 80h, the L + 2 units N[i] from the current position i;
//        from 80h on, a correction byte C and the (L & 7Fh) + 2 units
//        H * 256 + (N[i] + C) mod 256
// The units are UTF-16.
#include "archive/RarFields.h"

#include "output/Utf8.h"

namespace tavorn {

namespace {

// Collects UTF-16 units into UTF-8: a pair of surrogates makes one character, a lone
// surrogate is shown as '?', a zero unit ends the name.
class Utf16Collector {
  public:
    explicit Utf16Collector(std::string& out) : text(out) {}
    // Adds one unit; false once the name has ended.
    bool Add(std::uint32_t unit) {
        if (ended)
            return false;
        if (pending != 0) {
            std::uint32_t high = pending;
            pending = 0;
            if (unit >= 0xDC00 && unit <= 0xDFFF) {
                AppendUtf8(text, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
                return true;
            }
            text += '?';
        }
        if (unit == 0) {
            ended = true;
            return false;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF)
            pending = unit;
        else if (unit >= 0xDC00 && unit <= 0xDFFF)
            text += '?';
        else
            AppendUtf8(text, unit);
        return true;
    }
    // Ends the name: a high surrogate still waiting for its pair is shown as '?'.
    void Finish() {
        if (pending != 0)
            text += '?';
        pending = 0;
    }

  private:
    std::string& text;
    std::uint32_t pending = 0;
    bool ended = false;
};

} // namespace

int ReadVint(const unsigned char* bytes, std::size_t count, std::uint64_t& value,
             std::size_t& length) {
    value = 0;
    for (std::size_t i = 0; i < count && i < kLongestVint; ++i) {
        std::uint64_t bits = bytes[i] & 0x7Fu;
        // The tenth byte holds the 64th bit alone.
        if (i == kLongestVint - 1 && bits > 1)
            return -1;
        value |= bits << (7 * i);
        if ((bytes[i] & 0x80) == 0) {
            length = i + 1;
            return 0;
        }
    }
    return -1;
}

void DecodeRarUnicodeName(const unsigned char* oem, std::size_t oemCount,
                          const unsigned char* encoded, std::size_t encodedCount,
                          std::string& name) {
    name.clear();
    if (encodedCount == 0)
        return;
    Utf16Collector units(name);
    std::uint32_t high = encoded[0];
    std::size_t at = 1;   // the next encoded byte
    std::size_t done = 0; // the units decoded so far: the position in `oem`
    unsigned int flags = 0;
    int flagBits = 0;
    bool going = true;
    while (going && at < encodedCount) {
        if (flagBits == 0) {
            flags = encoded[at++];
            flagBits = 8;
            if (at >= encodedCount)
                break;
        }
        switch ((flags >> 6) & 3) {
        case 0:
            going = units.Add(encoded[at++]);
            ++done;
            break;
        case 1:
            going = units.Add((high << 8) + encoded[at++]);
            ++done;
            break;
        case 2:
            if (encodedCount - at < 2) {
                going = false;
                break;
            }
            going = units.Add(encoded[at] | (encoded[at + 1] << 8));
            at += 2;
            ++done;
            break;
        default: {
            unsigned int length = encoded[at++];
            unsigned int correction = 0;
            bool corrected = (length & 0x80) != 0;
            if (corrected) {
                if (at >= encodedCount) {
                    going = false;
                    break;
                }
                correction = encoded[at++];
                length &= 0x7F;
            }
            for (length += 2; length > 0 && going; --length) {
                if (done >= oemCount) {
                    going = false; // the run points past the code-page name
                    break;
                }
                std::uint32_t unit = oem[done];
                if (corrected)
                    unit = ((unit + correction) & 0xFF) + (high << 8);
                going = units.Add(unit);
                ++done;
            }
            break;
        }
        }
        flags <<= 2;
        flagBits -= 2;
    }
    units.Finish();
}

} // namespace tavorn
