// ASCII upper-casing, the 8.3 split and the wildcard matcher.
#include "names/FileNameRules.h"

#include <algorithm>
#include <cstring>

namespace tavorn {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// True when the first `len` characters of `text` end in a component of one or two dots:
// ".." that is the whole text or follows a separator, or a lone "." likewise.
bool EndsInDotComponent(const std::string& text, std::size_t len) {
    if (len == 0 || text[len - 1] != '.')
        return false;
    if (len >= 2 && text[len - 2] == '.')
        return len == 2 || IsSeparator(text[len - 3]);
    return len == 1 || IsSeparator(text[len - 2]);
}

// One past the last separator among the first `len` characters, or 0 when there is none.
std::size_t AfterLastSeparator(const std::string& text, std::size_t len) {
    for (std::size_t i = len; i > 0; --i)
        if (IsSeparator(text[i - 1]))
            return i;
    return 0;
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
               std::string& ext) {
    std::size_t start = path.find_first_not_of(' ');
    std::string rest = start == std::string::npos ? std::string() : path.substr(start);
    drive.clear();
    dir.clear();
    name.clear();
    ext.clear();
    if (rest.size() >= 2 && rest[1] == ':') {
        drive = rest.substr(0, 2);
        rest.erase(0, 2);
    }
    if (EndsInDotComponent(rest, rest.size())) {
        dir = rest;
        return;
    }
    std::size_t base = AfterLastSeparator(rest, rest.size());
    std::size_t dot = rest.rfind('.');
    if (dot == std::string::npos || dot < base) {
        name = rest.substr(base, 8);
        dir = rest.substr(0, base);
        return;
    }
    ext = rest.substr(dot, 4);
    // H is the text before the extension's dot; it may itself end in a dot component.
    if (EndsInDotComponent(rest, dot)) {
        dir = rest.substr(0, dot);
        return;
    }
    std::size_t hbase = AfterLastSeparator(rest, dot);
    name = rest.substr(hbase, std::min<std::size_t>(dot - hbase, 8));
    dir = rest.substr(0, hbase);
}

int MatchName(const std::string& name, const char* pattern) {
    const std::size_t nlen = name.size();
    const std::size_t plen = std::strlen(pattern);
    std::size_t n = 0;
    std::size_t p = 0;
    while (p < plen) {
        char c = pattern[p];
        if (c == '*') {
            ++p;
            while (n < nlen && name[n] != '.')
                ++n;
        } else if (c == '?') {
            if (n < nlen)
                ++n;
            ++p;
        } else {
            if (n >= nlen || AsciiUpperChar(name[n]) != c)
                return -1;
            ++n;
            ++p;
        }
        // A pattern dot also matches the end of the name, once.
        if (p < plen && pattern[p] == '.' && n >= nlen)
            ++p;
    }
    return n == nlen ? 0 : -1;
}

} // namespace tavorn
