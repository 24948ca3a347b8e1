// Whether a pattern can match any 8.3 alias at all, and the 8.3 form of one that cannot.
#pragma once

#include <string>

namespace tavorn {

// 0 when some 8.3 alias (a base of 1 to 8 characters and an optional extension of 1 to
// 3, each of A-Z, 0-9 and ! # $ % & ' ( ) - @ ^ _ ` { } ~) matches the upper-cased
// `pattern` by MatchName, -1 when none can: names on disk are matched by their aliases,
// so such a pattern finds no file there.
int MatchesSomeAlias(const std::string& pattern);

// The pattern that the alias rules make of the upper-cased `pattern`, as they make an
// alias of a host name: blanks and every dot but the last dropped, each other character
// outside an alias (a UTF-8 character counting as one) as '_', the extension cut to 3;
// a base whose name was changed gets a '*' for its numeric tail, after at most 6
// characters.  Empty when that pattern matches no alias either, or is `pattern` itself.
std::string AliasPattern(const std::string& pattern);

} // namespace tavorn
