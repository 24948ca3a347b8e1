// The FAT short-name rules for one directory: the form of each name (strip, split at the
// last dot, map characters, cut to 8.3; names/ShortNameForm.h), then the claims: clean
// names their own alias, every other name a numeric tail.
//
// A directory of nineteen names in byte order (file_000002 to file_000008 left out),
// each with its form, whether the form is clean, its tail class (the cut form and the
// count of digits of the tail) and its alias:
//
//   host name         form           clean?              tail class        alias
//   .profile          PROFILE        no: dot stripped    PROFIL, 1         PROFIL~1
//   Makefile          MAKEFILE       yes, has a capital  -                 MAKEFILE
//   README.TXT        README.TXT     yes, has a capital  -                 README.TXT
//   data.json         DATA.JSO       no: extension cut   DATA.JSO, 1       DATA~1.JSO
//   file_000001.txt   FILE_000.TXT   no: base cut        FILE_0.TXT, 1     FILE_0~1.TXT
//   file_000009.txt   FILE_000.TXT   no: base cut        FILE_0.TXT, 1     FILE_0~9.TXT
//   file_000010.txt   FILE_000.TXT   no: base cut        FILE_.TXT, 2      FILE_~10.TXT
//   makefile          MAKEFILE       yes, but taken      MAKEFI, 1         MAKEFI~1
//   my notes.txt      MYNOTES.TXT    no: blank dropped   MYNOTE.TXT, 1     MYNOTE~1.TXT
//   notes.txt         NOTES.TXT      yes                 -                 NOTES.TXT
//   setuptool.exe     SETUPTOO.EXE   no: base cut        SETUPT.EXE, 1     SETUPT~2.EXE
//   setupt~1.exe      SETUPT~1.EXE   yes, with a '~'     -                 SETUPT~1.EXE
//
// The form (FormOf, names/ShortNameForm.h) is the name stripped of leading and trailing
// dots and blanks, split at its last dot, mapped character by character (blanks and dots
// dropped, small letters upper-cased, those an alias cannot hold '_') and cut to eight and
// three; it is clean when only the case changed.  One pass (FirstPass) takes the names in
// order: a clean name claims its form as its alias unless an earlier name has it, and the
// claims of names with a capital go into a table (ClaimedSet), since in byte order a name
// without one can clash only with such a name or with the clean name just before it
// ("makefile" finds MAKEFILE taken).  Every other name gets a tail at once (TailGiver):
// its tail class is the form cut to leave room for "~n", with the extension, and a width
// of n; each class counts up from its first free n (TailTable), and nine names of one
// class use up its one-digit tails, so the tenth goes to two digits.  A clean alias with a
// '~' (SETUPT~1) could be a tail given before it: when the first such alias is claimed,
// the tails given so far are taken back, and a second pass gives every tail once all clean
// aliases are known, skipping those they hold (so setuptool.exe gets SETUPT~2).
//
// A directory read assigns aliases for every entry, so the work is one pass over the
// names in fixed buffers, with open-addressing tables kept from one call to the next:
// nothing is allocated per name.  The pieces of an alias are put together in words
// (names/WordOps.h), each byte where it lies in memory: eight bytes stored one by one and
// then read as a word would stall the read.
#include "names/ShortNames.h"

#include "names/FallibleArray.h"
#include "names/ShortNameForm.h"
#include "names/Utf8Sequence.h"
#include "names/WordOps.h"

#include <cstring>
#include <new>

