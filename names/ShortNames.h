// 8.3 aliases for the host names of one directory, by the FAT short-name rules made
// deterministic and pure ASCII.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tavorn {

// Gives every name of `hostNames` (one directory, in byte order) a unique alias, in the
// same order.  Clean names claim their alias first; the rest get the smallest free ~n.
std::vector<std::string> AssignShortNames(const std::vector<std::string>& hostNames);

// One alias in fixed storage, zero-padded: two aliases compare as strings when all 16
// bytes are compared, since an alias never holds a zero byte.
struct AliasText {
    char text[16];
    std::uint8_t length;
};

// The same assignment for `count` names (in byte order; names out of it still get unique
// aliases, at the cost of a second pass) without an allocation per name; the alias of
// hostNames[i] goes to aliases[i].  Its tables are kept from one call to the next, so
// one call runs at a time.
void AssignShortNames(const std::string_view* hostNames, std::size_t count, AliasText* aliases);

} // namespace tavorn
