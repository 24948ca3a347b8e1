// What the 8.3 alias assignment promises for any directory, checked on arbitrary bytes:
// by the fuzz target of the alias rules and by the test that replays its kept inputs.
#pragma once

#include "names/FileNameRules.h"
#include "names/ShortNames.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tavorn::fuzz {

// True when `c` may stand in an alias: A-Z, 0-9 and the kept punctuation.
inline bool IsAliasChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c != '\0' && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr);
}

// True when `text` is a valid 8.3 name: 1 to 8 alias characters, then optionally a dot
// and 1 to 3 more.
inline bool IsValidShortName(std::string_view text) {
    std::size_t dot = text.find('.');
    std::string_view base = text.substr(0, dot);
    std::string_view ext =
        dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3)
        return false;
    if (dot != std::string_view::npos && ext.empty())
        return false;
    return std::all_of(base.begin(), base.end(), IsAliasChar) &&
           std::all_of(ext.begin(), ext.end(), IsAliasChar);
}

// The names of one directory taken from `size` bytes at `data`: split at zero bytes
// and line feeds (which no host name holds), empty pieces dropped, in byte order,
// without repeats.
inline std::vector<std::string> DirectoryNames(const unsigned char* data, std::size_t size) {
    std::vector<std::string> names;
    std::string name;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == 0 || data[i] == '\n') {
            if (!name.empty())
                names.push_back(name);
            name.clear();
        } else {
            name += static_cast<char>(data[i]);
        }
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

// The aliases of `names` through the interface the platform layers use.
inline std::vector<std::string> AliasesOf(const std::vector<std::string>& names) {
    std::vector<std::string_view> views(names.begin(), names.end());
    std::vector<AliasText> texts(names.size());
    AssignShortNames(views.data(), views.size(), texts.data());
    std::vector<std::string> aliases;
    for (const AliasText& t : texts) {
        // The fixed storage is zero after the alias, which is what makes it a key.
        for (std::size_t k = t.length; k < sizeof t.text; ++k)
            if (t.text[k] != '\0')
                std::abort();
        aliases.emplace_back(t.text, t.length);
    }
    return aliases;
}

// Assigns aliases to the directory in `size` bytes at `data` and aborts unless they are
// unique, valid upper-case 8.3 names, the same on a second run (after another directory
// was assigned in between), and unless each clean name, the first of its upper-cased
// spelling in byte order, has that spelling as its alias.
inline void CheckShortNames(const unsigned char* data, std::size_t size) {
    std::vector<std::string> names = DirectoryNames(data, size);
    std::vector<std::string> aliases = AliasesOf(names);
    if (aliases.size() != names.size())
        std::abort();
    std::unordered_set<std::string> seen;
    for (const std::string& alias : aliases)
        if (!IsValidShortName(alias) || !seen.insert(alias).second)
            std::abort();

    // A name whose upper-cased form is already a valid 8.3 name loses nothing.
    std::unordered_map<std::string, std::size_t> firstClean;
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string upper = names[i];
        AsciiUpper(upper);
        if (IsValidShortName(upper) && firstClean.emplace(upper, i).second && aliases[i] != upper)
            std::abort();
    }

    // Another directory in between must leave nothing behind for the next one.
    std::vector<std::string> half(names.begin(), names.begin() + names.size() / 2);
    AliasesOf(half);
    if (AliasesOf(names) != aliases)
        std::abort();
}

} // namespace tavorn::fuzz
