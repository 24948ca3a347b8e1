// Which aliases a pattern can reach: MatchName run over every alias at once.
//
// MatchName reads the name from left to right and never goes back: a star takes every
// character up to the next dot or the end.  So the names it may be matching can be
// followed as a set of states while the pattern is read, one character at a time: how
// far into the base or the extension the name has come, whether the next character
// must be a dot (a star stopped at one), and whether the name has ended.
#include "names/AliasReach.h"

#include "names/Utf8Sequence.h"

#include <array>

namespace tavorn {

namespace {

// A character an alias may hold (upper case).
bool IsAliasChar(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    for (const char* k = "!#$%&'()-@^_`{}~"; *k; ++k)
        if (c == *k)
            return true;
    return false;
}

// One state of a name being matched: in the extension or the base, the characters of
// that part so far, a dot owed next, the name ended.
struct NameState {
    int part;   // 0 the base, 1 the extension
    int length; // characters of the part so far
    bool dotNext;
    bool ended;
};

constexpr int kStates = 2 * 9 * 2 * 2;

int Index(const NameState& s) {
    return ((s.part * 9 + s.length) * 2 + (s.dotNext ? 1 : 0)) * 2 + (s.ended ? 1 : 0);
}

NameState FromIndex(int i) {
    NameState s;
    s.ended = (i & 1) != 0;
    s.dotNext = ((i >> 1) & 1) != 0;
    s.length = (i >> 2) % 9;
    s.part = (i >> 2) / 9;
    return s;
}

int Room(int part) {
    return part == 0 ? 8 : 3;
}

// True when a name may end in this state: a part of at least one character.
bool CanEnd(const NameState& s) {
    return !s.dotNext && s.length >= 1;
}

} // namespace

int MatchesSomeAlias(const std::string& pattern) {
    using States = std::array<bool, kStates>;
    const std::size_t n = pattern.size();
    // The states before pattern[p], [p + 1] and [p + 2]: a dot the name ends at is passed
    // over with the character before it, so a step reaches two places on.
    States at[3] = {};
    at[0][Index({0, 0, false, false})] = true;
    for (std::size_t p = 0; p < n; ++p) {
        const char c = pattern[p];
        States& here = at[p % 3];
        States& one = at[(p + 1) % 3];
        States& two = at[(p + 2) % 3];
        for (int i = 0; i < kStates; ++i) {
            if (!here[i])
                continue;
            const NameState s = FromIndex(i);
            // What the character leaves, before the check of a dot at the end.
            NameState next[16];
            int count = 0;
            if (s.ended) {
                if (c == '*' || c == '?')
                    next[count++] = s;
            } else if (c == '*') {
                if (s.dotNext) {
                    next[count++] = s;
                } else {
                    for (int length = s.length; length <= Room(s.part); ++length) {
                        if (length >= 1)
                            next[count++] = {s.part, length, false, true};
                        if (s.part == 0 && length >= 1)
                            next[count++] = {0, length, true, false};
                    }
                }
            } else if (c == '?') {
                if (s.dotNext) {
                    next[count++] = {1, 0, false, false};
                } else {
                    if (CanEnd(s))
                        next[count++] = {s.part, s.length, false, true};
                    if (s.length < Room(s.part))
                        next[count++] = {s.part, s.length + 1, false, false};
                    if (s.part == 0 && s.length >= 1)
                        next[count++] = {1, 0, false, false};
                }
            } else if (c == '.') {
                if (s.dotNext || (s.part == 0 && s.length >= 1))
                    next[count++] = {1, 0, false, false};
            } else if (!s.dotNext && IsAliasChar(c) && s.length < Room(s.part)) {
                next[count++] = {s.part, s.length + 1, false, false};
            }
            for (int k = 0; k < count; ++k) {
                const NameState& t = next[k];
                // A pattern dot also matches the end of the name: the name may end here.
                if (p + 1 < n && pattern[p + 1] == '.') {
                    if (t.ended) {
                        two[Index(t)] = true;
                        continue;
                    }
                    if (CanEnd(t))
                        two[Index({t.part, t.length, false, true})] = true;
                }
                one[Index(t)] = true;
            }
        }
        here = States{};
    }
    for (int i = 0; i < kStates; ++i) {
        if (!at[n % 3][i])
            continue;
        const NameState s = FromIndex(i);
        if (s.ended || CanEnd(s))
            return 0;
    }
    return -1;
}

std::string AliasPattern(const std::string& pattern) {
    const std::size_t dot = pattern.rfind('.');
    const std::size_t baseEnd = dot == std::string::npos ? pattern.size() : dot;
    bool changed = false;
    // The characters of a part as an alias holds them.
    auto convert = [&](std::size_t from, std::size_t to, std::string& out) {
        for (std::size_t i = from; i < to;) {
            const char c = pattern[i];
            if (c == ' ' || c == '.') {
                changed = true;
                ++i;
            } else if (c == '*' || c == '?' || IsAliasChar(c)) {
                out += c;
                ++i;
            } else {
                std::size_t length = Utf8SequenceLength(pattern.data() + i, pattern.size() - i);
                i += length == 0 ? 1 : length;
                out += '_';
                changed = true;
            }
        }
    };
    std::string base, ext;
    convert(0, baseEnd, base);
    if (dot != std::string::npos)
        convert(dot + 1, pattern.size(), ext);
    // A star stands last in the base: what a dropped dot put behind it cannot stay.
    const std::size_t star = base.find('*');
    if (star != std::string::npos && star + 1 < base.size()) {
        base.resize(star + 1);
        changed = true;
    }
    if (base.size() > 8) {
        base.resize(8);
        changed = true;
    }
    if (ext.size() > 3) {
        ext.resize(3);
        changed = true;
    }
    if (changed && base.find('*') == std::string::npos) {
        // A changed name gets a numeric tail: "~1" after at most 6 characters.
        if (base.size() > 6)
            base.resize(6);
        base += '*';
    }
    if (base.empty())
        base = "*";
    std::string result = base;
    if (dot != std::string::npos)
        result += '.' + ext;
    if (result == pattern || MatchesSomeAlias(result) != 0)
        return std::string();
    return result;
}

} // namespace tavorn
