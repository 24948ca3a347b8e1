// The FAT short-name rules: strip, split at the last dot, map characters, cut to 8.3,
// then give clean names their own alias and every other name a numeric tail.
#include "platform/ShortNames.h"

#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace tavorn {

namespace {

// The characters an alias keeps as they are, besides A-Z and 0-9.
bool IsKeptPunctuation(unsigned char c) { return std::strchr("!#$%&'()-@^_`{}~", c) && c; }

// Length of the UTF-8 sequence that starts at `s[i]`, or 1 for an invalid byte.
std::size_t Utf8Length(const std::string& s, std::size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 1;
    if (c >= 0xF5 || len == 1 || i + len > s.size())
        return 1;
    for (std::size_t k = 1; k < len; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
            return 1;
    return len;
}

// Maps s[from, to) into `out`, dropping blanks and dots; sets `lossy` on any change
// beyond upper-casing.
void MapPiece(const std::string& s, std::size_t from, std::size_t to, std::string& out,
              bool& lossy) {
    for (std::size_t i = from; i < to;) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            i += Utf8Length(s, i);
            out += '_';
            lossy = true;
            continue;
        }
        ++i;
        if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || IsKeptPunctuation(c)) {
            out += static_cast<char>(c);
        } else if (c >= 'a' && c <= 'z') {
            out += static_cast<char>(c - 0x20);
        } else if (c == ' ' || c == '.') {
            lossy = true;
        } else {
            out += '_';
            lossy = true;
        }
    }
}

std::string Join(const std::string& base, const std::string& ext) {
    return ext.empty() ? base : base + "." + ext;
}

} // namespace

ShortForm MakeShortForm(const std::string& hostName) {
    ShortForm form;
    std::size_t begin = 0;
    std::size_t end = hostName.size();
    while (end > begin && (hostName[end - 1] == '.' || hostName[end - 1] == ' '))
        --end;
    while (begin < end && (hostName[begin] == '.' || hostName[begin] == ' '))
        ++begin;
    if (begin != 0 || end != hostName.size())
        form.lossy = true;
    if (begin == end) {
        form.base = "_";
        form.lossy = true;
        return form;
    }
    std::size_t dot = hostName.rfind('.', end - 1);
    if (dot == std::string::npos || dot < begin)
        dot = end;
    MapPiece(hostName, begin, dot, form.base, form.lossy);
    if (dot < end)
        MapPiece(hostName, dot + 1, end, form.ext, form.lossy);
    if (form.base.empty()) {
        form.base = "_";
        form.lossy = true;
    }
    if (form.base.size() > 8) {
        form.base.resize(8);
        form.lossy = true;
    }
    if (form.ext.size() > 3) {
        form.ext.resize(3);
        form.lossy = true;
    }
    return form;
}

std::vector<std::string> AssignShortNames(const std::vector<std::string>& hostNames) {
    std::vector<std::string> aliases(hostNames.size());
    std::vector<ShortForm> forms;
    forms.reserve(hostNames.size());
    std::unordered_set<std::string> claimed;
    claimed.reserve(hostNames.size() * 2);
    for (std::size_t i = 0; i < hostNames.size(); ++i) {
        forms.push_back(MakeShortForm(hostNames[i]));
        const ShortForm& form = forms.back();
        if (!form.lossy) {
            std::string alias = Join(form.base, form.ext);
            if (claimed.insert(alias).second)
                aliases[i] = alias;
        }
    }
    // The next tail to try for each (base, extension), so that many similar names cost
    // one probe each rather than a scan from ~1.
    std::unordered_map<std::string, unsigned long> nextTail;
    for (std::size_t i = 0; i < hostNames.size(); ++i) {
        if (!aliases[i].empty())
            continue;
        const ShortForm& form = forms[i];
        unsigned long& n = nextTail[form.base + "." + form.ext];
        if (n == 0)
            n = 1;
        for (;; ++n) {
            std::string tail = "~" + std::to_string(n);
            std::size_t keep = tail.size() < 8 ? 8 - tail.size() : 0;
            std::string alias = Join(form.base.substr(0, keep) + tail, form.ext);
            if (claimed.insert(alias).second) {
                aliases[i] = alias;
                ++n;
                break;
            }
        }
    }
    return aliases;
}

} // namespace tavorn
