// The descriptors the walk's levels may hold, from the process's own limit, and the room
// of the process's descriptor table.
#pragma once

#include <cstddef>

namespace tavorn {

// The fewest level descriptors: the deepest level.
inline constexpr std::size_t kFewestLevels = 1;

// The most level descriptors this process can hold: its soft limit (RLIMIT_NOFILE) less
// what it holds already and a reserve for the rest of the program (an archive, a
// directory being opened, one being reopened), at most 8192.
std::size_t LevelBudget();

// Makes the process's descriptor table hold `count` descriptors while the process has one
// thread.  The kernel grows the table by doubling as descriptors are opened, and in a
// process of several threads each growth waits for a grace period (4 to 30 ms on Linux)
// while every thread that opens a file waits too: a pool that comes to hold thousands of
// descriptors would stall all its readers that way about six times.
void GrowDescriptorTable(std::size_t count);

} // namespace tavorn
