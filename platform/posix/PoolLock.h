// The read-ahead's primitives: a lock that spins before it sleeps, the scope that holds
// it, a condition to wait for under it, a monotonic clock, and the annotations clang's
// thread-safety analysis checks them by (-Wthread-safety; nothing for other compilers).
#pragma once

#include <pthread.h>

#include <cstdint>

#if defined(__clang__)
#define TAVORN_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define TAVORN_THREAD_ATTRIBUTE(x)
#endif
// A type that is a lock, for the analysis.
#define TAVORN_CAPABILITY(name) TAVORN_THREAD_ATTRIBUTE(capability(name))
// A type whose objects hold a lock for as long as they live.
#define TAVORN_SCOPED_CAPABILITY TAVORN_THREAD_ATTRIBUTE(scoped_lockable)
// A field read and written only with the lock held.
#define TAVORN_GUARDED_BY(lock) TAVORN_THREAD_ATTRIBUTE(guarded_by(lock))
// A function called only with the lock held.
#define TAVORN_REQUIRES(...) TAVORN_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
// A function that takes the lock, or gives it back.
#define TAVORN_ACQUIRE(...) TAVORN_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define TAVORN_RELEASE(...) TAVORN_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
// A function called only without the lock (it takes it).
#define TAVORN_EXCLUDES(...) TAVORN_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
// A function the analysis leaves alone: one that runs when no other thread does.
#define TAVORN_NO_THREAD_SAFETY_ANALYSIS TAVORN_THREAD_ATTRIBUTE(no_thread_safety_analysis)

namespace tavorn {

// A monotonic clock's reading, in nanoseconds: what times a directory read.
std::uint64_t MonotonicNanoseconds();

// Lets the other thread of this core run while this one spins.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

// The pool's lock: a mutex that spins before it sleeps, since it is held for a few map
// operations at a time, and a thread that sleeps on it costs a wake-up (tens of
// microseconds, more on a virtual machine) to whoever gives it back.
class TAVORN_CAPABILITY("mutex") PoolLock {
  public:
    PoolLock() {
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
#ifdef PTHREAD_ADAPTIVE_MUTEX_INITIALIZER_NP
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
#endif
        pthread_mutex_init(&mutex_, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    ~PoolLock() {
        pthread_mutex_destroy(&mutex_);
    }
    PoolLock(const PoolLock&) = delete;
    PoolLock& operator=(const PoolLock&) = delete;
    // Takes the lock: spins for up to `SetSpin`'s time while another thread holds it, then
    // sleeps.
    void Lock() TAVORN_ACQUIRE();
    // Gives it back.
    void Unlock() TAVORN_RELEASE() {
        pthread_mutex_unlock(&mutex_);
    }
    // The mutex, for PoolSignal.
    pthread_mutex_t* Native() {
        return &mutex_;
    }
    // How long Lock spins before it sleeps: nothing on one core, where spinning only keeps
    // the holder from running.
    void SetSpin(std::uint64_t nanoseconds) {
        spin_ = nanoseconds;
    }

  private:
    pthread_mutex_t mutex_;
    std::uint64_t spin_ = 0;
};

// The pool's lock held for as long as the scope lasts, or until Unlock.
class TAVORN_SCOPED_CAPABILITY PoolHold {
  public:
    // Takes `lock`.
    explicit PoolHold(PoolLock& lock) TAVORN_ACQUIRE(lock) : lock_(lock) { lock_.Lock(); }
    // Gives it back, when it is held.
    ~PoolHold() TAVORN_RELEASE() {
        if (held_)
            lock_.Unlock();
    }
    PoolHold(const PoolHold&) = delete;
    PoolHold& operator=(const PoolHold&) = delete;
    // Gives the lock back for a while, and takes it again.
    void Unlock() TAVORN_RELEASE() {
        lock_.Unlock();
        held_ = false;
    }
    void Lock() TAVORN_ACQUIRE() {
        lock_.Lock();
        held_ = true;
    }
    // The lock held.
    PoolLock& Held() { return lock_; }

  private:
    PoolLock& lock_;
    bool held_ = true;
};

// A condition to wait for under the PoolLock.
class PoolSignal {
  public:
    PoolSignal() { pthread_cond_init(&cond_, nullptr); }
    ~PoolSignal() { pthread_cond_destroy(&cond_); }
    PoolSignal(const PoolSignal&) = delete;
    PoolSignal& operator=(const PoolSignal&) = delete;
    // Waits for a signal with `hold`'s lock given back meanwhile.
    void Wait(PoolHold& hold) { pthread_cond_wait(&cond_, hold.Held().Native()); }
    // Wakes one waiter.
    void NotifyOne() { pthread_cond_signal(&cond_); }
    // Wakes every waiter.
    void NotifyAll() { pthread_cond_broadcast(&cond_); }

  private:
    pthread_cond_t cond_;
};

} // namespace tavorn
