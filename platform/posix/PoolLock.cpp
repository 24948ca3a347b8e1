// The read-ahead's lock and clock.
#include "platform/posix/PoolLock.h"

#include <time.h>

namespace tavorn {

std::uint64_t MonotonicNanoseconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened before multiplying, since a 32-bit product would wrap from 5 seconds on.
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

void PoolLock::Lock() {
    // A free mutex is taken here without reading the clock.
    if (pthread_mutex_trylock(&mutex_) == 0)
        return;
    if (spin_ > 0) {
        const std::uint64_t began = MonotonicNanoseconds();
        do {
            // Pausing between tries spares the mutex and the clock; time is checked only after a
            // failed try, so spinning can overrun spin_ by a round.
            for (int i = 0; i < 16; ++i)
                CpuRelax();
            if (pthread_mutex_trylock(&mutex_) == 0)
                return;
        } while (MonotonicNanoseconds() - began < spin_);
    }
    pthread_mutex_lock(&mutex_);
}

} // namespace tavorn
