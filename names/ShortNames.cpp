// The FAT short-name rules: strip, split at the last dot, map characters, cut to 8.3,
// then give clean names their own alias and every other name a numeric tail.
//
// A directory read assigns aliases for every entry, so the work is done in fixed
// buffers and two open-addressing tables kept from one call to the next: nothing is
// allocated per name.
#include "names/ShortNames.h"

#include "names/FileNameRules.h"

#include <cstring>

namespace tavorn {

namespace {

// The characters an alias keeps as they are, besides A-Z and 0-9.
bool IsKeptPunctuation(unsigned char c) { return std::strchr("!#$%&'()-@^_`{}~", c) && c; }

// What a byte of a host name becomes in an alias: itself, its capital, 0 for a byte that
// is dropped (a blank or a dot), '_' for one that is replaced; bytes 80h and above are
// handled as UTF-8 by the caller.
struct CharMap {
    unsigned char to[128];
    CharMap() {
        for (int c = 0; c < 128; ++c) {
            unsigned char u = static_cast<unsigned char>(AsciiUpperChar(static_cast<char>(c)));
            if ((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || IsKeptPunctuation(u))
                to[c] = u;
            else if (u == ' ' || u == '.')
                to[c] = 0;
            else
                to[c] = '_';
        }
    }
};

const CharMap& Map() {
    static const CharMap map;
    return map;
}

// Length of the well-formed UTF-8 sequence that starts at `s[i]`, or 1 for a byte that
// starts none.  Overlong forms, surrogates (U+D800..U+DFFF) and code points above
// U+10FFFF are not well formed, so each of their bytes counts as one character.
//
//   lead      second byte   then
//   C2..DF    80..BF        -
//   E0        A0..BF        one of 80..BF   (E0 80..9F would be overlong)
//   E1..EC    80..BF        one of 80..BF
//   ED        80..9F        one of 80..BF   (ED A0..BF would be a surrogate)
//   EE..EF    80..BF        one of 80..BF
//   F0        90..BF        two of 80..BF   (F0 80..8F would be overlong)
//   F1..F3    80..BF        two of 80..BF
//   F4        80..8F        two of 80..BF   (F4 90.. would be above U+10FFFF)
std::size_t Utf8Length(std::string_view s, std::size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len;
    unsigned char low = 0x80; // the range of the second byte
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            low = 0xA0;
        else if (c == 0xED)
            high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            low = 0x90;
        else if (c == 0xF4)
            high = 0x8F;
    } else {
        return 1;
    }
    if (i + len > s.size())
        return 1;
    unsigned char second = static_cast<unsigned char>(s[i + 1]);
    if (second < low || second > high)
        return 1;
    for (std::size_t k = 2; k < len; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 1;
    return len;
}

// The 8.3 form of one name in fixed storage.
struct Form {
    char base[8];
    char ext[3];
    std::uint8_t baseLength = 0;
    std::uint8_t extLength = 0;
    bool lossy = false;
};

// Maps s[from, to) into `out` (room for `room` characters), dropping blanks and dots;
// sets `lossy` on any change beyond upper-casing.  A piece that does not fit is cut,
// which is lossy too, so the scan stops there.
void MapPiece(std::string_view s, std::size_t from, std::size_t to, char* out,
              std::size_t room, std::uint8_t& length, bool& lossy) {
    const CharMap& map = Map();
    std::size_t n = 0;
    for (std::size_t i = from; i < to;) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        char mapped;
        if (c >= 0x80) {
            i += Utf8Length(s, i);
            mapped = '_';
            lossy = true;
        } else {
            ++i;
            mapped = static_cast<char>(map.to[c]);
            if (mapped == 0) {
                lossy = true;
                continue;
            }
            if (mapped == '_' && c != '_')
                lossy = true;
        }
        if (n == room) {
            lossy = true;
            break;
        }
        out[n++] = mapped;
    }
    length = static_cast<std::uint8_t>(n);
}

// The 8.3 form of `name` by rules 1 to 4: stripped, split at the last dot, mapped, cut.
void FormOf(std::string_view name, Form& form) {
    form.lossy = false;
    form.baseLength = form.extLength = 0;
    std::size_t begin = 0;
    std::size_t end = name.size();
    while (end > begin && (name[end - 1] == '.' || name[end - 1] == ' '))
        --end;
    while (begin < end && (name[begin] == '.' || name[begin] == ' '))
        ++begin;
    if (begin != 0 || end != name.size())
        form.lossy = true;
    if (begin == end) {
        form.base[0] = '_';
        form.baseLength = 1;
        form.lossy = true;
        return;
    }
    std::size_t dot = end;
    for (std::size_t i = end; i > begin; --i)
        if (name[i - 1] == '.') {
            dot = i - 1;
            break;
        }
    MapPiece(name, begin, dot, form.base, sizeof form.base, form.baseLength, form.lossy);
    if (dot < end)
        MapPiece(name, dot + 1, end, form.ext, sizeof form.ext, form.extLength, form.lossy);
    if (form.baseLength == 0) {
        form.base[0] = '_';
        form.baseLength = 1;
        form.lossy = true;
    }
}

// Appends `count` characters to an alias under construction.
void Append(AliasText& alias, const char* text, std::size_t count) {
    std::memcpy(alias.text + alias.length, text, count);
    alias.length = static_cast<std::uint8_t>(alias.length + count);
}

// Empties an alias: length 0 and all 16 bytes zero, so that it compares as a key.
void Clear(AliasText& alias) {
    std::memset(alias.text, 0, sizeof alias.text);
    alias.length = 0;
}

// A set of aliases (or of "BASE.EXT" keys with a number each), open addressing with
// linear probing; an all-zero text marks a free slot.
class AliasTable {
  public:
    // Empties the table and makes room for `expected` keys.
    void Reset(std::size_t expected) {
        std::size_t capacity = 16;
        while (capacity < expected * 2)
            capacity *= 2;
        if (slots.size() != capacity)
            slots.assign(capacity, Slot());
        else
            std::memset(static_cast<void*>(slots.data()), 0, capacity * sizeof(Slot));
        mask = capacity - 1;
    }
    // The slot of `key`; `found` tells whether it was there already, else the slot is
    // claimed for it.
    unsigned long& Claim(const AliasText& key, bool& found) {
        std::uint64_t words[2];
        std::memcpy(words, key.text, sizeof words);
        std::uint64_t h = words[0] * 0x9E3779B97F4A7C15ull ^ words[1] * 0xC2B2AE3D27D4EB4Full;
        h ^= h >> 31;
        for (std::size_t i = static_cast<std::size_t>(h) & mask;; i = (i + 1) & mask) {
            Slot& slot = slots[i];
            if (slot.words[0] == 0 && slot.words[1] == 0) {
                slot.words[0] = words[0];
                slot.words[1] = words[1];
                slot.value = 0;
                found = false;
                return slot.value;
            }
            if (slot.words[0] == words[0] && slot.words[1] == words[1]) {
                found = true;
                return slot.value;
            }
        }
    }

