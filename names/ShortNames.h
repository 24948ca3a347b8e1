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
// hostNames[i] goes to aliases[i].  Its tables are kept from one call to the next, one
// set a thread.  0; -1, the aliases unsound, when a thread whose growths may fail
// (names/FallibleArray.h) could not have the memory of its tables.
int AssignShortNames(const std::string_view* hostNames, std::size_t count, AliasText* aliases);

// The tables of a thread's assignments, kept from one directory to the next, for a thread
// that keeps its own instead of its thread's set (which is made at the thread's first
// assignment, and whose making cannot fail softly).
struct AliasTables;
// New tables, made as the calling thread's growths are (null when that may fail and does).
AliasTables* NewAliasTables();
// Gives `tables` (null for none) back.
void DeleteAliasTables(AliasTables* tables);
// Gives back the memory `tables` hold, which they make again as they need it.
void ReleaseAliasTables(AliasTables& tables);
// AssignShortNames with `tables`.
int AssignShortNames(const std::string_view* hostNames, std::size_t count, AliasText* aliases,
                     AliasTables& tables);

} // namespace tavorn
