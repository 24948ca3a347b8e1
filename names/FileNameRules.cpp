// ASCII upper-casing, the 8.3 split and the wildcard matcher.
#include "names/FileNameRules.h"

#include <algorithm>
#include <cstring>

namespace tavorn {

namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// True when text[begin, end) ends in a component of one or two dots: ".." that is the
// whole range or follows a separator, or a lone "." likewise.
bool EndsInDotComponent(const std::string& text, std::size_t begin, std::size_t end) {
    std::size_t len = end - begin;
    if (len == 0 || text[end - 1] != '.')
        return false;
    if (len >= 2 && text[end - 2] == '.')
        return len == 2 || IsSeparator(text[end - 3]);
    return len == 1 || IsSeparator(text[end - 2]);
}

// One past the last separator in text[begin, end), or `begin` when there is none.
std::size_t AfterLastSeparator(const std::string& text, std::size_t begin, std::size_t end) {
    for (std::size_t i = end; i > begin; --i)
        if (IsSeparator(text[i - 1]))
            return i;
    return begin;
}

// The length in bytes of the first `count` characters of text[begin, end): bytes, or
// UTF-8 characters (a byte and the continuation bytes 80h-BFh behind it) when `utf8`.
std::size_t CharactersLength(const std::string& text, std::size_t begin, std::size_t end,
                             std::size_t count, bool utf8) {
    if (!utf8)
        return std::min(end - begin, count);
    std::size_t i = begin;
    for (std::size_t n = 0; i < end && n < count; ++n) {
        ++i;
        while (i < end && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
    }
    return i - begin;
}

} // namespace

void AsciiUpper(std::string& text) {
    for (char& c : text)
        c = AsciiUpperChar(c);
}

void AsciiUpper(char* text) {
    for (; *text; ++text)
        *text = AsciiUpperChar(*text);
}

void SplitPath(const std::string& path, std::string& drive, std::string& dir, std::string& name,
               std::string& ext, bool utf8) {
    // Offsets into `path` only: the four parts are assigned into the caller's strings,
    // which keep their storage from one call to the next.
    drive.clear();
    dir.clear();
    name.clear();
    ext.clear();
    std::size_t start = path.find_first_not_of(' ');
    if (start == std::string::npos)
        return;
    const std::size_t end = path.size();
    if (end - start >= 2 && path[start + 1] == ':') {
        drive.assign(path, start, 2);
        start += 2;
    }
    if (EndsInDotComponent(path, start, end)) {
        dir.assign(path, start, end - start);
        return;
    }
    std::size_t base = AfterLastSeparator(path, start, end);
    std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < base) {
        name.assign(path, base, CharactersLength(path, base, end, 8, utf8));
        dir.assign(path, start, base - start);
        return;
    }
    ext.assign(path, dot, 1 + CharactersLength(path, dot + 1, end, 3, utf8));
    // The text before the extension's dot may itself end in a dot component.
    if (EndsInDotComponent(path, start, dot)) {
        dir.assign(path, start, dot - start);
        return;
    }
    // No separator follows `base`, so the name before the dot begins there too.
    name.assign(path, base, CharactersLength(path, base, dot, 8, utf8));
    dir.assign(path, start, base - start);
}

int MatchName(const std::string& name, const char* pattern) {
    // The pattern is read up to its zero byte as it goes: most names fail within a few
    // characters, and measuring the pattern first would cost more than the match.
    const char* text = name.data();
    const std::size_t nlen = name.size();
    std::size_t n = 0;
    const char* p = pattern;
    while (*p) {
        char c = *p;
        if (c == '*') {
            ++p;
            while (n < nlen && text[n] != '.')
                ++n;
        } else if (c == '?') {
            if (n < nlen)
                ++n;
            ++p;
        } else {
            if (n >= nlen || AsciiUpperChar(text[n]) != c)
                return -1;
            ++n;
            ++p;
        }
        // A pattern dot also matches the end of the name, once.
        if (*p == '.' && n >= nlen)
            ++p;
    }
    return n == nlen ? 0 : -1;
}

} // namespace tavorn