  private:
    struct Slot {
        std::uint64_t words[2] = {0, 0};
        unsigned long value = 0;
    };
    std::vector<Slot> slots;
    std::size_t mask = 0;
};

// The tables and forms of one assignment, kept so that the next directory reuses them.
struct Scratch {
    std::vector<Form> forms;
    AliasTable claimed;  // every alias given so far in this directory
    AliasTable nextTail; // per tail class, the smallest n not yet known to be taken
};

// Writes `n` in decimal after a '~' into `tail`; the length written.
std::size_t FormatTail(unsigned long n, char* tail) {
    char digits[20];
    std::size_t d = 0;
    for (unsigned long v = n; v; v /= 10)
        digits[d++] = static_cast<char>('0' + v % 10);
    std::size_t length = 0;
    tail[length++] = '~';
    while (d)
        tail[length++] = digits[--d];
    return length;
}

// Gives the lossy `form` the smallest free numeric tail and claims it in `alias`.
//
// A tail of `width` digits (n from 10^(width-1) to 10^width - 1) leaves 7 - width
// characters of the base, so every candidate of one width is the same cut base, "~n"
// and the extension: one tail class.  Each class keeps the next n to try; every n below
// it was found taken, and aliases are never given back, so the first free n of the
// narrowest class that has one is the smallest free tail, and a directory of similar
// names costs about one probe per name.
void GiveTail(const Form& form, Scratch& scratch, AliasText& alias) {
    bool found;
    unsigned long first = 1; // the smallest n of this width
    for (std::size_t width = 1;; ++width, first *= 10) {
        std::size_t keep = width < 7 ? 7 - width : 0;
        if (keep > form.baseLength)
            keep = form.baseLength;
        // The class key: cut base, dot, extension, and the width in the last byte (a
        // short base may be cut alike for several widths).
        AliasText key;
        Clear(key);
        Append(key, form.base, keep);
        Append(key, ".", 1);
        Append(key, form.ext, form.extLength);
        key.text[sizeof key.text - 1] = static_cast<char>(width);
        unsigned long& next = scratch.nextTail.Claim(key, found);
        if (!found)
            next = first;
        for (const unsigned long last = first * 10 - 1; next <= last; ++next) {
            char tail[24];
            std::size_t tailLength = FormatTail(next, tail);
            AliasText candidate;
            Clear(candidate);
            Append(candidate, form.base, keep);
            Append(candidate, tail, tailLength);
            if (form.extLength) {
                Append(candidate, ".", 1);
                Append(candidate, form.ext, form.extLength);
            }
            scratch.claimed.Claim(candidate, found);
            if (!found) {
                alias = candidate;
                ++next;
                return;
            }
        }
    }
}

} // namespace

void AssignShortNames(const std::string_view* hostNames, std::size_t count, AliasText* aliases) {
    static thread_local Scratch scratch;
    std::vector<Form>& forms = scratch.forms;
    if (forms.size() < count)
        forms.resize(count);
    scratch.claimed.Reset(count);
    bool found;
    for (std::size_t i = 0; i < count; ++i) {
        Form& form = forms[i];
        FormOf(hostNames[i], form);
        AliasText& alias = aliases[i];
        Clear(alias);
        if (form.lossy)
            continue;
        AliasText clean;
        Clear(clean);
        Append(clean, form.base, form.baseLength);
        if (form.extLength) {
            Append(clean, ".", 1);
            Append(clean, form.ext, form.extLength);
        }
        scratch.claimed.Claim(clean, found);
        if (!found)
            alias = clean;
    }
    scratch.nextTail.Reset(count + count / 4);
    for (std::size_t i = 0; i < count; ++i)
        if (aliases[i].length == 0)
            GiveTail(forms[i], scratch, aliases[i]);
}

std::vector<std::string> AssignShortNames(const std::vector<std::string>& hostNames) {
    std::vector<std::string_view> views(hostNames.begin(), hostNames.end());
    std::vector<AliasText> texts(hostNames.size());
    AssignShortNames(views.data(), views.size(), texts.data());
    std::vector<std::string> aliases;
    aliases.reserve(texts.size());
    for (const AliasText& t : texts)
        aliases.emplace_back(t.text, t.length);
    return aliases;
}

} // namespace tavorn
