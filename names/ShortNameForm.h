// The per-name part of the 8.3 alias rules: the form of one host name (FormOf), the name
// stripped of leading and trailing dots and blanks, split at its last dot, mapped
// character by character (blanks and dots dropped, small letters upper-cased, those an
// alias cannot hold '_') and cut to eight and three, clean when only the case changed;
// the quick way for names with nothing to strip or replace, and the full rules.  The
// per-directory claims and tails that use it are in ShortNames.cpp, the one file that
// includes this header (its helpers have internal linkage, as they had there).
#pragma once

#include "names/ShortNames.h"
#include "names/Utf8Sequence.h"
#include "names/WordOps.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tavorn {

namespace {

// The characters an alias keeps as they are, besides A-Z and 0-9.
constexpr bool IsKeptPunctuation(unsigned char c) {
    for (const char* k = "!#$%&'()-@^_`{}~"; *k; ++k)
        if (static_cast<unsigned char>(*k) == c)
            return true;
    return false;
}

// The lossy bit of a character code.
constexpr unsigned kLossyBit = 0x80;
// The bit of a character code that says the byte is a capital A-Z.
constexpr unsigned kCapitalBit = 0x100;
// The code of a byte 80h and above, which the caller reads as UTF-8 (never the code of an
// ASCII byte: DEL becomes '_').
constexpr unsigned kNonAscii = 0xFF;

// What each byte of a host name becomes in an alias, in one code: the low seven bits are
// the byte itself, its capital, '_' for a byte that is replaced or 0 for one that is
// dropped (a blank or a dot); bit 7 says that this loses something, bit 8 that the byte
// is a capital.
struct CharCodes {
    std::uint16_t code[256] = {};
    constexpr CharCodes() {
        for (int c = 0; c < 256; ++c) {
            unsigned u = static_cast<unsigned>(c >= 'a' && c <= 'z' ? c - 0x20 : c);
            if (c >= 0x80)
                code[c] = kNonAscii;
            else if (c >= 'A' && c <= 'Z')
                code[c] = static_cast<std::uint16_t>(u | kCapitalBit);
            else if ((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                     IsKeptPunctuation(static_cast<unsigned char>(u)))
                code[c] = static_cast<std::uint16_t>(u);
            else
                code[c] = static_cast<std::uint16_t>((u == ' ' || u == '.' ? 0 : '_') | kLossyBit);
        }
    }
};

constexpr CharCodes kCodes;

// Where the last dot of s[begin, end) is, or `end` when there is none; eight bytes at a
// time, since a name without an extension is read to its start.
inline std::size_t LastDot(const char* s, std::size_t begin, std::size_t end) {
    constexpr std::uint64_t kDots = EveryByte('.');
    std::size_t i = end;
    while (i - begin >= 8) {
        std::uint64_t dots = LoadWord(s + i - 8) ^ kDots;
        if (HasZeroByte(dots))
            return i - 8 + LastMarked(ZeroByteMarks(dots));
        i -= 8;
    }
    // Fewer than eight bytes left in a longer piece: its first eight hold them, and no
    // dot after them.
    if (end - begin >= 8) {
        std::uint64_t dots = LoadWord(s + begin) ^ kDots;
        return HasZeroByte(dots) ? begin + LastMarked(ZeroByteMarks(dots)) : end;
    }
    for (; i > begin; --i)
        if (s[i - 1] == '.')
            return i - 1;
    return end;
}

// The 8.3 form of one name in two words, each piece's bytes in memory order and zero
// past its length.
struct Form {
    std::uint64_t base;
    std::uint64_t dotExt; // the extension with its dot in front (".TXT"); 0 for none
    std::uint8_t baseLength;
    std::uint8_t extLength; // without the dot
    bool lossy;
    bool capitals; // the name has a capital A-Z (or may have)
};

// Maps s[from, to) into bytes `at` onwards of `word` (at most `most` characters, into
// bytes that are zero), dropping blanks and dots; ORs the lossy bit into `lost` on any change
// beyond upper-casing.  A piece that does not fit is cut, which is lossy too, so the scan stops
// there.  The count mapped.
inline std::size_t MapPiece(const char* s, std::size_t size, std::size_t from, std::size_t to,
                            std::uint64_t& word, std::size_t at, std::size_t most, unsigned& lost) {
    std::size_t n = 0;
    unsigned lostHere = 0;
    std::uint64_t mappedBytes = 0; // kept in locals, put together in a register
    for (std::size_t i = from; i < to;) {
        if (n == most) {
            // Whatever is left is cut or dropped.
            lostHere |= kLossyBit;
            break;
        }
        unsigned code = kCodes.code[static_cast<unsigned char>(s[i])];
        if (code == kNonAscii) {
            // A well-formed sequence is one character; any other byte is one too.
            const std::size_t length = Utf8SequenceLength(s + i, size - i);
            i += length != 0 ? length : 1;
            code = '_' | kLossyBit;
        } else {
            ++i;
        }
        lostHere |= code;
        unsigned mapped = code & 0x7F;
        if (mapped == 0)
            continue;
        mappedBytes |= ByteInWord(mapped, at + n);
        ++n;
    }
    word |= mappedBytes;
    lost |= lostHere;
    return n;
}

// Maps the `count` bytes at `p` by their codes alone into bytes `at` to `at + count - 1`
// (at most 7) of `word`, which are zero; the codes ORed together, whose lossy bit says
// that these bytes need the full rules.
inline unsigned MapPlain(const char* p, std::size_t count, std::size_t at, std::uint64_t& word) {
    unsigned all = 0;
    for (std::size_t k = 0; k < count; ++k) {
        unsigned code = kCodes.code[static_cast<unsigned char>(p[k])];
        all |= code;
        word |= ByteInWord(code & 0x7F, at + k);
    }
    return all;
}

// The form of s[begin, end) split at `dot` (`end` for none) by the full rules: each piece
// mapped byte by byte.  `lost` holds the lossy bit when the name was stripped.
void FormOfPieces(const char* s, std::size_t size, std::size_t begin, std::size_t dot,
                  std::size_t end, unsigned lost, Form& form) {
    std::uint64_t base = 0;
    std::uint64_t dotExt = 0;
    std::size_t baseLength = MapPiece(s, size, begin, dot, base, 0, 8, lost);
    std::size_t extLength = 0;
    if (dot < end) {
        extLength = MapPiece(s, size, dot + 1, end, dotExt, 1, 3, lost);
        if (extLength)
            dotExt |= ByteInWord('.', 0);
    }
    if (baseLength == 0) {
        // Nothing left (an empty or all-dots name), or nothing before the extension.
        base = ByteInWord('_', 0);
        baseLength = 1;
        lost = kLossyBit;
    }
    form.base = base;
    form.dotExt = dotExt;
    form.baseLength = static_cast<std::uint8_t>(baseLength);
    form.extLength = static_cast<std::uint8_t>(extLength);
    form.lossy = (lost & kLossyBit) != 0;
    form.capitals = true; // not looked for: a name taken to have some is only checked more
}

// FormOf for the names with something to strip: strip, split, map each piece.
void FormOfInFull(std::string_view name, Form& form) {
    const char* s = name.data();
    const std::size_t size = name.size();
    std::size_t begin = 0;
    std::size_t end = size;
    while (end > begin && (s[end - 1] == '.' || s[end - 1] == ' '))
        --end;
    while (begin < end && (s[begin] == '.' || s[begin] == ' '))
        ++begin;
    unsigned lost = begin != 0 || end != size ? kLossyBit : 0;
    FormOfPieces(s, size, begin, LastDot(s, begin, end), end, lost, form);
}

// The first eight bytes of the last name whose base FormOf mapped the quick way, and
// what they became: names in byte order often begin alike, and the next name that
// begins with the same eight bytes has the same base.
struct LastBase {
    std::uint64_t bytes = 0;
    std::uint64_t base = 0;
    unsigned codes = 0; // their character codes ORed together
    bool valid = false;
};

// The 8.3 form of `name` by rules 1 to 4: stripped, split at the last dot, mapped, cut.
inline void FormOf(std::string_view name, Form& form, LastBase& lastBase) {
    const char* s = name.data();
    const std::size_t size = name.size();
    // Most names have nothing to strip, and the characters an alias holds of their base
    // (eight) and of their extension (three) are all kept as they are or upper-cased.
    // Then those characters are the form, and whatever follows them in either piece is
    // cut or dropped: lossy.
    // A blank and a dot are the only bytes whose code is the lossy bit alone.
    if (size == 0 || kCodes.code[static_cast<unsigned char>(s[0])] == kLossyBit ||
        kCodes.code[static_cast<unsigned char>(s[size - 1])] == kLossyBit)
        return FormOfInFull(name, form);
    // An extension of three is the most common: no search for it.
    std::size_t dot = size > 4 && s[size - 4] == '.' && s[size - 3] != '.' && s[size - 2] != '.'
                          ? size - 4
                          : LastDot(s, 0, size);
    std::size_t baseBytes = dot < 8 ? dot : 8;
    std::uint64_t base = 0;
    unsigned all;
    if (dot < 8) {
        all = MapPlain(s, dot, 0, base);
    } else if (lastBase.valid && LoadWord(s) == lastBase.bytes) {
        base = lastBase.base;
        all = lastBase.codes;
    } else {
        all = MapPlain(s, 8, 0, base); // a count known here: the loop is unrolled
        if ((all & kLossyBit) == 0)
            lastBase = LastBase{LoadWord(s), base, all, true};
    }
    std::size_t extBytes = 0;
    std::uint64_t dotExt = 0;
    if (dot < size) {
        extBytes = size - dot - 1;
        dotExt = ByteInWord('.', 0);
        all |= extBytes < 3 ? MapPlain(s + dot + 1, extBytes, 1, dotExt)
                            : MapPlain(s + dot + 1, 3, 1, dotExt);
    }
    if ((all & kLossyBit) != 0)
        return FormOfPieces(s, size, 0, dot, size, 0, form); // nothing stripped: same dot
    form.base = base;
    form.dotExt = dotExt;
    form.baseLength = static_cast<std::uint8_t>(baseBytes);
    form.extLength = static_cast<std::uint8_t>(extBytes < 3 ? extBytes : 3);
    form.lossy = dot > 8 || extBytes > 3;
    // Only a clean name asks, and then these bytes are the whole name.
    form.capitals = (all & kCapitalBit) != 0;
}

// The extension with its dot, as many characters as an alias holds of it.
std::size_t DotExtLength(const Form& form) {
    return form.extLength ? form.extLength + 1u : 0u;
}

} // namespace

} // namespace tavorn
