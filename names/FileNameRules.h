// The name rules shared by the driver, the walker and the archive scanners: ASCII
// upper-casing, the 8.3 split of a path and the wildcard match of a name against a pattern.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavorn {

// The capital of an ASCII letter a-z; every other byte as it is.  The one upper-casing
// of the program: names compare in ASCII case only, whatever the host's locale.
inline char AsciiUpperChar(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// True when `a` and `b` are equal but for the case of ASCII letters.
inline bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (AsciiUpperChar(a[i]) != AsciiUpperChar(b[i]))
            return false;
    return true;
}

// Upper-cases the ASCII letters a-z of `text` in place; every other byte stays.
void AsciiUpper(std::string& text);

// The same for the C string `text`.
void AsciiUpper(char* text);

// Cuts `path` into drive ("C:"), directory (up to and including the last separator),
// name (at most 8 characters) and extension (the last dot and at most 3 more).
// Leading blanks are skipped; both '/' and '\' separate; the whole path is considered.
// The 8 and 3 count bytes, or UTF-8 characters when `utf8` (a cut never falls inside
// a character).
void SplitPath(const std::string& path, std::string& drive, std::string& dir, std::string& name,
               std::string& ext, bool utf8 = false);

// 0 when `name` (folded to upper case) matches `pattern` (already upper case), else -1.
// '*' covers the rest of a name piece up to a dot; '?' one character or nothing at the
// end; a pattern dot matches a dot or the end of the name.  The name may be any length.
int MatchName(const std::string& name, const char* pattern);

} // namespace tavorn
