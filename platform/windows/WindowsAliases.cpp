// The aliases of one directory on a Windows volume: the volume's own short names where
// they serve, the host rules (names/ShortNames) for every other entry.
#include "platform/windows/WindowsPlatform.h"

#include "names/FileNameRules.h"
#include "names/ShortNames.h"

#include <algorithm>
#include <numeric>
#include <string_view>
#include <unordered_set>

namespace tavorn {

namespace {

std::string UpperAscii(const std::string& text) {
    std::string upper(text);
    AsciiUpper(upper);
    return upper;
}

// The alias `name` gets by the host rules when it is alone in a directory.
std::string AloneAlias(const std::string& name) {
    std::string_view view(name);
    AliasText alias;
    AssignShortNames(&view, 1, &alias);
    return std::string(alias.text, alias.length);
}

// True when `name` already is an 8.3 name: the host rules keep it, upper-cased.
bool IsPlainShortName(const std::string& name) {
    return !name.empty() && AloneAlias(name) == UpperAscii(name);
}

// The alias the volume offers for an entry, or empty when it offers none that serves:
// its short name when that is plain ASCII 8.3, else the long name itself when the
// volume kept no short name because the long one already is 8.3.
std::string VolumeAlias(const std::string& longName, const std::string& shortName) {
    if (!shortName.empty()) {
        for (char c : shortName)
            if (static_cast<unsigned char>(c) >= 0x80)
                return std::string();
        return IsPlainShortName(shortName) ? UpperAscii(shortName) : std::string();
    }
    return IsPlainShortName(longName) ? UpperAscii(longName) : std::string();
}

} // namespace

std::vector<std::string> AssignWindowsAliases(const std::vector<std::string>& longNames,
                                              const std::vector<std::string>& shortNames) {
    const std::size_t count = longNames.size();
    std::vector<std::string> aliases(count);
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return longNames[a] < longNames[b]; });
    // First the volume's aliases, in byte order of the long names: the first entry to
    // offer one takes it.
    std::unordered_set<std::string> taken;
    std::vector<std::size_t> rest;
    for (std::size_t i : order) {
        std::string alias =
            VolumeAlias(longNames[i], i < shortNames.size() ? shortNames[i] : std::string());
        if (!alias.empty() && taken.insert(alias).second)
            aliases[i] = std::move(alias);
        else
            rest.push_back(i);
    }
    if (rest.empty())
        return aliases;
    // The rest get aliases by the host rules, with every alias taken so far standing in
    // the directory as a name of its own: each is plain 8.3, so it keeps itself and no
    // other entry is given it.  A taken alias sorts before any long name that would
    // upper-case to it, and goes first on a tie.
    struct Name {
        std::string_view text;
        std::size_t entry; // index into longNames, or count for a taken alias
    };
    std::vector<Name> names;
    names.reserve(taken.size() + rest.size());
    for (const std::string& alias : taken)
        names.push_back({alias, count});
    for (std::size_t i : rest)
        names.push_back({longNames[i], i});
    std::sort(names.begin(), names.end(), [count](const Name& a, const Name& b) {
        if (a.text != b.text)
            return a.text < b.text;
        return a.entry == count && b.entry != count;
    });
    std::vector<std::string_view> views(names.size());
    for (std::size_t k = 0; k < names.size(); ++k)
        views[k] = names[k].text;
    std::vector<AliasText> made(names.size());
    AssignShortNames(views.data(), views.size(), made.data());
    for (std::size_t k = 0; k < names.size(); ++k)
        if (names[k].entry != count)
            aliases[names[k].entry].assign(made[k].text, made[k].length);
    return aliases;
}

} // namespace tavorn
