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
constexpr bool IsKeptPunctuation(unsigned char c) {
    for (const char* k = "!#$%&'()-@^_`{}~"; *k; ++k)
        if (static_cast<unsigned char>(*k) == c)
            return true;
    return false;
}

// What a byte of a host name becomes in an alias: itself, its capital, 0 for a byte that
// is dropped (a blank or a dot), '_' for one that is replaced; and whether that loses
// anything.  Bytes 80h and above are handled as UTF-8 by the caller.
struct CharMap {
    unsigned char to[128] = {};
    bool lossy[128] = {};
    constexpr CharMap() {
        for (int c = 0; c < 128; ++c) {
            unsigned char u = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 0x20 : c);
            if ((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || IsKeptPunctuation(u)) {
                to[c] = u;
            } else {
                to[c] = u == ' ' || u == '.' ? 0 : '_';
                lossy[c] = true;
            }
        }
    }
};

constexpr CharMap kMap;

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
// Both pieces are zero past their length, so that an alias is put together with copies
// of eight bytes at a time.
struct Form {
    char base[8];
    char dotExt[8];  // the extension with its dot in front: ".TXT"
    std::uint8_t baseLength = 0;
    std::uint8_t extLength = 0; // without the dot
    bool lossy = false;
};

// Maps s[from, to) into `out` (room for `room` characters), dropping blanks and dots;
// sets `lossy` on any change beyond upper-casing.  A piece that does not fit is cut,
// which is lossy too, so the scan stops there.
void MapPiece(std::string_view s, std::size_t from, std::size_t to, char* out,
              std::size_t room, std::uint8_t& length, bool& lossy) {
    // Kept in locals: `out` could alias the flags, which would tie every step to memory.
    std::size_t n = 0;
    bool lost = lossy;
    const char* text = s.data();
    for (std::size_t i = from; i < to;) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char mapped;
        if (c >= 0x80) {
            i += Utf8Length(s, i);
            mapped = '_';
            lost = true;
        } else {
            ++i;
            mapped = static_cast<char>(kMap.to[c]);
            lost |= kMap.lossy[c];
            if (mapped == 0)
                continue;
        }
        if (n == room) {
            lost = true;
            break;
        }
        out[n++] = mapped;
    }
    length = static_cast<std::uint8_t>(n);
    lossy = lost;
}

// The 8.3 form of `name` by rules 1 to 4: stripped, split at the last dot, mapped, cut.
void FormOf(std::string_view name, Form& form) {
    form.lossy = false;
    form.baseLength = form.extLength = 0;
    std::memset(form.base, 0, sizeof form.base);
    std::memset(form.dotExt, 0, sizeof form.dotExt);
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
    if (dot < end) {
        MapPiece(name, dot + 1, end, form.dotExt + 1, 3, form.extLength, form.lossy);
        if (form.extLength)
            form.dotExt[0] = '.';
    }
    if (form.baseLength == 0) {
        form.base[0] = '_';
        form.baseLength = 1;
        form.lossy = true;
    }
}

// An alias (or a table key) being put together from pieces that are zero past their
// length: each piece is copied as eight bytes, so that no copy takes a length, and the
// bytes past the end stay zero for the 16-byte comparison.
struct AliasBuilder {
    char text[24] = {};
    std::size_t length = 0;
    // Appends the first `count` (at most 8) characters of `piece`, zero-padded to 8 bytes.
    void Append(const char* piece, std::size_t count) {
        std::memcpy(text + length, piece, 8);
        length += count;
    }
    // Appends a numeric tail of `count` characters, zero-padded to 16 bytes (a tail of
    // eight digits passes 8).
    void AppendTail(const char* tail, std::size_t count) {
        std::memcpy(text + length, tail, 16);
        length += count;
    }
    // The alias so far.
    void CopyTo(AliasText& alias) const {
        std::memcpy(alias.text, text, sizeof alias.text);
        alias.length = static_cast<std::uint8_t>(length);
    }
};

// True when `alias` holds a '~'.
bool HasTilde(const AliasText& alias) {
    for (std::size_t i = 0; i < alias.length; ++i)
        if (alias.text[i] == '~')
            return true;
    return false;
}

// Empties an alias: length 0 and all 16 bytes zero, so that it compares as a key.
void Clear(AliasText& alias) {
    std::memset(alias.text, 0, sizeof alias.text);
    alias.length = 0;
}

// The hash of a 16-byte key.
std::uint64_t HashKey(const char* text) {
    std::uint64_t words[2];
    std::memcpy(words, text, sizeof words);
    // Aliases alike differ in a few bytes: the finaliser spreads them over every bit.
    std::uint64_t h = words[0] * 0x9E3779B97F4A7C15ull ^ words[1];
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 33);
}

