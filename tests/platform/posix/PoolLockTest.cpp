// The read-ahead's lock and condition: the wake-ups asked for under the lock are made
// once it is given back, every one of them, and before a wait under it.
#include "platform/posix/PoolLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace tavorn::test {
namespace {

// Waits up to two seconds for `done` to hold.
template <typename Done> bool Within(Done done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return done();
}

// Waiters on one signal, each waiting until its own turn is given.
struct Waiters {
    PoolLock lock;
    PoolSignal signal;
    int given = 0;   // under the lock: how many may go
    int waiting = 0; // under the lock
    std::atomic<int> woken{0};
    std::vector<std::thread> threads;
    explicit Waiters(int count) {
        lock.SetSpin(50000);
        for (int i = 0; i < count; ++i)
            threads.emplace_back([this] {
                PoolHold hold(lock);
                ++waiting;
                while (given == 0)
                    signal.Wait(hold);
                --given;
                ++woken;
            });
        EXPECT_TRUE(Within([this] {
            PoolHold hold(lock);
            return waiting == static_cast<int>(threads.size());
        }));
    }
    ~Waiters() {
        {
            PoolHold hold(lock);
            given = 1000;
        }
        signal.NotifyAllNow();
        for (std::thread& t : threads)
            t.join();
    }
};

TEST(PoolLock, EveryWakeUpAskedUnderTheLockIsMadeOnceItIsGivenBack) {
    for (int asked : {1, 2, 3}) {
        SCOPED_TRACE(asked);
        Waiters w(3);
        {
            PoolHold hold(w.lock);
            for (int i = 0; i < asked; ++i) {
                ++w.given;
                w.signal.NotifyOne(w.lock);
            }
            // None is made while the lock is held.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            EXPECT_EQ(w.woken, 0);
        }
        EXPECT_TRUE(Within([&] { return w.woken == asked; })) << w.woken << " woken";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(w.woken, asked);
    }
}

TEST(PoolLock, AWakeUpAskedBeforeAWaitUnderTheLockIsMadeBeforeIt) {
    Waiters w(1);
    PoolSignal other;
    bool answered = false;
    bool wokenFirst = false;
    std::thread answerer([&] {
        // Answers once the waiter has been woken, or after two seconds without it.
        wokenFirst = Within([&] { return w.woken == 1; });
        PoolHold hold(w.lock);
        answered = true;
        other.NotifyOne(w.lock);
    });
    {
        PoolHold hold(w.lock);
        ++w.given;
        w.signal.NotifyAll(w.lock);
        // Waiting with the wake-up still asked for, this would keep the waiter asleep.
        while (!answered)
            other.Wait(hold);
    }
    answerer.join();
    EXPECT_TRUE(wokenFirst) << "the waiter was woken only once the lock was given back";
}

} // namespace
} // namespace tavorn::test