namespace tavorn {

namespace {

// True when `alias` holds a '~'.
bool HasTilde(const AliasText& alias) {
    return HasZeroByte(LoadWord(alias.text) ^ EveryByte('~')) ||
           HasZeroByte(LoadWord(alias.text + 8) ^ EveryByte('~'));
}

// Empties an alias: length 0 and all 16 bytes zero, so that it compares as a key.
void Clear(AliasText& alias) {
    std::memset(alias.text, 0, sizeof alias.text);
    alias.length = 0;
}

// The hash of a 16-byte key held as two words (bytes 0 to 7 and 8 to 15 in memory order).
std::uint64_t HashWords(std::uint64_t low, std::uint64_t high) {
    // Aliases alike differ in a few bytes: the finaliser spreads them over every bit.
    std::uint64_t h = low * 0x9E3779B97F4A7C15ull ^ high;
    h ^= h >> 33;
    h *= 0xFF51AFD7ED558CCDull;
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 33);
}

// The hash of a 16-byte key in memory.
std::uint64_t HashKey(const char* text) {
    return HashWords(LoadWord(text), LoadWord(text + 8));
}

// True when the 16-byte keys at `a` and `b` are equal.
bool SameKey(const char* a, const char* b) {
    return std::memcmp(a, b, 16) == 0;
}

// The aliases given so far in one directory, as a set of indexes into the caller's alias
// array (open addressing, linear probing, 0 for a free slot).  A slot holds the upper
// half of the key's hash beside the index, so that a probe reads the alias array only
// when the hashes agree.  The table is made at the first claim and doubles at half
// full, so that a huge directory of lossy names never clears a table for all of them.
class ClaimedSet {
  public:
    // Empties the set, for about `expected` aliases of the array `aliases`.
    void Reset(std::size_t expected, const AliasText* aliases) {
        if (expected > kFirstMost)
            expected = kFirstMost;
        firstCapacity = 16;
        while (firstCapacity < expected * 2)
            firstCapacity *= 2;
        slots.clear();
        mask = 0;
        used = 0;
        given = aliases;
        failed = false;
    }
    // True when `alias` was taken already; else it is taken now, as aliases[index].  Once
    // the table could not grow, the answers are no longer sound (Failed tells).
    bool AlreadyTaken(const AliasText& alias, std::size_t index) {
        if (used * 2 >= slots.size())
            Grow();
        // Room for a probe to end at a free slot.
        if (failed && used + 1 >= slots.size())
            return true;
        std::uint64_t h = HashKey(alias.text);
        std::uint64_t tag = h & ~kIndexBits;
        for (std::size_t i = static_cast<std::size_t>(h) & mask;; i = (i + 1) & mask) {
            std::uint64_t slot = slots[i];
            if (slot == 0) {
                slots[i] = tag | (index + 1);
                ++used;
                return false;
            }
            if ((slot & ~kIndexBits) == tag && SameKey(GivenText(slot), alias.text))
                return true;
        }
    }
    // True when `alias` is in the set.
    bool Contains(const AliasText& alias) const {
        if (used == 0)
            return false;
        std::uint64_t h = HashKey(alias.text);
        std::uint64_t tag = h & ~kIndexBits;
        for (std::size_t i = static_cast<std::size_t>(h) & mask;; i = (i + 1) & mask) {
            std::uint64_t slot = slots[i];
            if (slot == 0)
                return false;
            if ((slot & ~kIndexBits) == tag && SameKey(GivenText(slot), alias.text))
                return true;
        }
    }
    // Gives back the memory of a huge directory.
    void Shrink() {
        if (slots.capacity() > kKeptSlots)
            slots.Release();
    }
    // True when the table could not grow since Reset.
    bool Failed() const { return failed; }
    // Gives all its memory back.
    void Release() { slots.Release(); }