bool SameKey(const char* a, const char* b) { return std::memcmp(a, b, 16) == 0; }

// The aliases given so far in one directory, as a set of indexes into the caller's alias
// array (open addressing, linear probing, 0 for a free slot): 4 bytes a slot, so that
// a directory of millions of names keeps its table small.
class ClaimedSet {
  public:
    // Empties the set for up to `expected` aliases of the array `aliases`.
    void Reset(std::size_t expected, const AliasText* aliases) {
        std::size_t capacity = 16;
        while (capacity < expected * 2)
            capacity *= 2;
        if (slots.size() != capacity)
            std::vector<std::uint32_t>(capacity, 0).swap(slots);
        else
            std::memset(slots.data(), 0, capacity * sizeof slots[0]);
        mask = capacity - 1;
        given = aliases;
    }
    // True when `alias` was given already; else it is given as aliases[index].
    bool Claim(const AliasText& alias, std::size_t index) {
        for (std::size_t i = static_cast<std::size_t>(HashKey(alias.text)) & mask;;
             i = (i + 1) & mask) {
            std::uint32_t slot = slots[i];
            if (slot == 0) {
                slots[i] = static_cast<std::uint32_t>(index + 1);
                return false;
            }
            if (SameKey(given[slot - 1].text, alias.text))
                return true;
        }
    }
    // True when `alias` is in the set.
    bool Contains(const AliasText& alias) const {
        for (std::size_t i = static_cast<std::size_t>(HashKey(alias.text)) & mask;;
             i = (i + 1) & mask) {
            std::uint32_t slot = slots[i];
            if (slot == 0)
                return false;
            if (SameKey(given[slot - 1].text, alias.text))
                return true;
        }
    }
    // Gives back the memory of a huge directory.
    void Shrink() {
        if (slots.size() > kKeptSlots)
            std::vector<std::uint32_t>().swap(slots);
    }

  private:
    static constexpr std::size_t kKeptSlots = 1 << 17;
    std::vector<std::uint32_t> slots;
    std::size_t mask = 0;
    const AliasText* given = nullptr;
};

// The next tail to try per tail class ("BASE.EXT" and the width), open addressing; it
// grows with the classes met, which are few in most directories.
class TailTable {
  public:
    // Empties the table.
    void Reset() {
        if (slots.size() != kFirstCapacity)
            std::vector<Slot>(kFirstCapacity).swap(slots);
        else
            std::memset(static_cast<void*>(slots.data()), 0, slots.size() * sizeof(Slot));
        used = 0;
    }
    // The next tail of class `key`; `found` tells whether the class was there already.
    std::uint32_t& Claim(const AliasText& key, bool& found) {
        if ((used + 1) * 4 > slots.size() * 3)
            Grow();
        Slot* slot = Find(key.text);
        found = slot->key[0] != 0;
        if (!found) {
            std::memcpy(slot->key, key.text, sizeof slot->key);
            slot->next = 0;
            ++used;
        }
        return slot->next;
    }
    // Gives back the memory of a huge directory.
    void Shrink() {
        if (slots.size() > kKeptSlots)
            std::vector<Slot>().swap(slots);
    }

  private:
    static constexpr std::size_t kFirstCapacity = 64;
    static constexpr std::size_t kKeptSlots = 1 << 16;
    struct Slot {
        char key[16] = {};
        std::uint32_t next = 0;
    };
    Slot* Find(const char* key) {
        std::size_t mask = slots.size() - 1;
        for (std::size_t i = static_cast<std::size_t>(HashKey(key)) & mask;; i = (i + 1) & mask)
            if (slots[i].key[0] == 0 || SameKey(slots[i].key, key))
                return &slots[i];
    }
    void Grow() {
        std::vector<Slot> old(slots.size() * 2);
        old.swap(slots);
        for (const Slot& s : old)
            if (s.key[0] != 0)
                *Find(s.key) = s;
    }
    std::vector<Slot> slots;
    std::size_t used = 0;
};

// The tables of one assignment, kept so that the next directory reuses them.
struct Scratch {
    ClaimedSet claimed;  // the aliases of the clean names
    ClaimedSet tildes;   // those of them with a '~', which a tail could equal
    std::vector<std::uint32_t> tildeNames; // where those are in the alias array
    TailTable nextTail;  // per tail class, the smallest n not yet known to be taken
    std::vector<Form> forms; // the forms of the first pass, for a directory of few names
};

// The most names whose forms are kept from the first pass to the second; a larger
// directory makes them again rather than hold them all.
constexpr std::size_t kKeptForms = 1 << 18;

