// The names typed by the user on a POSIX host: what a directory holds under one of them,
// by the host rules (the path resolution itself is PosixPlatform's).
#pragma once

#include "platform/posix/DirectoryListing.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tavorn {

// What a directory holds under a name typed by the user, ignoring ASCII case.
struct TypedMatch {
    std::string hostName; // the host name that answers, empty when none does
    bool isDirectory = false;
    std::uint8_t attrib = 0;
};

// Finds the entry of the directory `fd` that the component `component` names by the host
// rules: its alias, else its host name (the first in byte order) ignoring ASCII case; a
// link to a directory, which the directory does not present, answers to its host name
// when no presented entry does; the directory is read with the walk's `scratch`.  0 with
// `match` filled, -1 when nothing answers.
int MatchTypedName(int fd, std::string_view component, TypedMatch& match, ListingScratch& scratch);

} // namespace tavorn