  private:
    // The most aliases the first table is made for; a directory with more clean names
    // doubles it.
    static constexpr std::size_t kFirstMost = 1 << 17;
    static constexpr std::size_t kKeptSlots = 1 << 18;
    static constexpr std::uint64_t kIndexBits = 0xFFFFFFFFull;
    // The alias a slot stands for.
    const char* GivenText(std::uint64_t slot) const { return given[(slot & kIndexBits) - 1].text; }
    // Makes the first table, or doubles it; the hashes are made again from the aliases
    // (a slot keeps only the upper half of each).
    void Grow() {
        if (failed)
            return;
        if (slots.empty()) {
            // In the memory kept from the last directory.
            if (slots.Resize(firstCapacity) != 0) {
                failed = true;
                return;
            }
            mask = firstCapacity - 1;
            return;
        }
        FallibleArray<std::uint64_t> old;
        if (old.Resize(slots.size() * 2) != 0) {
            failed = true;
            return;
        }
        old.swap(slots);
        mask = slots.size() - 1;
        for (std::uint64_t slot : old) {
            if (slot == 0)
                continue;
            std::size_t i = static_cast<std::size_t>(HashKey(GivenText(slot))) & mask;
            while (slots[i] != 0)
                i = (i + 1) & mask;
            slots[i] = slot;
        }
    }
    FallibleArray<std::uint64_t> slots;
    std::size_t firstCapacity = 16;
    std::size_t mask = 0;
    std::size_t used = 0;
    const AliasText* given = nullptr;
    bool failed = false; // a growth failed
};

// A counter per tail class ("BASE.EXT" and the width: the next tail to try) and per chain
// (the first width not used up), open addressing; it grows with the classes met, which
// are few in most directories.  A slot belongs to the directory in hand when it holds
// that directory's stamp: a new directory takes the next stamp instead of clearing the
// table, which would cost more than a small directory's aliases.  The stamp has 64 bits,
// so it never comes round to an old directory's.
class TailTable {
  public:
    // Empties the table.
    void Reset() {
        failed = false;
        if (slots.size() != kFirstCapacity) {
            slots.Release();
            failed = slots.Resize(kFirstCapacity) != 0;
        }
        ++stamp;
        used = 0;
    }
    // The counter of the class or chain whose key is the words `low` and `high` (bytes 0
    // to 7 and 8 to 15), 0 when it is new; `found` tells whether it was there already.
    // The reference holds until the next call.  Once the table could not grow, the
    // counters are no longer sound (Failed tells).
    std::uint32_t& Counter(std::uint64_t low, std::uint64_t high, bool& found) {
        if ((used + 1) * 4 > slots.size() * 3)
            Grow();
        // Room for a probe to end at a free slot.
        if (failed && used + 2 >= slots.size()) {
            found = false;
            return spare;
        }
        Slot* slot = Find(low, high);
        found = slot->stamp == stamp;
        if (!found) {
            slot->low = low;
            slot->high = high;
            slot->next = 0;
            slot->stamp = stamp;
            ++used;
        }
        return slot->next;
    }
    // Gives back the memory of a huge directory.
    void Shrink() {
        if (slots.size() > kKeptSlots)
            slots.Release();
    }
    // True when the table could not grow since Reset.
    bool Failed() const { return failed; }
    // Gives all its memory back.
    void Release() { slots.Release(); }

  private:
    static constexpr std::size_t kFirstCapacity = 64;
    static constexpr std::size_t kKeptSlots = 1 << 16;
    // One class or chain: its key, its next tail or first width, and the stamp of the
    // directory it belongs to (0: none yet).
    struct Slot {
        std::uint64_t low = 0; // the key
        std::uint64_t high = 0;
        std::uint64_t stamp = 0;
        std::uint32_t next = 0;
    };
    // The slot of `key`, or the free slot where it goes.
    Slot* Find(std::uint64_t low, std::uint64_t high) {
        std::size_t mask = slots.size() - 1;
        for (std::size_t i = static_cast<std::size_t>(HashWords(low, high)) & mask;;
             i = (i + 1) & mask)
            if (slots[i].stamp != stamp || (slots[i].low == low && slots[i].high == high))
                return &slots[i];
    }
    // Doubles the table.
    void Grow() {
        if (failed)
            return;
        FallibleArray<Slot> old;
        if (old.Resize(slots.size() * 2) != 0) {
            failed = true;
            return;
        }
        old.swap(slots);
        for (const Slot& s : old)
            if (s.stamp == stamp)
                *Find(s.low, s.high) = s;
    }
    FallibleArray<Slot> slots;
    std::size_t used = 0;
    std::uint64_t stamp = 0; // the directory in hand's, from 1 on
    bool failed = false;     // a growth failed
    std::uint32_t spare = 0; // the counter handed out once the table is full
};

// The last byte of a chain key in the tail table, where a class key has its width.
constexpr char kChainMark = 0x7F;
// The fewest names for which the chains are kept: a smaller directory seldom uses up a
// tail width, and the lookup would cost more than it saves.
constexpr std::size_t kChainsFrom = 1000;

// Gives lossy names the smallest free numeric tail.
//
// A tail of `width` digits (n from 10^(width-1) to 10^width - 1) leaves 7 - width
// characters of the base, so every candidate of one width is the same cut base, "~n"
// and the extension: one tail class.  Each class keeps the next n to try; every n below
// it was found taken, and aliases are never given back, so the first free n of the
// narrowest class that has one is the smallest free tail, and a directory of similar
// names costs about one probe per name.
//
// Names alike in their first six base characters and their extension (one chain) go
// through the same classes; in a directory of more than 1,000 names the chain remembers
// the first width not yet used up, so that a directory of 100,000 such names does not
// step through the full widths each time.  Names in byte order come in runs of one
// chain, so the class in use stays open from one name to the next: such a name costs a
// comparison of its chain key and the increment of a decimal counter, no table probe.
class TailGiver {
  public:
    // Starts a directory of `count` names; `tildes`, when not null, holds the clean
    // aliases with a '~', which a tail could equal.
    TailGiver(TailTable& table, std::size_t count, const ClaimedSet* tildes)
        : table(table), tildes(tildes), useChains(count > kChainsFrom) {
        table.Reset();
    }
    // Gives `form` its tail in `alias`.
    void Give(const Form& form, AliasText& alias) {
        // The chain of `form`: its first six base characters and its extension.
        const std::uint64_t chainBase = form.base & FirstBytes(6);
        if (open && chainBase == openBase && form.dotExt == openExt) {
            // The candidate still holds the tail given last.
            CountUp();
        } else {
            openBase = chainBase;
            openExt = form.dotExt;
            if (!useChains) {
                Open(form, 1);
                return GiveOpen(form, alias);
            }
            JoinWords(chainBase, form.baseLength < 6 ? form.baseLength : 6, form.dotExt, chainLow,
                      chainHigh);
            chainHigh |= ByteInWord(kChainMark, 7);
            bool found = false;
            std::uint32_t width = table.Counter(chainLow, chainHigh, found);
            Open(form, found && width != 0 ? width : 1);
        }
        GiveOpen(form, alias);
    }

