// The FAT short-name rules: strip, split at the last dot, map characters, cut to 8.3,
// then give clean names their own alias and every other name a numeric tail.
//
// A directory read assigns aliases for every entry, so the work is done in fixed
// buffers and two open-addressing tables kept from one call to the next: nothing is
// allocated per name.
#include "names/ShortNames.h"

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
            unsigned char u = static_cast<unsigned char>(c);
            if ((u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || IsKeptPunctuation(u))
                to[c] = u;
            else if (u >= 'a' && u <= 'z')
                to[c] = static_cast<unsigned char>(u - 0x20);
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

// Length of the UTF-8 sequence that starts at `s[i]`, or 1 for an invalid byte.
std::size_t Utf8Length(std::string_view s, std::size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 1;
    if (c >= 0xF5 || len == 1 || i + len > s.size())
        return 1;
    for (std::size_t k = 1; k < len; ++k)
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
    AliasTable claimed;
    AliasTable nextTail;
};

} // namespace

ShortForm MakeShortForm(const std::string& hostName) {
    Form form;
    FormOf(hostName, form);
    ShortForm result;
    result.base.assign(form.base, form.baseLength);
    result.ext.assign(form.ext, form.extLength);
    result.lossy = form.lossy;
    return result;
}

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
    // The next tail to try for each (base, extension), so that many similar names cost
    // one probe each rather than a scan from ~1.
    bool tailsReset = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (aliases[i].length)
            continue;
        if (!tailsReset) {
            scratch.nextTail.Reset(count);
            tailsReset = true;
        }
        const Form& form = forms[i];
        AliasText key;
        Clear(key);
        Append(key, form.base, form.baseLength);
        Append(key, ".", 1);
        Append(key, form.ext, form.extLength);
        unsigned long& n = scratch.nextTail.Claim(key, found);
        if (n == 0)
            n = 1;
        for (;; ++n) {
            char tail[24];
            tail[0] = '~';
            std::size_t tailLength = 1;
            char digits[20];
            std::size_t d = 0;
            for (unsigned long v = n; v; v /= 10)
                digits[d++] = static_cast<char>('0' + v % 10);
            while (d)
                tail[tailLength++] = digits[--d];
            std::size_t keep = tailLength < 8 ? 8 - tailLength : 0;
            AliasText candidate;
            Clear(candidate);
            Append(candidate, form.base, keep < form.baseLength ? keep : form.baseLength);
            Append(candidate, tail, tailLength);
            if (form.extLength) {
                Append(candidate, ".", 1);
                Append(candidate, form.ext, form.extLength);
            }
            scratch.claimed.Claim(candidate, found);
            if (!found) {
                aliases[i] = candidate;
                ++n;
                break;
            }
        }
    }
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
