// The read-ahead's lock and clock.
#include "platform/posix/PoolLock.h"

#include <time.h>

namespace tavorn {

std::uint64_t MonotonicNanoseconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

std::uint64_t ThreadCpuNanoseconds() {
    struct timespec now;
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now) != 0)
        return 0; // no CPU time at all: every long read counts as blocked
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000u +
           static_cast<std::uint64_t>(now.tv_nsec);
}

void PoolLock::Lock() {
    if (pthread_mutex_trylock(&mutex_) != 0) {
        bool taken = false;
        if (spin_ > 0) {
            const std::uint64_t began = MonotonicNanoseconds();
            do {
                for (int i = 0; i < 16; ++i)
                    CpuRelax();
                // Tried only once it looks free.
                taken =
                    !held_.load(std::memory_order_relaxed) && pthread_mutex_trylock(&mutex_) == 0;
            } while (!taken && MonotonicNanoseconds() - began < spin_);
        }
        if (!taken)
            pthread_mutex_lock(&mutex_);
    }
    held_.store(true, std::memory_order_relaxed);
}

} // namespace tavorn
