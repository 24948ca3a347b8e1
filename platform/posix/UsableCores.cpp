// The cores this process may run on.
#include "platform/posix/UsableCores.h"

#include <sched.h>
#include <unistd.h>

namespace tavorn {

std::size_t UsableCores() {
#ifdef __linux__
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<std::size_t>(CPU_COUNT(&set));
#endif
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<std::size_t>(n) : 1;
}

} // namespace tavorn