  private:
    // Gives `form` the next free tail of its chain from the class open.
    void GiveOpen(const Form& form, AliasText& alias) {
        for (;;) {
            if (*next > last) {
                // This width is used up for good: the chain starts at the next one.
                if (useChains) {
                    bool found = false;
                    table.Counter(chainLow, chainHigh, found) = width + 1;
                }
                Open(form, width + 1);
                continue;
            }
            StoreWord(alias.text, candidateLow);
            StoreWord(alias.text + 8, candidateHigh);
            alias.length = static_cast<std::uint8_t>(candidateLength);
            ++*next;
            // A tail never equals another class's tail (the digits after the last '~'
            // tell the class apart) nor an earlier one of its own class (the counter):
            // only a clean name's alias with a '~' in it can have taken it.
            if (tildes == nullptr || !tildes->Contains(alias))
                return;
            CountUp();
        }
    }

    // Opens the class of `width` digits of the chain of `form`, and writes its next
    // candidate.
    void Open(const Form& form, std::uint32_t newWidth) {
        width = newWidth;
        std::uint64_t first = 1; // the smallest n of this width
        for (std::uint32_t w = 1; w < width; ++w)
            first *= 10;
        last = first * 10 - 1;
        std::size_t keep = width < 7 ? 7 - width : 0;
        if (keep > form.baseLength)
            keep = form.baseLength;
        const std::uint64_t cutBase = form.base & FirstBytes(keep);
        // The class key: cut base, dot, extension, and the width in the last byte (a
        // short base may be cut alike for several widths).
        std::uint64_t keyLow;
        std::uint64_t keyHigh;
        JoinWords(cutBase, keep, form.dotExt, keyLow, keyHigh);
        bool found = false;
        next = &table.Counter(keyLow, keyHigh | ByteInWord(width, 7), found);
        if (!found)
            *next = static_cast<std::uint32_t>(first);
        open = true;
        // The candidate: cut base, '~', the digits of *next, the extension.
        digits = keep + 1;
        const std::size_t tailEnd = digits + width;
        candidateLength = tailEnd + DotExtLength(form);
        std::uint64_t v = *next;
        if (tailEnd <= 8) {
            std::uint64_t head = cutBase | ByteInWord('~', keep);
            for (std::size_t d = tailEnd; d > digits; v /= 10)
                head |= ByteInWord('0' + v % 10, --d);
            JoinWords(head, tailEnd, form.dotExt, candidateLow, candidateHigh);
            return;
        }
        // Only past ten million names of one class.
        char candidate[32] = {};
        StoreWord(candidate, cutBase);
        candidate[keep] = '~';
        for (std::size_t d = tailEnd; d > digits; v /= 10)
            candidate[--d] = static_cast<char>('0' + v % 10);
        StoreWord(candidate + tailEnd, form.dotExt);
        candidateLow = LoadWord(candidate);
        candidateHigh = LoadWord(candidate + 8);
    }
    // Steps the digits of the candidate to the next n.  Past the last n of the width
    // they are wrong, but then the class is left before they are used.
    void CountUp() {
        for (std::size_t d = digits + width; d > digits;) {
            --d;
            std::uint64_t& word = d < 8 ? candidateLow : candidateHigh;
            if (ByteOfWord(word, d % 8) != '9') {
                word += ByteInWord(1, d % 8);
                return;
            }
            word -= ByteInWord('9' - '0', d % 8);
        }
    }