// The last byte of a chain key in the tail table, where a class key has its width.
constexpr char kChainMark = 0x7F;
// The fewest names for which the chains are kept: a smaller directory seldom uses up a
// tail width, and the lookup would cost more than it saves.
constexpr std::size_t kChainFrom = 1000;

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
void GiveTail(const Form& form, Scratch& scratch, AliasText* aliases, std::size_t index,
              bool useChain) {
    bool found = false;
    // Names alike in their first six base characters and their extension go through the
    // same classes; the chain remembers the first width not yet used up, so that a
    // directory of 100,000 such names does not step through the full widths each time.
    AliasText chain;
    if (useChain) {
        AliasBuilder b;
        b.Append(form.base, form.baseLength < 6 ? form.baseLength : 6);
        b.Append(form.dotExt, form.extLength ? form.extLength + 1u : 0u);
        b.CopyTo(chain);
        chain.text[sizeof chain.text - 1] = kChainMark;
    }
    std::uint32_t startWidth = useChain ? scratch.nextTail.Claim(chain, found) : 1;
    if (!found || startWidth == 0)
        startWidth = 1;
    unsigned long first = 1; // the smallest n of this width
    for (std::size_t w = 1; w < startWidth; ++w)
        first *= 10;
    for (std::size_t width = startWidth;; ++width, first *= 10) {
        std::size_t keep = width < 7 ? 7 - width : 0;
        if (keep > form.baseLength)
            keep = form.baseLength;
        // The class key: cut base, dot, extension, and the width in the last byte (a
        // short base may be cut alike for several widths).
        AliasText key;
        AliasBuilder classKey;
        classKey.Append(form.base, keep);
        classKey.Append(form.dotExt, form.extLength ? form.extLength + 1u : 0u);
        classKey.CopyTo(key);
        key.text[sizeof key.text - 1] = static_cast<char>(width);
        std::uint32_t& next = scratch.nextTail.Claim(key, found);
        if (!found)
            next = static_cast<std::uint32_t>(first);
        for (const unsigned long last = first * 10 - 1; next <= last; ++next) {
            char tail[24] = {};
            std::size_t tailLength = FormatTail(next, tail);
            AliasBuilder candidate;
            candidate.Append(form.base, keep);
            candidate.AppendTail(tail, tailLength);
            candidate.Append(form.dotExt, form.extLength ? form.extLength + 1u : 0u);
            // A tail never equals another class's tail (the digits after the last '~'
            // tell the class apart) nor an earlier one of its own class (the counter):
            // only a clean name's alias with a '~' in it can have taken it.
            candidate.CopyTo(aliases[index]);
            if (scratch.tildeNames.empty() || !scratch.tildes.Contains(aliases[index])) {
                ++next;
                if (useChain && width != startWidth)
                    scratch.nextTail.Claim(chain, found) = static_cast<std::uint32_t>(width);
                return;
            }
        }
    }
}

} // namespace

void AssignShortNames(const std::string_view* hostNames, std::size_t count, AliasText* aliases) {
    static thread_local Scratch scratch;
    scratch.claimed.Reset(count, aliases);
    scratch.tildeNames.clear();
    const bool keep = count <= kKeptForms;
    if (keep && scratch.forms.size() < count)
        scratch.forms.resize(count);
    Form form;
    // First pass: clean names claim their own alias; a lossy one is left empty for now.
    for (std::size_t i = 0; i < count; ++i) {
        FormOf(hostNames[i], form);
        if (keep)
            scratch.forms[i] = form;
        AliasText& alias = aliases[i];
        if (form.lossy) {
            Clear(alias);
            continue;
        }
        AliasBuilder clean;
        clean.Append(form.base, form.baseLength);
        clean.Append(form.dotExt, form.extLength ? form.extLength + 1u : 0u);
        clean.CopyTo(alias);
        if (scratch.claimed.Claim(alias, i))
            Clear(alias); // claimed by an earlier clean name: a tail instead
        else if (HasTilde(alias))
            scratch.tildeNames.push_back(static_cast<std::uint32_t>(i));
    }
    if (!scratch.tildeNames.empty()) {
        scratch.tildes.Reset(scratch.tildeNames.size(), aliases);
        for (std::uint32_t i : scratch.tildeNames)
            scratch.tildes.Claim(aliases[i], i);
    }
    // Second pass: the lossy names take their tails.
    scratch.nextTail.Reset();
    for (std::size_t i = 0; i < count; ++i)
        if (aliases[i].length == 0) {
            if (keep)
                form = scratch.forms[i];
            else
                FormOf(hostNames[i], form);
            GiveTail(form, scratch, aliases, i, count > kChainFrom);
        }
    scratch.claimed.Shrink();
    scratch.tildes.Shrink();
    scratch.nextTail.Shrink();
    if (scratch.tildeNames.capacity() > kKeptForms)
        std::vector<std::uint32_t>().swap(scratch.tildeNames);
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
