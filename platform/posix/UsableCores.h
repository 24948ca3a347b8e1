// The cores this process may run on, which the read-ahead's pacing and lock are set by.
#pragma once

#include <cstddef>

namespace tavorn {

// The cores this process may run on: its affinity where the host tells it, else the
// cores online; at least 1.
std::size_t UsableCores();

} // namespace tavorn