    TailTable& table;
    const ClaimedSet* tildes;
    const bool useChains;        // the chains are kept in the table
    bool open = false;           // a class is open: the fields below hold
    std::uint64_t openBase = 0;  // its chain: six base characters, zero-padded
    std::uint64_t openExt = 0;   // and the extension with its dot
    std::uint64_t chainLow = 0;  // the chain as a key of the table: bytes 0 to 7
    std::uint64_t chainHigh = 0; // and 8 to 15
    std::uint32_t width = 0;
    std::uint32_t* next = nullptr;   // its counter in the table
    std::uint64_t last = 0;          // its largest n
    std::uint64_t candidateLow = 0;  // the alias of *next, zero-padded: bytes 0 to 7
    std::uint64_t candidateHigh = 0; // and 8 to 15
    std::size_t candidateLength = 0;
    std::size_t digits = 0; // where the digits of the tail begin in it
};

} // namespace

// The tables of one assignment, kept so that the next directory reuses them.
struct AliasTables {
    ClaimedSet claimed;                      // the aliases of the clean names
    ClaimedSet tildes;                       // those of them with a '~', which a tail could equal
    FallibleArray<std::uint32_t> tildeNames; // where those are in the alias array
    TailTable nextTail;      // per tail class, the smallest n not yet known to be taken
    bool tildesLost = false; // tildeNames could not grow
};

namespace {

// The tables of the directory this thread assigned last, kept for the memory: each call
// starts them empty, so that the result depends on the names alone.  One set a thread.
thread_local AliasTables scratch;

// How many names ahead of the one in hand the memory is asked for.
constexpr std::size_t kFetchAhead = 16;

// The most entries of the list of clean aliases with a '~' kept for the next directory.
constexpr std::size_t kKeptTildeNames = 1 << 16;

} // namespace

namespace {

// The first pass of AssignShortNames over the `count` names.  While `inOrder`, it takes
// the clean names to be in byte order, and returns false as soon as they are not: then
// it has to be made again without.  `tailsNow` tells on return whether the tails are
// given (else the second pass gives them); `tables` are the kept scratch.
bool FirstPass(const std::string_view* hostNames, std::size_t count, AliasText* aliases,
               bool inOrder, AliasTables& tables, bool& tailsNow) {
    tables.claimed.Reset(count, aliases);
    tables.tildeNames.clear();
    tables.tildesLost = false;
    tailsNow = true;
    TailGiver giver(tables.nextTail, count, nullptr);
    Form form;
    LastBase lastBase;
    std::string_view previous; // the last clean name
    bool hasPrevious = false;
    for (std::size_t i = 0; i < count; ++i) {
        // The names are seldom stored in byte order: each read would wait for the memory,
        // so ask for it well ahead.
        if (i + kFetchAhead < count)
            __builtin_prefetch(hostNames[i + kFetchAhead].data());
        FormOf(hostNames[i], form, lastBase);
        AliasText& alias = aliases[i];
        if (!form.lossy) {
            std::uint64_t low;
            std::uint64_t high;
            JoinWords(form.base, form.baseLength, form.dotExt, low, high);
            StoreWord(alias.text, low);
            StoreWord(alias.text + 8, high);
            alias.length = static_cast<std::uint8_t>(form.baseLength + DotExtLength(form));
            bool taken;
            if (inOrder) {
                // Two clean names have one alias when they differ in the case of letters
                // alone, and the first in byte order has a capital where the other has a
                // small letter.  So in byte order a clean name's alias can only have been
                // claimed by the same name (the clean name just before it) or by a name
                // with a capital: only those go into the table, and a name without a
                // capital never looks there while the table is empty.
                int order = hasPrevious ? hostNames[i].compare(previous) : 1;
                if (order < 0)
                    return false;
                previous = hostNames[i];
                hasPrevious = true;
                taken = order == 0 || (form.capitals ? tables.claimed.AlreadyTaken(alias, i)
                                                     : tables.claimed.Contains(alias));
            } else {
                taken = tables.claimed.AlreadyTaken(alias, i);
            }
            if (!taken) {
                if (HasTilde(alias)) {
                    if (tailsNow) {
                        // Until now no clean alias had a '~': those with one are tails.
                        tailsNow = false;
                        for (std::size_t k = 0; k < i; ++k)
                            if (HasTilde(aliases[k]))
                                Clear(aliases[k]);
                    }
                    if (tables.tildeNames.PushBack(static_cast<std::uint32_t>(i)) != 0)
                        tables.tildesLost = true;
                }
                continue;
            }
            // Claimed by an earlier clean name: a tail instead.
        }
        if (tailsNow)
            giver.Give(form, alias);
        else
            Clear(alias);
    }
    return true;
}

} // namespace

