// The read-ahead's primitives: a lock that spins before it sleeps, the scope that holds
// it, a condition to wait for under it, a monotonic clock, and the annotations clang's
// thread-safety analysis checks them by (-Wthread-safety; nothing for other compilers).
#pragma once

#include <pthread.h>

#include <atomic>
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
// The CPU time the calling thread has run, in nanoseconds: with the monotonic clock, the
// time it spent blocked.  A system call, where the monotonic clock is not.
std::uint64_t ThreadCpuNanoseconds();

// Lets the other thread of this core run while this one spins.
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

class PoolSignal;

// The pool's lock: a mutex that spins before it sleeps, since it is held for a few map
// operations at a time, and a thread that sleeps on it costs a wake-up (tens of
// microseconds, more on a virtual machine) to whoever gives it back.  A spinning thread
// watches a flag of its own rather than trying the mutex again and again, which would
// take the holder's cache line from it; and the wake-ups asked for under the lock are
// made once it is given back, so that the thread woken does not find it held.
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
    // Gives it back, then makes the wake-ups asked for meanwhile.
    inline void Unlock() TAVORN_RELEASE();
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
    friend class PoolSignal;
    // Makes the wake-ups asked for so far, the lock held.
    inline void Deliver();
    pthread_mutex_t mutex_;
    std::uint64_t spin_ = 0;
    std::atomic<bool> held_{false}; // a hint for the spinners: the mutex decides
    PoolSignal* wakeOne_ = nullptr; // with the lock held: waiters to wake when it is given back
    unsigned wakeOnes_ = 0;         // how many of them
    PoolSignal* wakeAll_ = nullptr; // the same for every waiter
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
    // Waits for a signal with `hold`'s lock given back meanwhile (the wake-ups asked
    // for under it made first).
    void Wait(PoolHold& hold) {
        PoolLock& lock = hold.Held();
        lock.Deliver();
        lock.held_.store(false, std::memory_order_relaxed);
        pthread_cond_wait(&cond_, lock.Native());
        lock.held_.store(true, std::memory_order_relaxed);
    }
    // Wakes one waiter once `lock`, held, is given back.
    void NotifyOne(PoolLock& lock) {
        if (lock.wakeOne_ == this) {
            ++lock.wakeOnes_;
            return;
        }
        if (lock.wakeOne_)
            lock.wakeOne_->NotifyOneNow();
        lock.wakeOne_ = this;
        lock.wakeOnes_ = 1;
    }
    // Wakes every waiter once `lock`, held, is given back.
    void NotifyAll(PoolLock& lock) {
        if (lock.wakeAll_ && lock.wakeAll_ != this)
            lock.wakeAll_->NotifyAllNow();
        lock.wakeAll_ = this;
    }
    // Wakes one waiter, or every waiter, now.
    void NotifyOneNow() { pthread_cond_signal(&cond_); }
    void NotifyAllNow() { pthread_cond_broadcast(&cond_); }

  private:
    pthread_cond_t cond_;
};

void PoolLock::Deliver() {
    for (; wakeOne_ && wakeOnes_ > 0; --wakeOnes_)
        wakeOne_->NotifyOneNow();
    if (wakeAll_)
        wakeAll_->NotifyAllNow();
    wakeOne_ = wakeAll_ = nullptr;
}

void PoolLock::Unlock() {
    // A signal made after the mutex is given back is never lost: whoever waits for it
    // looked at the state under the mutex, and waits already or has seen the change.
    PoolSignal* one = wakeOne_;
    unsigned ones = wakeOnes_;
    PoolSignal* all = wakeAll_;
    wakeOne_ = wakeAll_ = nullptr;
    wakeOnes_ = 0;
    held_.store(false, std::memory_order_relaxed);
    pthread_mutex_unlock(&mutex_);
    for (; one && ones > 0; --ones)
        one->NotifyOneNow();
    if (all)
        all->NotifyAllNow();
}

} // namespace tavorn