AliasTables* NewAliasTables() {
    void* memory = GrowBytes(nullptr, 0, sizeof(AliasTables));
    return memory ? new (memory) AliasTables : nullptr;
}

void DeleteAliasTables(AliasTables* tables) {
    if (!tables)
        return;
    tables->~AliasTables();
    FreeBytes(tables, sizeof(AliasTables));
}

void ReleaseAliasTables(AliasTables& tables) {
    tables.claimed.Release();
    tables.tildes.Release();
    tables.tildeNames.Release();
    tables.nextTail.Release();
}

int AssignShortNames(const std::string_view* hostNames, std::size_t count, AliasText* aliases) {
    return AssignShortNames(hostNames, count, aliases, scratch);
}

int AssignShortNames(const std::string_view* hostNames, std::size_t count, AliasText* aliases,
                     AliasTables& tables) {
    // One pass: a clean name claims its own alias, any other name (or a clean one whose
    // alias is taken) its tail at once.  Tails only meet clean aliases with a '~'; when
    // the first of those is claimed, the tails given so far are taken back, and the
    // tails are given in a second pass once every clean alias is known.
    bool tailsNow = true;
    if (!FirstPass(hostNames, count, aliases, true, tables, tailsNow))
        FirstPass(hostNames, count, aliases, false, tables, tailsNow);
    if (!tailsNow) {
        tables.tildes.Reset(tables.tildeNames.size(), aliases);
        for (std::uint32_t i : tables.tildeNames)
            tables.tildes.AlreadyTaken(aliases[i], i); // never: clean aliases are unique
        TailGiver giver(tables.nextTail, count, &tables.tildes);
        Form form;
        LastBase lastBase;
        for (std::size_t i = 0; i < count; ++i)
            if (aliases[i].length == 0) {
                FormOf(hostNames[i], form, lastBase);
                giver.Give(form, aliases[i]);
            }
    }
    const bool failed = tables.claimed.Failed() || tables.tildes.Failed() ||
                        tables.nextTail.Failed() || tables.tildesLost;
    tables.claimed.Shrink();
    tables.tildes.Shrink();
    tables.nextTail.Shrink();
    if (tables.tildeNames.capacity() > kKeptTildeNames)
        tables.tildeNames.Release();
    return failed ? -1 : 0;
}

std::vector<std::string> AssignShortNames(const std::vector<std::string>& hostNames) {
    std::vector<std::string_view> views(hostNames.begin(), hostNames.end());
    std::vector<AliasText> texts(hostNames.size());
    AssignShortNames(views.data(), views.size(), texts.data()); // growths that never fail here
    std::vector<std::string> aliases;
    aliases.reserve(texts.size());
    for (const AliasText& t : texts)
        aliases.emplace_back(t.text, t.length);
    return aliases;
}

} // namespace tavorn
